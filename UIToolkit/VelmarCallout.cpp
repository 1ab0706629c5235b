#include "UIToolkit/VelmarCallout.h"

#include "UIToolkit/VelmarCalloutIconTemplate.h"
#include "UIToolkit/VelmarCalloutIconTemplateContentLine.h"
#include "UIToolkit/VelmarLabel.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace Velmar {
namespace UIToolkit {

struct VelmarCalloutForm {
    QGridLayout* gridLayout = nullptr;
    QHBoxLayout* carrotTopLayout = nullptr;
    QSpacerItem* topLeftSpacer = nullptr;
    QLabel* carrotTop = nullptr;
    QSpacerItem* topRightSpacer = nullptr;
    QWidget* contentArea = nullptr;
    QVBoxLayout* contentLayout = nullptr;
    QHBoxLayout* carrotBottomLayout = nullptr;
    QSpacerItem* bottomLeftSpacer = nullptr;
    QLabel* carrotBottom = nullptr;
    QSpacerItem* bottomRightSpacer = nullptr;

    void setupUi(QDialog* callout);
};

namespace {

QSpacerItem* NewSpacer() { return new QSpacerItem(1, 1, QSizePolicy::Expanding, QSizePolicy::Minimum); }

QHBoxLayout* CarrotRow(QDialog* callout, const char* name, const char* labelName, QSpacerItem*& left,
                       QLabel*& label, QSpacerItem*& right)
{
    auto* row = new QHBoxLayout();
    row->setObjectName(QLatin1String(name));
    row->setSpacing(0);
    row->setContentsMargins(0, 0, 0, 0);
    left = NewSpacer();
    label = new QLabel(callout);
    label->setObjectName(QLatin1String(labelName));
    right = NewSpacer();
    row->addItem(left);
    row->addWidget(label);
    row->addItem(right);
    return row;
}

const char kTitleDocument[] =
    "<html><head><meta name=\"qrichtext\" content=\"1\" /><style type=\"text/css\">\n"
    "body { margin:0; padding:0; color: #2896CE; white-space: pre-wrap; }\n"
    "</style></head><body>%1</body></html>";

} // namespace

void VelmarCalloutForm::setupUi(QDialog* callout)
{
    if (callout->objectName().isEmpty())
        callout->setObjectName(QStringLiteral("VelmarCallout"));
    gridLayout = new QGridLayout(callout);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setHorizontalSpacing(0);
    gridLayout->setVerticalSpacing(0);
    gridLayout->setContentsMargins(7, 0, 10, 0);
    carrotTopLayout = CarrotRow(callout, "carrotTopLayout", "carrotTop", topLeftSpacer, carrotTop, topRightSpacer);
    gridLayout->addLayout(carrotTopLayout, 0, 0, 2, 1);
    contentArea = new QWidget(callout);
    contentArea->setObjectName(QStringLiteral("contentArea"));
    contentLayout = new QVBoxLayout(contentArea);
    contentLayout->setObjectName(QStringLiteral("contentLayout"));
    contentLayout->setSpacing(0);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout->addWidget(contentArea, 1, 0, 3, 1);
    carrotBottomLayout = CarrotRow(callout, "carrotBottomLayout", "carrotBottom", bottomLeftSpacer, carrotBottom,
                                   bottomRightSpacer);
    gridLayout->addLayout(carrotBottomLayout, 3, 0, 2, 1);
    gridLayout->setRowStretch(2, 3);
    gridLayout->setRowMinimumHeight(0, 12);
    gridLayout->setRowMinimumHeight(4, 12);
}

QString VelmarCallout::mPrivateStyleSheet;

VelmarCallout::VelmarCallout(const CalloutTemplate& calloutTemplate)
    : QDialog(nullptr)
{
    construct(calloutTemplate);
}

VelmarCallout::VelmarCallout(const QString& bindWidgetName, const CalloutTemplate& calloutTemplate)
    : QDialog(nullptr)
{
    construct(calloutTemplate);
    setBindWidget(bindWidgetName);
}

VelmarCallout::VelmarCallout(QWidget* bindWidget, const CalloutTemplate& calloutTemplate)
    : QDialog(nullptr)
{
    construct(calloutTemplate);
    setBindWidget(bindWidget);
}

void VelmarCallout::construct(const CalloutTemplate& calloutTemplate)
{
    // Without a window type: once inside the bound widget's window it is a plain child.
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint);
    mUi = new VelmarCalloutForm;
    mUi->setupUi(this);
    setVelmarElementName(QStringLiteral("VelmarCallout"), QString());
    m_children.append(this);
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setCalloutTemplate(calloutTemplate);
}

VelmarCallout::~VelmarCallout()
{
    disconnect();
    unwatch();
    if (mContent) {
        mUi->contentLayout->removeWidget(mContent);
        mContent->deleteLater();
        mContent = nullptr;
    }
    removeElementFromChildList(this);
    delete mUi;
}

QString& VelmarCallout::getElementStyleSheet()
{
    if (mPrivateStyleSheet.isEmpty())
        mPrivateStyleSheet = loadPrivateStyleSheet(mStyleSheetPath, mElementName, mSubElementName);
    return mPrivateStyleSheet;
}

void VelmarCallout::prepForStyleReload() { mPrivateStyleSheet.clear(); }

void VelmarCallout::setCalloutTemplate(const CalloutTemplate& calloutTemplate)
{
    mTemplate = calloutTemplate;
    struct Row {
        CalloutTemplate value;
        const char* name;
        int rowHeight;
        int margin[4];
    };
    static const Row kRows[] = {
        {Callout_Plain, "plain", 9, {1, 1, 1, 1}},
        {Callout_BlueBorder, "blue-border", 12, {3, 3, 3, 3}},
        {Callout_Grey, "grey", 9, {10, 5, 10, 5}},
    };
    setProperty("template", QVariant());
    for (const Row& row : kRows) {
        if (row.value != calloutTemplate)
            continue;
        setProperty("template", QString::fromLatin1(row.name));
        mUi->gridLayout->setRowMinimumHeight(0, row.rowHeight);
        mUi->gridLayout->setRowMinimumHeight(4, row.rowHeight);
        mUi->contentLayout->setContentsMargins(row.margin[0], row.margin[1], row.margin[2], row.margin[3]);
    }
    setStyleSheet(styleSheet());
}

void VelmarCallout::unwatch()
{
    if (mBindWidget)
        mBindWidget->removeEventFilter(this);
    if (mBindWindow)
        mBindWindow->removeEventFilter(this);
    if (mBindWidget)
        disconnect(mBindWidget, &QObject::destroyed, this, &VelmarCallout::dyingFromParent);
}

void VelmarCallout::setBindWidget(QWidget* widget)
{
    // A previous bound widget no longer steers this callout.
    unwatch();
    mBindWidget = widget;
    mBindWindow = nullptr;
    if (!widget)
        return;
    QWidget* window = widget->window();
    if (!window)
        return;
    mBindWindow = window;
    setParent(window);
    window->installEventFilter(this);
    widget->installEventFilter(this);
    connect(widget, &QObject::destroyed, this, &VelmarCallout::dyingFromParent);
    positionToBinded();
}

void VelmarCallout::setBindWidget(const QString& objectName)
{
    QWidget* found = nullptr;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        found = window->findChild<QWidget*>(objectName);
        if (found)
            break;
    }
    setBindWidget(found);
}

QString VelmarCallout::bindWidgetName() const { return mBindWidget ? mBindWidget->objectName() : QString(); }

VelmarCallout::Placement VelmarCallout::placementFor(QWidget* bound, QWidget* window) const
{
    const int w = width();
    const QPoint anchor = bound->mapTo(window, QPoint(0, 0)) + QPoint(bound->width() / 2, bound->height());
    Placement placement{anchor - QPoint(w / 2, 0), QString(), QString(), false, false};
    if (window->width() < w + placement.position.x()) {
        // It would leave the window on the right: the carrot goes to the bubble's right end.
        placement.position = anchor - QPoint(w - 9, 0);
        placement.direction = QStringLiteral("right");
        placement.rightFixed = true;
        if (placement.position.x() < 0) {
            // The window is narrower than the bubble: centred, carrot in the middle.
            placement.position.setX((window->width() - w) / 2);
            placement.direction.clear();
            placement.rightFixed = false;
        }
    } else if (placement.position.x() < 0) {
        placement.position = anchor;
        placement.direction = QStringLiteral("left");
        placement.leftFixed = true;
    }
    if (placement.position.y() < window->height() - height()) {
        placement.level = QStringLiteral("top");
    } else {
        placement.level = QStringLiteral("bottom");
        placement.position.setY(anchor.y() - bound->height() - height());
    }
    return placement;
}

void VelmarCallout::applyPlacement(const Placement& placement)
{
    const QVariant direction = placement.direction.isEmpty() ? QVariant() : QVariant(placement.direction);
    if (property("direction") != direction || property("level").toString() != placement.level) {
        const QSizePolicy::Policy left = placement.leftFixed ? QSizePolicy::Fixed : QSizePolicy::Expanding;
        const QSizePolicy::Policy right = placement.rightFixed ? QSizePolicy::Fixed : QSizePolicy::Expanding;
        mUi->topLeftSpacer->changeSize(0, 0, left, QSizePolicy::Minimum);
        mUi->bottomLeftSpacer->changeSize(0, 0, left, QSizePolicy::Minimum);
        mUi->topRightSpacer->changeSize(0, 0, right, QSizePolicy::Minimum);
        mUi->bottomRightSpacer->changeSize(0, 0, right, QSizePolicy::Minimum);
        mUi->carrotTopLayout->invalidate();
        mUi->carrotBottomLayout->invalidate();
        setProperty("direction", direction);
        setProperty("level", placement.level);
        setStyleSheet(styleSheet());
        if (mContent) {
            mContent->setProperty("direction", direction);
            mContent->setProperty("level", placement.level);
            mContent->setStyleSheet(mContent->styleSheet());
        }
    }
    mUi->carrotTop->setVisible(placement.level == QLatin1String("top"));
    mUi->carrotBottom->setVisible(placement.level == QLatin1String("bottom"));
    move(placement.position);
}

void VelmarCallout::positionToBinded()
{
    if (!mBindWidget || !mBindWindow)
        return;
    setUpdatesEnabled(false);
    applyPlacement(placementFor(mBindWidget, mBindWindow));
    setUpdatesEnabled(true);
}

void VelmarCallout::setContent(QWidget* content)
{
    if (!content)
        return;
    if (mContent) {
        mUi->contentLayout->removeWidget(mContent);
        mContent->deleteLater();
    }
    mContent = content;
    mUi->contentLayout->addWidget(content, 1);
    mUi->carrotTop->raise();
    mUi->carrotBottom->raise();
    adjustSize();
}

void VelmarCallout::removeContent()
{
    if (!mContent)
        return;
    mUi->contentLayout->removeWidget(mContent);
    mContent->deleteLater();
    mContent = nullptr;
}

QWidget* VelmarCallout::takeContent()
{
    QWidget* content = mContent;
    if (!content)
        return nullptr;
    mUi->contentLayout->removeWidget(content);
    content->setParent(nullptr);
    mContent = nullptr;
    return content;
}

QString VelmarCallout::formatTitleForBlue(const QString& title, const QString& suffix)
{
    return QString::fromLatin1(kTitleDocument).arg(title) + suffix;
}

namespace {

template <typename Bind, typename Content>
VelmarCallout* IconTemplateCallout(Bind bind, const QString& title, const QString& suffix, const Content& content)
{
    auto* iconTemplate = new VelmarCalloutIconTemplate();
    iconTemplate->setTitle(VelmarCallout::formatTitleForBlue(title, suffix));
    iconTemplate->setContent(content);
    auto* callout = new VelmarCallout(bind, VelmarCallout::Callout_BlueBorder);
    callout->setContent(iconTemplate);
    QObject::connect(iconTemplate, &VelmarCalloutIconTemplate::closeClicked, callout, &QDialog::reject);
    return callout;
}

} // namespace

VelmarCallout* VelmarCallout::calloutIconTemplate(const QString& bindWidgetName, const QString& title,
                                                  const QString& suffix, QWidget* content)
{
    return IconTemplateCallout(bindWidgetName, title, suffix, content);
}

VelmarCallout* VelmarCallout::calloutIconTemplate(QWidget* bindWidget, const QString& title, const QString& suffix,
                                                  QWidget* content)
{
    return IconTemplateCallout(bindWidget, title, suffix, content);
}

VelmarCallout* VelmarCallout::calloutIconTemplate(const QString& bindWidgetName, const QString& title,
                                                  const QString& suffix,
                                                  const QList<VelmarCalloutIconTemplateContentLine*>& content)
{
    return IconTemplateCallout(bindWidgetName, title, suffix, content);
}

VelmarCallout* VelmarCallout::calloutIconTemplate(QWidget* bindWidget, const QString& title, const QString& suffix,
                                                  const QList<VelmarCalloutIconTemplateContentLine*>& content)
{
    return IconTemplateCallout(bindWidget, title, suffix, content);
}

VelmarCallout* VelmarCallout::infoTipTemplate(QWidget* bindWidget, const QString& text)
{
    auto* label = new VelmarLabel();
    label->setSpecialColorStyle(VelmarLabel::Color_White);
    label->ensurePolished();
    label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    const int windowWidth = bindWidget && bindWidget->window() ? bindWidget->window()->width() : 0;
    if (windowWidth < QFontMetrics(label->font()).horizontalAdvance(text)) {
        label->setWordWrap(true);
        label->setMaximumWidth(280);
    }
    label->setText(text);
    return infoTipTemplate(bindWidget, label);
}

VelmarCallout* VelmarCallout::infoTipTemplate(QWidget* bindWidget, QWidget* content)
{
    auto* callout = new VelmarCallout(bindWidget, Callout_Grey);
    callout->setContent(content);
    return callout;
}

bool VelmarCallout::eventFilter(QObject* watched, QEvent* e)
{
    if (mBindWidget && watched == mBindWidget) {
        if (e->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
            unwatch();
            accept();
        }
    } else if (mBindWindow && watched == mBindWindow) {
        if (e->type() == QEvent::Resize || e->type() == QEvent::LayoutRequest)
            positionToBinded();
    }
    return false;
}

bool VelmarCallout::event(QEvent* e)
{
    VelmarUIBase::event(e);
    return QDialog::event(e);
}

void VelmarCallout::paintEvent(QPaintEvent* e)
{
    VelmarUIBase::paintEvent(e);
    QDialog::paintEvent(e);
}

} // namespace UIToolkit
} // namespace Velmar
