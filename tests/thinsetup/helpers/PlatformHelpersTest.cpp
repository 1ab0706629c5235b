// The setup's Windows helpers on a fresh machine root, with real processes and an ordinary user.
#include "ThinSetup/util/PlatformHelpers.h"

#include "helpers/ChildProcess.h"
#include "helpers/ProcessState.h"
#include "helpers/TestEnvironment.h"
#include "helpers/VersionSection.h"

#include "oslayer/ExitCode.h"
#include "oslayer/Files.h"
#include "oslayer/MachineRoot.h"
#include "oslayer/SecurityInfo.h"
#include "oslayer/ShellLink.h"
#include "oslayer/Utf.h"

#include "services/log/Logger.h"
#include "services/restrictedaccessmode/RestrictedAccessModeService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

using Velmar::ThinSetup::PlatformHelpers;
using Velmar::ThinSetup::ThinSetupError;

namespace {

// The log rows made while it lives.
class LogRows {
public:
    LogRows()
    {
        mConnection = QObject::connect(Velmar::Services::Logger::Instance(), &Velmar::Services::Logger::onNewLogEntry,
                                       [this](Velmar::Services::LogMsgType, const QString&, const QString& message,
                                              const QString&, int) {
                                           std::lock_guard<std::mutex> lock(mMutex);
                                           mRows << message;
                                       });
    }
    ~LogRows() { QObject::disconnect(mConnection); }
    QStringList take()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return std::exchange(mRows, {});
    }

private:
    QMetaObject::Connection mConnection;
    std::mutex mMutex;
    QStringList mRows;
};

void writeFile(const QString& path, const QByteArray& content = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QString octalMode(const QString& path)
{
    struct stat st {};
    if (::lstat(path.toUtf8().constData(), &st) != 0)
        return QStringLiteral("none");
    return QString::number(st.st_mode & 07777, 8);
}

QString keptSddl(const QString& path)
{
    oslayer::SecurityDescriptor descriptor;
    if (oslayer::GetNamedSecurityInfoW(path.toStdU16String(), oslayer::SE_FILE_OBJECT,
                                       oslayer::DACL_SECURITY_INFORMATION, descriptor) != oslayer::ERROR_SUCCESS)
        return QStringLiteral("none");
    return QStringLiteral("D:") + QString::fromStdString(descriptor.dacl);
}

QString tempDir()
{
    return QString::fromStdString(VelmarTest::makeTempDir());
}

// ---- quoting and starting ----

TEST(PlatformHelpersQuoting, QuotesWhatTheCommandLineParserWouldSplitOrChange)
{
    const struct {
        QString text;
        QString quoted;
    } cases[] = {
        {QStringLiteral("word"), QStringLiteral("word")},
        {QString(), QStringLiteral("\"\"")},
        {QStringLiteral("two words"), QStringLiteral("\"two words\"")},
        {QStringLiteral("tab\there"), QStringLiteral("\"tab\there\"")},
        {QStringLiteral("line\nbreak"), QStringLiteral("\"line\nbreak\"")},
        {QStringLiteral("vertical\vtab"), QStringLiteral("\"vertical\vtab\"")},
        {QStringLiteral("say\"hi"), QStringLiteral("\"say\\\"hi\"")},
        {QStringLiteral("a\\\\\"b"), QStringLiteral("\"a\\\\\\\\\\\"b\"")},
        {QStringLiteral("C:\\Program Files\\Velmar\\"), QStringLiteral("\"C:\\Program Files\\Velmar\\\\\"")},
        {QStringLiteral("C:\\dir\\file"), QStringLiteral("\"C:\\dir\\file\"")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlatformHelpers::quoteArgument(c.text), c.quoted) << c.text.toStdString();
}

TEST(PlatformHelpersQuoting, TextsWithBlanksMatchPythonsList2cmdline)
{
    ASSERT_TRUE(VelmarTest::haveProgram("python3"));
    const QStringList texts = {QStringLiteral("a b"), QStringLiteral("tab\tin"), QStringLiteral("C:\\Program Files\\"),
                               QStringLiteral("say \"hi\" now"), QStringLiteral("x\\\\\" y"),
                               QStringLiteral(" lead"), QStringLiteral("trail\\\\ ")};
    for (const QString& text : texts) {
        QProcess python;
        python.start(QStringLiteral("python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import subprocess,sys;sys.stdout.write(subprocess.list2cmdline(sys.argv[1:]))"),
                      text});
        ASSERT_TRUE(python.waitForFinished(30000));
        EXPECT_EQ(PlatformHelpers::quoteArgument(text), QString::fromUtf8(python.readAllStandardOutput()))
            << text.toStdString();
    }
}

TEST(PlatformHelpersLaunch, AProgramReceivesExactlyItsArgumentsAndItsExitCodeComesBack)
{
    ASSERT_TRUE(VelmarTest::haveProgram("python3"));
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    const QString record = tempDir() + QStringLiteral("/args.json");
    const QStringList given = {QString(), QStringLiteral("two words"), QStringLiteral("tab\tin"),
                               QStringLiteral("line\nbreak"), QStringLiteral("v\vt"), QStringLiteral("say \"hi\""),
                               QStringLiteral("back\\\\\"slash"), QStringLiteral("C:\\end\\"),
                               QStringLiteral("--token=abc")};
    const QString script = QStringLiteral(
        "import json,sys;open(sys.argv[1],'w').write(json.dumps(sys.argv[3:]));sys.exit(int(sys.argv[2]))");
    for (const int code : {3, -1}) {
        int exitCode = 1234;
        const ThinSetupError error = PlatformHelpers::launchExecutableWithArgs(
            python, QDir::tempPath(),
            QStringList {QStringLiteral("-c"), script, record, QString::number(code)} + given, true, false, exitCode);
        EXPECT_TRUE(error.isNoError()) << error.toString().toStdString();
        EXPECT_TRUE(oslayer::ExitCodeEquals(exitCode, code)) << exitCode;
        QFile file(record);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QStringList received;
        for (const QJsonValue& value : QJsonDocument::fromJson(file.readAll()).array())
            received << value.toString();
        EXPECT_EQ(received, given);
    }
}

TEST(PlatformHelpersLaunch, FailuresAreTypedAndARefusedPromptMayBeRetried)
{
    int exitCode = 99;
    ThinSetupError error = PlatformHelpers::launchExecutableWithArgs(
        tempDir() + QStringLiteral("/missing.exe"), QString(), {}, true, false, exitCode);
    EXPECT_EQ(error.type, ThinSetupError::kLaunchExecutableFailed);
    EXPECT_EQ(error.code, 2);
    EXPECT_EQ(exitCode, 0);

    // Texts the shell would cut are refused rather than cut.
    error = PlatformHelpers::launchExecutableWithArgs(QStringLiteral("/bin/true"), QString(),
                                                      {QString(2047, QLatin1Char('a'))}, true, false, exitCode);
    EXPECT_EQ(error.type, ThinSetupError::kInternalParameterError);
    error = PlatformHelpers::launchExecutableWithArgs(QStringLiteral("/") + QString(259, QLatin1Char('b')), QString(),
                                                      {}, true, false, exitCode);
    EXPECT_EQ(error.type, ThinSetupError::kInternalParameterError);

    // An ordinary user whom nothing lets elevate: the prompt counts as declined.
    const int status = VelmarTest::runAsNobody([] {
        int code = 0;
        const ThinSetupError refused =
            PlatformHelpers::launchExecutableWithArgs(QStringLiteral("/bin/true"), QString(), {}, true, true, code);
        return refused.type == ThinSetupError::kLaunchExecutableFailedUserCanceled && refused.code == 1223 &&
                       refused.retryable == 1
                   ? 0
                   : 10 + refused.type;
    });
    EXPECT_EQ(status, 0);
}

TEST(PlatformHelpersLaunch, TheElevatedCopyGetsElevatedFirstAndTelemetryHearsOfIt)
{
    const QString folder = tempDir();
    const QString probe = folder + QStringLiteral("/VelmarThinSetupInternal.exe");
    ASSERT_TRUE(QFile::copy(QStringLiteral(HELPERS_PROBE), probe));
    const QString record = QString::fromStdString(oslayer::MachineRoot() + "/args.txt");
    QProcess process;
    process.start(probe, {QStringLiteral("elevate")});
    ASSERT_TRUE(process.waitForFinished(60000));
    const QString output = QString::fromUtf8(process.readAllStandardOutput());
    // Run as root here, so "runas" starts the copy directly; its exit code comes back.
    EXPECT_TRUE(output.contains(QStringLiteral("event INST/THIN/EREQ"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("result 0 0 3"))) << output.toStdString();
    QFile file(record);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()),
              QStringLiteral("/Elevated\n/InstallPath:C:\\Program Files (x86)\\Velmar\n/locale:en_US\n"));
}

// ---- deleting ----

TEST(PlatformHelpersDelete, AHolderIsEndedAndTheFileThenLocked)
{
    // The ended holder never reads its release any more.
    const VelmarTest::ScopedSignalIgnored sigpipe(SIGPIPE);
    const QString path = tempDir() + QStringLiteral("/held.dll");
    writeFile(path);
    VelmarTest::ForkedHolder holder([&](const VelmarTest::ForkedHolder::Keep& keep) {
        oslayer::FileHandle file = oslayer::CreateFileW(path.toStdU16String(), oslayer::GENERIC_READ, 0,
                                                        oslayer::OPEN_EXISTING, 0);
        keep(file.valid());
    });
    ASSERT_TRUE(holder.holding());
    oslayer::FileHandle handle;
    const ThinSetupError error = PlatformHelpers::getFileDeleteHandle(path, handle);
    EXPECT_TRUE(error.isNoError()) << error.toString().toStdString();
    EXPECT_TRUE(handle.valid());
    EXPECT_NE(holder.release(), 0) << "the holder was ended, not released";
}

TEST(PlatformHelpersDelete, MissingFilesAndTheOwnProcess)
{
    LogRows log;
    oslayer::FileHandle handle;
    ThinSetupError error = PlatformHelpers::getFileDeleteHandle(tempDir() + QStringLiteral("/none"), handle);
    EXPECT_TRUE(error.isNoError());
    EXPECT_FALSE(handle.valid());
    EXPECT_TRUE(log.take().isEmpty()) << "a missing file is no failure to log";

    error = PlatformHelpers::killProcess(::getpid());
    EXPECT_EQ(error.type, ThinSetupError::kTerminateProcessFailed);
    EXPECT_EQ(error.code, 0);

    EXPECT_EQ(PlatformHelpers::deleteFileRobust(QString()).type, ThinSetupError::kInternalParameterError);
    EXPECT_TRUE(PlatformHelpers::deleteFileRobust(tempDir() + QStringLiteral("/none")).isNoError());
    EXPECT_EQ(PlatformHelpers::deletePathRobust(QString()).type, ThinSetupError::kInternalParameterError);
    EXPECT_TRUE(PlatformHelpers::deletePathRobust(tempDir() + QStringLiteral("/none")).isNoError());
}

TEST(PlatformHelpersDelete, WithoutThePrivilegedServiceAFileOfRootStaysAndTheDeleteFails)
{
    // An ordinary user cannot delete root's file in root's folder and has no service to ask.
    const std::string shared = VelmarTest::makeSharedTempDir();
    const std::string folder = shared + "/Staged";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const QString path = QString::fromStdString(folder + "/package.zip");
    writeFile(path);
    const int status = VelmarTest::runAsNobody([&] {
        const ThinSetupError error = PlatformHelpers::deleteFileRobust(path);
        return error.type == ThinSetupError::kLaunchExecutableFailed ? 0 : 10 + error.type;
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(QFileInfo::exists(path));
}

TEST(PlatformHelpersDelete, APathIsRemovedWithItsDotFilesButLinksAreNotFollowed)
{
    const QString base = tempDir();
    const QString outside = base + QStringLiteral("/outside");
    writeFile(outside + QStringLiteral("/keep.txt"));
    const QString tree = base + QStringLiteral("/Staged");
    writeFile(tree + QStringLiteral("/.hidden"));
    writeFile(tree + QStringLiteral("/sub/deeper/file.bin"));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/keep.txt"), tree + QStringLiteral("/sub/link.txt")));
    ASSERT_TRUE(QFile::link(outside, tree + QStringLiteral("/folderlink")));

    const ThinSetupError error = PlatformHelpers::deletePathRobust(tree);
    EXPECT_TRUE(error.isNoError()) << error.toString().toStdString();
    EXPECT_FALSE(QFileInfo::exists(tree));
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/keep.txt")));
}

// ---- versions ----

TEST(PlatformHelpersVersions, FileVersionsAndNamedValues)
{
    QString version;
    ThinSetupError error = PlatformHelpers::getBinaryVersionPC(QStringLiteral(SETUP_PROGRAM), version);
    EXPECT_TRUE(error.isNoError());
    EXPECT_EQ(version, QStringLiteral("10.5.86.45038"));

    const QString folder = tempDir();
    const QString twoLanguages = folder + QStringLiteral("/VelmarClientService.exe");
    ASSERT_TRUE(VelmarTest::copyWithVersionSection(
        SETUP_PROGRAM, twoLanguages.toStdString(),
        {"Translation=040704b0,040904b0", "FileVersion=1.2.3.4", "040904b0\\EscalationProtocolVersion=2"}));
    QString value;
    error = PlatformHelpers::getBinaryVersionTagPC(twoLanguages, QStringLiteral("EscalationProtocolVersion"), value);
    EXPECT_TRUE(error.isNoError());
    EXPECT_EQ(value, QStringLiteral("2")) << "the second translation answers what the first lacks";

    error = PlatformHelpers::getBinaryVersionTagPC(twoLanguages, QString(129, QLatin1Char('n')), value);
    EXPECT_EQ(error.type, ThinSetupError::kInternalParameterError);
    EXPECT_EQ(PlatformHelpers::getBinaryVersionTagPC(twoLanguages, QStringLiteral("Nope"), value).type,
              ThinSetupError::kFileReadError);

    const QString bare = folder + QStringLiteral("/bare.exe");
    ASSERT_TRUE(VelmarTest::copyWithVersionSection(SETUP_PROGRAM, bare.toStdString(), {}, false));
    for (const QString& path : {bare, folder + QStringLiteral("/missing.exe")}) {
        error = PlatformHelpers::getBinaryVersionPC(path, version);
        EXPECT_EQ(error.type, ThinSetupError::kFileReadError);
        EXPECT_EQ(error.code, path == bare ? 1813 : 2);
    }
}

// ---- hand-off ----

TEST(PlatformHelpersHandoff, WhatANewerSetupNeedsOfTheFolder)
{
    const struct {
        const char* path;
        bool excluded;
    } cases[] = {
        {"VelmarThinSetupInternal.exe", false}, {"velmarthinsetupinternal.EXE", false},
        {"QtWebEngineProcess.exe", false},      {"VelmarCrashReporter.exe", false},
        {"Other.exe", true},                    {"lang\\Tool.exe", true},
        {"x64\\VelmarThinSetupInternal.exe", true}, {"X64\\a.dll", true},
        {"legacyPM\\a", true},                  {"plugins\\platforms\\qxcb.so", true},
        {"sounds\\a.wav", true},                {"support\\a", true},
        {"pluginsextra\\a.dll", false},         {"YarroCore.ini", true},
        {"YARROCORE.INI", true},                {"VelmarClient.dll", true},
        {"sub\\VelmarClient.dll", false},       {"Qt5Core.dll", false},
        {"lang\\ThinSetupStrings_en_US.xml", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlatformHelpers::isExcludedFromHandoff(QString::fromLatin1(c.path)), c.excluded) << c.path;

    const QString folder = tempDir();
    for (const char* file : {"b.dll", "A.dll", "lang/z.xml", "lang/a.xml", "Other.exe", "x64/skip.dll",
                             "resources/.dot", "YarroCore.ini"})
        writeFile(folder + QLatin1Char('/') + QLatin1String(file));
    const QString probe = folder + QStringLiteral("/VelmarThinSetupInternal.exe");
    ASSERT_TRUE(QFile::copy(QStringLiteral(HELPERS_PROBE), probe));
    QProcess process;
    process.start(probe, {QStringLiteral("list")});
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(QString::fromUtf8(process.readAllStandardOutput()),
              QStringLiteral("A.dll\nVelmarThinSetupInternal.exe\nb.dll\nlang\\a.xml\nlang\\z.xml\nresources\\.dot\n"
                             "--\nlang\nresources\n"));
}

// ---- folders and shortcuts ----

TEST(PlatformHelpersFolders, FoldersAndShortcuts)
{
    VelmarTest::ScopedMachineRoot root;
    const QString base = QString::fromStdString(root.path());
    EXPECT_TRUE(PlatformHelpers::createFolderPath(base + QStringLiteral("/a/b")).isNoError());
    EXPECT_TRUE(PlatformHelpers::createFolderPath(base + QStringLiteral("/a/b")).isNoError());
    writeFile(base + QStringLiteral("/file"));
    EXPECT_EQ(PlatformHelpers::createFolderPath(base + QStringLiteral("/file")).type,
              ThinSetupError::kCreateDirectoryFailed);

    ThinSetupError error;
    const QString desktop = PlatformHelpers::getAllUsersDesktopLocation(error);
    EXPECT_TRUE(error.isNoError());
    EXPECT_TRUE(desktop.endsWith(QStringLiteral("Users/Public/Desktop"))) << desktop.toStdString();
    EXPECT_TRUE(PlatformHelpers::getAllUsersStartMenuShortcutsLocation(error)
                    .endsWith(QStringLiteral("ProgramData/Microsoft/Windows/Start Menu")));

    const QString shortcut = base + QStringLiteral("/a/Velmar.lnk");
    error = PlatformHelpers::createShortcut(QStringLiteral("C:\\Program Files\\Velmar\\Velmar.exe"), shortcut,
                                            QStringLiteral("Velmar"), QStringLiteral("C:\\Program Files\\Velmar"));
    EXPECT_TRUE(error.isNoError()) << error.toString().toStdString();
    EXPECT_TRUE(QFileInfo::exists(shortcut));
    error = PlatformHelpers::createShortcut(QStringLiteral("C:\\x.exe"), base + QStringLiteral("/missing/x.lnk"),
                                            QString(), QString());
    EXPECT_EQ(error.type, ThinSetupError::kSystemError);
    EXPECT_EQ(static_cast<quint32>(error.code), 0x80070003u);
}

// ---- permissions ----

TEST(PlatformHelpersPermissions, TheAccessListFollowsTheRestrictedAccessMode)
{
    VelmarTest::ScopedMachineRoot root;
    RestrictedAccessModeService::createRestrictedAccessModeClient();
    RestrictedAccessModeService* mode = RestrictedAccessModeService::instance();
    ASSERT_NE(mode, nullptr);
    const struct {
        bool restricted;
        bool programFilesAcl;
        const char* sddl;
        const char* folderMode;
    } cases[] = {
        {false, false, "D:P(A;OICI;GA;;;WD)", "777"},
        {false, true, "D:P(A;OICI;GA;;;WD)", "777"},
        // No entries of its own: the folder takes what its parent (not writable by others) passes on.
        {true, false, "inherited", "744"},
        {true, true, "inherited", "744"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.restricted ? "restricted" : "open") + (c.programFilesAcl ? " pf" : ""));
        mode->setRestrictedAccessMode(c.restricted);
        const QString parent = tempDir();
        ::chmod(parent.toUtf8().constData(), 0755);
        const QString folder = parent + QStringLiteral("/Velmar");
        QDir().mkpath(folder);
        ::chmod(folder.toUtf8().constData(), 0700);
        const ThinSetupError error = PlatformHelpers::setACLOnPath(folder, c.programFilesAcl);
        EXPECT_TRUE(error.isNoError()) << error.toString().toStdString();
        EXPECT_EQ(octalMode(folder), QLatin1String(c.folderMode));
        if (QLatin1String(c.sddl) != QLatin1String("inherited"))
            EXPECT_EQ(keptSddl(folder), QLatin1String(c.sddl));
        else
            EXPECT_FALSE(keptSddl(folder).contains(QStringLiteral("GA;;;WD"))) << keptSddl(folder).toStdString();
    }
    mode->setRestrictedAccessMode(false);
}

TEST(PlatformHelpersPermissions, ARestrictedTreeLeavesLinkTargetsAloneAndNeedsAnAdministrator)
{
    VelmarTest::ScopedMachineRoot root;
    const QString base = tempDir();
    const QString target = base + QStringLiteral("/outside.txt");
    writeFile(target);
    ::chmod(target.toUtf8().constData(), 0666);
    const QString tree = base + QStringLiteral("/Velmar");
    writeFile(tree + QStringLiteral("/sub/file.txt"));
    ASSERT_TRUE(QFile::link(target, tree + QStringLiteral("/sub/link.txt")));
    ASSERT_TRUE(QFile::link(base, tree + QStringLiteral("/up")));

    const ThinSetupError error = PlatformHelpers::setVelmarFolderPermissions(tree, true, false);
    EXPECT_TRUE(error.isNoError()) << error.toString().toStdString();
    EXPECT_EQ(octalMode(target), QStringLiteral("666"));

    // Only an administrator gives Administrators the file.
    const std::string shared = VelmarTest::makeSharedTempDir();
    const QString path = QString::fromStdString(shared + "/owned");
    writeFile(path);
    const int status = VelmarTest::runAsNobody(
        [&] { return PlatformHelpers::setEmptyInheritableDacl(path).type; });
    EXPECT_EQ(status, ThinSetupError::kSetFileFolderPermissionsError);
}

} // namespace
