// The contents of message windows: the message box and its automatic sizes, the scrollable
// message box, the window templates and the button box's order and default button.

#include "UIToolkit/VelmarButtonBox.h"
#include "UIToolkit/VelmarLabel.h"
#include "UIToolkit/VelmarMsgBox.h"
#include "UIToolkit/VelmarPushButton.h"
#include "UIToolkit/VelmarScrollableMsgBox.h"
#include "UIToolkit/VelmarWindow.h"
#include "UIToolkit/VelmarWindowTemplateMsgBox.h"
#include "UIToolkit/VelmarWindowTemplateScrollable.h"
#include "uitoolkit/support/UiTestSupport.h"

#include <QFrame>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <gtest/gtest.h>

using namespace Velmar::UIToolkit;

namespace {

class MsgBoxTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { VelmarUiTest::InitToolkit(); }
};

QString Lines(int count)
{
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines << QStringLiteral("Line %1 of the message.").arg(i);
    return lines.join(QStringLiteral("<br>"));
}

TEST_F(MsgBoxTest, OkAndCancelAddCancelFirstAndMakeOkTheWideDefault)
{
    VelmarWindowTemplateMsgBox templ(nullptr);
    QStringList order;
    VelmarButtonBox* box = templ.getButtonBox();
    QObject::connect(box, &VelmarButtonBox::buttonAdded, [&] {
        order << (box->button(QDialogButtonBox::Ok) ? QStringLiteral("Ok") : QStringLiteral("Cancel"));
    });
    templ.addButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    templ.show();
    EXPECT_EQ(order, QStringList({"Cancel", "Ok"}));
    VelmarPushButton* ok = box->button(QDialogButtonBox::Ok);
    VelmarPushButton* cancel = box->button(QDialogButtonBox::Cancel);
    EXPECT_EQ(box->defaultButton(), ok);
    EXPECT_EQ(ok->getButtonType(), VelmarPushButton::ButtonPrimary);
    EXPECT_EQ(cancel->getButtonType(), VelmarPushButton::ButtonSecondary);
    EXPECT_FALSE(cancel->isDefault());
    EXPECT_GE(ok->sizeHint().width(), 250);
    EXPECT_EQ(ok->text(), "kairo_client_ok_uppercase");
    EXPECT_EQ(templ.exitInfo()->property("style").toString(), "hasButtons");
}

TEST_F(MsgBoxTest, YesIsTheDefaultUntilNoIsChosen)
{
    VelmarWindowTemplateMsgBox templ(nullptr);
    templ.addButtons(QDialogButtonBox::Yes | QDialogButtonBox::No);
    VelmarButtonBox* box = templ.getButtonBox();
    VelmarPushButton* yes = box->button(QDialogButtonBox::Yes);
    VelmarPushButton* no = box->button(QDialogButtonBox::No);
    EXPECT_EQ(box->defaultButton(), yes);
    box->setDefaultButton(QDialogButtonBox::No);
    EXPECT_EQ(box->defaultButton(), no);
    EXPECT_EQ(no->getButtonType(), VelmarPushButton::ButtonPrimary);
    EXPECT_TRUE(no->property("default").toBool());
    EXPECT_EQ(yes->getButtonType(), VelmarPushButton::ButtonSecondary);
    EXPECT_FALSE(yes->isDefault());
    // A button the box does not have changes nothing.
    box->setDefaultButton(QDialogButtonBox::Retry);
    EXPECT_EQ(box->defaultButton(), nullptr);
    VelmarPushButton stranger;
    box->setDefaultButton(&stranger);
    EXPECT_FALSE(stranger.isDefault());
}

TEST_F(MsgBoxTest, AnEmptyButtonRowHidesUntilAButtonIsAdded)
{
    VelmarWindowTemplateScrollable templ(nullptr);
    templ.addButtons({});
    templ.show();
    EXPECT_FALSE(templ.getButtonBox()->isVisible());
    EXPECT_FALSE(templ.exitInfo()->property("style").isValid());
    templ.getButtonBox()->addButton(QDialogButtonBox::Ok);
    EXPECT_TRUE(templ.getButtonBox()->isVisible());
    EXPECT_EQ(templ.exitInfo()->property("style").toString(), "hasButtons");
}

TEST_F(MsgBoxTest, LongTextsStopGrowingAtTheirLimits)
{
    VelmarMsgBox box(VelmarMsgBox::Error, QStringLiteral("Title"), Lines(100), nullptr, nullptr);
    box.show();
    ASSERT_TRUE(VelmarUiTest::WaitFor([&] { return box.scrollArea()->minimumHeight() > 0; }));
    QCoreApplication::processEvents();
    EXPECT_GE(box.scrollArea()->minimumHeight(), 90);
    EXPECT_LE(box.scrollArea()->minimumHeight(), 550);
    EXPECT_EQ(box.width(), 600);
    VelmarMsgBox still(VelmarMsgBox::Error, QStringLiteral("Title"), QString(), nullptr, nullptr);
    still.setPreventAdjustScrollHeight(true);
    still.setText(Lines(100));
    still.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(still.scrollArea()->minimumHeight(), 0);

    VelmarScrollableMsgBox scrollable(VelmarScrollableMsgBox::Info, QStringLiteral("Title"), Lines(100), nullptr);
    scrollable.show();
    ASSERT_TRUE(VelmarUiTest::WaitFor([&] { return scrollable.scrollArea()->minimumHeight() > 0; }));
    QCoreApplication::processEvents();
    EXPECT_GE(scrollable.scrollArea()->minimumHeight(), 200);
    EXPECT_LE(scrollable.scrollArea()->minimumHeight(), 400);
}

TEST_F(MsgBoxTest, AScrollableMessageWindowWithoutDynamicWidthIs600Wide)
{
    VelmarWindow window(VelmarWindow::Close, nullptr, VelmarWindow::ScrollableMsgBox, QDialogButtonBox::Ok);
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    VelmarScrollableMsgBox* box = window.scrollableMsgBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(window.objectName(), "VelmarWindow_ScrollableMsgBox");
    window.show();
    EXPECT_EQ(box->width(), 600);
    EXPECT_EQ(box->msgBox()->width(), 600);
    // The wheel over its horizontal scroll bar does nothing.
    QScrollBar* bar = box->scrollArea()->horizontalScrollBar();
    QWheelEvent wheel(QPointF(5, 5), bar->mapToGlobal(QPoint(5, 5)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    EXPECT_TRUE(QApplication::sendEvent(bar, &wheel));
    EXPECT_EQ(bar->value(), 0);
}

TEST_F(MsgBoxTest, TitleTextAndContentRules)
{
    VelmarMsgBox box(VelmarMsgBox::Error, QString(), QString(), nullptr, nullptr);
    box.show();
    EXPECT_FALSE(box.getTitleLabel()->isVisible());
    EXPECT_EQ(box.getTitleLabel()->getLabelType(), VelmarLabel::DialogTitle);
    EXPECT_EQ(box.getTextLabel()->parentWidget()->layout()->indexOf(box.getTextLabel()), -1);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    box.setContent(content);
    EXPECT_EQ(layout->contentsMargins().top(), 10);
    box.setTitle(QStringLiteral("Title"));
    box.setText(QStringLiteral("Text"));
    EXPECT_TRUE(box.getTitleLabel()->isVisible());
    QEvent change(QEvent::LanguageChange);
    QApplication::sendEvent(&box, &change);
    EXPECT_EQ(box.getTitle(), "Title");
    EXPECT_EQ(box.getText(), "Text");
    QPointer<QWidget> first(content);
    box.setContent(new QWidget);
    EXPECT_TRUE(first.isNull());
}

TEST_F(MsgBoxTest, TitleContainerLook)
{
    VelmarMsgBox box(VelmarMsgBox::Error, QStringLiteral("Title"), QStringLiteral("Text"), nullptr, nullptr);
    box.show();
    QWidget* title = box.findChild<QWidget*>(QStringLiteral("titleContainer"));
    ASSERT_NE(title, nullptr);
    const QImage pixels = title->grab().toImage();
    EXPECT_EQ(VelmarUiTest::Hex(pixels.pixel(pixels.width() - 20, 10)), "#edf1f2");
}

TEST_F(MsgBoxTest, LabelColourStylesComeFromTheTypeSheets)
{
    const struct {
        VelmarLabel::LabelType type;
        VelmarLabel::SpecialColorStyle style;
        bool hyperlink;
        const char* colour;
    } cases[] = {
        {VelmarLabel::DialogTitle, VelmarLabel::Color_Normal, false, "#444444"},
        {VelmarLabel::DialogDescription, VelmarLabel::Color_Normal, false, "#555555"},
        {VelmarLabel::DialogLabel, VelmarLabel::Color_Normal, false, "#424242"},
        {VelmarLabel::DialogLabel, VelmarLabel::Color_Red, false, "#df4220"},
        {VelmarLabel::DialogLabel, VelmarLabel::Color_Green, false, "#2e8901"},
        {VelmarLabel::DialogSmall, VelmarLabel::Color_LightGrey, false, "#858585"},
        {VelmarLabel::DialogStatus, VelmarLabel::Color_White, false, "#f2f2f2"},
        {VelmarLabel::DialogLabel, VelmarLabel::Color_Blue, true, "#269dcf"},
        {VelmarLabel::DialogLabel, VelmarLabel::Color_Black, true, "#444444"},
        {VelmarLabel::DialogFieldName, VelmarLabel::Color_LightBlue, true, "#9ae0fd"},
    };
    for (const auto& c : cases) {
        VelmarLabel label(nullptr);
        label.setLabelType(c.type);
        label.setHyperlink(c.hyperlink);
        label.setSpecialColorStyle(c.style);
        label.setText(QStringLiteral("text"));
        label.ensurePolished();
        EXPECT_EQ(label.palette().color(QPalette::WindowText).name(), c.colour) << c.type << " " << c.style;
    }
    VelmarLabel label(nullptr);
    label.setValidationStatus(VelmarLabel::Invalid);
    EXPECT_EQ(label.getSpecialColorStyle(), VelmarLabel::Color_Red);
    label.setValidationStatus(VelmarLabel::Validating);
    EXPECT_EQ(label.getSpecialColorStyle(), VelmarLabel::Color_Red);
    label.setMaxNumLines(0);
    EXPECT_EQ(label.getMaxNumLines(), 1);
    EXPECT_FALSE(label.wordWrap());
}

} // namespace
