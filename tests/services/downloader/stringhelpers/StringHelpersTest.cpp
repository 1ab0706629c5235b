#include "DownloaderTestSupport.h"
#include "HtmlTagPatterns.h"

#include "services/downloader/StringHelpers.h"

#include "tests/helpers/ChildProcess.h"
#include "tests/helpers/TestEnvironment.h"
#include "helpers/ThreadCpuTime.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

using namespace Velmar::Downloader::StringHelpers;

namespace {

QString tempPath(const char* name)
{
    return QString::fromStdString(VelmarTest::makeTempDir()) + QLatin1Char('/') + QLatin1String(name);
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(StringHelpers, EscapeAndUnescape)
{
    struct Case {
        const char* text;
        const char* escaped;
    };
    const Case cases[] = {
        {"a b&c=d", "a%20b%26c%3dd"},
        {"100%", "100%25"},
        {"\xc3\xbc~", "\xc3\xbc%7e"},
        {" <>#%{}|\\^~[]';/?:@=&$+", "%20%3c%3e%23%25%7b%7d%7c%5c%5e%7e%5b%5d%27%3b%2f%3f%3a%40%3d%26%24%2b"},
        {"az09!\"*(),-._`\t", "az09!\"*(),-._`\t"},
    };
    for (const Case& c : cases) {
        QString text = QString::fromUtf8(c.text);
        EXPECT_TRUE(EscapeURL(text));
        EXPECT_EQ(text, QString::fromUtf8(c.escaped)) << c.text;
    }

    const Case unescapes[] = {
        {"caf%u00e9", "caf\xc3\xa9"},
        {"100%", "100%"},
        {"%u0041%u0042", "AB"},
        {"x%u00E9", "x%u00E9"}, // capitals are not digits here
        {"cut %u00e", "cut %u00e"},
        {"%u", "%u"},
        {"%u%u0041", "%uA"},
    };
    for (const Case& c : unescapes) {
        QString text = QString::fromUtf8(c.text);
        EXPECT_TRUE(UnicodeUnescapeQString(text));
        EXPECT_EQ(text, QString::fromUtf8(c.escaped)) << c.text;
    }
}

TEST(StringHelpers, SizesAndFilters)
{
    struct Size {
        qint64 bytes;
        const char* text;
    };
    for (const Size& s : {Size {0, ""}, Size {-5, ""}, Size {1, "1 Bytes"}, Size {1023, "1023 Bytes"},
                          Size {1024, "1.00 KB"}, Size {1536, "1.50 KB"}, Size {1048576, "1.00 MB"},
                          Size {1073741824, "1.00 GB"}, Size {5368709120LL, "5.00 GB"}})
        EXPECT_EQ(SizeString(s.bytes), QString::fromLatin1(s.text)) << s.bytes;

    QString name = QString::fromUtf8("Game: Part II\xe2\x84\xa2?");
    StripReservedCharactersFromFilename(name);
    EXPECT_EQ(name, QStringLiteral("Game Part II"));
    name = QString::fromUtf8("<a>:\"b/\\|?*\xc2\xa9\xc2\xae.txt");
    StripReservedCharactersFromFilename(name);
    EXPECT_EQ(name, QStringLiteral("ab.txt"));

    EXPECT_EQ(stripMultiByte(QString::fromUtf8("Gr\xc3\xb6\xc3\x9f" "e 10 \xe2\x82\xac")), QStringLiteral("Gre 10 "));
    EXPECT_EQ(stripChars(QString::fromUtf8("a  b?\tc\xc3\xa9   d")), QStringLiteral("a bc d"));
    EXPECT_EQ(stripChars(QStringLiteral("ab") + QChar(0) + QStringLiteral("cd")), QStringLiteral("ab"));

    EXPECT_TRUE(detectUnicode("\xff\xfe", 2));
    EXPECT_TRUE(detectUnicode("\xfe\xff" "a", 3));
    EXPECT_FALSE(detectUnicode("\xff\xfe", 1));
    EXPECT_FALSE(detectUnicode("ab", 2));
}

TEST(StringHelpers, HtmlTagsAgreeWithTheTwoPatterns)
{
    struct Case {
        const char* text;
        bool html;
    };
    const Case cases[] = {
        {"<b>bold</b>", true}, {"<DIV>x</DIV>", true}, {"line<br/>", true}, {"a < b > c", false},
        {"<b>open", false}, {"<B>x</b>", true}, {"<b</b>", false}, {"<bx>y</bx>", false},
        {"<abbr title=x>y</abbr>", true}, {"<a\nhref=x>\n</a>", true}, {"</b><b>", false},
        {"<b>x</b >", false}, {"<b >", false}, {"<b>>x</b>", true}, {"<img", false}, {"<img>", true},
        {"<img_x>", false}, {"<h1>t</H1>", true}, {"<b>x</i>", false}, {"<i><b>x</i>", true},
        {"<colgroup><col>", true}, {"x</b><b>y>z</b>", true}, {"<b\xc3\xa9>x</b>", true}, {"", false},
        {"<", false}, {"<b", false}, {"<i>a<b>c</b>", true}, {"<p>a</b>b</p>", true},
        // Names compare without case as the patterns do: the Kelvin sign and the long s are "k"
        // and "s"; neither counts as a word character.
        {"<\xe2\x84\xaa" "bd>x</KBD>", true}, {"<b\xe2\x84\xaa>x</b>", true}, {"<\xc5\xbfpan>x</span>", true},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        const bool byPatterns = DownloaderTest::htmlTagByPatterns(text);
        EXPECT_EQ(byPatterns, c.html) << c.text;
        EXPECT_EQ(containsHtmlTag(text), c.html) << c.text;
    }
}

TEST(StringHelpers, HtmlTestOnLongTextEndsQuickly)
{
    const QString text = QStringLiteral("<b").repeated(500000) + QStringLiteral(">");
    const VelmarTest::ThreadCpuTimer cpu;
    EXPECT_FALSE(containsHtmlTag(text));
    EXPECT_TRUE(containsHtmlTag(text + QStringLiteral("</b>")));
    EXPECT_LT(cpu.elapsed(), std::chrono::seconds(5));
}

TEST(StringHelpers, TextFilesReadWithTheirByteOrderMark)
{
    const QString text = QString::fromUtf8("caf\xc3\xa9 \xe2\x82\xac\n2");
    struct Case {
        const char* name;
        QByteArray bytes;
        QString expected;
    };
    QByteArray le("\xff\xfe", 2);
    QByteArray be("\xfe\xff", 2);
    for (const QChar c : text) {
        le.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
        be.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
    }
    const Case cases[] = {
        {"le", le, text},
        {"le-odd", le + "x", text},
        {"be", be, text},
        {"utf8", text.toUtf8(), text},
        {"one", QByteArray("A"), QStringLiteral("A")},
        {"empty", QByteArray(), QString()},
        {"bom-only", QByteArray("\xff\xfe", 2), QString()},
    };
    for (const Case& c : cases) {
        const QString path = tempPath(c.name);
        writeBytes(path, c.bytes);
        QString read = QStringLiteral("stale");
        EXPECT_TRUE(LoadQStringFromFile(path, read)) << c.name;
        EXPECT_EQ(read, c.expected) << c.name;
    }

    DownloaderTest::LogRecorder log;
    QString read;
    const QString missing = tempPath("missing");
    EXPECT_FALSE(LoadQStringFromFile(missing, read));
    EXPECT_EQ(log.messages(Velmar::Services::LogDebug),
              QStringList {QStringLiteral("LoadQStringFromFile ") + missing + QStringLiteral(" failed\n")});
}

TEST(StringHelpers, SaveReplacesTheWholeFile)
{
    const QString path = tempPath("deep/er/file.txt");
    ASSERT_TRUE(SaveQStringToFile(path, QStringLiteral("a much longer text than the next")));
    ASSERT_TRUE(SaveQStringToFile(path, QStringLiteral("ab")));
    EXPECT_EQ(readBytes(path), QByteArray("\xff\xfe" "a\0b\0", 6));
    QString read;
    ASSERT_TRUE(LoadQStringFromFile(path, read));
    EXPECT_EQ(read, QStringLiteral("ab"));

    DownloaderTest::LogRecorder log;
    const QString blocked = tempPath("blocker") ;
    writeBytes(blocked, "x");
    EXPECT_FALSE(SaveQStringToFile(blocked + QStringLiteral("/sub/file.txt"), QStringLiteral("x")));
    EXPECT_EQ(log.messages(Velmar::Services::LogDebug).size(), 1);
}

TEST(StringHelpers, SaveThatCannotWriteEverythingKeepsTheOldFile)
{
    // A child whose file-size limit is below the new text: the write fails part-way.
    const QString path = tempPath("limited.txt");
    ASSERT_TRUE(SaveQStringToFile(path, QStringLiteral("old")));
    const QByteArray before = readBytes(path);
    const int status = VelmarTest::runInChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {1024, 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        return SaveQStringToFile(path, QString(4096, QLatin1Char('n'))) ? 1 : 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readBytes(path), before);
}
