// The styled buttons and inputs on the X server: validation images, the command link's height,
// the icon button's tint, close-button sizes, divider properties, the slider's jump and the
// dropdown's wheel.

#include "UIToolkit/VelmarCheckButton.h"
#include "UIToolkit/VelmarCloseButton.h"
#include "UIToolkit/VelmarCommandLink.h"
#include "UIToolkit/VelmarDivider.h"
#include "UIToolkit/VelmarDropdown.h"
#include "UIToolkit/VelmarIconButton.h"
#include "UIToolkit/VelmarPushButton.h"
#include "UIToolkit/VelmarRadioButton.h"
#include "UIToolkit/VelmarSlider.h"
#include "uitoolkit/support/ScaledChild.h"
#include "uitoolkit/support/UiTestSupport.h"

#include <QAbstractItemView>
#include <QCursor>
#include <QLineEdit>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <climits>

using namespace Velmar::UIToolkit;

namespace {

class ControlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { VelmarUiTest::InitToolkit(); }
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        window->setStyleSheet(QStringLiteral("QWidget#window { background: #fff; }"));
        window->setObjectName(QStringLiteral("window"));
        window->resize(400, 300);
    }
    std::unique_ptr<QWidget> window;
};

bool HasColour(const QImage& image, QRgb colour)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xffffff) == (colour & 0xffffff))
                return true;
    return false;
}

// A real wheel notch down over `widget`, by the X server's pointer.
bool WheelDownOver(QWidget* widget)
{
    QCursor::setPos(widget->mapToGlobal(widget->rect().center()));
    return QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("5")}) == 0;
}

TEST_F(ControlsTest, InvalidCheckAndRadioShowTheErrorImagesUnlessDisabledOrFocused)
{
    const QRgb kError = qRgb(0xdf, 0x42, 0x20);
    auto* layout = new QVBoxLayout(window.get());
    // Keeps the window's first focus away from the buttons.
    layout->addWidget(new QLineEdit(window.get()));
    auto* check = new VelmarCheckButton(window.get());
    auto* radio = new VelmarRadioButton(window.get());
    layout->addWidget(check);
    layout->addWidget(radio);
    ASSERT_TRUE(VelmarUiTest::ShowAndActivate(window.get()));
    for (QAbstractButton* button : {static_cast<QAbstractButton*>(check), static_cast<QAbstractButton*>(radio)}) {
        SCOPED_TRACE(button->metaObject()->className());
        EXPECT_FALSE(HasColour(button->grab().toImage(), kError));
        button->setProperty("validationStatus", 3);
        EXPECT_TRUE(HasColour(button->grab().toImage(), kError));
        button->setChecked(true);
        EXPECT_TRUE(HasColour(button->grab().toImage(), kError));
        button->setFocus();
        ASSERT_TRUE(VelmarUiTest::WaitFor([&] { return button->hasFocus(); }));
        EXPECT_FALSE(HasColour(button->grab().toImage(), kError));
        button->clearFocus();
        button->setEnabled(false);
        EXPECT_FALSE(HasColour(button->grab().toImage(), kError));
    }
    EXPECT_EQ(check->getValidationStatus(), VelmarCheckButton::Invalid);
}

TEST_F(ControlsTest, AWheelOverARadioButtonScrollsItsParent)
{
    QScrollArea area;
    area.resize(200, 150);
    auto* content = new QWidget();
    content->resize(180, 1000);
    auto* radio = new VelmarRadioButton(content);
    radio->setText(QStringLiteral("Option"));
    radio->move(10, 10);
    area.setWidget(content);
    ASSERT_TRUE(VelmarUiTest::ShowAndActivate(&area));
    ASSERT_TRUE(WheelDownOver(radio));
    EXPECT_TRUE(VelmarUiTest::WaitFor([&] { return area.verticalScrollBar()->value() > 0; }));
    EXPECT_FALSE(radio->isChecked());
}

TEST_F(ControlsTest, ACommandLinkWithAOneLineTitleIs78High)
{
    VelmarCommandLink link(QStringLiteral("Install"));
    EXPECT_EQ(link.sizeHint().height(), 78);
    EXPECT_EQ(link.minimumHeight(), 0);
    EXPECT_EQ(link.maximumHeight(), 16777215);
    link.setFixedHeightProp(true);
    EXPECT_EQ(link.minimumHeight(), 78);
    EXPECT_EQ(link.maximumHeight(), 78);
    EXPECT_EQ(link.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    link.setDescription(QStringLiteral("Puts the client on this computer."));
    EXPECT_GT(link.minimumHeight(), 78);
    EXPECT_EQ(link.getText(), QStringLiteral("Install"));
    EXPECT_EQ(link.width(), 540);
}

TEST_F(ControlsTest, TheIconButtonTintsItsIconByStateAndDropsItOnePixelWhilePressed)
{
    QPixmap icon(8, 8);
    icon.fill(Qt::black);
    auto* button = new VelmarIconButton(window.get());
    button->move(20, 20);
    button->setIcon(icon);
    ASSERT_TRUE(VelmarUiTest::ShowAndActivate(window.get()));
    ASSERT_EQ(button->size(), QSize(20, 20));
    // Drawn at (20/2 - 8/2, 20/2 - 8/2 - 1): rows 5 to 12, columns 6 to 13.
    const auto pixel = [&](int x, int y) { return button->grab().toImage().pixel(x, y); };
    EXPECT_EQ(VelmarUiTest::Hex(pixel(6, 5)), QStringLiteral("#676767"));
    EXPECT_EQ(VelmarUiTest::Hex(pixel(13, 12)), QStringLiteral("#676767"));
    EXPECT_NE(VelmarUiTest::Hex(pixel(9, 13)), QStringLiteral("#676767"));

    QTest::keyPress(button, Qt::Key_Space);
    EXPECT_EQ(VelmarUiTest::Hex(pixel(9, 13)), QStringLiteral("#ffffff"));
    EXPECT_NE(VelmarUiTest::Hex(pixel(9, 5)), QStringLiteral("#ffffff"));
    QTest::keyRelease(button, Qt::Key_Space);
    EXPECT_EQ(VelmarUiTest::Hex(pixel(9, 5)), QStringLiteral("#676767"));

    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(button, &enter);
    EXPECT_EQ(VelmarUiTest::Hex(pixel(9, 5)), QStringLiteral("#ffffff"));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(button, &leave);

    button->setEnabled(false);
    // Half-transparent grey over the window's white.
    const QColor half(window->grab(button->geometry()).toImage().pixel(9, 5));
    EXPECT_NEAR(half.red(), (103 + 255) / 2, 2);

    button->setEnabled(true);
    button->setIcon(QPixmap());
    EXPECT_NE(VelmarUiTest::Hex(pixel(9, 8)), QStringLiteral("#676767"));
}

// The colour at the middle of logical pixel (x, y) of `widget`, on any scale.
QString LogicalPixel(QWidget* widget, int x, int y)
{
    const QPixmap shot = widget->grab();
    const qreal ratio = shot.devicePixelRatio();
    return VelmarUiTest::Hex(shot.toImage().pixel(int((x + 0.5) * ratio), int((y + 0.5) * ratio)));
}

TEST_F(ControlsTest, DISABLED_ScaledTheTintSitsInPlaceAndDropsOnePixelPressed)
{
    QPixmap icon(8, 8);
    icon.fill(Qt::black);
    auto* button = new VelmarIconButton(window.get());
    button->move(20, 20);
    button->setIcon(icon);
    ASSERT_TRUE(VelmarUiTest::ShowAndActivate(window.get()));
    ASSERT_GT(button->devicePixelRatioF(), 1.0);
    // Rows 5 to 12 at rest, 6 to 13 pressed; columns 6 to 13.
    EXPECT_EQ(LogicalPixel(button, 7, 5), QStringLiteral("#676767"));
    EXPECT_EQ(LogicalPixel(button, 12, 12), QStringLiteral("#676767"));
    EXPECT_NE(LogicalPixel(button, 9, 13), QStringLiteral("#676767"));
    QTest::keyPress(button, Qt::Key_Space);
    EXPECT_EQ(LogicalPixel(button, 9, 13), QStringLiteral("#ffffff"));
    EXPECT_NE(LogicalPixel(button, 9, 5), QStringLiteral("#ffffff"));
    QTest::keyRelease(button, Qt::Key_Space);
}

// Whether logical column x (rows top to bottom) of `shot` holds a black pixel.
bool BlackInColumn(const QPixmap& shot, int x, int top, int bottom)
{
    const qreal ratio = shot.devicePixelRatio();
    const QImage image = shot.toImage();
    for (int y = int(top * ratio); y < int((bottom + 1) * ratio); ++y)
        for (int dx = int(x * ratio); dx < int((x + 1) * ratio); ++dx)
            if (image.pixel(dx, y) == qRgb(0, 0, 0))
                return true;
    return false;
}

TEST_F(ControlsTest, TheKeyboardFocusFrameLiesOnItsBandsAtAnyScale)
{
    auto* layout = new QVBoxLayout(window.get());
    auto* edit = new QLineEdit(window.get());
    auto* button = new VelmarPushButton(window.get());
    button->setText(QStringLiteral("Continue"));
    button->setMinimumWidth(200);
    // White: the frame takes the inverted background colour, black.
    button->setButtonType(VelmarPushButton::ButtonSecondary);
    layout->addWidget(edit);
    layout->addWidget(button);
    ASSERT_TRUE(VelmarUiTest::ShowAndActivate(window.get()));
    edit->setFocus();
    ASSERT_TRUE(VelmarUiTest::WaitFor([&] { return edit->hasFocus(); }));
    QTest::keyClick(edit, Qt::Key_Tab);
    ASSERT_TRUE(button->hasFocus());
    const QRect r = button->contentsRect();
    // Seen on the window's white: the button itself is transparent.
    const QPixmap shot = window->grab(button->geometry());
    // The left and right bands, and nothing between them beside the text's middle.
    EXPECT_TRUE(BlackInColumn(shot, r.left() + 1, r.top() + 2, r.bottom() - 2));
    EXPECT_TRUE(BlackInColumn(shot, r.right() - 1, r.top() + 2, r.bottom() - 2));
    EXPECT_FALSE(BlackInColumn(shot, r.left() + 4, r.top() + 2, r.bottom() - 2));
    button->setFocus(Qt::MouseFocusReason);
    edit->setFocus();
    button->setFocus(Qt::MouseFocusReason);
    EXPECT_FALSE(BlackInColumn(window->grab(button->geometry()), r.left() + 1, r.top() + 2, r.bottom() - 2));
}

TEST_F(ControlsTest, ScaledScreensKeepTheTintAndTheFocusFrameInPlace)
{
    const QString cases = QStringLiteral("ControlsTest.DISABLED_ScaledTheTintSitsInPlaceAndDropsOnePixelPressed:"
                                         "ControlsTest.TheKeyboardFocusFrameLiesOnItsBandsAtAnyScale");
    for (const char* scale : {"1.5", "2"})
        EXPECT_TRUE(VelmarUiTest::RunScaledChild(cases, scale, 2));
}

TEST_F(ControlsTest, OutOfRangeSizesAndOrientationsRemoveTheirProperties)
{
    VelmarCloseButton close(window.get());
    EXPECT_EQ(close.property("style").toString(), QStringLiteral("default"));
    close.setButtonSize(VelmarCloseButton::ButtonLarge);
    close.ensurePolished();
    EXPECT_EQ(close.property("style").toString(), QStringLiteral("large"));
    EXPECT_EQ(close.maximumSize(), QSize(16, 16));
    close.setButtonSize(VelmarCloseButton::ButtonInvalid);
    EXPECT_FALSE(close.property("style").isValid());
    EXPECT_EQ(close.maximumSize(), QSize(8, 8));

    VelmarDivider divider(window.get());
    divider.setMinimumWidth(7);
    divider.setLineOrientation(VelmarDivider::LineOrientation(5));
    EXPECT_FALSE(divider.property("orientation").isValid());
    EXPECT_EQ(divider.minimumWidth(), 7);
    divider.setLineStyle(VelmarDivider::Dotted_DarkGrey);
    EXPECT_EQ(divider.property("style").toString(), QStringLiteral("Dotted_DarkGrey"));
    divider.setLineStyle(VelmarDivider::LineStyle(9));
    EXPECT_FALSE(divider.property("style").isValid());
}

TEST_F(ControlsTest, TheSliderJumpsToTheClickEvenOverTheWholeIntRange)
{
    struct Case {
        Qt::Orientation orientation;
        int maximum;
        QPoint click;
        int value;
    };
    const Case cases[] = {
        {Qt::Vertical, 10, QPoint(10, 25), 7},
        {Qt::Horizontal, 10, QPoint(50, 10), 2},
        {Qt::Horizontal, INT_MAX, QPoint(100, 10), INT_MAX / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maximum);
        // Shown, so that its sheet sets the handle: the jump puts the handle under the click.
        VelmarSlider slider;
        slider.setOrientation(c.orientation);
        slider.setRange(0, c.maximum);
        slider.setFixedSize(c.orientation == Qt::Vertical ? QSize(20, 100) : QSize(200, 20));
        slider.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&slider));
        QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, c.click);
        EXPECT_EQ(slider.value(), c.value);
        QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, c.click);
    }
}

TEST_F(ControlsTest, AClosedDropdownLetsTheWheelScrollItsParentAndAnOpenOneTakesIt)
{
    QScrollArea area;
    area.resize(400, 200);
    auto* content = new QWidget();
    content->resize(380, 1000);
    auto* dropdown = new VelmarDropdown(content);
    dropdown->addItems({QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")});
    dropdown->setGeometry(10, 10, 300, 43);
    area.setWidget(content);
    ASSERT_TRUE(VelmarUiTest::ShowAndActivate(&area));
    ASSERT_TRUE(WheelDownOver(dropdown));
    EXPECT_TRUE(VelmarUiTest::WaitFor([&] { return area.verticalScrollBar()->value() > 0; }));
    EXPECT_EQ(dropdown->currentIndex(), 0);
    EXPECT_FALSE(dropdown->isWheel());

    dropdown->showPopup();
    ASSERT_TRUE(VelmarUiTest::WaitFor([&] { return dropdown->view()->isVisible(); }));
    EXPECT_EQ(dropdown->view()->width(), 300);
    const QPoint centre = dropdown->rect().center();
    QWheelEvent wheel(centre, dropdown->mapToGlobal(centre), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // Qt drops wheel events for widgets outside an open popup before they are delivered, so the
    // event is handed to the dropdown as the platform's popup forwarding would.
    static_cast<QObject*>(dropdown)->event(&wheel);
    EXPECT_TRUE(dropdown->isWheel());
    dropdown->hidePopup();
    EXPECT_FALSE(dropdown->isWheel());
}

} // namespace
