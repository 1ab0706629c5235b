// The report writer on a real file: section headers, bounded formatting, memory views and the
// lines it writes when it cannot tell more.

#include "support/debug/ReportWriter.h"
#include "support/stdc/Print.h"

#include "helpers/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

using Yarro::Debug::ReportWriter;

namespace {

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

} // namespace
