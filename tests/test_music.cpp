#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio.h"
#include "platform/music.h"
#include "support/scripted_audio.h"
#include "support/songs.h"

namespace {

constexpr int32_t RATE = 44100;
constexpr int32_t FRAMES_PER_PICTURE = RATE / 60;

class Music : public ::testing::Test {
protected:
    void TearDown() override { music_close(); }
};

std::vector<int16_t> render(MusicSong* song, int32_t frames)
{
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
    EXPECT_EQ(music_render(song, RATE, pcm.data(), frames), 1);
    return pcm;
}

double rms(const std::vector<int16_t>& pcm)
{
    double sum = 0.0;
    for (int16_t v : pcm)
        sum += static_cast<double>(v) * v;
    return std::sqrt(sum / static_cast<double>(pcm.size()));
}

TEST_F(Music, FilesThatAreNoModulePlayNothingAndStayAtTheStart)
{
    auto folder = std::filesystem::temp_directory_path() / ("tunnel-music-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder / "a folder");
    std::vector<char> noise(4096);
    uint32_t x = 0x9E3779B9u;
    for (char& c : noise) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    std::ofstream(folder / "noise.mod", std::ios::binary).write(noise.data(), static_cast<std::streamsize>(noise.size()));
    std::ofstream(folder / "empty.mod", std::ios::binary);
    std::ofstream(folder / "signature.mod", std::ios::binary) << "M.K.";

    FSOUND_Init(RATE, 32, 0);
    for (const char* name : {"missing.mod", "noise.mod", "empty.mod", "signature.mod", "a folder"}) {
        SCOPED_TRACE(name);
        MusicSong* song = FMUSIC_LoadSong((folder / name).c_str());
        ASSERT_NE(song, nullptr);
        EXPECT_EQ(FMUSIC_PlaySong(song), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(FMUSIC_GetOrder(song), 0);
        EXPECT_EQ(FMUSIC_GetRow(song), 0);
        std::vector<int16_t> pcm(2000, 123);
        EXPECT_EQ(music_render(song, RATE, pcm.data(), 1000), 1);
        EXPECT_EQ(pcm, std::vector<int16_t>(2000, 0));
        music_free_song(song);
    }
    std::filesystem::remove_all(folder);

    int16_t pcm[2];
    EXPECT_EQ(FMUSIC_PlaySong(nullptr), 0);
    EXPECT_EQ(FMUSIC_GetOrder(nullptr), 0);
    EXPECT_EQ(FMUSIC_GetRow(nullptr), 0);
    EXPECT_EQ(music_render(nullptr, RATE, pcm, 1), 0);
    MusicSong* unnamed = FMUSIC_LoadSong(nullptr);
    ASSERT_NE(unnamed, nullptr);
    EXPECT_EQ(FMUSIC_PlaySong(unnamed), 0);
    music_free_song(unnamed);
}

TEST_F(Music, OfflineRenderGivesTheSameBytesWhateverTheChunks)
{
    std::string path = make_song_file("--test");
    ASSERT_FALSE(path.empty());
    constexpr int32_t TOTAL = 3 * RATE;

    MusicSong* whole = FMUSIC_LoadSong(path.c_str());
    std::vector<int16_t> expected = render(whole, TOTAL);
    music_free_song(whole);
    EXPECT_GT(rms(expected), 1000.0);  // audible: above -30 dBFS

    MusicSong* pieces = FMUSIC_LoadSong(path.c_str());
    std::vector<int16_t> got(expected.size());
    const int32_t chunks[] = {735, 1, 0, 64, 333, 4096, 63};
    for (int32_t done = 0, k = 0; done < TOTAL; ++k) {
        int32_t n = std::min(chunks[k % 7], TOTAL - done);
        ASSERT_EQ(music_render(pieces, RATE, got.data() + static_cast<ptrdiff_t>(done) * 2, n), 1);
        done += n;
    }
    music_free_song(pieces);
    EXPECT_TRUE(got == expected);
}

// As the capture mixes its sound beside its pictures: another thread
// renders a song that is not playing while this one plays a second and
// reads its position and that of a third, which it renders too. The render
// gives the bytes it gives alone, and (under ThreadSanitizer) the threads
// share nothing.
TEST_F(Music, ASongRendersOnAnotherThreadWhileThisOnePlaysAndReadsOthers)
{
    std::string path = make_song_file("--test");
    ASSERT_FALSE(path.empty());
    constexpr int32_t TOTAL = RATE;
    MusicSong* alone = FMUSIC_LoadSong(path.c_str());
    std::vector<int16_t> expected = render(alone, TOTAL);
    music_free_song(alone);

    MusicSong* offline = FMUSIC_LoadSong(path.c_str());
    MusicSong* played = FMUSIC_LoadSong(path.c_str());
    MusicSong* read = FMUSIC_LoadSong(path.c_str());
    FSOUND_SetOutput(MUSIC_OUTPUT_SILENT);
    ASSERT_EQ(FMUSIC_PlaySong(played), 1);
    std::vector<int16_t> got(expected.size());
    std::atomic<bool> rendered{false};
    std::thread renderer([&] {
        for (int32_t done = 0; done < TOTAL; done += FRAMES_PER_PICTURE) {
            int32_t n = std::min(FRAMES_PER_PICTURE, TOTAL - done);
            music_render(offline, RATE, got.data() + static_cast<ptrdiff_t>(done) * 2, n);
        }
        rendered = true;
    });
    std::vector<int16_t> picture(static_cast<size_t>(FRAMES_PER_PICTURE) * 2);
    do {
        FMUSIC_GetOrder(played);
        FMUSIC_GetRow(played);
        FMUSIC_GetOrder(read);
        FMUSIC_GetRow(read);
        music_render(read, RATE, picture.data(), FRAMES_PER_PICTURE);
    } while (!rendered);
    renderer.join();
    music_free_song(offline);
    music_free_song(played);
    music_free_song(read);
    EXPECT_TRUE(got == expected);
}

TEST_F(Music, LoadFromMemoryIsTheSameSongAsFromTheFile)
{
    std::string path = make_song_file("--test");
    ASSERT_FALSE(path.empty());
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    MusicSong* from_file = FMUSIC_LoadSong(path.c_str());
    MusicSong* from_memory = music_load_song_memory(file.data(), file.size());
    ASSERT_NE(from_memory, nullptr);
    EXPECT_TRUE(render(from_memory, RATE) == render(from_file, RATE));
    music_free_song(from_file);
    music_free_song(from_memory);

    // Its signature alone, and nothing at all, are no module.
    for (auto [data, size] : {std::pair{file.data() + 1080, size_t{4}}, std::pair{static_cast<uint8_t*>(nullptr), size_t{0}}}) {
        MusicSong* song = music_load_song_memory(data, size);
        ASSERT_NE(song, nullptr);
        EXPECT_EQ(FMUSIC_PlaySong(song), 0);
        music_free_song(song);
    }
}

// A module cut short loads and plays; what is missing is named from the
// size its header announces, whatever the tag of that layout says.
TEST_F(Music, ModuleCutShortIsNamed)
{
    std::string path = make_song_file("--test");
    ASSERT_FALSE(path.empty());
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t patterns_end = 1084 + 5 * 1024;  // the test song has 5 patterns of 4 channels
    ASSERT_LT(patterns_end, whole.size());

    // As a 12-channel module the same patterns take three times the bytes.
    const size_t as_12_channels = whole.size() + 5 * 8 * 256;
    struct Case {
        const char* tag;  // written at 1080, or null for the song's own
        size_t size;
        size_t announced;  // 0: nothing is missing
    };
    const Case cases[] = {
        {nullptr, whole.size(), 0},
        {nullptr, whole.size() + 100, 0},  // more than it announces is no damage
        {nullptr, whole.size() - 1, whole.size()},
        {nullptr, 60000, whole.size()},
        {nullptr, patterns_end, whole.size()},  // every sample gone
        {nullptr, 3000, whole.size()},          // cut in its patterns
        {"4CHN", 60000, whole.size()},
        {"12CH", whole.size(), as_12_channels},
        {"12CH", as_12_channels, 0},
        {"FLT8", 60000, 0},  // a layout this measure leaves alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tag ? c.tag : "M.K.") + ", " + std::to_string(c.size) + " bytes");
        std::vector<uint8_t> file = whole;
        file.resize(c.size);
        if (c.tag)
            std::copy(c.tag, c.tag + 4, file.begin() + 1080);
        MusicSong* song = music_load_song_memory(file.data(), file.size());
        ASSERT_NE(song, nullptr);
        EXPECT_EQ(music_song_problem(song), nullptr);
        const char* damage = music_song_damage(song);
        if (c.announced)
            EXPECT_STREQ(damage, ("cut short (" + std::to_string(c.size) + " of its " + std::to_string(c.announced) +
                                  " bytes): what is missing plays as silence")
                                     .c_str());
        else
            EXPECT_EQ(damage, nullptr) << damage;
        music_free_song(song);
    }
    EXPECT_EQ(music_song_damage(nullptr), nullptr);
}

TEST_F(Music, OfflineRenderRejectsBadArguments)
{
    MusicSong* song = FMUSIC_LoadSong(make_song_file("--test").c_str());
    std::vector<int16_t> pcm(200, 7);
    EXPECT_EQ(music_render(song, 7999, pcm.data(), 100), 0);
    EXPECT_EQ(music_render(song, 192001, pcm.data(), 100), 0);
    EXPECT_EQ(music_render(song, RATE, pcm.data(), -1), 0);
    EXPECT_EQ(music_render(song, RATE, nullptr, 100), 0);
    EXPECT_EQ(pcm, std::vector<int16_t>(200, 7));
    EXPECT_EQ(music_render(song, RATE, nullptr, 0), 1);
    music_free_song(song);
}

// The position at the start of each picture's audio, 60 pictures a second:
// order by order to the last, then back to 0, once per loop of the song.
TEST_F(Music, OfflinePositionRunsThroughTheOrdersAndWrapsToZero)
{
    struct Case {
        const char* option;
        int32_t orders;
        double loop_seconds;
    };
    for (const Case& c : {Case{"--test", 12, 2.4}, Case{"--loop-test", 6, 1.2}}) {
        SCOPED_TRACE(c.option);
        MusicSong* song = FMUSIC_LoadSong(make_song_file(c.option).c_str());
        std::vector<int16_t> pcm(static_cast<size_t>(FRAMES_PER_PICTURE) * 2);
        int32_t previous = 0;
        int32_t highest = 0;
        std::vector<double> wraps;
        int32_t pictures = static_cast<int32_t>(3 * c.loop_seconds * 60) + 10;
        for (int32_t picture = 0; picture < pictures; ++picture) {
            int32_t order = FMUSIC_GetOrder(song);
            int32_t row = FMUSIC_GetRow(song);
            if (picture == 0) {
                EXPECT_EQ(order, 0);
                EXPECT_EQ(row, 0);
            }
            EXPECT_GE(row, 0);
            EXPECT_LE(row, 7);
            if (order < previous) {
                EXPECT_EQ(previous, c.orders - 1);
                EXPECT_EQ(order, 0);
                wraps.push_back(picture / 60.0);
            } else {
                EXPECT_LE(order, previous + 1);
            }
            highest = std::max(highest, order);
            previous = order;
            ASSERT_EQ(music_render(song, RATE, pcm.data(), FRAMES_PER_PICTURE), 1);
        }
        EXPECT_EQ(highest, c.orders - 1);
        ASSERT_EQ(wraps.size(), 3u);
        for (size_t k = 0; k < wraps.size(); ++k)
            EXPECT_NEAR(wraps[k], (k + 1) * c.loop_seconds, 1.5 / 60);
        music_free_song(song);
    }
}

using SongPosition = std::pair<int32_t, int32_t>;  // order, row

// Where a song played offline stands after its first `frame` frames;
// `rendered`, how far it has been rendered so far, moves on to `frame`.
SongPosition offline_position(MusicSong* song, int64_t& rendered, int64_t frame)
{
    std::vector<int16_t> pcm(static_cast<size_t>(frame - rendered) * 2);
    music_render(song, RATE, pcm.data(), static_cast<int32_t>(frame - rendered));
    rendered = frame;
    int32_t order = FMUSIC_GetOrder(song);
    return {order, FMUSIC_GetRow(song)};
}

// A frame asks for the order, then for the row. Here the clock moves on
// between the two, from the last frame heard of one row to the first of
// the next, at every row boundary of the song's loop and its wrap: the
// pair must be one position the song had, never the order of one and the
// row of the other.
TEST_F(Music, AFrameGetsOnePositionAtEveryRowBoundary)
{
    std::string path = make_song_file("--test");
    ASSERT_FALSE(path.empty());
    constexpr int64_t TOTAL = 3 * RATE;  // the 2.4 s loop and its wrap

    struct Boundary {
        int64_t frame;  // the first frame of the new row
        SongPosition before, after;
    };
    std::vector<Boundary> boundaries;
    MusicSong* offline = FMUSIC_LoadSong(path.c_str());
    int64_t rendered = 0;
    SongPosition previous = offline_position(offline, rendered, 0);
    for (int64_t frame = 1; frame < TOTAL; frame++) {
        SongPosition now = offline_position(offline, rendered, frame);
        if (now != previous)
            boundaries.push_back({frame, previous, now});
        previous = now;
    }
    music_free_song(offline);
    ASSERT_GE(boundaries.size(), 12u * 8u);

    ScriptedAudio audio;
    FSOUND_Init(RATE, 32, 0);
    MusicSong* song = FMUSIC_LoadSong(path.c_str());
    ASSERT_EQ(FMUSIC_PlaySong(song), 1);
    ASSERT_EQ(audio.rate(), RATE);
    audio.fill(static_cast<int32_t>(TOTAL));
    audio.report({0, 0, TOTAL});

    size_t never_had = 0;
    std::ostringstream listed;
    for (const Boundary& b : boundaries) {
        audio.times = {scripted_frame_time(b.frame - 1, RATE), scripted_frame_time(b.frame, RATE)};
        int32_t order = FMUSIC_GetOrder(song);
        SongPosition got{order, FMUSIC_GetRow(song)};
        if (got != b.before && got != b.after && ++never_had <= 5)
            listed << "\n  (" << got.first << ", " << got.second << ") at frame " << b.frame;
    }
    EXPECT_EQ(never_had, 0u) << "of " << boundaries.size() << " boundaries, a position the song never had:" << listed.str();

    // A row asked for on its own, or a second time, reads the clock again.
    auto wraps = [](const Boundary& b) { return b.after.first < b.before.first; };
    auto wrap_at = std::find_if(boundaries.begin(), boundaries.end(), wraps);
    ASSERT_NE(wrap_at, boundaries.end());
    const Boundary& wrap = *wrap_at;
    audio.times = {scripted_frame_time(wrap.frame - 1, RATE), scripted_frame_time(wrap.frame, RATE)};
    EXPECT_EQ(FMUSIC_GetOrder(song), wrap.before.first);
    EXPECT_EQ(FMUSIC_GetRow(song), wrap.before.second);
    EXPECT_EQ(FMUSIC_GetRow(song), wrap.after.second);
    music_free_song(song);
}

// Pictures handed on 30 ms after the position was read, one every 30 ms:
// shown as they are handed on, the position asked for from then on is the
// one heard 45 ms later, halfway through the next picture's time on the
// screen, so that the row (25 ms long) after a boundary 40 ms ahead shows
// already, one 70 ms ahead does not; shown a picture's time later, 75 ms
// later. Closing the music forgets it.
TEST_F(Music, PositionLeadsByTheTimePicturesTakeToTheScreen)
{
    std::string path = make_song_file("--test");
    ASSERT_FALSE(path.empty());
    MusicSong* offline = FMUSIC_LoadSong(path.c_str());
    int64_t rendered = 0;
    // The first row boundary more than 200 ms into the song.
    int64_t boundary = RATE / 4;
    SongPosition first = offline_position(offline, rendered, boundary);
    while (offline_position(offline, rendered, ++boundary) == first) {
    }
    SongPosition second = offline_position(offline, rendered, boundary);
    music_free_song(offline);

    ScriptedAudio audio;
    MusicSong* song = FMUSIC_LoadSong(path.c_str());
    auto play = [&] {
        FSOUND_Init(RATE, 32, 0);
        EXPECT_EQ(FMUSIC_PlaySong(song), 1);
        audio.fill(RATE);
        audio.report({0, 0, RATE});
    };
    auto position_at = [&](MusicSong* song, int64_t ns) {
        audio.times = {ns};
        int32_t order = FMUSIC_GetOrder(song);
        return SongPosition{order, FMUSIC_GetRow(song)};
    };
    int64_t boundary_ns = scripted_frame_time(boundary, RATE);
    struct Case {
        int32_t pictures_later;
        int64_t shows_ahead_ns, not_yet_ahead_ns;
    };
    for (Case c : {Case{0, 40'000'000, 70'000'000}, Case{1, 70'000'000, 120'000'000}}) {
        SCOPED_TRACE(c.pictures_later);
        play();
        EXPECT_EQ(position_at(song, boundary_ns - 20'000'000), first);

        for (int32_t picture = 0; picture < 40; picture++) {
            FMUSIC_GetOrder(song);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            music_picture_shown(c.pictures_later);
        }
        EXPECT_EQ(position_at(song, boundary_ns - c.shows_ahead_ns), second);
        EXPECT_NE(position_at(song, boundary_ns - c.not_yet_ahead_ns), second);

        music_close();
        play();
        EXPECT_EQ(position_at(song, boundary_ns - 20'000'000), first);
        music_close();
    }
    music_free_song(song);
}

TEST(MusicHeardFrame, FollowsTheReportAtTheRateAndNeverPassesItsLimit)
{
    constexpr int64_t MS = 1'000'000;
    struct Case {
        AudioClock clock;
        int64_t now_ns;
        int64_t heard;
    };
    const Case cases[] = {
        {{1000 * MS, 512, 1024}, 1000 * MS, 512},           // a device that plays the block before
        {{1000 * MS, 512, 1024}, 1010 * MS, 953},           // 10 ms on: 441 frames
        {{1000 * MS, 512, 1024}, 1100 * MS, 1024},          // the next block is late: hold at the limit
        {{1000 * MS, 512, 1024}, 999 * MS, 512},            // a clock read just before the report
        {{1000 * MS, -512, 0}, 1002 * MS, -424},            // the start is still on its way
        {{1000 * MS, 1024, 1536}, 1010 * MS, 1465},         // no device: heard as handed over
        {{1000 * MS, 9000, 8000}, 1010 * MS, 8000},         // a server that ran dry reports past the data
        {{0, 0, INT64_MAX}, 100LL * 86400 * 1000 * MS, 100LL * 86400 * RATE},  // 100 days after a report
    };
    for (const Case& c : cases)
        EXPECT_EQ(audio_heard_frame(c.clock, c.now_ns, RATE), c.heard)
            << c.clock.heard << " " << c.clock.limit << " " << c.now_ns;
}

// Frames to nanoseconds and back, where frames × 1e9 leaves 64 bits after
// 58 hours at 44.1 kHz: exact against 128-bit arithmetic, INT64_MAX where
// the result itself does not fit.
TEST(MusicHeardFrame, FrameTimesHoldForAnyLengthOfPlay)
{
    auto reference = [](int64_t value, int64_t numerator, int64_t denominator) {
        if (value <= 0)
            return int64_t{0};
        __int128 exact = static_cast<__int128>(value) * numerator / denominator;
        return exact > INT64_MAX ? INT64_MAX : static_cast<int64_t>(exact);
    };
    const int64_t values[] = {-1, 0, 1, 44099, 44100, 9'223'372'036, 9'223'372'037, int64_t{1} << 40,
                              (int64_t{1} << 53) + 1, INT64_MAX / 1000, INT64_MAX / 192000 + 7, INT64_MAX};
    for (int32_t rate : {8000, 44100, 48000, 192000})
        for (int64_t v : values) {
            EXPECT_EQ(audio_frames_to_ns(v, rate), reference(v, NS_PER_SECOND, rate)) << v << " frames at " << rate;
            EXPECT_EQ(audio_rescale(v, rate, NS_PER_SECOND), reference(v, rate, NS_PER_SECOND)) << v << " ns at " << rate;
            EXPECT_EQ(audio_rescale(v, rate, 1'000'000), reference(v, rate, 1'000'000)) << v << " us at " << rate;
        }
}

// The line the demo prints when the song plays but is not heard: none on a
// device, none while nothing plays, otherwise what is missing and why.
TEST_F(Music, OutputProblemSaysWhyTheSongIsNotHeard)
{
    struct Case {
        const char* name;
        const char* driver;
        bool init;
        int32_t output;
        const char* problem;  // how the line begins; null for none
    };
    const Case cases[] = {
        {"a device", "dummy", true, MUSIC_OUTPUT_DEVICE, nullptr},
        {"no audio driver", "no-such-driver", true, MUSIC_OUTPUT_DEVICE, "no audio driver (SDL: "},
        {"a device that cannot open", "disk", true, MUSIC_OUTPUT_DEVICE, "the sound device could not be opened (SDL: "},
        {"output switched off", "dummy", true, MUSIC_OUTPUT_SILENT, "the sound output is switched off"},
        {"no FSOUND_Init", "dummy", false, MUSIC_OUTPUT_DEVICE, "the sound system was not started"},
    };
    std::string path = make_song_file("--test");
    ASSERT_FALSE(path.empty());
    // SDL's disk driver writes here, and cannot.
    setenv("SDL_DISKAUDIOFILE", "/nonexistent-folder/tunnel-audio.raw", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setenv("SDL_AUDIODRIVER", c.driver, 1);
        if (c.init)
            FSOUND_Init(RATE, 32, 0);
        MusicSong* song = FMUSIC_LoadSong(path.c_str());
        FSOUND_SetOutput(c.output);
        EXPECT_EQ(music_output_problem(), nullptr);
        ASSERT_EQ(FMUSIC_PlaySong(song), 1);
        const char* problem = music_output_problem();
        if (c.problem) {
            ASSERT_NE(problem, nullptr);
            EXPECT_EQ(std::string(problem).rfind(c.problem, 0), 0u) << problem;
            EXPECT_EQ(std::string(problem).find('\n'), std::string::npos);
        } else {
            EXPECT_EQ(problem, nullptr) << problem;
        }
        music_free_song(song);
        EXPECT_EQ(music_output_problem(), nullptr);
        music_close();
    }
    unsetenv("SDL_DISKAUDIOFILE");
    unsetenv("SDL_AUDIODRIVER");
}

}  // namespace
