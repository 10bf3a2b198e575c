#include "platform/music.h"

#include <SDL.h>
#include <libopenmpt/libopenmpt.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <thread>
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

// The output's block: 512 frames is 11.6 ms at 44.1 kHz, so the device
// lags the mixing by less than one picture frame at 60 Hz.
constexpr int32_t DEVICE_BUFFER_FRAMES = 512;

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
};

// The one playing song and everything that carries it to the output.
struct MusicState {
    int32_t rate = DEFAULT_RATE;
    int32_t output = MUSIC_OUTPUT_DEVICE;
    bool audio_ready = false;  // SDL's audio subsystem is up

    MusicSong* playing = nullptr;
    int32_t playing_rate = DEFAULT_RATE;
    int32_t latency_frames = 0;  // how far the output lags what is handed to it
    SDL_AudioDeviceID device = 0;
    std::thread clock_thread;  // paces the song when there is no device
    std::atomic<bool> clock_stop{false};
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

// Mixes a block for the output and tells the caller's thread when it went out.
void music_hand_block(int16_t* out, int32_t frames)
{
    HandOver& h = Music.hand_over;
    uint32_t sequence = h.block_sequence.load(std::memory_order_relaxed);
    h.block_sequence.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    h.block_time_ns.store(clock_ns(), std::memory_order_relaxed);
    h.block_start.store(Music.frames_handed, std::memory_order_relaxed);
    h.block_frames.store(frames, std::memory_order_relaxed);
    h.block_sequence.store(sequence + 2, std::memory_order_release);

    song_mix(*Music.playing, Music.playing_rate, out, frames, &h);
    Music.frames_handed += frames;
}

void music_device_callback(void*, Uint8* stream, int bytes)
{
    music_hand_block(reinterpret_cast<int16_t*>(stream), bytes / 4);
}

// Without a device the song is mixed into nothing, one block at each
// block's due time on the wall clock, so its position runs as if heard.
// After a stall the thread catches up at once.
void music_clock_thread()
{
    std::array<int16_t, DEVICE_BUFFER_FRAMES * 2> discard;
    auto start = std::chrono::steady_clock::now();
    for (int64_t block = 0; !Music.clock_stop.load(std::memory_order_relaxed); ++block) {
        int64_t frame = block * DEVICE_BUFFER_FRAMES;
        std::this_thread::sleep_until(start + std::chrono::nanoseconds(frame * 1000000000LL / Music.playing_rate));
        music_hand_block(discard.data(), DEVICE_BUFFER_FRAMES);
    }
}

void music_stop()
{
    if (Music.device != 0) {
        SDL_CloseAudioDevice(Music.device);
        Music.device = 0;
    }
    if (Music.clock_thread.joinable()) {
        Music.clock_stop.store(true, std::memory_order_relaxed);
        Music.clock_thread.join();
    }
    Music.playing = nullptr;
}

MusicState::~MusicState()
{
    music_stop();
}

bool music_open_device()
{
    if (!Music.audio_ready || Music.output == MUSIC_OUTPUT_SILENT)
        return false;
    SDL_AudioSpec want{};
    want.freq = Music.playing_rate;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = DEVICE_BUFFER_FRAMES;
    want.callback = music_device_callback;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts to whatever the hardware takes.
    Music.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (Music.device == 0)
        return false;
    // While the callback fills one buffer the device plays the one before.
    Music.latency_frames = have.samples;
    SDL_PauseAudioDevice(Music.device, 0);
    return true;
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

        int64_t elapsed = (clock_ns() - time_ns) * Music.playing_rate / 1000000000LL;
        int64_t heard = music_heard_frame(start, frames, Music.latency_frames, elapsed);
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
    if (!Music.audio_ready)
        Music.audio_ready = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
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
    std::error_code error;
    if (name && std::filesystem::is_directory(name, error)) {
        song->problem = "a folder, not a file";
        return song_take_file(song);
    }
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
    if (music_open_device())
        return 1;
    Music.latency_frames = 0;
    Music.clock_stop.store(false, std::memory_order_relaxed);
    Music.clock_thread = std::thread(music_clock_thread);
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
    if (Music.audio_ready)
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    Music.audio_ready = false;
    Music.rate = DEFAULT_RATE;
    Music.output = MUSIC_OUTPUT_DEVICE;
}
