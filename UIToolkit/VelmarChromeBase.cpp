#include "UIToolkit/VelmarChromeBase.h"

#include <QFrame>
#include <QVBoxLayout>

namespace Velmar {
namespace UIToolkit {

void VelmarChromeForm::setupUi(QDialog* dialog)
{
    if (dialog->objectName().isEmpty())
        dialog->setObjectName(QStringLiteral("VelmarChromeBase"));
    dialog->resize(480, 119);
    gridLayout = new QVBoxLayout(dialog);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setSpacing(0);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    outerFrame = new QFrame(dialog);
    outerFrame->setObjectName(QStringLiteral("outerFrame"));
    gridLayout->addWidget(outerFrame);
    outFrameLayout = new QVBoxLayout(outerFrame);
    outFrameLayout->setObjectName(QStringLiteral("outFrameLayout"));
    outFrameLayout->setSpacing(0);
    outFrameLayout->setContentsMargins(0, 0, 0, 0);
    innerFrame = new QFrame(outerFrame);
    innerFrame->setObjectName(QStringLiteral("innerFrame"));
    outFrameLayout->addWidget(innerFrame);
    innerVLayout = new QVBoxLayout(innerFrame);
    innerVLayout->setObjectName(QStringLiteral("innerVLayout"));
    innerVLayout->setSpacing(0);
    innerVLayout->setContentsMargins(0, 0, 0, 0);
    titlebar = new QWidget(innerFrame);
    titlebar->setObjectName(QStringLiteral("titlebar"));
    innerVLayout->addWidget(titlebar);
    contentLayout = new QVBoxLayout();
    contentLayout->setObjectName(QStringLiteral("contentLayout"));
    contentLayout->setSpacing(0);
    contentLayout->setContentsMargins(1, -1, 1, -1);
    innerVLayout->addLayout(contentLayout);
    QMetaObject::connectSlotsByName(dialog);
}

VelmarChromeBase::VelmarChromeBase(QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::WindowSystemMenuHint)
    , mUi(new VelmarChromeForm)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    setVelmarElementName(QStringLiteral("VelmarChromeBase"), QString());
    m_children.append(this);
}

VelmarChromeBase::~VelmarChromeBase()
{
    if (mBanner)
        mBanner->deleteLater();
    if (mMsgBanner)
        mMsgBanner->deleteLater();
    removeElementFromChildList(this);
    delete mUi;
}

void VelmarChromeBase::setContent(QWidget* content)
{
    if (!content)
        return;
    removeContent();
    content->setParent(this);
    mUi->contentLayout->addWidget(content, 1);
    mContent = content;
    adjustSize();
}

void VelmarChromeBase::removeContent()
{
    if (!mContent)
        return;
    mContent->setParent(nullptr);
    if (mUi->contentLayout)
        mUi->contentLayout->removeWidget(mContent);
    mContent->deleteLater();
    mContent = nullptr;
}

void VelmarChromeBase::setContentMargin(const int& margin)
{
    if (mUi->contentLayout)
        mUi->contentLayout->setContentsMargins(margin, -1, margin, -1);
}

QWidget* VelmarChromeBase::titleBar() const { return mUi->titlebar; }

QFrame* VelmarChromeBase::innerFrame() const { return mUi->innerFrame; }

void VelmarChromeBase::ensureCreatedBanner()
{
    if (mBanner || !mUi->innerVLayout)
        return;
    mBanner = new VelmarBanner(mUi->innerFrame, VelmarBanner::Success, VelmarBanner::Banner);
    mUi->innerVLayout->insertWidget(1, mBanner);
    mBanner->hide();
}

void VelmarChromeBase::setBannerText(const QString& text)
{
    ensureCreatedBanner();
    if (mBanner)
        mBanner->setText(text);
}

void VelmarChromeBase::setBannerIconType(const VelmarBanner::IconType& type)
{
    ensureCreatedBanner();
    if (mBanner)
        mBanner->setIconType(type);
}

void VelmarChromeBase::setMsgBannerText(const QString& text)
{
    ensureCreatedMsgBanner();
    if (mMsgBanner)
        mMsgBanner->setText(text);
}

void VelmarChromeBase::setMsgBannerIconType(const VelmarBanner::IconType& type)
{
    ensureCreatedMsgBanner();
    if (mMsgBanner)
        mMsgBanner->setIconType(type);
}

QString VelmarChromeBase::bannerText() const { return mBanner ? mBanner->text() : QString(); }

bool VelmarChromeBase::bannerVisible() const { return mBanner && !mBanner->isHidden(); }

QString VelmarChromeBase::msgBannerText() const { return mMsgBanner ? mMsgBanner->text() : QString(); }

bool VelmarChromeBase::msgBannerVisible() const { return mMsgBanner && !mMsgBanner->isHidden(); }

VelmarBanner::IconType VelmarChromeBase::bannerIconType() const
{
    return mBanner ? mBanner->getIconType() : VelmarBanner::IconUninitialized;
}

VelmarBanner::IconType VelmarChromeBase::msgBannerIconType() const
{
    return mMsgBanner ? mMsgBanner->getIconType() : VelmarBanner::IconUninitialized;
}

} // namespace UIToolkit
} // namespace Velmar
