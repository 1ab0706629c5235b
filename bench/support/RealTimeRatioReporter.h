#pragma once
// A console reporter that ends the run with the ratio of two benchmarks' real times: ours against
// the tool we measure ourselves by (or one ratio for each of several such pairs). With repetitions
// the ratio is that of the medians.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace VelmarBench {

class RealTimeRatioReporter : public benchmark::ConsoleReporter {
public:
    // `ours` and `theirs` are full benchmark names as reported (e.g. "BM_x/real_time").
    RealTimeRatioReporter(std::string ours, std::string theirs, std::string label)
        : mPairs {{std::move(ours), std::move(theirs), std::move(label)}}
    {
    }

    struct Pair {
        std::string ours, theirs, label;
    };
    explicit RealTimeRatioReporter(std::vector<Pair> pairs) : mPairs(std::move(pairs)) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            if (run.run_type == Run::RT_Iteration && !mHasMedian.count(run.benchmark_name()))
                mRealTime[run.benchmark_name()] = run.GetAdjustedRealTime();
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                mRealTime[run.run_name.str()] = run.GetAdjustedRealTime();
                mHasMedian.insert(run.run_name.str());
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const Pair& pair : mPairs) {
            const auto ours = mRealTime.find(pair.ours);
            const auto theirs = mRealTime.find(pair.theirs);
            if (ours != mRealTime.end() && theirs != mRealTime.end())
                std::printf("time ratio %s: %.2f\n", pair.label.c_str(), ours->second / theirs->second);
        }
    }

private:
    std::vector<Pair> mPairs;
    std::map<std::string, double> mRealTime;
    std::set<std::string> mHasMedian;
};

} // namespace VelmarBench
