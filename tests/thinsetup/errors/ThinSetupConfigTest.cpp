#include "ThinSetup/util/ThinSetupContainers.h"
#include "helpers/ChildProcess.h"
#include "helpers/TestEnvironment.h"
#include "tests/services/crypto/LogRecorder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>

#include <sys/stat.h>

using Velmar::Services::LogEvent;
using Velmar::Services::LogWarning;
using Velmar::ThinSetup::ThinSetupConfig;

namespace {

QString writeConfig(const QString& dir, const QByteArray& content, const QString& name = "brand.json")
{
    const QString path = dir + "/" + name;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    return path;
}

QString freshDir()
{
    return QString::fromStdString(VelmarTest::makeTempDir());
}

} // namespace

TEST(ThinSetupConfig, ABrandingFileFillsEveryMember)
{
    const QString dir = freshDir();
    const QString path = writeConfig(
        dir, R"({"zipname":"pkg.zip","ThemeID":"dark","default":{"title":"Game"},"extra":[1]})");
    LogRecorder log;
    ThinSetupConfig config;
    ASSERT_TRUE(config.parse(path));
    EXPECT_TRUE(config.found);
    EXPECT_EQ(config.themeId, "dark");
    EXPECT_EQ(config.zipName, QDir::toNativeSeparators(dir + "/pkg.zip"));
    EXPECT_EQ(config.config.value("extra").toArray().size(), 1);
    EXPECT_EQ(config.config.value("default").toObject().value("title").toString(), "Game");
    const auto rows = log.take();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].first, LogEvent);
    EXPECT_EQ(rows[0].second, "Loaded branding config for title: Game");
}

TEST(ThinSetupConfig, JsonThatBrandsNothingIsReadWithoutFindingAConfig)
{
    const char* const cases[] = {
        R"([{"default":{"title":"Game"}}])",
        R"({"default":{"name":"Game"},"ThemeID":"dark"})",
        R"({"default":{"title":5},"ThemeID":"dark"})",
        R"({"default":"Game","ThemeID":"dark"})",
        R"({})",
    };
    const QString dir = freshDir();
    for (const char* content : cases) {
        SCOPED_TRACE(content);
        ThinSetupConfig config;
        EXPECT_TRUE(config.parse(writeConfig(dir, content)));
        EXPECT_FALSE(config.found);
        EXPECT_TRUE(config.themeId.isEmpty());
        EXPECT_TRUE(config.config.isEmpty());
    }
}

TEST(ThinSetupConfig, PackageNameIsResolvedAgainstTheFilesFolder)
{
    const QString dir = freshDir();
    QDir().mkpath(dir + "/x/y");
    const struct {
        const char* zipname; // JSON text of the value
        QString expected;
    } cases[] = {
        {R"("pkg.zip")", dir + "/x/y/pkg.zip"},
        {R"("../a/./pkg.zip")", dir + "/x/a/pkg.zip"},
        {R"("sub//pkg.zip")", dir + "/x/y/sub/pkg.zip"},
        {R"("/opt/packages/../pkg.zip")", "/opt/pkg.zip"},
        {R"("")", ""},
        {"17", ""},
        {R"({"path":"pkg.zip"})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zipname);
        ThinSetupConfig config;
        const QByteArray content = QByteArray(R"({"zipname":)") + c.zipname + "}";
        ASSERT_TRUE(config.parse(writeConfig(dir + "/x/y", content)));
        EXPECT_EQ(config.zipName, QDir::toNativeSeparators(c.expected));
        EXPECT_FALSE(config.found); // the package name stands without branding
    }
}

TEST(ThinSetupConfig, FailuresReturnFalseWithTheirWarnings)
{
    const QString dir = freshDir();
    LogRecorder log;

    ThinSetupConfig missing;
    EXPECT_FALSE(missing.parse(dir + "/none.json"));
    auto rows = log.take();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].first, LogWarning);
    EXPECT_EQ(rows[0].second, "Config file was specified but does not exist: " + dir + "/none.json");

    const QString broken = writeConfig(dir, R"({"zipname": "pkg.zip",})");
    ThinSetupConfig notJson;
    EXPECT_FALSE(notJson.parse(broken));
    EXPECT_TRUE(notJson.zipName.isEmpty());
    rows = log.take();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].first, LogWarning);
    EXPECT_EQ(rows[0].second, "Unable to parse config from: " + broken);
    EXPECT_EQ(rows[1].first, LogWarning);
    EXPECT_TRUE(rows[1].second.startsWith("JSON Parse Error: ")) << rows[1].second.toStdString();
    EXPECT_TRUE(rows[1].second.endsWith(" At offset: 23")) << rows[1].second.toStdString();

    ThinSetupConfig folder;
    EXPECT_FALSE(folder.parse(dir));
    rows = log.take();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].second, "Unable to open config from: " + dir);
}

TEST(ThinSetupConfig, AnUnreadableFileIsNotOpenedByAnOrdinaryUser)
{
    const QString dir = QString::fromStdString(VelmarTest::makeSharedTempDir());
    const QString path = writeConfig(dir, R"({"default":{"title":"Game"}})");
    ASSERT_EQ(chmod(path.toLocal8Bit().constData(), 0), 0);
    VelmarTest::expectPassInChild(
        [&] {
            LogRecorder log;
            ThinSetupConfig config;
            EXPECT_FALSE(config.parse(path));
            EXPECT_FALSE(config.found);
            const auto rows = log.take();
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(rows[0].second, "Unable to open config from: " + path);
        },
        VelmarTest::nobodyUid(), VelmarTest::nobodyGid());
    QDir(dir).removeRecursively();
}

TEST(ThinSetupConfig, ALargeFileIsReadWhole)
{
    // 20 MB of further keys beside the branding, which travel to the page inside the object.
    QByteArray content = R"({"default":{"title":"Game"},"padding":")";
    content += QByteArray(20 * 1024 * 1024, 'p');
    content += R"(","ThemeID":"last"})";
    ThinSetupConfig config;
    ASSERT_TRUE(config.parse(writeConfig(freshDir(), content)));
    EXPECT_TRUE(config.found);
    EXPECT_EQ(config.themeId, "last");
    EXPECT_EQ(config.config.value("padding").toString().size(), 20 * 1024 * 1024);
}
