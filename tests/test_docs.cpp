#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "support/paths.h"
#include "support/process.h"

// The guide, docs/how-it-works.md, and its pictures: the committed pictures
// are byte for byte what tools/draw_docs draws from today's code (`make
// docs` draws them again), the guide shows every one of them, and every
// file it links to is there.

namespace fs = std::filesystem;

namespace {

std::set<std::string> pictures_in(const std::string& folder)
{
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".png")
            names.insert(entry.path().filename().string());
    return names;
}

TEST(Docs, ThePicturesAreWhatTheCodeDrawsToday)
{
    std::string drawn = make_temporary_folder();
    ProcessResult run = run_process({binary_path("tools/draw_docs"), source_path("data/logo.png"), drawn}, "/", {}, 120);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    std::set<std::string> names = pictures_in(drawn);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(pictures_in(source_path("docs")), names) << "make docs draws the pictures again";
    for (const std::string& name : names)
        EXPECT_TRUE(read_file(drawn + "/" + name) == read_file(source_path("docs/" + name)))
            << "docs/" << name << " is not what the code draws today: make docs";
}

TEST(Docs, TheGuideShowsEveryPictureAndEveryLinkLeadsToAFile)
{
    std::string guide = read_file(source_path("docs/how-it-works.md"));
    ASSERT_FALSE(guide.empty());
    std::set<std::string> shown;
    std::regex link(R"(\]\(([^)#]+)(#[^)]*)?\))");
    for (std::sregex_iterator it(guide.begin(), guide.end(), link), end; it != end; ++it) {
        std::string target = (*it)[1];
        if (target.rfind("http", 0) == 0)
            continue;
        EXPECT_TRUE(fs::exists(source_path("docs/" + target))) << target << " is linked but not there";
        if (fs::path(target).extension() == ".png")
            shown.insert(target);
    }
    EXPECT_EQ(shown, pictures_in(source_path("docs")));
}

}  // namespace
