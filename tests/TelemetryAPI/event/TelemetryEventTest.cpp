#include "TelemetryAPI/dev/source/TelemetryCensorWords.h"
#include "TelemetryAPI/dev/source/TelemetryEvent.h"
#include "TelemetryAPI/dev/source/client/WexoTelemetry.h"

#include "TelemetryAPI/support/RecordingLogger.h"
#include "helpers/ChildProcess.h"
#include "helpers/FreshProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <thread>
#include <vector>

using VelmarTelemetry::TelemetryEvent;

namespace {

// Rows of the catalogue the cases use.
constexpr std::uint32_t kRowCrash = 1;          // INST/THIN/CRAS: code pref shut
constexpr std::uint32_t kRowInstallStart = 2;   // INST/THIN/ISTR, 14 attributes
constexpr std::uint32_t kRowCancel = 8;         // INST/THIN/CANC: text
constexpr std::uint32_t kRowElevation = 11;     // INST/THIN/EREQ: esvc (u32) cmdl
constexpr std::uint32_t kRowHardware = 12;      // INST/THIN/HRDW, no attributes
constexpr std::uint32_t kRowNotify = 129;       // ERRO/CRIT/NOTF, not critical
constexpr std::uint32_t kRowCriticalNotify = 130; // ERRO/CRIT/NOTF, critical
constexpr std::uint32_t kRowDownloadSummary = 120; // DNDL/PKG3/SUMM: ctid and ten numbers

TelemetryEvent makeEvent(Velmar::ILogger* logger, const TelemetryDataFormatTypes* types, ...)
{
    va_list args;
    va_start(args, types);
    TelemetryEvent event(logger, types, args);
    va_end(args);
    return event;
}

constexpr TelemetryDataFormatTypes kIdOnly[] = {TELEMETRY_FORMAT_UINT32, TELEMETRY_FORMAT_UINT32, TELEMETRY_FORMAT_END};
constexpr TelemetryDataFormatTypes kOneText[] = {TELEMETRY_FORMAT_UINT32, TELEMETRY_FORMAT_UINT32,
                                                 TELEMETRY_FORMAT_STRING8, TELEMETRY_FORMAT_END};
constexpr TelemetryDataFormatTypes kTwoTexts[] = {TELEMETRY_FORMAT_UINT32, TELEMETRY_FORMAT_UINT32,
                                                  TELEMETRY_FORMAT_STRING8, TELEMETRY_FORMAT_STRING8,
                                                  TELEMETRY_FORMAT_END};

std::string params(const TelemetryEvent& event) { return event.getParams().c_str(); }

struct CensorWordsScope {
    explicit CensorWordsScope(std::initializer_list<const char16_t*> words)
    {
        VelmarTelemetry::CensorWords list;
        for (const char16_t* word : words)
            list.emplace_back(word);
        VelmarTelemetry::setTelemetryCensorWords(list);
    }
    ~CensorWordsScope() { VelmarTelemetry::setTelemetryCensorWords({}); }
};

TEST(TelemetryEvent, HeaderOnlyEventAndEmptyEvent)
{
    const auto before = static_cast<std::uint64_t>(std::time(nullptr));
    const TelemetryEvent event = makeEvent(nullptr, kIdOnly, kRowHardware, 52u);
    ASSERT_FALSE(event.isEmpty());
    EXPECT_EQ(event.getSize(), 24u);
    EXPECT_EQ(event.getMetricId(), kRowHardware);
    EXPECT_EQ(event.getCategory(), 52u);
    EXPECT_GE(event.getTimestamp() + 1, before);
    EXPECT_LE(event.getTimestamp(), static_cast<std::uint64_t>(std::time(nullptr)) + 1);
    EXPECT_EQ(event.getModuleCode(), "INST");
    EXPECT_EQ(event.getGroupCode(), "THIN");
    EXPECT_EQ(event.getStringCode(), "HRDW");
    EXPECT_EQ(event.getCriticality(), TelemetryEvent::kCritical);
    EXPECT_EQ(params(event), " ");
    EXPECT_STREQ(event.getSubscriberStatusText(), "0-NotSet");

    const TelemetryEvent empty(nullptr);
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.getCriticality(), TelemetryEvent::kCriticalityUnknown);
    EXPECT_EQ(empty.getTimestamp(), 0u);
    EXPECT_EQ(empty.getModuleCode(), "");
    EXPECT_EQ(params(empty), " ");

    // An id past the catalogue has no names and is not critical; it reads no table out of range.
    const TelemetryEvent stray = makeEvent(nullptr, kOneText, 0x7FFFFFFFu, 1u, "x");
    EXPECT_EQ(stray.getModuleCode(), "");
    EXPECT_EQ(stray.getCriticality(), TelemetryEvent::kNonCritical);
    EXPECT_EQ(params(stray), " ");
}

TEST(TelemetryEvent, AttributeAreaLimit)
{
    TelemetryTest::RecordingLogger logger;
    const std::string fits(8179, 'a');
    const TelemetryEvent full = makeEvent(&logger, kOneText, kRowCancel, 52u, fits.c_str());
    EXPECT_EQ(full.getSize(), 24u + 8192u);
    EXPECT_TRUE(logger.errors().empty());

    const std::string tooLong(8180, 'a');
    const TelemetryEvent failed = makeEvent(&logger, kOneText, kRowCancel, 52u, tooLong.c_str());
    EXPECT_TRUE(failed.isEmpty());
    EXPECT_EQ(failed.getCriticality(), TelemetryEvent::kCriticalityUnknown);
    EXPECT_EQ(failed.getSequenceNumber(), 0u);

    constexpr TelemetryDataFormatTypes kBadType[] = {TELEMETRY_FORMAT_UINT32, TELEMETRY_FORMAT_UINT32,
                                                     static_cast<TelemetryDataFormatTypes>(11), TELEMETRY_FORMAT_END};
    EXPECT_TRUE(makeEvent(&logger, kBadType, kRowCancel, 52u, 0).isEmpty());
    constexpr TelemetryDataFormatTypes kBadFirst[] = {static_cast<TelemetryDataFormatTypes>(11), TELEMETRY_FORMAT_END};
    EXPECT_TRUE(makeEvent(&logger, kBadFirst, kRowCancel).isEmpty());

    const std::vector<std::string> expected = {
        "Failed creating a TelemetryEvent for metric id 8 due to an error parsing the parameters. Error = 2",
        "Failed creating a TelemetryEvent for metric id 8 due to an error parsing the parameters. Error = 1",
        "Failed creating a TelemetryEvent for metric id 0 due to an error parsing the parameters. Error = 1",
    };
    EXPECT_EQ(logger.errors(), expected);
}

TEST(TelemetryEvent, NullTextAndLateUint32AreRecords)
{
    const TelemetryEvent nullText = makeEvent(nullptr, kOneText, kRowCancel, 52u, static_cast<const char*>(nullptr));
    EXPECT_EQ(nullText.getSize(), 24u + 13u);
    EXPECT_EQ(params(nullText), " text=\"\" ");
    const auto map = nullText.getAttributeMap();
    ASSERT_EQ(map.count("text"), 1u);
    std::uint32_t header[3];
    std::memcpy(header, map.at("text"), sizeof header);
    EXPECT_EQ(header[0], 8u);
    EXPECT_EQ(header[1], 0u);
    EXPECT_EQ(map.at("text")[12], 0);

    constexpr TelemetryDataFormatTypes kU32Attribute[] = {TELEMETRY_FORMAT_UINT32, TELEMETRY_FORMAT_UINT32,
                                                          TELEMETRY_FORMAT_UINT32, TELEMETRY_FORMAT_STRING8,
                                                          TELEMETRY_FORMAT_END};
    const TelemetryEvent event = makeEvent(nullptr, kU32Attribute, kRowElevation, 52u, 77u, "cmd");
    EXPECT_EQ(event.getMetricId(), kRowElevation);
    EXPECT_EQ(event.getCategory(), 52u);
    EXPECT_EQ(params(event), " esvc=\"77\" cmdl=\"cmd\" ");
    EXPECT_EQ(event.getSize(), 24u + (13u + 4u) + (13u + 3u));
}

TEST(TelemetryEvent, AttributeTextOfEveryType)
{
    constexpr TelemetryDataFormatTypes kAllTypes[] = {
        TELEMETRY_FORMAT_UINT32,   TELEMETRY_FORMAT_UINT32,   TELEMETRY_FORMAT_INT8,    TELEMETRY_FORMAT_INT16,
        TELEMETRY_FORMAT_UINT16,   TELEMETRY_FORMAT_INT32,    TELEMETRY_FORMAT_UINT32,  TELEMETRY_FORMAT_INT64,
        TELEMETRY_FORMAT_UINT64,   TELEMETRY_FORMAT_STRING8,  TELEMETRY_FORMAT_STRING16, TELEMETRY_FORMAT_STRING32,
        TELEMETRY_FORMAT_END};
    const TelemetryEvent event =
        makeEvent(nullptr, kAllTypes, kRowInstallStart, 52u, static_cast<signed char>(-5), static_cast<short>(-300),
                  static_cast<unsigned short>(65535), INT_MIN, 4294967295u, static_cast<long long>(LLONG_MIN),
                  static_cast<unsigned long long>(ULLONG_MAX), "a<\"b\" & 'c'", u"w\u00e9de", U"w32");
    EXPECT_EQ(params(event), " over=\"-5\" iver=\"-300\" btyp=\"65535\" dsrc=\"-2147483648\" updt=\"4294967295\" "
                             "unat=\"-9223372036854775808\" unty=\"18446744073709551615\" "
                             "thck=\"a&lt;&quot;b&quot; &amp; &apos;c&apos;\" boi_=\"w\xC3\xA9" "de\" up2d=\"w32\" ");
    EXPECT_EQ(event.getAttributeMap().size(), 10u);

    // More records than the row names: the named ones are rendered and the shortfall is logged.
    TelemetryTest::RecordingLogger logger;
    constexpr TelemetryDataFormatTypes kFourTexts[] = {TELEMETRY_FORMAT_UINT32, TELEMETRY_FORMAT_UINT32,
                                                       TELEMETRY_FORMAT_STRING8, TELEMETRY_FORMAT_STRING8,
                                                       TELEMETRY_FORMAT_INT32,   TELEMETRY_FORMAT_STRING8,
                                                       TELEMETRY_FORMAT_END};
    const TelemetryEvent extra = makeEvent(&logger, kFourTexts, kRowCrash, 52u, "c", "p", 3, "left over");
    EXPECT_EQ(params(extra), " code=\"c\" pref=\"p\" shut=\"3\" ");
    EXPECT_EQ(extra.getAttributeMap().size(), 3u);
    ASSERT_EQ(logger.errors().size(), 1u);
    EXPECT_EQ(logger.errors()[0],
              "TelemetryEvent::getParams() MetricListAccessor is null before we've processed all attributes.");
}

TEST(TelemetryEvent, FirstEventsCountFromOne)
{
    // The counts are the process's: this case needs a process that has made no event yet.
    if (VelmarTest::ranCurrentTestInFreshProcess())
        return;
    VelmarTest::expectPassInChild([] {
        const TelemetryEvent first = makeEvent(nullptr, kTwoTexts, kRowNotify, 7u, "t", "c");
        const TelemetryEvent critical = makeEvent(nullptr, kTwoTexts, kRowCriticalNotify, 7u, "t", "c");
        const TelemetryEvent second = makeEvent(nullptr, kTwoTexts, kRowNotify, 7u, "t", "c");
        EXPECT_EQ(first.getSequenceNumber(), 1u);
        EXPECT_EQ(first.getCriticalitySequenceNumber(), 1u);
        EXPECT_EQ(critical.getCriticality(), TelemetryEvent::kCritical);
        EXPECT_EQ(critical.getSequenceNumber(), 2u);
        EXPECT_EQ(critical.getCriticalitySequenceNumber(), 1u);
        EXPECT_EQ(second.getSequenceNumber(), 3u);
        EXPECT_EQ(second.getCriticalitySequenceNumber(), 2u);
    });
}

TEST(TelemetryEvent, CountersStayExactAcrossThreads)
{
    constexpr int kThreads = 8;
    constexpr int kPerThread = 2000;
    std::vector<std::vector<TelemetryEvent>> built(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&built, t] {
            for (int i = 0; i < kPerThread; ++i)
                built[t].push_back(makeEvent(nullptr, kTwoTexts, (i % 2) ? kRowCriticalNotify : kRowNotify, 7u, "t", "c"));
        });
    for (std::thread& thread : threads)
        thread.join();

    std::set<std::uint32_t> all, critical, nonCritical;
    for (const auto& events : built)
        for (const TelemetryEvent& event : events) {
            all.insert(event.getSequenceNumber());
            (event.getCriticality() == TelemetryEvent::kCritical ? critical : nonCritical)
                .insert(event.getCriticalitySequenceNumber());
        }
    // Unique and without gaps: no count was lost or given twice.
    auto contiguous = [](const std::set<std::uint32_t>& numbers, std::size_t expected) {
        return numbers.size() == expected && *numbers.rbegin() - *numbers.begin() + 1 == expected;
    };
    EXPECT_TRUE(contiguous(all, kThreads * kPerThread));
    EXPECT_TRUE(contiguous(critical, kThreads * kPerThread / 2));
    EXPECT_TRUE(contiguous(nonCritical, kThreads * kPerThread / 2));
}

TEST(TelemetryEvent, CensorWordsAreReplacedAsLiteralText)
{
    struct Case {
        const char16_t* word;
        const char* text;
        const char* censored;
    } cases[] = {
        {u"jdoe", "C:\\Users\\JDoe\\log", "C:\\Users\\XXXX\\log"},
        {u"sam", "Sam's PC", "XXX's PC"},
        {u"j.doe", "jxdoe and J.DOE", "jxdoe and XXXXX"},
        {u"a(b", "x a(b y", "x XXX y"},
        {u"c++", "I like C++ and cxx", "I like XXX and cxx"},
        {u"$bob", "pay $BOB and bob", "pay XXXX and bob"},
        {u"jos\u00e9", "C:\\Users\\Jos\xC3\xA9\\x", "C:\\Users\\XXXXX\\x"},
        {u"aa", "aaa", "XXa"},
    };
    for (const Case& c : cases) {
        CensorWordsScope words {c.word};
        const TelemetryEvent none(nullptr);
        EXPECT_EQ(none.censorString(c.text), c.censored) << c.text;
    }

    CensorWordsScope words {u"", u"sam", u"jdoe"};
    const TelemetryEvent stored = makeEvent(nullptr, kTwoTexts, kRowNotify, 7u, "sam & JDOE", static_cast<const char*>(nullptr));
    EXPECT_EQ(params(stored), " text=\"XXX &amp; XXXX\" code=\"\" ");
    EXPECT_EQ(TelemetryEvent(nullptr).censorString(nullptr), "");
}

TEST(TelemetryEvent, CensorWordsReachTextsOfEveryWidth)
{
    constexpr TelemetryDataFormatTypes kTexts[] = {TELEMETRY_FORMAT_UINT32,  TELEMETRY_FORMAT_UINT32,
                                                   TELEMETRY_FORMAT_INT8,    TELEMETRY_FORMAT_INT16,
                                                   TELEMETRY_FORMAT_UINT16,  TELEMETRY_FORMAT_INT32,
                                                   TELEMETRY_FORMAT_UINT32,  TELEMETRY_FORMAT_INT64,
                                                   TELEMETRY_FORMAT_UINT64,  TELEMETRY_FORMAT_STRING8,
                                                   TELEMETRY_FORMAT_STRING16, TELEMETRY_FORMAT_STRING32,
                                                   TELEMETRY_FORMAT_END};
    CensorWordsScope words {u"jdoe", u"jos\u00e9", u"\U0001F511k"};
    const TelemetryEvent event =
        makeEvent(nullptr, kTexts, kRowInstallStart, 52u, static_cast<signed char>(0), static_cast<short>(0),
                  static_cast<unsigned short>(0), 0, 0u, 0LL, 0ULL, "C:\\Users\\JDoe",
                  u"C:\\Users\\JDOE, Jos\u00e9 and \U0001F511K", U"jdoe, JOS\u00e9 and \U0001F511k");
    // A character beyond 16 bits is one 32-bit unit but two 16-bit units.
    EXPECT_NE(params(event).find(" thck=\"C:\\Users\\XXXX\" boi_=\"C:\\Users\\XXXX, XXXX and XXX\" "
                                 "up2d=\"XXXX, XXXX and XX\" "),
              std::string::npos)
        << params(event);
    // Without words the texts stay as given.
    CensorWordsScope none {};
    const TelemetryEvent plain = makeEvent(nullptr, kTexts, kRowInstallStart, 52u, static_cast<signed char>(0),
                                           static_cast<short>(0), static_cast<unsigned short>(0), 0, 0u, 0LL, 0ULL,
                                           "jdoe", u"jdoe", U"jdoe");
    EXPECT_NE(params(plain).find(" thck=\"jdoe\" boi_=\"jdoe\" up2d=\"jdoe\" "), std::string::npos) << params(plain);
}

TEST(TelemetryEvent, CopiesShareThePayload)
{
    TelemetryEvent copy(nullptr);
    {
        const TelemetryEvent original = makeEvent(nullptr, kTwoTexts, kRowNotify, 7u, "kept", "x");
        copy = original;
        copy.setSubscriberStatus(2);
        EXPECT_STREQ(original.getSubscriberStatusText(), "0-NotSet");
    }
    EXPECT_EQ(params(copy), " text=\"kept\" code=\"x\" ");
    EXPECT_STREQ(copy.getSubscriberStatusText(), "2-ActiveSubscriber");
}

} // namespace

namespace {

TEST(TelemetryEvent, ConversionToTheClientRecord)
{
    constexpr TelemetryDataFormatTypes kAllTypes[] = {
        TELEMETRY_FORMAT_UINT32,   TELEMETRY_FORMAT_UINT32,   TELEMETRY_FORMAT_INT8,    TELEMETRY_FORMAT_INT16,
        TELEMETRY_FORMAT_UINT16,   TELEMETRY_FORMAT_INT32,    TELEMETRY_FORMAT_UINT32,  TELEMETRY_FORMAT_INT64,
        TELEMETRY_FORMAT_UINT64,   TELEMETRY_FORMAT_STRING8,  TELEMETRY_FORMAT_STRING16, TELEMETRY_FORMAT_STRING32,
        TELEMETRY_FORMAT_INT8,     TELEMETRY_FORMAT_END};
    TelemetryTest::RecordingLogger logger;
    const TelemetryEvent event =
        makeEvent(&logger, kAllTypes, kRowInstallStart, 52u, static_cast<signed char>(-5), static_cast<short>(-300),
                  static_cast<unsigned short>(65535), INT_MIN, 4294967295u, static_cast<long long>(LLONG_MIN),
                  static_cast<unsigned long long>(255), "a<b c/d", u"w", U"w32", static_cast<signed char>(1));
    WexoTelemetryEvent3 record;
    std::memset(&record, 0x55, sizeof record);
    event.deserializeToEvent3(&record);
    EXPECT_EQ(record.module, static_cast<std::int32_t>(0x494E5354)); // INST
    EXPECT_EQ(record.group, static_cast<std::int32_t>(0x5448494E));  // THIN
    EXPECT_EQ(record.string, static_cast<std::int32_t>(0x49535452)); // ISTR
    // Wide texts are not carried but use up their names; the next record takes the name after them.
    const std::string expected = "over=-5\niver=-300\nbtyp=65535\ndsrc=-2147483648\nupdt=-1\n"
                                 "unat=-$8000000000000000\nunty=$ff\nthck=a_b_c_d\thdwr=1\n"
                                 "dstn=" + std::to_string(event.getSequenceNumber()) + "\n"
                                 + (event.getCriticality() == TelemetryEvent::kCritical ? "dscn=" : "dsnn=")
                                 + std::to_string(event.getCriticalitySequenceNumber()) + "\nsubs=0\n";
    EXPECT_EQ(std::string(record.attributes), expected);
    EXPECT_TRUE(logger.errors().empty());

    // A text the record cannot hold is dropped, logged, and the event reported incomplete.
    const std::string tooLong(300, 'x');
    TelemetryTest::RecordingLogger incompleteLog;
    const TelemetryEvent big = makeEvent(&incompleteLog, kOneText, kRowCancel, 52u, tooLong.c_str());
    big.deserializeToEvent3(&record);
    EXPECT_EQ(std::string(record.attributes).find("text="), std::string::npos);
    EXPECT_EQ(std::string(record.attributes).substr(0, 5), "dstn=");
    ASSERT_EQ(incompleteLog.errors().size(), 2u);
    EXPECT_EQ(incompleteLog.errors()[0].substr(0, 36), "TelemetryEvent attribute \"text\" disc");
    EXPECT_EQ(incompleteLog.errors()[1], "TelemetryEvent [INST | THIN | CANC] incomplete, attribute(s) discarded.");

    // When the event's own attributes leave no room for the counters (a pref of 100 characters) or
    // for a number after them (120), its last text gives way.
    constexpr TelemetryDataFormatTypes kTwoTextsAndFlag[] = {TELEMETRY_FORMAT_UINT32, TELEMETRY_FORMAT_UINT32,
                                                             TELEMETRY_FORMAT_STRING8, TELEMETRY_FORMAT_STRING8,
                                                             TELEMETRY_FORMAT_INT8, TELEMETRY_FORMAT_END};
    const std::string code(120, 'c');
    for (const std::size_t prefLength : {100u, 120u}) {
        const std::string pref(prefLength, 'p');
        TelemetryTest::RecordingLogger fullLog;
        const TelemetryEvent full = makeEvent(&fullLog, kTwoTextsAndFlag, kRowCrash, 52u, code.c_str(), pref.c_str(),
                                              static_cast<signed char>(1));
        full.deserializeToEvent3(&record);
        // Which divider ends the text before the one that gave way does not matter to the encoding.
        std::string attributes = record.attributes;
        std::replace(attributes.begin(), attributes.end(), '\t', '\n');
        EXPECT_EQ(attributes,
                  "code=" + code + "\nshut=1\ndstn=" + std::to_string(full.getSequenceNumber()) + "\ndscn="
                      + std::to_string(full.getCriticalitySequenceNumber()) + "\nsubs=0\n");
        ASSERT_EQ(fullLog.errors().size(), 2u) << prefLength;
        EXPECT_EQ(fullLog.errors()[0], "TelemetryEvent attribute \"pref\" discarded. Value: " + pref + ". Error: -3");
        EXPECT_EQ(fullLog.errors()[1], "TelemetryEvent [INST | THIN | CRAS] incomplete, attribute(s) discarded.");
    }

    // With no text to give, numbers give way: the counters still go.
    constexpr TelemetryDataFormatTypes kManyNumbers[] = {
        TELEMETRY_FORMAT_UINT32, TELEMETRY_FORMAT_UINT32, TELEMETRY_FORMAT_INT64, TELEMETRY_FORMAT_INT64,
        TELEMETRY_FORMAT_INT64,  TELEMETRY_FORMAT_INT64,  TELEMETRY_FORMAT_INT64, TELEMETRY_FORMAT_INT64,
        TELEMETRY_FORMAT_INT64,  TELEMETRY_FORMAT_INT64,  TELEMETRY_FORMAT_INT64, TELEMETRY_FORMAT_INT64,
        TELEMETRY_FORMAT_END};
    const long long wide = LLONG_MIN;
    TelemetryTest::RecordingLogger numbersLog;
    const TelemetryEvent numbers = makeEvent(&numbersLog, kManyNumbers, kRowDownloadSummary, 0u, wide, wide, wide, wide,
                                             wide, wide, wide, wide, wide, wide);
    numbers.deserializeToEvent3(&record);
    EXPECT_NE(std::string(record.attributes).find("dstn="), std::string::npos) << record.attributes;
    EXPECT_NE(std::string(record.attributes).find("subs=0"), std::string::npos) << record.attributes;
    EXPECT_FALSE(numbersLog.errors().empty());

    // An empty event has no codes.
    TelemetryEvent(nullptr).deserializeToEvent3(&record);
    EXPECT_EQ(record.module, 0);
    EXPECT_EQ(record.string, 0);
}

} // namespace
