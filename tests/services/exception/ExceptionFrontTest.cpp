// The crash-handling front: its report writer and record on their own, and one real crash of a
// forked child that started the front on the test's machine root.

#include "services/exception/CrashDataRecord.h"
#include "services/exception/ExceptionHandler.h"
#include "services/exception/ExceptionHandlerClient.h"
#include "services/exception/ExceptionReportWriter.h"
#include "services/exception/ExceptionSystem.h"
#include "services/downloader/LogHelpers.h"
#include "services/log/Logger.h"
#include "services/platform/ExecutablePath.h"
#include "services/platform/PlatformServiceFolders.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include "support/debug/ExceptionHandler.h"
#include "support/stdc/Print.h"
#include "support/thread/Thread.h"

#include "RecorderFixture.h"
#include "helpers/ChildProcess.h"
#include "helpers/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Velmar::Services;
using Velmar::Services::Exception::CrashDataRecord;
using Velmar::Services::Exception::ExceptionReportWriter;

namespace {

void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(ExceptionReportWriter, KeepsTheTextAndWritesHeadersOnlyToAFile)
{
    const std::string folder = VelmarTest::makeTempDir("writer");
    for (bool writeFile : {false, true}) {
        ExceptionReportWriter writer(writeFile);
        const std::string path = folder + (writeFile ? "/on.txt" : "/off.txt");
        ASSERT_TRUE(writer.OpenReport(path.c_str()));
        writer.BeginReport("Exception Report");
        writer.BeginSection("Exception info");
        writer.WriteKeyValue("Type", "BREAKPOINT");
        writer.EndSection("Exception info");
        writer.CloseReport();
        if (writeFile) {
            EXPECT_STREQ(writer.GetReportText(), "[Exception info]\r\nType: BREAKPOINT\r\n\r\n");
            EXPECT_EQ(ReadBytes(QString::fromStdString(path)), QByteArray(writer.GetReportText()));
        } else {
            EXPECT_STREQ(writer.GetReportText(), "Type: BREAKPOINT\r\n");
            EXPECT_FALSE(QFile::exists(QString::fromStdString(path)));
        }
    }
}

// The base writer's own fixed lines reach the report text whole (their length means "up to the
// terminator" to this writer too), not as a megabyte read past them.
TEST(ExceptionReportWriter, TakesTheBaseWritersFixedLinesWhole)
{
    ExceptionReportWriter writer(false);
    EXPECT_FALSE(writer.WriteProcessList());
    EXPECT_FALSE(writer.WriteRegisterMemory(nullptr));
    EXPECT_FALSE(writer.WriteDisassembly(nullptr, 16, nullptr));
    EXPECT_STREQ(writer.GetReportText(),
                 "kOptionReportProcessList is currently disabled. Use ReportWriter::SetOption to enable it.\r\n"
                 "Unable to display register memory; no thread context is available.\r\n"
                 "Instruction pointer appears to point to invalid memory.\r\n");
    EXPECT_TRUE(writer.Write("ab\0cd", 0xFFFFFFFF));
    EXPECT_TRUE(writer.Write("ef", 1));
    const std::string text = writer.GetReportText();
    EXPECT_EQ(text.substr(text.size() - 6), ".\r\nabe") << "up to the terminator, or the count given";
}

TEST(ExceptionReportWriter, AttachmentsKeepTheirTailsAndMarkers)
{
    const QString bootstrap = PlatformService::bootstrapperLogFilename();
    const QString ini = PlatformService::yarrocoreIniFilename();
    struct {
        QByteArray file;
        QByteArray expected;
    } const cases[] = {
        {QByteArray(100, 'a'), "\n[BootstrapStart]\n\r\n" + QByteArray(100, 'a') + "\r\n\n[BootstrapEnd]\n\r\n"},
        {QByteArray(4000, 'x') + QByteArray(6144, 'y'),
         "\n[BootstrapStart]\n\r\n" + QByteArray(6144, 'y') + "\r\n\n[BootstrapEnd]\n\r\n"},
        {QByteArray(), QByteArray()},
    };
    for (const auto& c : cases) {
        WriteBytes(bootstrap, c.file);
        ExceptionReportWriter writer(false);
        EXPECT_EQ(writer.WriteBootstrapLogToCrashReport(6144), c.expected.size());
        EXPECT_EQ(QByteArray(writer.GetReportText()), c.expected);
    }
    // A UTF-16 core ini contributes what comes before its first zero byte.
    WriteBytes(ini, QByteArray("[\0V\0", 4));
    ExceptionReportWriter writer(false);
    writer.WriteYarroCoreIniToCrashReport();
    EXPECT_EQ(QByteArray(writer.GetReportText()), QByteArray("\n[YarroCoreIniStart]\n\r\n[\r\n\n[YarroCoreIniEnd]\n\r\n"));

    ExceptionReportWriter dump(false);
    EXPECT_EQ(dump.WriteMiniDumpToCrashReport(QStringLiteral("/nonexistent.mdmp")), 32);
    EXPECT_STREQ(dump.GetReportText(), "[MinidumpStart]\r\n[MinidumpEnd]\r\n");
}

TEST(CrashDataRecord, NineFieldsBigEndianWithEmptyNotNull)
{
    CrashDataRecord record;
    record.locale = QStringLiteral("no_NO");
    record.applicationPath = QString::fromUtf8("/opt/v\xc3\xa9lmar");
    record.faqUrl = QStringLiteral("f");
    record.productId = QStringLiteral("p");
    record.build = QStringLiteral("b");
    record.environment = 2;
    record.reportPreference = 5;
    record.crashCode = "0010";
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QDataStream stream(&buffer);
    stream << record;
    const QByteArray expected = QByteArray("\0\0\0\x0a\0n\0o\0_\0N\0O", 14) + QByteArray("\0\0\0\x16", 4)
                                + QByteArray("\0/\0o\0p\0t\0/\0v\0\xe9\0l\0m\0a\0r", 22)
                                + QByteArray("\0\0\0\x02\0f\0\0\0\x02\0p\0\0\0\x02\0b", 18)
                                + QByteArray("\0\0\0\x02\0\0\0\x05", 8) + QByteArray("\0\0\0\x04" "0010", 8)
                                + QByteArray("\0\0\0\0", 4);
    EXPECT_EQ(bytes.toHex().toStdString(), expected.toHex().toStdString());
}

struct BaseNameProbe : Exception::ExceptionHandler {
    BaseNameProbe() : Exception::ExceptionHandler(false) {}
    using Exception::ExceptionHandler::GetBaseNameText;
};

TEST(ExceptionHandlerFront, BaseNameIsTheBuildAndVersionAndLongNamesAreCutOnACharacterBoundary)
{
    BaseNameProbe handler;
    EXPECT_STREQ(handler.GetBaseNameText(), "R.10,5,86,45038");
    EXPECT_EQ(std::u16string(handler.GetReportDirectory()),
              reinterpret_cast<const char16_t*>(PlatformService::logDirectory().utf16()));
    // 2 + 34 two-byte characters: 70 bytes, cut to the 62 before the character that straddles 63.
    QByteArray longName("ab");
    for (int i = 0; i < 34; ++i)
        longName += "\xc3\xa9";
    handler.SetBaseName(longName.constData());
    EXPECT_EQ(QByteArray(handler.GetBaseNameText()), longName.left(62));
}

std::string Addr2Line(std::uint64_t address);
int LineOf(const char* pattern);

TEST(ExceptionSystem, RealCrashWritesReportAndRecordAndEndsWithMinusOne)
{
    const std::string temp = VelmarTest::makeTempDir("records");
    WriteBytes(PlatformService::yarrocoreIniFilename(), "[Velmar]\r\nExceptionReportFileGeneration=1\r\n");
    const QString logs = PlatformService::logDirectory();
    QDir(logs).removeRecursively();
    QDir().mkpath(logs);
    const pid_t child = VelmarTest::startInChild([&] {
        ::setenv("TMPDIR", temp.c_str(), 1);
        static Exception::ExceptionSystem system;
        system.start();
        *reinterpret_cast<volatile int*>(0x10) = 1;
        return 0;
    });
    const int childExit = VelmarTest::waitForChild(child);
    ASSERT_NE(childExit, -1) << "the child did not exit";
    EXPECT_EQ(childExit, 255);

    const QStringList reports = QDir(logs).entryList({QStringLiteral("R.10,5,86,45038 *.txt")}, QDir::Files);
    ASSERT_EQ(reports.size(), 1) << QDir(logs).entryList().join(',').toStdString();
    struct stat fileStatus {};
    ASSERT_EQ(::stat(QDir(logs).filePath(reports[0]).toUtf8().constData(), &fileStatus), 0);
    EXPECT_EQ(fileStatus.st_mode & 0777, 0600u);
    // The whole report: the call stack starts at the crashing function, as its symbols name it.
    const QByteArray text = ReadBytes(QDir(logs).filePath(reports[0]));
    const int stack = text.indexOf("[Call stack]\r\n");
    ASSERT_GE(stack, 0) << text.left(3000).constData();
    EXPECT_NE(text.indexOf("TestBody()::$_0::operator()() const + "), -1) << text.mid(stack, 800).constData();
    // Its first entry, the faulting instruction (module, address, file and line, function), is
    // where addr2line puts the fault, and its name is what the demangler makes of addr2line's.
    const QList<QByteArray> entry = text.mid(stack).split('\r').mid(1, 4);
    ASSERT_EQ(entry.size(), 4);
    bool parsed = false;
    const qulonglong address = entry[1].trimmed().mid(2).toULongLong(&parsed, 16);
    ASSERT_TRUE(parsed) << text.mid(stack, 600).constData();
    const std::string where = Addr2Line(address);
    const std::string mangled = where.substr(0, where.find('\n'));
    const std::string line = std::to_string(LineOf("*reinterpret_cast<volatile int*>(0x10) = 1;"));
    EXPECT_EQ(where.substr(where.rfind('/') + 1), "ExceptionFrontTest.cpp:" + line) << where;
    EXPECT_TRUE(entry[2].trimmed().endsWith(QByteArray("/ExceptionFrontTest.cpp: ") + line.c_str()))
        << entry[2].constData();
    std::string demangled = VelmarTest::runShell("c++filt '" + mangled + "'");
    while (!demangled.empty() && demangled.back() == '\n')
        demangled.pop_back();
    const QByteArray function = entry[3].trimmed();
    EXPECT_EQ(demangled, function.left(function.lastIndexOf(" + ")).toStdString()) << mangled;
    for (const char* section : {"[Thread list]", "[Registers]", "[Modules]", "[Process list]"})
        EXPECT_NE(text.indexOf(section), -1) << section;
    const QStringList records = QDir(QString::fromStdString(temp)).entryList(QDir::Files);
    ASSERT_EQ(records.size(), 1);
    QFile file(QDir(QString::fromStdString(temp)).filePath(records[0]));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    QDataStream stream(&file);
    CrashDataRecord record;
    stream >> record;
    EXPECT_EQ(stream.status(), QDataStream::Ok);
    EXPECT_EQ(record.productId, QStringLiteral("yarro.vesk.kairo.Windows_on_X86"));
    EXPECT_EQ(record.build, QStringLiteral("Release.10,5,86,45038"));
    EXPECT_EQ(record.environment, 2);
    EXPECT_EQ(record.reportPreference, 2);
    EXPECT_EQ(record.crashCode.size(), 4);
    EXPECT_TRUE(record.report.contains("ACCESS_VIOLATION writing address")) << record.report.left(2000).constData();
    EXPECT_TRUE(record.report.contains("[YarroCoreIniStart]"));
    // The report file is the record's report before its attachments, with the section headers
    // (and the empty line that ends each section) that only the file has.
    const auto withoutHeaders = [](const QByteArray& report) {
        QList<QByteArray> kept;
        for (const QByteArray& line : report.split('\n')) {
            const QByteArray bare = line.endsWith('\r') ? line.chopped(1) : line;
            if (!bare.isEmpty() && !(bare.startsWith('[') && bare.endsWith(']')))
                kept << bare;
        }
        return kept;
    };
    const QByteArray beforeAttachments = record.report.left(record.report.indexOf("\n[YarroCoreIniStart]\n"));
    EXPECT_EQ(withoutHeaders(text), withoutHeaders(beforeAttachments));
    const int start = record.report.indexOf("[MinidumpStart]\r\n");
    const int end = record.report.indexOf("[MinidumpEnd]\r\n");
    ASSERT_GT(start, 0) << record.report.right(3000).constData();
    EXPECT_GT(end - start, 1000) << "the minidump is embedded";
    EXPECT_TRUE(file.atEnd());
}

// --- One crash of each kind through the front --------------------------------------------

extern "C" __attribute__((noinline, no_sanitize("address"))) void velmar_front_write_at(std::uintptr_t address)
{
    *reinterpret_cast<volatile int*>(address) = 1;
}

extern "C" __attribute__((noinline, no_sanitize("address"))) int velmar_front_read_at(std::uintptr_t address)
{
    return *reinterpret_cast<volatile int*>(address);
}

extern "C" __attribute__((noinline, no_sanitize("integer-divide-by-zero"))) int velmar_front_divide(volatile int a,
                                                                                                 volatile int b)
{
    return a / b;
}

// Ends only by overflowing the stack; the bound keeps the compiler from calling it endless.
extern "C" __attribute__((noinline)) int velmar_front_recurse(int depth)
{
    volatile char buffer[512];
    buffer[0] = static_cast<char>(depth);
    if (depth == 0x7FFFFFFF)
        return 0;
    return velmar_front_recurse(depth + 1) + buffer[0];
}

int RecurseOnThread(void*) { return velmar_front_recurse(0); }

// A thread of the library, which has an alternate stack to report its own overflow from.
void OverflowOnLibraryThread()
{
    Yarro::Thread::ThreadParameters parameters;
    parameters.mStackSize = 256 * 1024;
    Yarro::Thread::Thread thread;
    thread.Begin(RecurseOnThread, nullptr, &parameters);
    thread.WaitForEnd();
}

struct PureBase {
    PureBase() { CallRun(); }
    virtual ~PureBase() = default;
    __attribute__((noinline)) void CallRun() { Run(); }
    virtual void Run() = 0;
};
struct PureDerived : PureBase {
    void Run() override {}
};

// The record's nine fields as the reporter reads them: big-endian counts, UTF-16BE texts, all
// ones for a null text; prints them one a line (the report as its length), "end" when the record
// ends with its last field, and whether the report's minidump line, Base64 of gzip, gives back
// the minidump file.
constexpr const char* kRecordDecoder = R"(import base64, gzip, struct, sys
d = open(sys.argv[1], 'rb').read()
p = 0
def count():
    global p
    v = struct.unpack_from('>I', d, p)[0]
    p += 4
    return v
def raw():
    global p
    n = count()
    if n == 0xFFFFFFFF:
        return b''
    v = d[p:p + n]
    p += n
    return v
fields = [raw().decode('utf-16-be') for _ in range(5)]
fields += [str(struct.unpack('>i', struct.pack('>I', count()))[0]) for _ in range(2)]
fields.append(raw().decode('ascii'))
report = raw()
fields.append(str(len(report)))
print('\n'.join(fields))
print('end' if p == len(d) else 'trailing bytes')
lines = report.split(b'\r\n')
encoded = lines[lines.index(b'[MinidumpStart]') + 1]
same = gzip.decompress(base64.b64decode(encoded)) == open(sys.argv[2], 'rb').read()
print('minidump ' + ('same' if same else 'differs'))
)";

std::string Quoted(const QString& path) { return "'" + path.toStdString() + "'"; }

std::string Pointer(std::uintptr_t value)
{
    char text[32];
    Yarro::StdC::Snprintf(text, sizeof text, "%#p", reinterpret_cast<void*>(value));
    return text;
}

struct FrontCrash {
    const char* name;
    void (*crash)();
    std::string type;    // the start of the report's "Type" line
    const char* code;    // the exception code as obj2yaml shows it
    const char* function; // the function the instruction address lies in, when it is ours
};

// "function\nfile:line" of an address of this program as addr2line reads its debug data, the
// program's load bias taken off (the crashed child was forked with the same layout).
std::string Addr2Line(std::uint64_t address)
{
    const void* self = reinterpret_cast<void*>(&velmar_front_write_at);
    const std::uintptr_t inFile = VelmarTest::fileAddressOf(self);
    if (inFile == 0)
        return "no module holds the address";
    char offset[32];
    std::snprintf(offset, sizeof offset, "%#llx",
                  static_cast<unsigned long long>(address - (reinterpret_cast<std::uintptr_t>(self) - inFile)));
    int exitCode = 0;
    std::string answer = VelmarTest::runShell(std::string("addr2line -f -e /proc/") + std::to_string(::getpid())
                                                  + "/exe " + offset,
                                              &exitCode);
    while (!answer.empty() && answer.back() == '\n')
        answer.pop_back();
    // A discriminator says which of the line's blocks the address is in; the line is the same.
    const std::size_t discriminator = answer.find(" (discriminator");
    return discriminator == std::string::npos ? answer : answer.substr(0, discriminator);
}

// The line of this file that the first use of `pattern` is on.
int LineOf(const char* pattern)
{
    QFile file(QStringLiteral(__FILE__));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].contains(pattern))
            return i + 1;
    return -1;
}

TEST(ExceptionSystem, EachKindOfCrashEndsWithMinusOneAfterReportRecordAndMinidump)
{
    if (!VelmarTest::haveProgram("python3") || !VelmarTest::haveProgram("obj2yaml"))
        GTEST_SKIP() << "python3 and obj2yaml decode the files";
    const std::string scripts = VelmarTest::makeTempDir("decoders");
    WriteBytes(QString::fromStdString(scripts + "/record.py"), kRecordDecoder);
    WriteBytes(PlatformService::yarrocoreIniFilename(), "[Velmar]\r\nExceptionReportFileGeneration=1\r\n");
    const QString logs = PlatformService::logDirectory();
    // The crash helper the front starts from the program's own folder, as an install has it; it
    // goes again at the end, so that no other case meets it.
    const QString reporterPath = QDir(PlatformService::executableFolder()).filePath("VelmarCrashReporter.exe");
    const VelmarTest::RecorderCopy reporter = VelmarTest::RecorderCopy::place(reporterPath.toStdString());
    ASSERT_TRUE(reporter.valid());
    const std::unique_ptr<const QString, void (*)(const QString*)> removeReporter(&reporterPath, [](const QString* path) {
        const QFileInfo copy(*path);
        for (const QString& name : copy.dir().entryList({copy.fileName() + '*'}, QDir::Files))
            QFile::remove(copy.dir().filePath(name));
    });

    const FrontCrash crashes[] = {
        {"write at 0x10", [] { velmar_front_write_at(0x10); }, "ACCESS_VIOLATION writing address " + Pointer(0x10),
         "0xC0000005", "velmar_front_write_at"},
        {"read at 0x10", [] { velmar_front_read_at(0x10); }, "ACCESS_VIOLATION reading address " + Pointer(0x10),
         "0xC0000005", "velmar_front_read_at"},
        {"abort", [] { std::abort(); }, "Aborted at instruction ", "0xC0000409", nullptr},
        {"integer division by zero", [] { velmar_front_divide(1, 0); }, "INT_DIVIDE_BY_ZERO", "0xC0000094",
         "velmar_front_divide"},
        {"stack overflow on the main thread", [] { velmar_front_recurse(0); }, "STACK_OVERFLOW", "0xC00000FD",
         nullptr},
        {"stack overflow on a library thread", OverflowOnLibraryThread, "STACK_OVERFLOW", "0xC00000FD", nullptr},
        {"uncaught exception in a std::thread",
         [] { std::thread([] { throw std::runtime_error("nobody catches this"); }).join(); },
         "Unknown exception 0xe06d7363 at instruction ", "0xE06D7363", nullptr},
        {"pure virtual call", [] { PureDerived object; }, "Pure Virtual Function Call in function ", nullptr, nullptr},
    };
    // Where each crashing function of ours faults, as its debug data has it.
    const std::map<std::string, std::string> faultLines = {
        {"velmar_front_write_at", "ExceptionFrontTest.cpp:" + std::to_string(LineOf("*reinterpret_cast<volatile int*>(address) = 1;"))},
        {"velmar_front_read_at", "ExceptionFrontTest.cpp:" + std::to_string(LineOf("return *reinterpret_cast<volatile int*>(address);"))},
        {"velmar_front_divide", "ExceptionFrontTest.cpp:" + std::to_string(LineOf("return a / b;"))},
    };
    for (const FrontCrash& c : crashes) {
        SCOPED_TRACE(c.name);
        QDir(logs).removeRecursively();
        QDir().mkpath(logs);
        reporter.clearRuns();
        const std::string temp = VelmarTest::makeTempDir("records");
        const pid_t child = VelmarTest::startInChild([&] {
            ::setenv("TMPDIR", temp.c_str(), 1);
            static Exception::ExceptionSystem system;
            system.start();
            // The whole report is written by the front's other real crash; here the rows' own lines.
            system.handler()->SetReportSections(Yarro::Debug::ExceptionHandler::kSectionInfo);
            c.crash();
            return 0;
        });
        const int childExit = VelmarTest::waitForChild(child);
        ASSERT_NE(childExit, -1) << "the child did not exit";
        EXPECT_EQ(childExit, 255);

        const QDir logFolder(logs);
        const QStringList reports = logFolder.entryList({QStringLiteral("R.10,5,86,45038 *.txt")}, QDir::Files);
        const QStringList dumps = logFolder.entryList({QStringLiteral("R.10,5,86,45038 *.mdmp")}, QDir::Files);
        const QStringList records = QDir(QString::fromStdString(temp)).entryList(QDir::Files);
        ASSERT_EQ(reports.size(), 1) << logFolder.entryList().join(',').toStdString();
        ASSERT_EQ(dumps.size(), 1) << logFolder.entryList().join(',').toStdString();
        ASSERT_EQ(records.size(), 1);
        const QString report = logFolder.filePath(reports[0]);
        const QString dump = logFolder.filePath(dumps[0]);
        const QString recordPath = QDir(QString::fromStdString(temp)).filePath(records[0]);
        // The helper ran once, with the record as its one argument, in the program's folder.
        ASSERT_TRUE(reporter.waitForRuns(1));
        const std::vector<VelmarTest::RecorderRun> runs = reporter.runs();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].args, std::vector<std::string> {recordPath.toStdString()});
        for (const QString& path : {report, dump, recordPath}) {
            struct stat fileStatus {};
            ASSERT_EQ(::stat(path.toUtf8().constData(), &fileStatus), 0);
            EXPECT_EQ(fileStatus.st_mode & 0777, 0600u) << path.toStdString();
            EXPECT_EQ(fileStatus.st_uid, ::geteuid()) << path.toStdString();
        }

        const QByteArray text = ReadBytes(report);
        const int type = text.indexOf("\r\nType: ");
        ASSERT_GE(type, 0) << text.left(1500).constData();
        EXPECT_EQ(text.mid(type + 8, static_cast<int>(c.type.size())).toStdString(), c.type);
        const int at = text.indexOf("\r\nInstruction address: 0x");
        ASSERT_GE(at, 0) << text.left(1500).constData();
        bool ok = false;
        const qulonglong instruction = text.mid(at + 25, 16).toULongLong(&ok, 16);
        ASSERT_TRUE(ok) << text.mid(at, 60).constData();

        if (c.function) {
            // The instruction address lies in the crashing function, on its faulting line.
            const std::string where = Addr2Line(instruction);
            const std::string file = where.substr(where.rfind('/') + 1);
            EXPECT_EQ(where.substr(0, where.find('\n')), c.function) << where;
            EXPECT_EQ(file, faultLines.at(c.function)) << where;
        }

        int exitCode = 0;
        const std::string decoded = VelmarTest::runShell(
            "python3 " + scripts + "/record.py " + Quoted(recordPath) + " " + Quoted(dump), &exitCode);
        EXPECT_EQ(exitCode, 0) << decoded;
        char code[8];
        std::snprintf(code, sizeof code, "%04llx", instruction & 0xFFFF);
        EXPECT_NE(decoded.find("\nyarro.vesk.kairo.Windows_on_X86\nRelease.10,5,86,45038\n2\n2\n"
                               + std::string(code) + "\n"),
                  std::string::npos)
            << decoded;
        EXPECT_NE(decoded.find("\nend\nminidump same\n"), std::string::npos) << decoded;
        const std::string yaml = VelmarTest::runShell("obj2yaml " + Quoted(dump), &exitCode);
        EXPECT_EQ(exitCode, 0);
        if (c.code)
            EXPECT_NE(yaml.find(std::string("Exception Code:  ") + c.code), std::string::npos) << yaml.substr(0, 2000);
        // The minidump's exception names the crashing thread, as the report does.
        const int sys = text.indexOf(", sys id: ");
        ASSERT_GE(sys, 0) << text.left(1500).constData();
        const qulonglong thread = text.mid(sys + 10, text.indexOf(',', sys + 10) - sys - 10).toULongLong(&ok);
        ASSERT_TRUE(ok) << text.mid(sys, 60).constData();
        char threadLine[64];
        std::snprintf(threadLine, sizeof threadLine, "Thread ID:       0x%llX\n", thread);
        const std::size_t exceptionStream = yaml.find("Type:            Exception");
        ASSERT_NE(exceptionStream, std::string::npos) << yaml.substr(0, 2000);
        EXPECT_EQ(yaml.find(threadLine, exceptionStream), yaml.find("Thread ID:", exceptionStream))
            << threadLine << yaml.substr(exceptionStream, 400);
    }
}

// A text of 40 characters that stands in for a secret, made at run time, so that the program's
// own bytes never hold it whole.
std::string SecretText(char first)
{
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += static_cast<char>(first + (i * 7) % 26);
    return text;
}

TEST(ExceptionSystem, SecretsTheProcessHeldReachNoFileOfTheCrash)
{
    WriteBytes(PlatformService::yarrocoreIniFilename(), "[Velmar]\r\nExceptionReportFileGeneration=1\r\n");
    const QString logs = PlatformService::logDirectory();
    QDir(logs).removeRecursively();
    QDir().mkpath(logs);
    const std::string temp = VelmarTest::makeTempDir("records");
    const std::string errors = VelmarTest::makeTempDir("stderr") + "/stderr.txt";
    const std::string sauth = SecretText('a');
    const std::string token = SecretText('A');
    const pid_t child = VelmarTest::startInChild([&] {
        ::setenv("TMPDIR", temp.c_str(), 1);
        const int errorFd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(errorFd, 2);
        Logger::Instance()->Init(logs + QStringLiteral("/client"), false);
        LOG_EVENT << "Downloading "
                  << Velmar::Downloader::LogHelpers::logSafeDownloadUrl(
                         QUrl(QString::fromStdString("https://cdn.example/package.zip?sauth=" + sauth)));
        static std::string* held = new std::string(token);
        (void)held;
        static Exception::ExceptionSystem system;
        system.start();
        system.handler()->SetReportSections(Yarro::Debug::ExceptionHandler::kSectionInfo);
        velmar_front_write_at(0x10);
        return 0;
    });
    const int childExit = VelmarTest::waitForChild(child);
    ASSERT_NE(childExit, -1) << "the child did not exit";
    EXPECT_EQ(childExit, 255);

    QStringList files;
    for (const QString& name : QDir(logs).entryList({QStringLiteral("R.10,5,86,45038 *")}, QDir::Files))
        files << QDir(logs).filePath(name);
    for (const QString& name : QDir(QString::fromStdString(temp)).entryList(QDir::Files))
        files << QDir(QString::fromStdString(temp)).filePath(name);
    ASSERT_EQ(files.size(), 3) << files.join(',').toStdString(); // report, minidump, record
    bool logAttached = false;
    for (const QString& path : files) {
        const QByteArray bytes = ReadBytes(path);
        EXPECT_EQ(bytes.indexOf(QByteArray::fromStdString(sauth)), -1) << path.toStdString();
        EXPECT_EQ(bytes.indexOf(QByteArray::fromStdString(token)), -1) << path.toStdString();
        logAttached |= bytes.contains(QByteArray::fromStdString("sauth=" + sauth.substr(0, 5) + "..."
                                                                + sauth.substr(35)));
    }
    EXPECT_TRUE(logAttached) << "the log's shortened line is in the record";
    const QByteArray stderrText = ReadBytes(QString::fromStdString(errors));
    EXPECT_FALSE(stderrText.contains("ACCESS_VIOLATION")) << stderrText.constData();
}

struct EventRecordingClient : Exception::ExceptionHandlerClient {
    void Notify(Yarro::Debug::ExceptionHandler*, int eventId) override { events.push_back(eventId); }
    static std::vector<int> events;
};
std::vector<int> EventRecordingClient::events;

struct RecordingSystem : Exception::ExceptionSystem {
    Exception::ExceptionHandlerClient* CreateExceptionHandlerClient() override { return new EventRecordingClient; }
};

// A debugger attached before the front starts (a real tracer, which the process sees as its
// TracerPid) leaves crash handling to the debugger: handling is off and the client heard it go on
// when added, then off. Without one it stays on, and the client hears so twice.
TEST(ExceptionSystem, AnAttachedDebuggerTurnsHandlingOff)
{
    using Yarro::Debug::ExceptionHandler;
    for (bool traced : {true, false}) {
        SCOPED_TRACE(traced ? "traced" : "not traced");
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        const pid_t child = VelmarTest::startInChild([&] {
            ::close(go[1]);
            char byte = 0;
            if (::read(go[0], &byte, 1) != 1)
                return 100;
            static RecordingSystem system;
            system.start();
            const std::vector<int> expected =
                traced ? std::vector<int> {ExceptionHandler::kEventEnabled, ExceptionHandler::kEventDisabled}
                       : std::vector<int> {ExceptionHandler::kEventEnabled, ExceptionHandler::kEventEnabled};
            return (system.enabled() == !traced ? 0 : 1) | (EventRecordingClient::events == expected ? 0 : 2);
        });
        ASSERT_GT(child, 0);
        ::close(go[0]);
        if (traced)
            ASSERT_EQ(::ptrace(PTRACE_SEIZE, child, nullptr, nullptr), 0) << std::strerror(errno);
        ASSERT_EQ(::write(go[1], "g", 1), 1);
        ::close(go[1]);
        const int childExit = VelmarTest::waitForChild(child);
        ASSERT_NE(childExit, -1) << "the child did not exit";
        EXPECT_EQ(childExit, 0) << "1: enabled is wrong; 2: the client's events are wrong";
    }
}

// The crash of an ordinary user: the report, the minidump and the record are that user's alone.
TEST(ExceptionSystem, AnOrdinaryUsersCrashLeavesFilesOfThatUserAlone)
{
    WriteBytes(PlatformService::yarrocoreIniFilename(), "[Velmar]\r\nExceptionReportFileGeneration=1\r\n");
    const std::string temp = VelmarTest::makeSharedTempDir();
    const std::string shared = VelmarTest::makeSharedTempDir();
    const std::string where = shared + "/logs.txt";
    const pid_t child = VelmarTest::startInChild(
        [&] {
            ::setenv("TMPDIR", temp.c_str(), 1);
            // Crashes of this user that earlier cases left in the process's machine root are not counted.
            QDir(PlatformService::logDirectory()).removeRecursively();
            QDir().mkpath(PlatformService::logDirectory());
            WriteBytes(QString::fromStdString(where), PlatformService::logDirectory().toUtf8());
            static Exception::ExceptionSystem system;
            system.start();
            system.handler()->SetReportSections(Yarro::Debug::ExceptionHandler::kSectionInfo);
            velmar_front_write_at(0x10);
            return 0;
        },
        VelmarTest::nobodyUid(), VelmarTest::nobodyGid());
    const int childExit = VelmarTest::waitForChild(child);
    ASSERT_NE(childExit, -1) << "the child did not exit";
    EXPECT_EQ(childExit, 255);
    const QDir logs(QString::fromUtf8(ReadBytes(QString::fromStdString(where))));
    QStringList files;
    for (const QString& name : logs.entryList({QStringLiteral("R.10,5,86,45038 *")}, QDir::Files))
        files << logs.filePath(name);
    for (const QString& name : QDir(QString::fromStdString(temp)).entryList(QDir::Files))
        files << QDir(QString::fromStdString(temp)).filePath(name);
    EXPECT_EQ(files.size(), 3) << logs.path().toStdString() << ": " << files.join(',').toStdString();
    for (const QString& path : files) {
        struct stat fileStatus {};
        ASSERT_EQ(::stat(path.toUtf8().constData(), &fileStatus), 0);
        EXPECT_EQ(fileStatus.st_mode & 0777, 0600u) << path.toStdString();
        EXPECT_EQ(fileStatus.st_uid, VelmarTest::nobodyUid()) << path.toStdString();
    }
}

// The client's work for a written report, called in a child as the handler would call it: the
// budget left for the client log's tail, the locale, the report preference, the full-memory dump.
TEST(ExceptionHandlerClientFront, BudgetLocaleAndPreferenceReachTheRecord)
{
    using Yarro::Debug::ExceptionHandler;
    const QByteArray ini = "[Velmar]\r\nExceptionReportFileGeneration=0\r\n";
    const QByteArray bootstrap(200, 'b');
    WriteBytes(PlatformService::yarrocoreIniFilename(), ini);
    WriteBytes(PlatformService::bootstrapperLogFilename(), bootstrap);
    const QByteArray attachments = "\n[YarroCoreIniStart]\n\r\n" + ini + "\r\n\n[YarroCoreIniEnd]\n\r\n"
                                   + "[MinidumpStart]\r\n[MinidumpEnd]\r\n" + "\n[BootstrapStart]\n\r\n" + bootstrap
                                   + "\r\n\n[BootstrapEnd]\n\r\n";
    const int budget = Exception::ExceptionHandlerClient::kReportBudget;
    struct Case {
        const char* name;
        int reportBytes; // the report text before the attachments
        const char* locale;
        int optOut;      // -1: no settings manager
        bool fullMemoryDump;
        const char* recordLocale;
        int preference;
        bool logTail;
        int dumpType;
    };
    const Case cases[] = {
        {"room for the log", 100, "de_DE", -1, false, "de_DE", 2, true, 0},
        {"report over the budget", budget + 10, "nb_NO", -1, false, "no_NO", 2, false, 0},
        {"rest of 500 bytes", budget - attachments.size() - 500, "nn_NO", 5, true, "nn_NO", 5, false, 2},
        {"full memory for a user who said never", 100, "en_US", 1, true, "en_US", 1, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string temp = VelmarTest::makeTempDir("records");
        const QString logs = QString::fromStdString(VelmarTest::makeTempDir("client-log"));
        const pid_t child = VelmarTest::startInChild([&] {
            ::setenv("TMPDIR", temp.c_str(), 1);
            QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
            Logger::Instance()->Init(logs + QStringLiteral("/client"), false);
            LOG_EVENT << "the client log's own line";
            if (c.optOut >= 0) {
                SettingsManager::init(QString());
                writeSetting(SETTING_CRASH_DATA_OPTOUT, Variant(c.optOut));
                writeSetting(SETTING_FullMemoryDump, Variant(c.fullMemoryDump));
            }
            static Exception::ExceptionHandler handler(false);
            static ExceptionReportWriter writer(false);
            handler.SetReportWriter(&writer);
            writer.Write(std::string(static_cast<std::size_t>(c.reportBytes), 'r').c_str(),
                         static_cast<std::size_t>(c.reportBytes));
            Exception::ExceptionHandlerClient client;
            client.Notify(&handler, ExceptionHandler::kEventEnabled);
            const int type = handler.GetMiniDumpType();
            client.Notify(&handler, ExceptionHandler::kEventReportWritten);
            return type;
        });
        const int childExit = VelmarTest::waitForChild(child);
        ASSERT_NE(childExit, -1) << "the child did not exit";
        EXPECT_EQ(childExit, c.dumpType);
        const QStringList records = QDir(QString::fromStdString(temp)).entryList(QDir::Files);
        ASSERT_EQ(records.size(), 1);
        QFile file(QDir(QString::fromStdString(temp)).filePath(records[0]));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QDataStream stream(&file);
        CrashDataRecord record;
        stream >> record;
        EXPECT_EQ(record.locale, QString::fromLatin1(c.recordLocale));
        EXPECT_EQ(record.reportPreference, c.preference);
        EXPECT_EQ(record.crashCode, "0000") << "no exception record";
        // The attachments follow the report whole; the log's tail only while room is left for it.
        const int attached = record.report.indexOf(attachments);
        EXPECT_EQ(attached, c.reportBytes) << record.report.mid(c.reportBytes, 400).constData();
        const QByteArray tail = record.report.mid(c.reportBytes + attachments.size());
        EXPECT_EQ(tail.contains("the client log's own line"), c.logTail) << tail.left(400).constData();
        if (!c.logTail)
            EXPECT_TRUE(tail.isEmpty()) << tail.left(400).constData();
    }
}

// Without minidumps (core ini), a real crash leaves no minidump file and the record's minidump
// lines hold nothing between them.
TEST(ExceptionSystem, MinidumpsSwitchedOffLeaveOnlyTheMarkers)
{
    WriteBytes(PlatformService::yarrocoreIniFilename(),
               "[Velmar]\r\nExceptionReportFileGeneration=1\r\nExceptionMinidumpGeneration=0\r\n");
    const QString logs = PlatformService::logDirectory();
    QDir(logs).removeRecursively();
    QDir().mkpath(logs);
    const std::string temp = VelmarTest::makeTempDir("records");
    const pid_t child = VelmarTest::startInChild([&] {
        ::setenv("TMPDIR", temp.c_str(), 1);
        static Exception::ExceptionSystem system;
        system.start();
        system.handler()->SetReportSections(Yarro::Debug::ExceptionHandler::kSectionInfo);
        velmar_front_write_at(0x10);
        return 0;
    });
    const int childExit = VelmarTest::waitForChild(child);
    ASSERT_NE(childExit, -1) << "the child did not exit";
    EXPECT_EQ(childExit, 255);
    EXPECT_EQ(QDir(logs).entryList({QStringLiteral("*.mdmp")}, QDir::Files), QStringList());
    EXPECT_EQ(QDir(logs).entryList({QStringLiteral("R.10,5,86,45038 *.txt")}, QDir::Files).size(), 1);
    const QStringList records = QDir(QString::fromStdString(temp)).entryList(QDir::Files);
    ASSERT_EQ(records.size(), 1);
    const QByteArray record = ReadBytes(QDir(QString::fromStdString(temp)).filePath(records[0]));
    EXPECT_NE(record.indexOf("[MinidumpStart]\r\n[MinidumpEnd]\r\n"), -1);
}

} // namespace
