// The controls test bed on the X server: its pages by keyboard and by click, each drawn inside its
// page and kept as a screenshot, the sample windows its links open and the banners and validation
// states it drives.

#include "UIToolkit/TestBedDialog.h"
#include "UIToolkit/VelmarLabel.h"
#include "UIToolkit/VelmarMsgBox.h"
#include "UIToolkit/VelmarPushButton.h"
#include "UIToolkit/VelmarRadioButton.h"
#include "UIToolkit/VelmarSingleLineEdit.h"
#include "UIToolkit/VelmarValidationContainer.h"
#include "UIToolkit/VelmarWindow.h"
#include "uitoolkit/support/UiTestSupport.h"

#include <QCursor>
#include <QDir>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <gtest/gtest.h>

#include <memory>

using namespace Velmar::UIToolkit;

namespace {

class TestBedTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { VelmarUiTest::InitToolkit(); }
    void SetUp() override
    {
        monitor = VelmarUiTest::MonitorOfScreen();
        bed = std::make_unique<TestBedDialog>(nullptr);
        bed->move(0, 0);
        ASSERT_TRUE(VelmarUiTest::ShowAndActivate(bed.get()));
        tabs = bed->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
        ASSERT_NE(tabs, nullptr);
    }
    void TearDown() override
    {
        if (QWidget* window = bed->sampleWindow())
            delete window;
        bed.reset();
    }
    void openPage(const QString& title)
    {
        for (int i = 0; i < tabs->count(); ++i) {
            if (tabs->tabText(i) == title)
                tabs->setCurrentIndex(i);
        }
        ASSERT_EQ(tabs->tabText(tabs->currentIndex()), title);
    }
    template <typename T>
    T* named(const QString& text)
    {
        for (T* widget : bed->findChildren<T*>()) {
            if (widget->text() == text && widget->isVisible())
                return widget;
        }
        return nullptr;
    }
    // The sample window that the next event-loop turns show, once it is exposed.
    VelmarWindow* awaitSample()
    {
        if (!VelmarUiTest::WaitFor([&] { return bed->sampleWindow() && bed->sampleWindow()->isVisible(); }))
            return nullptr;
        return bed->sampleWindow();
    }
    // Puts the X server's pointer over `link`, as a person's hand would before clicking, and waits
    // until the link has seen it come in: a hyperlink acts on a release only while the pointer is
    // over it, and the pointer's motion reaches the program as an event of the server's, some turns
    // of the event loop after the move, while QTest's click is handed to the link at once.
    static bool pointAt(VelmarLabel* link)
    {
        QCursor::setPos(link->mapToGlobal(QPoint(5, link->height() / 2)));
        return VelmarUiTest::WaitFor([link] { return link->underMouse(); });
    }
    static bool gone(QPointer<VelmarWindow>& window)
    {
        return VelmarUiTest::WaitFor([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return window.isNull();
        });
    }

    std::unique_ptr<VelmarTest::ScopedHardwareRoot> monitor;
    std::unique_ptr<TestBedDialog> bed;
    QTabWidget* tabs = nullptr;
};

const char* const kPages[15] = {"VelmarLabels",      "ProgressBar", "TransferBar",   "spinners",
                                "ValidatedContainer", "Checkboxes",  "RadioButtons",  "Single line input",
                                "PushButton",         "Icon Button", "Command Links", "DropDown",
                                "Labels",             "Hyperlink",   "Windows"};

// Where the screenshots of the pages are kept after the test.
QString ScreenshotFolder()
{
    const QString folder = QString::fromLocal8Bit(qgetenv("VELMAR_BINARY_DIR")) + QStringLiteral("/test-out/testbed");
    QDir().mkpath(folder);
    return folder;
}

TEST_F(TestBedTest, EveryPageShowsByKeyboardAndClickWithItsControlsInside)
{
    EXPECT_EQ(bed->windowTitle(), QStringLiteral("Dialog"));
    ASSERT_EQ(tabs->count(), 15);
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(tabs->tabText(i), QString::fromLatin1(kPages[i]));
    EXPECT_EQ(tabs->currentIndex(), 2);

    const QString folder = ScreenshotFolder();
    for (int step = 0; step < 15; ++step) {
        const int index = (2 + step) % 15;
        ASSERT_EQ(tabs->currentIndex(), index);
        QWidget* page = tabs->widget(index);
        QCoreApplication::processEvents();
        ASSERT_TRUE(page->isVisible());
        for (QWidget* child : page->findChildren<QWidget*>()) {
            if (!child->isVisible() || child->isWindow())
                continue;
            const QRect inPage(child->mapTo(page, QPoint(0, 0)), child->size());
            EXPECT_TRUE(page->rect().contains(inPage))
                << kPages[index] << ": " << child->metaObject()->className() << " "
                << child->objectName().toStdString();
        }
        const QImage shot = VelmarUiTest::ServerPixels(bed.get());
        EXPECT_TRUE(shot.save(QStringLiteral("%1/page-%2.png").arg(folder).arg(index, 2, 10, QLatin1Char('0'))));
        QTest::keyClick(tabs, Qt::Key_Tab, Qt::ControlModifier);
    }
    EXPECT_EQ(tabs->currentIndex(), 2);

    QTabBar* bar = tabs->tabBar();
    for (int index : {0, 14, 7, 2}) {
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(index).center());
        EXPECT_EQ(tabs->currentIndex(), index);
    }
}

TEST_F(TestBedTest, WindowLinksOpenTheirSamplesAndButtonsCloseThem)
{
    openPage(QStringLiteral("Windows"));
    struct Case {
        const char* link;
        const char* title;
        QDialogButtonBox::StandardButton closer;
    } const cases[] = {
        {"VelmarWindow: MsgBox", "VelmarWindow - MsgBox", QDialogButtonBox::Ok},
        {"VelmarWindow: MsgBox", "VelmarWindow - MsgBox", QDialogButtonBox::Cancel},
        {"VelmarWindow: Scrollable/Msgbox", "VelmarWindow - ScrollableMsgBox", QDialogButtonBox::Ok},
        {"VelmarWindow: Scrollable", "VelmarWindow - Scrollable", QDialogButtonBox::NoButton},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        auto* link = named<VelmarLabel>(QString::fromLatin1(c.link));
        ASSERT_NE(link, nullptr);
        ASSERT_TRUE(VelmarUiTest::ShowAndActivate(bed.get()));
        ASSERT_TRUE(pointAt(link));
        QTest::mouseClick(link, Qt::LeftButton, Qt::NoModifier, QPoint(5, link->height() / 2));
        QPointer<VelmarWindow> window(awaitSample());
        ASSERT_FALSE(window.isNull());
        EXPECT_EQ(window->titlebarItems(), QFlags<VelmarWindow::TitlebarItem>(11));
        EXPECT_TRUE(window->decoratedWindowTitle().contains(QLatin1String(c.title)) ||
                    window->windowTitle().contains(QLatin1String(c.title)));
        if (c.closer != QDialogButtonBox::NoButton) {
            VelmarPushButton* button = window->button(c.closer);
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(button->text(), QString::fromLatin1(c.closer == QDialogButtonBox::Ok ? "Submit" : "Cancel"));
            QTest::mouseClick(button, Qt::LeftButton);
        } else {
            window->reject();
        }
        EXPECT_TRUE(gone(window));
        EXPECT_EQ(bed->sampleWindow(), nullptr);
    }
    // The web content link takes the click and opens nothing.
    auto* web = named<VelmarLabel>(QStringLiteral("VelmarWindow: WebContent + Server Test Harness"));
    ASSERT_NE(web, nullptr);
    QSignalSpy clicked(web, &VelmarLabel::clicked);
    ASSERT_TRUE(pointAt(web));
    QTest::mouseClick(web, Qt::LeftButton, Qt::NoModifier, QPoint(5, web->height() / 2));
    EXPECT_EQ(clicked.count(), 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(bed->sampleWindow(), nullptr);
}

TEST_F(TestBedTest, MessageBoxSampleTakesTheCheckedIcon)
{
    openPage(QStringLiteral("Windows"));
    const struct {
        const char* radio; // null: none checked
        VelmarMsgBox::IconType icon;
    } cases[] = {{nullptr, VelmarMsgBox::NoIcon}, {"Error", VelmarMsgBox::Error}, {"Notice", VelmarMsgBox::Notice}};
    for (const auto& c : cases) {
        if (c.radio) {
            // The icon group is the second group with these texts on the page.
            VelmarRadioButton* chosen = nullptr;
            for (VelmarRadioButton* radio : bed->findChildren<VelmarRadioButton*>()) {
                if (radio->text() == QLatin1String(c.radio) && radio->parentWidget()->property("title").toString() ==
                                                                   QLatin1String("Mesage Box Icons"))
                    chosen = radio;
            }
            ASSERT_NE(chosen, nullptr);
            chosen->setChecked(true);
        }
        bed->windowMsgBoxClicked();
        QPointer<VelmarWindow> window(awaitSample());
        ASSERT_FALSE(window.isNull());
        ASSERT_NE(window->msgBox(), nullptr);
        EXPECT_EQ(window->msgBox()->iconType(), c.icon);
        window->reject();
        EXPECT_TRUE(gone(window));
    }
}

TEST_F(TestBedTest, BannerButtonsActOnlyWhileTheSampleWindowLives)
{
    openPage(QStringLiteral("Windows"));
    auto* errorButton = named<VelmarPushButton>(QStringLiteral("Show / Hide Error Banner"));
    auto* msgButton = named<VelmarPushButton>(QStringLiteral("Show / Hide Message Banner"));
    ASSERT_TRUE(errorButton && msgButton);
    // No window yet: nothing happens.
    QTest::mouseClick(errorButton, Qt::LeftButton);
    QTest::mouseClick(msgButton, Qt::LeftButton);
    EXPECT_EQ(bed->sampleWindow(), nullptr);

    bed->windowMsgBoxClicked();
    QPointer<VelmarWindow> window(awaitSample());
    ASSERT_FALSE(window.isNull());
    bed->onShowHideErrorBanner();
    EXPECT_TRUE(window->bannerVisible());
    EXPECT_EQ(window->bannerIconType(), VelmarBanner::Error);
    bed->onShowHideMsgBanner();
    EXPECT_TRUE(window->msgBannerVisible());
    EXPECT_EQ(window->msgBannerIconType(), VelmarBanner::Success);
    EXPECT_EQ(window->msgBannerText(), QStringLiteral("Password successfully changed"));

    VelmarRadioButton* info = nullptr;
    for (VelmarRadioButton* radio : bed->findChildren<VelmarRadioButton*>()) {
        if (radio->text() == QLatin1String("Info") && radio->parentWidget()->property("title").toString() ==
                                                          QLatin1String("Banners"))
            info = radio;
    }
    ASSERT_NE(info, nullptr);
    info->setChecked(true);
    bed->onShowHideErrorBanner();
    EXPECT_FALSE(window->bannerVisible());
    EXPECT_EQ(window->bannerIconType(), VelmarBanner::Info);

    window->reject();
    ASSERT_TRUE(gone(window));
    // The window is gone: the buttons leave it alone.
    ASSERT_TRUE(VelmarUiTest::ShowAndActivate(bed.get()));
    QTest::mouseClick(errorButton, Qt::LeftButton);
    QTest::mouseClick(msgButton, Qt::LeftButton);
    EXPECT_EQ(bed->sampleWindow(), nullptr);
}

TEST_F(TestBedTest, ValidationRadiosDriveBothContainers)
{
    openPage(QStringLiteral("ValidatedContainer"));
    auto* radios = bed->findChild<VelmarValidationContainer*>(QStringLiteral("radioButtonValidation"));
    auto* edit = bed->findChild<VelmarValidationContainer*>(QStringLiteral("EditValidation"));
    ASSERT_TRUE(radios && edit);
    EXPECT_EQ(radios->getContainerType(), VelmarValidationContainer::ContainerTypeRadioButtonGroup);
    EXPECT_EQ(radios->getWidgets().size(), 4);
    EXPECT_EQ(edit->getWidgets().size(), 1);
    const struct {
        const char* radio;
        VelmarValidationContainer::VelmarValidationStatus status;
        const char* text;
    } cases[] = {
        {"Invalid", VelmarValidationContainer::Invalid, "Invalid description"},
        {"Valid", VelmarValidationContainer::Valid, "Valid description"},
        {"Validating", VelmarValidationContainer::Validating, "Validating"},
        {"Normal", VelmarValidationContainer::Normal, "Normal description"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.radio);
        auto* radio = named<VelmarRadioButton>(QString::fromLatin1(c.radio));
        ASSERT_NE(radio, nullptr);
        QTest::mouseClick(radio, Qt::LeftButton);
        EXPECT_TRUE(radio->isChecked());
        EXPECT_EQ(radios->getValidationStatus(), c.status);
        EXPECT_EQ(edit->getValidationStatus(), c.status);
        auto* status = edit->findChild<VelmarLabel*>(QStringLiteral("statusLabel"));
        EXPECT_EQ(status->text(), QString::fromLatin1(c.text));
        auto* input = edit->findChild<VelmarSingleLineEdit*>(QStringLiteral("EditValidationEdit"));
        ASSERT_NE(input, nullptr);
        EXPECT_EQ(input->text(), QStringLiteral("This is ") + QString::fromLatin1(c.radio).toLower());
        EXPECT_EQ(int(input->getValidationStatus()), int(c.status));
    }
}

TEST_F(TestBedTest, SearchIconOpensTheSearchDialogWhoseCloseButtonClosesIt)
{
    openPage(QStringLiteral("Single line input"));
    auto* search = bed->findChild<VelmarSingleLineEdit*>(QStringLiteral("searchEdit"));
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->placeholderText(), QStringLiteral("Enter Search Request"));
    // The icon is placed once it has been drawn; it sits at the right end of the edit, six pixels in.
    search->repaint();
    const QPoint icon(search->contentsRect().right() - 6 - 4, search->height() / 2);
    QTest::mouseClick(search, Qt::LeftButton, Qt::NoModifier, icon);
    QPointer<VelmarWindow> window(awaitSample());
    ASSERT_FALSE(window.isNull());
    EXPECT_TRUE(window->decoratedWindowTitle().contains(QLatin1String("Search Dialog")) ||
                window->windowTitle().contains(QLatin1String("Search Dialog")));
    bool found = false;
    for (QLabel* label : window->findChildren<QLabel*>())
        found |= label->text() == QLatin1String("You clicked on search!");
    EXPECT_TRUE(found);
    VelmarPushButton* close = window->button(QDialogButtonBox::Cancel);
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->text(), QStringLiteral("Close"));
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_TRUE(gone(window));
}

TEST_F(TestBedTest, CloseButtonAsksToCloseTheDialog)
{
    QSignalSpy closing(bed.get(), &TestBedDialog::closeDialog);
    auto* close = bed->findChild<QPushButton*>(QStringLiteral("closeButton"));
    ASSERT_NE(close, nullptr);
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(closing.count(), 1);
}

} // namespace
