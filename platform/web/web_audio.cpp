#include <emscripten.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/audio.h"

// The sound output in a web page: an AudioContext whose ScriptProcessorNode
// asks for each block on the page's own thread, between two pictures (the
// page has no other thread). Each request comes with the context time at
// which the block will leave the audio graph, and the context's output
// timestamp tells which context time is at the listener's ear now: the
// report of what is heard counts the whole way, the output latency the
// browser states included. A page without Web Audio gets a timer that asks
// for the blocks at the clock's pace, and nothing is heard.

namespace {

// 8192 frames (186 ms at 44.1 kHz) at once: smaller blocks break up while a
// picture is being drawn on a slow machine, and every block costs the page
// a task of its own, hidden or not. The position heard keeps in step
// whatever the size, as every block says when it will be heard.
constexpr int32_t BLOCK_FRAMES = 8192;

struct WebAudio {
    AudioFeed feed{};
    int32_t rate = 0;
    int64_t frames_taken = 0;
    AudioClock last{};
    std::array<int16_t, BLOCK_FRAMES * 2> block{};
};

WebAudio Audio;

// Calls _web_audio_fill(frames, lead) for every block, lead being how many
// seconds the block's first frame lies ahead of the listener (0 without
// sound), and _web_audio_hold() whenever the context stops playing. 1 with
// sound, 0 with the timer.
EM_JS(int, web_audio_start, (int rate, int block_frames), {
    const fill = (lead) => {
        const address = Module["_web_audio_fill"](block_frames, lead);
        return new Int16Array(HEAP16.buffer, address, block_frames * 2);
    };
    // A song, not a game: the browser's long buffers wake its audio threads
    // far less often, and the position heard counts their latency anyway.
    const Context = window.AudioContext || window.webkitAudioContext;
    let context = null;
    try {
        context = Context ? new Context({ sampleRate: rate, latencyHint: "playback" }) : null;
    } catch (error) {
        context = null;
    }
    if (!context) {
        const start = performance.now();
        let handed = 0;
        Module.tunnelAudio = { timer: setInterval(() => {
            while (handed <= (performance.now() - start) * rate / 1000) {
                fill(0);
                handed += block_frames;
            }
        }, 10) };
        return 0;
    }
    // The context time at the listener's ear now: the moment the output
    // last reported playing, carried forward; before its first report, what
    // the graph renders less the latencies the context states.
    const heard = () => {
        const stamp = context.getOutputTimestamp ? context.getOutputTimestamp() : null;
        if (stamp && stamp.contextTime > 0)
            return stamp.contextTime + (performance.now() - stamp.performanceTime) / 1000;
        return context.currentTime - (context.baseLatency || 0) - (context.outputLatency || 0);
    };
    const node = context.createScriptProcessor(block_frames, 0, 2);
    node.onaudioprocess = (event) => {
        const samples = fill(Math.max(0, event.playbackTime - heard()));
        const left = event.outputBuffer.getChannelData(0);
        const right = event.outputBuffer.getChannelData(1);
        for (let i = 0; i < block_frames; i++) {
            left[i] = samples[2 * i] / 32768;
            right[i] = samples[2 * i + 1] / 32768;
        }
    };
    node.connect(context.destination);
    // A context suspended from outside (a phone call, the system taking the
    // output away) asks for no blocks, and the song waits where it was heard;
    // it is asked to go on at once, whenever the page is touched or shown,
    // and every second, so that the show never waits for good.
    const wake = () => {
        if (context.state !== "running" && context.state !== "closed")
            context.resume().catch(() => {});
    };
    const events = ["pointerdown", "keydown", "visibilitychange"];
    context.onstatechange = () => {
        if (context.state !== "running")
            Module["_web_audio_hold"]();
        wake();
    };
    for (const name of events)
        document.addEventListener(name, wake);
    wake();
    Module.tunnelAudio = { context: context, node: node, wake: wake, events: events, timer: setInterval(wake, 1000) };
    return 1;
});

EM_JS(void, web_audio_stop, (), {
    const audio = Module.tunnelAudio;
    if (!audio)
        return;
    if (audio.timer)
        clearInterval(audio.timer);
    if (audio.node) {
        for (const name of audio.events)
            document.removeEventListener(name, audio.wake);
        audio.context.onstatechange = null;
        audio.node.onaudioprocess = null;
        audio.node.disconnect();
        audio.context.close().catch(() => {});
    }
    Module.tunnelAudio = null;
});

}  // namespace

// The output asks for its next block; the address of the samples.
extern "C" EMSCRIPTEN_KEEPALIVE const int16_t* web_audio_fill(int32_t frames, double lead_seconds)
{
    frames = std::clamp(frames, 0, BLOCK_FRAMES);
    int64_t lead = std::llround(lead_seconds * Audio.rate);
    Audio.last = {audio_now_ns(), Audio.frames_taken - lead, Audio.frames_taken + frames};
    Audio.feed.heard(Audio.last);
    Audio.feed.fill(Audio.block.data(), frames);
    Audio.frames_taken += frames;
    return Audio.block.data();
}

// The context has stopped playing: what it had been handed and not yet
// played waits in it, so the listener stays where they are until it plays
// again, rather than running on through the frames handed.
extern "C" EMSCRIPTEN_KEEPALIVE void web_audio_hold()
{
    int64_t now = audio_now_ns();
    int64_t heard = audio_heard_frame(Audio.last, now, Audio.rate);
    Audio.last = {now, heard, heard};
    Audio.feed.heard(Audio.last);
}

bool audio_init()
{
    return true;
}

bool audio_open(int32_t rate, const AudioFeed& feed)
{
    audio_close();
    Audio.feed = feed;
    Audio.rate = rate;
    Audio.frames_taken = 0;
    Audio.last = {audio_now_ns(), 0, 0};
    web_audio_start(rate, BLOCK_FRAMES);
    return true;
}

void audio_close()
{
    web_audio_stop();
}

void audio_quit()
{
    audio_close();
}

const char* audio_problem()
{
    return "";
}
