#include <SDL.h>

#include <array>
#include <cstdio>

#include "platform/audio.h"
#include "platform/sdl/pulse_output.h"

// The sound output: a PulseAudio (or PipeWire) server when one answers,
// because it can say how late its sink plays; otherwise SDL audio, which
// knows only its own buffer. A user who names an SDL audio driver
// (SDL_AUDIODRIVER) gets SDL audio with it.

namespace {

// SDL's buffer: 512 frames is 11.6 ms at 44.1 kHz.
constexpr int32_t DEVICE_BUFFER_FRAMES = 512;

struct SdlAudio {
    bool pulse = false;      // a sound server answered
    bool sdl_ready = false;  // SDL's audio subsystem is up
    SDL_AudioDeviceID device = 0;
    AudioFeed feed{};
    int32_t latency_frames = 0;  // how far the device lags what it takes
    int64_t frames_taken = 0;    // on SDL's audio thread
    std::array<char, 320> problem{};
};

// Plain data only: the music module may close the output while static
// objects are being destroyed at exit.
SdlAudio Audio;

// What failed, with SDL's reason.
void audio_say_sdl(const char* what)
{
    std::snprintf(Audio.problem.data(), Audio.problem.size(), "%s (SDL: %s)", what, SDL_GetError());
}

bool sdl_audio_start()
{
    if (!Audio.sdl_ready)
        Audio.sdl_ready = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    if (!Audio.sdl_ready)
        audio_say_sdl("no audio driver");
    return Audio.sdl_ready;
}

// While the callback fills one buffer, the device plays the one before.
void sdl_fill(void*, Uint8* stream, int bytes)
{
    int32_t frames = bytes / 4;
    int64_t heard = Audio.frames_taken - Audio.latency_frames;
    Audio.feed.heard({audio_now_ns(), heard, heard + frames});
    Audio.feed.fill(reinterpret_cast<int16_t*>(stream), frames);
    Audio.frames_taken += frames;
}

bool sdl_open(int32_t rate)
{
    SDL_AudioSpec want{};
    want.freq = rate;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = DEVICE_BUFFER_FRAMES;
    want.callback = sdl_fill;
    SDL_AudioSpec have{};
    Audio.frames_taken = 0;
    // No changes allowed: SDL converts to whatever the hardware takes.
    Audio.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (Audio.device == 0) {
        audio_say_sdl("the sound device could not be opened");
        return false;
    }
    Audio.latency_frames = have.samples;
    SDL_PauseAudioDevice(Audio.device, 0);
    return true;
}

}  // namespace

bool audio_init()
{
    Audio.problem[0] = '\0';
    if (Audio.pulse || Audio.sdl_ready)
        return true;
    const char* chosen = SDL_getenv("SDL_AUDIODRIVER");
    if (!chosen || !*chosen)
        Audio.pulse = pulse_connect();
    return Audio.pulse || sdl_audio_start();
}

bool audio_open(int32_t rate, const AudioFeed& feed)
{
    audio_close();
    Audio.problem[0] = '\0';
    Audio.feed = feed;
    if (Audio.pulse && pulse_open(rate, feed))
        return true;
    // A server that refuses the stream may still leave SDL a device.
    if (sdl_audio_start() && sdl_open(rate))
        return true;
    if (Audio.pulse) {
        std::array<char, 320> both;
        std::snprintf(both.data(), both.size(), "%s; %s", pulse_problem(), Audio.problem.data());
        Audio.problem = both;
    }
    return false;
}

void audio_close()
{
    pulse_close();
    if (Audio.device != 0)
        SDL_CloseAudioDevice(Audio.device);
    Audio.device = 0;
}

void audio_quit()
{
    audio_close();
    pulse_disconnect();
    Audio.pulse = false;
    if (Audio.sdl_ready)
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    Audio.sdl_ready = false;
    Audio.problem[0] = '\0';
}

const char* audio_problem()
{
    return Audio.problem.data();
}
