// Jobs as the service makes them: a group of the cgroup v2 tree below the caller's own group,
// joined by the processes put into it and by what they start, removed once its last member has
// ended; and refused where the tree may not be written.

#include "oslayer/JobObject.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/Processes.h"

#include "helpers/ChildProcess.h"
#include "helpers/ScopedCgroup.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool exists(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

oslayer::ProcessHandle opened(pid_t pid)
{
    return oslayer::OpenProcess(oslayer::PROCESS_QUERY_LIMITED_INFORMATION, false, static_cast<oslayer::DWORD>(pid));
}

} // namespace

TEST(JobObject, MembersShareTheGroupWhichGoesWithTheLast)
{
    ASSERT_EQ(::geteuid(), 0u) << "the service makes jobs as root";
    VelmarTest::ScopedCgroup cgroup;
    ASSERT_TRUE(cgroup.entered());

    const oslayer::JobHandle job = oslayer::CreateJobObjectW(u"Game Job");
    ASSERT_TRUE(job.isValid()) << oslayer::GetLastError();
    const std::string group = cgroup.jobs() + "/Game Job";
    EXPECT_TRUE(exists(group));

    auto first = std::make_unique<VelmarTest::HeldChild>(std::vector<std::string> {"cat"});
    VelmarTest::HeldChild second({"sh", "-c", "cat; cat"}); // a shell and what it starts
    ASSERT_TRUE(oslayer::AssignProcessToJobObject(job, opened(first->pid())));
    // The same name opens the same job.
    const oslayer::JobHandle again = oslayer::CreateJobObjectW(u"Game Job");
    ASSERT_TRUE(again.isValid());
    ASSERT_TRUE(oslayer::AssignProcessToJobObject(again, opened(second.pid())));
    EXPECT_TRUE(endsWith(VelmarTest::cgroupOf(first->pid()), "/VelmarJobs/Game Job")) << VelmarTest::cgroupOf(first->pid());
    EXPECT_EQ(VelmarTest::cgroupOf(second.pid()), VelmarTest::cgroupOf(first->pid()));
    EXPECT_NE(VelmarTest::cgroupOf(::getpid()), VelmarTest::cgroupOf(first->pid()));

    // One member ends: the group stays for the other.
    first->wait();
    first.reset();
    std::ifstream members(group + "/cgroup.procs");
    std::stringstream listed;
    listed << members.rdbuf();
    EXPECT_NE(listed.str().find(std::to_string(second.pid()) + "\n"), std::string::npos) << listed.str();
    EXPECT_TRUE(exists(group));

    // The last ends: the group is removed.
    second.wait();
    EXPECT_TRUE(VelmarTest::waitUntilRemoved(cgroup.jobs(), "Game Job"));
}

TEST(JobObject, AGroupNoProcessJoinedIsNotKept)
{
    ASSERT_EQ(::geteuid(), 0u);
    VelmarTest::ScopedCgroup cgroup;
    ASSERT_TRUE(cgroup.entered());
    {
        const oslayer::JobHandle job = oslayer::CreateJobObjectW(u"lonely");
        ASSERT_TRUE(job.isValid());
        VelmarTest::HeldChild ended({"true"});
        ended.wait();
        EXPECT_FALSE(oslayer::AssignProcessToJobObject(job, opened(ended.pid())));
        EXPECT_TRUE(exists(cgroup.jobs() + "/lonely")); // while a handle names it
    }
    EXPECT_FALSE(exists(cgroup.jobs() + "/lonely"));
}

TEST(JobObject, RefusedWhereTheTreeMayNotBeWrittenOrTheNameIsNoName)
{
    ASSERT_EQ(::geteuid(), 0u);
    VelmarTest::ScopedCgroup cgroup;
    ASSERT_TRUE(cgroup.entered());
    for (const std::u16string& name : {std::u16string(), std::u16string(u"a/b"), std::u16string(u"."),
                                       std::u16string(u".."), std::u16string(256, u'j')}) {
        EXPECT_FALSE(oslayer::CreateJobObjectW(name).isValid());
        EXPECT_EQ(oslayer::GetLastError(), oslayer::ERROR_INVALID_NAME);
    }

    // An ordinary account may not write root's tree; nor may root where the tree is mounted
    // read-only.
    VelmarTest::expectPassInChild(
        [] {
            EXPECT_FALSE(oslayer::CreateJobObjectW(u"job").isValid());
            EXPECT_EQ(oslayer::GetLastError(), oslayer::ERROR_ACCESS_DENIED);
        },
        VelmarTest::nobodyUid(), VelmarTest::nobodyGid());
    VelmarTest::expectPassInChild([] {
        ASSERT_TRUE(VelmarTest::makeCgroupTreeReadOnly());
        EXPECT_FALSE(oslayer::CreateJobObjectW(u"job").isValid());
        EXPECT_NE(oslayer::GetLastError(), oslayer::ERROR_SUCCESS);
    });
    EXPECT_FALSE(exists(cgroup.jobs() + "/job"));
}
