// The generated tables hold together: every row is reachable up to the end marker, and every
// method's type list describes exactly the attribute codes of the row it records.

#include "TelemetryAPI/dev/source/TelemetryMetricTables.h"
#include "TelemetryAPI/dev/source/metrics/MetricTypeLists.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

using namespace VelmarTelemetry;

namespace {

std::size_t entriesOf(const char* const* row)
{
    std::size_t n = 0;
    while (row[n])
        ++n;
    return n;
}

std::size_t attributeTypeCount(const TelemetryDataFormatTypes* types)
{
    std::size_t n = 0;
    while (types[n] != TELEMETRY_FORMAT_END)
        ++n;
    return n - 2;
}

} // namespace

TEST(MetricCatalogueTables, RowsRunToTheEndMarkerAndCodesAreFourCharactersExceptTheKnownFive)
{
    const std::map<std::string, std::set<std::uint32_t>> longOrShort = {
        {"state", {101}}, {"mfest", {305}}, {"srs", {397, 398}}, {"Trial", {423}}, {"message", {454}}};
    std::uint32_t id = 0;
    for (; getMetricNamesRow(id); ++id) {
        const char* const* row = getMetricNamesRow(id);
        ASSERT_GE(entriesOf(row), 3u) << "row " << id;
        for (std::size_t i = 0; row[i]; ++i) {
            const auto exception = longOrShort.find(row[i]);
            if (exception != longOrShort.end())
                EXPECT_EQ(exception->second.count(id), 1u) << row[i] << " in row " << id;
            else
                EXPECT_EQ(std::strlen(row[i]), 4u) << row[i] << " in row " << id;
        }
    }
    EXPECT_EQ(id, 455u);
    EXPECT_EQ(kMetricCount, 455u);
}

TEST(MetricCatalogueTables, EveryRecordingMethodsTypeListMatchesItsRow)
{
    std::map<std::uint32_t, std::set<std::string>> recordedBy;
    for (std::size_t i = 0; i < metricMethodRecordCount; ++i) {
        const MetricMethodRecord& record = metricMethodRecords[i];
        SCOPED_TRACE(record.method);
        ASSERT_LT(record.metricId, kMetricCount);
        EXPECT_EQ(record.types[0], TELEMETRY_FORMAT_UINT32);
        EXPECT_EQ(record.types[1], TELEMETRY_FORMAT_UINT32);
        EXPECT_EQ(attributeTypeCount(record.types), entriesOf(getMetricNamesRow(record.metricId)) - 3);
        for (const TelemetryDataFormatTypes* t = record.types + 2; *t; ++t)
            EXPECT_TRUE(*t >= TELEMETRY_FORMAT_INT8 && *t <= TELEMETRY_FORMAT_STRING8) << *t;
        EXPECT_LE(record.category, 55u);
        recordedBy[record.metricId].insert(record.method);
    }
    for (std::uint32_t shared : {100u, 101u, 106u})
        EXPECT_GE(recordedBy[shared].size(), 2u) << "id " << shared;
    for (std::uint32_t unrecorded : {60u, 216u, 232u})
        EXPECT_EQ(recordedBy.count(unrecorded), 0u) << "id " << unrecorded;
    // The methods of one id agree on its category.
    std::map<std::uint32_t, std::uint32_t> categoryOf;
    for (std::size_t i = 0; i < metricMethodRecordCount; ++i) {
        const auto inserted = categoryOf.emplace(metricMethodRecords[i].metricId, metricMethodRecords[i].category);
        EXPECT_EQ(inserted.first->second, metricMethodRecords[i].category) << metricMethodRecords[i].method;
    }
}

TEST(MetricCatalogueTables, CriticalityFollowsTheRowsNotTheirCodes)
{
    const std::string notify129 = std::string(getMetricNamesRow(129)[0]) + getMetricNamesRow(129)[1] + getMetricNamesRow(129)[2];
    const std::string notify130 = std::string(getMetricNamesRow(130)[0]) + getMetricNamesRow(130)[1] + getMetricNamesRow(130)[2];
    EXPECT_EQ(notify129, "ERROCRITNOTF");
    EXPECT_EQ(notify130, notify129);
    EXPECT_FALSE(isMetricCritical(129));
    EXPECT_TRUE(isMetricCritical(130));
    EXPECT_TRUE(isMetricCritical(453));
    EXPECT_FALSE(isMetricCritical(455));
    EXPECT_FALSE(isMetricCritical(0xFFFFFFFFu));
    EXPECT_EQ(getMetricNamesRow(0xFFFFFFFFu), nullptr);
}
