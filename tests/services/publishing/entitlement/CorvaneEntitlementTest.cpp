// The entitlement record: reading the account service's JSON, the status and store conversions,
// and reads from several threads while the owner writes.

#include "RestTestSupport.h"
#include "services/log/LogMsgType.h"
#include "services/publishing/CorvaneEntitlement.h"
#include "helpers/TestEnvironment.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

using Velmar::Services::LogDebug;
using Velmar::Services::LogError;
using Velmar::Services::Publishing::CorvaneEntitlement;
using Entitlement = QSharedPointer<CorvaneEntitlement>;

namespace {

Entitlement read(const char* json)
{
    return CorvaneEntitlement::fromJson(QJsonDocument::fromJson(json).object());
}

QString fixturePath()
{
    return QString::fromLocal8Bit(std::getenv("VELMAR_SOURCE_DIR")) +
           QStringLiteral("/tests/fixtures/publishing/entitlements.json");
}

} // namespace

TEST(EntitlementRecord, ReadsOneObject)
{
    struct Case {
        const char* what;
        const char* json;
        std::function<void(const Entitlement&)> check; // null: the null entitlement
    } cases[] = {
        {"offer id stands in for a missing product id", R"({"entitlementId":12345,"offerId":"Offer:1"})",
         [](const Entitlement& e) {
             EXPECT_EQ(e->id(), 12345u);
             EXPECT_EQ(e->productId(), "Offer:1");
         }},
        {"no entitlement id", R"({"productId":"P"})", nullptr},
        {"empty product, no offer", R"({"entitlementId":1,"productId":""})", nullptr},
        {"an empty product id is not replaced by the offer", R"({"entitlementId":1,"productId":"","offerId":"O"})",
         nullptr},
        {"a product id of another type is empty", R"({"entitlementId":1,"productId":7,"offerId":"O"})", nullptr},
        {"status and store texts",
         R"({"entitlementId":1,"productId":"P","status":"DELETED","externalType":"StEaM_SuBsCrIpTiOn",)"
         R"("statusReasonCode":"Subscription_Expired"})",
         [](const Entitlement& e) {
             EXPECT_EQ(e->status(), 1);
             EXPECT_EQ(e->externalType(), 3);
             EXPECT_EQ(e->statusReasonCode(), 1);
         }},
        {"lower-case status is unknown, store not in the table",
         R"({"entitlementId":1,"productId":"P","status":"active","externalType":"gog","statusReasonCode":"x"})",
         [](const Entitlement& e) {
             EXPECT_EQ(e->status(), 3);
             EXPECT_EQ(e->externalType(), 0);
             EXPECT_EQ(e->statusReasonCode(), 0);
         }},
        {"last-modified date wins over the updated date",
         R"({"entitlementId":1,"productId":"P","updatedDate":"2020-01-01T00:00:00Z",)"
         R"("lastModifiedDate":"2021-06-07T08:09:10Z"})",
         [](const Entitlement& e) {
             EXPECT_EQ(e->updatedDate(), QDateTime(QDate(2021, 6, 7), QTime(8, 9, 10), Qt::UTC));
         }},
        {"an empty last-modified date keeps the updated date",
         R"({"entitlementId":1,"productId":"P","updatedDate":"2020-01-01T00:00:00Z","lastModifiedDate":""})",
         [](const Entitlement& e) {
             EXPECT_EQ(e->updatedDate(), QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC));
         }},
        // Ids that no unsigned 64-bit number holds read as 0 instead of an undefined conversion.
        {"negative id", R"({"entitlementId":-5,"productId":"P"})", [](const Entitlement& e) { EXPECT_EQ(e->id(), 0u); }},
        {"huge id", R"({"entitlementId":1e30,"productId":"P"})", [](const Entitlement& e) { EXPECT_EQ(e->id(), 0u); }},
        {"text id", R"({"entitlementId":"77","productId":"P"})", [](const Entitlement& e) { EXPECT_EQ(e->id(), 0u); }},
        {"largest exact id", R"({"entitlementId":9007199254740992,"productId":"P"})",
         [](const Entitlement& e) { EXPECT_EQ(e->id(), 9007199254740992u); }},
        {"permissions are an unsigned 16-bit text",
         R"({"entitlementId":1,"productId":"P","velmarPermissions":"65535"})",
         [](const Entitlement& e) { EXPECT_EQ(e->velmarPermissions(), 65535); }},
        {"permissions out of range", R"({"entitlementId":1,"productId":"P","velmarPermissions":"65536"})",
         [](const Entitlement& e) { EXPECT_EQ(e->velmarPermissions(), 0); }},
        {"permissions as a number", R"({"entitlementId":1,"productId":"P","velmarPermissions":3})",
         [](const Entitlement& e) { EXPECT_EQ(e->velmarPermissions(), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Entitlement e = read(c.json);
        if (!c.check) {
            EXPECT_TRUE(e.isNull());
            continue;
        }
        ASSERT_FALSE(e.isNull());
        c.check(e);
    }
}

TEST(EntitlementRecord, EveryMemberReachesItsProperty)
{
    const Entitlement e = read(R"({
        "entitlementId": 42, "productId": "Velmar:1", "offerId": "unused", "entitlementTag": "TAG",
        "entitlementType": "DEFAULT", "grantDate": "2024-03-01T10:00:00Z", "velmarPermissions": "12",
        "status": "DISABLED", "entitlementSource": "STEAM", "groupName": "G", "productCatalog": "CAT",
        "projectId": "PRJ", "terminationDate": "2030-12-31T23:59:59Z", "useCount": 4, "isConsumable": true,
        "version": 9, "updatedDate": "2024-04-01T00:00:00Z", "suppressedOfferIds": ["a", "b"],
        "suppressedBy": ["c"], "externalType": "steam_vault_game", "externalId": "EXT",
        "statusReasonCode": "SUBSCRIPTION_EXPIRED"})");
    ASSERT_FALSE(e.isNull());
    EXPECT_EQ(e->id(), 42u);
    EXPECT_EQ(e->productId(), "Velmar:1");
    EXPECT_EQ(e->tag(), "TAG");
    EXPECT_EQ(e->type(), "DEFAULT");
    EXPECT_EQ(e->grantDate(), QDateTime(QDate(2024, 3, 1), QTime(10, 0), Qt::UTC));
    EXPECT_EQ(e->velmarPermissions(), 12);
    EXPECT_EQ(e->status(), 2);
    EXPECT_EQ(e->source(), "STEAM");
    EXPECT_EQ(e->groupName(), "G");
    EXPECT_EQ(e->productCatalog(), "CAT");
    EXPECT_EQ(e->projectId(), "PRJ");
    EXPECT_EQ(e->terminationDate(), QDateTime(QDate(2030, 12, 31), QTime(23, 59, 59), Qt::UTC));
    EXPECT_EQ(e->useCount(), 4);
    EXPECT_TRUE(e->isConsumable());
    EXPECT_EQ(e->version(), 9);
    EXPECT_EQ(e->updatedDate(), QDateTime(QDate(2024, 4, 1), QTime(0, 0), Qt::UTC));
    EXPECT_EQ(e->suppressedOfferIds(), QStringList({"a", "b"}));
    EXPECT_EQ(e->suppressedBy(), QStringList({"c"}));
    EXPECT_EQ(e->externalType(), 4);
    EXPECT_EQ(e->externalId(), "EXT");
    EXPECT_EQ(e->statusReasonCode(), 1);

    // Absent members give their defaults; a bad date is invalid, an unset updated date too.
    const Entitlement bare = read(R"({"entitlementId":1,"productId":"P","grantDate":"yesterday"})");
    ASSERT_FALSE(bare.isNull());
    EXPECT_FALSE(bare->grantDate().isValid());
    EXPECT_FALSE(bare->updatedDate().isValid());
    EXPECT_EQ(bare->useCount(), 0);
    EXPECT_FALSE(bare->isConsumable());
    EXPECT_TRUE(bare->suppressedBy().isEmpty());
    EXPECT_EQ(bare->status(), 3);

    // A new record reads 0 for both fields the client asks, the same value as "ACTIVE".
    CorvaneEntitlement fresh;
    EXPECT_EQ(fresh.externalType(), 0);
    EXPECT_EQ(fresh.status(), 0);
    EXPECT_EQ(fresh.id(), 0u);
    EXPECT_STREQ(fresh.metaObject()->className(), "Velmar::Services::Publishing::CorvaneEntitlement");
}

TEST(EntitlementRecord, UnknownStatusIsLoggedAtDebug)
{
    RestTest::LogRecorder log;
    EXPECT_EQ(CorvaneEntitlement::convertEntitlementStatus("ACTIVE"), 0);
    EXPECT_EQ(CorvaneEntitlement::convertEntitlementStatus("active"), 3);
    EXPECT_EQ(log.messages(LogDebug), QStringList("Unknown corvane entitlement status [active]"));
}

TEST(EntitlementRecord, ParsesAListAgainstJq)
{
    QList<Entitlement> list;
    list << Entitlement(new CorvaneEntitlement());
    EXPECT_FALSE(CorvaneEntitlement::parseJson("{\"entitlements\":[", list));
    EXPECT_EQ(list.size(), 1);
    EXPECT_TRUE(CorvaneEntitlement::parseJson("{}", list));
    EXPECT_EQ(list.size(), 1);
    list.clear();

    QFile file(fixturePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    RestTest::LogRecorder log;
    ASSERT_TRUE(CorvaneEntitlement::parseJson(file.readAll(), list));

    // jq's count of the elements that name an entitlement and a product; every other one is logged.
    ASSERT_TRUE(VelmarTest::haveProgram("jq"));
    const std::string valid = VelmarTest::runShell(
        "jq '[.entitlements[]|objects|select(has(\"entitlementId\"))"
        "|select((if has(\"productId\") then .productId else .offerId end)|(type==\"string\" and length>0))]|length' '" +
        fixturePath().toStdString() + "'");
    const std::string all = VelmarTest::runShell("jq '.entitlements|length' '" + fixturePath().toStdString() + "'");
    EXPECT_EQ(list.size(), std::stoi(valid));
    EXPECT_EQ(log.messages(LogError).count("Failed to parse entitlement."), std::stoi(all) - std::stoi(valid));

    QStringList products;
    for (const Entitlement& e : list)
        products << e->productId();
    EXPECT_EQ(products, QStringList({"Velmar:101", "Offer:202", "Velmar:303", "Velmar:606", "Offer:808"}));
    EXPECT_EQ(list[2]->externalType(), 3);
    EXPECT_EQ(list[2]->status(), 0);
}

TEST(EntitlementRecord, ReadersAndAWriterOnSeveralThreads)
{
    CorvaneEntitlement record;
    record.setProductId("P0");
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                // The writer keeps the product and the counter in step, but they are separate
                // properties: each read on its own must still be a whole value.
                if (!record.productId().startsWith('P') || record.useCount() < 0)
                    ++bad;
            }
        });
    }
    for (int i = 1; i <= 2000; ++i) {
        record.setProductId(QStringLiteral("P%1").arg(i));
        record.setUseCount(i);
    }
    stop = true;
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(record.productId(), "P2000");
    EXPECT_EQ(record.useCount(), 2000);
}
