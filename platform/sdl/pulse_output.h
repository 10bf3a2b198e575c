#pragma once

// The sound output through a PulseAudio server (PipeWire's included), on
// libpulse's threaded main loop. Unlike SDL it knows the server's own
// latency, which on a desktop adds 20 to 40 ms to the stream's buffer and
// with Bluetooth 150 ms or more, and reports the frame being heard from it.

#include <cstdint>

#include "platform/audio.h"

// Connects to the user's server. Never starts one: false when none answers
// within two seconds, with pulse_problem() saying why.
bool pulse_connect();

// Opens a playback stream on the server's default sink.
bool pulse_open(int32_t rate, const AudioFeed& feed);

// Closes the stream; the feed is not called again once this returns.
void pulse_close();

// Closes the stream and the connection.
void pulse_disconnect();

// Why the last pulse_connect or pulse_open failed.
const char* pulse_problem();
