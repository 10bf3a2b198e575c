// The benchmarks' own main: Google Benchmark's report in the format asked
// for (--benchmark_format, and --benchmark_out for a file), and after it
// each benchmark's time as a multiple of the floor measured in the same run
// (BM_CopyFrame, copying one frame), and the texture's decoding and the
// start-up also as multiples of the peer (BM_LibjpegDecodeTexture,
// libjpeg-turbo decoding the texture). That table follows the console
// report on standard output; after JSON or CSV it goes to standard error,
// so that standard output stays one document a program can read. With
// --benchmark_repetitions the medians are taken. The times are real times:
// the frame and the start-up use two threads, whose work the one thread's
// processor time would hide.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr const char* FLOOR = "BM_CopyFrame";
constexpr const char* PEER = "BM_LibjpegDecodeTexture";
constexpr const char* COMPARED_WITH_PEER[] = {"BM_JpegDecodeTexture", "BM_LibjpegDecodeTexture", "BM_StartUp"};

bool compared_with_peer(const std::string& name)
{
    for (const char* prefix : COMPARED_WITH_PEER) {
        if (name.rfind(prefix, 0) == 0)
            return true;
    }
    return false;
}

double nanoseconds(const benchmark::BenchmarkReporter::Run& run)
{
    double scale = 1.0;
    switch (run.time_unit) {
    case benchmark::kNanosecond: scale = 1.0; break;
    case benchmark::kMicrosecond: scale = 1e3; break;
    case benchmark::kMillisecond: scale = 1e6; break;
    case benchmark::kSecond: scale = 1e9; break;
    }
    return run.GetAdjustedRealTime() * scale;
}

// Hands every report on to the display reporter that the flags chose, and
// keeps the times for the table of multiples.
class RatioReporter : public benchmark::BenchmarkReporter {
public:
    explicit RatioReporter(benchmark::BenchmarkReporter* display)
        : display_(display), table_(dynamic_cast<benchmark::ConsoleReporter*>(display) ? stdout : stderr)
    {
    }

    bool ReportContext(const Context& context) override { return display_->ReportContext(context); }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        display_->ReportRuns(runs);
        for (const Run& run : runs) {
            bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (!run.error_occurred && (median || single))
                times_.push_back({run.family_index, run.per_family_instance_index, run.run_name.str(), nanoseconds(run)});
        }
    }

    void Finalize() override
    {
        display_->Finalize();
        display_->GetOutputStream().flush();
        double floor = time_of(FLOOR);
        double peer = time_of(PEER);
        // In the order the benchmarks are declared, however the runs were interleaved.
        std::sort(times_.begin(), times_.end(), [](const Timed& a, const Timed& b) {
            return std::tie(a.family, a.instance) < std::tie(b.family, b.instance);
        });
        std::fprintf(table_, "\n%-40s %12s %10s %10s\n", "real time, as multiples", "time", "x copy", "x libjpeg");
        for (const auto& [family, instance, name, time] : times_) {
            std::fprintf(table_, "%-40s %9.1f us", name.c_str(), time / 1e3);
            print_ratio(time, floor);
            print_ratio(time, compared_with_peer(name) ? peer : 0.0);
            std::fprintf(table_, "\n");
        }
    }

private:
    struct Timed {
        int64_t family;
        int64_t instance;
        std::string name;
        double time;
    };
    std::vector<Timed> times_;

    double time_of(const char* name) const
    {
        for (const Timed& timed : times_) {
            if (timed.name == name)
                return timed.time;
        }
        return 0.0;
    }

    void print_ratio(double time, double reference) const
    {
        if (reference > 0.0)
            std::fprintf(table_, " %9.1fx", time / reference);
        else
            std::fprintf(table_, " %10s", "-");
    }

    benchmark::BenchmarkReporter* display_;
    std::FILE* table_;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter(benchmark::CreateDefaultDisplayReporter());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
