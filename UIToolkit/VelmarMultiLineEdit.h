#pragma once
// The toolkit's multi-line edit: a styled frame around a rich-text control that can grow with its
// text up to a number of lines.

#include "UIToolkit/VelmarUIBase.h"

#include <QFrame>

namespace Velmar {
namespace UIToolkit {

class VelmarMultiLineEditControl;

class VelmarMultiLineEdit : public QFrame, public VelmarUIBase {
    Q_OBJECT
    Q_PROPERTY(bool background READ isBackgroundEnabled WRITE setBackgroundEnabled)
    Q_PROPERTY(QString html READ getHtml WRITE setHtml)
    Q_PROPERTY(bool autoExpand READ isAutoExpanding WRITE setAutoExpanding)
    Q_PROPERTY(int maxLines READ getMaxLines WRITE setMaxLines)

public:
    explicit VelmarMultiLineEdit(QWidget* parent = nullptr);
    ~VelmarMultiLineEdit() override;

    // Takes effect at the next application of the sheet.
    void setBackgroundEnabled(bool on) { mBackground = on; }
    bool isBackgroundEnabled() const { return mBackground; }
    void setHtml(const QString& html);
    QString getHtml() const;
    QString getPlainText() const;
    void setAutoExpanding(bool on);
    bool isAutoExpanding() const { return mAutoExpand; }
    // Values below 1 store 1.
    void setMaxLines(int lines);
    int getMaxLines() const { return mMaxLines; }
    // The laid-out lines of all text blocks.
    int getTotalLineCount() const;
    VelmarMultiLineEditControl* getMultiLineWidget() const { return mControl; }

public slots:
    void adjustWidgetSize(bool resizeEvent);
    void adjustWidgetSize() { adjustWidgetSize(false); }

protected slots:
    void onChildFocusChanged(bool focusIn);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    QWidget* getSelf() override { return this; }
    QString& getElementStyleSheet() override;
    void prepForStyleReload() override;

private:
    void computeLimits();
    int clampedHeight() const;

    static QString mPrivateStyleSheet;
    bool mBackground = true;
    bool mAutoExpand = false;
    int mMaxLines = 10;
    int mLineCount = 1;
    int mMinHeight = -1;
    int mMaxHeight = -1;
    int mHeight = 0;
    VelmarMultiLineEditControl* mControl = nullptr;
};

} // namespace UIToolkit
} // namespace Velmar
