#include "UIToolkit/VelmarMultiLineEditControl.h"

#include <QEvent>

namespace Velmar {
namespace UIToolkit {

QString VelmarMultiLineEditControl::mPrivateStyleSheet;

VelmarMultiLineEditControl::VelmarMultiLineEditControl(QWidget* parent)
    : QTextEdit(parent)
{
    setVelmarElementName(QStringLiteral("VelmarMultiLineEditControl"), QString());
    m_children.append(this);
}

VelmarMultiLineEditControl::~VelmarMultiLineEditControl() { removeElementFromChildList(this); }

bool VelmarMultiLineEditControl::event(QEvent* e)
{
    VelmarUIBase::event(e);
    if (e->type() == QEvent::FocusIn)
        emit objectFocusChanged(true);
    else if (e->type() == QEvent::FocusOut)
        emit objectFocusChanged(false);
    return QTextEdit::event(e);
}

void VelmarMultiLineEditControl::keyPressEvent(QKeyEvent* e)
{
    QTextEdit::keyPressEvent(e);
    if (QWidget* parent = parentWidget())
        parent->repaint();
}

void VelmarMultiLineEditControl::paintEvent(QPaintEvent* e) { QTextEdit::paintEvent(e); }

QString& VelmarMultiLineEditControl::getElementStyleSheet()
{
    if (mPrivateStyleSheet.isEmpty())
        mPrivateStyleSheet = loadPrivateStyleSheet(mStyleSheetPath, mElementName, mSubElementName);
    return mPrivateStyleSheet;
}

void VelmarMultiLineEditControl::prepForStyleReload() { mPrivateStyleSheet.clear(); }

} // namespace UIToolkit
} // namespace Velmar
