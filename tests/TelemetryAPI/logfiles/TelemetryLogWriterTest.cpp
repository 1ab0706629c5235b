#include "TelemetryAPI/dev/source/TelemetryConfig.h"
#include "TelemetryAPI/dev/source/TelemetryEvent.h"
#include "TelemetryAPI/dev/source/TelemetryHex.h"
#include "TelemetryAPI/dev/source/TelemetryLineScrambler.h"
#include "TelemetryAPI/dev/source/TelemetryLogWriter.h"

#include "TelemetryAPI/support/ScrambledLogReader.h"

#include "helpers/ChildProcess.h"
#include "helpers/TestEnvironment.h"

#include "oslayer/Account.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using VelmarTelemetry::TelemetryEvent;
using VelmarTelemetry::TelemetryLineScrambler;
using VelmarTelemetry::TelemetryLogWriter;

namespace {

constexpr std::uint32_t kRowNotify = 129; // ERRO/CRIT/NOTF: text code

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

bool exists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// The files of one machine root and user.
struct LogFiles {
    explicit LogFiles(const std::string& root, const std::string& user = oslayer::CurrentUserName())
        : appData(root + "/C/Users/" + user + "/AppData/Roaming"), logs(appData + "/Velmar/Logs"),
          telemetry(appData + "/Velmar/Telemetry"), errorLog(logs + "/dserrors.data"),
          xmlLog(telemetry + "/telemetryFile.xml"), ini(root + "/YarroCore.ini")
    {
    }
    void makeFolders() const { VelmarTest::runShell("mkdir -p '" + logs + "' '" + telemetry + "'"); }

    std::string appData, logs, telemetry, errorLog, xmlLog, ini;
};

// Points the configuration of this (child) process at the root's ini with the XML log on or off.
void configure(const LogFiles& files, bool xml)
{
    writeFile(files.ini, std::string("[Telemetry]\r\nTelemetryXML=") + (xml ? "true" : "false") + "\r\n");
    TelemetryConfig::setCoreIniPath(files.ini.c_str());
    TelemetryConfig::readEarlySettings();
}

TelemetryEvent notifyEvent(const char* text, const char* code)
{
    static constexpr TelemetryDataFormatTypes kTypes[] = {TELEMETRY_FORMAT_UINT32, TELEMETRY_FORMAT_UINT32,
                                                          TELEMETRY_FORMAT_STRING8, TELEMETRY_FORMAT_STRING8,
                                                          TELEMETRY_FORMAT_END};
    auto build = [](const TelemetryDataFormatTypes* types, ...) {
        va_list args;
        va_start(args, types);
        TelemetryEvent event(nullptr, types, args);
        va_end(args);
        return event;
    };
    return build(kTypes, kRowNotify, 7u, text, code);
}

// Times and the run's session id differ per run; everything else is fixed.
std::string normalised(const std::string& line)
{
    static const std::regex time("TS=\"[0-9]+\"");
    static const std::regex session("sessionid=\"[0-9A-F]{16}\"");
    return std::regex_replace(std::regex_replace(line, time, "TS=\"T\""), session, "sessionid=\"S\"");
}

std::vector<std::string> xmlLines(const std::string& content)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = content.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(normalised(content.substr(start, end - start)));
    EXPECT_EQ(start, content.size()) << "the XML log must end with CR LF";
    return lines;
}

std::vector<std::string> normalisedRun(const std::vector<std::string>& run)
{
    std::vector<std::string> out;
    for (const std::string& line : run)
        out.push_back(normalised(line));
    return out;
}

const std::string kMetric = "MGS=\"ERRO.CRIT.NOTF\" crit=\"0\" count=\"1\" ncount=\"1\" ver_=\"10.5.86.45038\" "
                            "subs=\"0-NotSet\" text=\"a &lt;b&gt;\" code=\"42\" />";
const std::string kPersonaA = "<Persona corvaneId=\"12345\" locale=\"enUS\" machash=\"0123456789ABCDEF\" sessionid=\"S\" >";
const std::string kPersonaB = "<Persona corvaneId=\"678\" locale=\"xx\" machash=\"0123456789ABCDEF\" sessionid=\"S\" >";

TEST(TelemetryLogWriter, TwoRunsOfBothLogs)
{
    VelmarTest::ScopedMachineRoot root;
    const LogFiles files(root.path());
    VelmarTest::expectPassInChild([&] {
        configure(files, true);
        TelemetryConfig::setMachineHash(0x89ABCDEFu, 0x01234567u);
        TelemetryLogWriter writer;
        const TelemetryEvent event = notifyEvent("a <b>", "42");
        writer.logError("first \"quoted\" <msg> & more");
        writer.logWarning("warn");
        writer.logMetric(event);
        writer.logUnsentMetric(event);
        writer.logLostMetric(event);
        writer.logPersona(12345, 0x656E5553u); // "enUS"
        writer.logPersona(678, 0);
        writer.logError("after personas");
    });
    VelmarTest::expectPassInChild([&] {
        configure(files, true);
        TelemetryLogWriter writer;
        writer.logError("second run");
    });

    const std::string error1 = "<Error TS=\"T\" msg=\"first &quot;quoted&quot; &lt;msg&gt; &amp; more\" />";
    const std::string warning = "<Warning TS=\"T\" msg=\"warn\" />";
    const std::string lost = "<Lost_Metric TS=\"T\" " + kMetric;
    const std::string error2 = "<Error TS=\"T\" msg=\"after personas\" />";
    const std::string error3 = "<Error TS=\"T\" msg=\"second run\" />";
    const std::vector<std::string> expectedXml = {
        "<?xml version=\"1.0\"?>", "<Telemetry_XML>", "<Telemetry_Session>", error1, warning,
        "<Metric TS=\"T\" " + kMetric, "<Unsent_Metric TS=\"T\" " + kMetric, lost, kPersonaA, "</Persona>", kPersonaB, error2,
        "</Persona>", "</Telemetry_Session>", "<Telemetry_Session>", error3, "</Telemetry_Session>",
        "</Telemetry_XML>"};
    EXPECT_EQ(xmlLines(readFile(files.xmlLog)), expectedXml);

    const std::string raw = readFile(files.errorLog);
    ASSERT_FALSE(raw.empty());
    EXPECT_EQ(raw.front(), 'R');
    const TelemetryTest::ScrambledLog log = TelemetryTest::readScrambledLog(raw);
    EXPECT_TRUE(log.intact);
    ASSERT_EQ(log.runs.size(), 2u);
    const std::vector<std::string> run1 = {"<?xml version=\"1.0\"?>", "<Telemetry_XML>", "<Telemetry_Session>", error1,
                                           warning, lost, kPersonaA + "\n</Persona>", "</Persona>\n" + kPersonaB,
                                           error2};
    const std::vector<std::string> run2 = {"<Telemetry_Session>", error3};
    EXPECT_EQ(normalisedRun(log.runs[0]), run1);
    EXPECT_EQ(normalisedRun(log.runs[1]), run2);

    ASSERT_TRUE(VelmarTest::haveProgram("xmllint"));
    int rc = -1;
    const std::string lint = VelmarTest::runShell("xmllint --noout '" + files.xmlLog + "' 2>&1", &rc);
    EXPECT_EQ(rc, 0) << lint;
}

TEST(TelemetryLogWriter, ScrambledLinesHoldNoLineFeedAndEscapeMarkers)
{
    // For a one-byte line the rotation swaps its nibbles, so the byte that masks to a chosen
    // value can be worked out from the first key byte.
    std::uint32_t state = TelemetryLineScrambler::kSeed;
    const std::uint8_t firstKey = TelemetryLineScrambler::nextKeyByte(state);
    auto lineMaskingTo = [&](std::uint8_t masked) {
        const auto rotated = static_cast<std::uint8_t>(masked ^ firstKey);
        return YarroSTL::string8(1, static_cast<char>((rotated << 4) | (rotated >> 4)));
    };
    struct Case {
        std::uint8_t masked;
        const char* written;
    } cases[] = {{0x52, "DR"}, {0x44, "DD"}, {0x00, "DN"}, {0x0A, "DL"}, {0xFF, "DE"}};
    for (const Case& c : cases) {
        TelemetryLineScrambler scrambler;
        EXPECT_EQ(scrambler.scramble(lineMaskingTo(c.masked)), c.written) << int(c.masked);
    }

    // Any bytes round-trip, and a scrambled line never holds a line feed or a bare "R".
    std::mt19937 random(7);
    TelemetryLineScrambler scrambler;
    std::string file = "R";
    std::vector<std::string> lines;
    for (int i = 0; i < 300; ++i) {
        std::string line(random() % 64, '\0');
        for (char& c : line)
            c = static_cast<char>(random());
        const YarroSTL::string8 scrambled = scrambler.scramble(YarroSTL::string8(line.data(), line.size()));
        EXPECT_EQ(scrambled.find('\n'), YarroSTL::string8::npos);
        for (std::size_t at = scrambled.find('R'); at != YarroSTL::string8::npos; at = scrambled.find('R', at + 1))
            EXPECT_TRUE(at > 0 && scrambled[at - 1] == 'D');
        file += std::string(scrambled.data(), scrambled.size()) + "\n";
        lines.push_back(line);
    }
    const TelemetryTest::ScrambledLog log = TelemetryTest::readScrambledLog(file);
    EXPECT_TRUE(log.intact);
    ASSERT_EQ(log.runs.size(), 1u);
    EXPECT_EQ(log.runs[0], lines);
}

TEST(TelemetryLogWriter, ErrorLogEmptiedOnlyAboveItsLimit)
{
    for (const std::size_t size : {std::size_t(4000000), std::size_t(4000001)}) {
        SCOPED_TRACE(size);
        VelmarTest::ScopedMachineRoot root;
        const LogFiles files(root.path());
        files.makeFolders();
        writeFile(files.errorLog, std::string(size, 'x'));
        VelmarTest::expectPassInChild([&] {
            configure(files, false);
            TelemetryLogWriter writer;
        });
        const std::string raw = readFile(files.errorLog);
        if (size == 4000000) {
            ASSERT_GT(raw.size(), size);
            EXPECT_EQ(raw.find_first_not_of('x'), size);
            const auto log = TelemetryTest::readScrambledLog(raw.substr(size));
            ASSERT_EQ(log.runs.size(), 1u);
            EXPECT_EQ(log.runs[0], std::vector<std::string>({"<Telemetry_Session>"}));
        } else {
            const auto log = TelemetryTest::readScrambledLog(raw);
            EXPECT_TRUE(log.intact);
            ASSERT_EQ(log.runs.size(), 1u);
            EXPECT_EQ(log.runs[0],
                      std::vector<std::string>({"<?xml version=\"1.0\"?>", "<Telemetry_XML>", "<Telemetry_Session>"}));
        }
    }
}

TEST(TelemetryLogWriter, WithoutXmlOnlyLostMetricsAreWritten)
{
    VelmarTest::ScopedMachineRoot root;
    const LogFiles files(root.path());
    VelmarTest::expectPassInChild([&] {
        configure(files, false);
        TelemetryLogWriter writer;
        const TelemetryEvent event = notifyEvent("a <b>", "42");
        writer.logMetric(event);
        writer.logUnsentMetric(event);
        writer.logLostMetric(event);
        // A serial number's digest is computed, with nothing to report in the log.
        TelemetryLogWriter::setInstance(&writer);
        EXPECT_EQ(VelmarTelemetry::Md5HexOfText("SERIAL-1234").size(), 32u);
        TelemetryLogWriter::setInstance(nullptr);
    });
    EXPECT_FALSE(exists(files.xmlLog));
    const auto log = TelemetryTest::readScrambledLogFile(files.errorLog);
    ASSERT_EQ(log.runs.size(), 1u);
    ASSERT_EQ(log.runs[0].size(), 4u);
    EXPECT_EQ(normalised(log.runs[0][3]), "<Lost_Metric TS=\"T\" " + kMetric);
}

TEST(TelemetryLogWriter, FolderInPlaceOfALogDisablesIt)
{
    VelmarTest::ScopedMachineRoot root;
    const LogFiles files(root.path());
    files.makeFolders();
    ASSERT_EQ(mkdir(files.errorLog.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(files.xmlLog.c_str(), 0755), 0);
    VelmarTest::expectPassInChild([&] {
        configure(files, true);
        TelemetryLogWriter writer;
        writer.logError("nowhere to go");
        writer.logLostMetric(notifyEvent("t", "c"));
        writer.logPersona(1, 0);
    });
    struct stat st {};
    ASSERT_EQ(stat(files.errorLog.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(VelmarTest::runShell("ls -A '" + files.errorLog + "' '" + files.xmlLog + "' | grep -v : | grep ."), "");
}

TEST(TelemetryLogWriter, ReadOnlyLogsAreLeftAloneForAnOrdinaryUser)
{
    VelmarTest::ScopedMachineRoot root;
    const LogFiles files(root.path(), "nobody");
    files.makeFolders();
    writeFile(files.errorLog, "kept error log");
    writeFile(files.xmlLog, "<?xml version=\"1.0\"?>\r\n<Telemetry_XML>\r\n</Telemetry_XML>\r\n");
    writeFile(files.ini, "[Telemetry]\r\nTelemetryXML=true\r\n");
    VelmarTest::runShell("chmod 0755 '" + root.path() + "' && chown -R 65534:65534 '" + root.path() + "/C' && chmod 0444 '" + files.errorLog + "' '" +
                         files.xmlLog + "' && chmod 0644 '" + files.ini + "'");
    const std::string xmlBefore = readFile(files.xmlLog);
    VelmarTest::expectPassInChild(
        [&] {
            ASSERT_EQ(geteuid(), VelmarTest::nobodyUid());
            TelemetryConfig::setCoreIniPath(files.ini.c_str());
            TelemetryConfig::readEarlySettings();
            ASSERT_TRUE(TelemetryConfig::isTelemetryXmlEnabled());
            TelemetryLogWriter writer;
            writer.logError("refused");
            writer.logMetric(notifyEvent("t", "c"));
            writer.logPersona(1, 0);
        },
        VelmarTest::nobodyUid(), VelmarTest::nobodyGid());
    EXPECT_EQ(readFile(files.errorLog), "kept error log");
    EXPECT_EQ(readFile(files.xmlLog), xmlBefore);
}

TEST(TelemetryLogWriter, FloodedLogsStayUnderTheirLimits)
{
    VelmarTest::ScopedMachineRoot root;
    const LogFiles files(root.path());
    const std::string text(1000, 't');
    const int kLost = 5000; // each record lands in both logs: well past either limit
    VelmarTest::expectPassInChild([&] {
        configure(files, true);
        TelemetryConfig::setMachineHash(0x89ABCDEFu, 0x01234567u);
        TelemetryLogWriter writer;
        writer.logPersona(12345, 0x656E5553u);
        for (int i = 0; i < kLost; ++i) {
            writer.logLostMetric(notifyEvent(text.c_str(), std::to_string(i).c_str()));
            struct stat error {}, xml {};
            ASSERT_EQ(stat(files.errorLog.c_str(), &error), 0);
            ASSERT_EQ(stat(files.xmlLog.c_str(), &xml), 0);
            ASSERT_LE(static_cast<std::uint64_t>(error.st_size), TelemetryLogWriter::kMaxErrorLogSize) << i;
            ASSERT_LE(static_cast<std::uint64_t>(xml.st_size), TelemetryLogWriter::kMaxXmlLogSize) << i;
        }
        writer.logError("last");
    });
    const std::string lastLost = "code=\"" + std::to_string(kLost - 1) + "\" />";
    auto endsWith = [](const std::string& line, const std::string& end) {
        return line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0;
    };

    // The error log went on in a new file: one run from its head, ending with the newest lines.
    const std::string raw = readFile(files.errorLog);
    EXPECT_LE(raw.size(), TelemetryLogWriter::kMaxErrorLogSize);
    const TelemetryTest::ScrambledLog log = TelemetryTest::readScrambledLog(raw);
    EXPECT_TRUE(log.intact);
    ASSERT_EQ(log.runs.size(), 1u);
    const std::vector<std::string>& run = log.runs[0];
    ASSERT_GT(run.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(run.begin(), run.begin() + 3),
              std::vector<std::string>({"<?xml version=\"1.0\"?>", "<Telemetry_XML>", "<Telemetry_Session>"}));
    EXPECT_TRUE(endsWith(run[run.size() - 2], lastLost));
    EXPECT_EQ(normalised(run.back()), "<Error TS=\"T\" msg=\"last\" />");

    // The XML log too, with the persona still open around the newest lines, and well formed.
    const std::vector<std::string> xml = xmlLines(readFile(files.xmlLog));
    EXPECT_LE(readFile(files.xmlLog).size(), TelemetryLogWriter::kMaxXmlLogSize);
    ASSERT_GT(xml.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(xml.begin(), xml.begin() + 4),
              std::vector<std::string>({"<?xml version=\"1.0\"?>", "<Telemetry_XML>", "<Telemetry_Session>", kPersonaA}));
    EXPECT_TRUE(endsWith(xml[xml.size() - 5], lastLost));
    EXPECT_EQ(std::vector<std::string>(xml.end() - 4, xml.end()),
              std::vector<std::string>({"<Error TS=\"T\" msg=\"last\" />", "</Persona>", "</Telemetry_Session>",
                                        "</Telemetry_XML>"}));
    int rc = -1;
    const std::string lint = VelmarTest::runShell("xmllint --noout '" + files.xmlLog + "' 2>&1", &rc);
    EXPECT_EQ(rc, 0) << lint;
}

TEST(TelemetryLogWriter, CutXmlLogIsNeverWrittenBeforeItsStart)
{
    VelmarTest::ScopedMachineRoot root;
    const LogFiles files(root.path());
    // Cut while the program ran: later lines leave the remains alone.
    VelmarTest::expectPassInChild([&] {
        configure(files, true);
        TelemetryLogWriter writer;
        const std::string whole = readFile(files.xmlLog);
        ASSERT_EQ(truncate(files.xmlLog.c_str(), 30), 0);
        writer.logError("after the cut");
        writer.logPersona(5, 0);
        EXPECT_EQ(readFile(files.xmlLog), whole.substr(0, 30));
    });
    // Cut inside its last closing line before a run: too short to continue, so it starts afresh.
    writeFile(files.xmlLog, "<?xml vers");
    VelmarTest::expectPassInChild([&] {
        configure(files, true);
        TelemetryLogWriter writer;
        writer.logError("fresh");
    });
    const std::vector<std::string> expected = {"<?xml version=\"1.0\"?>", "<Telemetry_XML>", "<Telemetry_Session>",
                                               "<Error TS=\"T\" msg=\"fresh\" />", "</Telemetry_Session>",
                                               "</Telemetry_XML>"};
    EXPECT_EQ(xmlLines(readFile(files.xmlLog)), expected);
}

} // namespace
