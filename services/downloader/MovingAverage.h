#pragma once
// The running mean of the last N samples.

#include <deque>

namespace Velmar {
namespace Downloader {

class MovingAverage {
public:
    explicit MovingAverage(unsigned window = 0) : mWindow(window) {}

    void addSample(double sample)
    {
        while (!mSamples.empty() && mSamples.size() >= mWindow) {
            mSum -= mSamples.front();
            mSamples.pop_front();
        }
        mSamples.push_back(sample);
        mSum += sample;
    }

    // Keeps at most `window` samples, the newest; 0 drops them all.
    void setWindow(unsigned window)
    {
        mWindow = window;
        if (window == 0) {
            mSum = 0;
            mSamples.clear();
            return;
        }
        while (mSamples.size() > window) {
            mSum -= mSamples.front();
            mSamples.pop_front();
        }
    }

    void reset(unsigned window)
    {
        mSum = 0;
        mSamples.clear();
        mWindow = window;
    }

    double mean() const { return mSamples.empty() ? 0.0 : mSum / static_cast<double>(mSamples.size()); }
    unsigned window() const { return mWindow; }
    std::size_t count() const { return mSamples.size(); }

private:
    double mSum = 0;
    unsigned mWindow = 0;
    std::deque<double> mSamples;
};

} // namespace Downloader
} // namespace Velmar
