#include "UIToolkit/VelmarBanner.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QSpacerItem>
#include <QStyle>

namespace Velmar {
namespace UIToolkit {

QString VelmarBanner::mPrivateStyleSheet;

namespace {

QString IconName(VelmarBanner::IconType type)
{
    switch (type) {
    case VelmarBanner::Error: return QStringLiteral("error");
    case VelmarBanner::Success: return QStringLiteral("success");
    case VelmarBanner::Info: return QStringLiteral("info");
    case VelmarBanner::Notice: return QStringLiteral("notice");
    default: return QString();
    }
}

void Restyle(QWidget* widget) { widget->setStyle(QApplication::style()); }

} // namespace

VelmarBanner::VelmarBanner(QWidget* parent, const IconType& icon, const BannerType& type)
    : QWidget(parent)
{
    buildForm();
    setVelmarElementName(QStringLiteral("VelmarBanner"), QString());
    m_children.append(this);
    setIconType(icon);
    setBannerType(type);
    mLblText->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(mLblText, &QLabel::linkActivated, this, &VelmarBanner::linkActivated);
}

VelmarBanner::~VelmarBanner() { removeElementFromChildList(this); }

void VelmarBanner::buildForm()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("VelmarBanner"));
    resize(462, 96);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setMinimumSize(0, 49);
    setStyleSheet(QString());
    mHboxLayout = new QHBoxLayout(this);
    mHboxLayout->setObjectName(QStringLiteral("hboxLayout"));
    mHboxLayout->setSpacing(0);
    mHboxLayout->setContentsMargins(0, 0, 0, 0);
    mInnerWidget = new QWidget(this);
    mInnerWidget->setObjectName(QStringLiteral("innerWidget"));
    mHboxLayout->addWidget(mInnerWidget);
    mGridLayout = new QGridLayout(mInnerWidget);
    mGridLayout->setObjectName(QStringLiteral("gridLayout"));
    mGridLayout->setSpacing(0);
    mGridLayout->setContentsMargins(0, 0, 0, 0);
    mGridLayout->addItem(new QSpacerItem(0, 8, QSizePolicy::Minimum, QSizePolicy::Fixed), 0, 0, 1, 4);
    mLeftSpacer = new QSpacerItem(13, 1, QSizePolicy::Fixed, QSizePolicy::Minimum);
    mGridLayout->addItem(mLeftSpacer, 1, 0);
    mIcon = new QLabel(mInnerWidget);
    mIcon->setObjectName(QStringLiteral("icon"));
    mIcon->setFixedSize(32, 32);
    mGridLayout->addWidget(mIcon, 1, 1);
    mLblText = new QLabel(mInnerWidget);
    mLblText->setObjectName(QStringLiteral("lblText"));
    mLblText->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    mLblText->setWordWrap(true);
    mGridLayout->addWidget(mLblText, 1, 2);
    mRightSpacer = new QSpacerItem(13, 1, QSizePolicy::Fixed, QSizePolicy::Minimum);
    mGridLayout->addItem(mRightSpacer, 1, 3);
    mGridLayout->addItem(new QSpacerItem(0, 8, QSizePolicy::Minimum, QSizePolicy::Fixed), 2, 0, 1, 4);
}

QString& VelmarBanner::getElementStyleSheet()
{
    if (mPrivateStyleSheet.isEmpty()) {
        const QString prefix = QStringLiteral("Velmar--UIToolkit--VelmarLabel");
        setVelmarElementName(QStringLiteral("VelmarLabel"), QStringLiteral("DialogLabel"));
        QString label = loadPrivateStyleSheet(QStringLiteral(":/VelmarCommonControls/VelmarLabel/styleDialogLabel.qss"),
                                              mElementName, mSubElementName);
        label.replace(prefix, QStringLiteral("#lblText"));
        setVelmarElementName(QStringLiteral("VelmarLabel"), QStringLiteral("DialogTitle"));
        QString title = loadPrivateStyleSheet(QStringLiteral(":/VelmarCommonControls/VelmarLabel/styleDialogTitle.qss"),
                                              mElementName, mSubElementName);
        title.replace(prefix, QStringLiteral("#lblText[bannerType=\"message\"]"));
        setVelmarElementName(QStringLiteral("VelmarBanner"), QString());
        QString own;
        QFile file(mStyleSheetPath);
        if (file.open(QIODevice::ReadOnly))
            own = QString::fromUtf8(file.readAll());
        mPrivateStyleSheet = label + title + own;
    }
    return mPrivateStyleSheet;
}

void VelmarBanner::prepForStyleReload() { mPrivateStyleSheet.clear(); }

void VelmarBanner::setIconType(IconType type)
{
    if (type == mIconType || type == IconUninitialized)
        return;
    mIconType = type;
    const QString name = IconName(type);
    if (mBannerType == Banner)
        mLblText->setProperty("iconType", name);
    else
        mLblText->setProperty("iconType", QVariant());
    mIcon->setProperty("iconType", name);
    mInnerWidget->setProperty("iconType", name);
    Restyle(mLblText);
    Restyle(mIcon);
    Restyle(mInnerWidget);
}

void VelmarBanner::setBannerType(BannerType type)
{
    if (type == mBannerType || type == BannerUninitialized)
        return;
    mBannerType = type;
    if (type == Banner) {
        mLblText->setWordWrap(true);
        mInnerWidget->setProperty("bannerType", QVariant());
        mLblText->setProperty("bannerType", QVariant());
        setSideMargins(13);
    } else if (type == Message) {
        mLblText->setProperty("iconType", QVariant());
        mInnerWidget->setProperty("bannerType", QStringLiteral("message"));
        mLblText->setProperty("bannerType", QStringLiteral("message"));
        formatLabel();
    }
    Restyle(mInnerWidget);
    Restyle(mLblText);
}

void VelmarBanner::setText(const QString& text)
{
    mLblText->setText(text);
    formatLabel();
}

QString VelmarBanner::text() const { return mLblText->text(); }

void VelmarBanner::setSideMargins(int width)
{
    mLeftSpacer->changeSize(width, 1, QSizePolicy::Fixed, QSizePolicy::Minimum);
    mRightSpacer->changeSize(width, 1, QSizePolicy::Fixed, QSizePolicy::Minimum);
    mGridLayout->invalidate();
}

void VelmarBanner::formatLabel()
{
    if (!parentWidget() || mBannerType != Message || mLblText->text().isEmpty())
        return;
    mLblText->setWordWrap(false);
    QMetaObject::invokeMethod(this, "adjustWidgetSize", Qt::QueuedConnection, Q_ARG(QWidget*, mLblText));
    int w = mLblText->width() + mIcon->width();
    const int p = parentWidget()->width();
    if (p - 60 < w) {
        mLblText->setWordWrap(true);
        QMetaObject::invokeMethod(this, "adjustWidgetSize", Qt::QueuedConnection, Q_ARG(QWidget*, mLblText));
        w = mLblText->width() + mIcon->width();
    }
    setSideMargins(p - w > 61 ? (p - w) / 2 : 30);
}

void VelmarBanner::adjustWidgetSize(QWidget* widget)
{
    if (widget)
        widget->adjustSize();
}

bool VelmarBanner::event(QEvent* e)
{
    if (e->type() == QEvent::Polish || e->type() == QEvent::LanguageChange)
        setStyleSheet(getElementStyleSheet());
    return QWidget::event(e);
}

void VelmarBanner::paintEvent(QPaintEvent* e)
{
    VelmarUIBase::paintEvent(e);
    QWidget::paintEvent(e);
}

} // namespace UIToolkit
} // namespace Velmar
