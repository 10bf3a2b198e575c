/*
 * Acts on the parsed command line: help and version print to stdout and return 0, a refusal goes
 * to stderr and returns 2, a run returns demo_main's result.
 */
#include <cstdio>

#include "demo/arguments.h"
#include "demo/driver.h"
#include "platform/video.h"

int main(int argc, char** argv)
{
    // Leaves out argv[0], the program's name.
    DemoArguments arguments = demo_parse_arguments(argc - 1, argv + 1);
    switch (arguments.action) {
    case DemoAction::Help:
        std::fputs(demo_usage().c_str(), stdout);
        return 0;
    case DemoAction::Version:
        std::fputs(DEMO_VERSION, stdout);
        return 0;
    case DemoAction::Refuse:
        std::fprintf(stderr, "tunnel: %s\n%s", arguments.refusal.c_str(), demo_usage().c_str());
        return 2;
    case DemoAction::Run:
        break;
    }
    video_set_windowed(arguments.windowed);
    return demo_main();
}
