#include <gtest/gtest.h>

#include <pulse/pulseaudio.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/music.h"
#include "support/process.h"
#include "support/songs.h"

// The song's position against a real PulseAudio server: a server of the
// test's own, on a null sink and a socket in a fresh folder, with the
// stream's latency forced through PULSE_LATENCY_MSEC as a user would. The
// server's own account of the stream (what pactl list sink-inputs shows as
// its buffer and sink latency) says how far the ear trails the mixing; the
// position FMUSIC_GetOrder/GetRow report from must trail it just as far.

namespace {

constexpr int32_t RATE = 44100;
constexpr int64_t PICTURE_FRAMES = RATE / 60;  // one picture at 60 Hz: 16.7 ms

double to_ms(int64_t frames)
{
    return static_cast<double>(frames) * 1000.0 / RATE;
}

// A client of the test's own that asks the server about the streams it plays.
class ServerView {
public:
    ~ServerView() { close(); }

    bool connect(const std::string& address)
    {
        close();
        loop_ = pa_mainloop_new();
        context_ = pa_context_new(pa_mainloop_get_api(loop_), "tunnel-test");
        if (pa_context_connect(context_, address.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return false;
        for (;;) {
            pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY)
                return true;
            if (!PA_CONTEXT_IS_GOOD(state))
                return false;
            pa_mainloop_iterate(loop_, 1, nullptr);
        }
    }

    // The server's latency for each playback stream, in frames: what its
    // queue for the stream holds plus what its sink holds.
    std::vector<int64_t> stream_lags()
    {
        std::vector<int64_t> lags;
        pa_operation* op = pa_context_get_sink_input_info_list(
            context_,
            [](pa_context*, const pa_sink_input_info* info, int end, void* data) {
                if (!end)
                    static_cast<std::vector<int64_t>*>(data)->push_back(
                        static_cast<int64_t>((info->buffer_usec + info->sink_usec) * RATE / PA_USEC_PER_SEC));
            },
            &lags);
        while (op && pa_operation_get_state(op) == PA_OPERATION_RUNNING)
            pa_mainloop_iterate(loop_, 1, nullptr);
        if (op)
            pa_operation_unref(op);
        return lags;
    }

private:
    void close()
    {
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (loop_)
            pa_mainloop_free(loop_);
        context_ = nullptr;
        loop_ = nullptr;
    }

    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

// One reading: the server's latency for the stream, and the song's
// progress and reported position around it.
struct Reading {
    int64_t server_lag;
    MusicProgress before;
    MusicProgress after;
    int32_t order;
    int32_t row;
};

// The measured offsets of one run, in frames.
struct Measured {
    int64_t server_lag;  // the ear behind the mixing, as the server says
    int64_t our_lag;     // the reported position behind the mixing
    int64_t low_offset;  // the 10th and 90th percentile of the offset between the two
    int64_t high_offset;
    int32_t samples;
};

int64_t percentile(std::vector<int64_t> values, size_t percent)
{
    auto at = values.begin() + static_cast<ptrdiff_t>(values.size() * percent / 100);
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

Measured measure(const std::vector<Reading>& readings)
{
    std::vector<int64_t> server;
    std::vector<int64_t> offsets;
    for (const Reading& r : readings) {
        server.push_back(r.server_lag);
        offsets.push_back(r.server_lag - (r.before.mixed - (r.before.heard + r.after.heard) / 2));
    }
    int64_t server_lag = percentile(server, 50);
    return {server_lag, server_lag - percentile(offsets, 50), percentile(offsets, 10), percentile(offsets, 90),
            static_cast<int32_t>(readings.size())};
}

// The order and row FMUSIC_GetOrder and FMUSIC_GetRow gave are those of
// the frame reported as heard, as the offline path of the same song finds
// it. The two calls read the position one after the other, and a fresh
// report from the server may set it back by a fraction of a millisecond:
// each must match the position at one end of the reading, give or take 2 ms.
void expect_positions_of_the_heard_frames(const std::string& path, const std::vector<Reading>& readings)
{
    constexpr int64_t SLACK = RATE / 500;
    MusicSong* offline = FMUSIC_LoadSong(path.c_str());
    std::vector<int16_t> pcm;
    int64_t rendered = 0;
    auto position_at = [&](int64_t frame) {
        pcm.resize(static_cast<size_t>(frame - rendered) * 2);
        music_render(offline, RATE, pcm.data(), static_cast<int32_t>(frame - rendered));
        rendered = frame;
        return std::pair{FMUSIC_GetOrder(offline), FMUSIC_GetRow(offline)};
    };
    for (const Reading& r : readings) {
        if (r.before.heard - SLACK < rendered)
            continue;
        auto [first_order, first_row] = position_at(r.before.heard - SLACK);
        auto [last_order, last_row] = position_at(r.after.heard + SLACK);
        EXPECT_TRUE(r.order == first_order || r.order == last_order) << r.order << " at frame " << r.before.heard;
        EXPECT_TRUE(r.row == first_row || r.row == last_row) << r.row << " at frame " << r.before.heard;
    }
    music_free_song(offline);
}

struct PulseCase {
    const char* name;
    int32_t latency_ms;
    bool through_sdl;  // SDL's own PulseAudio driver, which knows only its buffer
};

void PrintTo(const PulseCase& c, std::ostream* out)
{
    *out << c.name;
}

class MusicPulse : public ::testing::TestWithParam<PulseCase> {
protected:
    void SetUp() override
    {
        if (std::system("command -v pulseaudio > /dev/null 2>&1") != 0)
            GTEST_SKIP() << "pulseaudio is not installed (tools/install-deps.sh test installs it)";
        folder_ = make_temporary_folder();
        address_ = "unix:" + folder_ + "/native";
        server_ = start_process({"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no",
                                 "-L", "module-null-sink sink_name=null rate=44100", "-L",
                                 "module-native-protocol-unix auth-anonymous=1 socket=" + folder_ + "/native"},
                                folder_, {"XDG_RUNTIME_DIR=" + folder_, "HOME=" + folder_});
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!view_.connect(address_)) {
            if (std::chrono::steady_clock::now() > deadline || waitpid(server_.pid, nullptr, WNOHANG) != 0) {
                std::string log = read_file(server_.log_path);
                GTEST_SKIP() << "pulseaudio does not start here: " << log.substr(log.rfind('\n', log.size() - 2) + 1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        setenv("PULSE_SERVER", address_.c_str(), 1);
    }

    void TearDown() override
    {
        music_close();
        unsetenv("PULSE_SERVER");
        unsetenv("PULSE_LATENCY_MSEC");
        unsetenv("SDL_AUDIODRIVER");
        if (server_.pid > 0) {
            kill(server_.pid, SIGTERM);
            finish_process(server_, 10.0);
        }
        if (!folder_.empty())
            std::filesystem::remove_all(folder_);
    }

    // Reads the server's latency and our position in one moment, again and
    // again across the server's cycle of requests: only readings in which
    // no block was handed over and the server answered within 2 ms count.
    std::vector<Reading> read(MusicSong* song)
    {
        std::vector<Reading> readings;
        for (int32_t attempt = 0; attempt < 2000 && readings.size() < 60; ++attempt) {
            std::this_thread::sleep_for(std::chrono::microseconds(7000 + 1300 * (attempt % 11)));
            Reading r{};
            r.before = music_progress();
            std::vector<int64_t> lags = view_.stream_lags();
            r.order = FMUSIC_GetOrder(song);
            r.row = FMUSIC_GetRow(song);
            r.after = music_progress();
            if (lags.size() != 1 || r.before.mixed != r.after.mixed || r.after.heard - r.before.heard > RATE / 500)
                continue;
            r.server_lag = lags[0];
            readings.push_back(r);
        }
        return readings;
    }

    ServerView view_;
    std::string folder_;
    std::string address_;
    StartedProcess server_;
};

TEST_P(MusicPulse, ReportedPositionTrailsTheMixingByTheServersLatency)
{
    const PulseCase& c = GetParam();
    setenv("PULSE_LATENCY_MSEC", std::to_string(c.latency_ms).c_str(), 1);
    if (c.through_sdl)
        setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    std::string path = make_song_file("");
    ASSERT_FALSE(path.empty());

    ASSERT_EQ(FSOUND_Init(RATE, 32, 0), 1);
    MusicSong* song = FMUSIC_LoadSong(path.c_str());
    FSOUND_SetOutput(MUSIC_OUTPUT_DEVICE);
    ASSERT_EQ(FMUSIC_PlaySong(song), 1);
    const char* problem = music_output_problem();
    ASSERT_EQ(problem, nullptr) << problem;

    // The null sink mixes up to two seconds ahead while it has no stream;
    // once that has run out, the stream flows at its own latency.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (music_progress().mixed < 3 * RATE && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GE(music_progress().mixed, 3 * RATE) << "the server does not take the stream";

    std::vector<Reading> readings = read(song);
    ASSERT_GE(readings.size(), 20u) << "too few clean readings";
    Measured m = measure(readings);
    double av_offset_ms = to_ms(m.server_lag - m.our_lag);
    std::printf("[ figures  ] %s: server latency %.1f ms, reported position %.1f ms behind the mixing, "
                "colours ahead of the sound by %.1f ms (median of %d readings, 10%%-90%%: %.1f to %.1f ms)\n",
                c.name, to_ms(m.server_lag), to_ms(m.our_lag), av_offset_ms, m.samples, to_ms(m.low_offset),
                to_ms(m.high_offset));
    RecordProperty("server_latency_ms", std::to_string(to_ms(m.server_lag)));
    RecordProperty("av_offset_ms", std::to_string(av_offset_ms));

    // The latency asked for is what the server gives, roughly.
    EXPECT_GT(to_ms(m.server_lag), 0.6 * c.latency_ms);
    EXPECT_LT(to_ms(m.server_lag), 1.2 * c.latency_ms);
    if (c.through_sdl)
        EXPECT_GT(m.server_lag - m.our_lag, PICTURE_FRAMES) << "SDL's buffer alone would keep the colours in step";
    else
        EXPECT_LT(std::abs(m.server_lag - m.our_lag), PICTURE_FRAMES);
    expect_positions_of_the_heard_frames(path, readings);
    music_free_song(song);
}

INSTANTIATE_TEST_SUITE_P(Latencies, MusicPulse,
                         ::testing::Values(PulseCase{"counted_100ms", 100, false},
                                           PulseCase{"counted_250ms", 250, false},
                                           PulseCase{"sdl_buffer_only_100ms", 100, true},
                                           PulseCase{"sdl_buffer_only_250ms", 250, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
