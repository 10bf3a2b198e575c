/*
 * Turns a running count of finished pictures into a redrawn bar or log lines, and estimates the
 * time left. Everything lives in one global state without a lock, so one capture is followed at a
 * time. progress_start must come first, with a total and fps above 0, since both are divided by.
 * Each progress_update stores the count and time, may add a pace sample, and then prints;
 * progress_seconds_left works from those stored values.
 */
#include "capture/progress.h"

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>

namespace {

constexpr int32_t BAR_WIDTH = 30;
constexpr double REDRAW_SECONDS = 0.1;

// The pace is measured from WARM_UP_SECONDS on, over the last
// WINDOW_SECONDS at most, from samples taken every SAMPLE_SECONDS; it is
// known once it spans MIN_SPAN_SECONDS and MIN_PICTURES.
constexpr double WARM_UP_SECONDS = 2;
constexpr double WINDOW_SECONDS = 10;
constexpr double SAMPLE_SECONDS = 0.5;
constexpr double MIN_SPAN_SECONDS = 3;
constexpr int64_t MIN_PICTURES = 10;
constexpr int32_t PACE_SAMPLES = 24;  // 12 s: more than the window

struct PaceSample {
    double seconds;  // since start
    int64_t done;
};

struct ProgressState {
    int64_t total;
    int32_t fps;
    bool terminal;
    double start;
    double last_drawn;  // seconds since start
    // 1 to 10 while lines are due, 11 once the total is reached.
    int64_t next_tenth;
    int64_t done;      // at the last update
    double seconds;    // of the last update
    std::array<PaceSample, PACE_SAMPLES> samples;  // sample k at k % PACE_SAMPLES
    // Counts on past PACE_SAMPLES: the newest sample is at (sample_count - 1) % PACE_SAMPLES.
    int64_t sample_count;
};

ProgressState Progress;
double (*ProgressClock)() = nullptr;

double steady_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double clock_seconds()
{
    return ProgressClock ? ProgressClock() : steady_seconds();
}

void take_sample(double seconds, int64_t done)
{
    if (seconds < WARM_UP_SECONDS)
        return;
    // Spaced from the last sample kept, so slow pictures give one sample per update, further
    // apart.
    if (Progress.sample_count > 0 &&
        seconds - Progress.samples[(Progress.sample_count - 1) % PACE_SAMPLES].seconds < SAMPLE_SECONDS)
        return;
    Progress.samples[Progress.sample_count % PACE_SAMPLES] = {seconds, done};
    Progress.sample_count++;
}

void print_figures(int64_t done, double elapsed)
{
    // The average since the start, unlike the time left, which follows the recent pace. 300
    // pictures in 4 s are 75 fps, or 1.25x at 60 fps.
    double speed = elapsed > 0 ? static_cast<double>(done) / elapsed : 0;
    std::fprintf(stderr, "%lld/%lld pictures  %.1f fps  %.2fx real time", static_cast<long long>(done),
                 static_cast<long long>(Progress.total), speed, speed / Progress.fps);
    double left_seconds = progress_seconds_left();
    if (left_seconds >= 0 && done < Progress.total) {
        // Rounded to whole seconds: 125.6 becomes 126, shown as 2:06.
        auto left = static_cast<long long>(left_seconds + 0.5);
        std::fprintf(stderr, "  %lld:%02lld left", left / 60, left % 60);
    }
}

}  // namespace

void progress_start(int64_t total, int32_t fps)
{
    Progress = ProgressState{};
    Progress.total = total;
    Progress.fps = fps;
    Progress.terminal = isatty(STDERR_FILENO) == 1;
    Progress.start = clock_seconds();
    // Lets the first update draw at once, even at 0 seconds.
    Progress.last_drawn = -REDRAW_SECONDS;
    Progress.next_tenth = 1;
}

void progress_update(int64_t done)
{
    double elapsed = progress_seconds();
    // Stored before printing, because print_figures gets the time left from these fields.
    Progress.done = done;
    Progress.seconds = elapsed;
    take_sample(elapsed, done);
    if (Progress.terminal) {
        // The last picture is drawn however soon it comes, so the bar ends full.
        if (elapsed - Progress.last_drawn < REDRAW_SECONDS && done < Progress.total)
            return;
        Progress.last_drawn = elapsed;
        // Rounded down: 50 of 200 fills 7 of 30, and the bar is full only at the total.
        auto filled = static_cast<int32_t>(done * BAR_WIDTH / Progress.total);
        std::fputs("\r[", stderr);
        for (int32_t i = 0; i < BAR_WIDTH; i++)
            std::fputc(i < filled ? '#' : '.', stderr);
        std::fputs("] ", stderr);
        print_figures(done, elapsed);
        std::fputs("\033[K", stderr);  // clear what a longer line left behind
        return;
    }
    // Multiplying avoids rounding a tenth: with 25 pictures the first line comes at picture 3, as
    // 30 >= 25.
    if (done * 10 < Progress.next_tenth * Progress.total)
        return;
    // Passes all tenths reached, so a jump prints one line: picture 1 of 4 moves next_tenth from 1
    // to 3.
    while (done * 10 >= Progress.next_tenth * Progress.total)
        Progress.next_tenth++;
    print_figures(done, elapsed);
    std::fputc('\n', stderr);
}

void progress_finish()
{
    if (Progress.terminal)
        std::fputc('\n', stderr);
}

double progress_seconds()
{
    return clock_seconds() - Progress.start;
}

double progress_seconds_left()
{
    // The oldest sample still inside the window.
    const PaceSample* from = nullptr;
    // Older samples have been overwritten: after 30, samples 6 to 29 remain.
    int64_t oldest = Progress.sample_count > PACE_SAMPLES ? Progress.sample_count - PACE_SAMPLES : 0;
    // Sample times rise with k, so walking back from the newest can stop at the first one outside
    // the window.
    for (int64_t k = Progress.sample_count - 1; k >= oldest; k--) {
        const PaceSample& sample = Progress.samples[k % PACE_SAMPLES];
        if (sample.seconds < Progress.seconds - WINDOW_SECONDS)
            break;
        from = &sample;
    }
    if (!from)
        return -1;
    double span = Progress.seconds - from->seconds;
    int64_t pictures = Progress.done - from->done;
    // The minimum of pictures also keeps the division below from dividing by zero.
    if (span < MIN_SPAN_SECONDS || pictures < MIN_PICTURES)
        return -1;
    // With 600 pictures to go and 200 done in the last 10 s, 30 s are left.
    return static_cast<double>(Progress.total - Progress.done) * span / static_cast<double>(pictures);
}

// Set it before progress_start, which takes its zero from the clock in use then.
void progress_use_clock(double (*clock)())
{
    ProgressClock = clock;
}
