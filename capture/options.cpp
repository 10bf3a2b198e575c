#include "capture/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

#include "capture/scale.h"
#include "capture/session.h"

const char* const CAPTURE_USAGE =
    "usage: tunnel-capture --output FILE.mp4 [--fps N] [--scale N] [--start SECONDS] [--duration SECONDS]\n"
    "       tunnel-capture --frame --time T --order O --row R --output FILE.png [--scale N]\n"
    "\n"
    "Renders the demo to a video, as fast as the machine allows, with the song mixed\n"
    "in step with the pictures; reads logo.png and TRALLOX.MOD from the working folder.\n"
    "\n"
    "  --output FILE      the MP4 file (H.264 and AAC, made by the ffmpeg program);\n"
    "                     without ffmpeg, a folder named FILE without its extension\n"
    "                     gets the pictures as 000000.png... and the sound as audio.wav\n"
    "  --fps N            pictures a second, 1 to 240 (60)\n"
    "  --scale N          each pixel N wide in the 4:3 shape, 1 to 8: 3 makes 960x720 (3)\n"
    "  --start SECONDS    begin that far into the demo (0)\n"
    "  --duration SECONDS stop after that long, at most 3600 (at the demo's own end)\n"
    "\n"
    "  --frame            one picture as a PNG: the one the demo shows at demo_time T\n"
    "                     with the song at order O, row R; 320x200 unless --scale\n"
    "  --help             this text\n";

namespace {

struct Parser {
    int argc;
    char** argv;
    int index;
    std::string& error;
    std::set<std::string> seen;

    int32_t fail(const std::string& reason)
    {
        error = reason;
        return 0;
    }

    const char* value(const std::string& option)
    {
        if (index + 1 >= argc) {
            fail(option + " needs a value");
            return nullptr;
        }
        return argv[++index];
    }

    int32_t whole(const std::string& option, int64_t low, int64_t high, int32_t& out)
    {
        const char* text = value(option);
        if (!text)
            return 0;
        char* end = nullptr;
        errno = 0;
        long long n = std::strtoll(text, &end, 10);
        if (*text == '\0' || *end != '\0' || errno != 0 || n < low || n > high)
            return fail(option + " takes a whole number from " + std::to_string(low) + " to " +
                        std::to_string(high) + ", not \"" + text + "\"");
        out = static_cast<int32_t>(n);
        return 1;
    }

    int32_t seconds(const std::string& option, bool zero_allowed, double& out)
    {
        const char* text = value(option);
        if (!text)
            return 0;
        char* end = nullptr;
        errno = 0;
        double s = std::strtod(text, &end);
        if (*text == '\0' || *end != '\0' || errno != 0 || !std::isfinite(s) || s < 0 ||
            (s == 0 && !zero_allowed) || s > CAPTURE_MAX_SECONDS)
            return fail(option + " takes seconds, " + (zero_allowed ? "from 0" : "more than 0") + " to 3600, not \"" +
                        text + "\"");
        out = s;
        return 1;
    }
};

constexpr const char* VIDEO_ONLY[] = {"--fps", "--start", "--duration"};
constexpr const char* FRAME_ONLY[] = {"--time", "--order", "--row"};

}  // namespace

int32_t capture_parse_options(int argc, char** argv, CaptureOptions& options, std::string& error)
{
    options = CaptureOptions{};
    Parser p{argc, argv, 0, error, {}};
    for (; p.index < argc; p.index++) {
        std::string option = argv[p.index];
        if (p.seen.count(option))
            return p.fail(option + " is given twice");
        p.seen.insert(option);
        int32_t ok = 1;
        if (option == "--help")
            options.help = true;
        else if (option == "--frame")
            options.frame = true;
        else if (option == "--output") {
            const char* text = p.value(option);
            if (text)
                options.output = text;
            ok = text != nullptr;
        } else if (option == "--fps")
            ok = p.whole(option, 1, CAPTURE_MAX_FPS, options.fps);
        else if (option == "--scale")
            ok = p.whole(option, 1, CAPTURE_MAX_SCALE, options.scale);
        else if (option == "--start")
            ok = p.seconds(option, true, options.start);
        else if (option == "--duration")
            ok = p.seconds(option, false, options.duration);
        else if (option == "--time")
            ok = p.whole(option, INT32_MIN, INT32_MAX, options.time);
        else if (option == "--order")
            ok = p.whole(option, INT32_MIN, INT32_MAX, options.order);
        else if (option == "--row")
            ok = p.whole(option, INT32_MIN, INT32_MAX, options.row);
        else
            ok = p.fail("unknown argument \"" + option + "\" (see --help)");
        if (!ok)
            return 0;
    }
    if (options.help)
        return 1;

    if (options.frame) {
        for (const char* option : VIDEO_ONLY)
            if (p.seen.count(option))
                return p.fail(std::string(option) + " is for a video, not with --frame");
        for (const char* option : FRAME_ONLY)
            if (!p.seen.count(option))
                return p.fail(std::string("--frame needs ") + option);
        if (!p.seen.count("--scale"))
            options.scale = 0;
    } else {
        for (const char* option : FRAME_ONLY)
            if (p.seen.count(option))
                return p.fail(std::string(option) + " is for a picture: add --frame");
    }
    if (options.output.empty())
        return p.fail("no --output given (see --help)");
    if (!options.frame && options.duration > 0 && std::llround(options.duration * options.fps) == 0)
        return p.fail("--duration is shorter than one picture at this frame rate");
    return 1;
}
