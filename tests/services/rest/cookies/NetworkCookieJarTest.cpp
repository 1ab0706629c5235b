// The shared cookie jar's look-ups, removals, copies and its signal for cookies a server set.

#include "services/rest/NetworkCookieJar.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Velmar::Services;

namespace {

const QUrl kSite(QStringLiteral("http://shop.example.test/"));

QNetworkCookie cookie(const QByteArray& name, const QByteArray& value, const QString& path = QStringLiteral("/"),
                      const QDateTime& expiry = QDateTime())
{
    QNetworkCookie made(name, value);
    made.setDomain(QStringLiteral("shop.example.test"));
    made.setPath(path);
    if (expiry.isValid())
        made.setExpirationDate(expiry);
    return made;
}

} // namespace

TEST(NetworkCookieJar, NamesCompareWithoutCaseValuesExactly)
{
    NetworkCookieJar jar;
    ASSERT_TRUE(jar.insertCookie(cookie("SID", "ABC")));
    QNetworkCookie found;
    EXPECT_TRUE(jar.findFirstCookieByName(QStringLiteral("sid"), found));
    EXPECT_EQ(found.value(), "ABC");
    EXPECT_EQ(jar.cookieCountByName(QStringLiteral("Sid")), 1);

    QNetworkCookie untouched = cookie("keep", "me");
    EXPECT_FALSE(jar.findFirstCookieByName(QStringLiteral("other"), untouched));
    EXPECT_EQ(untouched.value(), "me");

    jar.removeCookieByValue(QStringLiteral("abc"));
    EXPECT_EQ(jar.cookieCountByName(QStringLiteral("sid")), 1);
    jar.removeCookieByValue(QStringLiteral("ABC"));
    EXPECT_EQ(jar.cookieCountByName(QStringLiteral("sid")), 0);

    jar.insertCookie(cookie("a", "1"));
    jar.insertCookie(cookie("A", "2", QStringLiteral("/x")));
    jar.removeCookieByName(QStringLiteral("a"));
    EXPECT_EQ(jar.cookieCountByName(QStringLiteral("A")), 0);
}

TEST(NetworkCookieJar, LatestExpiryWinsInEitherOrderAndTiesGoToTheFirst)
{
    const QDateTime day = QDateTime::currentDateTimeUtc().addDays(3);
    const QDateTime later = day.addDays(1);
    for (bool laterFirst : {false, true}) {
        NetworkCookieJar jar;
        jar.insertCookie(cookie("tok", laterFirst ? "late" : "early", "/a", laterFirst ? later : day));
        jar.insertCookie(cookie("tok", laterFirst ? "early" : "late", "/b", laterFirst ? day : later));
        QNetworkCookie found;
        ASSERT_TRUE(jar.findCookieWithLatestExpirationByName(QStringLiteral("TOK"), found));
        EXPECT_EQ(found.value(), "late") << "later cookie first: " << laterFirst;
    }
    NetworkCookieJar tie;
    tie.insertCookie(cookie("tok", "first", "/a", day));
    tie.insertCookie(cookie("tok", "second", "/b", day));
    QNetworkCookie found;
    ASSERT_TRUE(tie.findCookieWithLatestExpirationByName(QStringLiteral("tok"), found));
    EXPECT_EQ(found.value(), "first");
    EXPECT_FALSE(tie.findCookieWithLatestExpirationByName(QStringLiteral("none"), found));
}

TEST(NetworkCookieJar, RemovalByValueAndExpiryNeedsBoth)
{
    const QDateTime day = QDateTime::currentDateTimeUtc().addDays(3);
    NetworkCookieJar jar;
    jar.insertCookie(cookie("a", "v", "/1", day));
    jar.insertCookie(cookie("b", "v", "/2", day.addDays(1)));
    jar.insertCookie(cookie("c", "w", "/3", day));
    jar.removeCookieByValueAndExpiration(QStringLiteral("v"), day);
    EXPECT_EQ(jar.cookieCountByName(QStringLiteral("a")), 0);
    EXPECT_EQ(jar.cookieCountByName(QStringLiteral("b")), 1);
    EXPECT_EQ(jar.cookieCountByName(QStringLiteral("c")), 1);
    jar.clear();
    EXPECT_EQ(jar.cookieCountByName(QStringLiteral("b")), 0);
    EXPECT_EQ(jar.cookieCountByName(QStringLiteral("c")), 0);
}

TEST(NetworkCookieJar, TransferAppendsDuplicatesAndKeepsTheSource)
{
    NetworkCookieJar source;
    NetworkCookieJar target;
    source.insertCookie(cookie("SID", "1"));
    source.insertCookie(cookie("lang", "no"));
    target.insertCookie(cookie("SID", "1"));
    source.transferCookies(&target);
    EXPECT_EQ(target.cookieCountByName(QStringLiteral("sid")), 2);
    EXPECT_EQ(target.cookieCountByName(QStringLiteral("lang")), 1);
    EXPECT_EQ(source.cookieCountByName(QStringLiteral("sid")), 1);
    source.transferCookies(nullptr);
    EXPECT_EQ(source.cookieCountByName(QStringLiteral("lang")), 1);
}

TEST(NetworkCookieJar, AnnouncesAcceptedCookiesInOrderAndNothingForRejectedOnes)
{
    NetworkCookieJar jar;
    QSignalSpy announced(&jar, &NetworkCookieJar::setCookie);

    QNetworkCookie foreign("SID", "x");
    foreign.setDomain(QStringLiteral(".elsewhere.test"));
    EXPECT_FALSE(jar.setCookiesFromUrl({foreign}, kSite));
    EXPECT_TRUE(announced.isEmpty());

    // A receiver connected directly looks the cookie up while the jar still announces it.
    QStringList seen;
    QObject::connect(&jar, &NetworkCookieJar::setCookie, &jar, [&jar, &seen](const QString& name) {
        QNetworkCookie stored;
        if (jar.findFirstCookieByName(name, stored))
            seen << QString::fromUtf8(stored.value());
    }, Qt::DirectConnection);
    EXPECT_TRUE(jar.setCookiesFromUrl({QNetworkCookie("Auth", "1"), QNetworkCookie("remid", "2")}, kSite));
    ASSERT_EQ(announced.count(), 2);
    EXPECT_EQ(announced.at(0).at(0).toString(), QStringLiteral("Auth"));
    EXPECT_EQ(announced.at(1).at(0).toString(), QStringLiteral("remid"));
    EXPECT_EQ(seen, (QStringList {"1", "2"}));
    EXPECT_EQ(jar.cookiesForUrl(kSite).size(), 2);
}
