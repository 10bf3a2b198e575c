#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/paths.h"
#include "support/process.h"
#include "support/songs.h"
#include "support/x11.h"

// tunnel.exe (TUNNEL_EXE) run as a person runs it on Windows, under Wine on
// an X server of its own: in Wine's virtual desktop, where 320x200 at 32
// and at 16 bits per pixel are real DirectDraw modes; on Wine's plain X
// desktop, which offers no 320x200 mode, so that the demo falls back to the
// desktop's own mode, as it does where the mode has no flipping chain; with
// the sound going to a PulseAudio null sink, and with no sound device at
// all; started as Explorer starts it, without a console. And what Windows
// reads from the file before it runs it: the manifest, the icon, the
// version and the time stamp.
//
// Every bound is generous: a busy two-core machine runs Wine, Xvfb and the
// demo side by side. Waits poll for what they wait for.

namespace {

constexpr int32_t SCREEN_WIDTH = 1280;
constexpr int32_t SCREEN_HEIGHT = 960;
constexpr double START_BOUND_SECONDS = 120;
constexpr double END_BOUND_SECONDS = 120;
// The ceiling of what the demo may spend while nothing of it shows.
constexpr double REST_CPU_PER_SECOND = 0.05;

using Clock = std::chrono::steady_clock;

void wait_a_little()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
}

bool run_ok(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {})
{
    return run_process(argv, "/", environment, 60).exit_code == 0;
}

// How many different colours the rectangle shows.
int32_t colours(const Screenshot& shot, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    std::vector<bool> seen(1 << 24);
    int32_t count = 0;
    for (int32_t y = y0; y < y1; y++)
        for (int32_t x = x0; x < x1; x++) {
            uint32_t colour = shot.at(x, y) & 0xFFFFFF;
            count += !seen[colour];
            seen[colour] = true;
        }
    return count;
}

// Whether the tunnel fills the rectangle: each of its quarters shows many
// colours, as a black screen, Wine's desktop or a window frame do not.
bool shows_tunnel(const Screenshot& shot, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    constexpr int32_t MANY_COLOURS = 32;
    int32_t xm = (x0 + x1) / 2;
    int32_t ym = (y0 + y1) / 2;
    for (auto [qx, qy] : {std::pair{x0, y0}, {xm, y0}, {x0, ym}, {xm, ym}})
        if (colours(shot, qx, qy, qx + (x1 - x0) / 2, qy + (y1 - y0) / 2) < MANY_COLOURS)
            return false;
    return true;
}

bool same_inside(const Screenshot& a, const Screenshot& b, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    for (int32_t y = y0; y < y1; y++)
        for (int32_t x = x0; x < x1; x++)
            if (a.at(x, y) != b.at(x, y))
                return false;
    return true;
}

size_t count_of(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        count++;
    return count;
}

// --- What Windows reads from the program file ---------------------------

uint32_t read16(const std::string& bytes, size_t at)
{
    if (at + 2 > bytes.size())
        throw std::out_of_range("past the end of the data");
    return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8;
}

uint32_t read32(const std::string& bytes, size_t at)
{
    return read16(bytes, at) | read16(bytes, at + 2) << 16;
}

// A program file's header time stamp and its resources by type and number
// (the first language of each), read from its resource directory.
struct PeFile {
    uint32_t time_stamp = 0;
    std::map<std::pair<uint32_t, uint32_t>, std::string> resources;
};

PeFile read_pe_file(const std::string& bytes)
{
    PeFile program;
    size_t header = read32(bytes, 0x3C);
    if (bytes.compare(header, 4, std::string("PE\0\0", 4)) != 0)
        throw std::runtime_error("not a PE file");
    size_t sections = read16(bytes, header + 6);
    program.time_stamp = read32(bytes, header + 8);
    size_t optional = header + 24;
    bool wide = read16(bytes, optional) == 0x20B;
    uint32_t resource_rva = read32(bytes, optional + (wide ? 112 : 96) + 2 * 8);
    size_t section_table = optional + read16(bytes, header + 20);
    if (resource_rva == 0)
        return program;  // no resources at all
    // Where a relative virtual address lies in the file.
    auto file_offset = [&](uint32_t rva) -> size_t {
        for (size_t k = 0; k < sections; k++) {
            size_t entry = section_table + 40 * k;
            uint32_t start = read32(bytes, entry + 12);
            if (rva >= start && rva < start + read32(bytes, entry + 16))
                return read32(bytes, entry + 20) + (rva - start);
        }
        throw std::runtime_error("an address outside every section");
    };
    size_t root = file_offset(resource_rva);
    // The numbered entries of the directory at `at`, as number and offset
    // from the resource section's start.
    auto entries = [&](size_t at) {
        std::vector<std::pair<uint32_t, uint32_t>> found;
        size_t count = read16(bytes, at + 12) + read16(bytes, at + 14);
        for (size_t k = 0; k < count; k++)
            found.push_back({read32(bytes, at + 16 + 8 * k), read32(bytes, at + 20 + 8 * k)});
        return found;
    };
    constexpr uint32_t SUBDIRECTORY = 0x80000000;
    for (auto [type, names] : entries(root)) {
        for (auto [number, languages] : entries(root + (names & ~SUBDIRECTORY))) {
            uint32_t leaf = entries(root + (languages & ~SUBDIRECTORY)).at(0).second;
            size_t data = root + leaf;
            program.resources[{type, number}] = bytes.substr(file_offset(read32(bytes, data)), read32(bytes, data + 4));
        }
    }
    return program;
}

constexpr uint32_t RESOURCE_ICON = 3;
constexpr uint32_t RESOURCE_GROUP_ICON = 14;
constexpr uint32_t RESOURCE_VERSION = 16;
constexpr uint32_t RESOURCE_MANIFEST = 24;

// The block of a version resource at `at`: its key, its value, its blocks.
struct VersionBlock {
    std::string key;
    std::string value;  // text as ASCII, else the bytes
    std::vector<VersionBlock> children;
    size_t length = 0;
};

std::string ascii_of_utf16(const std::string& bytes, size_t& at)
{
    std::string text;
    for (uint32_t c = read16(bytes, at); c != 0; c = read16(bytes, at)) {
        text += static_cast<char>(c < 128 ? c : '?');
        at += 2;
    }
    at += 2;
    return text;
}

VersionBlock read_version_block(const std::string& bytes, size_t at)
{
    auto aligned = [](size_t offset) { return (offset + 3) & ~size_t{3}; };
    VersionBlock block;
    block.length = read16(bytes, at);
    uint32_t value_length = read16(bytes, at + 2);
    bool text = read16(bytes, at + 4) == 1;
    size_t p = at + 6;
    block.key = ascii_of_utf16(bytes, p);
    p = aligned(p);
    if (text && value_length > 0) {
        size_t value_at = p;
        block.value = ascii_of_utf16(bytes, value_at);
        p += 2 * value_length;
    } else {
        block.value = bytes.substr(p, value_length);
        p += value_length;
    }
    for (p = aligned(p); p < at + block.length; p = aligned(p)) {
        block.children.push_back(read_version_block(bytes, p));
        p += block.children.back().length;
    }
    return block;
}

// tunnel.exe as Windows reads it.
class ProgramFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* exe = std::getenv("TUNNEL_EXE");
        ASSERT_TRUE(exe) << "TUNNEL_EXE names no tunnel.exe";
        program_ = read_pe_file(read_file(exe));
    }

    PeFile program_;
};

// The images of an icon file (.ico), in its order.
std::vector<std::string> ico_images(const std::string& ico)
{
    std::vector<std::string> images;
    for (size_t k = 0; k < read16(ico, 4); k++)
        images.push_back(ico.substr(read32(ico, 6 + 16 * k + 12), read32(ico, 6 + 16 * k + 8)));
    return images;
}

// An X server, a Wine prefix, and optionally a sound server, all of the
// test's own, and a folder with the demo's files: the logo and a short song
// that never reaches order 10, so that only Escape ends the demo.
class WineRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        exe_ = std::getenv("TUNNEL_EXE") ? std::getenv("TUNNEL_EXE") : "";
        ASSERT_NE(exe_, "") << "TUNNEL_EXE names no tunnel.exe";
        folder_ = make_temporary_folder();
        use_song("--loop-test");
        write_file(folder_ + "/logo.png", read_file(source_path("data/logo.png")));
        std::filesystem::copy_file(exe_, folder_ + "/tunnel.exe");

        x_ = x_start(SCREEN_WIDTH, SCREEN_HEIGHT);
        display_ = x_.display;
        ASSERT_NE(display_, "") << "Xvfb did not start";

        ASSERT_FALSE(TemplatePrefix.empty()) << "no Wine prefix could be made";
        prefix_ = make_temporary_folder() + "/prefix";
        ASSERT_TRUE(run_ok({"cp", "-a", TemplatePrefix, prefix_}));
        // No sound server unless the test starts one.
        environment_ = wine_environment(prefix_);
        environment_.insert(environment_.end(),
                            {"DISPLAY=" + display_, "PULSE_SERVER=unix:" + prefix_ + "/no-sound-server"});
    }

    // A prefix is made on Wine's first start, which takes long: once for all
    // tests, copied for each.
    static void SetUpTestSuite()
    {
        std::string prefix = make_temporary_folder() + "/prefix";
        std::vector<std::string> environment = wine_environment(prefix);
        environment.push_back("DISPLAY=");
        if (run_process({"wineboot", "--init"}, "/", environment, 300).exit_code == 0 &&
            run_process({"wineserver", "--wait"}, "/", environment, 300).exit_code == 0)
            TemplatePrefix = prefix;
    }

    static void TearDownTestSuite()
    {
        if (!TemplatePrefix.empty())
            std::filesystem::remove_all(TemplatePrefix);
    }

    static std::vector<std::string> wine_environment(const std::string& prefix)
    {
        return {"WINEPREFIX=" + prefix, "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml="};
    }

    static inline std::string TemplatePrefix;

    void TearDown() override
    {
        if (!prefix_.empty()) {
            run_process({"wineserver", "--kill"}, "/", environment_, 60);
            std::filesystem::remove_all(prefix_);
        }
        if (sound_.pid > 0) {
            kill(sound_.pid, SIGTERM);
            finish_process(sound_, 30);
        }
        if (!display_.empty())
            x_stop(x_);
    }

    // The song made by make_song with `option`, as the demo's TRALLOX.MOD.
    void use_song(const std::string& option)
    {
        std::string song = make_song_file(option);
        ASSERT_NE(song, "");
        write_file(folder_ + "/TRALLOX.MOD", read_file(song));
    }

    // A PulseAudio server with a null sink, which plays at the pace of the
    // wall clock, on a socket of its own.
    void start_sound_server()
    {
        std::string runtime = make_temporary_folder();
        std::string socket = runtime + "/native";
        sound_ = start_process({"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no",
                                "-L", "module-null-sink sink_name=null rate=44100", "-L",
                                "module-native-protocol-unix auth-anonymous=1 socket=" + socket},
                               "/", {"XDG_RUNTIME_DIR=" + runtime, "HOME=" + runtime});
        for (std::string& setting : environment_)
            if (setting.rfind("PULSE_SERVER=", 0) == 0)
                setting = "PULSE_SERVER=unix:" + socket;
        auto deadline = Clock::now() + std::chrono::seconds(60);
        while (!run_ok({"pactl", "info"}, environment_) && Clock::now() < deadline)
            wait_a_little();
    }

    // Streams playing into the sound server now.
    int32_t sound_streams()
    {
        ProcessResult list = run_process({"pactl", "list", "short", "sink-inputs"}, "/", environment_, 30);
        return static_cast<int32_t>(std::count(list.output.begin(), list.output.end(), '\n'));
    }

    // The demo on Wine's plain X desktop, or in a virtual desktop as big as
    // the screen, with extra settings. The virtual desktop is the prefix's
    // setting rather than explorer's /desktop option, so that Wine ends with
    // the demo's own exit code.
    StartedProcess start_demo(bool virtual_desktop, const std::vector<std::string>& settings = {},
                              const std::vector<std::string>& arguments = {})
    {
        if (virtual_desktop) {
            std::string size = std::to_string(SCREEN_WIDTH) + "x" + std::to_string(SCREEN_HEIGHT);
            EXPECT_TRUE(run_ok({"wine", "reg", "add", "HKCU\\Software\\Wine\\Explorer\\Desktops", "/v", "tunnel",
                                "/d", size, "/f"},
                               environment_));
            EXPECT_TRUE(run_ok({"wine", "reg", "add", "HKCU\\Software\\Wine\\Explorer", "/v", "Desktop", "/d",
                                "tunnel", "/f"},
                               environment_));
        }
        std::vector<std::string> environment = environment_;
        environment.insert(environment.end(), settings.begin(), settings.end());
        std::vector<std::string> command = {"wine", "tunnel.exe"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return start_process(command, folder_, environment);
    }

    // The same, started as Explorer starts it (tests/wine/start_as_explorer),
    // whose output tells of the message boxes it shows.
    StartedProcess start_demo_as_explorer(const std::vector<std::string>& arguments = {})
    {
        const char* starter = std::getenv("TUNNEL_START_AS_EXPLORER");
        EXPECT_TRUE(starter) << "TUNNEL_START_AS_EXPLORER names no start_as_explorer.exe";
        std::vector<std::string> command = {"wine", starter ? starter : "", "tunnel.exe"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return start_process(command, folder_, environment_);
    }

    // The screen's scaling, as Windows' display settings set it: 144 DPI is 150 %.
    void set_dpi(int32_t dpi)
    {
        EXPECT_TRUE(run_ok({"wine", "reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/t",
                            "REG_DWORD", "/d", std::to_string(dpi), "/f"},
                           environment_));
    }

    // Polls until the tunnel fills the rectangle of the screen and moves:
    // two screenshots that show it there and differ there. Returns them.
    std::pair<Screenshot, Screenshot> wait_for_moving_picture(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
    {
        Screenshot first;
        Screenshot last = x_wait_for_picture(display_, START_BOUND_SECONDS, [&](const Screenshot& shot) {
            if (shot.pixels.empty() || !shows_tunnel(shot, x0, y0, x1, y1))
                return false;
            if (!first.pixels.empty() && !same_inside(shot, first, x0, y0, x1, y1))
                return true;
            first = shot;
            return false;
        });
        return {first, last};
    }

    // Escape, typed into the demo's own X window once it has the focus.
    void press_escape(const std::string& window_name)
    {
        ProcessResult found = run_process({"xdotool", "search", "--name", window_name}, "/", environment_, 30);
        ASSERT_EQ(found.exit_code, 0) << "no X window named " << window_name;
        std::string window = found.output.substr(0, found.output.find('\n'));
        EXPECT_TRUE(run_ok({"xdotool", "windowfocus", "--sync", window}, environment_));
        EXPECT_TRUE(run_ok({"xdotool", "key", "--window", window, "Escape"}, environment_));
    }

    // Waits for the tunnel to fill the rectangle and move, then ends it with
    // Escape: exit code 0. Returns what the demo said.
    std::string expect_tunnel_then_escape(StartedProcess& demo, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
    {
        auto [first, second] = wait_for_moving_picture(x0, y0, x1, y1);
        if (first.pixels.empty()) {
            ADD_FAILURE() << "the tunnel never filled " << x0 << "," << y0 << " to " << x1 << "," << y1
                          << "; the demo said: " << finish_process(demo, 0).output;
            return "";
        }
        EXPECT_FALSE(same_inside(first, second, x0, y0, x1, y1)) << "the picture did not move";
        press_escape("test");
        ProcessResult run = finish_process(demo, 60);
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.exit_code, 0) << run.output;
        return run.output;
    }

    std::string exe_;
    std::string folder_;
    std::string display_;
    std::string prefix_;
    std::vector<std::string> environment_;
    XServer x_;
    StartedProcess sound_;
};

// The real DirectDraw modes: Wine draws a 320x200 mode into the top left
// corner of its virtual desktop.
TEST_F(WineRun, ExclusiveModeOf32BitsShowsTheTunnelAndEscapeEndsIt)
{
    StartedProcess demo = start_demo(true, {"TUNNEL_DISPLAY_DEPTHS=32"});
    expect_tunnel_then_escape(demo, 0, 0, 320, 200);
}

TEST_F(WineRun, ExclusiveModeOf16BitsShowsTheTunnelAndEscapeEndsIt)
{
    StartedProcess demo = start_demo(true, {"TUNNEL_DISPLAY_DEPTHS=16"});
    expect_tunnel_then_escape(demo, 0, 0, 320, 200);
}

// Wine's plain X desktop offers no 320x200 mode: the picture fills the 4:3
// screen at the desktop's own mode. At 150 % (144 DPI) the program runs
// per-monitor DPI aware (v2 where the system offers it, as its manifest
// asks; Wine 8 offers per-monitor only, and to every program), so that the
// picture is in the screen's own pixels: Windows stretches a program that
// is not, Wine does not, so the picture alone cannot show it. Its window's
// class has the icon at the sizes of that scaling.
TEST_F(WineRun, WithoutA320x200ModeTheDesktopModeShowsTheTunnelInTheScreensPixelsAndEscapeEndsIt)
{
    set_dpi(144);
    StartedProcess demo = start_demo(false, {"TUNNEL_REPORT_WINDOW=1"});
    std::string said = expect_tunnel_then_escape(demo, 0, 0, SCREEN_WIDTH, SCREEN_HEIGHT);
    bool v2_offered = said.find("(per-monitor v2 not offered)") == std::string::npos;
    std::string awareness = v2_offered ? "per-monitor v2" : "per-monitor (per-monitor v2 not offered)";
    EXPECT_NE(said.find("tunnel: window: " + awareness + " DPI awareness, 144 DPI, icons 48x48 and 24x24"),
              std::string::npos)
        << said;
}

// The mode is set but DirectDraw gives no flipping chain (Wine without
// OpenGL, drivers without DirectDraw hardware): the desktop's mode comes
// back, and with it the picture fills the 4:3 screen.
TEST_F(WineRun, WithoutAFlippingChainTheDesktopModeShowsTheTunnelAndEscapeEndsIt)
{
    StartedProcess demo = start_demo(true, {"TUNNEL_DISPLAY_BACK_BUFFERS=none"});
    expect_tunnel_then_escape(demo, 0, 0, SCREEN_WIDTH, SCREEN_HEIGHT);
}

// Behind another program: Wine's Notepad, started over the demo, takes the
// focus, and the demo, told that it is no longer the active application,
// draws nothing and costs next to nothing until it has the focus again;
// then its pictures come back. What Wine's server does for it is counted
// with it.
TEST_F(WineRun, BehindAnotherProgramItRestsAndShowsAgainOnceItHasTheFocus)
{
    use_song("--loop-test");  // never ends the demo
    StartedProcess demo = start_demo(false);
    auto [first, moving] = wait_for_moving_picture(0, 0, SCREEN_WIDTH, SCREEN_HEIGHT);
    ASSERT_FALSE(first.pixels.empty()) << "nothing showed; the demo said: " << finish_process(demo, 0).output;
    std::vector<int> busy = processes_named("tunnel.exe");
    ASSERT_EQ(busy.size(), 1u) << "no process named tunnel.exe";
    for (int server : processes_named("wineserver"))
        busy.push_back(server);
    auto cpu = [&] {
        double seconds = 0;
        for (int pid : busy)
            seconds += cpu_seconds(pid);
        return seconds;
    };

    StartedProcess notepad = start_process({"wine", "notepad"}, folder_, environment_);
    ProcessResult placed = run_process(
        {"xdotool", "search", "--sync", "--onlyvisible", "--name", "Notepad", "getwindowgeometry", "--shell"}, "/",
        environment_, 60);
    // What the demo shows below Notepad (whose caret blinks).
    std::map<std::string, int32_t> geometry;
    std::istringstream lines(placed.output);
    for (std::string line; std::getline(lines, line);)
        if (size_t equals = line.find('='); equals != std::string::npos)
            geometry[line.substr(0, equals)] = std::atoi(line.c_str() + equals + 1);
    int32_t below = std::min(geometry["Y"] + geometry["HEIGHT"] + 40, SCREEN_HEIGHT - 100);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    double cpu_from = cpu();
    Clock::time_point from = Clock::now();
    Screenshot still = x_screenshot(display_);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    double rest = (cpu() - cpu_from) / std::chrono::duration<double>(Clock::now() - from).count();
    EXPECT_TRUE(same_inside(x_screenshot(display_), still, 0, below, SCREEN_WIDTH, SCREEN_HEIGHT))
        << "the demo drew behind Notepad";
    EXPECT_LT(rest, REST_CPU_PER_SECOND);
    std::printf("[ figures  ] %.3f s of CPU a second behind Notepad, Wine's server included\n", rest);

    // Notepad closed, and a click on the demo, as a person gives it the
    // focus again.
    for (int pid : processes_named("notepad.exe"))
        kill(pid, SIGKILL);
    finish_process(notepad, 30);
    EXPECT_TRUE(run_ok({"xdotool", "mousemove", std::to_string(SCREEN_WIDTH / 2), std::to_string(SCREEN_HEIGHT / 2),
                        "click", "1"},
                       environment_));
    expect_tunnel_then_escape(demo, 0, 0, SCREEN_WIDTH, SCREEN_HEIGHT);
}

// The short song passes order 10 and wraps every 2.4 s.
TEST_F(WineRun, UnderANullSinkTheSongIsHeardAndEndsTheDemo)
{
    use_song("--test");
    start_sound_server();
    ASSERT_EQ(sound_streams(), 0);
    // What reaches the sink, as 16-bit samples.
    StartedProcess recording = start_process(
        {"parec", "--device=null.monitor", "--raw", "--format=s16le", "--channels=2", "--rate=44100"}, "/",
        environment_);
    StartedProcess demo = start_demo(true);
    int32_t most_streams = 0;
    auto deadline = Clock::now() + std::chrono::duration<double>(END_BOUND_SECONDS);
    ProcessResult run;
    bool ended = false;
    while (!ended && Clock::now() < deadline) {
        most_streams = std::max(most_streams, sound_streams());
        ended = poll_process(demo, run);
        if (!ended)
            wait_a_little();
    }
    if (!ended)
        run = finish_process(demo, 0);
    kill(recording.pid, SIGTERM);
    std::string heard = finish_process(recording, 30).output;
    EXPECT_EQ(most_streams, 1) << "the demo played nothing into the sound server";
    EXPECT_GT(std::count_if(heard.begin(), heard.end(), [](char c) { return c != 0; }), 44100)
        << "the sink heard silence";
    EXPECT_TRUE(ended) << "still running after " << END_BOUND_SECONDS << " s";
    EXPECT_EQ(run.exit_code, 1) << run.output;
}

// The sound server killed 3 s into the song, as when it crashes: waveOut's
// device stops, and the demo plays on silently and ends with its song, as a
// run without the fault does, timed from when its stream reached the
// server. The song wraps, and so ends the demo, 8 s after it starts.
TEST_F(WineRun, WhenTheSoundServerIsKilledTheDemoPlaysOnSilentlyAndEndsWithTheSong)
{
    use_song("--logo-test");
    start_sound_server();
    auto play = [&](bool kill_server) {
        StartedProcess demo = start_demo(true);
        auto deadline = Clock::now() + std::chrono::duration<double>(START_BOUND_SECONDS);
        while (sound_streams() == 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Clock::time_point started = Clock::now();
        EXPECT_LT(started, deadline) << "the demo's song never reached the sound server";
        if (kill_server) {
            std::this_thread::sleep_for(std::chrono::seconds(3));
            kill(sound_.pid, SIGKILL);
            finish_process(sound_, 30);
            sound_ = {};
        }
        ProcessResult run = finish_process(demo, END_BOUND_SECONDS);
        EXPECT_FALSE(run.timed_out) << "still running after " << END_BOUND_SECONDS << " s";
        EXPECT_EQ(run.exit_code, 1) << run.output;
        return std::chrono::duration<double>(Clock::now() - started).count();
    };
    double clean = play(false);
    double killed = play(true);
    // A song that waited for the lost device would end a second late at
    // least, one that waited for good never.
    EXPECT_GT(clean, 7.5);
    EXPECT_NEAR(killed, clean, 0.75);
    std::printf("[ figures  ] played %.3f s without the fault, %.3f s with the server killed\n", clean, killed);
}

TEST_F(WineRun, WithoutASoundDeviceTheSongStillEndsTheDemo)
{
    use_song("--test");
    StartedProcess demo = start_demo(true);
    ProcessResult run = finish_process(demo, END_BOUND_SECONDS);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 1) << run.output;
}

// Double-clicked, the demo has no console to write to: what it says goes
// into one message box, shown once the show is over and its window gone.
// The box holds the show's end until it is closed; then the demo's own
// exit code.
TEST_F(WineRun, StartedFromTheDesktopItSaysWhatWasWrongInOneBoxAfterTheShow)
{
    use_song("--test");
    std::filesystem::remove(folder_ + "/logo.png");
    StartedProcess demo = start_demo_as_explorer();
    ProcessResult run = finish_process(demo, END_BOUND_SECONDS);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(count_of(run.output, "box: "), 1u) << run.output;
    EXPECT_NE(run.output.find("box: Tunnel\ndemo window: closed\ntext: logo.png: not found in the working folder "
                              "or beside the program; the demo runs without its logo"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.exit_code, 1) << run.output;
}

// --help in a shortcut's target, likewise; in the words of Windows.
TEST_F(WineRun, HelpStartedFromTheDesktopIsShownInABoxInWindowsWords)
{
    StartedProcess demo = start_demo_as_explorer({"--help"});
    ProcessResult run = finish_process(demo, END_BOUND_SECONDS);
    EXPECT_EQ(count_of(run.output, "box: "), 1u) << run.output;
    EXPECT_NE(run.output.find("text: usage: tunnel [--window]\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("It reads logo.png and TRALLOX.MOD from the folder it is started in, or\n"
                              "else from the folder tunnel.exe is in: keep them beside it.\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("installed"), std::string::npos) << run.output;
    EXPECT_EQ(run.exit_code, 0) << run.output;
}

// What Windows reads from the file before it runs it: the manifest that
// makes the program DPI aware, on every Windows from Vista to 11.
TEST_F(ProgramFile, DeclaresPerMonitorDpiAwarenessAndTheWindowsItIsWrittenFor)
{
    ASSERT_EQ(program_.resources.count({RESOURCE_MANIFEST, 1}), 1u) << "no manifest for the process";
    const std::string& manifest = program_.resources[{RESOURCE_MANIFEST, 1}];
    for (const char* part : {
             "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>",
             "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2, "
             "PerMonitor</dpiAwareness>",
             "<supportedOS Id=\"{e2011457-1546-43c5-a5fe-008deee3d3f0}\"/>",  // Vista
             "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>",  // 7
             "<supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>",  // 8
             "<supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>",  // 8.1
             "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",  // 10 and 11
             "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
         })
        EXPECT_NE(manifest.find(part), std::string::npos) << part;
    // Windows refuses to start a program whose manifest is not well-formed XML.
    std::string copy = make_temporary_folder() + "/tunnel.manifest";
    write_file(copy, manifest);
    ProcessResult parsed = run_process(
        {"python3", "-c", "import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])", copy}, "/", {}, 60);
    EXPECT_EQ(parsed.exit_code, 0) << parsed.output;
}

// The icon, as tools/make_icons draws it: one group of every size it
// draws, Explorer's and the window's.
TEST_F(ProgramFile, CarriesTheIconMakeIconsDraws)
{
    std::string folder = make_temporary_folder();
    ProcessResult drawn = run_process({binary_path("tools/make_icons"), source_path("data/logo.png"), folder}, "/", {}, 120);
    ASSERT_EQ(drawn.exit_code, 0) << drawn.output;
    std::vector<std::string> expected = ico_images(read_file(folder + "/tunnel.ico"));

    ASSERT_EQ(program_.resources.count({RESOURCE_GROUP_ICON, 1}), 1u) << "no icon";
    const std::string& group = program_.resources[{RESOURCE_GROUP_ICON, 1}];
    ASSERT_EQ(read16(group, 4), expected.size());
    std::vector<uint32_t> sizes;
    for (size_t k = 0; k < expected.size(); k++) {
        size_t entry = 6 + 14 * k;
        uint32_t size = static_cast<uint8_t>(group[entry]);
        sizes.push_back(size == 0 ? 256 : size);
        EXPECT_EQ(read16(group, entry + 6), 32u) << "bits per pixel";
        const std::string& image = program_.resources[std::make_pair(RESOURCE_ICON, read16(group, entry + 12))];
        EXPECT_EQ(image, expected[k]) << "the " << sizes.back() << " icon";
    }
    EXPECT_EQ(sizes, (std::vector<uint32_t>{16, 24, 32, 48, 64, 256}));
}

// The version of CMakeLists.txt in Explorer's properties, and no time of
// the build in the header, so that the same sources make the same file.
TEST_F(ProgramFile, NamesItsVersionAndNoTimeOfTheBuild)
{
    EXPECT_EQ(program_.time_stamp, 0u);
    ASSERT_EQ(program_.resources.count({RESOURCE_VERSION, 1}), 1u) << "no version information";
    VersionBlock root = read_version_block(program_.resources[{RESOURCE_VERSION, 1}], 0);
    EXPECT_EQ(root.key, "VS_VERSION_INFO");
    ASSERT_EQ(root.value.size(), 52u);
    EXPECT_EQ(read32(root.value, 0), 0xFEEF04BDu);
    int major = 0, minor = 0, patch = 0;
    ASSERT_EQ(std::sscanf(TUNNEL_VERSION, "%d.%d.%d", &major, &minor, &patch), 3);
    for (size_t at : {8, 16})  // the file's version and the product's
        EXPECT_EQ(std::make_pair(read32(root.value, at), read32(root.value, at + 4)),
                  std::make_pair(static_cast<uint32_t>(major << 16 | minor), static_cast<uint32_t>(patch << 16)));

    std::map<std::string, std::string> strings;
    for (const VersionBlock& block : root.children)
        if (block.key == "StringFileInfo")
            for (const VersionBlock& table : block.children)
                for (const VersionBlock& string : table.children)
                    strings[table.key + "/" + string.key] = string.value;
    EXPECT_EQ(strings["040904B0/ProductName"], "Tunnel");
    EXPECT_EQ(strings["040904B0/FileDescription"], "Tunnel demo");
    EXPECT_EQ(strings["040904B0/FileVersion"], TUNNEL_VERSION);
    EXPECT_EQ(strings["040904B0/ProductVersion"], TUNNEL_VERSION);
    EXPECT_EQ(strings["040904B0/OriginalFilename"], "tunnel.exe");
    EXPECT_EQ(strings["040904B0/CompanyName"], "The tunnel developers");
    EXPECT_EQ(strings["040904B0/LegalCopyright"].rfind("Copyright 20", 0), 0u) << strings["040904B0/LegalCopyright"];
}

}  // namespace
