#include <windows.h>

#include <mmsystem.h>

#include <array>
#include <cstdio>

#include "platform/audio.h"

// The sound output on waveOut: a thread of our own keeps a few blocks queued
// on the default device and reports what is heard from the device's own
// clock, waveOutGetPosition. A device that stops playing mid-song (its
// driver or sound server gone) leaves the song running on unheard.

namespace {

// Four blocks of 512 frames: 46 ms queued at 44.1 kHz, enough that a busy
// machine does not starve the device, little enough for the ear.
constexpr int32_t BLOCK_FRAMES = 512;
constexpr int32_t BLOCK_COUNT = 4;

// A device whose position stands still this long while it is fed is taken
// for lost: far longer than any block, or than a busy machine keeps a sound
// driver's thread from running. Fed, because every block it hands back is
// queued again at once: one that has taken all it was given and stands
// still is as lost as one that stopped with blocks in hand (Wine's, when
// its sound server dies, may do either).
constexpr int64_t LOST_AFTER_NS = 1'000'000'000;

struct Block {
    WAVEHDR header;
    std::array<int16_t, BLOCK_FRAMES * 2> samples;
};

// Plain data only: the music module may close the output while static
// objects are being destroyed at exit.
struct WaveOut {
    HWAVEOUT device;
    HANDLE wake;    // set by the device when a block is done, and by audio_close
    HANDLE thread;  // the feeding thread
    volatile LONG stop;
    AudioFeed feed;
    int32_t rate;
    std::array<Block, BLOCK_COUNT> blocks;
    int64_t written;        // frames handed to the device
    uint32_t last_samples;  // the device's last position, modulo 2^32
    int64_t played;         // that position, unwrapped
    std::array<char, 200> problem;
};

WaveOut Wave;

void audio_say(const char* what, MMRESULT result)
{
    std::array<char, MAXERRORLENGTH> why{};
    waveOutGetErrorTextA(result, why.data(), why.size());
    std::snprintf(Wave.problem.data(), Wave.problem.size(), "%s (waveOut: %s)", what, why.data());
}

// Frames the device has played since it opened, from its 32-bit sample count.
int64_t played_frames()
{
    MMTIME position = {};
    position.wType = TIME_SAMPLES;
    if (waveOutGetPosition(Wave.device, &position, sizeof(position)) == MMSYSERR_NOERROR &&
        position.wType == TIME_SAMPLES) {
        Wave.played += static_cast<uint32_t>(position.u.sample - Wave.last_samples);
        Wave.last_samples = position.u.sample;
    }
    return Wave.played;
}

void queue_block(Block& block)
{
    Wave.feed.fill(block.samples.data(), BLOCK_FRAMES);
    block.header.dwFlags &= ~static_cast<DWORD>(WHDR_DONE);
    waveOutWrite(Wave.device, &block.header, sizeof(block.header));
    Wave.written += BLOCK_FRAMES;
}

DWORD WINAPI feed_device(void*)
{
    for (Block& block : Wave.blocks)
        queue_block(block);
    AudioLost moved{audio_now_ns(), 0};  // when the device's position last moved, and to where
    while (!Wave.stop) {
        int64_t now = audio_now_ns();
        int64_t played = played_frames();
        if (played != moved.heard)
            moved = {now, played};
        else if (now - moved.since_ns > LOST_AFTER_NS)
            break;
        Wave.feed.heard({now, played, Wave.written});
        for (Block& block : Wave.blocks) {
            if (block.header.dwFlags & WHDR_DONE)
                queue_block(block);
        }
        // Woken by a finished block; the timeout keeps the position reports
        // coming while the device plays.
        WaitForSingleObject(Wave.wake, 5);
    }
    // Lost: the song goes on from where the listener was when the device
    // last moved, so that it is where it would have been.
    std::array<int16_t, BLOCK_FRAMES * 2> discard;
    while (!Wave.stop) {
        audio_go_on_unheard(Wave.feed, moved, Wave.rate, Wave.written, discard.data(), BLOCK_FRAMES);
        WaitForSingleObject(Wave.wake, 5);
    }
    return 0;
}

}  // namespace

bool audio_init()
{
    Wave.problem[0] = '\0';
    if (waveOutGetNumDevs() > 0)
        return true;
    std::snprintf(Wave.problem.data(), Wave.problem.size(), "no sound device (waveOut has none)");
    return false;
}

bool audio_open(int32_t rate, const AudioFeed& feed)
{
    audio_close();
    Wave.problem[0] = '\0';
    Wave.feed = feed;
    Wave.rate = rate;
    WAVEFORMATEX format = {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = static_cast<DWORD>(rate);
    format.wBitsPerSample = 16;
    format.nBlockAlign = 4;
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;

    Wave.wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    MMRESULT result = waveOutOpen(&Wave.device, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(Wave.wake), 0,
                                  CALLBACK_EVENT);
    if (result != MMSYSERR_NOERROR) {
        audio_say("the sound device could not be opened", result);
        Wave.device = nullptr;
        CloseHandle(Wave.wake);
        Wave.wake = nullptr;
        return false;
    }
    for (Block& block : Wave.blocks) {
        block.header = {};
        block.header.lpData = reinterpret_cast<LPSTR>(block.samples.data());
        block.header.dwBufferLength = sizeof(block.samples);
        waveOutPrepareHeader(Wave.device, &block.header, sizeof(block.header));
    }
    Wave.written = 0;
    Wave.last_samples = 0;
    Wave.played = 0;
    Wave.stop = 0;
    Wave.thread = CreateThread(nullptr, 0, feed_device, nullptr, 0, nullptr);
    return true;
}

void audio_close()
{
    if (!Wave.device)
        return;
    InterlockedExchange(&Wave.stop, 1);
    SetEvent(Wave.wake);
    WaitForSingleObject(Wave.thread, INFINITE);
    CloseHandle(Wave.thread);
    waveOutReset(Wave.device);
    for (Block& block : Wave.blocks)
        waveOutUnprepareHeader(Wave.device, &block.header, sizeof(block.header));
    waveOutClose(Wave.device);
    CloseHandle(Wave.wake);
    Wave.device = nullptr;
    Wave.thread = nullptr;
    Wave.wake = nullptr;
}

void audio_quit()
{
    audio_close();
    Wave.problem[0] = '\0';
}

const char* audio_problem()
{
    return Wave.problem.data();
}
