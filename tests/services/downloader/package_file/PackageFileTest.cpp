// The package model and its manifest: built from a real zip's directory, written, read back with
// outside tools (iconv, python's zlib) and read in its damaged and partial forms.

#include "DownloaderTestSupport.h"

#include "services/downloader/Parameterizer.h"
#include "services/downloader/source/protocols/PackageFile.h"
#include "services/downloader/source/protocols/ZipFileInfo.h"
#include "services/log/LogMsgType.h"

#include "tests/helpers/TestEnvironment.h"
#include "tests/helpers/ZipMaker.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Velmar::Downloader;
using namespace VelmarTest;
using Velmar::Services::LogMsgType;

namespace {

QString line(const QList<QPair<QString, QString>>& items)
{
    Parameterizer p;
    for (const auto& item : items)
        p.SetString(item.first, item.second, false);
    QString out;
    p.GetPackedParameterString(out, QString());
    return out;
}

// An entry line with every key; `drop` leaves keys out, `extra` overrides values.
QString entryLine(const QString& name, qint64 head, const QStringList& drop = {},
                  const QList<QPair<QString, QString>>& extra = {})
{
    QList<QPair<QString, QString>> items = {
        {"name", name},      {"filedate", "20657"}, {"filetime", "27407"}, {"crc", "305419896"},
        {"head", QString::number(head)}, {"data", QString::number(head + 40)}, {"len", "10"}, {"ulen", "20"},
        {"dir", "0"},        {"compression", "8"},  {"ver", "1"},          {"disc", "0"},
        {"attrs", "32"},
    };
    for (const auto& e : extra)
        for (auto& item : items)
            if (item.first == e.first)
                item.second = e.second;
    QList<QPair<QString, QString>> kept;
    for (const auto& item : items)
        if (!drop.contains(item.first))
            kept.append(item);
    return line(kept);
}

QString writeText(const QString& path, const QString& text)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(text.toUtf8());
    return path;
}

void expectSameEntry(const PackageFileEntry& a, const PackageFileEntry& b)
{
    EXPECT_EQ(a.GetFileName(), b.GetFileName());
    EXPECT_EQ(a.GetFileDate(), b.GetFileDate()) << a.GetFileName().toStdString();
    EXPECT_EQ(a.GetFileTime(), b.GetFileTime());
    EXPECT_EQ(a.GetFileCRC(), b.GetFileCRC());
    EXPECT_EQ(a.GetOffsetToHeader(), b.GetOffsetToHeader());
    EXPECT_EQ(a.GetOffsetToFileData(), b.GetOffsetToFileData());
    EXPECT_EQ(a.GetUncompressedSize(), b.GetUncompressedSize());
    EXPECT_EQ(a.GetCompressedSize(), b.GetCompressedSize());
    EXPECT_EQ(a.GetFileAttributes(), b.GetFileAttributes());
    EXPECT_EQ(a.IsDirectory(), b.IsDirectory());
    EXPECT_EQ(a.GetCompressionMethod(), b.GetCompressionMethod());
    EXPECT_EQ(a.IsDataOffsetVerified(), b.IsDataOffsetVerified());
    EXPECT_EQ(a.GetDiskNoStart(), b.GetDiskNoStart());
}

bool loadZipDirectory(const std::string& zip, PackageFile& package)
{
    QByteArray bytes = readWholeFile(zip);
    MemBuffer buffer(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<unsigned>(bytes.size()), false);
    ZipFileInfo info;
    qint64 required = 0;
    return info.ReadCentralDirectory(buffer, bytes.size(), &required) && package.LoadFromZipFileInfo(info);
}

class PackageFileTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const char* name) const { return dir.filePath(QLatin1String(name)); }
};

TEST_F(PackageFileTest, ZipDirectoryRoundTripsThroughTheManifest)
{
    const std::string zip = path("p.zip").toStdString();
    std::vector<ZipMember> members = {
        {"Bin/", {}, "bytes", 0, 1, 0},
        {"Bin/App.exe", "binary", "random", 3000, 7},
        {u8"Données/é.txt", "t", "text", 500, 2},
        {"empty.dat", {}},
        {"z.txt", "stored", "bytes", 0, 1, 0},
    };
    ASSERT_TRUE(makeZip(zip, members));
    PackageFile written;
    ASSERT_TRUE(loadZipDirectory(zip, written));
    ASSERT_EQ(written.GetEntries().size(), 5);
    EXPECT_EQ(written.GetType(), QStringLiteral("ZIP"));
    EXPECT_EQ(written.GetNumberOfFiles(), 4);

    // Entries that only a manifest carries: beyond 4 GiB on a later disc, and a date the zip
    // format cannot hold (written back as 0x8800).
    Parameterizer far(entryLine("late/big.bin", 5LL << 32, {}, {{"disc", "1"}, {"len", "6000000000"},
                                                                   {"ulen", "7000000000"}, {"filedate", "0"}}));
    auto* big = new PackageFileEntry;
    ASSERT_TRUE(big->FromParameterizer(far));
    EXPECT_FALSE(big->GetFileDate().isValid());
    EXPECT_EQ(QDateToDosDate(big->GetFileDate()), 0x8800);
    const_cast<QList<PackageFileEntry*>&>(written.GetEntries()).append(big);
    written.SetDestination(dir.path() + QStringLiteral("/dest/"));

    DownloaderTest::LogRecorder log;
    ASSERT_TRUE(written.SaveManifestFile(path("Client_Update.pkg")));
    PackageFile read;
    ASSERT_TRUE(read.LoadFromManifest(path("Client_Update.pkg")));
    EXPECT_EQ(log.countStartingWith(QStringLiteral("CRC Matched for Manifest Load \"")), 1);
    EXPECT_EQ(read.GetType(), QStringLiteral("ZIP"));
    EXPECT_EQ(read.GetDestination(), written.GetDestination());
    ASSERT_EQ(read.GetEntries().size(), written.GetEntries().size());
    for (int i = 0; i < read.GetEntries().size(); ++i)
        expectSameEntry(*read.GetEntries()[i], *written.GetEntries()[i]);
    EXPECT_EQ(read.GetEntries().last()->GetOffsetToHeader(), 5LL << 32);
    EXPECT_EQ(QDateToDosDate(read.GetEntries().last()->GetFileDate()), 0x8800);
    EXPECT_TRUE(read.GetEntry(QStringLiteral("Bin/"), true)->IsDirectory());

    // The zip's own view of each member stands behind the model.
    const std::vector<ZipInfoRecord> python = pythonInfoList(zip);
    for (const ZipInfoRecord& record : python) {
        const PackageFileEntry* entry = read.GetEntry(record.name, true);
        ASSERT_NE(entry, nullptr) << record.name.toStdString();
        EXPECT_EQ(entry->GetFileCRC(), record.crc);
        EXPECT_EQ(entry->GetOffsetToHeader(), record.headerOffset);
        EXPECT_EQ(QDateToDosDate(entry->GetFileDate()), record.dosDate);
        EXPECT_EQ(QTimeToDosTime(entry->GetFileTime()), record.dosTime);
    }
}

TEST_F(PackageFileTest, ManifestIsUtf16WithLfLinesAndTheCrcOfItsEntryLines)
{
    const std::string zip = path("p.zip").toStdString();
    ASSERT_TRUE(makeZip(zip, {{u8"Ünïcode/名前.txt", "abc"}, {"b.bin", "x", "random", 100, 3}}));
    PackageFile package;
    ASSERT_TRUE(loadZipDirectory(zip, package));
    ASSERT_TRUE(package.SaveManifestFile(path("m.pkg")));

    const QByteArray raw = readWholeFile(path("m.pkg").toStdString());
    ASSERT_TRUE(raw.startsWith("\xFF\xFE"));
    QByteArray utf8;
    ASSERT_EQ(runProgram({"iconv", "-f", "UTF-16LE", "-t", "UTF-8", path("m.pkg").toStdString()}, &utf8), 0);
    ASSERT_TRUE(utf8.startsWith("\xEF\xBB\xBF")); // the mark, converted
    utf8 = utf8.mid(3);
    EXPECT_FALSE(utf8.contains('\r'));
    ASSERT_TRUE(utf8.endsWith('\n'));
    const QList<QByteArray> lines = utf8.left(utf8.size() - 1).split('\n');
    ASSERT_EQ(lines.size(), 3);
    QStringList names;
    for (int i = 1; i < lines.size(); ++i)
        names << Parameterizer(QString::fromUtf8(lines[i])).GetString(QStringLiteral("name"));
    EXPECT_TRUE(names.contains(QStringLiteral(u"Ünïcode/名前.txt"))) << names.join(',').toStdString();

    // python's zlib.crc32 over the entry lines, each with its line break.
    const QByteArray entries = utf8.mid(lines[0].size() + 1);
    writeText(path("entries.bin"), QString::fromUtf8(entries));
    QByteArray crcText;
    ASSERT_EQ(runProgram({"python3", "-c",
                          "import sys,zlib;print(zlib.crc32(open(sys.argv[1],'rb').read()))",
                          path("entries.bin").toStdString()},
                         &crcText),
              0);
    const Parameterizer header(QString::fromUtf8(lines[0]));
    EXPECT_EQ(header.Get64BitInt(QStringLiteral("crc")), crcText.trimmed().toLongLong());
    EXPECT_EQ(header.GetString(QStringLiteral("type")), QStringLiteral("ZIP"));
}

TEST_F(PackageFileTest, LoadAcceptsAndRefusesAsItsRulesSay)
{
    const QString a = entryLine("a.txt", 100) + "\n";
    const QString b = entryLine("b.txt", 0) + "\n";
    struct Case {
        const char* what;
        QString text;
        bool loads;
        int entries;
    };
    const Case cases[] = {
        {"no crc in the header", line({{"name", "n"}}) + "\n" + a + b, true, 2},
        {"crc 0 in the header", line({{"crc", "0"}}) + "\n" + a + b, true, 2},
        {"wrong crc", line({{"crc", "12345"}}) + "\n" + a + b, false, 0},
        {"header only", line({{"name", "n"}, {"crc", "0"}}) + "\n", true, 0},
        {"empty text", QString(), true, 0},
        {"entry without ver", line({}) + "\n" + a + entryLine("c", 5, {"ver"}) + "\n", false, 1},
        {"entry without attrs, date, time, crc", line({}) + "\n" + entryLine("c", 5, {"attrs", "filedate", "filetime", "crc"}) + "\n",
         true, 1},
        {"entry without a name", line({}) + "\n" + entryLine("", 5) + "\n", false, 0},
        {"blank lines between entries", line({}) + "\n\n" + a + "\n\n" + b, true, 2},
    };
    for (const Case& c : cases) {
        PackageFile package;
        const bool loaded = package.LoadFromManifest(writeText(path("t.pkg"), c.text));
        EXPECT_EQ(loaded, c.loads) << c.what;
        EXPECT_EQ(package.GetEntries().size(), c.entries) << c.what;
    }

    PackageFile partial;
    ASSERT_TRUE(partial.LoadFromManifest(writeText(path("t.pkg"), line({}) + "\n" + entryLine("c", 5, {"attrs"}) + "\n")));
    EXPECT_EQ(partial.GetEntries()[0]->GetFileAttributes(), 0u);

    PackageFile folder;
    ASSERT_TRUE(folder.LoadFromManifest(writeText(path("t.pkg"), line({}) + "\n" + entryLine("d/", 5, {}, {{"dir", "1"}}) + "\n")));
    EXPECT_EQ(folder.GetEntries()[0]->GetCompressedSize(), 0);
    EXPECT_EQ(folder.GetEntries()[0]->GetUncompressedSize(), 0);

    EXPECT_FALSE(PackageFile().LoadFromManifest(path("missing.pkg")));
}

TEST_F(PackageFileTest, CrLfLinesSplitTheSameButFailTheCrc)
{
    const std::string zip = path("p.zip").toStdString();
    ASSERT_TRUE(makeZip(zip, {{"a.txt", "abc"}, {"b.txt", "def"}}));
    PackageFile package;
    ASSERT_TRUE(loadZipDirectory(zip, package));
    package.SetDestination(dir.path() + "/d/");
    ASSERT_TRUE(package.SaveManifestFile(path("m.pkg")));

    QString text;
    QFile file(path("m.pkg"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray raw = file.readAll().mid(2);
    text = QString::fromUtf16(reinterpret_cast<const char16_t*>(raw.constData()), raw.size() / 2);
    file.close();

    PackageFile lf;
    ASSERT_TRUE(lf.LoadFromManifest(writeText(path("lf.pkg"), text)));
    EXPECT_EQ(lf.GetEntries().size(), 2);

    DownloaderTest::LogRecorder log;
    PackageFile crlf;
    crlf.SetDestination(dir.path() + "/kept/");
    EXPECT_FALSE(crlf.LoadFromManifest(writeText(path("crlf.pkg"), text.replace("\n", "\r\n"))));
    EXPECT_TRUE(crlf.IsEmpty());
    EXPECT_TRUE(crlf.GetDestination().endsWith(QStringLiteral("/d/")));
    EXPECT_EQ(log.countStartingWith(QStringLiteral("CRC Mismatch on Manifest Load \"")), 1);
}

TEST_F(PackageFileTest, OrderAndLookUp)
{
    const QString header = line({}) + "\n";
    const QString text = header + entryLine("Bin/App.EXE", 300) + "\n"
        + entryLine("zero-b", 200, {}, {{"len", "0"}}) + "\n" + entryLine("data", 200) + "\n"
        + entryLine("zero-a", 200, {}, {{"len", "0"}}) + "\n" + entryLine("disc1", 10, {}, {{"disc", "1"}}) + "\n"
        + entryLine("first", 100) + "\n";
    PackageFile package;
    ASSERT_TRUE(package.LoadFromManifest(writeText(path("o.pkg"), text)));
    QStringList names;
    for (const PackageFileEntry* entry : package.GetEntries())
        names << entry->GetFileName();
    EXPECT_EQ(names, QStringList({"first", "zero-a", "zero-b", "data", "Bin/App.EXE", "disc1"}));

    EXPECT_EQ(package.GetEntry(QStringLiteral("\\Bin\\App.EXE"), true), package.GetEntries()[4]);
    EXPECT_EQ(package.GetEntry(QStringLiteral("\\bin\\app.exe"), false), package.GetEntries()[4]);
    EXPECT_EQ(package.GetEntry(QStringLiteral("\\bin\\app.exe"), true), nullptr);
    EXPECT_EQ(package.GetEntry(QStringLiteral("//Bin/App.EXE"), false), nullptr);
}

TEST(DosDateTime, ConvertBothWays)
{
    EXPECT_EQ(DosDateToQDate(0x50B1), QDate(2020, 5, 17));
    EXPECT_EQ(QDateToDosDate(QDate(2020, 5, 17)), 0x50B1);
    EXPECT_EQ(DosTimeToQTime(0x6DAF), QTime(13, 45, 30));
    EXPECT_EQ(QTimeToDosTime(QTime(13, 45, 30)), 0x6DAF);
    EXPECT_EQ(QDateToDosDate(QDate()), 0x8800);
    EXPECT_FALSE(DosDateToQDate(0).isValid());
}

} // namespace
