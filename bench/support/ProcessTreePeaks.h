#pragma once
// The peak resident size of every process a benchmark starts, while they run: a thread walks the
// benchmark's process tree (/proc/<pid>/task/<tid>/children) every 10 ms and keeps each process's
// high-water mark (VmHWM), which the kernel keeps for the process's whole life, so a sample shortly
// before its end holds its peak but for the growth of its last 10 ms. The benchmark becomes a
// subreaper, so processes that detach from their parent (a launched client, a daemon) stay in the
// tree. A process that executes another program starts a record of its own (exec resets the mark).

#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace VelmarBench {

class ProcessTreePeaks {
public:
    struct Peak {
        std::string name; // the program's, "/root" added when it runs as root
        int64_t kib = 0;
        int64_t anonKib = 0; // the largest sampled share of anonymous memory (heap, stacks)
        int64_t fileKib = 0; // and of mapped files (the program's own, views of files)
    };

    // Processes in `leftOut` (and what they start) are not followed.
    explicit ProcessTreePeaks(std::set<pid_t> leftOut = {}) : mLeftOut(std::move(leftOut))
    {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        mThread = std::thread([this] {
            std::unique_lock<std::mutex> lock(mMutex);
            while (!mStop) {
                lock.unlock();
                sample();
                lock.lock();
                mWake.wait_for(lock, std::chrono::milliseconds(10), [this] { return mStop; });
            }
        });
    }
    ~ProcessTreePeaks() { stop(); }
    ProcessTreePeaks(const ProcessTreePeaks&) = delete;
    ProcessTreePeaks& operator=(const ProcessTreePeaks&) = delete;

    void stop()
    {
        {
            const std::lock_guard<std::mutex> lock(mMutex);
            mStop = true;
        }
        mWake.notify_all();
        if (mThread.joinable())
            mThread.join();
    }

    // Reaps the processes that ended after their parent did and came to this one (after stop(),
    // once the benchmark has waited for its own children).
    static void reapOrphans()
    {
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }

    // Every process seen (after stop()), the ones that ran another program once per program.
    std::vector<Peak> peaks() const
    {
        std::vector<Peak> all = mDone;
        for (const auto& [pid, peak] : mLive)
            all.push_back(peak);
        return all;
    }

    // The largest peak of the processes whose name starts with `prefix` (KiB; 0 when none).
    int64_t largest(const std::string& prefix) const
    {
        int64_t most = 0;
        for (const Peak& peak : peaks())
            if (peak.name.compare(0, prefix.size(), prefix) == 0)
                most = std::max(most, peak.kib);
        return most;
    }

    // For each program, largest first: how many processes ran it and the largest peak of one of
    // them, with the largest anonymous and file shares sampled.
    std::string summary() const
    {
        struct Entry {
            int count = 0;
            Peak most;
        };
        std::map<std::string, Entry> byName;
        for (const Peak& peak : peaks()) {
            Entry& entry = byName[peak.name];
            ++entry.count;
            entry.most.kib = std::max(entry.most.kib, peak.kib);
            entry.most.anonKib = std::max(entry.most.anonKib, peak.anonKib);
            entry.most.fileKib = std::max(entry.most.fileKib, peak.fileKib);
        }
        std::vector<std::pair<std::string, Entry>> sorted(byName.begin(), byName.end());
        std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second.most.kib > b.second.most.kib; });
        std::string text;
        char line[200];
        for (const auto& [name, entry] : sorted) {
            std::snprintf(line, sizeof line, "  %-21s x%-3d peak %8.1f MiB (anonymous %7.1f, files %7.1f)\n", name.c_str(),
                          entry.count, static_cast<double>(entry.most.kib) / 1024.0,
                          static_cast<double>(entry.most.anonKib) / 1024.0, static_cast<double>(entry.most.fileKib) / 1024.0);
            text += line;
        }
        return text;
    }

private:
    static std::vector<pid_t> childrenOf(pid_t pid)
    {
        std::vector<pid_t> children;
        const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
        DIR* dir = ::opendir(tasks.c_str());
        if (!dir)
            return children;
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream file(tasks + "/" + entry->d_name + "/children");
            pid_t child = 0;
            while (file >> child)
                children.push_back(child);
        }
        ::closedir(dir);
        return children;
    }

    // Name and VmHWM (KiB); false when the process is gone.
    static bool status(pid_t pid, Peak& peak)
    {
        std::ifstream file("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        bool named = false;
        while (std::getline(file, line)) {
            if (line.compare(0, 5, "Name:") == 0) {
                std::istringstream(line.substr(5)) >> peak.name;
                named = true;
            } else if (line.compare(0, 4, "Uid:") == 0) {
                std::istringstream ids(line.substr(4));
                long real = -1;
                long effective = -1;
                ids >> real >> effective;
                if (effective == 0)
                    peak.name += "/root";
            } else if (line.compare(0, 6, "VmHWM:") == 0) {
                peak.kib = std::strtoll(line.c_str() + 6, nullptr, 10);
            } else if (line.compare(0, 8, "RssAnon:") == 0) {
                peak.anonKib = std::strtoll(line.c_str() + 8, nullptr, 10);
            } else if (line.compare(0, 8, "RssFile:") == 0) {
                peak.fileKib = std::strtoll(line.c_str() + 8, nullptr, 10);
            }
        }
        return named;
    }

    void sample()
    {
        std::vector<pid_t> walk = childrenOf(::getpid());
        std::set<pid_t> seen;
        while (!walk.empty()) {
            const pid_t pid = walk.back();
            walk.pop_back();
            if (mLeftOut.count(pid) || !seen.insert(pid).second)
                continue;
            Peak now;
            if (status(pid, now)) {
                auto known = mLive.find(pid);
                if (known != mLive.end() && known->second.name != now.name) {
                    mDone.push_back(known->second);
                    mLive.erase(known);
                    known = mLive.end();
                }
                if (known == mLive.end())
                    mLive[pid] = now;
                else {
                    known->second.kib = std::max(known->second.kib, now.kib);
                    known->second.anonKib = std::max(known->second.anonKib, now.anonKib);
                    known->second.fileKib = std::max(known->second.fileKib, now.fileKib);
                }
            }
            for (const pid_t child : childrenOf(pid))
                walk.push_back(child);
        }
        // The ones that ended keep their last mark.
        for (auto it = mLive.begin(); it != mLive.end();) {
            if (!seen.count(it->first)) {
                mDone.push_back(it->second);
                it = mLive.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::set<pid_t> mLeftOut;
    std::map<pid_t, Peak> mLive;
    std::vector<Peak> mDone;
    std::mutex mMutex;
    std::condition_variable mWake;
    bool mStop = false;
    std::thread mThread;
};

} // namespace VelmarBench
