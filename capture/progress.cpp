#include "capture/progress.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t BAR_WIDTH = 30;
constexpr double REDRAW_SECONDS = 0.1;

struct ProgressState {
    int64_t total;
    int32_t fps;
    bool terminal;
    Clock::time_point start;
    double last_drawn;  // seconds since start
    int64_t next_tenth;
};

ProgressState Progress;

void print_figures(int64_t done, double elapsed)
{
    double speed = elapsed > 0 ? static_cast<double>(done) / elapsed : 0;
    std::fprintf(stderr, "%lld/%lld pictures  %.1f fps  %.2fx real time", static_cast<long long>(done),
                 static_cast<long long>(Progress.total), speed, speed / Progress.fps);
    if (speed > 0 && done < Progress.total) {
        auto left = static_cast<long long>(static_cast<double>(Progress.total - done) / speed + 0.5);
        std::fprintf(stderr, "  %lld:%02lld left", left / 60, left % 60);
    }
}

}  // namespace

void progress_start(int64_t total, int32_t fps)
{
    Progress = ProgressState{total, fps, isatty(STDERR_FILENO) == 1, Clock::now(), -REDRAW_SECONDS, 1};
}

void progress_update(int64_t done)
{
    double elapsed = progress_seconds();
    if (Progress.terminal) {
        if (elapsed - Progress.last_drawn < REDRAW_SECONDS && done < Progress.total)
            return;
        Progress.last_drawn = elapsed;
        auto filled = static_cast<int32_t>(done * BAR_WIDTH / Progress.total);
        std::fputs("\r[", stderr);
        for (int32_t i = 0; i < BAR_WIDTH; i++)
            std::fputc(i < filled ? '#' : '.', stderr);
        std::fputs("] ", stderr);
        print_figures(done, elapsed);
        std::fputs("\033[K", stderr);  // clear what a longer line left behind
        return;
    }
    if (done * 10 < Progress.next_tenth * Progress.total)
        return;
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
    return std::chrono::duration<double>(Clock::now() - Progress.start).count();
}
