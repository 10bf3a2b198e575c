#include "platform/music.h"

#include <libopenmpt/libopenmpt.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/audio.h"

namespace {

constexpr int32_t MIN_RATE = 8000;
constexpr int32_t MAX_RATE = 192000;

// libopenmpt's output depends on how its reads are split, so every song is
// mixed in slices of this many frames from its start, whoever asks for how
// much. 64 frames (1.5 ms at 44.1 kHz) is also how finely the position is
// known.
constexpr int32_t SLICE_FRAMES = 64;

// The positions of the last slices mixed: 8192 slices, 11.9 s at 44.1 kHz
// and 2.7 s at 192 kHz, more than any sound server holds back.
constexpr int32_t RING_SLICES = 8192;

// Without a device the song is mixed in blocks of 11.6 ms at 44.1 kHz, as
// a device with a short buffer would take it.
constexpr int32_t CLOCK_BLOCK_FRAMES = 512;

// How late a picture reaches the screen, and how long it stays there,
// follow each new measure by this fraction of the difference; a measure
// longer than this is a stall or a rest, no picture's making, and is left
// out.
constexpr int64_t PICTURE_TIME_SMOOTHING = 8;
constexpr int64_t MAX_PICTURE_TIME_NS = 100'000'000;

// Larger files are not modules this demo would play.
constexpr long MAX_FILE_BYTES = 64L << 20;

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

constexpr MusicOutput PLATFORM_OUTPUT = {audio_init, audio_open, audio_close, audio_quit, audio_problem, audio_now_ns};

}  // namespace

struct MusicSong {
    std::vector<uint8_t> file;  // kept to start the song again from nothing
    std::string problem;        // why nothing plays; empty for a module that loaded
    std::string damage;         // what is missing from a module that loaded
    openmpt_module* module = nullptr;
    int64_t slices_mixed = 0;  // since the module was made
    std::array<int16_t, SLICE_FRAMES * 2> slice{};
    int32_t slice_used = SLICE_FRAMES;  // frames of `slice` already handed out
    Position slice_position{0, 0};      // where `slice` began
    // FMUSIC_PlaySong handed it to the output, until it stops. Kept in the
    // song, so that rendering one that is not playing touches it alone.
    bool playing = false;
};

namespace {

// What the mixing thread tells the caller's thread. The mixer writes the
// position of every slice into a ring before it counts the slice as mixed,
// and the frames it has handed to the output after it mixed them; the
// output's last report of what is heard goes over under a sequence lock
// (odd while being written).
struct HandOver {
    std::array<std::atomic<uint32_t>, RING_SLICES> slice_positions{};
    std::atomic<int64_t> slices_mixed{0};
    std::atomic<int64_t> frames_handed{0};

    std::atomic<uint32_t> clock_sequence{0};
    std::atomic<int64_t> clock_time_ns{0};
    std::atomic<int64_t> clock_heard{0};
    std::atomic<int64_t> clock_limit{0};
};

// The one playing song and everything that carries it to the output.
struct MusicState {
    const MusicOutput* out = &PLATFORM_OUTPUT;
    int32_t rate = MUSIC_MIX_RATE;
    int32_t output = MUSIC_OUTPUT_DEVICE;
    bool audio_ready = false;  // the output's init succeeded

    MusicSong* playing = nullptr;
    int32_t playing_rate = MUSIC_MIX_RATE;
    bool on_device = false;     // the output took it; otherwise the clock thread paces it
    std::string silent_reason;  // why not, while it plays
    std::thread clock_thread;
    std::atomic<bool> clock_stop{false};

    HandOver hand_over;

    // The playing song's position FMUSIC_GetOrder read, for the FMUSIC_GetRow
    // right after it. Only the playing song moves while nobody renders it;
    // any other's position stays where music_render left it.
    bool sampled = false;
    Position sample{0, 0};

    // When FMUSIC_GetOrder read last and the last picture was shown; how
    // late pictures reach the screen, and how long each stays there.
    int64_t read_ns = 0;
    int64_t shown_ns = 0;
    int64_t picture_delay_ns = 0;
    int64_t picture_period_ns = 0;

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

// The output's side of the hand-over: mixing the next frames, and the
// output's reports of what is heard.
void music_fill(int16_t* out, int32_t frames)
{
    HandOver& h = Music.hand_over;
    song_mix(*Music.playing, Music.playing_rate, out, frames, &h);
    h.frames_handed.store(h.frames_handed.load(std::memory_order_relaxed) + frames, std::memory_order_release);
}

void music_heard(const AudioClock& clock)
{
    HandOver& h = Music.hand_over;
    uint32_t sequence = h.clock_sequence.load(std::memory_order_relaxed);
    h.clock_sequence.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    h.clock_time_ns.store(clock.time_ns, std::memory_order_relaxed);
    h.clock_heard.store(clock.heard, std::memory_order_relaxed);
    h.clock_limit.store(clock.limit, std::memory_order_relaxed);
    h.clock_sequence.store(sequence + 2, std::memory_order_release);
}

constexpr AudioFeed MUSIC_FEED{music_fill, music_heard};

// Without a device the song is mixed into nothing, each block at its due
// time on the steady clock, so its position runs as if heard. After a
// stall the thread catches up at once.
void music_clock_thread()
{
    std::array<int16_t, CLOCK_BLOCK_FRAMES * 2> discard;
    int64_t start_ns = audio_now_ns();
    for (int64_t frame = 0; !Music.clock_stop.load(std::memory_order_relaxed); frame += CLOCK_BLOCK_FRAMES) {
        int64_t wait_ns = audio_frames_to_ns(frame, Music.playing_rate) - (audio_now_ns() - start_ns);
        if (wait_ns > 0)
            std::this_thread::sleep_for(std::chrono::nanoseconds(wait_ns));
        music_heard({audio_now_ns(), frame, frame + CLOCK_BLOCK_FRAMES});
        music_fill(discard.data(), CLOCK_BLOCK_FRAMES);
    }
}

void music_stop()
{
    Music.sampled = false;
    if (Music.on_device)
        Music.out->close();
    Music.on_device = false;
    if (Music.clock_thread.joinable()) {
        Music.clock_stop.store(true, std::memory_order_relaxed);
        Music.clock_thread.join();
    }
    if (Music.playing)
        Music.playing->playing = false;
    Music.playing = nullptr;
}

MusicState::~MusicState()
{
    music_stop();
}

// Hands the playing song to the output, or says why it cannot.
bool music_open_output()
{
    if (Music.output == MUSIC_OUTPUT_SILENT) {
        Music.silent_reason = "the sound output is switched off";
        return false;
    }
    if (Music.audio_ready && Music.out->open(Music.playing_rate, MUSIC_FEED))
        return true;
    const char* problem = Music.out->problem();
    Music.silent_reason = *problem ? problem : "the sound system was not started";
    return false;
}

// Now, on the clock the reports are made on: the output's, or the steady
// clock of our own clock thread.
int64_t music_now_ns()
{
    return Music.on_device ? Music.out->now_ns() : audio_now_ns();
}

// The frame at the listener's ear `ahead_ns` from now, or nothing before
// the output's first report.
bool music_heard_frame_now(int64_t& heard, int64_t ahead_ns = 0)
{
    const HandOver& h = Music.hand_over;
    for (;;) {
        uint32_t sequence = h.clock_sequence.load(std::memory_order_acquire);
        if (sequence == 0)
            return false;
        if (sequence % 2 == 1)
            continue;
        AudioClock clock{h.clock_time_ns.load(std::memory_order_relaxed), h.clock_heard.load(std::memory_order_relaxed),
                         h.clock_limit.load(std::memory_order_relaxed)};
        std::atomic_thread_fence(std::memory_order_acquire);
        if (h.clock_sequence.load(std::memory_order_relaxed) != sequence)
            continue;
        heard = audio_heard_frame(clock, music_now_ns() + ahead_ns, Music.playing_rate);
        return true;
    }
}

// The song position at the listener's ear halfway through the time a
// picture drawn now stays on the screen: each row then shows from the
// picture whose time on the screen is more its than the row's before.
Position music_heard_position()
{
    int64_t heard = 0;
    if (!music_heard_frame_now(heard, Music.picture_delay_ns + Music.picture_period_ns / 2) || heard < 0)
        return {0, 0};
    const HandOver& h = Music.hand_over;
    for (;;) {
        int64_t mixed = h.slices_mixed.load(std::memory_order_acquire);
        if (mixed == 0)
            return {0, 0};
        // A report of a frame whose slice has already left the ring gets
        // the oldest position the ring still holds.
        int64_t slice = std::clamp(heard / SLICE_FRAMES, std::max<int64_t>(mixed - RING_SLICES + 1, 0), mixed - 1);
        uint32_t packed = h.slice_positions[static_cast<size_t>(slice % RING_SLICES)].load(std::memory_order_acquire);
        // The mixer got round to this slot meanwhile: look again.
        if (h.slices_mixed.load(std::memory_order_acquire) >= slice + RING_SLICES)
            continue;
        return unpack_position(packed);
    }
}

Position music_position(MusicSong* song)
{
    if (!song || !song->module)
        return {0, 0};
    if (song->playing)
        return music_heard_position();
    if (song->slice_used < SLICE_FRAMES)
        return song->slice_position;
    return {openmpt_module_get_current_order(song->module), openmpt_module_get_current_row(song->module)};
}

}  // namespace

int32_t FSOUND_Init(int32_t mix_rate, int32_t, int32_t)
{
    if (!rate_in_range(mix_rate))
        return 0;
    Music.rate = mix_rate;
    if (!Music.audio_ready)
        Music.audio_ready = Music.out->init();
    return Music.audio_ready ? 1 : 0;
}

int32_t FSOUND_SetOutput(int32_t output)
{
    Music.output = output == MUSIC_OUTPUT_SILENT ? MUSIC_OUTPUT_SILENT : MUSIC_OUTPUT_DEVICE;
    return 1;
}

// ProTracker's layout and its kin: a header of 1084 bytes (the title, 31
// sample headers, the order list, a tag), then every pattern, 64 rows of 4
// bytes a channel, then the samples, as long as their headers say.
constexpr size_t MOD_HEADER_BYTES = 1084;
constexpr size_t MOD_TAG_AT = 1080;
constexpr size_t MOD_SAMPLE_HEADERS_AT = 20;
constexpr size_t MOD_SAMPLE_HEADER_BYTES = 30;
constexpr size_t MOD_SAMPLE_LENGTH_AT = 22;  // in 16-bit words, big-endian
constexpr int32_t MOD_SAMPLES = 31;
constexpr int64_t MOD_PATTERN_ROW_BYTES_PER_CHANNEL = 64 * 4;

// The tags of modules laid out as above. Others (FLT8 pairs its patterns,
// 15-sample modules have no tag) are left unmeasured.
static bool mod_tag_plain(const uint8_t* tag)
{
    for (const char* known : {"M.K.", "M!K!", "M&K!", "N.T.", "FLT4", "EXO4"})
        if (std::memcmp(tag, known, 4) == 0)
            return true;
    auto digit = [](uint8_t c) { return c >= '0' && c <= '9'; };
    return (digit(tag[0]) && std::memcmp(tag + 1, "CHN", 3) == 0) ||
           (digit(tag[0]) && digit(tag[1]) && (std::memcmp(tag + 2, "CH", 2) == 0 || std::memcmp(tag + 2, "CN", 2) == 0));
}

// The bytes a module laid out as above announces, counting the patterns
// and channels the player read from it; 0 for any other file.
static int64_t mod_announced_bytes(const MusicSong& song)
{
    const std::vector<uint8_t>& file = song.file;
    if (file.size() < MOD_HEADER_BYTES || !mod_tag_plain(&file[MOD_TAG_AT]))
        return 0;
    const char* type = openmpt_module_get_metadata(song.module, "type");
    bool mod = type && std::strcmp(type, "mod") == 0;
    openmpt_free_string(type);
    if (!mod)
        return 0;
    int64_t bytes = static_cast<int64_t>(MOD_HEADER_BYTES) + int64_t{openmpt_module_get_num_patterns(song.module)} *
                                                                 openmpt_module_get_num_channels(song.module) *
                                                                 MOD_PATTERN_ROW_BYTES_PER_CHANNEL;
    for (int32_t k = 0; k < MOD_SAMPLES; k++) {
        const uint8_t* length = &file[MOD_SAMPLE_HEADERS_AT + MOD_SAMPLE_HEADER_BYTES * k + MOD_SAMPLE_LENGTH_AT];
        bytes += 2 * (length[0] << 8 | length[1]);
    }
    return bytes;
}

// Makes the module from the bytes read; a song that is not a module keeps no bytes.
static MusicSong* song_take_file(MusicSong* song)
{
    song_reset(*song);
    if (!song->module) {
        if (song->problem.empty())
            song->problem = "not a module this player can read";
        song->file.clear();
        return song;
    }
    int64_t announced = mod_announced_bytes(*song);
    if (static_cast<int64_t>(song->file.size()) < announced)
        song->damage = "cut short (" + std::to_string(song->file.size()) + " of its " + std::to_string(announced) +
                       " bytes): what is missing plays as silence";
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
    h.clock_sequence.store(0, std::memory_order_relaxed);
    h.slices_mixed.store(0, std::memory_order_relaxed);
    h.frames_handed.store(0, std::memory_order_relaxed);
    Music.playing = song;
    song->playing = true;
    Music.playing_rate = Music.rate;
    Music.on_device = music_open_output();
    if (Music.on_device)
        return 1;
    Music.clock_stop.store(false, std::memory_order_relaxed);
    Music.clock_thread = std::thread(music_clock_thread);
    return 1;
}

int32_t FMUSIC_GetOrder(MusicSong* song)
{
    Music.read_ns = audio_now_ns();
    Position position = music_position(song);
    Music.sampled = song && song->playing;
    Music.sample = position;
    return position.order;
}

int32_t FMUSIC_GetRow(MusicSong* song)
{
    bool sampled = Music.sampled && song && song->playing;
    Music.sampled = false;
    return sampled ? Music.sample.row : music_position(song).row;
}

// Follows a new measure of a picture's time, unless it is too long to be one.
static void music_follow(int64_t& smoothed, int64_t measure)
{
    if (measure >= 0 && measure <= MAX_PICTURE_TIME_NS)
        smoothed += (measure - smoothed) / PICTURE_TIME_SMOOTHING;
}

void music_picture_shown(int32_t pictures_later)
{
    int64_t now = audio_now_ns();
    if (Music.shown_ns != 0)
        music_follow(Music.picture_period_ns, now - Music.shown_ns);
    if (Music.read_ns != 0)
        music_follow(Music.picture_delay_ns, now - Music.read_ns + pictures_later * Music.picture_period_ns);
    Music.read_ns = 0;
    Music.shown_ns = now;
}

int32_t music_render(MusicSong* song, int32_t rate, int16_t* interleaved, int32_t frames)
{
    if (!song || song->playing || !rate_in_range(rate) || frames < 0 || (!interleaved && frames > 0))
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

const char* music_song_damage(const MusicSong* song)
{
    return song && !song->damage.empty() ? song->damage.c_str() : nullptr;
}

void music_free_song(MusicSong* song)
{
    if (!song)
        return;
    if (song->playing)
        music_stop();
    if (song->module)
        openmpt_module_destroy(song->module);
    delete song;
}

const char* music_output_problem()
{
    return Music.playing && !Music.on_device ? Music.silent_reason.c_str() : nullptr;
}

MusicProgress music_progress()
{
    int64_t heard = 0;
    if (!Music.playing || !music_heard_frame_now(heard))
        return {0, 0};
    return {Music.hand_over.frames_handed.load(std::memory_order_acquire), heard};
}

void music_close()
{
    music_stop();
    if (Music.audio_ready)
        Music.out->quit();
    Music.audio_ready = false;
    Music.rate = MUSIC_MIX_RATE;
    Music.output = MUSIC_OUTPUT_DEVICE;
    Music.read_ns = 0;
    Music.shown_ns = 0;
    Music.picture_delay_ns = 0;
    Music.picture_period_ns = 0;
}

const MusicOutput* music_use_output(const MusicOutput* output)
{
    music_close();
    const MusicOutput* replaced = Music.out;
    Music.out = output ? output : &PLATFORM_OUTPUT;
    return replaced == &PLATFORM_OUTPUT ? nullptr : replaced;
}
