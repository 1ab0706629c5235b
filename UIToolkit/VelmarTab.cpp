#include "UIToolkit/VelmarTab.h"

#include "UIToolkit/VelmarLabel.h"
#include "UIToolkit/VelmarTabCloseButton.h"
#include "UIToolkit/VelmarTabIcon.h"

#include <QApplication>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QSpacerItem>
#include <QStyle>

namespace Velmar {
namespace UIToolkit {

QString VelmarTab::mPrivateStyleSheet;

VelmarTab::VelmarTab(QWidget* parent)
    : QWidget(parent)
{
    buildForm();
    setVelmarElementName(QStringLiteral("VelmarTab"), QString());
    m_children.append(this);
    btnIcon->setIcon(QIcon(QStringLiteral(":/Resources/GUI/browser/default_page.png")));
    setText(QCoreApplication::translate("VelmarTab", "kairo_client_new_tab"));
    connect(btnClose, &QPushButton::clicked, this, &VelmarTab::onCloseButtonClicked);
}

VelmarTab::~VelmarTab() { removeElementFromChildList(this); }

void VelmarTab::buildForm()
{
    resize(191, 27);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setMinimumSize(0, 27);
    setMaximumSize(16777215, 27);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle(QCoreApplication::translate("VelmarTab", "Form"));
    horizontalLayout = new QHBoxLayout(this);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(0);
    horizontalLayout->setContentsMargins(5, 0, 10, 0);
    btnIcon = new VelmarTabIcon(this);
    btnIcon->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    horizontalLayout->addWidget(btnIcon);
    firstSpacer = new QSpacerItem(1, 1, QSizePolicy::Fixed, QSizePolicy::Minimum);
    horizontalLayout->addItem(firstSpacer);
    lblTitle = new VelmarLabel(this);
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    lblTitle->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    lblTitle->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalLayout->addWidget(lblTitle);
    horizontalLayout->addItem(new QSpacerItem(1, 1, QSizePolicy::Expanding, QSizePolicy::Minimum));
    btnClose = new VelmarTabCloseButton(this);
    btnClose->setFixedSize(12, 12);
    btnClose->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    btnClose->setFlat(true);
    horizontalLayout->addWidget(btnClose);
}

void VelmarTab::setText(const QString& text) { lblTitle->setText(text); }

QString VelmarTab::text() const { return lblTitle->text(); }

void VelmarTab::setIcon(const QIcon& icon) { btnIcon->setIcon(icon); }

QFont VelmarTab::labelFont() const { return lblTitle->font(); }

int VelmarTab::labelWidth() const { return lblTitle->width(); }

void VelmarTab::setCloseButtonVisible(bool visible) { btnClose->setVisible(visible); }

void VelmarTab::setIconVisible(bool visible) { btnIcon->setVisible(visible); }

void VelmarTab::setTitleVisible(bool visible)
{
    lblTitle->setVisible(visible);
    if (visible)
        firstSpacer->changeSize(1, 1, QSizePolicy::Fixed, QSizePolicy::Minimum);
    else
        firstSpacer->changeSize(5, 1, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout->invalidate();
}

void VelmarTab::onCloseButtonClicked() { emit closeRequested(this); }

void VelmarTab::setState(const QString& state)
{
    setProperty("state", state);
    setStyle(QApplication::style());
}

void VelmarTab::enterEvent(QEvent* e)
{
    if (property("state").toString() != QLatin1String("active")) {
        setState(QStringLiteral("hover"));
        emit enterTab();
    }
    QWidget::enterEvent(e);
}

void VelmarTab::leaveEvent(QEvent* e)
{
    if (property("state").toString() != QLatin1String("active")) {
        setState(QStringLiteral("normal"));
        emit leaveTab();
    }
    QWidget::leaveEvent(e);
}

bool VelmarTab::event(QEvent* e)
{
    VelmarUIBase::event(e);
    return QWidget::event(e);
}

void VelmarTab::paintEvent(QPaintEvent* e)
{
    VelmarUIBase::paintEvent(e);
    QWidget::paintEvent(e);
}

QString& VelmarTab::getElementStyleSheet()
{
    if (mPrivateStyleSheet.isEmpty())
        mPrivateStyleSheet = loadPrivateStyleSheet(mStyleSheetPath, mElementName, mSubElementName);
    return mPrivateStyleSheet;
}

void VelmarTab::prepForStyleReload() { mPrivateStyleSheet.clear(); }

} // namespace UIToolkit
} // namespace Velmar
