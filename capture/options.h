#pragma once

// The capture program's command line.

#include <cstdint>
#include <string>

constexpr double CAPTURE_MAX_SECONDS = 3600;  // for --start and --duration

struct CaptureOptions {
    bool help = false;
    bool frame = false;  // a single picture rather than a video
    std::string output;
    int32_t fps = 60;
    int32_t scale = 3;   // 0: the frame's own 320x200 (pictures only)
    double start = 0;    // seconds
    double duration = 0; // seconds; 0 for up to the demo's end
    int32_t time = 0;    // the picture's demo_time and song position
    int32_t order = 0;
    int32_t row = 0;
};

// Reads the arguments after the program's name. 0 with the reason in
// `error` when they do not make a valid call.
int32_t capture_parse_options(int argc, char** argv, CaptureOptions& options, std::string& error);

extern const char* const CAPTURE_USAGE;
