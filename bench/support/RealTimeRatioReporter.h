#pragma once
// A console reporter that ends the run with the ratio of two benchmarks' real times: ours against
// the tool we measure ourselves by.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace VelmarBench {

class RealTimeRatioReporter : public benchmark::ConsoleReporter {
public:
    struct Ratio {
        std::string ours, theirs, label;
    };

    // `ours` and `theirs` are full benchmark names as reported (e.g. "BM_x/real_time").
    RealTimeRatioReporter(std::string ours, std::string theirs, std::string label)
        : mRatios {{std::move(ours), std::move(theirs), std::move(label)}}
    {
    }

    // Several pairs, each ratio printed on its own line.
    explicit RealTimeRatioReporter(std::vector<Ratio> ratios) : mRatios(std::move(ratios)) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                mRealTime[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const Ratio& ratio : mRatios) {
            const auto ours = mRealTime.find(ratio.ours);
            const auto theirs = mRealTime.find(ratio.theirs);
            if (ours != mRealTime.end() && theirs != mRealTime.end())
                std::printf("time ratio %s: %.2f\n", ratio.label.c_str(), ours->second / theirs->second);
        }
    }

private:
    std::vector<Ratio> mRatios;
    std::map<std::string, double> mRealTime;
};

} // namespace VelmarBench
