// The report writer on a real file: section headers, bounded formatting, memory views and the
// lines it writes when it cannot tell more.

#include "support/debug/ReportWriter.h"
#include "oslayer/Account.h"
#include "oslayer/Cpuid.h"
#include "oslayer/Exceptions.h"
#include "support/stdc/Print.h"

#include "helpers/ChildProcess.h"
#include "helpers/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using Yarro::Debug::ReportWriter;

namespace {

// The report's "key: value\r\n" lines: the keys in order and each key's value.
void readKeyValues(const std::string& text, std::vector<std::string>& keys, std::map<std::string, std::string>& values)
{
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t colon = line.find(": ");
        ASSERT_NE(colon, std::string::npos) << line;
        ASSERT_EQ(line.back(), '\r');
        keys.push_back(line.substr(0, colon));
        values[keys.back()] = line.substr(colon + 2, line.size() - colon - 3);
    }
}

class ReportWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_path = VelmarTest::makeTempDir("writer") + "/report.txt";
        ASSERT_TRUE(m_writer.OpenReport(m_path.c_str()));
    }
    std::string text()
    {
        m_writer.CloseReport();
        std::ifstream in(m_path, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    std::string m_path;
    ReportWriter m_writer;
};

TEST_F(ReportWriterTest, NestedSectionWritesNoHeaderButEndsWithAnEmptyLine)
{
    EXPECT_FALSE(m_writer.OpenReport(m_path.c_str())) << "a second open while one is open";
    EXPECT_TRUE(m_writer.BeginSection("Outer"));
    EXPECT_FALSE(m_writer.BeginSection("Inner"));
    EXPECT_TRUE(m_writer.WriteKeyValue("Key", "value"));
    EXPECT_TRUE(m_writer.EndSection("Inner"));
    EXPECT_TRUE(m_writer.EndSection("Outer"));
    struct stat status {};
    ASSERT_EQ(::stat(m_path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(text(), "[Outer]\r\nKey: value\r\n\r\n\r\n");
}

// A section, a call-stack entry and a thread each count as the crash path moving on: a running
// watchdog with two seconds left has its whole time again after each.
TEST_F(ReportWriterTest, SectionsEntriesAndThreadsRestartTheCrashWatchdog)
{
    void* const addresses[] = {reinterpret_cast<void*>(&::alarm)};
    const struct {
        const char* step;
        std::function<void(ReportWriter&)> run;
    } steps[] = {
        {"section", [](ReportWriter& w) { w.BeginSection("Section"); }},
        {"call-stack entry", [&](ReportWriter& w) { w.WriteCallstackEntries(addresses, 1, 0, true, nullptr); }},
        {"thread",
         [](ReportWriter& w) {
             // The crash path's own thread, which the list names and does not stop.
             const Yarro::Thread::ThreadId self = static_cast<Yarro::Thread::ThreadId>(::gettid());
             w.SetThread(&self, &self);
             w.WriteThreadList();
         }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        EXPECT_EQ(VelmarTest::runInChild([&] {
                      oslayer::StartCrashWatchdog(60, 77);
                      ::alarm(2);
                      step.run(m_writer);
                      return ::alarm(0) > 2 ? 0 : 1;
                  }),
                  0);
    }
}

TEST_F(ReportWriterTest, FormattingIsBoundedByItsBuffer)
{
    const std::string fits(1023, 'a');
    const std::string tooLong(1024, 'b');
    EXPECT_TRUE(m_writer.WriteFormatted("%s", fits.c_str()));
    EXPECT_FALSE(m_writer.WriteFormatted("%s", tooLong.c_str()));
    EXPECT_FALSE(m_writer.WriteFormatted("%s", ""));
    EXPECT_FALSE(m_writer.WriteKeyValueFormatted("K", "%s", tooLong.c_str()));
    EXPECT_TRUE(m_writer.Write("whole\0tail", 0xFFFFFFFF));
    EXPECT_EQ(text(), fits + "<buffer too small><buffer too small>K: <buffer too small>\r\nwhole");
}

TEST_F(ReportWriterTest, MemoryViewsMarkTheHighlightAndRefuseLowAddresses)
{
    alignas(16) unsigned char bytes[64];
    for (int i = 0; i < 64; ++i)
        bytes[i] = static_cast<unsigned char>('A' + i % 26);
    EXPECT_TRUE(m_writer.WriteMemoryView(bytes + 8, 32, bytes + 8, "rax "));
    EXPECT_TRUE(m_writer.WriteMemoryView(reinterpret_cast<void*>(0x1000), 32, nullptr, nullptr));
    const std::string report = text();
    std::vector<std::string> lines;
    std::stringstream split(report);
    for (std::string line; std::getline(split, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u) << report;
    char address[32];
    Yarro::StdC::Snprintf(address, sizeof address, "%016llx", static_cast<unsigned long long>(
                                                                  reinterpret_cast<std::uintptr_t>(bytes)));
    EXPECT_EQ(lines[0], std::string("rax ") + address
                            + " |                        <49>4a 4b 4c 4d 4e 4f 50 |         IJKLMNOP |\r");
    EXPECT_EQ(lines[1].substr(0, 4), "    ");
    EXPECT_NE(lines[2].find(" 47 48 49 4a 4b 4c 4d 4e                         | GHIJKLMN         |\r"),
              std::string::npos)
        << lines[2];
    EXPECT_EQ(lines[3], "0000000000001000 | Address appears to be invalid.\r");
}

TEST_F(ReportWriterTest, UnavailableInformationHasItsOwnLines)
{
    EXPECT_FALSE(m_writer.WriteProcessList());
    char formatted[256];
    EXPECT_TRUE(m_writer.FormatAddress(reinterpret_cast<void*>(0x10), formatted, sizeof formatted));
    EXPECT_STREQ(formatted, "0x0000000000000010 <unknown module>");
    EXPECT_FALSE(m_writer.WriteRegisterMemory(nullptr));
    EXPECT_FALSE(m_writer.WriteDisassembly(nullptr, 16, nullptr));
    EXPECT_EQ(text(), "kOptionReportProcessList is currently disabled. Use ReportWriter::SetOption to enable it.\r\n"
                      "Unable to display register memory; no thread context is available.\r\n"
                      "Instruction pointer appears to point to invalid memory.\r\n");
}

oslayer::CpuidRegisters KabyLakeSignature(std::uint32_t leaf)
{
    oslayer::CpuidRegisters registers;
    if (leaf == 1)
        registers.eax = 0x000906EA; // family 6, extended model 9, model 0xE, stepping 0xA
    return registers;
}

// The system lines in their order, the names and the user only with their options; the processor's
// level and revision from its signature; memory, page file and address space in megabytes.
TEST_F(ReportWriterTest, SystemInfoWritesItsLinesInOrder)
{
    const oslayer::CpuidFunction previous = oslayer::SetCpuidFunction(KabyLakeSignature);
    m_writer.SetOption(ReportWriter::kOptionReportComputerName, 1);
    m_writer.SetOption(ReportWriter::kOptionReportProcessList, 1);
    ASSERT_TRUE(m_writer.WriteSystemInfo());
    oslayer::SetCpuidFunction(previous);
    std::vector<std::string> keys;
    std::map<std::string, std::string> values;
    readKeyValues(text(), keys, values);
    if (HasFatalFailure())
        return;
    std::vector<std::string> expected {"Computer name", "Computer DNS name", "User name", "YARRO_PLATFORM"};
    if (values.count("OS name"))
        expected.insert(expected.end(), {"OS name", "OS version number", "OS service pack"});
    expected.insert(expected.end(), {"Debugger present", "CPU count", "Processor type", "Processor level",
                                     "Processor revision", "Memory load", "Total physical memory",
                                     "Available physical memory", "Total page file memory",
                                     "Available page file memory", "Total virtual memory", "Free virtual memory"});
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(values["User name"], oslayer::CurrentUserName());
    EXPECT_EQ(values["Computer DNS name"].compare(0, values["Computer name"].size(), values["Computer name"]), 0);
    EXPECT_EQ(values["Processor level"], "6");
    EXPECT_EQ(values["Processor revision"], std::to_string(0x9E0A));
    EXPECT_EQ(values["Total virtual memory"], "134217727 Mb");
    const auto megabytes = [&](const char* key) { return std::stoull(values[key]); };
    EXPECT_GE(megabytes("Total page file memory"), megabytes("Total physical memory"));
    EXPECT_GE(megabytes("Available page file memory"), megabytes("Available physical memory"));
    EXPECT_LT(megabytes("Free virtual memory"), megabytes("Total virtual memory"));
}

// The application lines in their order; the version is the file version of the program's own
// version resource (tests/support/debug/CMakeLists.txt).
TEST_F(ReportWriterTest, ApplicationInfoNamesThePathCompilerAndVersion)
{
    ASSERT_TRUE(m_writer.WriteApplicationInfo());
    std::vector<std::string> keys;
    std::map<std::string, std::string> values;
    readKeyValues(text(), keys, values);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(keys, (std::vector<std::string> {"App path", "Language", "Compiler", "Addressing", "App version"}));
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    EXPECT_EQ(values["App path"], self);
    EXPECT_EQ(values["Language"], "C++");
    EXPECT_EQ(values["Addressing"], "64 bit");
    EXPECT_EQ(values["App version"], "7.60.5.40321");
}

TEST(ReportWriterOptions, WithoutTheirOptionsNamesAndUserStayOut)
{
    const std::string path = VelmarTest::makeTempDir("writer") + "/report.txt";
    ReportWriter writer;
    ASSERT_TRUE(writer.OpenReport(path.c_str()));
    writer.SetOption(ReportWriter::kOptionReportComputerName, 0);
    writer.SetOption(ReportWriter::kOptionReportProcessList, 0);
    ASSERT_TRUE(writer.WriteSystemInfo());
    writer.CloseReport();
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    EXPECT_EQ(all.str().rfind("YARRO_PLATFORM: Windows on X86\r\n", 0), 0u) << all.str();
}

} // namespace
