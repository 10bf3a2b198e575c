/*
 * Checks the song module that make_song_file produces: its bytes against the committed
 * data/TRALLOX.MOD, its shape, and its sound. shape_of asks libopenmpt directly, so the shape is
 * judged apart from the player under test. The last test takes its length from shape_of and pulls
 * the song through music_render without ever starting playback, so it needs no sound device and
 * does not run in real time.
 */
#include <gtest/gtest.h>

#include <libopenmpt/libopenmpt.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/music.h"
#include "support/paths.h"
#include "support/songs.h"

namespace {

constexpr int32_t RATE = 44100;

// A file that cannot be opened gives an empty vector, not an error, so callers check for
// emptiness.
std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct ModuleShape {
    bool mk_signature;
    int32_t orders;
    int32_t channels;
    double seconds;
};

ModuleShape shape_of(const std::string& path)
{
    std::vector<uint8_t> bytes = read_file(path);
    // The signature follows a 20-byte title, 31 sample headers of 30 bytes and 130 bytes of order
    // data: 20 + 930 + 130 = 1080. The size is tested first, so a short file never has its
    // iterators moved past the end.
    ModuleShape shape{bytes.size() > 1084 && std::string(bytes.begin() + 1080, bytes.begin() + 1084) == "M.K.", 0,
                      0, 0.0};
    openmpt_module* module = openmpt_module_create_from_memory2(bytes.data(), bytes.size(), openmpt_log_func_silent,
                                                                nullptr, openmpt_error_func_ignore, nullptr,
                                                                nullptr, nullptr, nullptr);
    // Data that libopenmpt rejects leaves the zeros in place, and the callers' expectations then
    // fail.
    if (module) {
        shape.orders = openmpt_module_get_num_orders(module);
        shape.channels = openmpt_module_get_num_channels(module);
        shape.seconds = openmpt_module_get_duration_seconds(module);
        openmpt_module_destroy(module);
    }
    return shape;
}

TEST(MusicSong, TheCommittedSongIsWhatTheToolMakes)
{
    std::string made = make_song_file("");
    ASSERT_FALSE(made.empty());
    std::vector<uint8_t> committed = read_file(source_path("data/TRALLOX.MOD"));
    ASSERT_FALSE(committed.empty());
    EXPECT_TRUE(read_file(made) == committed) << "run: make_song data/TRALLOX.MOD";
}

TEST(MusicSong, ModulesHaveTheirShape)
{
    struct Case {
        const char* option;
        int32_t min_orders;
        int32_t max_orders;
        double min_seconds;
        double max_seconds;
    };
    // The test modules run at 0.2 s an order, give or take 0.05 s in all: 12 orders make 2.4 s, 6
    // make 1.2 s and 40 make 8 s.
    const Case cases[] = {
        {"", 20, 128, 120.0, 180.0},
        {"--test", 12, 12, 2.35, 2.45},
        {"--loop-test", 6, 6, 1.15, 1.25},
        {"--logo-test", 40, 40, 7.95, 8.05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        ModuleShape shape = shape_of(make_song_file(c.option));
        EXPECT_TRUE(shape.mk_signature);
        EXPECT_EQ(shape.channels, 4);
        EXPECT_GE(shape.orders, c.min_orders);
        EXPECT_LE(shape.orders, c.max_orders);
        EXPECT_GE(shape.seconds, c.min_seconds);
        EXPECT_LE(shape.seconds, c.max_seconds);
    }
}

// The whole song through the offline path, a picture's worth at a time:
// never clipped, never silent for half a second, louder at the peak from
// order 14 than in the intro, and back at order 0 once it has played.
TEST(MusicSong, TheSongPlaysCleanlyThroughItsPeakAndLoops)
{
    std::string path = make_song_file("");
    double seconds = shape_of(path).seconds;
    ASSERT_GT(seconds, 0.0);
    MusicSong* song = FMUSIC_LoadSong(path.c_str());

    constexpr int32_t PICTURE = RATE / 60;
    std::vector<int16_t> pcm(PICTURE * 2);
    std::vector<double> energy(64, 0.0);
    std::vector<int64_t> samples(64, 0);
    int32_t clipped = 0;
    double quiet = 0.0;
    double longest_quiet = 0.0;
    // Rounded down, so the loop ends less than one picture before the song does.
    int32_t pictures = static_cast<int32_t>(seconds * 60.0);
    for (int32_t picture = 0; picture < pictures; ++picture) {
        // Read before rendering, so a picture that crosses into the next order counts wholly for
        // the one it began in.
        int32_t order = FMUSIC_GetOrder(song);
        ASSERT_LT(order, 64);
        ASSERT_EQ(music_render(song, RATE, pcm.data(), PICTURE), 1);
        double sum = 0.0;
        for (int16_t v : pcm) {
            sum += static_cast<double>(v) * v;
            clipped += (v >= 32767 || v <= -32767) ? 1 : 0;
        }
        energy[static_cast<size_t>(order)] += sum;
        samples[static_cast<size_t>(order)] += static_cast<int64_t>(pcm.size());
        bool silent = std::sqrt(sum / static_cast<double>(pcm.size())) < 104.0;  // -50 dBFS
        quiet = silent ? quiet + 1.0 / 60 : 0.0;
        longest_quiet = std::max(longest_quiet, quiet);
    }
    // Mean power against full scale, in decibels. An order without samples gives 0/0, a NaN that
    // fails every comparison.
    auto level = [&](int32_t order) {
        return 10.0 * std::log10(energy[static_cast<size_t>(order)] / static_cast<double>(samples[static_cast<size_t>(order)]) / (32768.0 * 32768.0));
    };

    EXPECT_EQ(clipped, 0);
    EXPECT_LT(longest_quiet, 0.5);
    ASSERT_GT(samples[14], 0);
    for (int32_t order = 14; order < 20; ++order)
        EXPECT_GT(level(order), level(0) + 3.0) << "order " << order;
    for (int32_t order = 0; samples[static_cast<size_t>(order)] > 0; ++order) {
        EXPECT_GT(level(order), -24.0) << "order " << order;
        EXPECT_LT(level(order), -9.0) << "order " << order;
    }

    // One more second plays the remaining fraction of a picture and carries on into order 0.
    std::vector<int16_t> second(RATE * 2);
    ASSERT_EQ(music_render(song, RATE, second.data(), RATE), 1);
    EXPECT_EQ(FMUSIC_GetOrder(song), 0);
    music_free_song(song);
}

}  // namespace
