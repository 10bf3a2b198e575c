#include "platform/sdl/pulse_output.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <array>
#include <cstdio>

namespace {

// A server on this machine answers in milliseconds; one named in the
// user's settings that does not answer must not hold the demo up for long.
constexpr pa_usec_t ANSWER_TIMEOUT_USEC = 2 * PA_USEC_PER_SEC;

// What the stream asks of the server, all buffers together: short enough
// that the sound follows the picture closely, long enough not to run dry
// on a busy machine. PULSE_LATENCY_MSEC overrides it.
constexpr pa_usec_t TARGET_LATENCY_USEC = 40 * PA_USEC_PER_MSEC;

constexpr size_t FRAME_BYTES = 2 * sizeof(int16_t);

// After the server is lost the song goes on in blocks of this many frames.
constexpr int32_t ORPHAN_BLOCK_FRAMES = 512;

struct PulseState {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    AudioFeed feed{};
    int32_t rate = 0;
    int64_t written = 0;  // frames, on the main loop's thread
    AudioClock last{};    // the last report
    bool reported = false;
    bool playing = false;        // the stream got going and is not lost
    pa_time_event* orphan = nullptr;  // paces the song once the server is lost
    AudioLost lost{};
    bool timed_out = false;
    std::array<char, 160> problem{};
};

// Plain data only: the music module may close the stream while static
// objects are being destroyed at exit.
PulseState Pulse;

void pulse_say(const char* what, const char* why)
{
    std::snprintf(Pulse.problem.data(), Pulse.problem.size(), "%s (PulseAudio: %s)", what, why);
}

void on_context_state(pa_context*, void*)
{
    pa_threaded_mainloop_signal(Pulse.loop, 0);
}

// A server that goes away mid-song (it crashed, or was restarted) leaves the
// song running on unheard, as SDL does with a device it loses.
void on_orphan_tick(pa_mainloop_api*, pa_time_event* event, const struct timeval*, void*)
{
    std::array<int16_t, ORPHAN_BLOCK_FRAMES * 2> discard;
    audio_go_on_unheard(Pulse.feed, Pulse.lost, Pulse.rate, Pulse.written, discard.data(), ORPHAN_BLOCK_FRAMES);
    pa_context_rttime_restart(Pulse.context, event,
                              pa_rtclock_now() + audio_frames_to_ns(ORPHAN_BLOCK_FRAMES, Pulse.rate) / 1000);
}

void on_stream_state(pa_stream* stream, void*)
{
    pa_threaded_mainloop_signal(Pulse.loop, 0);
    if (!Pulse.playing || PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
        return;
    Pulse.playing = false;
    int64_t now = audio_now_ns();
    Pulse.lost = {now, Pulse.reported ? std::min(audio_heard_frame(Pulse.last, now, Pulse.rate), Pulse.written) : 0};
    Pulse.orphan = pa_context_rttime_new(Pulse.context, pa_rtclock_now(), on_orphan_tick, nullptr);
}

void on_timeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void*)
{
    Pulse.timed_out = true;
    pa_threaded_mainloop_signal(Pulse.loop, 0);
}

// Waits, with the loop locked, until `settled` says the state is final or
// the server has taken too long to answer.
template <class Settled>
void pulse_wait(Settled settled)
{
    Pulse.timed_out = false;
    pa_time_event* timer =
        pa_context_rttime_new(Pulse.context, pa_rtclock_now() + ANSWER_TIMEOUT_USEC, on_timeout, nullptr);
    while (!settled() && !Pulse.timed_out)
        pa_threaded_mainloop_wait(Pulse.loop);
    if (timer)
        pa_threaded_mainloop_get_api(Pulse.loop)->time_free(timer);
}

int64_t pulse_frames(pa_usec_t usec)
{
    return audio_rescale(static_cast<int64_t>(usec), Pulse.rate, PA_USEC_PER_SEC);
}

// Fresh timing from the server: at the moment of its timestamp it had taken
// read_index bytes from the stream, of which its sink (with the stream's
// own last stage) still held sink_usec. The frame at the ear is the
// difference, and has moved on since while the stream plays. libpulse's
// own interpolation is not used: it smooths, and on a busy machine it ran
// up to 70 ms off what the server said.
void on_timing_update(pa_stream* stream, void*)
{
    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
    if (!timing || timing->read_index_corrupt)
        return;
    timeval now{};
    pa_gettimeofday(&now);
    pa_usec_t age = timing->playing && pa_timeval_cmp(&now, &timing->timestamp) > 0
                        ? pa_timeval_diff(&now, &timing->timestamp)
                        : 0;
    int64_t heard = timing->read_index / static_cast<int64_t>(FRAME_BYTES) - pulse_frames(timing->sink_usec) +
                    pulse_frames(age);
    Pulse.last = {audio_now_ns(), heard, Pulse.written};
    Pulse.reported = true;
    Pulse.feed.heard(Pulse.last);
}

void on_write(pa_stream* stream, size_t bytes, void*)
{
    int64_t before = Pulse.written;
    while (bytes >= FRAME_BYTES) {
        void* data = nullptr;
        size_t n = bytes;
        if (pa_stream_begin_write(stream, &data, &n) < 0 || !data)
            break;
        n = std::min(n, bytes) / FRAME_BYTES * FRAME_BYTES;
        if (n == 0) {
            pa_stream_cancel_write(stream);
            break;
        }
        Pulse.feed.fill(static_cast<int16_t*>(data), static_cast<int32_t>(n / FRAME_BYTES));
        if (pa_stream_write(stream, data, n, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            break;
        Pulse.written += static_cast<int64_t>(n / FRAME_BYTES);
        bytes -= n;
    }
    if (Pulse.written == before)
        return;
    // The listener may now go further. The server's own timing updates come
    // ever more rarely, up to 1.5 s apart, and a sink need not keep time
    // with our clock that long: ask where it is after every write.
    if (Pulse.reported) {
        Pulse.last.limit = Pulse.written;
        Pulse.feed.heard(Pulse.last);
    }
    if (pa_operation* update = pa_stream_update_timing_info(stream, nullptr, nullptr))
        pa_operation_unref(update);
}

const char* pulse_context_error()
{
    return pa_strerror(pa_context_errno(Pulse.context));
}

}  // namespace

bool pulse_connect()
{
    if (Pulse.context)
        return true;
    Pulse.loop = pa_threaded_mainloop_new();
    if (!Pulse.loop) {
        pulse_say("no sound server", "out of memory");
        return false;
    }
    Pulse.context = pa_context_new(pa_threaded_mainloop_get_api(Pulse.loop), "tunnel");
    if (!Pulse.context) {
        pulse_say("no sound server", "out of memory");
        pulse_disconnect();
        return false;
    }
    pa_context_set_state_callback(Pulse.context, on_context_state, nullptr);
    if (pa_context_connect(Pulse.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa_threaded_mainloop_start(Pulse.loop) < 0) {
        pulse_say("no sound server", pulse_context_error());
        pulse_disconnect();
        return false;
    }
    pa_threaded_mainloop_lock(Pulse.loop);
    pulse_wait([] {
        pa_context_state_t state = pa_context_get_state(Pulse.context);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    bool ready = pa_context_get_state(Pulse.context) == PA_CONTEXT_READY;
    if (!ready)
        pulse_say("no sound server", Pulse.timed_out ? "no answer" : pulse_context_error());
    pa_threaded_mainloop_unlock(Pulse.loop);
    if (!ready)
        pulse_disconnect();
    return ready;
}

bool pulse_open(int32_t rate, const AudioFeed& feed)
{
    if (!Pulse.context)
        return false;
    pulse_close();
    pa_threaded_mainloop_lock(Pulse.loop);
    const pa_sample_spec format{PA_SAMPLE_S16NE, static_cast<uint32_t>(rate), 2};
    Pulse.stream = pa_stream_new(Pulse.context, "music", &format, nullptr);
    if (!Pulse.stream) {
        pulse_say("the sound server refused the stream", pulse_context_error());
        pa_threaded_mainloop_unlock(Pulse.loop);
        return false;
    }
    Pulse.feed = feed;
    Pulse.rate = rate;
    Pulse.written = 0;
    Pulse.reported = false;
    pa_stream_set_state_callback(Pulse.stream, on_stream_state, nullptr);
    pa_stream_set_write_callback(Pulse.stream, on_write, nullptr);
    pa_stream_set_latency_update_callback(Pulse.stream, on_timing_update, nullptr);

    const uint32_t server_default = static_cast<uint32_t>(-1);
    pa_buffer_attr attr{};
    attr.maxlength = server_default;
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(TARGET_LATENCY_USEC, &format));
    attr.prebuf = server_default;
    attr.minreq = server_default;
    attr.fragsize = server_default;
    // The server sends its timing now and then by itself; the latency asked
    // for is the whole way to the ear, not the stream's buffer alone.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
    bool ready = false;
    if (pa_stream_connect_playback(Pulse.stream, nullptr, &attr, flags, nullptr, nullptr) == 0) {
        pulse_wait([] {
            pa_stream_state_t state = pa_stream_get_state(Pulse.stream);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        });
        ready = pa_stream_get_state(Pulse.stream) == PA_STREAM_READY;
    }
    Pulse.playing = ready;
    if (!ready)
        pulse_say("the sound server refused the stream", Pulse.timed_out ? "no answer" : pulse_context_error());
    pa_threaded_mainloop_unlock(Pulse.loop);
    if (!ready)
        pulse_close();
    return ready;
}

void pulse_close()
{
    if (!Pulse.stream)
        return;
    pa_threaded_mainloop_lock(Pulse.loop);
    Pulse.playing = false;
    if (Pulse.orphan)
        pa_threaded_mainloop_get_api(Pulse.loop)->time_free(Pulse.orphan);
    Pulse.orphan = nullptr;
    pa_stream_set_state_callback(Pulse.stream, nullptr, nullptr);
    pa_stream_set_write_callback(Pulse.stream, nullptr, nullptr);
    pa_stream_set_latency_update_callback(Pulse.stream, nullptr, nullptr);
    pa_stream_disconnect(Pulse.stream);
    pa_stream_unref(Pulse.stream);
    Pulse.stream = nullptr;
    pa_threaded_mainloop_unlock(Pulse.loop);
}

void pulse_disconnect()
{
    pulse_close();
    if (Pulse.loop)
        pa_threaded_mainloop_stop(Pulse.loop);
    if (Pulse.context) {
        pa_context_disconnect(Pulse.context);
        pa_context_unref(Pulse.context);
        Pulse.context = nullptr;
    }
    if (Pulse.loop)
        pa_threaded_mainloop_free(Pulse.loop);
    Pulse.loop = nullptr;
}

const char* pulse_problem()
{
    return Pulse.problem.data();
}
