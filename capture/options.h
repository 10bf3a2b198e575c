#pragma once

// The capture program's command line.

#include <cstdint>
#include <string>

#include "capture/encoder.h"

constexpr double CAPTURE_MAX_SECONDS = 3600;  // for --start, --duration and --at

struct CaptureOptions {
    bool help = false;
    bool frame = false;      // a single picture rather than a video
    bool overwrite = false;  // replace an output that is there already
    std::string output;
    VideoContainer container = VideoContainer::mp4;  // of a video, from the output's extension
    VideoQuality quality = DEFAULT_QUALITY;          // H.264's, in .mp4 and .mkv
    int32_t fps = 60;
    int32_t scale = 3;   // 0: the frame's own 320x200 (pictures only)
    double start = 0;    // seconds
    double duration = 0; // seconds; 0 for up to the demo's end
    double at = -1;      // seconds: the picture shown then; -1 for the --time form
    int32_t time = 0;    // the picture's demo_time and song position
    int32_t order = 0;
    int32_t row = 0;
};

// Reads the arguments after the program's name. 0 with the reason in
// `error` when they do not make a valid call.
int32_t capture_parse_options(int argc, char** argv, CaptureOptions& options, std::string& error);

// The --help text.
std::string capture_usage();
