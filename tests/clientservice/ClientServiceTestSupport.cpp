#include "ClientServiceTestSupport.h"

#include "helpers/ChildProcess.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ClientServiceTest {

HeldProgram::HeldProgram(const std::string& path, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment, bool asNobody, const std::string& output,
                         bool signalsReady)
    : mPath(path)
{
    int input[2];
    int execd[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(execd, O_CLOEXEC) != 0)
        return;
    std::vector<std::string> argvText {path};
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : argvText)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText = environment;
    std::vector<char*> envp;
    for (std::string& text : envText)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    const uid_t uid = VelmarTest::nobodyUid();
    const gid_t gid = VelmarTest::nobodyGid();
    mPid = ::fork();
    if (mPid == 0) {
        ::dup2(input[0], 0);
        if (signalsReady && execd[1] == 3)
            ::fcntl(3, F_SETFD, 0);
        else if (signalsReady)
            ::dup2(execd[1], 3); // a copy that the exec keeps open
        if (!output.empty()) {
            const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (out < 0 || ::fchown(out, asNobody ? uid : 0, asNobody ? gid : 0) != 0)
                ::_exit(125);
            ::dup2(out, 1);
        }
        if (asNobody && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
            ::_exit(126);
        ::execve(path.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(input[0]);
    mInput = input[1];
    // The exec closes the child's end: from then on its image is `path`. A program that signals
    // keeps a copy until it has written its byte.
    ::close(execd[1]);
    char byte = 0;
    while (::read(execd[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(execd[0]);
}

HeldProgram::~HeldProgram()
{
    end();
    if (mInput >= 0)
        ::close(mInput);
}

void HeldProgram::sendLine()
{
    (void)!::write(mInput, "\n", 1);
}

int HeldProgram::end()
{
    if (mPid > 0 && !mReaped) {
        ::kill(mPid, SIGKILL);
        while (::waitpid(mPid, &mStatus, 0) < 0 && errno == EINTR) {
        }
        mReaped = true;
    }
    return mStatus;
}

bool HeldProgram::endedWithin(int timeoutMs)
{
    if (mReaped)
        return true;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, mPid, 0));
    if (pidfd < 0)
        return false;
    pollfd fd {pidfd, POLLIN, 0};
    const bool ended = ::poll(&fd, 1, timeoutMs) == 1;
    ::close(pidfd);
    if (ended && ::waitpid(mPid, &mStatus, 0) == mPid)
        mReaped = true;
    return mReaped;
}

std::string copyProgram(const std::string& from, const std::string& to)
{
    QFile::remove(QString::fromStdString(to));
    QFile::copy(QString::fromStdString(from), QString::fromStdString(to));
    ::chmod(to.c_str(), 0755);
    return to;
}

QStringList LogLines::take()
{
    QStringList lines;
    for (const VelmarTest::LogRecorder::Statement& statement : mRecorder.take())
        lines << statement.second;
    return lines;
}

bool LogLines::contains(const QString& text) { return mRecorder.anyContains(text); }

} // namespace ClientServiceTest
