#pragma once

// The demo's command line. None is needed: without arguments the demo runs
// exactly as designed, full screen.

#include <cstdint>
#include <string>

enum class DemoAction { Run, Help, Version, Refuse };

struct DemoArguments {
    DemoAction action = DemoAction::Run;
    int32_t windowed = 0;  // --window: a resizable window instead of the whole screen
    std::string refusal;   // for Refuse: what was wrong, in one line
};

// Reads the arguments after the program's name.
DemoArguments demo_parse_arguments(int argc, const char* const* argv);

// The --help text; where the files are read from is the platform's to say.
std::string demo_usage();
extern const char* const DEMO_VERSION;
