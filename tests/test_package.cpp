#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "demo/arguments.h"
#include "support/paths.h"
#include "support/process.h"
#include "support/screenshot.h"
#include "support/x11.h"

// The Debian package as a person gets it: installed on this machine with
// dpkg, its programs run from an empty folder so that they find their files
// in the installed data folder, checked by lintian, and removed again with
// nothing of it left behind. It changes the machine, so it runs only when
// TUNNEL_PACKAGE names the package (`make test-dist` does), as root, and
// only where no tunnel package is installed already.

namespace fs = std::filesystem;

namespace {

constexpr const char* DATA_FOLDER = "/usr/share/games/tunnel";

// What a person finds once the package is in: the programs, their files,
// the desktop entry with its icons, the manual pages and the documents.
const char* const INSTALLED[] = {
    "/usr/games/tunnel",
    "/usr/games/tunnel-capture",
    "/usr/games/tunnel-logo",
    "/usr/share/games/tunnel/logo.png",
    "/usr/share/games/tunnel/TRALLOX.MOD",
    "/usr/share/applications/tunnel.desktop",
    "/usr/share/icons/hicolor/16x16/apps/tunnel.png",
    "/usr/share/icons/hicolor/48x48/apps/tunnel.png",
    "/usr/share/icons/hicolor/256x256/apps/tunnel.png",
    "/usr/share/man/man6/tunnel.6.gz",
    "/usr/share/man/man6/tunnel-capture.6.gz",
    "/usr/share/man/man6/tunnel-logo.6.gz",
    "/usr/share/doc/tunnel/copyright",
    "/usr/share/doc/tunnel/changelog.gz",
};

ProcessResult run(const std::vector<std::string>& argv, double timeout_seconds = 120)
{
    return run_process(argv, "/", {"DEBIAN_FRONTEND=noninteractive"}, timeout_seconds);
}

bool installed() { return run({"dpkg-query", "-W", "-f", "${Status}", "tunnel"}).output == "install ok installed"; }

// dpkg waits for no one: while another install holds its lock it fails at
// once, so it is tried again for up to two minutes.
ProcessResult dpkg(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv = {"dpkg"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ProcessResult result;
    for (int attempt = 0; attempt < 24; attempt++) {
        result = run(argv);
        if (result.exit_code != 2 || result.output.find("lock") == std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::seconds(5));
    }
    return result;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> all;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        all.push_back(line);
    return all;
}

// Removes the package when the test ends, however it ends.
struct Installation {
    ~Installation()
    {
        if (installed()) {
            EXPECT_EQ(dpkg({"--purge", "tunnel"}).exit_code, 0);
        }
    }
};

// Lit pixels anywhere on the screen: the demo's first picture.
bool anything_shows(const Screenshot& shot)
{
    for (uint32_t pixel : shot.pixels)
        if (pixel != 0)
            return true;
    return false;
}

TEST(Package, InstallsRunsFromItsDataFolderAndRemovesCleanly)
{
    const char* package = std::getenv("TUNNEL_PACKAGE");
    if (!package || !*package)
        GTEST_SKIP() << "installs the package on this machine: `make test-dist` runs it with TUNNEL_PACKAGE";
    ASSERT_TRUE(fs::exists(package)) << package << ": no such package";
    if (geteuid() != 0)
        GTEST_SKIP() << "installing a package needs root";
    if (installed())
        GTEST_SKIP() << "a tunnel package is installed on this machine already; it is left alone";
    ASSERT_TRUE(x_programs_installed({"xdotool", "lintian"})) << "Xvfb, xdotool or lintian is missing";

    // Errors only: lintian's warnings and notes are for a person to read.
    ProcessResult lint = run({"lintian", "--fail-on", "error", package}, 300);
    EXPECT_EQ(lint.exit_code, 0) << lint.output;

    Installation installation;
    ProcessResult install = dpkg({"--install", package});
    ASSERT_EQ(install.exit_code, 0) << install.output;
    ASSERT_TRUE(installed());
    std::vector<std::string> files = lines(run({"dpkg-query", "-L", "tunnel"}).output);
    for (const char* path : INSTALLED)
        EXPECT_TRUE(fs::is_regular_file(path)) << path;

    ProcessResult version = run({"/usr/games/tunnel", "--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.output, DEMO_VERSION);

    // From an empty folder under X, with SDL's dummy sound: the first picture
    // shows, Escape ends it, and it never says a file is missing.
    XServer server = x_start(640, 480);
    ASSERT_NE(server.display, "") << "Xvfb did not start";
    std::string empty = make_temporary_folder();
    StartedProcess demo = start_process({"/usr/games/tunnel"}, empty,
                                        {"DISPLAY=" + server.display, "SDL_AUDIODRIVER=dummy"});
    Screenshot first = x_wait_for_picture(server.display, 60, anything_shows);
    ProcessResult key = run_process({"xdotool", "key", "Escape"}, "/", {"DISPLAY=" + server.display}, 20);
    ProcessResult shown = finish_process(demo, 30);
    x_stop(server);
    EXPECT_TRUE(anything_shows(first)) << "nothing shows";
    EXPECT_EQ(key.exit_code, 0) << key.output;
    EXPECT_EQ(shown.exit_code, 0) << shown.output;
    EXPECT_EQ(shown.output.find("not found"), std::string::npos) << shown.output;
    EXPECT_TRUE(fs::is_empty(empty));

    // The capture program finds the logo and the song there too: the
    // picture at the logo's moment, and only the line that says so.
    ProcessResult shot = run_process({"/usr/games/tunnel-capture", "--frame", "--at", "110", "--output", "peak.png"},
                                     empty, {}, 120);
    EXPECT_EQ(shot.exit_code, 0) << shot.output;
    EXPECT_EQ(lines(shot.output).size(), 1u) << shot.output;
    EXPECT_TRUE(fs::is_regular_file(empty + "/peak.png"));

    // tunnel-logo makes that picture a logo, in one line.
    ProcessResult logo = run_process({"/usr/games/tunnel-logo", "peak.png"}, empty, {}, 60);
    EXPECT_EQ(logo.exit_code, 0) << logo.output;
    EXPECT_EQ(lines(logo.output).size(), 1u) << logo.output;
    EXPECT_TRUE(fs::is_regular_file(empty + "/logo.png"));

    ProcessResult purge = dpkg({"--purge", "tunnel"});
    ASSERT_EQ(purge.exit_code, 0) << purge.output;
    EXPECT_FALSE(installed());
    for (const std::string& path : files) {
        // Folders that other packages share (/usr/share/man/man6 ...) stay.
        if (!fs::is_directory(path)) {
            EXPECT_FALSE(fs::exists(path)) << path << " is left behind";
        }
    }
    EXPECT_FALSE(fs::exists(DATA_FOLDER)) << DATA_FOLDER << " is left behind";
    EXPECT_FALSE(fs::exists("/usr/share/doc/tunnel")) << "/usr/share/doc/tunnel is left behind";
}

}  // namespace
