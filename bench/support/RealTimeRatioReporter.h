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
    // `ours` and `theirs` are full benchmark names as reported (e.g. "BM_x/real_time").
    RealTimeRatioReporter(std::string ours, std::string theirs, std::string label)
        : mOurs(std::move(ours)), mTheirs(std::move(theirs)), mLabel(std::move(label))
    {
    }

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
        const auto ours = mRealTime.find(mOurs);
        const auto theirs = mRealTime.find(mTheirs);
        if (ours != mRealTime.end() && theirs != mRealTime.end())
            std::printf("time ratio %s: %.2f\n", mLabel.c_str(), ours->second / theirs->second);
    }

private:
    std::string mOurs, mTheirs, mLabel;
    std::map<std::string, double> mRealTime;
};

} // namespace VelmarBench
