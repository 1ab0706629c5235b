#include "UIToolkit/VelmarMsgBox.h"

#include "UIToolkit/VelmarLabel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>
#include <QStyle>
#include <QVBoxLayout>

namespace Velmar {
namespace UIToolkit {

QString VelmarMsgBox::mPrivateStyleSheet;

namespace {

constexpr int kFixedWidth = 600;

} // namespace

void VelmarMsgBoxForm::setupUi(QFrame* box)
{
    if (box->objectName().isEmpty())
        box->setObjectName(QStringLiteral("VelmarMessageBox"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    policy.setVerticalStretch(200);
    box->setSizePolicy(policy);
    mainLayout = new QVBoxLayout(box);
    mainLayout->setObjectName(QStringLiteral("mainLayout"));
    mainLayout->setSpacing(0);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->setSizeConstraint(QLayout::SetNoConstraint);
    titleContainer = new QWidget(box);
    titleContainer->setObjectName(QStringLiteral("titleContainer"));
    horizontalLayout = new QHBoxLayout(titleContainer);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(8);
    horizontalLayout->setContentsMargins(30, 30, 30, 30);
    verticalLayout = new QVBoxLayout();
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    icon = new QLabel(titleContainer);
    icon->setObjectName(QStringLiteral("icon"));
    icon->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    icon->setMaximumSize(21, 21);
    verticalLayout->addWidget(icon);
    verticalLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    horizontalLayout->addLayout(verticalLayout);
    lblMsgBoxTitle = new VelmarLabel(titleContainer);
    lblMsgBoxTitle->setObjectName(QStringLiteral("lblMsgBoxTitle"));
    lblMsgBoxTitle->setLabelType(VelmarLabel::DialogTitle);
    lblMsgBoxTitle->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
    lblMsgBoxTitle->setWordWrap(true);
    QSizePolicy titlePolicy = lblMsgBoxTitle->sizePolicy();
    titlePolicy.setHorizontalStretch(3);
    lblMsgBoxTitle->setSizePolicy(titlePolicy);
    horizontalLayout->addWidget(lblMsgBoxTitle, 1);
    mainLayout->addWidget(titleContainer);
    scrollArea = new QScrollArea(box);
    scrollArea->setObjectName(QStringLiteral("scrollArea"));
    scrollArea->setFrameShape(QFrame::NoFrame);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea->setWidgetResizable(true);
    scrollWidget = new QWidget();
    scrollWidget->setObjectName(QStringLiteral("scrollWidget"));
    scrollLayout = new QVBoxLayout(scrollWidget);
    scrollLayout->setObjectName(QStringLiteral("scrollLayout"));
    scrollLayout->setSpacing(10);
    scrollLayout->setContentsMargins(30, 16, 30, 16);
    scrollLayout->setSizeConstraint(QLayout::SetNoConstraint);
    lblMsgBoxText = new VelmarLabel(scrollWidget);
    lblMsgBoxText->setObjectName(QStringLiteral("lblMsgBoxText"));
    lblMsgBoxText->setLabelType(VelmarLabel::DialogDescription);
    lblMsgBoxText->setMaximumWidth(500);
    lblMsgBoxText->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
    lblMsgBoxText->setWordWrap(true);
    lblMsgBoxText->setOpenExternalLinks(true);
    scrollLayout->addWidget(lblMsgBoxText);
    scrollArea->setWidget(scrollWidget);
    mainLayout->addWidget(scrollArea, 1);
}

VelmarMsgBox::VelmarMsgBox(IconType icon, const QString& title, const QString& text, QWidget* content,
                           QWidget* parent)
    : QFrame(parent)
{
    init(icon, title, text, content);
}

VelmarMsgBox::VelmarMsgBox(QWidget*, QWidget* parent)
    : QFrame(parent)
{
    init(NoIcon, QString(), QString(), nullptr);
}

VelmarMsgBox::~VelmarMsgBox()
{
    delete mContent;
    mContent = nullptr;
    removeElementFromChildList(this);
    delete mUi;
}

void VelmarMsgBox::init(IconType icon, const QString& title, const QString& text, QWidget* content)
{
    mUi = new VelmarMsgBoxForm;
    mUi->setupUi(this);
    setVelmarElementName(QStringLiteral("VelmarMessageBox"), QString());
    m_children.append(this);
    setTitle(title);
    setText(text);
    setIcon(icon);
    setContent(content);
    connect(mUi->scrollArea->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            &VelmarMsgBox::adjustScrollAreaHeight);
    setHasDynamicWidth(false);
}

void VelmarMsgBox::setup(IconType icon, const QString& title, const QString& text, QWidget* content)
{
    setTitle(title);
    setText(text);
    setIcon(icon);
    setContent(content);
}

void VelmarMsgBox::setTitle(const QString& title)
{
    mUi->lblMsgBoxTitle->setText(title);
    mUi->lblMsgBoxTitle->setVisible(!title.isEmpty());
}

QString VelmarMsgBox::getTitle() const { return mUi->lblMsgBoxTitle->text(); }

VelmarLabel* VelmarMsgBox::getTitleLabel() const { return mUi->lblMsgBoxTitle; }

void VelmarMsgBox::setText(const QString& text)
{
    mUi->lblMsgBoxText->setText(text);
    mUi->lblMsgBoxText->adjustSize();
    mUi->scrollLayout->removeWidget(mUi->lblMsgBoxText);
    if (text.isEmpty()) {
        mUi->lblMsgBoxText->hide();
        return;
    }
    mUi->scrollLayout->insertWidget(0, mUi->lblMsgBoxText, 1);
    mUi->lblMsgBoxText->show();
}

QString VelmarMsgBox::getText() const { return mUi->lblMsgBoxText->text(); }

VelmarLabel* VelmarMsgBox::getTextLabel() const { return mUi->lblMsgBoxText; }

QScrollArea* VelmarMsgBox::scrollArea() const { return mUi->scrollArea; }

void VelmarMsgBox::setIcon(IconType icon)
{
    mIconType = icon;
    mUi->icon->setProperty("style", QVariant());
    mUi->verticalLayout->removeWidget(mUi->icon);
    mUi->icon->hide();
    mUi->icon->style()->unpolish(mUi->icon);
    mUi->icon->style()->polish(mUi->icon);
}

void VelmarMsgBox::setContent(QWidget* content)
{
    if (!content)
        return;
    if (mContent) {
        mUi->scrollLayout->removeWidget(mContent);
        delete mContent;
    }
    content->adjustSize();
    mContent = content;
    if (content->layout() && mUi->lblMsgBoxText->text().isEmpty()) {
        QMargins margins = content->layout()->contentsMargins();
        if (margins.top() == 0) {
            margins.setTop(10);
            content->layout()->setContentsMargins(margins);
        }
    }
    mUi->scrollLayout->insertWidget(mUi->scrollLayout->indexOf(mUi->lblMsgBoxText) >= 0 ? 1 : 0, content);
}

void VelmarMsgBox::removeContent()
{
    if (!mContent)
        return;
    mUi->scrollLayout->removeWidget(mContent);
    delete mContent;
    mContent = nullptr;
}

void VelmarMsgBox::setHasDynamicWidth(const bool& on)
{
    QScrollBar* bar = mUi->scrollArea->horizontalScrollBar();
    if (on) {
        mUi->scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        connect(bar, &QScrollBar::rangeChanged, this, &VelmarMsgBox::adjustToScrollAreaWidth, Qt::UniqueConnection);
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        return;
    }
    mUi->scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    disconnect(bar, &QScrollBar::rangeChanged, this, &VelmarMsgBox::adjustToScrollAreaWidth);
    setFixedWidth(kFixedWidth);
}

void VelmarMsgBox::adjustScrollAreaHeight(int, int max)
{
    if (mPreventAdjustScrollHeight)
        return;
    QScrollArea* area = mUi->scrollArea;
    if (max >= 0 && area->height() <= 550)
        area->setMinimumHeight(qBound(90, max + area->height(), 550));
}

void VelmarMsgBox::adjustToScrollAreaWidth(int, int max)
{
    int width = max + mUi->scrollArea->width();
    if (width < kFixedWidth) {
        const int contentWidth = mContent ? mContent->width() : 0;
        width = (contentWidth >= kFixedWidth && contentWidth >= this->width()) ? contentWidth : kFixedWidth;
    }
    setMinimumWidth(width);
    adjustSize();
}

void VelmarMsgBox::changeEvent(QEvent* e)
{
    if (e->type() == QEvent::LanguageChange)
        retranslate();
    QFrame::changeEvent(e);
}

bool VelmarMsgBox::event(QEvent* e)
{
    if (e->type() == QEvent::Polish || e->type() == QEvent::LanguageChange)
        setStyleSheet(getElementStyleSheet());
    return QFrame::event(e);
}

void VelmarMsgBox::paintEvent(QPaintEvent* e)
{
    VelmarUIBase::paintEvent(e);
    QFrame::paintEvent(e);
}

QString& VelmarMsgBox::getElementStyleSheet()
{
    if (mPrivateStyleSheet.isEmpty())
        mPrivateStyleSheet = loadPrivateStyleSheet(mStyleSheetPath, mElementName, mSubElementName);
    return mPrivateStyleSheet;
}

void VelmarMsgBox::prepForStyleReload() { mPrivateStyleSheet.clear(); }

} // namespace UIToolkit
} // namespace Velmar
