#include "services/platform/EnvUtils.h"

#include "services/log/LogTestSupport.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/Variant.h"
#include "helpers/ChildProcess.h"
#include "helpers/TestEnvironment.h"
#include "helpers/UnixSocket.h"

#include "oslayer/Token.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using Velmar::Services::SETTING_OverrideOSVersion;
using Velmar::Services::Variant;

namespace {

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream(path) << content;
}

bool containsMessage(const LogTest::StatementRecorder& recorder, const QString& text)
{
    for (const auto& s : recorder.statements)
        if (s.message.contains(text))
            return true;
    return false;
}

// Points the machine root at `path` for the object's life (for a root that an unprivileged child
// must reach, which the per-test roots in the build tree may not be).
class ScopedRootAt {
public:
    explicit ScopedRootAt(const std::string& path)
    {
        if (const char* old = std::getenv("VELMAR_MACHINE_ROOT"))
            mOld = old;
        setenv("VELMAR_MACHINE_ROOT", path.c_str(), 1);
    }
    ~ScopedRootAt() { setenv("VELMAR_MACHINE_ROOT", mOld.c_str(), 1); }

private:
    std::string mOld;
};

} // namespace

// ---- operating system ----

TEST(EnvUtilsVersion, OverrideIsUsedOnlyWhenItIsTwoToFourNumbers)
{
    VelmarTest::ScopedMachineRoot root;
    ASSERT_TRUE(QDir().mkpath(qs(root.at("system"))));
    writeFile(root.at("system/osversion"), "major=6\nminor=1\nbuild=7600\nservicePackMajor=1\nservicePackMinor=0\n");
    const struct {
        const char* override;
        const char* expected;
    } cases[] = {
        {"", "6.1.7600"},         {"6.1.7601", "6.1.7601"},  {"1.2", "1.2"},        {"1.2.3.4", "1.2.3.4"},
        {"10", "6.1.7600"},       {"1.2.3.4.5", "6.1.7600"}, {"6.1a", "6.1.7600"},  {"a6.1", "6.1.7600"},
        {"6..1", "6.1.7600"},     {" 6.1", "6.1.7600"},
    };
    for (const auto& c : cases) {
        SETTING_OverrideOSVersion.updateDefaultValue(Variant(QString::fromLatin1(c.override)));
        EXPECT_EQ(EnvUtils::GetOSVersion(), QLatin1String(c.expected)) << "override \"" << c.override << "\"";
    }
    SETTING_OverrideOSVersion.updateDefaultValue(Variant(QString()));
    EXPECT_EQ(EnvUtils::GetOSServicePack(), QLatin1String("1.0"));
}

TEST(EnvUtilsVersion, RealVersionFromEightPointOneOnComesFromTheNativeCall)
{
    VelmarTest::ScopedMachineRoot root;
    ASSERT_TRUE(QDir().mkpath(qs(root.at("system"))));
    writeFile(root.at("system/osversion"), "major=10\nminor=0\nbuild=22631\nservicePackMajor=0\nservicePackMinor=0\n");
    oslayer::OSVERSIONINFOEXW info;
    ASSERT_TRUE(EnvUtils::GetRealOSVersionInfo(info));
    EXPECT_EQ(info.dwOSVersionInfoSize, 284u);
    EXPECT_EQ(info.dwBuildNumber, 22631u);
    EXPECT_EQ(EnvUtils::GetOSVersion(), QLatin1String("10.0.22631"));
    EXPECT_FALSE(EnvUtils::IsWindowsXP());
    EXPECT_FALSE(EnvUtils::GetIsOlderThanVista());
}

TEST(EnvUtilsVersion, BootstrapVersionIsTheProgramsFileVersion)
{
    EXPECT_EQ(EnvUtils::GetVelmarBootstrapVersionString(), QLatin1String("10.5.86.45038"));
}

// ---- token and escalation pipe ----

TEST(EnvUtilsToken, ElevationFollowsTheUserAndTheLimitedType)
{
    ASSERT_EQ(geteuid(), 0u) << "CI runs as root";
    auto info = EnvUtils::GetTokenElevationInfo();
    EXPECT_TRUE(info.isAdmin);
    EXPECT_TRUE(info.isElevated);

    oslayer::SetLimitedElevationTypeForTest(true);
    info = EnvUtils::GetTokenElevationInfo();
    oslayer::SetLimitedElevationTypeForTest(false);
    EXPECT_TRUE(info.isAdmin);
    EXPECT_FALSE(info.isElevated);

    EXPECT_EQ(VelmarTest::runAsNobody([] {
                  const auto plain = EnvUtils::GetTokenElevationInfo();
                  return (plain.isAdmin ? 1 : 0) + (plain.isElevated ? 2 : 0);
              }),
              0);
}

TEST(EnvUtilsPipe, OnlyARefusedOpenCountsAsDenied)
{
    const std::string shared = VelmarTest::makeSharedTempDir();
    ASSERT_FALSE(shared.empty());
    ScopedRootAt root(shared);
    ASSERT_EQ(mkdir((shared + "/objects").c_str(), 0755), 0);

    // No service: not denied.
    EXPECT_FALSE(EnvUtils::isAccessToEscalationServiceDenied());

    const std::string socketPath = shared + "/objects/VelmarClientService";
    const int listener = VelmarTest::listenUnixSocket(socketPath);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(chmod(socketPath.c_str(), 0), 0);
    // Root passes the mode; an ordinary user is refused.
    EXPECT_FALSE(EnvUtils::isAccessToEscalationServiceDenied());
    EXPECT_EQ(VelmarTest::runAsNobody([] { return EnvUtils::isAccessToEscalationServiceDenied() ? 1 : 0; }), 1);
    close(listener);
}

// ---- files and folders ----

TEST(EnvUtilsFiles, NativeExistenceAndSize)
{
    const std::string dir = VelmarTest::makeTempDir();
    writeFile(dir + "/five.bin", "12345");
    const struct {
        std::string path;
        bool exists;
        qint64 size;
    } cases[] = {{dir + "/five.bin", true, 5}, {dir, true, 0}, {dir + "/missing", false, 0}};
    for (const auto& c : cases) {
        qint64 size = -7;
        EXPECT_EQ(EnvUtils::GetFileDetailsNative(qs(c.path), size), c.exists) << c.path;
        EXPECT_EQ(size, c.size) << c.path;
        EXPECT_EQ(EnvUtils::GetFileExistsNative(qs(c.path)), c.exists) << c.path;
    }
    EXPECT_EQ(EnvUtils::ConvertToShortPath(qs(dir + "/five.bin")), qs(dir + "/five.bin"));
    EXPECT_TRUE(EnvUtils::ConvertToShortPath(qs(dir + "/missing")).isEmpty());
}

class EnvUtilsDelete : public ::testing::Test {
protected:
    void SetUp() override
    {
        mDir = VelmarTest::makeTempDir();
        mTree = mDir + "/tree";
        mOutside = mDir + "/outside";
        for (const std::string& folder : {mTree + "/sub/deeper", mOutside})
            ASSERT_TRUE(QDir().mkpath(qs(folder)));
        writeFile(mTree + "/a.txt", "a");
        chmod((mTree + "/a.txt").c_str(), 0444);
        writeFile(mTree + "/sub/b.txt", "b");
        writeFile(mTree + "/sub/deeper/c.txt", "c");
        writeFile(mOutside + "/keep.txt", "keep");
        chmod((mOutside + "/keep.txt").c_str(), 0444);
        ASSERT_EQ(symlink(mOutside.c_str(), (mTree + "/folderlink").c_str()), 0);
        ASSERT_EQ(symlink((mOutside + "/keep.txt").c_str(), (mTree + "/filelink").c_str()), 0);
    }

    static void tick(void* context) { ++*static_cast<int*>(context); }

    std::string mDir, mTree, mOutside;
};

TEST_F(EnvUtilsDelete, EmptiesTheTreeRemovingLinksNotWhatTheyPointAt)
{
    int ticks = 0;
    ASSERT_TRUE(EnvUtils::DeleteFolderIfPresent(qs(mTree), false, false, &ticks, &EnvUtilsDelete::tick));
    EXPECT_TRUE(QDir(qs(mTree)).exists());
    EXPECT_TRUE(QDir(qs(mTree)).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    // a.txt, b.txt, c.txt and the file link; folders and the folder link do not tick.
    EXPECT_EQ(ticks, 4);
    struct stat st {};
    ASSERT_EQ(stat((mOutside + "/keep.txt").c_str(), &st), 0) << "the link's target must stay";
    EXPECT_EQ(st.st_mode & 0777, 0444u) << "the link's target keeps its permissions";
}

TEST_F(EnvUtilsDelete, RemovesTheRootOnRequestWithoutCallbackWhenEitherPartIsMissing)
{
    int ticks = 0;
    ASSERT_TRUE(EnvUtils::DeleteFolderIfPresent(qs(mTree), false, true, &ticks, nullptr));
    EXPECT_FALSE(QFileInfo::exists(qs(mTree)));
    EXPECT_TRUE(QFileInfo::exists(qs(mOutside + "/keep.txt")));
    EXPECT_EQ(ticks, 0);
}

TEST_F(EnvUtilsDelete, MissingFolderFailsWithItsMessage)
{
    LogTest::StatementRecorder recorder;
    EXPECT_FALSE(EnvUtils::DeleteFolderIfPresent(qs(mDir + "/nothing"), false, true, nullptr, nullptr));
    EXPECT_TRUE(containsMessage(
        recorder, QStringLiteral("Failed to delete the directory: \"%1\"!  The directory does not exist.").arg(qs(mDir + "/nothing"))));
}

TEST(EnvUtilsDeleteAsUser, FirstFailureStopsAndKeepsTheRest)
{
    // An ordinary user cannot empty a folder of root's: the deletion stops with false there.
    const std::string shared = VelmarTest::makeSharedTempDir();
    const std::string tree = shared + "/tree";
    ASSERT_TRUE(QDir().mkpath(qs(tree + "/locked")));
    writeFile(tree + "/locked/held.txt", "x");
    ASSERT_EQ(chown(tree.c_str(), VelmarTest::nobodyUid(), VelmarTest::nobodyGid()), 0);
    const int result = VelmarTest::runAsNobody(
        [&] { return EnvUtils::DeleteFolderIfPresent(qs(tree), false, true, nullptr, nullptr) ? 1 : 0; });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(QFileInfo::exists(qs(tree + "/locked/held.txt")));
}

TEST(EnvUtilsScan, ScanAppendsRecursivelyAndTheFlatScanReplaces)
{
    const std::string dir = VelmarTest::makeTempDir();
    ASSERT_TRUE(QDir().mkpath(qs(dir + "/A/inner")));
    ASSERT_TRUE(QDir().mkpath(qs(dir + "/c")));
    writeFile(dir + "/b.txt", "b");
    writeFile(dir + "/A/x.txt", "x");
    writeFile(dir + "/A/inner/y.txt", "y");
    ASSERT_EQ(symlink((dir + "/A").c_str(), (dir + "/link").c_str()), 0);

    const auto names = [](const QList<QFileInfo>& list) {
        QStringList out;
        for (const QFileInfo& info : list)
            out << info.fileName();
        return out;
    };
    QList<QFileInfo> out {QFileInfo(QStringLiteral("/earlier"))};
    EnvUtils::ScanFolders(qs(dir), out);
    EXPECT_EQ(names(out), (QStringList {"earlier", "A", "b.txt", "c", "inner", "x.txt", "y.txt"}));

    EnvUtils::ScanFoldersWithoutRecursion(qs(dir), out);
    EXPECT_EQ(names(out), (QStringList {"A", "b.txt", "c"}));
}

// ---- other ----

TEST(EnvUtilsText, JavaScriptEscaping)
{
    const struct {
        const char* text;
        const char* keep;
        const char* expected;
    } cases[] = {
        {"a.(b)", "", "a\\.\\(b\\)"},
        {"a.(b)", ".", "a.\\(b\\)"},
        {"$()*+-./:?[\\]^{|}", "", "\\$\\(\\)\\*\\+\\-\\.\\/\\:\\?\\[\\\\\\]\\^\\{\\|\\}"},
        {"!,=\"'\r\n", "", "!,=\"'\r\n"},
        {"", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EnvUtils::toJavaScriptEscaped(QString::fromLatin1(c.text), QString::fromLatin1(c.keep)),
                  QString::fromLatin1(c.expected))
            << c.text;
}

TEST(EnvUtilsProcess, ParentBrowserIsRecognisedWithOrWithoutExe)
{
    // This program is run again below a copy of the shell named like a browser; the child answers
    // through its exit code.
    if (std::getenv("ENVUTILS_REPORT_PARENT")) {
        std::_Exit(EnvUtils::GetParentProcessIsBrowser() ? 42 : 43);
    }
    const std::string dir = VelmarTest::makeTempDir();
    const std::string self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().toStdString();
    for (const char* name : {"firefox", "Chrome.exe", "notepad"}) {
        const std::string shell = dir + "/" + name;
        ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sh"), qs(shell)));
        int code = -1;
        // "; exit $?" keeps the shell from replacing itself with the program.
        VelmarTest::runShell("ENVUTILS_REPORT_PARENT=1 '" + shell + "' -c \"'" + self +
                                 "' '--gtest_filter=EnvUtilsProcess.*' >/dev/null 2>&1; exit \\$?\"",
                             &code);
        EXPECT_EQ(code, std::string(name) == "notepad" ? 43 : 42) << name;
    }
}
