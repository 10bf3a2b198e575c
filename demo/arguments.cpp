/*
 * Turns the command line into one DemoArguments value and supplies the texts for help and version.
 * Parsing prints nothing: the caller acts on the action, and on a refusal finds the offending word
 * quoted in the result.
 */
#include "demo/arguments.h"

#include <cstring>

#include "platform/files.h"

std::string demo_usage()
{
    return std::string("usage: tunnel [--window]\n"
                       "       tunnel --help | --version\n"
                       "\n"
                       "A software-rendered flight through a textured tunnel whose colours pulse\n"
                       "with its song. It takes the whole screen, ends by itself when the song\n"
                       "wraps around (about 2:42), and at once on Escape or when its window is\n"
                       "closed.\n"
                       "\n"
                       "It reads logo.png and TRALLOX.MOD ") +
           files_help_places() +
           "\n"
           "  --window    a resizable window instead of the whole screen\n"
           "  -h, --help  this text\n"
           "  --version   the version\n";
}

// Adjacent literals are pasted together at compile time, so TUNNEL_VERSION has to be a string
// literal.
const char* const DEMO_VERSION = "tunnel " TUNNEL_VERSION "\n";

DemoArguments demo_parse_arguments(int argc, const char* const* argv)
{
    DemoArguments arguments;
    // Starts at 0, so argv must already exclude the program's name; with argc 0 the defaults
    // stand.
    for (int i = 0; i < argc; i++) {
        const char* argument = argv[i];
        if (std::strcmp(argument, "--window") == 0) {
            arguments.windowed = 1;
        } else if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
            // The first deciding argument wins: "--help --bogus" gives Help, while "--bogus
            // --help" is refused.
            arguments.action = DemoAction::Help;
            return arguments;
        } else if (std::strcmp(argument, "--version") == 0) {
            arguments.action = DemoAction::Version;
            return arguments;
        } else {
            arguments.action = DemoAction::Refuse;
            arguments.refusal = std::string("unknown argument \"") + argument + "\"";
            return arguments;
        }
    }
    return arguments;
}
