// What a statement's text becomes: operands, censoring, url filtering, command lines and the
// function name of the row's context.
#include "LogTestSupport.h"

#include "services/log/LogUtil.h"
#include "services/log/LoggerFilter.h"

#include "helpers/FreshProcess.h"
#include "helpers/ThreadCpuTime.h"

#include <chrono>
#include <functional>
#include <vector>

using namespace Velmar::Services;
using LogTest::cutRow;
using LogTest::fileRows;

class LoggerText : public LogTest::LoggerTest {};

TEST_F(LoggerText, OperandsAppendTheirText)
{
    struct Case {
        const char* what;
        std::function<void(Logger::LogEntryStreamer&)> stream;
        QString expected;
    };
    const void* pointer = reinterpret_cast<const void*>(quintptr(0x1234abcdULL));
    const Case cases[] = {
        {"QString", [](auto& s) { s << QStringLiteral("q\u00e9"); }, QStringLiteral("q\u00e9")},
        {"QLatin1String", [](auto& s) { s << QLatin1String("lat"); }, QStringLiteral("lat")},
        {"QChar", [](auto& s) { s << QChar(0x416); }, QStringLiteral("\u0416")},
        {"const char* UTF-8", [](auto& s) { s << "\xc3\xa9t\xc3\xa9"; }, QStringLiteral("\u00e9t\u00e9")},
        {"std::string", [](auto& s) { s << std::string("std"); }, QStringLiteral("std")},
        {"QByteArray", [](auto& s) { s << QByteArray("\xe2\x82\xac"); }, QStringLiteral("\u20ac")},
        {"char is Latin-1", [](auto& s) { s << char('\xe9'); }, QStringLiteral("\u00e9")},
        {"wchar_t", [](auto& s) { s << L"w\u00e9"; }, QStringLiteral("w\u00e9")},
        {"bool", [](auto& s) { s << true << false; }, QStringLiteral("truefalse")},
        {"short", [](auto& s) { s << short(-32768); }, QStringLiteral("-32768")},
        {"unsigned short", [](auto& s) { s << static_cast<unsigned short>(65535); }, QStringLiteral("65535")},
        {"int", [](auto& s) { s << -7; }, QStringLiteral("-7")},
        {"unsigned", [](auto& s) { s << 4294967295u; }, QStringLiteral("4294967295")},
        {"long", [](auto& s) { s << -9000000000L; }, QStringLiteral("-9000000000")},
        {"unsigned long long", [](auto& s) { s << 18446744073709551615ULL; }, QStringLiteral("18446744073709551615")},
        {"double", [](auto& s) { s << 3.14159265; }, QStringLiteral("3.14159")},
        {"double large", [](auto& s) { s << 1234567.0; }, QStringLiteral("1.23457e+06")},
        {"float", [](auto& s) { s << 0.5f; }, QStringLiteral("0.5")},
        {"pointer: all 16 digits", [=](auto& s) { s << pointer; }, QStringLiteral("0x000000001234abcd")},
        {"null pointer", [](auto& s) { s << static_cast<const void*>(nullptr); }, QStringLiteral("0x0000000000000000")},
    };
    LogTest::StatementRecorder recorder;
    for (const Case& c : cases) {
        {
            Logger::LogEntryStreamer s = Logger::NewLogStatement(LogEvent, "f", "fn", 1);
            c.stream(s);
        }
        ASSERT_FALSE(recorder.statements.empty());
        EXPECT_EQ(recorder.statements.back().message, c.expected) << c.what;
    }
}

TEST_F(LoggerText, RegisteredStringsAreMaskedLongestFirstWithoutRegardToCase)
{
    // Registered strings stay for the process's life: a process of its own, which has none yet.
    if (VelmarTest::ranCurrentTestInFreshProcess())
        return;
    Logger::AddStringToCensorList(QStringLiteral("qv"));            // two characters count
    Logger::AddStringToCensorList(QStringLiteral("z"));             // one does not
    Logger::AddStringToCensorList(QString());
    Logger::AddStringToCensorList(QStringLiteral("zkwpass"));
    Logger::AddStringToCensorList(QStringLiteral("zkwpassword77")); // contains the one before
    Logger::AddStringToCensorList(QStringLiteral("ZKWPASS"));       // same, other case: ignored

    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"user zkwpassword77 end", "user XXXXXXXXXXXXX end"},
        {"ZKWPassWord77 and zKwPaSs", "XXXXXXXXXXXXX and XXXXXXX"},
        {"qv QV z", "XX XX z"},
        {"nothing here", "nothing here"},
        // Text is passed over eight units at a time up to the first unit that could begin a
        // string: strings found behind such steps, in a last part shorter than one, and behind
        // units above the Latin-1 range.
        {"abcdefghijklmnopzkwpass", "abcdefghijklmnopXXXXXXX"},
        {"0123456789abcdeQV", "0123456789abcdeXX"},
        {u8"\u00e9\u0100abcdefghi\u4e2dqv", u8"\u00e9\u0100abcdefghi\u4e2dXX"},
    };
    for (const Case& c : cases) {
        QString text = QString::fromUtf8(c.in);
        Logger::CensorString(text);
        EXPECT_EQ(text, QString::fromUtf8(c.out)) << c.in;
    }
}

TEST_F(LoggerText, AccountNameAndRegisteredStringsNeverReachTheFile)
{
    // Registered strings stay for the process's life: a process of its own, which has none yet.
    if (VelmarTest::ranCurrentTestInFreshProcess())
        return;
    const QString account = GetWindowsAccount();
    ASSERT_GE(account.size(), 2) << "the account name is registered only from two characters";
    Logger::AddStringToCensorList(QStringLiteral("s3cr3tvalue"));
    init();
    LOG_EVENT << "user " << account.toUpper() << " / " << account << " token S3CR3TValue";
    const QString row = fileRows(logPath())[2];
    EXPECT_EQ(cutRow(row).message, QStringLiteral("user ") + QString(account.size(), 'X')
                                       + " / " + QString(account.size(), 'X')
                                       + " token XXXXXXXXXXX");
}

// Strings registered between rows mask the rows and texts after them, never the rows before:
// one add or several before a row, repeats in another case, a string holding an earlier one,
// non-ASCII and a pair.
TEST_F(LoggerText, LaterStringsMaskLaterRowsAndTexts)
{
    // Registered strings stay for the process's life: a process of its own, which has none yet.
    if (VelmarTest::ranCurrentTestInFreshProcess())
        return;
    init();
    LogTest::ReferenceLog reference;
    reference.registerString(GetWindowsAccount());
    struct Step {
        std::vector<const char*> registered;
        const char* message;
    };
    const Step steps[] = {
        {{}, u8"one k7alpha k7alphabeta \u00dcn\u00efc\u00f8d\u00e9"},
        {{"k7alpha"}, "two k7alpha K7ALPHABETA"},
        {{"K7AlphaBeta"}, "three k7alpha k7alphabeta"},
        {{"K7ALPHA", u8"\u00dcn\u00efc\u00f8d\u00e9", u8"\u00fcN\u00cfC\u00d8D\u00c9"},
         u8"four K7Alpha \u00fcn\u00efc\u00f8d\u00e9!"},
        {{u8"\U0001F511Key", "w3"}, u8"five \U0001F511KEY w3w3 aw3 \U0001F511"},
        {{}, "six k7alphabeta w3"},
    };
    QStringList expected;
    for (const Step& step : steps) {
        for (const char* text : step.registered)
            reference.registerString(QString::fromUtf8(text));
        QString message = QString::fromUtf8(step.message);
        LOG_EVENT << message;
        reference.mask(message);
        expected << message;
        EXPECT_EQ(LogTest::censored(QString::fromUtf8(step.message)), message);
    }
    EXPECT_EQ(expected[0], QString::fromUtf8(steps[0].message)); // the fixture's strings are new
    const QStringList rows = fileRows(logPath());
    ASSERT_EQ(rows.size(), 2 + int(expected.size()) + 1);
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ(cutRow(rows[2 + i]).message, expected[i]) << "row " << i;
}

// Failed requests register their URLs one after another; the cost of registering must not
// grow with the square of their number.
TEST_F(LoggerText, TenThousandRegisteredUrlsThenARowStayCheap)
{
    // Registered strings stay for the process's life: a process of its own, which has none yet.
    if (VelmarTest::ranCurrentTestInFreshProcess())
        return;
    init();
    const QString url = QStringLiteral("https://api1.example.net/ferro/users/%1/privacySettings/GENERAL");
    const VelmarTest::ThreadCpuTimer timer;
    for (int i = 0; i < 10000; ++i)
        Logger::AddStringToCensorList(url.arg(1000000 + i));
    for (int i = 0; i < 10000; i += 100) // repeats, in another case
        Logger::AddStringToCensorList(url.arg(1000000 + i).toUpper());
    LOG_EVENT << "failed " << url.arg(1009999) << " and " << url.arg(1010000);
    const auto cpu = timer.elapsed();
    // Tens of seconds even for a linear pass under the sanitizers would be plenty; rebuilding the
    // automaton on every add took more than 25 minutes.
    EXPECT_LT(cpu, std::chrono::seconds(30)) << std::chrono::duration<double>(cpu).count() << " s";
    EXPECT_EQ(cutRow(fileRows(logPath())[2]).message,
              "failed " + QString(url.arg(1009999).size(), 'X') + " and " + url.arg(1010000));
}

// A failed request registers its URL and logs it at once, so every row follows an add; and the
// list outgrows any table of states times units. Each pair must stay cheap, and every row masked
// as before.
TEST_F(LoggerText, UrlsRegisteredAndLoggedOneByOneStayCheap)
{
    // Registered strings stay for the process's life: a process of its own, which has none yet.
    if (VelmarTest::ranCurrentTestInFreshProcess())
        return;
    init();
    const QString url = QStringLiteral("https://api2.example.net/ferro/users/%1/privacySettings/GENERAL");
    constexpr int kPairs = 4000;
    const VelmarTest::ThreadCpuTimer timer;
    for (int i = 0; i < kPairs; ++i) {
        Logger::AddStringToCensorList(url.arg(1000000 + i));
        LOG_EVENT << "failed " << url.arg(1000000 + i) << " after " << url.arg(1000000 + i + 1);
    }
    const auto cpu = timer.elapsed();
    // A rebuild of the whole matcher per pair took 384 s for 2,000 pairs under the sanitizers.
    EXPECT_LT(cpu, std::chrono::seconds(30)) << std::chrono::duration<double>(cpu).count() << " s";
    const QStringList rows = fileRows(logPath());
    ASSERT_EQ(rows.size(), 2 + kPairs + 1);
    for (int i : {0, 1, 999, 1000, kPairs - 1})
        EXPECT_EQ(cutRow(rows[2 + i]).message,
                  "failed " + QString(url.arg(1000000 + i).size(), 'X') + " after " + url.arg(1000000 + i + 1))
            << i;
}

// The masking goes string by string over the text as earlier strings left it, so the X of one
// string may complete another that holds an x, or break one that overlapped it; occurrences do
// not overlap. Checked against the plain string-by-string masking, with the strings spread over
// many groups of the matcher.
TEST_F(LoggerText, MaskingEqualsStringByStringMaskingOverManyStrings)
{
    // Registered strings stay for the process's life: a process of its own, which has none yet.
    if (VelmarTest::ranCurrentTestInFreshProcess())
        return;
    init();
    LogTest::ReferenceLog reference;
    reference.registerString(GetWindowsAccount());
    const auto filler = [](int i) { return QStringLiteral("filler%1-%2").arg(i).arg(i * 7919, 6, 16, QLatin1Char('0')); };
    for (int i = 0; i < 1500; ++i) // beyond what a table of states times units held
        reference.registerString(filler(i));
    const char* const registered[] = {
        "q4abcd", "dxxq4", "xq4a", "zzq4", u8"\u00dfq4\u00e9", "aaq4aa", "q4-\U0001F511", "k9xx", "k9"};
    // One group after another, so that strings added later and earlier are found together.
    for (const char* text : registered) {
        reference.registerString(QString::fromUtf8(text));
        LOG_EVENT << "row after " << text; // the matcher catches up before the next add
    }
    const QString texts[] = {
        QStringLiteral("q4abcdxxq4"),      // the first breaks "dxxq4"
        QStringLiteral("q4abcdq4a xq4"),   // the first completes "xq4a"
        QStringLiteral("zq4abcdzq4"),      // and does not complete "zzq4"
        QString::fromUtf8(u8"\u1E9Eq4\u00c9 aaq4aaq4aa"), // capital sharp s folds to sharp s
        QString::fromUtf8(u8"q4-\U0001F511 q4-\U0001F512"), // surrogates look alike to the matcher only
        QStringLiteral("K9XXk9x k9"),
        filler(77) + " " + filler(1499).toUpper() + " " + filler(1500),
        QStringLiteral("nothing registered here"),
    };
    for (const QString& text : texts) {
        QString expected = text;
        reference.mask(expected);
        EXPECT_EQ(LogTest::censored(text), expected) << text.toStdString();
    }
}

TEST_F(LoggerText, CensorUrlDropsRegisteredPathSegments)
{
    // Registered strings stay for the process's life: a process of its own, which has none yet.
    if (VelmarTest::ranCurrentTestInFreshProcess())
        return;
    Logger::AddStringToCensorList(QStringLiteral("tk9Segment"));
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"https://cdn.example/a/tk9Segment/b.zip", "https://cdn.example/a/b.zip"},
        {"https://cdn.example/a/tk9Segment", "https://cdn.example/a/"},
        {"https://cdn.example/a/tk9Segment.zip", "https://cdn.example/a/zip"},
        {"https://cdn.example/tk9Segment/x/tk9Segment/y", "https://cdn.example/x/y"},
        {"/tk9Segment\nrest", "/rest"},
        {"tk9Segment/b", "tk9Segment/b"},                                 // at index 0
        {"https://cdn.example/atk9Segment/b", "https://cdn.example/atk9Segment/b"}, // no "/" before
        {"https://cdn.example/tk9SegmentX/b", "https://cdn.example/tk9SegmentX/b"},
        {"https://cdn.example/tk9Segment?x=1", "https://cdn.example/tk9Segment?x=1"},
        {"https://cdn.example/tk9Segment=1", "https://cdn.example/tk9Segment=1"},
    };
    for (const Case& c : cases) {
        const QString in = QString::fromLatin1(c.in);
        EXPECT_EQ(Logger::CensorUrl(in), QString::fromLatin1(c.out)) << c.in;
        EXPECT_EQ(in, QString::fromLatin1(c.in));
    }
}

TEST_F(LoggerText, CommandLineSecretsReachNoStatement)
{
    init(true);
    LogTest::StatementRecorder recorder;
    struct Case { const char* line; const char* event; const char* debug; };
    const Case cases[] = {
        {"/a /b", "Cmdline Param: /a Cmdline Param: /b ", "/a /b"},
        {"/a -authToken:abc123 /b", "Cmdline Param: /a Cmdline Param: /b ", "/a /b"},
        {"/PERSONA=77 /b /x:TOKEN", "Cmdline Param: /b ", "/b"},
        {"/a  /b", "Cmdline Param: /a Cmdline Param:  Cmdline Param: /b ", "/a  /b"},
        {"token", "", ""},
    };
    for (const Case& c : cases) {
        recorder.statements.clear();
        LoggerFilter::DumpCommandLineToLog("Cmdline Param", QString::fromLatin1(c.line));
        ASSERT_EQ(recorder.statements.size(), 2u) << c.line;
        const auto& debug = recorder.statements[0];
        const auto& event = recorder.statements[1];
        EXPECT_EQ(debug.level, LogDebug);
        EXPECT_EQ(debug.message, QStringLiteral("debug header=\"Cmdline Param\" cmdLine=\"")
                                     + QLatin1String(c.debug) + QLatin1Char('"'));
        EXPECT_EQ(event.level, LogEvent);
        EXPECT_EQ(event.message, QLatin1String(c.event)) << c.line;
        for (const auto& s : recorder.statements) {
            EXPECT_EQ(s.function, QStringLiteral("Velmar::Services::LoggerFilter::DumpCommandLineToLog"));
            EXPECT_FALSE(s.message.contains(QStringLiteral("abc123")));
            EXPECT_FALSE(s.message.contains(QStringLiteral("token"), Qt::CaseInsensitive));
            EXPECT_FALSE(s.message.contains(QStringLiteral("persona"), Qt::CaseInsensitive));
        }
    }
}

TEST(LogUtil, LogSafeUrlDropsTheQuery)
{
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"https://h/p?token=1", "https://h/p"},
        {"https://h/p?a=1?b=2", "https://h/p?a=1"},
        {"?x=1", "?x=1"},
        {"https://h/p", "https://h/p"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LogUtil::logSafeUrl(QString::fromLatin1(c.in)), QString::fromLatin1(c.out)) << c.in;
}

TEST(QualifiedFunctionName, CutsTheNameOutOfTheSignature)
{
    struct Case { const char* signature; const char* name; };
    const Case cases[] = {
        {"bool Velmar::Services::Logger::Init(const QString&, bool)", "Velmar::Services::Logger::Init"},
        {"static Velmar::Services::Logger* Velmar::Services::Logger::Instance()", "Velmar::Services::Logger::Instance"},
        {"virtual bool A::B::C::Init(const std::string&, bool) const", "A::B::C::Init"},
        {"A::B::C::C()", "A::B::C::C"},
        {"A::B::C::~C()", "A::B::C::~C"},
        {"std::map<int, std::vector<std::__cxx11::basic_string<char> > > A::B::C::maps(std::function<void(int)>)", "A::B::C::maps"},
        {"std::vector<T> A::B::Tpl<T>::get(int) [with T = int]", "A::B::Tpl<T>::get"},
        {"static U A::B::Tpl<T>::conv(U) [with U = long int; T = std::__cxx11::basic_string<char>]", "A::B::Tpl<T>::conv"},
        {"bool A::B::C::operator<(const A::B::C&) const", "A::B::C::operator<"},
        {"bool A::B::C::operator<<(int)", "A::B::C::operator<<"},
        {"bool A::B::C::operator>(int)", "A::B::C::operator>"},
        {"A::B::C* A::B::C::operator->()", "A::B::C::operator->"},
        {"void A::B::C::operator()(int)", "A::B::C::operator()"},
        {"int& A::B::C::operator[](int)", "A::B::C::operator[]"},
        {"A::B::C& A::B::C::operator=(const A::B::C&)", "A::B::C::operator="},
        {"A::B::C::operator bool() const", "A::B::C::operator bool"},
        {"A::B::C::operator std::vector<int>() const", "A::B::C::operator std::vector<int>"},
        {"static void* A::B::C::operator new(size_t)", "A::B::C::operator new"},
        {"A::B::C::C()::<lambda(int)>", "A::B::C::C::<lambda>"},
        {"A::B::C::C()::<lambda()>::<lambda()>", "A::B::C::C::<lambda>::<lambda>"},
        {"main()::<lambda(auto:1)> [with auto:1 = int]", "main::<lambda>"},
        {"void main()::Local::f()", "main::Local::f"},
        {"void (* A::B::C::fp(int))(double)", "A::B::C::fp"},
        {"decltype(auto) A::B::C::dauto()", "A::B::C::dauto"},
        {"void {anonymous}::anon()", "{anonymous}::anon"},
        // The same signatures as clang writes them.
        {"auto A::B::C::C()::(anonymous class)::operator()(int) const", "A::B::C::C::<lambda>"},
        {"auto A::B::C::C()::(anonymous class)::operator()()::(anonymous class)::operator()() const",
         "A::B::C::C::<lambda>::<lambda>"},
        {"std::vector<T> A::B::Tpl<int>::get(int) [T = int]", "A::B::Tpl<int>::get"},
        {"void (anonymous namespace)::anon()", "{anonymous}::anon"},
        {"void freeFn()", "freeFn"},
        {"Already::Qualified", "Already::Qualified"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(Logger::QualifiedFunctionName(c.signature), c.name) << c.signature;
    EXPECT_EQ(Logger::QualifiedFunctionName(nullptr), nullptr);
}

TEST(QualifiedFunctionName, IsCachedPerSignatureAndStable)
{
    static const char signature[] = "int Cache::Probe::run(int)";
    const char* first = Logger::QualifiedFunctionName(signature);
    static std::vector<std::string> others; // signatures live as long as the process, as real ones do
    others.reserve(200);
    for (int i = 0; i < 200; ++i) { // grow the cache past a few rehashes
        others.push_back("void Other::f" + std::to_string(i) + "()");
        Logger::QualifiedFunctionName(others.back().c_str());
    }
    EXPECT_EQ(Logger::QualifiedFunctionName(signature), first);
    EXPECT_STREQ(first, "Cache::Probe::run");
}

TEST(QualifiedFunctionName, ContextOfRealStatements)
{
    LogTest::StatementRecorder recorder;
    LOG_EVENT << "direct";
    [] { LOG_EVENT << "lambda"; }();
    ASSERT_EQ(recorder.statements.size(), 2u);
    EXPECT_EQ(recorder.statements[0].function,
              QStringLiteral("QualifiedFunctionName_ContextOfRealStatements_Test::TestBody"));
    EXPECT_EQ(recorder.statements[1].function,
              QStringLiteral("QualifiedFunctionName_ContextOfRealStatements_Test::TestBody::<lambda>"));
    Logger::Instance()->Destroy();
}
