// A successful install says only what its situation explains: a fresh silent install and then an
// update over it, by the ordinary user against the local test platform, write no Error or Warning
// line beyond those listed (with their reasons) in KnownLogLines.txt beside this test, and every
// telemetry event they send reaches the platform's receiver with every attribute of its metric.

#include "EndToEndSupport.h"

#include "TelemetryAPI/support/MetricRowKeys.h"
#include "TelemetryAPI/support/UploadBody.h"

#include "helpers/CaseRunner.h"
#include "helpers/PrivateLoopback.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <regex>
#include <set>
#include <sstream>

using namespace EndToEndTest;

namespace {

struct KnownLine {
    std::regex log;   // "<run> <copy>": install or update, setup or elevated
    std::string level;
    std::regex message;
};

// A pattern in which "*" stands for any text.
std::regex glob(const std::string& text)
{
    std::string pattern;
    for (char c : text)
        pattern += c == '*' ? std::string(".*") : std::strchr("\\^$.|?+()[]{}", c) ? std::string("\\") + c
                                                                                   : std::string(1, c);
    return std::regex(pattern);
}

// "<log> TAB <level> TAB <message> TAB <reason>" lines, "*" standing for any text in the log and
// the message; "#" starts a comment.
std::vector<KnownLine> knownLines()
{
    std::vector<KnownLine> known;
    std::istringstream file(fileText(KNOWN_LOG_LINES));
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields;
        for (std::size_t at = 0; at <= line.size();) {
            const std::size_t tab = std::min(line.find('\t', at), line.size());
            fields.push_back(line.substr(at, tab - at));
            at = tab + 1;
        }
        EXPECT_TRUE(fields.size() == 4 && !fields[3].empty()) << "not a log, level, message and reason: " << line;
        if (fields.size() == 4)
            known.push_back({glob(fields[0]), fields[1], glob(fields[2])});
    }
    return known;
}

// The Error and Warning lines of a log as "<level> <message>": marked rows of number, date, time,
// level, context, thread and message, in padded columns.
std::vector<std::string> marked(const std::string& log)
{
    static const std::regex row(R"(^\*\*\s*-?\d+\s+\S+\s+\S+\s+(Error|Warning)\s+(.*?)\s+\d+\s+(.*?)\r?$)");
    std::vector<std::string> lines;
    std::istringstream text(log);
    std::smatch match;
    for (std::string line; std::getline(text, line);)
        if (std::regex_match(line, match, row))
            lines.push_back(match[1].str() + "\t" + match[3].str());
    return lines;
}

// The lines no known line explains, each with the log it came from.
std::string unexplained(const std::vector<KnownLine>& known, const std::string& log, const std::string& name)
{
    std::string out;
    for (const std::string& line : marked(log)) {
        const std::size_t tab = line.find('\t');
        const std::string level = line.substr(0, tab);
        const std::string message = line.substr(tab + 1);
        bool explained = false;
        for (const KnownLine& k : known)
            explained = explained
                        || (k.level == level && std::regex_match(name, k.log) && std::regex_match(message, k.message));
        if (!explained)
            out += name + "\t" + line + "\n";
    }
    return out;
}

// What a run appended to a log that held `before`.
std::string added(const std::string& before, const std::string& after)
{
    return after.compare(0, before.size(), before) == 0 ? after.substr(before.size()) : after;
}

// The keys of the texts the logs say were given up because the client's 256-byte attribute text
// could not hold them whole (the client drops such a text; the counters never give way).
std::set<std::string> droppedTexts(const std::string& logs)
{
    static const std::regex dropped(R"re(TelemetryEvent attribute "(\w{4})" discarded\. Value: .*\. Error: -3)re");
    std::set<std::string> keys;
    for (std::sregex_iterator it(logs.begin(), logs.end(), dropped), end; it != end; ++it)
        keys.insert((*it)[1].str());
    for (const char* counter : {"dstn", "dscn", "dsnn", "subs"})
        keys.erase(counter);
    return keys;
}

// Every WXT3 line the receiver took whose event lacks an attribute of its row other than `dropped`,
// with what it lacks.
std::string incompleteEvents(const LocalPlatform& platform, const std::set<std::string>& dropped, int& events)
{
    std::string out;
    for (const VelmarTest::HttpRequest& request : platform.telemetryRequests()) {
        if (request.path() != "/hdLegacyEvents")
            continue;
        for (const std::string& line : TelemetryTest::wxt3Lines(request.body.toStdString())) {
            ++events;
            // time/class;sequence/MODU/GROU/STRI/attributes
            std::vector<std::string> parts;
            std::size_t at = 0;
            for (int i = 0; i < 5 && at != std::string::npos; ++i) {
                const std::size_t slash = line.find('/', at);
                parts.push_back(line.substr(at, slash == std::string::npos ? std::string::npos : slash - at));
                at = slash == std::string::npos ? slash : slash + 1;
            }
            if (parts.size() < 5 || at == std::string::npos) {
                out += "unreadable: " + line + "\n";
                continue;
            }
            std::set<std::string> keys = TelemetryTest::attributeKeys(line.substr(at));
            keys.insert(dropped.begin(), dropped.end());
            std::string missing = "<no row>";
            for (std::uint32_t id : TelemetryTest::rowsWithCodes(parts[2], parts[3], parts[4])) {
                const std::string lacks = TelemetryTest::missingKeys(id, keys);
                if (missing == "<no row>" || lacks.size() < missing.size())
                    missing = lacks;
            }
            if (!missing.empty())
                out += "lacks " + missing + ": " + line + "\n";
        }
    }
    return out;
}

TEST_F(EndToEnd, InstallAndUpdateLogOnlyTheirKnownErrorsAndSendWholeEvents)
{
    const std::vector<KnownLine> known = knownLines();
    usePackage();
    // As on a real machine, the runtimes the install brings stay registered for the update.
    machine->registerRuntimes();
    ASSERT_TRUE(machine->allowSudo());
    ASSERT_EQ(machine->runWholeSetup({QStringLiteral("/Silent")}), 0) << logs(*machine);
    machine->removeSudo();
    const std::string userLogA = fileText(machine->userLogPath());
    const std::string elevatedLogA = fileText(machine->elevatedLogPath());

    VelmarTest::PackageOptions b;
    b.version = VelmarTest::nextVersion(VelmarTest::builtSetupVersion());
    usePackage(b);
    ASSERT_EQ(machine->runWholeSetup({QStringLiteral("/Silent")}), 0) << logs(*machine);
    const std::string userLogB = added(userLogA, fileText(machine->userLogPath()));
    const std::string elevatedLogB = added(elevatedLogA, fileText(machine->elevatedLogPath()));

    EXPECT_EQ(unexplained(known, userLogA, "install setup") + unexplained(known, elevatedLogA, "install elevated")
                  + unexplained(known, userLogB, "update setup") + unexplained(known, elevatedLogB, "update elevated"),
              "")
        << "a line that belongs to the situation goes into " << KNOWN_LOG_LINES << " with its reason";

    // Every event arrives with its counters and every attribute, but for the texts that the logs
    // report given up for the record's size (listed, with their reason, as known lines).
    int events = 0;
    EXPECT_EQ(incompleteEvents(platform, droppedTexts(userLogA + elevatedLogA + userLogB + elevatedLogB), events), "");
    EXPECT_GT(events, 10);
}

} // namespace

int main(int argc, char** argv)
{
    // The setup serves and reaches fixed ports on 127.0.0.1: on a loopback of the test's own they
    // meet no other test's.
    if (!VelmarTest::enterPrivateLoopback())
        std::fprintf(stderr, "note: no private loopback; using the machine's\n");
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return VelmarTest::runAllTests();
}
