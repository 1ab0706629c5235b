// Personas, their buffers and the sampled sender's filter.
#include "PipelineSupport.h"

#include "TelemetryAPI/dev/source/TelemetryAPIManager.h"
#include "TelemetryAPI/dev/source/TelemetryBuffer.h"
#include "TelemetryAPI/dev/source/TelemetryConfig.h"
#include "TelemetryAPI/dev/source/TelemetryFilter.h"
#include "TelemetryAPI/dev/source/TelemetryPersona.h"
#include "TelemetryAPI/dev/source/TelemetryTextId.h"

#include "helpers/ChildProcess.h"

#include "helpers/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace PipelineTest;
using VelmarTelemetry::TelemetryBuffer;
using VelmarTelemetry::TelemetryEvent;
using VelmarTelemetry::TelemetryFilter;
using VelmarTelemetry::TelemetryPersona;

namespace {

constexpr std::uint32_t kRowCrash = 128; // ERRO/CRIT/CRAS, critical: code pref shut
constexpr TelemetryDataFormatTypes kCrashTypes[] = {TELEMETRY_FORMAT_UINT32, TELEMETRY_FORMAT_UINT32,
                                                    TELEMETRY_FORMAT_STRING8, TELEMETRY_FORMAT_STRING8,
                                                    TELEMETRY_FORMAT_UINT32, TELEMETRY_FORMAT_END};

std::vector<std::string> handedOut(TelemetryPersona& persona)
{
    std::vector<std::string> texts;
    for (TelemetryEvent event = persona.getNextEvent(); !event.isEmpty(); event = persona.getNextEvent())
        texts.push_back(event.getParams().c_str());
    return texts;
}

void setFilter(const std::string& text)
{
    TelemetryConfig::setSorvelFilter(text.c_str());
    TelemetryAPIManager::instance(nullptr)->resetFilter();
}

} // namespace

TEST(Persona, ConsentDecidesWhereNonCriticalEventsGoAndWhichUserIdIsHandedOut)
{
    enum Setting { NotSet, Off, On };
    struct Case {
        Setting allTelemetry; // setTelemetryLevel(true/false)
        Setting underage;     // setUnderage(true/false)
        bool buffered;        // else written as unsent
        bool handedOut;
    };
    const Case cases[] = {
        {NotSet, NotSet, true, false}, {NotSet, On, false, false}, {NotSet, Off, true, false},
        {Off, NotSet, false, false},   {Off, On, false, false},    {Off, Off, false, false},
        {On, NotSet, true, false},     {On, On, false, false},     {On, Off, true, true},
    };
    VelmarTest::ScopedMachineRoot root;
    const TelemetryFiles files(root.path());
    VelmarTest::expectPassInChild([&] {
        startTelemetry(files);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "level " << c.allTelemetry << " underage " << c.underage);
            TelemetryPersona persona(nullptr);
            if (c.allTelemetry != NotSet)
                persona.setTelemetryLevel(c.allTelemetry == On);
            if (c.underage != NotSet)
                persona.setUnderage(c.underage == On);
            persona.setUserId(4711);
            EXPECT_EQ(persona.getUserId(), c.handedOut ? 4711u : VelmarTelemetry::Fnv64Text("4711"));
            EXPECT_EQ(persona.getHashedUserId(), VelmarTelemetry::Fnv64Text("4711"));

            const std::size_t unsentBefore = xmlRecords(files, "Unsent_Metric").size();
            TelemetryEvent nonCritical = notifyEvent(false, "n1");
            TelemetryEvent critical = notifyEvent(true, "c1");
            persona.writeEvent(nonCritical);
            persona.writeEvent(critical);
            EXPECT_EQ(xmlRecords(files, "Unsent_Metric").size() - unsentBefore, c.buffered ? 0u : 1u);
            // Critical events always come first.
            const std::vector<std::string> expected =
                c.handedOut ? std::vector<std::string>{" text=\"c1\" ", " text=\"n1\" "}
                            : std::vector<std::string>{" text=\"c1\" "};
            EXPECT_EQ(handedOut(persona), expected);
        }
    });
}

TEST(Persona, NonCriticalBufferGoesWithConsentAndComesBackWithIt)
{
    VelmarTest::ScopedMachineRoot root;
    const TelemetryFiles files(root.path());
    VelmarTest::expectPassInChild([&] {
        startTelemetry(files);
        TelemetryPersona persona(nullptr);
        persona.setTelemetryLevel(true);
        persona.setUnderage(false);
        TelemetryEvent held = notifyEvent(false, "held");
        persona.writeEvent(held);

        // Withdrawn consent writes what was held as unsent, and later events too.
        persona.setUnderage(true);
        const auto warnings = xmlRecords(files, "Warning");
        ASSERT_FALSE(warnings.empty());
        EXPECT_NE(warnings.back().find("Non-Critical event buffer was not empty when destroyed there were 1 events"),
                  std::string::npos);
        TelemetryEvent refused = notifyEvent(false, "refused");
        persona.writeEvent(refused);
        EXPECT_EQ(xmlRecords(files, "Unsent_Metric").size(), 2u);
        EXPECT_TRUE(handedOut(persona).empty());

        persona.setUnderage(false);
        persona.setTelemetryLevel(true);
        TelemetryEvent again = notifyEvent(false, "again");
        persona.writeEvent(again);
        EXPECT_EQ(handedOut(persona), std::vector<std::string>{" text=\"again\" "});
    });
}

TEST(Persona, SampledBufferTakesMatchingEventsOnlyWithConsent)
{
    VelmarTest::ScopedMachineRoot root;
    const TelemetryFiles files(root.path());
    VelmarTest::expectPassInChild([&] {
        startTelemetry(files);
        setFilter("ERRO/CRIT/NOTF");
        TelemetryConfig::setSorvelSendingNonCritical(true);
        auto sampled = [](TelemetryPersona& persona) {
            int count = 0;
            while (!persona.getNextSorvelEvent().isEmpty())
                ++count;
            return count;
        };
        TelemetryPersona persona(nullptr);
        TelemetryEvent critical = notifyEvent(true);
        TelemetryEvent nonCritical = notifyEvent(false);
        persona.writeEvent(critical);
        EXPECT_EQ(sampled(persona), 1) << "a matching critical event";
        // Not allowed yet: an opted-out or underage user's events never reach the sampled sender.
        persona.writeEvent(nonCritical);
        EXPECT_EQ(sampled(persona), 0);
        persona.setTelemetryLevel(true);
        persona.setUnderage(false);
        persona.writeEvent(nonCritical);
        EXPECT_EQ(sampled(persona), 1);
        TelemetryConfig::setSorvelSendingNonCritical(false);
        persona.writeEvent(nonCritical);
        EXPECT_EQ(sampled(persona), 0);
        EXPECT_EQ(xmlRecords(files, "Metric").size(), 4u) << "each written event is a Metric record";
    });
}

TEST(Persona, FullBufferDropsItsOldestAndPushFrontDropsSilently)
{
    VelmarTest::ScopedMachineRoot root;
    const TelemetryFiles files(root.path());
    VelmarTest::expectPassInChild([&] {
        startTelemetry(files);
        TelemetryBuffer buffer(nullptr, TelemetryBuffer::kCapacityBytes);
        std::vector<TelemetryEvent> events;
        for (int i = 0; i < 32; ++i)
            events.push_back(eventOfSize(8216));
        for (int i = 0; i < 31; ++i)
            buffer.push(events[i]);
        EXPECT_EQ(buffer.count(), 31u);
        EXPECT_TRUE(xmlRecords(files, "Lost_Metric").empty());

        buffer.push(events[31]);
        EXPECT_EQ(buffer.count(), 31u);
        EXPECT_EQ(xmlRecords(files, "Lost_Metric").size(), 1u);
        EXPECT_EQ(countContaining(xmlRecords(files, "Warning"), "TelemetryBuffer is full removing an event to make space"),
                  1u);

        TelemetryEvent returned = eventOfSize(8216);
        buffer.pushFront(returned);
        EXPECT_EQ(buffer.count(), 31u);
        EXPECT_EQ(xmlRecords(files, "Lost_Metric").size(), 1u);
        EXPECT_EQ(xmlRecords(files, "Warning").size(), 1u);

        // The second event is now the oldest.
        TelemetryEvent front;
        ASSERT_TRUE(buffer.pop(front));
        EXPECT_EQ(front.getSequenceNumber(), events[1].getSequenceNumber());
    });
}

TEST(Persona, DestroyedPersonaWritesWhatItStillHeld)
{
    VelmarTest::ScopedMachineRoot root;
    const TelemetryFiles files(root.path());
    VelmarTest::expectPassInChild([&] {
        startTelemetry(files);
        {
            TelemetryPersona persona(nullptr);
            persona.setUserId(99);
            for (int i = 0; i < 3; ++i) {
                TelemetryEvent critical = notifyEvent(true);
                persona.writeEvent(critical);
            }
        }
        const auto warnings = xmlRecords(files, "Warning");
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find("TelemetryPersona: Critical event buffer was not empty when destroyed there were 3 "
                                   "events left for persona 99."),
                  std::string::npos);
        EXPECT_EQ(xmlRecords(files, "Unsent_Metric").size(), 3u);
    });
}

TEST(Persona, SameUserIdTwiceChangesNothing)
{
    VelmarTest::ScopedMachineRoot root;
    const TelemetryFiles files(root.path());
    VelmarTest::expectPassInChild([&] {
        startTelemetry(files);
        TelemetryPersona persona(nullptr);
        const std::size_t personas = xmlRecords(files, "Persona").size();
        persona.setUserId(12);
        EXPECT_EQ(std::string(TelemetryPersona::getHashedUserIdText().c_str()), std::to_string(VelmarTelemetry::Fnv64Text("12")));
        persona.setUserId(12);
        EXPECT_EQ(xmlRecords(files, "Persona").size(), personas + 1);
    });
}

TEST(Persona, FilterRules)
{
    // In a child, as the other cases: the filter text it sets stays out of them.
    VelmarTest::expectPassInChild([] {
        const TelemetryEvent notify = notifyEvent(true);
        const TelemetryEvent crash = makeEvent(kCrashTypes, kRowCrash, 7u, "c", "p", 0u);
        std::string longest;
        while (longest.size() + 15 <= 479)
            longest += "ERRO/CRIT/NOTF,";
        longest += "ERRO/CRIT/NOTF";
        ASSERT_EQ(longest.size(), 479u);
        struct Case {
            const char* name;
            std::string text;
            std::int32_t notify, crash;
        };
        const Case cases[] = {
            {"default", "ERRO/CRIT/CRAS,BSID/STR0,STR1", 0, 1},
            {"empty", "", 0, 0},
            {"any module", "*AAA/CRIT/NOTF", 1, 0},
            {"any module, other codes", "*AAA/BBBB/CCCC", 0, 0},
            {"separators of any kind", "ERRO-CRIT-CRAS", 0, 1},
            {"leading junk is skipped", " ,;ERRO/CRIT/NOTF", 1, 0},
            {"bad first field", "ER?O/CRIT/NOTF", 2, 2},
            {"479 characters", longest, 1, 0},
            {"480 characters", longest + ",", 2, 2},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            TelemetryConfig::setSorvelFilter(c.text.c_str());
            TelemetryFilter filter;
            EXPECT_EQ(filter.check(notify), c.notify);
            EXPECT_EQ(filter.check(crash), c.crash);
        }
        // Rules are read once; clearing them makes the next check read the new text.
        TelemetryConfig::setSorvelFilter("ERRO/CRIT/NOTF");
        TelemetryFilter filter;
        EXPECT_EQ(filter.check(notify), 1);
        TelemetryConfig::setSorvelFilter("ER?O/CRIT/NOTF");
        EXPECT_EQ(filter.check(notify), 1);
        filter.clearRules();
        EXPECT_EQ(filter.check(notify), 2);
    });
}
