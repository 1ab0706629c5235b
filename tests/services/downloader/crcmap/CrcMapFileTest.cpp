#include "CrcMapTestSupport.h"

#include "DownloaderTestSupport.h"

#include "tests/helpers/ChildProcess.h"

#include <QPointer>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

using namespace CrcMapTest;
using Velmar::Downloader::CRCMap;
using Velmar::Downloader::CRCMapData;
using Velmar::Downloader::CRCMapFactory;

namespace {

QByteArray utf16le(const QString& text)
{
    QByteArray out;
    for (const QChar c : text)
        out.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    return out;
}

QByteArray le32(quint32 value)
{
    QByteArray out;
    for (int i = 0; i < 4; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
    return out;
}

} // namespace

TEST(CrcMap, KeysAreLowerCasedAndSavedThatWay)
{
    const QString folder = freshFolder();
    ScopedMap map(folder + QStringLiteral("map.crc"));
    map->AddModify(QStringLiteral("Bin/App.EXE"), 4294967295u, 5000000000LL, QStringLiteral("1df98488909e"));
    map->SetJobId(QStringLiteral("BIN/app.exe"), QStringLiteral("job 7"));
    map->SetBytesBuilt(QStringLiteral("bin/app.exe"), 12);
    map->AddModify(QStringLiteral("a&b=c.txt"), 1, 2, QString());
    EXPECT_TRUE(map->Contains(QStringLiteral("bin/app.exe")));
    EXPECT_EQ(map->GetAllKeys(), (QStringList {QStringLiteral("a&b=c.txt"), QStringLiteral("bin/app.exe")}));
    EXPECT_EQ(map->GetSizeForId(QStringLiteral("1DF98488909E")), 5000000000LL);
    EXPECT_EQ(map->GetSizeForId(QString()), 5000000002LL);
    EXPECT_FALSE(map->Contains(QStringLiteral("other")));
    EXPECT_EQ(map->GetCRC(QStringLiteral("other")).size, 0);
    EXPECT_FALSE(map->Contains(QStringLiteral("other"))) << "asking leaves no entry";
    ASSERT_TRUE(map->Save());

    // Read back through iconv, as any tool would.
    const std::string text = VelmarTest::runShell("iconv -f UTF-16 -t UTF-8 '" + map->getCRCMapPath().toStdString() + "'");
    EXPECT_EQ(QString::fromStdString(text),
              QStringLiteral("?bytesbuilt=0&crc=1&file=a%26b%3dc.txt&id=&jobid=&size=2\n"
                             "?bytesbuilt=12&crc=4294967295&file=bin%2fapp.exe&id=1df98488909e&jobid=job%207"
                             "&size=5000000000\n"));

    ScopedMap reread(folder + QStringLiteral("copy.crc"));
    QFile::copy(map->getCRCMapPath(), reread->getCRCMapPath());
    ASSERT_TRUE(reread->Load());
    const CRCMapData entry = reread->GetCRC(QStringLiteral("Bin/App.exe"));
    EXPECT_EQ(entry.crc, 0xFFFFFFFFu);
    EXPECT_EQ(entry.size, 5000000000LL);
    EXPECT_EQ(entry.jobid, QStringLiteral("job 7"));
    EXPECT_EQ(entry.bytesbuilt, 12);
    EXPECT_TRUE(reread->Contains(QStringLiteral("a&b=c.txt")));
}

TEST(CrcMap, FlagsFollowTheOperations)
{
    ScopedMap map(freshFolder() + QStringLiteral("map.crc"));
    struct Step {
        const char* what;
        std::function<void()> run;
        bool loaded;
        bool changed;
    };
    const Step steps[] = {
        {"construction", [] {}, false, false},
        {"SetJobId without entry", [&] { EXPECT_FALSE(map->SetJobId(QStringLiteral("x"), QStringLiteral("j"))); }, false, true},
        {"Save", [&] { EXPECT_TRUE(map->Save()); }, false, false},
        {"SetBytesBuilt without entry", [&] { EXPECT_FALSE(map->SetBytesBuilt(QStringLiteral("x"), 1)); }, false, true},
        {"AddModify", [&] { map->AddModify(QStringLiteral("x"), 1, 1, QString()); }, true, true},
        {"Save again", [&] { EXPECT_TRUE(map->Save()); }, true, false},
        {"Load of a loaded map", [&] { EXPECT_TRUE(map->Load()); }, true, false},
        {"Remove", [&] { map->Remove(QStringLiteral("absent")); }, true, true},
        {"Clear", [&] { map->Clear(); }, false, true},
        {"Load", [&] { EXPECT_TRUE(map->Load()); }, true, true},
        {"SetContentId", [&] { map->SetContentId(QStringLiteral("y"), QStringLiteral("id")); }, true, true},
    };
    for (const Step& step : steps) {
        step.run();
        EXPECT_EQ(map->IsLoaded(), step.loaded) << step.what;
        EXPECT_EQ(map->HasChanges(), step.changed) << step.what;
    }
    EXPECT_TRUE(map->Contains(QStringLiteral("x"))) << "the saved entry came back";
}

TEST(CrcMap, EmptyMapIsTheByteOrderMarkAlone)
{
    const QString folder = freshFolder();
    ScopedMap map(folder + QStringLiteral("map.crc"));
    ASSERT_TRUE(map->Save());
    EXPECT_EQ(readFile(map->getCRCMapPath()), QByteArray("\xff\xfe", 2));
    map->Clear();
    ASSERT_TRUE(map->Load());
    EXPECT_TRUE(map->IsLoaded());
    EXPECT_TRUE(map->GetAllKeys().isEmpty());
    EXPECT_TRUE(map->ClearDiskFile());
    EXPECT_FALSE(QFile::exists(map->getCRCMapPath()));
    map->Clear();
    EXPECT_FALSE(map->Load()) << "no file";
}

TEST(CrcMap, LoadReadsOtherEncodingsAndLineEnds)
{
    const QString folder = freshFolder();
    const QString lines = QStringLiteral("?crc=7&file=A.txt&size=3\r\n\r\n?crc=8&file=b.txt&size=4");
    QByteArray bigEndian("\xfe\xff", 2);
    for (const QChar c : lines)
        bigEndian.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
    for (const QByteArray& bytes : {lines.toUtf8(), bigEndian}) {
        writeFile(folder + QStringLiteral("map.crc"), bytes);
        ScopedMap map(folder + QStringLiteral("map.crc"));
        map->Clear();
        ASSERT_TRUE(map->Load());
        EXPECT_EQ(map->GetAllKeys(), (QStringList {QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
        EXPECT_EQ(map->GetCRC(QStringLiteral("a.txt")).size, 3) << "the line end is not part of the number";
        EXPECT_EQ(map->GetCRC(QStringLiteral("b.txt")).crc, 8u);
    }
}

TEST(CrcMap, AMapThatDoesNotParseIsNotLoaded)
{
    const QString folder = freshFolder();
    const QString path = folder + QStringLiteral("map.crc");
    writeFile(path, QByteArray("\xff\xfe", 2) + utf16le(QStringLiteral("?crc=1&file=a&size=1\nbroken line\n")));
    ScopedMap map(path);
    EXPECT_FALSE(map->Load());
    EXPECT_FALSE(map->IsLoaded());
    EXPECT_TRUE(map->GetAllKeys().isEmpty()) << "half a map would hide the files it lost";

    writeFile(path, QByteArray("\xff\xfe", 2) + utf16le(QStringLiteral("?crc=1&file=a&size=1\n")));
    EXPECT_TRUE(map->Load()) << "the next Load reads again";
    EXPECT_TRUE(map->Contains(QStringLiteral("a")));
}

TEST(CrcMap, SaveThatCannotWriteEverythingKeepsTheOldFile)
{
    const QString folder = freshFolder();
    ScopedMap map(folder + QStringLiteral("map.crc"));
    map->AddModify(QStringLiteral("old.txt"), 1, 1, QString());
    ASSERT_TRUE(map->Save());
    const QByteArray before = readFile(map->getCRCMapPath());
    for (int i = 0; i < 200; ++i)
        map->AddModify(QStringLiteral("file-%1.bin").arg(i), static_cast<quint32>(i), i, QStringLiteral("0123456789ab"));

    const int status = VelmarTest::runInChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const bool saved = map->Save();
        return (!saved && map->HasChanges()) ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << "Save reports the failure and keeps the changes";
    EXPECT_EQ(readFile(map->getCRCMapPath()), before);
}

TEST(CrcMapFactory, SharesOneMapPerPath)
{
    DownloaderTest::LogRecorder log;
    const QString path = freshFolder() + QStringLiteral("map.crc");
    CRCMapFactory* factory = CRCMapFactory::instance();
    EXPECT_EQ(factory, CRCMapFactory::instance());
    CRCMap* first = factory->getCRCMap(path);
    CRCMap* second = factory->getCRCMap(path);
    EXPECT_EQ(first, second);
    EXPECT_FALSE(first->IsLoaded());
    QPointer<CRCMap> watch(first);
    factory->releaseCRCMap(first);
    EXPECT_FALSE(watch.isNull());
    factory->releaseCRCMap(nullptr);
    factory->releaseCRCMap(second);
    EXPECT_TRUE(watch.isNull());
    EXPECT_EQ(log.messages(Velmar::Services::LogEvent),
              (QStringList {QStringLiteral("CRC Map created for : ") + path + QStringLiteral(" Ref Count: 1"),
                            QStringLiteral("CRC Map created for : ") + path + QStringLiteral(" Ref Count: 2"),
                            QStringLiteral("CRC Map released for : ") + path + QStringLiteral(" Ref Count: 1"),
                            QStringLiteral("CRC Map released for : ") + path + QStringLiteral(" Ref Count: 0"),
                            QStringLiteral("CRC Map destroyed for : ") + path}));
}

TEST(CrcMapLegacy, ReaderStopsAtTheFirstBadEntry)
{
    const QString folder = freshFolder();
    const auto entry = [](const QString& name, quint32 crc) {
        const QByteArray bytes = utf16le(name);
        return le32(static_cast<quint32>(bytes.size())) + bytes + le32(crc);
    };
    struct Case {
        const char* what;
        QByteArray bytes;
        bool ok;
        int entries;
    };
    const QByteArray two = entry(QStringLiteral("a.txt"), 1) + entry(QStringLiteral("b.txt"), 2);
    const Case cases[] = {
        {"whole", QByteArray("FileCRCMap") + le32(2) + two, true, 2},
        {"magic in other case", QByteArray("fileCRCmap") + le32(2) + two, true, 2},
        {"count beyond the entries", QByteArray("FileCRCMap") + le32(0xFFFFFFFFu) + two, true, 2},
        {"cut inside an entry", QByteArray("FileCRCMap") + le32(3) + two + le32(10) + "ab", true, 2},
        {"name of 4096 bytes", QByteArray("FileCRCMap") + le32(3) + two + le32(4096) + QByteArray(4100, 'x'), true, 2},
        {"negative length", QByteArray("FileCRCMap") + le32(3) + entry(QStringLiteral("a"), 1) + le32(0x80000000u), true, 1},
        {"odd length", QByteArray("FileCRCMap") + le32(1) + le32(3) + QByteArray("a\0b", 3) + le32(9), true, 1},
        {"wrong magic", QByteArray("FileCRCMaq") + le32(0), false, 0},
        {"no count", QByteArray("FileCRCMap") + "\1\0", false, 0},
        {"short", QByteArray("FileCRC"), false, 0},
    };
    for (const Case& c : cases) {
        const QString path = folder + QLatin1String(c.what);
        writeFile(path, c.bytes);
        QHash<QString, quint32> table {{QStringLiteral("stale"), 0}};
        EXPECT_EQ(CRCMap::LoadLegacy(path, table), c.ok) << c.what;
        EXPECT_EQ(table.size(), c.entries) << c.what;
    }
    QHash<QString, quint32> table;
    EXPECT_FALSE(CRCMap::LoadLegacy(folder + QStringLiteral("missing"), table));
}

TEST(CrcMapLegacy, ConversionTakesPresentFilesWithTheirSizes)
{
    const QString folder = freshFolder();
    const QString root = folder + QStringLiteral("install");
    writeFile(root + QStringLiteral("/Bin/App.EXE"), QByteArray(10, 'a'));
    writeFile(root + QStringLiteral("/data/x.pak"), QByteArray(20, 'b'));
    writeFile(folder + QStringLiteral("outside.txt"), QByteArray(30, 'c'));
    QByteArray legacy = QByteArray("FileCRCMap") + le32(5);
    for (const auto& [name, crc] : std::initializer_list<std::pair<QString, quint32>> {
             {QStringLiteral("\\bin\\app.exe"), 11}, {QStringLiteral("DATA/X.PAK"), 22},
             {QStringLiteral("missing.bin"), 33}, {QStringLiteral("..\\outside.txt"), 44}, {QString(), 55}}) {
        const QByteArray bytes = utf16le(name);
        legacy += le32(static_cast<quint32>(bytes.size())) + bytes + le32(crc);
    }
    writeFile(folder + QStringLiteral("FileCRCMap"), legacy);

    ScopedMap map(folder + QStringLiteral("map.crc"));
    EXPECT_FALSE(CRCMap::ConvertLegacy(QString(), root, QStringLiteral("id"), map.get()));
    EXPECT_FALSE(CRCMap::ConvertLegacy(folder + QStringLiteral("none"), root, QStringLiteral("id"), map.get()));
    QString windowsRoot = root;
    windowsRoot.replace(QLatin1Char('/'), QLatin1Char('\\'));
    ASSERT_TRUE(CRCMap::ConvertLegacy(folder + QStringLiteral("FileCRCMap"), windowsRoot, QStringLiteral("id"), map.get()));
    EXPECT_EQ(map->GetAllKeys(), (QStringList {QStringLiteral("bin/app.exe"), QStringLiteral("data/x.pak")}));
    EXPECT_EQ(map->GetCRC(QStringLiteral("bin/app.exe")).crc, 11u);
    EXPECT_EQ(map->GetCRC(QStringLiteral("bin/app.exe")).size, 10);
    EXPECT_EQ(map->GetCRC(QStringLiteral("data/x.pak")).size, 20);
    EXPECT_EQ(map->GetCRC(QStringLiteral("data/x.pak")).id, QStringLiteral("id"));
    EXPECT_FALSE(QFile::exists(map->getCRCMapPath())) << "conversion does not save";
}

TEST(CrcMap, NamesWithLineBreaksSurviveASave)
{
    // Linux allows them in file names; unescaped they would cut the entry's line and lose the map.
    const QString folder = freshFolder();
    ScopedMap map(folder + QStringLiteral("map.crc"));
    map->AddModify(QStringLiteral("two\nlines.txt"), 5, 6, QStringLiteral("id\r"));
    map->AddModify(QStringLiteral("plain.txt"), 7, 8, QString());
    ASSERT_TRUE(map->Save());
    ScopedMap reread(folder + QStringLiteral("copy.crc"));
    QFile::copy(map->getCRCMapPath(), reread->getCRCMapPath());
    ASSERT_TRUE(reread->Load());
    EXPECT_EQ(reread->GetAllKeys(), map->GetAllKeys());
    EXPECT_EQ(reread->GetCRC(QStringLiteral("two\nlines.txt")).id, QStringLiteral("id\r"));
}
