#include "UIToolkit/VelmarMultiLineEdit.h"

#include "UIToolkit/VelmarMultiLineEditControl.h"

#include <QApplication>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QVBoxLayout>

namespace Velmar {
namespace UIToolkit {

QString VelmarMultiLineEdit::mPrivateStyleSheet;

namespace {
constexpr int kLeastHeight = 60;
constexpr int kUnbounded = 16777215;
} // namespace

VelmarMultiLineEdit::VelmarMultiLineEdit(QWidget* parent)
    : QFrame(parent)
{
    setVelmarElementName(QStringLiteral("VelmarMultiLineEdit"), QString());
    m_children.append(this);
    mLineCount = 1;
    setProperty("background", true);
    setProperty("autoExpand", false);
    setProperty("maxLines", 10);
    mMinHeight = -1;
    mMaxHeight = -1;
    mHeight = 0;
    auto* layout = new QVBoxLayout();
    layout->setContentsMargins(0, 0, 0, 0);
    mControl = new VelmarMultiLineEditControl();
    mControl->setFrameStyle(0);
    mControl->setTabChangesFocus(true);
    layout->addWidget(mControl);
    setLayout(layout);
    connect(mControl, &VelmarMultiLineEditControl::objectFocusChanged, this, &VelmarMultiLineEdit::onChildFocusChanged);
}

VelmarMultiLineEdit::~VelmarMultiLineEdit() { removeElementFromChildList(this); }

void VelmarMultiLineEdit::setHtml(const QString& html) { mControl->document()->setHtml(html); }

QString VelmarMultiLineEdit::getHtml() const { return mControl->document()->toHtml(); }

QString VelmarMultiLineEdit::getPlainText() const { return mControl->document()->toPlainText(); }

void VelmarMultiLineEdit::setMaxLines(int lines) { mMaxLines = lines < 1 ? 1 : lines; }

void VelmarMultiLineEdit::setAutoExpanding(bool on)
{
    mAutoExpand = on;
    if (on) {
        adjustWidgetSize(true);
        return;
    }
    // Released: any height from nothing to unbounded.
    setMinimumSize(0, 0);
    setMaximumSize(kUnbounded, kUnbounded);
}

int VelmarMultiLineEdit::getTotalLineCount() const
{
    int lines = 0;
    for (QTextBlock block = mControl->document()->begin(); block.isValid(); block = block.next())
        if (const QTextLayout* layout = block.layout())
            lines += layout->lineCount();
    return lines;
}

void VelmarMultiLineEdit::onChildFocusChanged(bool focusIn)
{
    setProperty("childFocus", focusIn);
    QEvent polish(QEvent::Polish);
    QApplication::sendEvent(this, &polish);
}

// The least and most heights, taken once from the constraints the edit had then.
void VelmarMultiLineEdit::computeLimits()
{
    if (mMinHeight == -1)
        mMinHeight = minimumHeight() > kLeastHeight ? minimumHeight() : kLeastHeight;
    if (mMaxHeight == -1) {
        mMaxHeight = maximumHeight();
        if (mMaxHeight < mMinHeight && mMaxHeight != kUnbounded)
            mMaxHeight = mMinHeight;
    }
}

int VelmarMultiLineEdit::clampedHeight() const
{
    if (mMinHeight > mHeight || mMinHeight > minimumHeight())
        return mMinHeight;
    if (mMaxHeight < mHeight || mMaxHeight < maximumHeight())
        return mMaxHeight;
    return mHeight;
}

void VelmarMultiLineEdit::adjustWidgetSize(bool resizeEvent)
{
    const int lines = getTotalLineCount();
    if (lines == mLineCount && !resizeEvent)
        return;
    mLineCount = lines;
    const QMargins margins = contentsMargins();
    computeLimits();
    if (lines > 1) {
        const QTextLayout* first = mControl->document()->begin().layout();
        const int lineHeight = int(first->lineAt(0).height());
        mHeight = margins.top() + margins.bottom() + qMin(lines, mMaxLines) * lineHeight;
        mControl->ensureCursorVisible();
    }
    mHeight = clampedHeight();
    setFixedHeight(mHeight);
}

bool VelmarMultiLineEdit::event(QEvent* e)
{
    VelmarUIBase::event(e);
    return QFrame::event(e);
}

void VelmarMultiLineEdit::keyPressEvent(QKeyEvent* e)
{
    mControl->keyPressEvent(e);
    mControl->repaint();
    if (mAutoExpand)
        adjustWidgetSize(false);
}

void VelmarMultiLineEdit::resizeEvent(QResizeEvent* e)
{
    if (mAutoExpand)
        adjustWidgetSize(true);
    QWidget::resizeEvent(e);
}

void VelmarMultiLineEdit::paintEvent(QPaintEvent* e)
{
    if (mAutoExpand)
        adjustWidgetSize(false);
    VelmarUIBase::paintEvent(e);
    QFrame::paintEvent(e);
}

QString& VelmarMultiLineEdit::getElementStyleSheet()
{
    if (mPrivateStyleSheet.isEmpty())
        mPrivateStyleSheet = loadPrivateStyleSheet(mStyleSheetPath, mElementName, mSubElementName);
    return mPrivateStyleSheet;
}

void VelmarMultiLineEdit::prepForStyleReload() { mPrivateStyleSheet.clear(); }

} // namespace UIToolkit
} // namespace Velmar
