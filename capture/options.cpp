/*
 * Turns the command line into capture options, or into one sentence saying what is wrong with it.
 * A first pass reads the words in order, checks each value on its own and notes which options were
 * given. Once all are known, a second pass checks how they fit together: picture against video,
 * the two ways to name a moment, and the output's extension against the settings. The first
 * problem found ends the parsing with 0.
 */
#include "capture/options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

#include "capture/scale.h"
#include "capture/session.h"

// The quality and preset defaults are put in from DEFAULT_QUALITY, so they follow it. The other
// defaults and limits are plain text here and have to be changed by hand together with their
// constants.
std::string capture_usage()
{
    return std::string(
               "usage: tunnel-capture --output FILE.mp4|.mkv|.webm [--fps N] [--scale N] [--start SECONDS]\n"
               "                      [--duration SECONDS] [--crf N] [--preset NAME] [--overwrite]\n"
               "       tunnel-capture --frame --at SECONDS [--fps N] --output FILE.png [--scale N] [--overwrite]\n"
               "       tunnel-capture --frame --time T --order O --row R --output FILE.png [--scale N]\n"
               "                      [--overwrite]\n"
               "\n"
               "Renders the demo to a video, as fast as the machine allows, with the song mixed\n"
               "in step with the pictures. Reads logo.png and TRALLOX.MOD from the working\n"
               "folder, or else from beside the program or the folder it was installed with.\n"
               "\n"
               "  --output FILE      the video, made by the ffmpeg program: .mp4 (H.264 and AAC),\n"
               "                     .mkv (H.264 and FLAC) or .webm (VP9 and Opus), written as\n"
               "                     FILE.part and renamed when complete; without ffmpeg, a\n"
               "                     folder named FILE without its extension gets the pictures\n"
               "                     as 000000.png... and the sound as audio.wav\n"
               "  --overwrite        replace an output that is there already (a folder only when\n"
               "                     it holds nothing but a capture's pictures and sound)\n"
               "  --fps N            pictures a second, 1 to 240 (60)\n"
               "  --scale N          320 x N pixels wide in the 4:3 shape, 1 to 8: 3 makes\n"
               "                     960x720 (3); scaled sharply, every frame pixel the same size\n"
               "  --start SECONDS    begin that far into the demo (0)\n"
               "  --duration SECONDS stop after that long, at most 3600 (at the demo's own end)\n"
               "  --crf N            H.264's quality, 0 (lossless) to 51: lower is better and\n"
               "                     larger (") +
           std::to_string(DEFAULT_QUALITY.crf) +
           ")\n"
           "  --preset NAME      x264's speed against size, ultrafast to placebo (" +
           DEFAULT_QUALITY.preset +
           ")\n"
           "\n"
           "  --frame            one picture as a PNG, 320x200 unless --scale is given:\n"
           "  --at SECONDS       the one the demo shows at that moment, with the song where a\n"
           "                     video at --fps pictures a second has it\n"
           "  --time T --order O --row R\n"
           "                     the one at demo_time T with the song at order O, row R\n"
           "  -h, --help         this text\n";
}

namespace {

// The state of one pass over the arguments. `index` is shared between the main loop and value(),
// which moves it on when an option takes a value; `error` is the caller's string, and `seen` holds
// the options exactly as typed.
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

    // Steps onto the option's value, and the main loop then steps past it. The next word is taken
    // whatever it looks like, which lets "--time -5" work. Null means that the arguments ran out
    // and the error is already set.
    const char* value(const std::string& option)
    {
        if (index + 1 >= argc) {
            fail(option + " needs a value");
            return nullptr;
        }
        return argv[++index];
    }

    // Reads a decimal number within low and high, both included. The callers' limits all fit in 32
    // bits, so the cast after the check loses nothing. `out` keeps its value on failure.
    int32_t whole(const std::string& option, int64_t low, int64_t high, int32_t& out)
    {
        const char* text = value(option);
        if (!text)
            return 0;
        char* end = nullptr;
        errno = 0;
        long long n = std::strtoll(text, &end, 10);
        // An empty text needs its own test, since strtoll stops at its end and returns 0 as if all
        // were well. "12x" stops at the x, and a number too large for 64 bits sets errno.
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
        // strtod also accepts "nan" and "inf". NaN would slip through every comparison here, as
        // they are all false for it, so isfinite has to catch it.
        if (*text == '\0' || *end != '\0' || errno != 0 || !std::isfinite(s) || s < 0 ||
            (s == 0 && !zero_allowed) || s > CAPTURE_MAX_SECONDS)
            return fail(option + " takes seconds, " + (zero_allowed ? "from 0" : "more than 0") + " to 3600, not \"" +
                        text + "\"");
        out = s;
        return 1;
    }

    // The name must match exactly, in lower case. `out` is pointed at the table's own string,
    // which lasts as long as the program.
    int32_t preset(const std::string& option, const char*& out)
    {
        const char* text = value(option);
        if (!text)
            return 0;
        auto found = std::find_if(ENCODER_PRESETS.begin(), ENCODER_PRESETS.end(),
                                  [&](const char* name) { return std::strcmp(name, text) == 0; });
        if (found == ENCODER_PRESETS.end()) {
            std::string names;
            for (const char* name : ENCODER_PRESETS)
                names += std::string(names.empty() ? "" : ", ") + name;
            return fail(option + " takes one of x264's presets (" + names + "), not \"" + text + "\"");
        }
        out = *found;
        return 1;
    }

    // Tells whether an option was typed, which its value cannot: someone may type the default.
    bool given(const char* option) const { return seen.count(option) > 0; }
};

// Refused together with --frame, even when the value given equals the default.
constexpr const char* VIDEO_ONLY[] = {"--start", "--duration", "--crf", "--preset"};
// These go together: a picture without --at needs all three, and a video takes none.
constexpr const char* AT_MOMENT[] = {"--time", "--order", "--row"};
constexpr const char* H264_ONLY[] = {"--crf", "--preset"};

// Looks at the last four characters in any case, so "shot.PNG" passes. A shorter name gives an
// empty extension, because size() - 4 would wrap around to a huge position.
bool ends_with_png(const std::string& path)
{
    std::string extension = path.size() >= 4 ? path.substr(path.size() - 4) : "";
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".png";
}

}  // namespace

// Reading starts at argv[0], so the caller passes the arguments without the program's name. The
// options are reset first; after a failure they may be partly filled and only `error` is of use.
int32_t capture_parse_options(int argc, char** argv, CaptureOptions& options, std::string& error)
{
    options = CaptureOptions{};
    Parser p{argc, argv, 0, error, {}};
    for (; p.index < argc; p.index++) {
        std::string option = argv[p.index];
        // Values never come by here, since value() has already stepped over them: an output file
        // may be named like an option. "-h" and "--help" count as different words.
        if (p.seen.count(option))
            return p.fail(option + " is given twice");
        p.seen.insert(option);
        int32_t ok = 1;
        // Each branch either sets a flag or leaves the result of its reader in `ok`; the readers
        // have set the error by then.
        if (option == "--help" || option == "-h")
            options.help = true;
        else if (option == "--overwrite")
            options.overwrite = true;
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
        else if (option == "--crf")
            ok = p.whole(option, 0, ENCODER_MAX_CRF, options.quality.crf);
        else if (option == "--preset")
            ok = p.preset(option, options.quality.preset);
        else if (option == "--at")
            ok = p.seconds(option, true, options.at);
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
    // Help skips the checks on combinations, so "--help" alone is enough. A bad argument before or
    // after it still fails in the loop above.
    if (options.help)
        return 1;

    if (options.frame) {
        for (const char* option : VIDEO_ONLY)
            if (p.given(option))
                return p.fail(std::string(option) + " is for a video, not with --frame");
        // With --at, --fps stays allowed, because the frame rate decides where the song is at that
        // moment. With --time the order and row say so directly, and --fps is refused.
        if (p.given("--at")) {
            for (const char* option : AT_MOMENT)
                if (p.given(option))
                    return p.fail(std::string("--at and ") + option + " are two ways to say the moment: give one");
        } else {
            if (p.given("--fps"))
                return p.fail("--fps is for a video or --at, not with --time");
            for (const char* option : AT_MOMENT)
                if (!p.given(option))
                    return p.fail(std::string("--frame needs --at, or --time, --order and --row: ") + option +
                                  " is missing");
        }
        // 0 stands for the plain 320x200 picture. It cannot be typed, as --scale starts at 1, so
        // it is never mistaken for a choice.
        if (!p.given("--scale"))
            options.scale = 0;
    } else {
        for (const char* option : AT_MOMENT)
            if (p.given(option))
                return p.fail(std::string(option) + " is for a picture: add --frame");
        if (p.given("--at"))
            return p.fail("--at is for a picture: add --frame");
    }
    // Also catches an empty name given as --output "", which the loop lets through.
    if (options.output.empty())
        return p.fail("no --output given (see --help)");
    if (options.frame) {
        if (!ends_with_png(options.output))
            return p.fail("--output " + options.output + ": a picture is written as PNG: name it FILE.png");
    } else {
        // Besides checking the name, this sets the container that the test below relies on.
        if (!encoder_container(options.output, options.container))
            return p.fail("--output " + options.output +
                          ": a video is written as .mp4, .mkv or .webm: name it with one of these");
        if (options.container == VideoContainer::webm)
            for (const char* option : H264_ONLY)
                if (p.given(option))
                    return p.fail(std::string(option) + " sets H.264, for .mp4 and .mkv: .webm is VP9");
    }
    // Checked only now because --fps may come after --duration. At 60 pictures a second, 0.005
    // seconds is 0.3 of a picture, rounds to 0 and is refused; 0.01 seconds is 0.6, rounds to 1
    // and passes.
    if (!options.frame && options.duration > 0 && std::llround(options.duration * options.fps) == 0)
        return p.fail("--duration is shorter than one picture at this frame rate");
    return 1;
}
