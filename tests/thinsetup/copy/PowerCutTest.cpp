// A power cut during an update, played on a real file system: the install folder's drive is ext4
// on a loop device, and the disk as it stands at the moment of the cut is a copy of the loop
// device's backing file, taken while the file system is still mounted. The backing file holds what
// the file system has handed to the device and nothing of the dirty data still in the page cache,
// so the copy, once e2fsck has replayed its journal as a boot would, is what the machine finds
// after the power comes back.
#include "tests/thinsetup/support/InstallMachine.h"

#include "helpers/FreshProcess.h"

#include "ThinSetup/controllers/VelmarFolderController.h"
#include "oslayer/UniqueFd.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <linux/loop.h>
#include <map>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using InstallTest::InstallMachine;
using StagedTest::readFile;
using StagedTest::writeFile;
using Velmar::ThinSetup::ThinSetupError;

namespace {

constexpr off_t kDriveBytes = 96LL << 20;

// A loop block device over a file, let go once neither this owner nor a mount holds it.
class LoopDevice {
public:
    LoopDevice(const std::string& backing, bool readOnly)
    {
        const int mode = (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC;
        const oslayer::UniqueFd file(::open(backing.c_str(), mode));
        const oslayer::UniqueFd control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
        if (!file.isValid() || !control.isValid()) {
            mFailure = std::string(file.isValid() ? "/dev/loop-control" : backing) + ": " + std::strerror(errno);
            return;
        }
        // Another process may take the free device between the question and the set-up: ask again.
        for (int attempt = 0; attempt < 64; ++attempt) {
            const int number = ::ioctl(control.get(), LOOP_CTL_GET_FREE);
            if (number < 0) {
                mFailure = std::string("no free loop device: ") + std::strerror(errno);
                return;
            }
            const std::string path = "/dev/loop" + std::to_string(number);
            oslayer::UniqueFd device(::open(path.c_str(), mode));
            if (!device.isValid()) {
                mFailure = path + ": " + std::strerror(errno);
                return;
            }
            loop_config config {};
            config.fd = static_cast<__u32>(file.get());
            config.info.lo_flags = LO_FLAGS_AUTOCLEAR | (readOnly ? LO_FLAGS_READ_ONLY : 0);
            if (::ioctl(device.get(), LOOP_CONFIGURE, &config) == 0) {
                mDevice = std::move(device);
                mPath = path;
                return;
            }
            if (errno != EBUSY) {
                mFailure = path + " not set up: " + std::strerror(errno);
                return;
            }
        }
        mFailure = "every free loop device was taken by another process first";
    }

    // Empty once the device is set up.
    const std::string& failure() const { return mFailure; }
    const std::string& path() const { return mPath; }

private:
    oslayer::UniqueFd mDevice;
    std::string mPath;
    std::string mFailure;
};

// The process's writes to one block device held to `bytesPerSecond` while the object lives: a
// group of its own in the blkio tree, which it joins with all its threads and leaves at the end.
// What the kernel's flusher writes on its own account is not held.
class SlowWrites {
public:
    SlowWrites(const std::string& device, long bytesPerSecond)
    {
        std::ifstream groups("/proc/self/cgroup");
        for (std::string line; std::getline(groups, line);) {
            const size_t colon = line.find(':');
            if (colon != std::string::npos && line.compare(colon, 7, ":blkio:") == 0)
                mOriginal = "/sys/fs/cgroup/blkio" + line.substr(colon + 7);
        }
        struct stat st {};
        if (mOriginal.empty() || ::stat(device.c_str(), &st) != 0) {
            mFailure = "no blkio controller (cgroup v1) holds the process";
            return;
        }
        mGroup = mOriginal + "/velmar-slow-writes." + std::to_string(::getpid());
        const std::string limit = std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)) + " "
            + std::to_string(bytesPerSecond);
        if (::mkdir(mGroup.c_str(), 0755) != 0 || !put(mGroup + "/blkio.throttle.write_bps_device", limit)
            || !put(mGroup + "/cgroup.procs", std::to_string(::getpid())))
            mFailure = mGroup + ": " + std::strerror(errno);
    }
    ~SlowWrites()
    {
        if (mGroup.empty())
            return;
        put(mOriginal + "/cgroup.procs", std::to_string(::getpid()));
        ::rmdir(mGroup.c_str());
    }
    SlowWrites(const SlowWrites&) = delete;
    SlowWrites& operator=(const SlowWrites&) = delete;

    // Empty once the process's writes are held.
    const std::string& failure() const { return mFailure; }

private:
    static bool put(const std::string& file, const std::string& text)
    {
        const oslayer::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
        return fd.isValid() && ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

    std::string mOriginal;
    std::string mGroup;
    std::string mFailure;
};

class Mount {
public:
    Mount(const std::string& device, const std::string& at, unsigned long flags, const char* options)
        : mAt(at)
    {
        mMounted = ::mount(device.c_str(), at.c_str(), "ext4", flags, options) == 0;
        if (!mMounted)
            mFailure = device + " not mounted at " + at + ": " + std::strerror(errno);
    }
    ~Mount() { unmount(); }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;

    const std::string& failure() const { return mFailure; }
    bool unmount()
    {
        if (mMounted && ::umount2(mAt.c_str(), 0) == 0)
            mMounted = false;
        return !mMounted;
    }

private:
    std::string mAt;
    std::string mFailure;
    bool mMounted = false;
};

// Bytes that no cut, hole or stale block is mistaken for.
QByteArray pattern(int size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(((i / 4096 + seed) * 131 + i * 7) | 1);
    return bytes;
}

std::string summary(const QByteArray& bytes)
{
    return std::to_string(bytes.size()) + " bytes, SHA-256 "
        + QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(16).toStdString();
}

// A copy of the whole file read in one pass; what reads as zeros stays a hole in the copy.
bool copyWhole(const std::string& from, const std::string& to, std::string& failure)
{
    const oslayer::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    const oslayer::UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    std::vector<char> buffer(1 << 20);
    for (off_t at = 0; in.isValid() && out.isValid();) {
        const ssize_t got = ::pread(in.get(), buffer.data(), buffer.size(), at);
        if (got == 0)
            return ::ftruncate(out.get(), at) == 0;
        if (got < 0)
            break;
        const bool zeros = std::all_of(buffer.begin(), buffer.begin() + got, [](char byte) { return byte == 0; });
        if (!zeros && ::pwrite(out.get(), buffer.data(), static_cast<size_t>(got), at) != got)
            break;
        at += got;
    }
    failure = "the disk was not copied: " + std::string(std::strerror(errno));
    return false;
}

class PowerCut : public ::testing::Test {
protected:
    // True when the case goes on here, in a process of its own in a mount namespace of its own;
    // otherwise runs it there and tells what the control came to.
    bool inOwnMountNamespace()
    {
        if (VelmarTest::inFreshProcess())
            return true;
        EXPECT_EQ(::geteuid(), 0u) << "the test needs root: it sets up loop devices and mounts a file system";
        if (::geteuid() != 0)
            return false;
        std::string output;
        EXPECT_EQ(VelmarTest::runCurrentTestInFreshProcess(&output, "unshare --mount --propagation private"), 0)
            << output;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("control:", 0) == 0)
                std::cout << line << '\n';
        return false;
    }

    // In the case's own mount namespace, the old install on a drive of its own and the new version
    // staged; false when the case goes no further here.
    bool updateReady()
    {
        if (!inOwnMountNamespace())
            return false;
        prepareUpdate();
        return !HasFatalFailure();
    }

    // The old install on a drive of its own, long on the disk, and the new version staged.
    void prepareUpdate()
    {
        makeDrive();
        if (HasFatalFailure())
            return;
        drive = std::make_unique<LoopDevice>(image, false);
        ASSERT_EQ(drive->failure(), "") << "the test needs a loop device (root, /dev/loop-control)";
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(programFiles)));
        old = {{QStringLiteral("Velmar.exe"), pattern(300 << 10, 1)},
               {QStringLiteral("data/big.bin"), pattern(3 << 20, 2)},
               {QStringLiteral("data/a.txt"), "old a"},
               {QStringLiteral("data/z.txt"), pattern(10 << 10, 3)},
               {QStringLiteral("data/kept.txt"), pattern(20 << 10, 4)}};
        {
            Mount clean(drive->path(), programFiles, MS_NOATIME, "");
            ASSERT_EQ(clean.failure(), "");
            for (const auto& file : old)
                writeFile(machine.installed(file.first), file.second);
            ASSERT_TRUE(clean.unmount()) << std::strerror(errno);
        }
        // The file system orders nothing for the copy: data goes to the disk on its own schedule
        // (writeback), a rename over a file does not push that file's data out (noauto_da_alloc),
        // and the journal commits only when asked to (commit=600). What is on the disk before the
        // new names is what the copy itself put there.
        mounted = std::make_unique<Mount>(drive->path(), programFiles, MS_NOATIME,
                                          "data=writeback,noauto_da_alloc,commit=600");
        ASSERT_EQ(mounted->failure(), "");
        package = {{QStringLiteral("data/big.bin"), pattern(4 << 20, 5)},
                   {QStringLiteral("data/a.txt"), pattern(5000, 6)},
                   {QStringLiteral("data/z.txt"), pattern(10 << 10, 7)},
                   {QStringLiteral("data/deep/new.bin"), pattern(700 << 10, 8)}};
        const QString placed =
            machine.placeRecorder(QStringLiteral("../../../staging-source/Velmar.exe")).path().c_str();
        QDir().mkpath(machine.staged());
        ASSERT_TRUE(QFile::copy(placed, machine.staged() + QStringLiteral("/Velmar.exe")));
        machine.writeStaged(package);
        machine.record(InstallTest::kVersion);
        package[QStringLiteral("Velmar.exe")] = readFile(placed);
    }

    // And the disk is slow for the copy: what it starts to write and does not wait for is still
    // on its way when the new names are committed.
    std::unique_ptr<SlowWrites> slowDisk() const { return std::make_unique<SlowWrites>(drive->path(), 1 << 20); }

    ThinSetupError copyStep()
    {
        Velmar::ThinSetup::VelmarFolderController folderController(machine.details());
        return machine.ctl().copyStagedClientUpdateFiles(&folderController);
    }

    // The machine as the power comes back: the disk as it is now, checked by the boot's e2fsck
    // (which replays the journal), mounted read-only.
    void cutPower()
    {
        // What the machine writes last and never flushes; the cut should take it.
        control = pattern(1 << 20, 9);
        writeFile(QString::fromStdString(programFiles + "/control.bin"), control);
        const std::string cut = machine.root.at("cut.img");
        std::string failure;
        ASSERT_TRUE(copyWhole(image, cut, failure)) << failure;
        int status = -1;
        fsck = VelmarTest::runShell("e2fsck -f -y '" + cut + "' 2>&1", &status);
        ASSERT_TRUE(status >= 0 && status < 4) << "e2fsck left errors (" << status << "):\n" << fsck;
        cutDrive = std::make_unique<LoopDevice>(cut, true);
        ASSERT_EQ(cutDrive->failure(), "");
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(afterCut)));
        cutMount = std::make_unique<Mount>(cutDrive->path(), afterCut, MS_RDONLY | MS_NOATIME, "");
        ASSERT_EQ(cutMount->failure(), "");
    }

    // What each name of the package and the old install holds after the cut: "new", "old",
    // "missing", or the size and digest of what stands there.
    std::map<std::string, std::string> installAfterCut() const
    {
        std::map<std::string, std::string> found;
        std::map<QString, QByteArray> names = old;
        names.insert(package.begin(), package.end());
        for (const auto& name : names) {
            const QString path = QString::fromStdString(afterCut) + QStringLiteral("/Velmar/") + name.first;
            const QByteArray bytes = readFile(path);
            std::string& state = found[name.first.toStdString()];
            if (!QFile::exists(path))
                state = "missing";
            else if (package.count(name.first) && bytes == package.at(name.first))
                state = "new";
            else if (old.count(name.first) && bytes == old.at(name.first))
                state = "old";
            else
                state = summary(bytes);
        }
        return found;
    }

    // Shows that the copy is the disk after a cut, not a flushed one. The kernel may write the
    // control back early of its own accord, so it is told, not judged.
    void tellControl() const
    {
        const QString path = QString::fromStdString(afterCut) + QStringLiteral("/control.bin");
        const QByteArray after = readFile(path);
        std::cout << "control: the unflushed file "
                  << (!QFile::exists(path)    ? std::string("is missing after the cut")
                          : after == control  ? std::string("survived the cut whole (written back early)")
                                              : "is cut to " + std::to_string(after.size()) + " of "
                                                    + std::to_string(control.size()) + " bytes")
                  << std::endl;
    }

    InstallMachine machine;
    const std::string image = machine.root.at("drive.img");
    const std::string programFiles = machine.root.at("C/Program Files (x86)");
    const std::string afterCut = machine.root.at("after-cut");
    std::map<QString, QByteArray> old;
    std::map<QString, QByteArray> package;
    std::string fsck; // what the boot's check said
    QByteArray control;
    std::unique_ptr<LoopDevice> drive;
    std::unique_ptr<Mount> mounted;
    std::unique_ptr<LoopDevice> cutDrive;
    std::unique_ptr<Mount> cutMount;

private:
    void makeDrive() const
    {
        const oslayer::UniqueFd file(::open(image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        ASSERT_TRUE(file.isValid() && ::ftruncate(file.get(), kDriveBytes) == 0) << std::strerror(errno);
        int status = -1;
        // Inode tables and journal made now: no background thread of the file system writes later.
        const std::string output = VelmarTest::runShell(
            "mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 '" + image + "' 2>&1", &status);
        ASSERT_EQ(status, 0) << "mkfs.ext4 (e2fsprogs) is needed: " << output;
    }
};

// The cut comes the moment the copy step has put the new files under their names and returned (a
// state the test waits for, not a time): the update is done as far as the step can tell, so every
// name holds its new file whole. A name that still holds the old file lost its rename; one that
// holds neither lost the new file's bytes, which went to disk after its new name did.
TEST_F(PowerCut, RightAfterTheCopyEveryInstalledFileIsWhole)
{
    if (!updateReady())
        return;
    ThinSetupError error = ThinSetupError::kNoError;
    {
        const auto slow = slowDisk();
        ASSERT_EQ(slow->failure(), "");
        error = copyStep();
    }
    ASSERT_TRUE(error.isNoError()) << error.toString().toStdString();
    cutPower();
    if (HasFatalFailure())
        return;
    const std::map<std::string, std::string> expected = {{"Velmar.exe", "new"},       {"data/a.txt", "new"},
                                                         {"data/big.bin", "new"},     {"data/deep/new.bin", "new"},
                                                         {"data/kept.txt", "old"},    {"data/z.txt", "new"}};
    EXPECT_EQ(installAfterCut(), expected) << fsck;
    tellControl();
}

// Whether the main thread of `process` is inside the system call `number` now.
bool inSystemCall(pid_t process, long number)
{
    std::ifstream file("/proc/" + std::to_string(process) + "/syscall");
    long current = -1;
    return file >> current && current == number;
}

// The cut comes while the copy step flushes its copies, before it has renamed anything: the step
// is stopped in that flush and halts as the flush returns. The new names are not on the disk yet,
// so every installed file is there whole as the old install had it, and a file new to the package
// is not there at all.
TEST_F(PowerCut, BeforeTheRenamesTheOldInstallIsWhole)
{
    if (!updateReady())
        return;
    const auto slow = slowDisk();
    ASSERT_EQ(slow->failure(), "");
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(copyStep().isNoError() ? 0 : 1);
    // At the slow disk's pace the flush lasts seconds.
    bool flushing = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    siginfo_t ended {};
    while (!flushing && ended.si_pid == 0 && std::chrono::steady_clock::now() < deadline) {
        flushing = inSystemCall(child, SYS_syncfs);
        ::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOHANG | WNOWAIT);
    }
    ::kill(child, SIGSTOP);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    const bool stopped = WIFSTOPPED(status);
    if (flushing && stopped)
        cutPower();
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(flushing) << "the copy step was not seen flushing its copies";
    ASSERT_TRUE(stopped);
    if (HasFatalFailure())
        return;
    const std::map<std::string, std::string> expected = {{"Velmar.exe", "old"},       {"data/a.txt", "old"},
                                                         {"data/big.bin", "old"},     {"data/deep/new.bin", "missing"},
                                                         {"data/kept.txt", "old"},    {"data/z.txt", "old"}};
    EXPECT_EQ(installAfterCut(), expected) << fsck;
    tellControl();
}

} // namespace
