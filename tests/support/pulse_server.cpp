/*
 * Starts a private PulseAudio server for a test, points the music code at it through PULSE_SERVER,
 * and compares the latency the server reports with the position the music code reports. SetUp
 * brings up the server and the test's own client connection; play then has to succeed before read
 * can take samples, and pulse_figures reduces those to medians and percentiles. The client has no
 * thread: its main loop advances only while connect or stream_lags iterates it. TearDown also runs
 * after a skipped SetUp, so it checks which parts exist.
 */
#include "support/pulse_server.h"

#include <pulse/pulseaudio.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

void PulseTest::SetUp()
{
    if (std::system("command -v pulseaudio > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "pulseaudio is not installed (tools/install-deps.sh test installs it)";
    std::string failure = start_server();
    if (!failure.empty())
        GTEST_SKIP() << "pulseaudio does not start here: " << failure;
    // Set before the test body runs, so that it is in place when play opens the stream.
    setenv("PULSE_LATENCY_MSEC", std::to_string(GetParam()).c_str(), 1);
    unsetenv("SDL_AUDIODRIVER");  // a test that wants SDL's driver names it
}

bool PulseTest::restart_server()
{
    if (server_.pid > 0)
        kill_server();
    // folder_ now names the new folder; the old one stays until the exit handler removes it.
    std::string failure = start_server();
    EXPECT_EQ(failure, "") << "pulseaudio does not start again";
    return failure.empty();
}

std::string PulseTest::start_server()
{
    folder_ = make_temporary_folder();
    // Without daemonizing, the child's pid is the server's own, which killing and waiting rely on.
    // -n leaves out the default startup script, so only the two modules named here load, and the
    // idle time of -1 keeps the server up while no client is connected.
    server_ = start_process({"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no", "-L",
                             "module-null-sink sink_name=null rate=44100", "-L",
                             "module-native-protocol-unix auth-anonymous=1 socket=" + folder_ + "/native"},
                            folder_, {"XDG_RUNTIME_DIR=" + folder_, "HOME=" + folder_});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!connect()) {
        // waitpid gives 0 while the server runs; any other answer ends the wait without using up
        // the ten seconds.
        if (std::chrono::steady_clock::now() > deadline || waitpid(server_.pid, nullptr, WNOHANG) != 0) {
            std::string log = read_file(server_.log_path);
            // The last line of the log. The search starts before the closing newline: in "a\nb\n"
            // it starts at index 2, finds the newline at 1 and gives "b\n". If there is no earlier
            // newline, npos + 1 wraps to 0 and the whole log is taken.
            return log.substr(log.rfind('\n', log.size() - 2) + 1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    setenv("PULSE_SERVER", ("unix:" + folder_ + "/native").c_str(), 1);
    return "";
}

void PulseTest::TearDown()
{
    // The song and the music output go first, while the server they play to is still running.
    music_free_song(song_);
    music_close();
    disconnect();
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

bool PulseTest::connect()
{
    // start_server calls this again and again until it succeeds; the loop and context of a failed
    // attempt are released here.
    disconnect();
    loop_ = pa_mainloop_new();
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "tunnel-test");
    std::string address = "unix:" + folder_ + "/native";
    if (pa_context_connect(context_, address.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return false;
    for (;;) {
        pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY)
            return true;
        if (!PA_CONTEXT_IS_GOOD(state))
            return false;
        // Blocks until something happens on the connection; the state changes only through these
        // iterations.
        pa_mainloop_iterate(loop_, 1, nullptr);
    }
}

// The context uses the loop's API, so it is released before the loop. The null pointers make a
// second call harmless.
void PulseTest::disconnect()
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

// For each playback stream: what the server's queue for it holds plus what
// its sink holds, the way from the mixing to the ear.
std::vector<int64_t> PulseTest::stream_lags()
{
    std::vector<int64_t> lags;
    pa_operation* op = pa_context_get_sink_input_info_list(
        context_,
        [](pa_context*, const pa_sink_input_info* info, int end, void* data) {
            // The callback runs for each stream with end at 0, then a last time without one.
            // Microseconds become frames: 100000 + 20000 at 44100 Hz is 5292.
            if (!end)
                static_cast<std::vector<int64_t>*>(data)->push_back(
                    static_cast<int64_t>((info->buffer_usec + info->sink_usec) * PULSE_RATE / PA_USEC_PER_SEC));
        },
        &lags);
    // The callback writes to the local lags, so the operation must be over before this function
    // returns.
    while (op && pa_operation_get_state(op) == PA_OPERATION_RUNNING)
        pa_mainloop_iterate(loop_, 1, nullptr);
    if (op)
        pa_operation_unref(op);
    return lags;
}

bool PulseTest::play(const std::string& path)
{
    EXPECT_EQ(FSOUND_Init(PULSE_RATE, 32, 0), 1);
    song_ = FMUSIC_LoadSong(path.c_str());
    FSOUND_SetOutput(MUSIC_OUTPUT_DEVICE);
    EXPECT_EQ(FMUSIC_PlaySong(song_), 1);
    if (const char* problem = music_output_problem()) {
        ADD_FAILURE() << problem;
        return false;
    }
    // The null sink mixes up to two seconds ahead while it has no stream;
    // once that has run out, the stream flows at its own latency.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Three seconds, 132300 frames, is more than the sink can have mixed ahead, so reaching it
    // shows that the server keeps asking for more.
    while (music_progress().mixed < 3 * PULSE_RATE && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (music_progress().mixed < 3 * PULSE_RATE) {
        ADD_FAILURE() << "the server does not take the stream";
        return false;
    }
    return true;
}

void PulseTest::kill_server()
{
    disconnect();
    kill(server_.pid, SIGKILL);
    finish_process(server_, 10.0);
    // Tells TearDown and restart_server that there is no server left to stop.
    server_.pid = -1;
}

std::vector<PulseReading> PulseTest::read()
{
    std::vector<PulseReading> readings;
    for (int32_t attempt = 0; attempt < 2000 && readings.size() < 60; ++attempt) {
        // The pause goes from 7 to 20 ms in eleven steps, so that the readings do not fall into
        // step with the server's requests.
        std::this_thread::sleep_for(std::chrono::microseconds(7000 + 1300 * (attempt % 11)));
        PulseReading r{};
        // The order matters: progress is taken on both sides of the server's answer and the song
        // position, so that a change in between shows up.
        r.before = music_progress();
        std::vector<int64_t> lags = stream_lags();
        r.order = FMUSIC_GetOrder(song_);
        r.row = FMUSIC_GetRow(song_);
        r.after = music_progress();
        // PULSE_RATE / 500 is 88 frames, just under 2 ms.
        if (lags.size() != 1 || r.before.mixed != r.after.mixed ||
            std::abs(r.after.heard - r.before.heard) > PULSE_RATE / 500)
            continue;
        r.server_lag = lags[0];
        readings.push_back(r);
    }
    EXPECT_GE(readings.size(), 20u) << "too few clean readings";
    return readings;
}

// Takes a copy because nth_element reorders it. The values must not be empty and percent must stay
// below 100: of 60 values, 50 picks index 30 and 90 picks index 54.
static int64_t percentile(std::vector<int64_t> values, size_t percent)
{
    auto at = values.begin() + static_cast<ptrdiff_t>(values.size() * percent / 100);
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

double frames_to_ms(int64_t frames)
{
    return static_cast<double>(frames) * 1000.0 / PULSE_RATE;
}

PulseFigures pulse_figures(const char* name, const std::vector<PulseReading>& readings)
{
    if (readings.empty())
        return {};
    std::vector<int64_t> server;
    std::vector<int64_t> offsets;
    for (const PulseReading& r : readings) {
        server.push_back(r.server_lag);
        // The heard position is averaged over both sides of the server's answer. With mixed at
        // 200000 and heard at 195000 and 195040, our lag is 4980; a server lag of 5292 gives an
        // offset of 312 frames, the colours being ahead of the sound.
        offsets.push_back(r.server_lag - (r.before.mixed - (r.before.heard + r.after.heard) / 2));
    }
    PulseFigures f{percentile(server, 50), 0, percentile(offsets, 10), percentile(offsets, 90),
                   static_cast<int32_t>(readings.size())};
    // Derived from the median offset, so that server_lag - our_lag is exactly that median; the
    // difference of two separate medians need not be.
    f.our_lag = f.server_lag - percentile(offsets, 50);
    std::printf("[ figures  ] %s: server latency %.1f ms, reported position %.1f ms behind the mixing, colours "
                "ahead of the sound by %.1f ms (median of %d readings, 10%%-90%%: %.1f to %.1f ms)\n",
                name, frames_to_ms(f.server_lag), frames_to_ms(f.our_lag), frames_to_ms(f.server_lag - f.our_lag),
                f.readings, frames_to_ms(f.low_offset), frames_to_ms(f.high_offset));
    ::testing::Test::RecordProperty("server_latency_ms", std::to_string(frames_to_ms(f.server_lag)));
    ::testing::Test::RecordProperty("av_offset_ms", std::to_string(frames_to_ms(f.server_lag - f.our_lag)));
    return f;
}
