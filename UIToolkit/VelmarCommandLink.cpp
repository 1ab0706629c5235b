#include "UIToolkit/VelmarCommandLink.h"

#include "UIToolkit/VelmarLabel.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPixmap>
#include <QVBoxLayout>

namespace Velmar {
namespace UIToolkit {

QString VelmarCommandLink::mPrivateStyleSheet;

namespace {
// The text column's width and an unbounded height for measuring the text.
constexpr int kLinkTextWidth = 334;
constexpr int kLinkTextHeight = 32000;
constexpr int kLinkMinTitleHeight = 26;
} // namespace

VelmarCommandLink::VelmarCommandLink(QWidget* parent)
    : QPushButton(parent)
{
    init();
}

VelmarCommandLink::VelmarCommandLink(const QString& text, QWidget* parent)
    : QPushButton(parent)
{
    init();
    setText(text);
}

VelmarCommandLink::VelmarCommandLink(const QString& text, const QString& description, QWidget* parent)
    : QPushButton(parent)
{
    init();
    setText(text);
    setDescription(description);
}

VelmarCommandLink::~VelmarCommandLink() { removeElementFromChildList(this); }

void VelmarCommandLink::buildForm()
{
    resize(396, 64);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
    setMinimumSize(540, 0);
    setMaximumSize(540, 16777215);
    QFont formFont = font();
    formFont.setStyleStrategy(QFont::PreferAntialias);
    setFont(formFont);
    setMouseTracking(true);
    setFocusPolicy(Qt::TabFocus);

    gridLayout = new QGridLayout(this);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setSpacing(0);
    gridLayout->setContentsMargins(30, 26, 30, 26);
    gridLayout->setSizeConstraint(QLayout::SetNoConstraint);

    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("horizontalLayout"));
    row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    gridLayout->addWidget(row, 0, 0);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setObjectName(QStringLiteral("horizontalLayout_3"));
    rowLayout->setSpacing(25);
    rowLayout->setContentsMargins(0, 0, 0, 0);

    auto* iconLayout = new QVBoxLayout();
    iconLayout->setObjectName(QStringLiteral("iconLayout"));
    iconLayout->setContentsMargins(0, 3, 0, 0);
    auto* lblIcon = new QLabel(row);
    lblIcon->setObjectName(QStringLiteral("lblIcon"));
    lblIcon->setFixedSize(30, 30);
    lblIcon->setFrameShape(QFrame::NoFrame);
    lblIcon->setTextInteractionFlags(Qt::NoTextInteraction);
    lblIcon->setPixmap(QPixmap(QStringLiteral(":/VelmarCommonControls/VelmarCommandLink/commandlink_icon.png")));
    iconLayout->addWidget(lblIcon);
    iconLayout->addStretch();
    rowLayout->addLayout(iconLayout);

    auto* textLayout = new QVBoxLayout();
    textLayout->setObjectName(QStringLiteral("textLayout"));
    textLayout->setSpacing(4);
    lblText = new VelmarLabel(row);
    lblText->setObjectName(QStringLiteral("lblText"));
    lblText->setLabelType(VelmarLabel::DialogFieldName);
    lblText->setMinimumHeight(16);
    QFont title(QStringLiteral("Arial"));
    title.setBold(true);
    title.setWeight(75);
    lblText->setFont(title);
    lblText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblText->setWordWrap(true);
    textLayout->addWidget(lblText);
    lblDescription = new VelmarLabel(row);
    lblDescription->setObjectName(QStringLiteral("lblDescription"));
    lblDescription->setLabelType(VelmarLabel::DialogDescription);
    QFont description(QStringLiteral("Arial"));
    description.setWeight(50);
    lblDescription->setFont(description);
    lblDescription->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblDescription->setWordWrap(true);
    textLayout->addWidget(lblDescription, 1);
    rowLayout->addLayout(textLayout, 1);
}

void VelmarCommandLink::init()
{
    buildForm();
    setVelmarElementName(QStringLiteral("VelmarCommandLink"), QString());
    m_children.append(this);
    setAttribute(Qt::WA_TranslucentBackground);
    mFixedHeight = false;
    mText.clear();
    mDescription.clear();
}

void VelmarCommandLink::setText(const QString& text)
{
    mText = text;
    lblText->setText(text);
    updateFixedHeight();
    adjustSize();
}

void VelmarCommandLink::setDescription(const QString& description)
{
    mDescription = description;
    lblDescription->setText(description);
    updateFixedHeight();
    adjustSize();
}

void VelmarCommandLink::setFixedHeightProp(bool on)
{
    mFixedHeight = on;
    updateFixedHeight();
}

QFont VelmarCommandLink::titleFont() const { return lblText->font(); }

QFont VelmarCommandLink::descriptionFont() const { return lblDescription->font(); }

int VelmarCommandLink::getWidgetHeight() const
{
    const QRect area(0, 0, kLinkTextWidth, kLinkTextHeight);
    int height = QFontMetrics(titleFont()).boundingRect(area, Qt::AlignLeft | Qt::AlignTop, mText).height();
    height = qMax(height, kLinkMinTitleHeight);
    if (!mDescription.isEmpty())
        height += QFontMetrics(descriptionFont())
                      .boundingRect(area, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, mDescription)
                      .height();
    const QMargins margins = gridLayout->contentsMargins();
    return height + margins.top() + margins.bottom();
}

void VelmarCommandLink::updateFixedHeight()
{
    if (mFixedHeight) {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        const int height = getWidgetHeight();
        setMinimumHeight(height);
        setMaximumHeight(height);
    } else {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
        setMinimumHeight(0);
        setMaximumHeight(16777215);
    }
    updateGeometry();
    update();
}

QSize VelmarCommandLink::sizeHint() const { return QSize(width(), getWidgetHeight()); }

QSize VelmarCommandLink::minimumSizeHint() const { return QSize(width(), getWidgetHeight()); }

QString& VelmarCommandLink::getElementStyleSheet()
{
    if (mPrivateStyleSheet.isEmpty())
        mPrivateStyleSheet = loadPrivateStyleSheet(mStyleSheetPath, mElementName, mSubElementName);
    return mPrivateStyleSheet;
}

void VelmarCommandLink::prepForStyleReload() { mPrivateStyleSheet.clear(); }

void VelmarCommandLink::changeLang(QString lang) { changeCurrentLang(lang); }

bool VelmarCommandLink::event(QEvent* e)
{
    VelmarUIBase::event(e);
    return QPushButton::event(e);
}

void VelmarCommandLink::paintEvent(QPaintEvent* e)
{
    VelmarUIBase::paintEvent(e);
    QPushButton::paintEvent(e);
}

} // namespace UIToolkit
} // namespace Velmar
