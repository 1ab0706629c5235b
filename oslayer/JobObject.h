#pragma once
// Job objects: a named job is a group in the cgroup v2 hierarchy (never a v1 controller's), below
// a subtree "VelmarJobs" of the calling process's own group, named by the job's name. Its members
// are the processes put into it and, as in a job, whatever they start. A group is removed once its
// last member has ended (JobGroupReaper). Where that tree is missing or the caller may not write
// it, a job cannot be opened.

#include "oslayer/Processes.h"
#include "oslayer/UniqueFd.h"
#include "oslayer/WinError.h"

#include <memory>
#include <string>

namespace oslayer {

// The name of the subtree that holds the jobs, inside the process's own group.
constexpr const char* kJobSubtree = "VelmarJobs";

// The job's group and the subtree that holds it, each opened once (no link followed). When the
// last handle goes, a group that has no members (any more) is removed.
struct JobGroup {
    UniqueFd subtree;
    UniqueFd group;
    std::string name;
    ~JobGroup();
};

struct JobHandle {
    std::string name;
    std::shared_ptr<JobGroup> job;
    bool isValid() const { return job && job->group.isValid(); }
};

// Opens the job of that name, or makes it. ERROR_INVALID_NAME for an empty name, one with "/" or
// NUL, "." or "..", or one longer than 255 bytes; ERROR_NOT_SUPPORTED where no cgroup v2 tree is
// mounted or the process's group is not in it; else the error of making or opening the group
// (ERROR_ACCESS_DENIED where the tree may not be written).
JobHandle CreateJobObjectW(const std::u16string& name);

// Puts the process into the job's group. A group that no process joined is removed again; one
// that did is removed once it is empty.
bool AssignProcessToJobObject(const JobHandle& job, const ProcessHandle& process);

// The folder of the cgroup v2 tree that holds the calling process ("<mount>/<own group>"), or
// empty where there is none.
std::string OwnCgroupFolder();

} // namespace oslayer
