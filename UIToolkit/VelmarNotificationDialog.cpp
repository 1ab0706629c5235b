#include "UIToolkit/VelmarNotificationDialog.h"

#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QElapsedTimer>
#include <QTimer>

namespace Velmar {
namespace UIToolkit {

QString VelmarNotificationDialog::mPrivateStyleSheet;
int VelmarNotificationDialog::sFadeInterval = 0;

namespace {

constexpr double kFadeInStep = 0.25;
constexpr float kFadeOutStep = 0.05f;
constexpr int kLeaveDelayMs = 1500;

} // namespace

VelmarNotificationDialog::VelmarNotificationDialog(QWidget* content, QWidget* parent)
    : VelmarChromeBase(parent)
    , mTimer(new QTimer(this))
{
    mUi->setupUi(this);
    setVelmarElementName(QStringLiteral("VelmarNotificationDialog"), QString());
    m_children.append(this);
    setContent(content);
    mLifeTime = new QElapsedTimer;
    setOpacity(0.0);
}

VelmarNotificationDialog::~VelmarNotificationDialog()
{
    removeElementFromChildList(this);
    mTimer->stop();
    disconnectTimer();
    delete mLifeTime;
}

void VelmarNotificationDialog::setFadeInTime(const int& ms)
{
    mTimer->stop();
    sFadeInterval = ms / 23;
}

void VelmarNotificationDialog::setOpacity(double opacity)
{
    mOpacity = opacity;
    if (mLumoMode)
        emit opacityChanged(opacity);
    else
        setWindowOpacity(opacity);
}

void VelmarNotificationDialog::disconnectTimer() { disconnect(mTimer, &QTimer::timeout, this, nullptr); }

void VelmarNotificationDialog::setLumoMode(bool on)
{
    mLumoMode = on;
    if (on)
        emit lumoActivated();
    else if (!mAcceptKeys)
        QDialog::reject();
}

void VelmarNotificationDialog::setLumoFlags(bool)
{
    for (QFrame* frame : {mUi->outerFrame, mUi->innerFrame}) {
        frame->setProperty("isLumo", QStringLiteral("true"));
        frame->setStyle(QApplication::style());
    }
}

void VelmarNotificationDialog::setShouldAcceptKeys(bool on, const QString& acceptKey, const QString& rejectKey)
{
    mAcceptKeys = on;
    mAcceptKey = acceptKey;
    mRejectKey = rejectKey;
}

void VelmarNotificationDialog::resetCloseTimer()
{
    setOpacity(mMaxOpacity);
    disconnectTimer();
    connect(mTimer, &QTimer::timeout, this, &VelmarNotificationDialog::beginFadeOut);
    mTimer->start(mLifeSpan);
}

void VelmarNotificationDialog::resetLifeSpan() { mLifeTime->start(); }

int VelmarNotificationDialog::getLifeSpan() const { return mLifeTime->isValid() ? int(mLifeTime->elapsed()) : 0; }

void VelmarNotificationDialog::showEvent(QShowEvent* e)
{
    mLifeTime->start();
    mClosing = false;
    if (sFadeInterval > 0) {
        disconnectTimer();
        connect(mTimer, &QTimer::timeout, this, &VelmarNotificationDialog::fadeInTick);
        mTimer->start(sFadeInterval);
    }
    QDialog::showEvent(e);
}

void VelmarNotificationDialog::fadeInTick()
{
    setOpacity(mOpacity + kFadeInStep);
    if (mOpacity < mMaxOpacity)
        return;
    mTimer->stop();
    setOpacity(mMaxOpacity);
    disconnect(mTimer, &QTimer::timeout, this, &VelmarNotificationDialog::fadeInTick);
    if (mLifeSpan > 0) {
        connect(mTimer, &QTimer::timeout, this, &VelmarNotificationDialog::beginFadeOut);
        mTimer->start(mLifeSpan);
    }
}

void VelmarNotificationDialog::beginFadeOut()
{
    mTimer->stop();
    disconnect(mTimer, &QTimer::timeout, this, &VelmarNotificationDialog::beginFadeOut);
    setOpacity(mMaxOpacity);
    connect(mTimer, &QTimer::timeout, this, &VelmarNotificationDialog::fadeOutTick);
    mTimer->start(sFadeInterval);
}

void VelmarNotificationDialog::fadeOutTick()
{
    setOpacity(mOpacity - double(kFadeOutStep));
    if (mOpacity > 0.0)
        return;
    mTimer->stop();
    disconnectTimer();
    QDialog::reject();
}

void VelmarNotificationDialog::endToast()
{
    mOpacity = 0.0;
    disconnectTimer();
    mTimer->stop();
    mClosing = true;
}

void VelmarNotificationDialog::windowClicked()
{
    if (!mShouldAcceptClick)
        return;
    emit clicked();
    endToast();
    QDialog::accept();
}

void VelmarNotificationDialog::windowClosed()
{
    endToast();
    QDialog::reject();
}

void VelmarNotificationDialog::onActionAccepted()
{
    emit actionAccepted();
    endToast();
    QDialog::accept();
}

void VelmarNotificationDialog::onActionRejected(bool flag)
{
    emit actionRejected(flag);
    endToast();
    QDialog::reject();
}

void VelmarNotificationDialog::enterEvent(QEvent* e)
{
    mTimer->stop();
    disconnectTimer();
    setOpacity(mMaxOpacity);
    VelmarChromeBase::enterEvent(e);
}

void VelmarNotificationDialog::leaveEvent(QEvent* e)
{
    if (!mClosing && mLifeSpan > 0) {
        disconnectTimer();
        connect(mTimer, &QTimer::timeout, this, &VelmarNotificationDialog::beginFadeOut);
        mTimer->start(kLeaveDelayMs);
    }
    VelmarChromeBase::leaveEvent(e);
}

void VelmarNotificationDialog::mousePressEvent(QMouseEvent* e)
{
    QWidget::mousePressEvent(e);
    e->accept();
}

void VelmarNotificationDialog::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        windowClicked();
}

void VelmarNotificationDialog::keyPressEvent(QKeyEvent* e)
{
    // A key without text (Shift, an arrow) never matches, not even a key text left empty.
    if (mAcceptKeys && e->key() != 0 && !e->text().isEmpty()) {
        if (QString::compare(e->text(), mAcceptKey, Qt::CaseInsensitive) == 0)
            onActionAccepted();
        if (QString::compare(e->text(), mRejectKey, Qt::CaseInsensitive) == 0)
            onActionRejected(false);
    }
    e->accept();
}

void VelmarNotificationDialog::keyReleaseEvent(QKeyEvent* e) { e->accept(); }

bool VelmarNotificationDialog::event(QEvent* e)
{
    if (e->type() == QEvent::Polish || e->type() == QEvent::LanguageChange)
        setStyleSheet(getElementStyleSheet());
    return QDialog::event(e);
}

void VelmarNotificationDialog::paintEvent(QPaintEvent* e)
{
    VelmarUIBase::paintEvent(e);
    QDialog::paintEvent(e);
}

QString& VelmarNotificationDialog::getElementStyleSheet()
{
    if (mPrivateStyleSheet.isEmpty())
        mPrivateStyleSheet = loadPrivateStyleSheet(mStyleSheetPath, mElementName, mSubElementName);
    return mPrivateStyleSheet;
}

void VelmarNotificationDialog::prepForStyleReload() { mPrivateStyleSheet.clear(); }

} // namespace UIToolkit
} // namespace Velmar
