#include "services/downloader/CFilePath.h"

#include "oslayer/MachineRoot.h"
#include "tests/helpers/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using Velmar::Downloader::CFilePath;

namespace {

QString q(const char* text)
{
    return QString::fromUtf8(text);
}

} // namespace

// Text from elsewhere keeps its drive and "\\server" meaning; separators come out as "/".
TEST(CFilePath, QuestionsAnsweredFromTheText)
{
    struct Case {
        const char* path;
        const char* normalised;
        bool absolute;
        bool directory;
        const char* fileName;
        const char* extension;
        const char* volume;
    };
    const Case cases[] = {
        {"C:/games/app/", "C:/games/app/", true, true, "", "", "C"},
        {"C:\\games\\.", "C:/games/.", true, true, "", "", "C"},
        {"C:\\games\\..", "C:/games/..", true, true, "", "", "C"},
        {"C:\\games\\app", "C:/games/app", true, false, "app", "", "C"},
        {"C:\\x", "C:/x", true, false, "x", "", "C"},
        {"\\\\server\\share\\x", "//server/share/x", true, false, "x", "", "server"},
        {"\\\\server", "//server", true, false, "server", "", "/"},
        {"x", "x", false, false, "x", "", ""},
        {"relative\\path", "relative/path", false, false, "path", "", "/"},
        {"\\x", "/x", true, false, "x", "", "/"},
        {"/x", "/x", true, false, "x", "", "/"},
        {"C:", "C:", true, false, "C:", "", "C"},
        {"x:", "x:", true, false, "x:", "", "x"},
        {"C", "C", false, false, "C", "", ""},
        {"", "", false, false, "", "", ""},
        {"/srv/archive.tar.gz", "/srv/archive.tar.gz", true, false, "archive.tar.gz", "gz", "/"},
        {"/srv/name.", "/srv/name.", true, false, "name.", "", "/"},
        {"/srv/data/", "/srv/data/", true, true, "", "", "/"},
    };
    for (const Case& c : cases) {
        const CFilePath path(q(c.path));
        EXPECT_EQ(path.ToString(), q(c.normalised)) << c.path;
        EXPECT_EQ(path.IsAbsolute(), c.absolute) << c.path;
        EXPECT_EQ(path.IsRelative(), !c.absolute) << c.path;
        EXPECT_EQ(path.IsDirectory(), c.directory) << c.path;
        EXPECT_EQ(path.IsFile(), !c.directory) << c.path;
        EXPECT_EQ(path.GetFileName(), q(c.fileName)) << c.path;
        EXPECT_EQ(path.GetFileExtension(), q(c.extension)) << c.path;
        EXPECT_EQ(path.GetVolume(), q(c.volume)) << c.path;
    }
}

TEST(CFilePath, ComponentsAndSubfolders)
{
    struct Split {
        const char* path;
        bool resolve;
        QStringList components;
    };
    const Split splits[] = {
        {"\\\\server\\share\\", false, {"", "server", "share"}},
        {"a\\.\\b\\..\\c", true, {"a", "c"}},
        {"a\\.\\b\\..\\c", false, {"a", ".", "b", "..", "c"}},
        {"..\\a", true, {"..", "a"}},
        {"/srv//data/", false, {"", "srv", "data"}},
    };
    for (const Split& s : splits) {
        QStringList out {QStringLiteral("stale")};
        CFilePath(q(s.path)).ToComponents(out, s.resolve);
        EXPECT_EQ(out, s.components) << s.path;
    }

    struct Below {
        const char* path;
        const char* folder;
        bool below;
    };
    const Below belows[] = {
        {"C:\\Games\\App\\file.txt", "c:\\games\\", true},
        {"C:\\games\\", "C:\\games", false},
        {"games\\app", "C:\\", false},
        {"/srv/data/x", "/SRV/Data", true},
        {"/srv/data/../other/x", "/srv/data", false},
        {"/srv/data", "/srv/data", false},
    };
    for (const Below& b : belows)
        EXPECT_EQ(CFilePath(q(b.path)).IsSubdirOf(CFilePath(q(b.folder))), b.below) << b.path << " in " << b.folder;

    for (const char* valid : {"a b.txt", "x"})
        EXPECT_TRUE(CFilePath::IsValid(q(valid))) << valid;
    for (const char* invalid : {"a:b", "a/b", "a\\b", "a*", "a?", "a\"", "a<", "a>", "a|"})
        EXPECT_FALSE(CFilePath::IsValid(q(invalid))) << invalid;
}

TEST(CFilePath, AbsoluteFormsAndEquality)
{
    VelmarTest::ScopedMachineRoot root;
    const QString cDrive = QString::fromStdString(oslayer::DriveFolder('C'));
    ASSERT_TRUE(QDir().mkpath(cDrive + QStringLiteral("/games/app")));

    CFilePath file(QStringLiteral("C:\\games\\.\\app\\..\\app\\run.exe"));
    EXPECT_TRUE(file.MakeAbsolute());
    EXPECT_EQ(file.ToString(), cDrive + QStringLiteral("/games/app/run.exe"));
    CFilePath folder(QStringLiteral("C:\\games\\app\\"));
    folder.MakeAbsolute();
    EXPECT_EQ(folder.ToString(), cDrive + QStringLiteral("/games/app/"));
    CFilePath none;
    none.MakeAbsolute();
    EXPECT_EQ(none.ToString(), CFilePath::CurrentDirectory());
    EXPECT_TRUE(none.ToString().endsWith(QLatin1Char('/')));

    EXPECT_EQ(CFilePath(QStringLiteral("C:\\games\\app\\run.exe")).GetDirectory(), cDrive + QStringLiteral("/games/app/"));
    EXPECT_EQ(CFilePath(QStringLiteral("C:\\games\\")).GetDirectory(), QStringLiteral("C:/games/"));

    // A base without a trailing separator names a file: the path goes beside it.
    EXPECT_EQ(CFilePath::Absolutize(CFilePath(QStringLiteral("C:\\games\\app")), CFilePath(QStringLiteral("data\\x.bin"))).ToString(),
              cDrive + QStringLiteral("/games/data/x.bin"));
    EXPECT_EQ(CFilePath::Absolutize(CFilePath(QStringLiteral("C:\\games\\app\\")), CFilePath(QStringLiteral("..\\x.bin"))).ToString(),
              cDrive + QStringLiteral("/games/x.bin"));
    EXPECT_EQ(CFilePath::Absolutize(CFilePath(QStringLiteral("C:\\games\\")), CFilePath(QStringLiteral("D:\\x"))).ToString(),
              QStringLiteral("D:/x"));

    EXPECT_TRUE(CFilePath(QStringLiteral("C:\\GAMES\\app")) == QStringLiteral("c:/games/APP"));
    EXPECT_TRUE(CFilePath(QStringLiteral("C:\\games\\.\\app")) == CFilePath(QStringLiteral("C:\\games\\app")));
    EXPECT_TRUE(CFilePath(QStringLiteral("C:\\games\\x")) != QStringLiteral("C:\\games\\y"));

    QFile(cDrive + QStringLiteral("/games/app/run.exe")).open(QIODevice::WriteOnly);
    struct Exists {
        const char* path;
        bool exists;
    };
    for (const Exists& e : {Exists {"C:\\games\\app\\run.exe", true}, Exists {"C:\\games\\app\\", true},
                            Exists {"C:\\games\\app", false}, Exists {"C:\\games\\app\\run.exe\\", false},
                            Exists {"C:\\games\\none", false}, Exists {"", false}})
        EXPECT_EQ(CFilePath(q(e.path)).Exists(), e.exists) << e.path;
}

TEST(CFilePath, TemporaryFolderAndNames)
{
    VelmarTest::ScopedMachineRoot root;
    const QString temp = CFilePath::TempDirectory();
    EXPECT_TRUE(temp.startsWith(QString::fromStdString(root.path())));
    EXPECT_TRUE(temp.endsWith(QLatin1Char('/')));
    EXPECT_TRUE(QFileInfo(temp).isDir());

    const QString first = CFilePath::TempFileName(QStringLiteral("pkg"), temp);
    const QString second = CFilePath::TempFileName(QStringLiteral("pkg"), temp);
    EXPECT_TRUE(first.startsWith(temp + QStringLiteral("pkg"))) << first.toStdString();
    EXPECT_TRUE(first.endsWith(QStringLiteral(".tmp")));
    EXPECT_NE(first, second);
    EXPECT_FALSE(QFile::exists(first)) << "the name is free when it is returned";
    EXPECT_TRUE(CFilePath::TempFileName(QStringLiteral("x"), temp + QStringLiteral("missing/")).isEmpty());

    CFilePath slash(QStringLiteral("/srv"));
    slash.AppendSlash();
    slash.AppendSlash();
    EXPECT_EQ(slash.ToString(), QStringLiteral("/srv/"));
    CFilePath empty;
    empty.AppendSlash();
    EXPECT_TRUE(empty.IsEmpty());
}
