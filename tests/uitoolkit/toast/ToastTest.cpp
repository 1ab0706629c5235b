// The notification toast on the X server: fade ticks, life span, hovering, Lumo mode and keys.

#include "UIToolkit/VelmarNotificationDialog.h"
#include "uitoolkit/support/UiTestSupport.h"

#include <QCursor>
#include <QLabel>
#include <QProcess>
#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>

using namespace Velmar::UIToolkit;

namespace {

class ToastTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { VelmarUiTest::InitToolkit(); }
    // The pointer far from the toasts, which would otherwise hold them.
    void SetUp() override { QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight()); }

    VelmarNotificationDialog* make()
    {
        auto* toast = new VelmarNotificationDialog(new QLabel(QStringLiteral("Downloaded.")), nullptr);
        toast->setAttribute(Qt::WA_DeleteOnClose, false);
        toast->move(0, 0);
        toasts.emplace_back(toast);
        return toast;
    }
    static QTimer* timerOf(VelmarNotificationDialog* toast) { return toast->findChild<QTimer*>(); }

    std::vector<std::unique_ptr<VelmarNotificationDialog>> toasts;
};

// _NET_WM_WINDOW_OPACITY of the toast's window, -1 when it has none.
qint64 ServerOpacity(QWidget* window)
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window->winId()),
                                          QStringLiteral("_NET_WM_WINDOW_OPACITY")});
    if (!xprop.waitForFinished(10000))
        return -1;
    const QString out = QString::fromLatin1(xprop.readAllStandardOutput());
    bool ok = false;
    const qint64 value = out.section(QLatin1Char('='), 1).trimmed().toLongLong(&ok);
    return ok ? value : -1;
}

TEST_F(ToastTest, A460MsFadeTimeTicksEvery20MsFourTicksInAndTwentyOut)
{
    VelmarNotificationDialog* toast = make();
    toast->setFadeInTime(460);
    EXPECT_EQ(VelmarNotificationDialog::fadeInterval(), 20);
    toast->setInitalLumoMode(true);
    toast->setCloseTimer(0);
    const double windowOpacity = toast->windowOpacity();
    QSignalSpy opacity(toast, &VelmarNotificationDialog::opacityChanged);
    toast->show();
    EXPECT_EQ(timerOf(toast)->interval(), 20);
    ASSERT_TRUE(VelmarUiTest::WaitFor([&] { return toast->opacity() >= 1.0 && !timerOf(toast)->isActive(); }));
    // Four rises of a quarter, then the maximum applied exactly.
    ASSERT_EQ(opacity.count(), 5);
    EXPECT_DOUBLE_EQ(opacity.at(0).at(0).toDouble(), 0.25);
    EXPECT_DOUBLE_EQ(opacity.at(3).at(0).toDouble(), 1.0);
    opacity.clear();
    QSignalSpy rejected(toast, &QDialog::rejected);
    toast->beginFadeOut();
    ASSERT_TRUE(rejected.wait(10000));
    // The maximum, then twenty falls.
    EXPECT_EQ(opacity.count(), 21);
    EXPECT_LE(opacity.last().at(0).toDouble(), 0.0);
    // In Lumo mode the window itself never changes.
    EXPECT_EQ(toast->windowOpacity(), windowOpacity);
}

TEST_F(ToastTest, WithoutAFadeTimeAShownToastStaysTransparentUntilHovered)
{
    VelmarNotificationDialog* toast = make();
    toast->setFadeInTime(0);
    toast->setMaxOpacity(0.5f);
    toast->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(toast));
    EXPECT_EQ(toast->opacity(), 0.0);
    EXPECT_FALSE(timerOf(toast)->isActive());
    EXPECT_EQ(ServerOpacity(toast), 0);
    // The window's opacity follows on the server.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(toast, &enter);
    EXPECT_EQ(toast->opacity(), 0.5);
    EXPECT_TRUE(VelmarUiTest::WaitFor([&] { return std::abs(ServerOpacity(toast) - 0x7FFFFFFFLL) <= 1; }));
}

TEST_F(ToastTest, LeavingStartsTheFadeOutAfter1500MsUnlessTheLifeSpanIsZero)
{
    const struct {
        int lifeSpan;
        bool fades;
    } cases[] = {{3000, true}, {100, true}, {0, false}};
    for (const auto& c : cases) {
        VelmarNotificationDialog* toast = make();
        toast->setFadeInTime(0);
        toast->setCloseTimer(c.lifeSpan);
        toast->show();
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(toast, &enter);
        EXPECT_FALSE(timerOf(toast)->isActive());
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(toast, &leave);
        EXPECT_EQ(timerOf(toast)->isActive(), c.fades) << c.lifeSpan;
        if (c.fades)
            EXPECT_EQ(timerOf(toast)->interval(), 1500) << c.lifeSpan;
    }
}

TEST_F(ToastTest, LumoModeOffWithoutKeysRejectsAndKeysAcceptOrReject)
{
    VelmarNotificationDialog* plain = make();
    QSignalSpy lumo(plain, &VelmarNotificationDialog::lumoActivated);
    plain->setLumoMode(true);
    EXPECT_EQ(lumo.count(), 1);
    QSignalSpy plainRejected(plain, &QDialog::rejected);
    plain->setLumoMode(false);
    EXPECT_EQ(plainRejected.count(), 1);

    VelmarNotificationDialog* keyed = make();
    keyed->setShouldAcceptKeys(true, QStringLiteral("y"), QString());
    QSignalSpy keyedRejected(keyed, &QDialog::rejected);
    keyed->setLumoMode(false);
    EXPECT_EQ(keyedRejected.count(), 0);
    keyed->show();
    QSignalSpy accepted(keyed, &VelmarNotificationDialog::actionAccepted);
    QSignalSpy refused(keyed, &VelmarNotificationDialog::actionRejected);
    // A key without text matches no key text, not even the empty reject key.
    QTest::keyClick(keyed, Qt::Key_Shift);
    EXPECT_EQ(refused.count(), 0);
    EXPECT_EQ(accepted.count(), 0);
    QTest::keyClick(keyed, Qt::Key_Y, Qt::ShiftModifier);
    EXPECT_EQ(accepted.count(), 1);
    EXPECT_EQ(keyed->result(), QDialog::Accepted);
}

TEST_F(ToastTest, AClickAcceptsUnlessClicksAreOff)
{
    VelmarNotificationDialog* toast = make();
    toast->show();
    toast->setShouldAcceptClick(false);
    QSignalSpy clicked(toast, &VelmarNotificationDialog::clicked);
    QTest::mouseClick(toast, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 0);
    toast->setShouldAcceptClick(true);
    QTest::mouseClick(toast, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_EQ(toast->result(), QDialog::Accepted);
    EXPECT_EQ(toast->borderWidths(), QMargins(9, 6, 8, 9));
}

} // namespace
