#include "UIToolkit/VelmarSurveyWidget.h"

#include "UIToolkit/VelmarLabel.h"
#include "UIToolkit/VelmarRadioButton.h"

#include <QCoreApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace Velmar {
namespace UIToolkit {

namespace {

const char* const kWords[11] = {"zero", "one", "two", "three", "four", "five",
                                "six",  "seven", "eight", "nine", "ten"};

QString Translated(const char* text) { return QCoreApplication::translate("VelmarSurveyWidget", text); }

VelmarLabel* Caption(QWidget* parent, const char* name, const char* text)
{
    auto* label = new VelmarLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setLabelType(VelmarLabel::DialogDescription);
    label->setWordWrap(true);
    label->setMinimumWidth(185);
    label->setText(Translated(text));
    return label;
}

} // namespace

QString VelmarSurveyWidget::mPrivateStyleSheet;

VelmarSurveyWidget::VelmarSurveyWidget(QWidget* parent)
    : QWidget(parent)
{
    setupForm();
    setVelmarElementName(QStringLiteral("VelmarSurveyWidget"), QString());
    m_children.append(this);
    for (VelmarRadioButton* button : mButtons)
        connect(button, &QAbstractButton::toggled, this, &VelmarSurveyWidget::btnToggled);
}

VelmarSurveyWidget::~VelmarSurveyWidget() { removeElementFromChildList(this); }

void VelmarSurveyWidget::setupForm()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("VelmarSurveyWidget"));
    auto* column = new QVBoxLayout(this);
    column->setObjectName(QStringLiteral("verticalLayout_12"));
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);

    auto* captions = new QHBoxLayout();
    captions->setObjectName(QStringLiteral("labelHorizontalLayout"));
    mNotLikelyLabel = Caption(this, "notLikelyLabel", "kairo_client_not_at_all");
    captions->addWidget(mNotLikelyLabel);
    captions->addItem(new QSpacerItem(20, 2, QSizePolicy::Expanding, QSizePolicy::Minimum));
    mExtremelyLikelyLabel = Caption(this, "extremelyLikelyLabel", "kairo_client_extremely_likely");
    mExtremelyLikelyLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    captions->addWidget(mExtremelyLikelyLabel);
    column->addLayout(captions);

    auto* buttons = new QHBoxLayout();
    buttons->setObjectName(QStringLiteral("buttonHorizontalLayout"));
    buttons->setSpacing(0);
    buttons->setContentsMargins(0, buttons->contentsMargins().top(), 0, buttons->contentsMargins().bottom());
    buttons->addItem(new QSpacerItem(10, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    for (int value = 0; value <= 10; ++value) {
        const QString word = QLatin1String(kWords[value]);
        if (value > 0)
            buttons->addItem(new QSpacerItem(10, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        auto* cell = new QVBoxLayout();
        cell->setObjectName(word + QStringLiteral("VerticalLayout"));
        cell->setSpacing(0);
        mButtons[value] = new VelmarRadioButton(this);
        mButtons[value]->setObjectName(word + QStringLiteral("RB"));
        cell->addWidget(mButtons[value], 0, Qt::AlignHCenter);
        auto* number = new VelmarLabel(this);
        number->setObjectName(word + QStringLiteral("Label"));
        number->setLabelType(VelmarLabel::DialogFieldName);
        number->setTextFormat(Qt::AutoText);
        number->setAlignment(Qt::AlignCenter);
        number->setMaximumSize(30, 20);
        number->setText(Translated(QByteArray::number(value).constData()));
        cell->addWidget(number, 0, Qt::AlignHCenter);
        buttons->addLayout(cell);
    }
    buttons->addItem(new QSpacerItem(10, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    column->addLayout(buttons);
}

QString& VelmarSurveyWidget::getElementStyleSheet()
{
    // The toolkit carries no sheet for this element; only a path would be read.
    if (mPrivateStyleSheet.isEmpty() && !mStyleSheetPath.isEmpty() && QFile::exists(mStyleSheetPath))
        mPrivateStyleSheet = loadPrivateStyleSheet(mStyleSheetPath, mElementName, mSubElementName);
    return mPrivateStyleSheet;
}

void VelmarSurveyWidget::prepForStyleReload() { mPrivateStyleSheet.clear(); }

void VelmarSurveyWidget::setResult(short result)
{
    if (result >= 0 && result <= 10) {
        mButtons[result]->setChecked(true);
        return;
    }
    // An exclusive radio button refuses to be unchecked; the scale is cleared for real, so that no
    // button stays checked beside a result of -1.
    for (VelmarRadioButton* button : mButtons) {
        QSignalBlocker quiet(button);
        const bool exclusive = button->autoExclusive();
        button->setAutoExclusive(false);
        button->setChecked(false);
        button->setAutoExclusive(exclusive);
    }
    mResult = -1;
}

void VelmarSurveyWidget::btnToggled(bool checked)
{
    if (checked) {
        mResult = 10;
        for (int value = 0; value < 10; ++value) {
            if (sender() == mButtons[value])
                mResult = static_cast<short>(value);
        }
    } else {
        mResult = -1;
    }
    emit resultChanged(mResult);
}

void VelmarSurveyWidget::resizeEvent(QResizeEvent* e)
{
    const int captionWidth = (e->size().width() - 20) / 2;
    mNotLikelyLabel->setFixedWidth(captionWidth);
    mExtremelyLikelyLabel->setFixedWidth(captionWidth);
    QWidget::resizeEvent(e);
}

bool VelmarSurveyWidget::event(QEvent* e)
{
    VelmarUIBase::event(e);
    return QWidget::event(e);
}

} // namespace UIToolkit
} // namespace Velmar
