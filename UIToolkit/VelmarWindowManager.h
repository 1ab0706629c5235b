#pragma once
// Moves a frameless window by its title bar, resizes it by its borders with the matching cursors,
// maximizes, minimizes, restores and zooms it by hand, keeps it on screen, centres it, and makes
// the keyboard-focused push button its primary default button.

#include <QList>
#include <QMargins>
#include <QObject>
#include <QPoint>
#include <QRect>

class QWidget;

namespace Velmar {
namespace UIToolkit {

class VelmarPushButton;

class VelmarWindowManager : public QObject {
    Q_OBJECT

public:
    enum Functionality { Movable = 1, Resizable = 2 };
    Q_DECLARE_FLAGS(Functionalities, Functionality)

    // The state bits.
    enum StateBit { ResizeCursorShown = 1, LeftButtonHeld = 2, ManagedMaximized = 4, ManagedZoomed = 8 };

    VelmarWindowManager(QWidget* managed, const QFlags<Functionality>& functionality, const QMargins& borders,
                        QWidget* titleBar);
    ~VelmarWindowManager() override;

    void setManagedWidget(QWidget* widget);
    void setTitleBar(QWidget* widget);
    void addResizableItem(QWidget* widget);
    void setBorderWidth(const unsigned& width);
    void setBorderWidths(const QMargins& borders);
    void setManagedFunctionalities(const QFlags<Functionality>& functionality);
    QFlags<Functionality> managedFunctionalities() const { return mFunctionality; }
    bool isManagedMaximized() const { return mState & ManagedMaximized; }
    bool isManagedZoomed() const { return mState & ManagedZoomed; }
    void centerWindow(const int& screen);
    // Whether the pointer at `pos` (window coordinates) is on a border; each of the pointers is
    // set to whether that border is hit.
    bool hitBorder(const QPoint& pos, bool* top = nullptr, bool* right = nullptr, bool* bottom = nullptr,
                   bool* left = nullptr) const;
    bool isTitlebarOnscreen() const;

    void onManagedMaximized();
    void onManagedMinimized();
    void onManagedRestored();
    void onManagedZoomed();

    void setupButtonFocus();
    void resetDefaultButton(VelmarPushButton* button);
    VelmarPushButton* defaultButton() const { return mDefaultButton; }
    QRect normalGeometry() const { return mNormalGeometry; }

signals:
    void customizeZoomedSize();

public slots:
    void buttonFocusIn(VelmarPushButton* button);
    void buttonFocusOut(VelmarPushButton* button);
    void ensureOnScreen();
    void ensureOnScreen(bool forceUpdate);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void saveNormalGeometry();
    void onMouseMove(QWidget* widget, QMouseEvent* event);
    void updateResizeCursor(QWidget* widget, const QPoint& pos);
    void resizeByDrag(const QPoint& globalPos);
    void restoreArrowCursor();
    void clampMove();
    QRect screenArea() const;
    void makePrimary(VelmarPushButton* button, bool primary);

    QMargins mBorders;
    QPoint mPressPos;
    QWidget* mManagedWidget = nullptr;
    QWidget* mTitleBar = nullptr;
    int mState = 0;
    QFlags<Functionality> mFunctionality;
    QRect mNormalGeometry = QRect(-1, -1, -1, -1);
    QRect mZoomRestoreGeometry;
    bool mClamping = false;
    bool mMoved = false;
    QPoint mLastBottomRight;
    QList<QWidget*> mResizableItems;
    VelmarPushButton* mDefaultButton = nullptr;
    VelmarPushButton* mFocusedButton = nullptr;
    // The geometry at the start of a border drag and which borders it moves.
    QRect mStartGeometry;
    bool mHitTop = false;
    bool mHitRight = false;
    bool mHitBottom = false;
    bool mHitLeft = false;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(VelmarWindowManager::Functionalities)

} // namespace UIToolkit
} // namespace Velmar
