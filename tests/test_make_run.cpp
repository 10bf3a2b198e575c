#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/paths.h"
#include "support/process.h"

// `make run`, the way to watch the demo: it installs and builds only what
// the demo needs, and the demo's own end (exit code 1 when the song wraps)
// ends make without an error.

namespace {

std::set<std::string> packages(const std::string& goal)
{
    ProcessResult listed = run_process({ "sh", source_path("tools/install-deps.sh"), "--list", goal }, "/", {}, 30);
    EXPECT_EQ(listed.exit_code, 0) << listed.output;
    std::set<std::string> names;
    std::istringstream lines(listed.output);
    for (std::string line; std::getline(lines, line);)
        names.insert(line);
    return names;
}

TEST(MakeRun, InstallsOnlyWhatTheDemoNeeds)
{
    std::set<std::string> run = packages("run");
    std::set<std::string> test = packages("test");
    EXPECT_TRUE(run.count("libsdl2-dev"));
    EXPECT_TRUE(run.count("libopenmpt-dev"));
    for (const std::string& name : run)
        EXPECT_TRUE(test.count(name)) << name << " is needed to watch but not to test";
    for (const char* only_for_tests : { "clang", "libgtest-dev", "libgmock-dev", "libbenchmark-dev", "xvfb", "xdotool",
                                        "libpng-dev", "libjpeg-dev" })
        EXPECT_FALSE(run.count(only_for_tests)) << only_for_tests << " is installed just to watch";
}

// The demo alone configures without any package the tests, the benchmarks,
// the tools or the capture program need.
TEST(MakeRun, ConfiguresTheDemoAloneWithoutTheTestPackages)
{
    std::string build = make_temporary_folder();
    std::vector<std::string> cmake = { "cmake", "-S", source_path(""), "-B", build, "-DTUNNEL_DEMO_ONLY=ON" };
    for (const char* package : { "GTest", "PNG", "JPEG", "ZLIB", "benchmark" })
        cmake.push_back(std::string("-DCMAKE_DISABLE_FIND_PACKAGE_") + package + "=ON");
    ProcessResult configured = run_process(cmake, "/", {}, 120);
    EXPECT_EQ(configured.exit_code, 0) << configured.output;
    run_process({ "rm", "-rf", build }, "/", {}, 60);
}

// `make capture`: the capture program and what it needs, ffmpeg among its
// packages, and none of the tests', the benchmarks' or the tools' (zlib
// comes with libpng).
TEST(MakeRun, TheCaptureComesWithoutTheTestPackages)
{
    std::set<std::string> capture = packages("capture");
    std::set<std::string> test = packages("test");
    for (const char* needed : { "libsdl2-dev", "libopenmpt-dev", "libpng-dev", "ffmpeg" })
        EXPECT_TRUE(capture.count(needed)) << needed;
    for (const std::string& name : capture)
        EXPECT_TRUE(test.count(name)) << name << " is needed for the capture but not to test";
    for (const char* only_for_tests : { "clang", "libgtest-dev", "libbenchmark-dev", "xvfb", "libjpeg-dev" })
        EXPECT_FALSE(capture.count(only_for_tests)) << only_for_tests << " is installed for the capture";

    std::string build = make_temporary_folder();
    std::vector<std::string> cmake = { "cmake", "-S", source_path(""), "-B", build, "-DTUNNEL_DEMO_ONLY=ON",
        "-DTUNNEL_CAPTURE=ON" };
    for (const char* package : { "GTest", "JPEG", "benchmark" })
        cmake.push_back(std::string("-DCMAKE_DISABLE_FIND_PACKAGE_") + package + "=ON");
    ProcessResult configured = run_process(cmake, "/", {}, 120);
    EXPECT_EQ(configured.exit_code, 0) << configured.output;
    ProcessResult targets = run_process({ "cmake", "--build", build, "--target", "help" }, "/", {}, 60);
    EXPECT_NE(targets.output.find("tunnel-capture"), std::string::npos) << targets.output;
    EXPECT_EQ(targets.output.find("test_"), std::string::npos) << targets.output;
    run_process({ "rm", "-rf", build }, "/", {}, 60);
}

// From a folder of its own with the short song, which ends the demo by
// itself after a few seconds: make passes that on as success; an argument
// the demo refuses is still a failure.
TEST(MakeRun, TheDemosOwnEndIsNoErrorOfMakes)
{
    std::string folder = make_temporary_folder();
    ProcessResult song = run_process({ binary_path("tools/make_song"), "--test", folder + "/TRALLOX.MOD" }, folder, {}, 30);
    ASSERT_EQ(song.exit_code, 0) << song.output;
    std::vector<std::string> make = { "make", "-s", "-f", source_path("Makefile"), "run", "BUILD=" + binary_path("") };
    std::vector<std::string> headless = { "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "MAKEFLAGS=", "MFLAGS=" };

    ProcessResult ended = run_process(make, folder, headless, 120);
    EXPECT_EQ(ended.exit_code, 0) << ended.output;
    EXPECT_EQ(ended.output.find("Error"), std::string::npos) << ended.output;

    make.push_back("ARGS=--no-such-argument");
    ProcessResult refused = run_process(make, folder, headless, 120);
    EXPECT_NE(refused.exit_code, 0) << refused.output;
    EXPECT_NE(refused.output.find("unknown argument"), std::string::npos) << refused.output;
}

// `make capture` in the build folder that `make run` began, as the README
// invites: the capture program joins the demo there and works.
TEST(MakeRun, CaptureJoinsTheBuildThatRunBegan)
{
    std::string folder = make_temporary_folder();
    std::string build = folder + "/build";
    ProcessResult song = run_process({ binary_path("tools/make_song"), "--test", folder + "/TRALLOX.MOD" }, folder, {}, 30);
    ASSERT_EQ(song.exit_code, 0) << song.output;
    std::vector<std::string> headless = { "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "MAKEFLAGS=", "MFLAGS=" };

    ProcessResult ran = run_process({ "make", "-s", "-f", source_path("Makefile"), "run", "BUILD=" + build }, folder,
                                    headless, 600);
    ASSERT_EQ(ran.exit_code, 0) << ran.output;
    ProcessResult built = run_process({ "make", "-s", "-f", source_path("Makefile"), "capture", "BUILD=" + build },
                                      folder, headless, 600);
    ASSERT_EQ(built.exit_code, 0) << built.output;
    ProcessResult shot = run_process({ build + "/tunnel-capture", "--frame", "--at", "1", "--output", folder + "/shot.png" },
                                     folder, {}, 60);
    EXPECT_EQ(shot.exit_code, 0) << shot.output;
    run_process({ "rm", "-rf", folder }, "/", {}, 60);
}

}  // namespace
