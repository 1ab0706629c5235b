#pragma once
// Where a test saves a picture of a page, so that no picture replaces another's.

#include <QDir>
#include <QHash>
#include <QString>

#include <gtest/gtest.h>

namespace VelmarUiTest {

// The file in `folder` for a picture of the page section `pageId`: named after the section and
// the case that takes it, and counted when the case takes the same section again.
inline QString PictureFile(const QString& folder, const QString& pageId)
{
    static QHash<QString, int> taken;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString name = folder + QLatin1Char('/') + pageId + QLatin1Char('.') + QString::fromUtf8(test ? test->name() : "suite");
    const int count = ++taken[name];
    QDir().mkpath(folder);
    return name + (count > 1 ? QLatin1Char('.') + QString::number(count) : QString()) + QStringLiteral(".png");
}

} // namespace VelmarUiTest
