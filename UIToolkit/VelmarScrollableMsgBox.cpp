#include "UIToolkit/VelmarScrollableMsgBox.h"

#include "UIToolkit/VelmarButtonBox.h"
#include "UIToolkit/VelmarMsgBox.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

namespace Velmar {
namespace UIToolkit {

QString VelmarScrollableMsgBox::mPrivateStyleSheet;

void SetStyleProperty(QWidget* widget, const QString& value)
{
    widget->setProperty("style", value.isEmpty() ? QVariant() : QVariant(value));
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

void VelmarScrollableMsgBoxForm::setupUi(QWidget* box)
{
    if (box->objectName().isEmpty())
        box->setObjectName(QStringLiteral("VelmarScrollableMsgBox"));
    layout = new QVBoxLayout(box);
    layout->setObjectName(QStringLiteral("layout"));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    scrollArea = new QScrollArea(box);
    scrollArea->setObjectName(QStringLiteral("scrollArea"));
    scrollArea->setFrameShape(QFrame::NoFrame);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea->setWidgetResizable(true);
    msgbox = new VelmarMsgBox(nullptr, nullptr);
    msgbox->setObjectName(QStringLiteral("msgbox"));
    scrollArea->setWidget(msgbox);
    layout->addWidget(scrollArea);
    divLine = new QLabel(box);
    divLine->setObjectName(QStringLiteral("divLine"));
    layout->addWidget(divLine);
    exitInfo = new QFrame(box);
    exitInfo->setObjectName(QStringLiteral("exitInfo"));
    exitLayout = new QHBoxLayout(exitInfo);
    exitLayout->setObjectName(QStringLiteral("exitLayout"));
    exitLayout->setSpacing(20);
    exitLayout->setContentsMargins(0, 0, 0, 0);
    cornerContent = new QWidget(exitInfo);
    cornerContent->setObjectName(QStringLiteral("cornerContent"));
    exitLayout->addWidget(cornerContent);
    buttonBox = new VelmarButtonBox(exitInfo);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    exitLayout->addWidget(buttonBox);
    layout->addWidget(exitInfo);
}

VelmarScrollableMsgBox::VelmarScrollableMsgBox(IconType icon, const QString& title, const QString& text,
                                               QWidget* parent)
    : QWidget(parent)
    , mUi(new VelmarScrollableMsgBoxForm)
{
    mUi->setupUi(this);
    setVelmarElementName(QStringLiteral("VelmarScrollableMsgBox"), QString());
    m_children.append(this);
    mUi->msgbox->setAttribute(Qt::WA_NoSystemBackground);
    mUi->msgbox->setAutoFillBackground(false);
    mUi->scrollArea->horizontalScrollBar()->installEventFilter(this);
    connect(mUi->scrollArea->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            &VelmarScrollableMsgBox::adjustScrollAreaHeight);
    setup(icon, title, text);
    setHasDynamicWidth(false);
}

VelmarScrollableMsgBox::~VelmarScrollableMsgBox()
{
    if (mContent) {
        mUi->msgbox->removeContent();
        mContent = nullptr;
    }
    removeElementFromChildList(this);
    delete mUi;
}

void VelmarScrollableMsgBox::setup(IconType icon, const QString& title, const QString& text)
{
    mUi->msgbox->setTitle(title);
    mUi->msgbox->setText(text);
    mUi->msgbox->setIcon(VelmarMsgBox::IconType(icon));
}

void VelmarScrollableMsgBox::setTitle(const QString& title) { mUi->msgbox->setTitle(title); }

QString VelmarScrollableMsgBox::getTitle() const { return mUi->msgbox->getTitle(); }

void VelmarScrollableMsgBox::setText(const QString& text) { mUi->msgbox->setText(text); }

QString VelmarScrollableMsgBox::getText() const { return mUi->msgbox->getText(); }

VelmarLabel* VelmarScrollableMsgBox::getTextLabel() const { return mUi->msgbox->getTextLabel(); }

void VelmarScrollableMsgBox::setIcon(IconType icon) { mUi->msgbox->setIcon(VelmarMsgBox::IconType(icon)); }

void VelmarScrollableMsgBox::setContent(QWidget* content)
{
    if (!content)
        return;
    if (mContent)
        mUi->msgbox->removeContent();
    mContent = content;
    mUi->msgbox->setContent(content);
}

void VelmarScrollableMsgBox::removeContent()
{
    if (!mContent)
        return;
    mUi->msgbox->removeContent();
    mContent = nullptr;
}

void VelmarScrollableMsgBox::setCornerContent(QWidget* widget)
{
    if (!widget)
        return;
    mUi->exitLayout->removeWidget(mUi->cornerContent);
    delete mUi->cornerContent;
    mUi->cornerContent = widget;
    mUi->exitLayout->insertWidget(0, widget);
    widget->show();
}

QWidget* VelmarScrollableMsgBox::getCornerContent() const { return mUi->cornerContent; }

VelmarButtonBox* VelmarScrollableMsgBox::getButtonBox() const { return mUi->buttonBox; }

VelmarMsgBox* VelmarScrollableMsgBox::msgBox() const { return mUi->msgbox; }

QFrame* VelmarScrollableMsgBox::exitInfo() const { return mUi->exitInfo; }

QScrollArea* VelmarScrollableMsgBox::scrollArea() const { return mUi->scrollArea; }

// Shared by the scrollable message box and both window templates.
void AddButtonsTo(VelmarButtonBox* box, QWidget* corner, QFrame* exitInfo,
                  QFlags<QDialogButtonBox::StandardButton> buttons, QObject* receiver, const char* onButtonAdded)
{
    if (!box)
        return;
    const QDialogButtonBox::StandardButton order[] = {QDialogButtonBox::Retry, QDialogButtonBox::Close,
                                                      QDialogButtonBox::Cancel, QDialogButtonBox::Ok,
                                                      QDialogButtonBox::Yes, QDialogButtonBox::No};
    for (const auto standard : order)
        if (buttons.testFlag(standard))
            box->addButton(standard);
    if (buttons) {
        SetStyleProperty(exitInfo, QStringLiteral("hasButtons"));
    } else {
        box->hide();
        if (corner)
            corner->hide();
        SetStyleProperty(exitInfo, QString());
        QObject::connect(box, SIGNAL(buttonAdded()), receiver, onButtonAdded, Qt::UniqueConnection);
    }
    QObject::connect(box, SIGNAL(clicked(QAbstractButton*)), box, SLOT(buttonBoxClicked(QAbstractButton*)),
                     Qt::UniqueConnection);
}

void VelmarScrollableMsgBox::addButtons(QFlags<QDialogButtonBox::StandardButton> buttons)
{
    AddButtonsTo(mUi->buttonBox, mUi->cornerContent, mUi->exitInfo, buttons, this, SLOT(onButtonAdded()));
}

void VelmarScrollableMsgBox::onButtonAdded() { SetStyleProperty(mUi->exitInfo, QStringLiteral("hasButtons")); }

void VelmarScrollableMsgBox::setButtonText(QDialogButtonBox::StandardButton button, const QString& text)
{
    mUi->buttonBox->setButtonText(button, text);
}

void VelmarScrollableMsgBox::setDefaultButton(QDialogButtonBox::StandardButton button)
{
    mUi->buttonBox->setDefaultButton(button);
}

void VelmarScrollableMsgBox::setHasDynamicWidth(const bool& on)
{
    QScrollBar* bar = mUi->scrollArea->horizontalScrollBar();
    if (on) {
        mUi->scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        connect(bar, &QScrollBar::rangeChanged, this, &VelmarScrollableMsgBox::adjustToScrollAreaWidth,
                Qt::UniqueConnection);
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        mUi->msgbox->setMinimumWidth(585);
        mUi->msgbox->setMaximumWidth(QWIDGETSIZE_MAX);
        return;
    }
    mUi->scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    disconnect(bar, &QScrollBar::rangeChanged, this, &VelmarScrollableMsgBox::adjustToScrollAreaWidth);
    setFixedWidth(600);
    mUi->msgbox->setFixedWidth(600);
}

void VelmarScrollableMsgBox::adjustScrollAreaHeight(int, int max)
{
    QScrollArea* area = mUi->scrollArea;
    if (max >= 0 && area->height() <= 400)
        area->setMinimumHeight(qBound(200, max + area->height(), 400));
}

void VelmarScrollableMsgBox::adjustToScrollAreaWidth(int, int max)
{
    const int c = mContent ? mContent->width() : 0;
    const int m = mUi->msgbox->width();
    const int w = mUi->scrollArea->width() + max;
    mUi->buttonBox->adjustSize();
    mUi->cornerContent->adjustSize();
    mUi->exitInfo->adjustSize();
    const int e = mUi->exitInfo->width();
    if (c >= 600 && c >= m) {
        mUi->msgbox->setMinimumWidth(0);
        setMinimumWidth(c);
    } else if (m > 600 && m > e) {
        mUi->msgbox->setMinimumWidth(m);
        setMinimumWidth(w);
    } else if (e > 600 && e > w) {
        mUi->msgbox->setMinimumWidth(0);
        setMinimumWidth(e);
    } else if (w >= 600) {
        mUi->msgbox->setMinimumWidth(0);
        setMinimumWidth(w);
    } else {
        mUi->msgbox->setMinimumWidth(585);
        setMinimumWidth(600);
    }
}

bool VelmarScrollableMsgBox::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == mUi->scrollArea->horizontalScrollBar() && e->type() == QEvent::Wheel) {
        e->ignore();
        return true;
    }
    return QWidget::eventFilter(watched, e);
}

bool VelmarScrollableMsgBox::event(QEvent* e)
{
    if (e->type() == QEvent::Polish || e->type() == QEvent::LanguageChange)
        setStyleSheet(getElementStyleSheet());
    return QWidget::event(e);
}

void VelmarScrollableMsgBox::paintEvent(QPaintEvent* e)
{
    VelmarUIBase::paintEvent(e);
    QWidget::paintEvent(e);
}

QString& VelmarScrollableMsgBox::getElementStyleSheet()
{
    if (mPrivateStyleSheet.isEmpty())
        mPrivateStyleSheet = loadPrivateStyleSheet(mStyleSheetPath, mElementName, mSubElementName);
    return mPrivateStyleSheet;
}

void VelmarScrollableMsgBox::prepForStyleReload() { mPrivateStyleSheet.clear(); }

} // namespace UIToolkit
} // namespace Velmar
