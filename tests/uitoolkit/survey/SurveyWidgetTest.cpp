// The eleven-point survey scale on the X server: clicks and arrow keys report the chosen number,
// clearing is silent, and the captions share the width.

#include "UIToolkit/VelmarLabel.h"
#include "UIToolkit/VelmarRadioButton.h"
#include "UIToolkit/VelmarSurveyWidget.h"
#include "uitoolkit/support/UiTestSupport.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace Velmar::UIToolkit;

namespace {

const char* const kButtons[11] = {"zeroRB", "oneRB", "twoRB", "threeRB", "fourRB", "fiveRB",
                                  "sixRB",  "sevenRB", "eightRB", "nineRB", "tenRB"};

class SurveyWidgetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { VelmarUiTest::InitToolkit(); }
    void SetUp() override
    {
        survey.resize(600, 80);
        ASSERT_TRUE(VelmarUiTest::ShowAndActivate(&survey));
    }
    VelmarRadioButton* button(int value) { return survey.findChild<VelmarRadioButton*>(QLatin1String(kButtons[value])); }
    static QList<int> results(const QSignalSpy& spy)
    {
        QList<int> out;
        for (const QList<QVariant>& call : spy)
            out.append(call.at(0).toInt());
        return out;
    }

    VelmarSurveyWidget survey{nullptr};
};

TEST_F(SurveyWidgetTest, ClickingAnotherNumberReportsTheUncheckThenTheNewResult)
{
    EXPECT_EQ(survey.getResult(), -1);
    QSignalSpy changed(&survey, &VelmarSurveyWidget::resultChanged);
    QTest::mouseClick(button(3), Qt::LeftButton);
    QTest::mouseClick(button(7), Qt::LeftButton);
    EXPECT_EQ(results(changed), (QList<int>{3, -1, 7}));
    EXPECT_EQ(survey.getResult(), 7);
    EXPECT_FALSE(button(3)->isChecked());
    QTest::mouseClick(button(10), Qt::LeftButton);
    EXPECT_EQ(survey.getResult(), 10);
    QTest::mouseClick(button(0), Qt::LeftButton);
    EXPECT_EQ(survey.getResult(), 0);
}

TEST_F(SurveyWidgetTest, ArrowKeysMoveTheCheck)
{
    QTest::mouseClick(button(5), Qt::LeftButton);
    ASSERT_TRUE(button(5)->hasFocus());
    QTest::keyClick(button(5), Qt::Key_Right);
    EXPECT_EQ(survey.getResult(), 6);
    EXPECT_TRUE(button(6)->isChecked());
    QTest::keyClick(button(6), Qt::Key_Left);
    QTest::keyClick(button(5), Qt::Key_Left);
    EXPECT_EQ(survey.getResult(), 4);
}

TEST_F(SurveyWidgetTest, SetResultChecksInRangeAndClearsSilentlyOutside)
{
    QSignalSpy changed(&survey, &VelmarSurveyWidget::resultChanged);
    survey.setResult(8);
    EXPECT_EQ(survey.getResult(), 8);
    EXPECT_TRUE(button(8)->isChecked());
    EXPECT_EQ(results(changed), (QList<int>{8}));
    for (short outside : {short(11), short(-1)}) {
        changed.clear();
        survey.setResult(outside);
        EXPECT_EQ(survey.getResult(), -1);
        EXPECT_TRUE(changed.isEmpty());
        // No button stays checked beside a result of -1.
        for (int value = 0; value <= 10; ++value)
            EXPECT_FALSE(button(value)->isChecked()) << value;
        survey.setResult(2);
    }
    // The scale still works after a clear.
    QTest::mouseClick(button(9), Qt::LeftButton);
    EXPECT_EQ(survey.getResult(), 9);
}

TEST_F(SurveyWidgetTest, CaptionsTakeHalfOfTheWidthLessTwenty)
{
    VelmarSurveyWidget narrow(nullptr);
    narrow.resize(420, 80);
    narrow.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&narrow));
    EXPECT_EQ(narrow.width(), 420);
    auto* notLikely = narrow.findChild<VelmarLabel*>(QStringLiteral("notLikelyLabel"));
    auto* extremely = narrow.findChild<VelmarLabel*>(QStringLiteral("extremelyLikelyLabel"));
    ASSERT_TRUE(notLikely && extremely);
    ASSERT_TRUE(VelmarUiTest::WaitFor([&] { return notLikely->width() == 200; }));
    EXPECT_EQ(extremely->width(), 200);
    EXPECT_EQ(notLikely->text(), QStringLiteral("kairo_client_not_at_all"));
    EXPECT_EQ(narrow.findChild<VelmarLabel*>(QStringLiteral("sevenLabel"))->text(), QStringLiteral("7"));
}

TEST_F(SurveyWidgetTest, RightToLeftScaleStaysInsideAndClicksStillChoose)
{
    survey.setLayoutDirection(Qt::RightToLeft);
    QCoreApplication::processEvents();
    // The scale is mirrored: zero at the right end.
    EXPECT_GT(button(0)->x(), button(10)->x());
    for (int value = 0; value <= 10; ++value) {
        const QRect area = button(value)->geometry();
        EXPECT_TRUE(survey.rect().contains(area)) << value;
    }
    QTest::mouseClick(button(2), Qt::LeftButton);
    EXPECT_EQ(survey.getResult(), 2);
}

} // namespace
