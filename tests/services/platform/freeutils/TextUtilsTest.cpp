// URL text for telemetry and the nearest supported locale.
#include "services/platform/ServiceUtilsText.h"

#include "helpers/FreshProcess.h"
#include "helpers/TestEnvironment.h"

#include <QLocale>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

using namespace Velmar::Services;

TEST(EncodeUrlForTelemetry, LeavesOnlyLettersDigitsAndEscapesThatDecodeToTheUrlText)
{
    const QUrl url(QStringLiteral(
        "https://user:pw@example.com:8080/p\u00e4th/a-b._~!$&'()*+,;=:@?q=\u00fc\u65e5&r=[1]&s=/?#frag/?"));
    const QString text = url.toString();
    // The fixture is only worth as much as the characters its text still holds.
    for (QChar reserved : QStringLiteral("-._~:/?#[]@!$&'()*+,;="))
        ASSERT_TRUE(text.contains(reserved)) << "missing " << QString(reserved).toStdString();
    ASSERT_TRUE(text.contains(QChar(0x65e5)));

    const QByteArray encoded = EncodeUrlForTelemetry(url);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^([A-Za-z0-9]|%[0-9A-F]{2})*$")).match(QString::fromLatin1(encoded)).hasMatch())
        << encoded.toStdString();

    int exitCode = -1;
    const std::string decoded = VelmarTest::runShell(
        "PYTHONIOENCODING=utf-8 python3 -c 'import urllib.parse,sys;print(urllib.parse.unquote(sys.argv[1]))' '"
            + encoded.toStdString() + "'",
        &exitCode);
    ASSERT_EQ(exitCode, 0);
    EXPECT_EQ(decoded, text.toStdString() + "\n");
}

struct LocaleCase {
    const char* system; // LC_ALL of the process
    QStringList locales;
    const char* expected;
};

class NearestLocale : public ::testing::TestWithParam<LocaleCase> {};

// QLocale::system() reads the environment once per process, so each case runs in a process of its
// own with LC_ALL set.
TEST_P(NearestLocale, FollowsTheSystemLocale)
{
    const LocaleCase& c = GetParam();
    if (!VelmarTest::inFreshProcess()) {
        std::string output;
        EXPECT_EQ(VelmarTest::runCurrentTestInFreshProcess(&output, std::string("LC_ALL=") + c.system), 0) << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
        return;
    }
    SCOPED_TRACE(QLocale::system().name().toStdString());
    EXPECT_EQ(getNearestLocale(c.locales).toStdString(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Systems, NearestLocale,
    ::testing::Values(
        LocaleCase {"nb_NO.UTF-8", {"en_US", "nb_NO", "no_NO"}, "no_NO"},  // Norwegian is "no_NO"
        LocaleCase {"nn_NO.UTF-8", {"en_US", "NO_no"}, "NO_no"},           // ... compared without case
        LocaleCase {"de_AT.UTF-8", {"fr_FR", "de_DE", "de_CH"}, "de_DE"},   // first of the language
        LocaleCase {"fr_CH.UTF-8", {"en_US", "de_CH", "it_CH"}, "de_CH"},   // first of the country
        LocaleCase {"ja_JP.UTF-8", {"de_DE", "fr_FR"}, "en_US"},            // neither
        LocaleCase {"de_AT.UTF-8", {"de_DE", "de_at"}, "de_at"}),           // the same name wins
    [](const ::testing::TestParamInfo<LocaleCase>& info) {
        return std::to_string(info.index) + "_" + std::string(info.param.system).substr(0, 5);
    });

} // namespace
