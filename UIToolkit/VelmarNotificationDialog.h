#pragma once
// A toast: a small frameless window around a content widget that fades in when shown, stays for a
// life span, fades out and closes itself. Hovering keeps it; a click or an accept key accepts it,
// a reject key rejects it. In the in-game overlay (Lumo mode) it reports the opacity it wants
// instead of applying it.

#include "UIToolkit/VelmarChromeBase.h"

class QElapsedTimer;
class QTimer;

namespace Velmar {
namespace UIToolkit {

class VelmarNotificationDialog : public VelmarChromeBase {
    Q_OBJECT

public:
    VelmarNotificationDialog(QWidget* content, QWidget* parent);
    ~VelmarNotificationDialog() override;

    // The tick of every toast's fades: ms / 23, so that four ticks fade in and twenty fade out.
    void setFadeInTime(const int& ms);
    static int fadeInterval() { return sFadeInterval; }
    void setCloseTimer(int lifeSpanMs) { mLifeSpan = lifeSpanMs; }
    void setMaxOpacity(float opacity) { mMaxOpacity = opacity; }
    void setInitalOpacity(double opacity) { setOpacity(opacity); }
    double opacity() const { return mOpacity; }
    void setInitalLumoMode(bool on) { mLumoMode = on; }
    void setLumoFlags(bool unused);
    void setShouldAcceptClick(bool accept) { mShouldAcceptClick = accept; }
    void setShouldAcceptKeys(bool on, const QString& acceptKey, const QString& rejectKey);
    bool acceptKeys() const { return mAcceptKeys; }
    void resetCloseTimer();
    void resetLifeSpan();
    int getLifeSpan() const;
    void setInUse() { mInUse = true; }
    void setNotInUse() { mInUse = false; }
    bool isInUse() const { return mInUse; }

    QMargins borderWidths() const override { return QMargins(9, 6, 8, 9); }
    void setBannerVisible(const bool&) override {}
    void setMsgBannerVisible(const bool&) override {}
    void ensureCreatedMsgBanner() override {}

signals:
    void clicked();
    void opacityChanged(double opacity);
    void changePos(const QPoint& pos);
    void lumoActivated();
    void actionAccepted();
    void actionRejected(bool flag = false);

public slots:
    void setLumoMode(bool on);
    void beginFadeOut();
    void windowClicked();
    void activated() { windowClicked(); }
    void windowClosed();
    void onActionAccepted();
    void onActionRejected(bool flag = false);

private slots:
    void fadeInTick();
    void fadeOutTick();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent*) override {}
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    QString& getElementStyleSheet() override;
    void prepForStyleReload() override;

private:
    void setOpacity(double opacity);
    void disconnectTimer();
    void endToast();

    static QString mPrivateStyleSheet;
    static int sFadeInterval;

    double mOpacity = 0.0;
    double mMaxOpacity = 1.0;
    QTimer* mTimer = nullptr;
    QElapsedTimer* mLifeTime = nullptr;
    bool mLumoMode = false;
    bool mShouldAcceptClick = true;
    bool mAcceptKeys = false;
    bool mClosing = false;
    int mLifeSpan = 3000;
    QString mAcceptKey;
    QString mRejectKey;
    bool mInUse = true;
};

} // namespace UIToolkit
} // namespace Velmar
