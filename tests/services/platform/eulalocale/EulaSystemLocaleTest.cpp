// The licence-agreement locale of an empty or malformed locale text comes from the system locale.
#include "services/platform/PlatformServiceLocale.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Before main, so that Qt reads it when it first forms the system locale; it overrides whatever
// locale the caller runs in.
const bool gLocaleSet = setenv("LC_ALL", SYSTEM_LOCALE, 1) == 0;

TEST(EulaSystemLocale, EmptyInputFollowsTheSystemLocale)
{
    ASSERT_TRUE(gLocaleSet);
    SCOPED_TRACE(QLocale::system().name().toStdString());
    EXPECT_EQ(Velmar::Services::PlatformService::getEulaLocale("").toStdString(), EXPECTED_EULA_LOCALE);
    EXPECT_EQ(Velmar::Services::PlatformService::getEulaLocale("de").toStdString(), EXPECTED_EULA_LOCALE);
}

} // namespace
