#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/paths.h"
#include "support/png_files.h"
#include "support/process.h"
#include "support/screenshot.h"
#include "support/songs.h"

// The real program against files anyone can replace and an environment we
// do not control. Nothing may crash or hang, the exit code is the design's,
// and nothing is printed where no message is due: a sanitizer report, a
// crash or a stray message from a library all show up as output.

namespace {

const std::vector<std::string> headless = { "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy" };

enum class Outcome {
    EndsByItself,     // the short song wraps: exit code 1, well within the bound
    RunsUntilKilled,  // no song position ever moves: still running at the limit
};

// The short song wraps after 2.4 s; the rest is for a busy machine and
// sanitizer builds.
constexpr double END_BOUND_SECONDS = 60;
// Long enough for the short song to have ended the demo, had it played.
constexpr double WATCH_SECONDS = 6;

// The lines the program printed, which must be exactly those expected: a
// sanitizer report, a crash or a stray message from a library all show.
void expect_outcome(const ProcessResult& run, Outcome outcome, const std::vector<std::string>& lines = {})
{
    if (outcome == Outcome::EndsByItself) {
        EXPECT_FALSE(run.timed_out) << "still running after " << END_BOUND_SECONDS << " s";
        EXPECT_EQ(run.exit_code, 1);
    } else {
        EXPECT_TRUE(run.timed_out) << "ended early with exit code " << run.exit_code;
    }
    std::string expected;
    for (const std::string& line : lines)
        expected += line + "\n";
    EXPECT_EQ(run.output, expected);
}

ProcessResult run_demo(const std::vector<std::string>& argv, const std::string& folder,
    const std::vector<std::string>& environment, Outcome outcome)
{
    double limit = outcome == Outcome::EndsByItself ? END_BOUND_SECONDS : WATCH_SECONDS;
    return run_process(argv, folder, environment, limit);
}

// A copy of the program in `folder`, so that the files beside it are the
// folder's and not the build's.
std::string program_in(const std::string& folder)
{
    std::string copy = folder + "/tunnel";
    std::filesystem::copy_file(binary_path("tunnel"), copy);
    return copy;
}

std::string good_logo() { return read_file(source_path("data/logo.png")); }

// The module that passes order 10 and wraps every 2.4 s.
std::string good_song()
{
    std::string path = make_song_file("--test");
    EXPECT_NE(path, "");
    return read_file(path);
}

// A module that never reaches order 10.
std::string endless_song()
{
    std::string path = make_song_file("--loop-test");
    EXPECT_NE(path, "");
    return read_file(path);
}

// Bytes that are no format at all, the same on every run.
std::string garbage(size_t size)
{
    std::string bytes(size, '\0');
    uint32_t state = 12345;
    for (char& c : bytes) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

// The good logo with its IHDR changed: offset 16 holds the width, 20 the
// height, 24 the bit depth, 25 the colour type, 28 the interlace method.
// CRCs are not compared, so only the field is wrong.
std::string logo_with_header_bytes(size_t offset, const std::vector<uint8_t>& bytes)
{
    std::string logo = good_logo();
    std::copy(bytes.begin(), bytes.end(), logo.begin() + static_cast<std::ptrdiff_t>(offset));
    return logo;
}

// A folder with both files as they should be.
std::string good_folder()
{
    std::string folder = make_temporary_folder();
    write_file(folder + "/logo.png", good_logo());
    write_file(folder + "/TRALLOX.MOD", good_song());
    return folder;
}

// One of the two files replaced: absent, a folder of that name, or bytes.
enum class Form { Missing, Folder, Bytes };

struct FileFault {
    const char* name;
    const char* file;  // "logo.png" or "TRALLOX.MOD"
    Form form;
    std::string (*bytes)();
    Outcome outcome;
    const char* line;  // what the program says, or "" when nothing is wrong
};

std::string no_bytes() { return {}; }

// Where the demo says it looked for a file that is nowhere.
const std::string NOT_FOUND = "not found " + files_places();
constexpr const char* NO_LOGO = "; the demo runs without its logo";
constexpr const char* NO_SONG = "; no music, and the demo runs until Escape";

const FileFault file_faults[] = {
    // Without a usable logo the demo runs on without the overlay.
    { "LogoMissing", "logo.png", Form::Missing, no_bytes, Outcome::EndsByItself,
        NOT_FOUND.c_str() },
    { "LogoEmpty", "logo.png", Form::Bytes, no_bytes, Outcome::EndsByItself, "the file is empty" },
    { "LogoGarbage", "logo.png", Form::Bytes, [] { return garbage(20000); }, Outcome::EndsByItself, "not a PNG file" },
    // A logo the demo refuses is named by its one cause.
    { "Logo16Bit", "logo.png", Form::Bytes, [] { return logo_with_header_bytes(24, { 16 }); }, Outcome::EndsByItself,
        "16 bits per sample, where the demo reads at most 8" },
    { "Logo16BitInterlaced", "logo.png", Form::Bytes, [] { return logo_with_header_bytes(24, { 16, 2, 0, 0, 1 }); },
        Outcome::EndsByItself, "16 bits per sample, where the demo reads at most 8" },
    { "LogoInterlaced", "logo.png", Form::Bytes, [] { return logo_with_header_bytes(28, { 1 }); },
        Outcome::EndsByItself, "interlaced, which the demo does not read" },
    { "LogoColourType5", "logo.png", Form::Bytes, [] { return logo_with_header_bytes(25, { 5 }); },
        Outcome::EndsByItself, "colour type 5, which PNG does not have" },
    { "LogoHugeDimensions", "logo.png", Form::Bytes,
        [] { return logo_with_header_bytes(16, { 0, 0x10, 0, 0, 0, 0x10, 0, 0 }); }, Outcome::EndsByItself,
        "1048576x1048576, larger than the demo takes (16384 a side, 16777216 pixels in all)" },
    { "LogoIsAFolder", "logo.png", Form::Folder, no_bytes, Outcome::EndsByItself, "a folder, not a file" },
    // A song that does not load plays nothing and its position never moves,
    // so only Escape (or the limit here) ends the demo.
    { "SongMissing", "TRALLOX.MOD", Form::Missing, no_bytes, Outcome::RunsUntilKilled,
        NOT_FOUND.c_str() },
    { "SongEmpty", "TRALLOX.MOD", Form::Bytes, no_bytes, Outcome::RunsUntilKilled, "the file is empty" },
    { "SongCutInItsHeader", "TRALLOX.MOD", Form::Bytes, [] { return good_song().substr(0, 1000); },
        Outcome::RunsUntilKilled, "not a module this player can read" },
    { "SongGarbage", "TRALLOX.MOD", Form::Bytes, [] { return garbage(20000); }, Outcome::RunsUntilKilled,
        "not a module this player can read" },
    { "SongIsAFolder", "TRALLOX.MOD", Form::Folder, no_bytes, Outcome::RunsUntilKilled, "a folder, not a file" },
};

void PrintTo(const FileFault& fault, std::ostream* out) { *out << fault.name; }

class FileFaultTest : public testing::TestWithParam<FileFault> {};

TEST_P(FileFaultTest, RunsAsDesignedAndSaysWhatIsWrong)
{
    const FileFault& fault = GetParam();
    std::string folder = good_folder();
    std::string path = folder + "/" + fault.file;
    ASSERT_EQ(std::remove(path.c_str()), 0);
    if (fault.form == Form::Folder)
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    else if (fault.form == Form::Bytes)
        write_file(path, fault.bytes());

    std::vector<std::string> lines;
    if (*fault.line)
        lines.push_back(std::string("tunnel: ") + fault.file + ": " + fault.line +
                        (std::string(fault.file) == "logo.png" ? NO_LOGO : NO_SONG));
    expect_outcome(run_demo({ program_in(folder) }, folder, headless, fault.outcome), fault.outcome, lines);
}

INSTANTIATE_TEST_SUITE_P(Faults, FileFaultTest, testing::ValuesIn(file_faults),
    [](const testing::TestParamInfo<FileFault>& info) { return std::string(info.param.name); });

// A logo of another size is drawn where it overlaps the picture, and the
// demo says so.
TEST(FileFaults, ALogoOfAnotherSizeIsNamed)
{
    std::string folder = good_folder();
    Screenshot small;
    small.width = 100;
    small.height = 50;
    small.pixels.assign(100 * 50, 0x204060);
    save_png(small, folder + "/logo.png");
    expect_outcome(run_demo({ program_in(folder) }, folder, headless, Outcome::EndsByItself), Outcome::EndsByItself,
        { "tunnel: logo.png: 100x50, not 320x200: only the part that overlaps the picture is drawn" });
}

// A logo cut short is refused, whatever of its rows arrived: the demo runs
// without it, and says how much of it is there. A logo that lacks only what
// follows its image data loads as it is, without a word.
TEST(FileFaults, ALogoCutShortIsNamedAndTheDemoRunsWithoutIt)
{
    std::string logo = good_logo();
    std::string stored = png_with_stored_blocks(logo);
    constexpr size_t IEND_BYTES = 12;
    constexpr size_t FIRST_IDAT_END = 33 + 12 + 8192;  // its chunks hold 8192 bytes of data
    struct Cut {
        const char* name;
        std::string file;
        size_t size;
    };
    const Cut cuts[] = {
        { "in the last of its stored blocks", stored, stored.size() - IEND_BYTES - 4 - 4 - 1000 },
        { "in a Huffman-coded block", logo, logo.size() / 2 },
        { "between two IDAT chunks", logo, FIRST_IDAT_END },
        { "without its IEND", logo, logo.size() - IEND_BYTES },
    };
    ASSERT_EQ(logo.compare(FIRST_IDAT_END + 4, 4, "IDAT"), 0);
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.name);
        std::string folder = good_folder();
        write_file(folder + "/logo.png", cut.file.substr(0, cut.size));
        uint32_t rows = png_whole_rows(cut.file, cut.size);
        std::vector<std::string> lines;
        if (rows < 200)
            lines.push_back("tunnel: logo.png: cut short (" + std::to_string(rows) + " of its 200 rows)" + NO_LOGO);
        expect_outcome(run_demo({ program_in(folder) }, folder, headless, Outcome::EndsByItself), Outcome::EndsByItself,
            lines);
    }
}

// A module cut short still loads and plays what it has: cut in its sample
// data it plays its patterns whole, wraps and ends the demo as usual, and
// the demo says how much of it is there.
TEST(FileFaults, ASongCutShortIsNamedAndPlaysOn)
{
    std::string song = good_song();
    for (size_t size : { size_t{ 60000 }, song.size() - 1 }) {
        SCOPED_TRACE(size);
        std::string folder = good_folder();
        write_file(folder + "/TRALLOX.MOD", song.substr(0, size));
        expect_outcome(run_demo({ program_in(folder) }, folder, headless, Outcome::EndsByItself), Outcome::EndsByItself,
            { "tunnel: TRALLOX.MOD: cut short (" + std::to_string(size) + " of its " + std::to_string(song.size()) +
              " bytes): what is missing plays as silence" });
    }
}

// Started from anywhere, the program finds its files beside itself; a
// working folder that has them comes first.
TEST(FileFaults, FilesBesideTheProgramServeWhenTheWorkingFolderHasNone)
{
    std::string program = program_in(good_folder());
    expect_outcome(run_demo({ program }, make_temporary_folder(), headless, Outcome::EndsByItself),
        Outcome::EndsByItself);

    std::string elsewhere = make_temporary_folder();
    write_file(elsewhere + "/TRALLOX.MOD", endless_song());
    expect_outcome(run_demo({ program }, elsewhere, headless, Outcome::RunsUntilKilled), Outcome::RunsUntilKilled);
}

TEST(EnvironmentFaults, WithoutAnAudioDeviceThePositionStillMovesAndTheDemoEnds)
{
    std::string folder = good_folder();
    ProcessResult run = run_demo({ program_in(folder) }, folder,
        { "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=no-such-driver" }, Outcome::EndsByItself);
    EXPECT_EQ(run.output.rfind("tunnel: no sound: no audio driver (SDL: ", 0), 0u) << run.output;
    EXPECT_NE(run.output.find("no-such-driver"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("; the song runs silently, in time\n"), std::string::npos) << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    run.output = "";
    expect_outcome(run, Outcome::EndsByItself);
}

TEST(EnvironmentFaults, WithoutAVideoDriverExitsWithOneAndOneLine)
{
    ProcessResult run = run_process({ binary_path("tunnel") }, good_folder(),
        { "SDL_VIDEODRIVER=no-such-driver", "SDL_AUDIODRIVER=dummy" }, END_BOUND_SECONDS);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.output.rfind("tunnel: cannot open the display", 0), 0u) << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
}

// The working folder is removed after the program is in it and before it
// reads anything: every read by relative name fails, and the program's own
// folder has neither file. Permission bits would not do, since the tests
// may run as root, for whom they stop no read.
TEST(EnvironmentFaults, AWorkingFolderThatCannotBeReadLeavesItRunningWithoutLogoOrSong)
{
    std::string program = program_in(make_temporary_folder());
    std::vector<std::string> argv = { "sh", "-c", "rm -r \"$PWD\" && exec \"$0\"", program };
    expect_outcome(run_demo(argv, good_folder(), headless, Outcome::RunsUntilKilled), Outcome::RunsUntilKilled,
        { "tunnel: logo.png: " + NOT_FOUND + NO_LOGO, "tunnel: TRALLOX.MOD: " + NOT_FOUND + NO_SONG });
}

}  // namespace
