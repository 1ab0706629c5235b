#include "UIToolkit/VelmarTransferBar.h"

#include "UIToolkit/VelmarProgressBar.h"

#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace Velmar {
namespace UIToolkit {

struct VelmarTransferBarForm {
    QLabel* lblTitle = nullptr;
    QLabel* lblState = nullptr;
    VelmarProgressBar* progressBar = nullptr;
    QLabel* lblCompleted = nullptr;
    QLabel* lblRate = nullptr;
    QLabel* lblTimeRemaining = nullptr;

    void setupUi(QWidget* form);
};

namespace {

QLabel* AddLabel(QWidget* parent, QHBoxLayout* layout, const char* name, Qt::Alignment alignment)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    QFont font = label->font();
    font.setStyleStrategy(QFont::PreferAntialias);
    label->setFont(font);
    label->setAlignment(alignment);
    layout->addWidget(label);
    return label;
}

QFrame* AddFrame(QWidget* parent, QVBoxLayout* column, const char* name, int minimumHeight)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(QLatin1String(name));
    frame->setMinimumHeight(minimumHeight);
    column->addWidget(frame);
    return frame;
}

} // namespace

void VelmarTransferBarForm::setupUi(QWidget* form)
{
    if (form->objectName().isEmpty())
        form->setObjectName(QStringLiteral("VelmarTransferBar"));
    form->setWindowTitle(QStringLiteral("Form"));
    form->resize(438, 64);
    form->setMinimumSize(300, 64);
    form->setMaximumSize(16777215, 64);
    auto* grid = new QGridLayout(form);
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    auto* column = new QVBoxLayout();
    column->setSpacing(0);
    grid->addLayout(column, 0, 0);

    QFrame* top = AddFrame(form, column, "frameTopLabels", 0);
    auto* topLayout = new QHBoxLayout(top);
    topLayout->setObjectName(QStringLiteral("layoutTopLabels"));
    topLayout->setSpacing(15);
    topLayout->setContentsMargins(1, 0, 1, 6);
    lblTitle = AddLabel(top, topLayout, "lblTitle", Qt::AlignLeft | Qt::AlignBottom);
    lblState = AddLabel(top, topLayout, "lblState", Qt::AlignRight | Qt::AlignBottom);

    QFrame* middle = AddFrame(form, column, "frameProgressBar", 26);
    auto* middleLayout = new QHBoxLayout(middle);
    middleLayout->setObjectName(QStringLiteral("horizontalLayout"));
    middleLayout->setSpacing(2);
    middleLayout->setContentsMargins(0, 0, 0, 0);
    progressBar = new VelmarProgressBar(middle);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    progressBar->setMinimumSize(100, 21);
    progressBar->setMaximumSize(16777215, 21);
    progressBar->setValue(0);
    middleLayout->addWidget(progressBar);

    QFrame* bottom = AddFrame(form, column, "frameBottomLabels", 17);
    auto* bottomLayout = new QHBoxLayout(bottom);
    bottomLayout->setObjectName(QStringLiteral("layoutBottomLabels"));
    bottomLayout->setSpacing(0);
    bottomLayout->setContentsMargins(1, 4, 1, 0);
    lblCompleted = AddLabel(bottom, bottomLayout, "lblCompleted", Qt::AlignLeft | Qt::AlignVCenter);
    lblRate = AddLabel(bottom, bottomLayout, "lblRate", Qt::AlignCenter);
    lblTimeRemaining = AddLabel(bottom, bottomLayout, "lblTimeRemaining", Qt::AlignRight | Qt::AlignVCenter);
}

QString VelmarTransferBar::mPrivateStyleSheet;

VelmarTransferBar::VelmarTransferBar(QWidget* parent)
    : QWidget(parent)
    , mUi(new VelmarTransferBarForm)
{
    mUi->setupUi(this);
    setVelmarElementName(QStringLiteral("VelmarTransferBar"), QString());
    m_children.append(this);
    setAttribute(Qt::WA_TranslucentBackground);
}

VelmarTransferBar::~VelmarTransferBar()
{
    removeElementFromChildList(this);
    delete mUi;
}

QString& VelmarTransferBar::getElementStyleSheet()
{
    if (mPrivateStyleSheet.isEmpty())
        mPrivateStyleSheet = loadPrivateStyleSheet(mStyleSheetPath, mElementName, mSubElementName);
    return mPrivateStyleSheet;
}

void VelmarTransferBar::prepForStyleReload() { mPrivateStyleSheet.clear(); }

void VelmarTransferBar::setTitle(const QString& text)
{
    mTitle = text;
    mUi->lblTitle->setText(text);
}

void VelmarTransferBar::setState(const QString& text)
{
    mState = text;
    mUi->lblState->setText(text);
}

void VelmarTransferBar::setCompleted(const QString& text)
{
    mCompleted = text;
    mUi->lblCompleted->setText(text);
}

void VelmarTransferBar::setRate(const QString& text)
{
    mRate = text;
    mUi->lblRate->setText(text);
}

void VelmarTransferBar::setTimeRemaining(const QString& text)
{
    mTimeRemaining = text;
    mUi->lblTimeRemaining->setText(text);
}

void VelmarTransferBar::setValue(double value) { mUi->progressBar->setValue(value); }

void VelmarTransferBar::setValue(int value) { mUi->progressBar->setValue(value); }

double VelmarTransferBar::getValue() const { return mUi->progressBar->getValue(); }

VelmarProgressBar* VelmarTransferBar::getProgressBar() const { return mUi->progressBar; }

bool VelmarTransferBar::event(QEvent* e)
{
    VelmarUIBase::event(e);
    return QWidget::event(e);
}

void VelmarTransferBar::paintEvent(QPaintEvent* e)
{
    VelmarUIBase::paintEvent(e);
    QWidget::paintEvent(e);
}

} // namespace UIToolkit
} // namespace Velmar
