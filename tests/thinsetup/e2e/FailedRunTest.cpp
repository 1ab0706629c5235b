// Installs that fail for a reason of the machine's or the network's: each ends with a failing exit
// code that names the reason, and the same command, run again once the cause is gone, completes
// the install.

#include "EndToEndSupport.h"

#include <QDirIterator>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace EndToEndTest;

namespace {

// The machine's drive C moved onto a small file system of its own (tmpfs), in a mount namespace
// of the calling thread's own: what the run starts from this thread sees it, nothing outside the
// test does, and it goes with the case. Room is what the drive holds now plus `room` bytes.
class SmallDrive {
public:
    SmallDrive(const FreshMachine& machine, const std::string& folder, qint64 room)
        : mDrive(machine.at("C"))
    {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            mFailure = std::string("no mount namespace of its own: ") + std::strerror(errno);
            return;
        }
        struct stat st {};
        ::stat(mDrive.c_str(), &st);
        const std::string staging = folder + "/drive";
        ::mkdir(staging.c_str(), 0700);
        char options[96];
        std::snprintf(options, sizeof options, "size=4g,mode=%o,uid=%u,gid=%u", st.st_mode & 07777, st.st_uid, st.st_gid);
        if (::mount("tmpfs", staging.c_str(), "tmpfs", 0, options) != 0) {
            mFailure = std::string("no tmpfs: ") + std::strerror(errno);
            return;
        }
        const std::string copy = "cp -a '" + mDrive + "/.' '" + staging + "/'";
        if (std::system(copy.c_str()) != 0 || ::mount(staging.c_str(), mDrive.c_str(), nullptr, MS_MOVE, nullptr) != 0) {
            mFailure = "the drive's files were not moved onto it";
            ::umount2(staging.c_str(), MNT_DETACH);
            return;
        }
        mMounted = true;
        if (!setRoom(room))
            mFailure = std::string("not resized: ") + std::strerror(errno);
    }
    ~SmallDrive()
    {
        if (mMounted)
            ::umount2(mDrive.c_str(), MNT_DETACH);
    }
    SmallDrive(const SmallDrive&) = delete;
    SmallDrive& operator=(const SmallDrive&) = delete;

    // Empty once the drive is in place.
    const std::string& failure() const { return mFailure; }
    // Room for `room` more bytes than the drive holds now.
    bool setRoom(qint64 room)
    {
        struct statvfs fs {};
        if (::statvfs(mDrive.c_str(), &fs) != 0)
            return false;
        const qint64 used = static_cast<qint64>(fs.f_blocks - fs.f_bfree) * static_cast<qint64>(fs.f_frsize);
        const std::string options = "size=" + std::to_string(used + room);
        return ::mount(nullptr, mDrive.c_str(), nullptr, MS_REMOUNT, options.c_str()) == 0;
    }

private:
    std::string mDrive;
    std::string mFailure;
    bool mMounted = false;
};

// What the processes started meanwhile write to standard error (this process's own lines too)
// goes to a file, read back by text().
class CapturedStandardError {
public:
    explicit CapturedStandardError(const std::string& path)
        : mPath(path)
    {
        std::fflush(stderr);
        mSaved = ::dup(STDERR_FILENO);
        const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(file, STDERR_FILENO);
        ::close(file);
    }
    ~CapturedStandardError() { restore(); }
    CapturedStandardError(const CapturedStandardError&) = delete;
    CapturedStandardError& operator=(const CapturedStandardError&) = delete;

    // Ends the capture; what was captured.
    std::string text()
    {
        restore();
        return fileText(mPath);
    }

private:
    void restore()
    {
        if (mSaved < 0)
            return;
        std::fflush(stderr);
        ::dup2(mSaved, STDERR_FILENO);
        ::close(mSaved);
        mSaved = -1;
    }

    std::string mPath;
    int mSaved = -1;
};

class FailedRun : public EndToEnd {
protected:
    void SetUp() override
    {
        EndToEnd::SetUp();
        if (HasFatalFailure())
            return;
        usePackage();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(machine->allowSudo());
    }

    // The silent run, with what it wrote to standard error.
    int runSilently(std::string& standardError)
    {
        CapturedStandardError captured(folder + "/stderr.txt");
        const int code = machine->runSetup({QStringLiteral("/Silent")});
        standardError = captured.text();
        return code;
    }

    // Files below C whose name matches `pattern`.
    std::vector<std::string> filesBelowDrive(const QString& pattern) const
    {
        std::vector<std::string> found;
        QDirIterator it(QString::fromStdString(machine->at("C")), {pattern}, QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            found.push_back(it.next().toStdString());
        return found;
    }

    qint64 packageSize() const { return QFileInfo(platform.release().packagePath).size(); }

    // The bytes kept below every "Web Cache" folder of the drive.
    qint64 webCacheBytes() const
    {
        qint64 total = 0;
        QDirIterator caches(QString::fromStdString(machine->at("C")), {QStringLiteral("Web Cache")}, QDir::Dirs,
                            QDirIterator::Subdirectories);
        while (caches.hasNext()) {
            QDirIterator files(caches.next(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (files.hasNext())
                total += QFileInfo(files.next()).size();
        }
        return total;
    }
};

// A package that arrives whole but damaged fails its unpack (16) and is not kept: the same
// command downloads it afresh and installs. The complete install keeps no second copy of the
// package in the user's HTTP cache.
TEST_F(FailedRun, ADamagedDownloadIsFetchedAfreshByTheRerun)
{
    platform.script(Route::Package, LocalPlatform::Fault::Damaged, 1);
    std::string standardError;
    EXPECT_EQ(runSilently(standardError), 16) << logs(*machine);
    const std::string failed = fileText(machine->userLogPath());
    EXPECT_NE(failed.find("Unable to unpack update successfully"), std::string::npos) << failed;
    EXPECT_NE(failed.find("Staged update ZIP could not be unpacked; removing it"), std::string::npos) << failed;
    EXPECT_EQ(filesBelowDrive(QStringLiteral("VelmarUpdate_*")), std::vector<std::string>());

    EXPECT_EQ(runSilently(standardError), 0) << logs(*machine) << standardError;
    expectInstalled();
    EXPECT_EQ(platform.requests(Route::Package).size(), 2);
    EXPECT_LT(webCacheBytes(), packageSize() / 2);
}

// A drive that fills up during one step: the run ends with the step's code and names the
// system's error, not only the file (the log is on the full drive too: what it cannot take
// reaches standard error, and which of its rows that is depends on the room its last page had).
// The unfinished file goes, so that its room is free again. Once there is room, the same command
// downloads and installs.
struct FullDriveCase {
    const char* name;
    int packagesOfRoom; // the room left beyond 1 MiB, in package sizes
    int code;
    const char* reason;
    const char* systemError; // as the step words it
    const char* left;        // what the failed step must not leave behind
};

class FullDrive : public FailedRun, public ::testing::WithParamInterface<FullDriveCase> {};

TEST_P(FullDrive, TheRunSaysWhyAndTheRerunInstallsOnceThereIsRoom)
{
    const FullDriveCase c = GetParam();
    ASSERT_GT(packageSize(), 2 * 1024 * 1024) << "the package must not fit in 1 MiB";
    SmallDrive drive(*machine, folder, c.packagesOfRoom * packageSize() + 1024 * 1024);
    ASSERT_EQ(drive.failure(), "");
    std::string standardError;
    EXPECT_EQ(runSilently(standardError), c.code) << logs(*machine) << standardError;
    const std::string told = fileText(machine->userLogPath()) + standardError;
    EXPECT_NE(told.find(c.reason), std::string::npos) << told;
    EXPECT_NE(told.find(c.systemError), std::string::npos) << told;
    EXPECT_EQ(filesBelowDrive(QString::fromLatin1(c.left)), std::vector<std::string>());

    ASSERT_TRUE(drive.setRoom(4LL * packageSize() + 64 * 1024 * 1024));
    EXPECT_EQ(runSilently(standardError), 0) << logs(*machine) << standardError;
    expectInstalled();
    EXPECT_EQ(platform.requests(Route::Package).size(), 2);
}

const FullDriveCase kFullDriveCases[] = {
    {"Download", 0, 20, "IO error writing staged file: ", " ; No space left on device", "*.part"},
    {"Unpack", 1, 16, "Failed to unpack file.  Target filename: ", " ; 112 ; No space left on device", "VelmarUpdate_*"},
};

INSTANTIATE_TEST_SUITE_P(Steps, FullDrive, ::testing::ValuesIn(kFullDriveCases),
                         [](const ::testing::TestParamInfo<FullDriveCase>& info) { return std::string(info.param.name); });

} // namespace
