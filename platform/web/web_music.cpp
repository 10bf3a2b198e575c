#include "platform/music.h"

#include <emscripten.h>
#include <libopenmpt/libopenmpt.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr int32_t DEFAULT_RATE = 44100;
constexpr int32_t MIN_RATE = 8000;
constexpr int32_t MAX_RATE = 192000;

// libopenmpt's output depends on how its reads are split, so every song is
// mixed in slices of this many frames from its start, whoever asks for how
// much. 64 frames (1.5 ms at 44.1 kHz) is also how finely the position is
// known.
constexpr int32_t SLICE_FRAMES = 64;

// The positions of the last slices mixed: 1024 slices, 1.5 s at 44.1 kHz,
// far more than the output ever holds back.
constexpr int32_t RING_SLICES = 1024;

// The output's block: 2048 frames (46 ms at 44.1 kHz) are mixed at once on
// the page's thread, between two pictures; smaller blocks break up while a
// picture is drawn on a slow machine. The position stays exact: each block
// comes with the time it will be heard.
constexpr int32_t DEVICE_BUFFER_FRAMES = 2048;

// Larger files are not modules this demo would play.
constexpr long MAX_FILE_BYTES = 64L << 20;

int64_t clock_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

uint32_t pack_position(int32_t order, int32_t row)
{
    auto field = [](int32_t v) { return static_cast<uint32_t>(std::clamp(v, 0, 0xFFFF)); };
    return field(order) << 16 | field(row);
}

struct Position {
    int32_t order;
    int32_t row;
};

Position unpack_position(uint32_t packed)
{
    return {static_cast<int32_t>(packed >> 16), static_cast<int32_t>(packed & 0xFFFF)};
}

bool rate_in_range(int32_t rate)
{
    return rate >= MIN_RATE && rate <= MAX_RATE;
}

}  // namespace

struct MusicSong {
    std::vector<uint8_t> file;  // kept to start the song again from nothing
    std::string problem;        // why nothing plays; empty for a module that loaded
    openmpt_module* module = nullptr;
    int64_t slices_mixed = 0;  // since the module was made
    std::array<int16_t, SLICE_FRAMES * 2> slice{};
    int32_t slice_used = SLICE_FRAMES;  // frames of `slice` already handed out
    Position slice_position{0, 0};      // where `slice` began
};

namespace {

// What the mixing thread tells the caller's thread. The mixer writes the
// position of every slice into a ring before it counts the slice as mixed,
// and, each time it hands a block to the output, when that was and which
// frames it held (a sequence lock: odd while being written).
struct HandOver {
    std::array<std::atomic<uint32_t>, RING_SLICES> slice_positions{};
    std::atomic<int64_t> slices_mixed{0};

    std::atomic<uint32_t> block_sequence{0};
    std::atomic<int64_t> block_time_ns{0};
    std::atomic<int64_t> block_start{0};
    std::atomic<int32_t> block_frames{0};
    std::atomic<int32_t> block_latency{0};  // frames between the block's first and the listener at hand-over
};

// The one playing song and everything that carries it to the output.
struct MusicState {
    int32_t rate = DEFAULT_RATE;
    int32_t output = MUSIC_OUTPUT_DEVICE;
    bool audio_ready = false;  // the page has Web Audio

    MusicSong* playing = nullptr;
    int32_t playing_rate = DEFAULT_RATE;
    int64_t frames_handed = 0;  // mixer thread only, while playing

    HandOver hand_over;

    ~MusicState();
};

MusicState Music;

void song_reset(MusicSong& song)
{
    if (song.module)
        openmpt_module_destroy(song.module);
    song.module = nullptr;
    song.slices_mixed = 0;
    song.slice_used = SLICE_FRAMES;
    song.slice_position = {0, 0};
    if (song.file.empty())
        return;
    song.module = openmpt_module_create_from_memory2(song.file.data(), song.file.size(), openmpt_log_func_silent,
                                                     nullptr, openmpt_error_func_ignore, nullptr, nullptr,
                                                     nullptr, nullptr);
    if (!song.module)
        return;
    openmpt_module_set_repeat_count(song.module, -1);
    // The default dither is seeded at random; without it the same song
    // gives the same bytes.
    openmpt_module_ctl_set_integer(song.module, "dither", 0);
    // Four Amiga channels hard left and right tire the ear; half keeps the
    // stereo picture.
    openmpt_module_set_render_param(song.module, OPENMPT_MODULE_RENDER_STEREOSEPARATION_PERCENT, 50);
}

// Mixes the next slice; `publish` also records its position for the caller's thread.
void song_mix_slice(MusicSong& song, int32_t rate, HandOver* publish)
{
    Position at{openmpt_module_get_current_order(song.module), openmpt_module_get_current_row(song.module)};
    int64_t published = publish ? publish->slices_mixed.load(std::memory_order_relaxed) : 0;
    if (publish)
        publish->slice_positions[static_cast<size_t>(published % RING_SLICES)].store(pack_position(at.order, at.row),
                                                                                    std::memory_order_release);
    size_t got = openmpt_module_read_interleaved_stereo(song.module, rate, SLICE_FRAMES, song.slice.data());
    std::fill(song.slice.begin() + static_cast<ptrdiff_t>(got * 2), song.slice.end(), int16_t{0});
    song.slice_used = 0;
    song.slice_position = at;
    ++song.slices_mixed;
    if (publish)
        publish->slices_mixed.store(published + 1, std::memory_order_release);
}

void song_mix(MusicSong& song, int32_t rate, int16_t* out, int32_t frames, HandOver* publish)
{
    if (!song.module) {
        std::fill(out, out + static_cast<ptrdiff_t>(frames) * 2, int16_t{0});
        return;
    }
    while (frames > 0) {
        if (song.slice_used == SLICE_FRAMES)
            song_mix_slice(song, rate, publish);
        int32_t n = std::min(frames, SLICE_FRAMES - song.slice_used);
        std::memcpy(out, song.slice.data() + song.slice_used * 2, static_cast<size_t>(n) * 2 * sizeof(int16_t));
        song.slice_used += n;
        out += static_cast<ptrdiff_t>(n) * 2;
        frames -= n;
    }
}

// Mixes a block for the output and records when it went out and how far
// it then was from being heard.
void music_hand_block(int16_t* out, int32_t frames, int32_t latency_frames)
{
    HandOver& h = Music.hand_over;
    uint32_t sequence = h.block_sequence.load(std::memory_order_relaxed);
    h.block_sequence.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    h.block_time_ns.store(clock_ns(), std::memory_order_relaxed);
    h.block_start.store(Music.frames_handed, std::memory_order_relaxed);
    h.block_frames.store(frames, std::memory_order_relaxed);
    h.block_latency.store(latency_frames, std::memory_order_relaxed);
    h.block_sequence.store(sequence + 2, std::memory_order_release);

    song_mix(*Music.playing, Music.playing_rate, out, frames, &h);
    Music.frames_handed += frames;
}

std::array<int16_t, DEVICE_BUFFER_FRAMES * 2> DeviceBlock;

// The output's pull: an AudioContext's ScriptProcessorNode, or, with no
// sound, a timer that asks for each block when it is due on the clock.
// Both call in on the page's thread, between two pictures. latency_frames
// is how far the block's first frame lies ahead of what is being heard.
EM_JS(int, web_audio_open, (int rate, int block_frames, int with_sound), {
    const fill = (latency) => {
        const address = Module["_web_audio_fill"](block_frames, latency);
        return new Int16Array(HEAP16.buffer, address, block_frames * 2);
    };
    const start = performance.now();
    const silently = () => {
        let handed = 0;
        Module.tunnelAudio = { timer: setInterval(() => {
            const due = (performance.now() - start) * rate / 1000;
            while (handed <= due) {
                fill(0);
                handed += block_frames;
            }
        }, 10) };
        return 0;
    };
    const Context = window.AudioContext || window.webkitAudioContext;
    if (!with_sound || !Context)
        return silently();
    let context;
    try {
        context = new Context({ sampleRate: rate, latencyHint: "interactive" });
    } catch (error) {
        return silently();
    }
    const node = context.createScriptProcessor(block_frames, 0, 2);
    // Where the listener is now, on the context's clock: the moment the
    // output reports it is playing, carried forward to now; before it
    // reports one, what the graph renders less the latencies it states.
    const heard = () => {
        const stamp = context.getOutputTimestamp ? context.getOutputTimestamp() : null;
        if (stamp && stamp.contextTime > 0)
            return stamp.contextTime + (performance.now() - stamp.performanceTime) / 1000;
        return context.currentTime - (context.baseLatency || 0) - (context.outputLatency || 0);
    };
    node.onaudioprocess = (event) => {
        const latency = Math.max(0, Math.round((event.playbackTime - heard()) * context.sampleRate));
        const samples = fill(latency);
        const left = event.outputBuffer.getChannelData(0);
        const right = event.outputBuffer.getChannelData(1);
        for (let i = 0; i < block_frames; i++) {
            left[i] = samples[2 * i] / 32768;
            right[i] = samples[2 * i + 1] / 32768;
        }
    };
    node.connect(context.destination);
    context.resume().catch(() => {});
    Module.tunnelAudio = { context: context, node: node };
    return 1;
});

EM_JS(void, web_audio_close, (), {
    const audio = Module.tunnelAudio;
    if (!audio)
        return;
    if (audio.timer)
        clearInterval(audio.timer);
    if (audio.node) {
        audio.node.onaudioprocess = null;
        audio.node.disconnect();
        audio.context.close().catch(() => {});
    }
    Module.tunnelAudio = null;
});

EM_JS(int, web_audio_available, (), {
    return (window.AudioContext || window.webkitAudioContext) ? 1 : 0;
});

void music_stop()
{
    web_audio_close();
    Music.playing = nullptr;
}

MusicState::~MusicState()
{
    music_stop();
}

// The song position at the listener's ear now.
Position music_heard_position()
{
    const HandOver& h = Music.hand_over;
    for (;;) {
        uint32_t sequence = h.block_sequence.load(std::memory_order_acquire);
        if (sequence == 0)
            return {0, 0};  // nothing handed to the output yet
        if (sequence % 2 == 1)
            continue;
        int64_t time_ns = h.block_time_ns.load(std::memory_order_relaxed);
        int64_t start = h.block_start.load(std::memory_order_relaxed);
        int32_t frames = h.block_frames.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (h.block_sequence.load(std::memory_order_relaxed) != sequence)
            continue;

        int32_t latency = h.block_latency.load(std::memory_order_relaxed);
        int64_t elapsed = (clock_ns() - time_ns) * Music.playing_rate / 1000000000LL;
        int64_t heard = music_heard_frame(start, frames, latency, elapsed);
        if (heard < 0)
            return {0, 0};
        int64_t slice = heard / SLICE_FRAMES;
        int64_t mixed = h.slices_mixed.load(std::memory_order_acquire);
        if (mixed == 0)
            return {0, 0};
        slice = std::min(slice, mixed - 1);
        uint32_t packed = h.slice_positions[static_cast<size_t>(slice % RING_SLICES)].load(std::memory_order_acquire);
        // Overwritten meanwhile by a slice RING_SLICES later: only after a
        // stall of this thread longer than the ring. Look again.
        if (h.slices_mixed.load(std::memory_order_acquire) >= slice + RING_SLICES)
            continue;
        return unpack_position(packed);
    }
}

Position music_position(MusicSong* song)
{
    if (!song || !song->module)
        return {0, 0};
    if (song == Music.playing)
        return music_heard_position();
    if (song->slice_used < SLICE_FRAMES)
        return song->slice_position;
    return {openmpt_module_get_current_order(song->module), openmpt_module_get_current_row(song->module)};
}

}  // namespace

int64_t music_heard_frame(int64_t block_start, int32_t block_frames, int32_t latency_frames,
                          int64_t elapsed_frames)
{
    return block_start - latency_frames + std::clamp<int64_t>(elapsed_frames, 0, block_frames);
}

int32_t FSOUND_Init(int32_t mix_rate, int32_t, int32_t)
{
    if (!rate_in_range(mix_rate))
        return 0;
    Music.rate = mix_rate;
    Music.audio_ready = web_audio_available() != 0;
    return Music.audio_ready ? 1 : 0;
}

int32_t FSOUND_SetOutput(int32_t output)
{
    Music.output = output == MUSIC_OUTPUT_SILENT ? MUSIC_OUTPUT_SILENT : MUSIC_OUTPUT_DEVICE;
    return 1;
}

// Makes the module from the bytes read; a song that is not a module keeps no bytes.
static MusicSong* song_take_file(MusicSong* song)
{
    song_reset(*song);
    if (!song->module) {
        if (song->problem.empty())
            song->problem = "not a module this player can read";
        song->file.clear();
    }
    return song;
}

static std::string file_problem(const char* what, int error)
{
    if (error == ENOENT)
        return "not found";
    return std::string(what) + ": " + std::strerror(error);
}

MusicSong* FMUSIC_LoadSong(const char* name)
{
    auto* song = new (std::nothrow) MusicSong;
    if (!song)
        return nullptr;
    std::FILE* f = name ? std::fopen(name, "rb") : nullptr;
    if (!f) {
        song->problem = file_problem("cannot be opened", name ? errno : ENOENT);
        return song_take_file(song);
    }
    long size = std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : -1;
    if (size == 0)
        song->problem = "the file is empty";
    else if (size > MAX_FILE_BYTES)
        song->problem = "larger than any module this player reads";
    else if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0)
        song->problem = file_problem("cannot be read", errno);
    else {
        song->file.resize(static_cast<size_t>(size));
        errno = 0;
        if (std::fread(song->file.data(), 1, song->file.size(), f) != song->file.size()) {
            song->problem = file_problem("cannot be read", errno != 0 ? errno : EIO);
            song->file.clear();
        }
    }
    std::fclose(f);
    return song_take_file(song);
}

MusicSong* music_load_song_memory(const uint8_t* data, size_t size)
{
    auto* song = new (std::nothrow) MusicSong;
    if (!song)
        return nullptr;
    if (data && size <= static_cast<size_t>(MAX_FILE_BYTES))
        song->file.assign(data, data + size);
    return song_take_file(song);
}

int32_t FMUSIC_PlaySong(MusicSong* song)
{
    music_stop();
    if (!song || !song->module)
        return 0;
    if (song->slices_mixed > 0)
        song_reset(*song);

    HandOver& h = Music.hand_over;
    h.block_sequence.store(0, std::memory_order_relaxed);
    h.slices_mixed.store(0, std::memory_order_relaxed);
    Music.frames_handed = 0;
    Music.playing = song;
    Music.playing_rate = Music.rate;
    bool with_sound = Music.audio_ready && Music.output != MUSIC_OUTPUT_SILENT;
    web_audio_open(Music.playing_rate, DEVICE_BUFFER_FRAMES, with_sound ? 1 : 0);
    return 1;
}

int32_t FMUSIC_GetOrder(MusicSong* song)
{
    return music_position(song).order;
}

int32_t FMUSIC_GetRow(MusicSong* song)
{
    return music_position(song).row;
}

int32_t music_render(MusicSong* song, int32_t rate, int16_t* interleaved, int32_t frames)
{
    if (!song || song == Music.playing || !rate_in_range(rate) || frames < 0 || (!interleaved && frames > 0))
        return 0;
    song_mix(*song, rate, interleaved, frames, nullptr);
    return 1;
}

const char* music_song_problem(const MusicSong* song)
{
    if (!song)
        return "out of memory";
    return song->problem.empty() ? nullptr : song->problem.c_str();
}

void music_free_song(MusicSong* song)
{
    if (!song)
        return;
    if (song == Music.playing)
        music_stop();
    if (song->module)
        openmpt_module_destroy(song->module);
    delete song;
}

void music_close()
{
    music_stop();
    Music.audio_ready = false;
    Music.rate = DEFAULT_RATE;
    Music.output = MUSIC_OUTPUT_DEVICE;
}

// The output asks for its next block; the address of the samples.
extern "C" EMSCRIPTEN_KEEPALIVE const int16_t* web_audio_fill(int32_t frames, int32_t latency_frames)
{
    frames = std::clamp(frames, 0, DEVICE_BUFFER_FRAMES);
    if (Music.playing)
        music_hand_block(DeviceBlock.data(), frames, latency_frames);
    else
        DeviceBlock.fill(0);
    return DeviceBlock.data();
}

// How far the position reported trails the mixing, in milliseconds: the
// output's latency as it stood at the last block.
extern "C" EMSCRIPTEN_KEEPALIVE double web_audio_latency_ms()
{
    return Music.hand_over.block_latency.load(std::memory_order_relaxed) * 1000.0 / Music.playing_rate;
}
