#include "UIToolkit/TestBedDialog.h"

#include "UIToolkit/VelmarCheckButton.h"
#include "UIToolkit/VelmarCloseButton.h"
#include "UIToolkit/VelmarCommandLink.h"
#include "UIToolkit/VelmarDropdown.h"
#include "UIToolkit/VelmarIconButton.h"
#include "UIToolkit/VelmarLabel.h"
#include "UIToolkit/VelmarMsgBox.h"
#include "UIToolkit/VelmarProgressBar.h"
#include "UIToolkit/VelmarPushButton.h"
#include "UIToolkit/VelmarRadioButton.h"
#include "UIToolkit/VelmarScrollableMsgBox.h"
#include "UIToolkit/VelmarSingleLineEdit.h"
#include "UIToolkit/WebEngineModule.h"
#include "UIToolkit/VelmarTransferBar.h"
#include "UIToolkit/VelmarValidationContainer.h"
#include "UIToolkit/VelmarWindow.h"

#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace Velmar::UIToolkit;

struct TestBedDialogForm {
    VelmarCloseButton* closeButton = nullptr;
    QTabWidget* tabWidget = nullptr;
    VelmarTransferBar* transferBar = nullptr;
    VelmarValidationContainer* radioButtonValidation = nullptr;
    VelmarValidationContainer* editValidation = nullptr;
    VelmarSingleLineEdit* editValidationEdit = nullptr;
    VelmarSingleLineEdit* searchEdit = nullptr;
    VelmarRadioButton* normalRadio = nullptr;
    VelmarRadioButton* validRadio = nullptr;
    VelmarRadioButton* validatingRadio = nullptr;
    VelmarRadioButton* invalidRadio = nullptr;
    VelmarPushButton* firstOk = nullptr;
    VelmarRadioButton* bannerError = nullptr;
    VelmarRadioButton* bannerSuccess = nullptr;
    VelmarRadioButton* bannerInfo = nullptr;
    VelmarRadioButton* bannerNotice = nullptr;
    VelmarPushButton* errorBannerButton = nullptr;
    VelmarPushButton* msgBannerButton = nullptr;
    VelmarRadioButton* iconNone = nullptr;
    VelmarRadioButton* iconSuccess = nullptr;
    VelmarRadioButton* iconError = nullptr;
    VelmarRadioButton* iconInfo = nullptr;
    VelmarRadioButton* iconNotice = nullptr;
    VelmarLabel* windowMsgBox = nullptr;
    VelmarLabel* windowScrollableMsgBox = nullptr;
    VelmarLabel* windowScrollable = nullptr;
    VelmarLabel* windowWebContent = nullptr;

    void setupUi(QWidget* dialog);

private:
    QVBoxLayout* addPage(const char* title, const char* heading);
    void labelsPage();
    void progressPage();
    void transferPage();
    void spinnersPage();
    void validationPage();
    void checkboxesPage();
    void radioButtonsPage();
    void singleLinePage();
    void pushButtonPage();
    void iconButtonPage();
    void commandLinksPage();
    void dropDownPage();
    void typesPage();
    void hyperlinkPage();
    void windowsPage();
};

namespace {

const char kPlaceholder[] =
    "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore "
    "et dolore magna aliqua.";
const char kLongPlaceholder[] =
    "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore "
    "et dolore magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation ullamco laboris nisi ut "
    "aliquip ex ea commodo consequat.\n\nDuis aute irure dolor in reprehenderit in voluptate velit esse "
    "cillum dolore eu fugiat nulla pariatur. Excepteur sint occaecat cupidatat non proident, sunt in culpa "
    "qui officia deserunt mollit anim id est laborum.\n\nSed ut perspiciatis unde omnis iste natus error "
    "sit voluptatem accusantium doloremque laudantium, totam rem aperiam, eaque ipsa quae ab illo inventore "
    "veritatis et quasi architecto beatae vitae dicta sunt explicabo.";

VelmarLabel* NewLabel(QWidget* parent, VelmarLabel::LabelType type, const QString& text)
{
    auto* label = new VelmarLabel(parent);
    label->setLabelType(type);
    label->setText(text);
    return label;
}

template <typename Button>
Button* NewButton(QWidget* parent, const char* text, QLayout* layout)
{
    auto* button = new Button(parent);
    button->setText(QString::fromLatin1(text));
    layout->addWidget(button);
    return button;
}

// The corner content of the message-box samples: two console account names.
QWidget* SampleCorner()
{
    return NewLabel(nullptr, VelmarLabel::DialogSmall,
                    QStringLiteral("Console account: SampleGamer01\nLinked account: sample.player"));
}

// The content button of the message-box samples.
VelmarPushButton* SampleContentButton()
{
    auto* button = new VelmarPushButton();
    button->setText(QStringLiteral("Content Button"));
    return button;
}

// A message-box sample's corner content and its Submit and Cancel, both closing it; then shown.
void ShowMessageBoxSample(VelmarWindow* window)
{
    window->setCornerContent(SampleCorner());
    for (auto which : {QDialogButtonBox::Ok, QDialogButtonBox::Cancel}) {
        if (VelmarPushButton* button = window->button(which))
            QObject::connect(button, &QPushButton::clicked, window, &QWidget::close);
    }
    window->showWindow();
}

} // namespace

QVBoxLayout* TestBedDialogForm::addPage(const char* title, const char* heading)
{
    auto* page = new QWidget();
    page->setObjectName(QString::fromLatin1(title).remove(QLatin1Char(' ')) + QStringLiteral("Page"));
    auto* layout = new QVBoxLayout(page);
    if (heading)
        layout->addWidget(NewLabel(page, VelmarLabel::DialogTitle, QString::fromLatin1(heading)));
    tabWidget->addTab(page, QString::fromLatin1(title));
    return layout;
}

void TestBedDialogForm::labelsPage()
{
    QVBoxLayout* layout = addPage("VelmarLabels", nullptr);
    QWidget* page = layout->parentWidget();
    layout->addWidget(NewLabel(page, VelmarLabel::DialogTitle, QStringLiteral("Velmar UI Toolkit")));
    VelmarLabel* description = NewLabel(page, VelmarLabel::DialogDescription, QString::fromLatin1(kPlaceholder));
    description->setWordWrap(true);
    layout->addWidget(description);
    layout->addStretch();
}

void TestBedDialogForm::progressPage()
{
    QVBoxLayout* layout = addPage("ProgressBar", "Progress Bars");
    QWidget* page = layout->parentWidget();
    auto addBar = [&](const char* caption, double value) {
        if (caption)
            layout->addWidget(NewLabel(page, VelmarLabel::DialogFieldName, QString::fromLatin1(caption)));
        auto* bar = new VelmarProgressBar(page);
        bar->setValue(value);
        layout->addWidget(bar);
        return bar;
    };
    addBar(nullptr, 30);
    addBar("Paused", 40)->setPaused(true);
    VelmarProgressBar* disk = addBar(nullptr, 40);
    disk->setFormat(QStringLiteral("Disk Space %p%% Full"));
    disk->setColor(VelmarProgressBar::Color_Green);
    addBar("Calculating", 0)->setIndeterminate(true);
    addBar("Completed", 100)->setCompleted(true);
    VelmarProgressBar* tiny = addBar("Tiny", 30);
    tiny->setTiny(true);
    layout->addStretch();
}

void TestBedDialogForm::transferPage()
{
    QVBoxLayout* layout = addPage("TransferBar", nullptr);
    QWidget* page = layout->parentWidget();
    transferBar = new VelmarTransferBar(page);
    transferBar->setValue(75);
    transferBar->setState(QStringLiteral("Downloading..."));
    transferBar->setTitle(QStringLiteral("Starfall Voyager"));
    transferBar->setCompleted(QStringLiteral("<b>3.1</b> GB of <b>4.2</b> GB"));
    transferBar->setRate(QStringLiteral("<b>951.6</b> KB/S"));
    transferBar->setTimeRemaining(QStringLiteral("<b>20</b> minutes remaining"));
    layout->addWidget(transferBar);
    layout->addStretch();
}

void TestBedDialogForm::spinnersPage()
{
    QVBoxLayout* layout = addPage("spinners", "Spinners");
    QWidget* page = layout->parentWidget();
    auto* row = new QHBoxLayout();
    const WebEngineModuleFactory* module = WebEngineModule();
    for (int i = 0; module && i < 4; ++i) {
        QWidget* spinner = module->createSpinner(page);
        spinner->setFixedSize(60, 60);
        row->addWidget(spinner);
        QMetaObject::invokeMethod(spinner, "startSpinner");
    }
    row->addStretch();
    layout->addLayout(row);
    layout->addStretch();
}

void TestBedDialogForm::validationPage()
{
    QVBoxLayout* layout = addPage("ValidatedContainer", "Radio Button Validation");
    QWidget* page = layout->parentWidget();
    auto describe = [](VelmarValidationContainer* container) {
        container->setNormalDescription(QStringLiteral("Normal description"));
        container->setValidDescription(QStringLiteral("Valid description"));
        container->setValidatingDescription(QStringLiteral("Validating"));
        container->setInvalidDescription(QStringLiteral("Invalid description"));
    };
    radioButtonValidation = new VelmarValidationContainer(page);
    radioButtonValidation->setObjectName(QStringLiteral("radioButtonValidation"));
    radioButtonValidation->setFieldName(QStringLiteral("Status"));
    describe(radioButtonValidation);
    normalRadio = new VelmarRadioButton(radioButtonValidation);
    normalRadio->setText(QStringLiteral("Normal"));
    validRadio = new VelmarRadioButton(radioButtonValidation);
    validRadio->setText(QStringLiteral("Valid"));
    validatingRadio = new VelmarRadioButton(radioButtonValidation);
    validatingRadio->setText(QStringLiteral("Validating"));
    invalidRadio = new VelmarRadioButton(radioButtonValidation);
    invalidRadio->setText(QStringLiteral("Invalid"));
    layout->addWidget(radioButtonValidation);

    auto* line = new QFrame(page);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);

    layout->addWidget(NewLabel(page, VelmarLabel::DialogTitle, QStringLiteral("Edit Validation")));
    editValidation = new VelmarValidationContainer(page);
    editValidation->setObjectName(QStringLiteral("EditValidation"));
    editValidation->setFieldName(QStringLiteral("Name"));
    describe(editValidation);
    editValidationEdit = new VelmarSingleLineEdit(editValidation);
    editValidationEdit->setObjectName(QStringLiteral("EditValidationEdit"));
    layout->addWidget(editValidation);
    layout->addStretch();
}

void TestBedDialogForm::checkboxesPage()
{
    QVBoxLayout* layout = addPage("Checkboxes", "Check Boxes");
    QWidget* page = layout->parentWidget();
    NewButton<VelmarCheckButton>(page, "Checkbox 1", layout);
    NewButton<VelmarCheckButton>(page, "Checkbox 2", layout)->setChecked(true);
    NewButton<VelmarCheckButton>(page, "Disabled Unchecked", layout)->setEnabled(false);
    auto* disabledChecked = NewButton<VelmarCheckButton>(page, "Disabled Checked", layout);
    disabledChecked->setChecked(true);
    disabledChecked->setEnabled(false);
    NewButton<VelmarCheckButton>(page, "Invalid Checkbox", layout)->setValidationStatus(VelmarCheckButton::Invalid);
    layout->addStretch();
}

void TestBedDialogForm::radioButtonsPage()
{
    QVBoxLayout* layout = addPage("RadioButtons", "Radio Buttons");
    QWidget* page = layout->parentWidget();
    NewButton<VelmarRadioButton>(page, "Radio A", layout)->setChecked(true);
    NewButton<VelmarRadioButton>(page, "Radio B", layout);
    NewButton<VelmarRadioButton>(page, "Radio C", layout);
    NewButton<VelmarRadioButton>(page, "Disabled Unchecked", layout)->setEnabled(false);
    auto* disabledChecked = NewButton<VelmarRadioButton>(page, "Disabled Checked", layout);
    // Out of the group above, so that its check stays.
    disabledChecked->setAutoExclusive(false);
    disabledChecked->setChecked(true);
    disabledChecked->setEnabled(false);
    auto* invalid = NewButton<VelmarRadioButton>(page, "Invalid Radio", layout);
    invalid->setAutoExclusive(false);
    invalid->setValidationStatus(VelmarRadioButton::Invalid);
    layout->addStretch();
}

void TestBedDialogForm::singleLinePage()
{
    QVBoxLayout* layout = addPage("Single line input", "Single Line Input Control");
    QWidget* page = layout->parentWidget();
    auto addEdit = [&](const char* text) {
        auto* edit = new VelmarSingleLineEdit(page);
        edit->setText(QString::fromLatin1(text));
        layout->addWidget(edit);
        return edit;
    };
    addEdit("")->setPlaceholderText(QStringLiteral("Placeholder Text"));
    addEdit("Disabled")->setEnabled(false);
    addEdit("Read Only")->setReadOnly(true);
    addEdit("Password")->setPasswordView(true);
    addEdit("Error State")->setValidationStatus(VelmarSingleLineEdit::Invalid);
    addEdit("Valid State")->setValidationStatus(VelmarSingleLineEdit::Valid);
    searchEdit = addEdit("");
    searchEdit->setObjectName(QStringLiteral("searchEdit"));
    searchEdit->setInputAccessory(VelmarSingleLineEdit::Search);
    searchEdit->setPlaceholderText(QStringLiteral("Enter Search Request"));
    layout->addStretch();
}

void TestBedDialogForm::pushButtonPage()
{
    QVBoxLayout* layout = addPage("PushButton", "Push Button");
    QWidget* page = layout->parentWidget();
    auto* grid = new QGridLayout();
    const VelmarPushButton::ButtonType types[] = {VelmarPushButton::ButtonPrimary, VelmarPushButton::ButtonSecondary,
                                                  VelmarPushButton::ButtonTertiary};
    const char* const texts[] = {"Ok", "Cancel", "Disabled"};
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            auto* button = new VelmarPushButton(page);
            button->setText(QString::fromLatin1(texts[column]));
            button->setAutoDefault(false);
            button->setProperty("mButtonType", types[row]);
            button->setEnabled(column != 2);
            grid->addWidget(button, row, column);
            if (row == 0 && column == 0)
                firstOk = button;
        }
    }
    layout->addLayout(grid);
    layout->addStretch();
}

void TestBedDialogForm::iconButtonPage()
{
    QVBoxLayout* layout = addPage("Icon Button", "Icon Button");
    QWidget* page = layout->parentWidget();
    auto* row = new QHBoxLayout();
    for (const char* name : {"play", "download", "pause", "close", "play"}) {
        auto* button = new VelmarIconButton(page);
        button->setIcon(QPixmap(QStringLiteral(":/Resources/testbed/%1_mask.png").arg(QLatin1String(name))));
        row->addWidget(button);
    }
    row->addStretch();
    layout->addLayout(row);
    layout->addStretch();
}

void TestBedDialogForm::commandLinksPage()
{
    QVBoxLayout* layout = addPage("Command Links", "Command Links");
    QWidget* page = layout->parentWidget();
    const QString sentence = QStringLiteral("Lorem ipsum dolor sit amet, consectetur adipiscing elit.");
    layout->addWidget(new VelmarCommandLink(QStringLiteral("Sub Header A"), sentence, page));
    layout->addWidget(new VelmarCommandLink(QStringLiteral("Sub Header B"), sentence, page));
    auto* longLink =
        new VelmarCommandLink(QStringLiteral("Fixed Height - long description"), QString::fromLatin1(kPlaceholder), page);
    longLink->setFixedHeightProp(true);
    layout->addWidget(longLink);
    auto* shortLink =
        new VelmarCommandLink(QStringLiteral("Fixed Height - short description"), QStringLiteral("Lorem ipsum."), page);
    shortLink->setFixedHeightProp(true);
    layout->addWidget(shortLink);
    layout->addStretch();
}

void TestBedDialogForm::dropDownPage()
{
    QVBoxLayout* layout = addPage("DropDown", "Drop Down");
    QWidget* page = layout->parentWidget();
    auto* dropdown = new VelmarDropdown(page);
    dropdown->addItems({QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three"), QStringLiteral("Four")});
    layout->addWidget(dropdown);
    layout->addStretch();
}

void TestBedDialogForm::typesPage()
{
    QVBoxLayout* layout = addPage("Labels", "Labels");
    QWidget* page = layout->parentWidget();
    layout->addWidget(NewLabel(page, VelmarLabel::DialogLabel, QStringLiteral("Dialog Label")));
    layout->addWidget(NewLabel(page, VelmarLabel::DialogDescription, QStringLiteral("Description Label")));
    layout->addWidget(NewLabel(page, VelmarLabel::DialogSmall, QStringLiteral("Small Text")));
    VelmarLabel* error = NewLabel(page, VelmarLabel::DialogStatus, QStringLiteral("Error State - Status Label"));
    error->setValidationStatus(VelmarLabel::Invalid);
    layout->addWidget(error);
    VelmarLabel* valid = NewLabel(page, VelmarLabel::DialogStatus, QStringLiteral("Valid State - Status Label"));
    valid->setValidationStatus(VelmarLabel::Valid);
    layout->addWidget(valid);
    layout->addWidget(NewLabel(page, VelmarLabel::DialogFieldName, QStringLiteral("Field Name Label")));
    layout->addStretch();
}

void TestBedDialogForm::hyperlinkPage()
{
    QVBoxLayout* layout = addPage("Hyperlink", "Hyperlinks");
    QWidget* page = layout->parentWidget();
    VelmarLabel* arrow = NewLabel(page, VelmarLabel::DialogLabel, QStringLiteral("Hyperlink"));
    arrow->setHyperlink(true);
    arrow->setHyperlinkArrow(true);
    layout->addWidget(arrow, 0, Qt::AlignLeft);
    VelmarLabel* plain = NewLabel(page, VelmarLabel::DialogLabel, QStringLiteral("Hyperlink no Arrow"));
    plain->setHyperlink(true);
    layout->addWidget(plain, 0, Qt::AlignLeft);
    layout->addStretch();
}

void TestBedDialogForm::windowsPage()
{
    QVBoxLayout* layout = addPage("Windows", nullptr);
    QWidget* page = layout->parentWidget();
    auto* banners = new QGroupBox(QStringLiteral("Banners"), page);
    auto* bannerLayout = new QVBoxLayout(banners);
    bannerError = NewButton<VelmarRadioButton>(banners, "Error", bannerLayout);
    bannerSuccess = NewButton<VelmarRadioButton>(banners, "Success", bannerLayout);
    bannerInfo = NewButton<VelmarRadioButton>(banners, "Info", bannerLayout);
    bannerNotice = NewButton<VelmarRadioButton>(banners, "Notice", bannerLayout);
    errorBannerButton = NewButton<VelmarPushButton>(banners, "Show / Hide Error Banner", bannerLayout);
    msgBannerButton = NewButton<VelmarPushButton>(banners, "Show / Hide Message Banner", bannerLayout);
    layout->addWidget(banners);

    auto* icons = new QGroupBox(QStringLiteral("Mesage Box Icons"), page);
    auto* iconLayout = new QHBoxLayout(icons);
    iconNone = NewButton<VelmarRadioButton>(icons, "No Icon", iconLayout);
    iconSuccess = NewButton<VelmarRadioButton>(icons, "Success", iconLayout);
    iconError = NewButton<VelmarRadioButton>(icons, "Error", iconLayout);
    iconInfo = NewButton<VelmarRadioButton>(icons, "Info", iconLayout);
    iconNotice = NewButton<VelmarRadioButton>(icons, "Notice", iconLayout);
    layout->addWidget(icons);

    auto link = [&](const char* text) {
        VelmarLabel* label = NewLabel(page, VelmarLabel::DialogLabel, QString::fromLatin1(text));
        label->setHyperlink(true);
        layout->addWidget(label, 0, Qt::AlignLeft);
        return label;
    };
    windowMsgBox = link("VelmarWindow: MsgBox");
    windowScrollableMsgBox = link("VelmarWindow: Scrollable/Msgbox");
    windowScrollable = link("VelmarWindow: Scrollable");
    windowWebContent = link("VelmarWindow: WebContent + Server Test Harness");
    layout->addStretch();
}

void TestBedDialogForm::setupUi(QWidget* dialog)
{
    if (dialog->objectName().isEmpty())
        dialog->setObjectName(QStringLiteral("TestBedDialog"));
    dialog->setWindowTitle(QStringLiteral("Dialog"));
    dialog->resize(720, 640);
    auto* layout = new QVBoxLayout(dialog);
    auto* top = new QHBoxLayout();
    top->addWidget(NewLabel(dialog, VelmarLabel::DialogLabel, QStringLiteral("Close Button")));
    closeButton = new VelmarCloseButton(dialog);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    top->addWidget(closeButton);
    top->addStretch();
    layout->addLayout(top);
    tabWidget = new QTabWidget(dialog);
    tabWidget->setObjectName(QStringLiteral("tabWidget"));
    layout->addWidget(tabWidget);

    labelsPage();
    progressPage();
    transferPage();
    spinnersPage();
    validationPage();
    checkboxesPage();
    radioButtonsPage();
    singleLinePage();
    pushButtonPage();
    iconButtonPage();
    commandLinksPage();
    dropDownPage();
    typesPage();
    hyperlinkPage();
    windowsPage();
    tabWidget->setCurrentIndex(2);
}

TestBedDialog::TestBedDialog(QWidget* parent)
    : QWidget(parent)
    , mUi(new TestBedDialogForm)
{
    mUi->setupUi(this);
    connect(mUi->closeButton, &QPushButton::clicked, this, &TestBedDialog::closeDialog);
    setupValidationContainers();
    mUi->firstOk->setDefault(true);
    connect(mUi->searchEdit, &VelmarSingleLineEdit::accessoryClicked, this, &TestBedDialog::searchBoxClicked);
    mUi->transferBar->getProgressBar()->setValue(75);
    mUi->transferBar->getProgressBar()->update();
}

TestBedDialog::~TestBedDialog() { delete mUi; }

void TestBedDialog::setupValidationContainers()
{
    connect(mUi->normalRadio, &QAbstractButton::clicked, this, &TestBedDialog::normalClicked);
    connect(mUi->validRadio, &QAbstractButton::clicked, this, &TestBedDialog::validClicked);
    connect(mUi->validatingRadio, &QAbstractButton::clicked, this, &TestBedDialog::validatingClicked);
    connect(mUi->invalidRadio, &QAbstractButton::clicked, this, &TestBedDialog::invalidClicked);
    mUi->radioButtonValidation->setContainerType(VelmarValidationContainer::ContainerTypeRadioButtonGroup);
    mUi->editValidation->setValidationStatus(VelmarValidationContainer::Normal);
    mUi->radioButtonValidation->adjustSize();
    mUi->editValidation->adjustSize();
    connect(mUi->errorBannerButton, &QPushButton::clicked, this, &TestBedDialog::onShowHideErrorBanner);
    connect(mUi->msgBannerButton, &QPushButton::clicked, this, &TestBedDialog::onShowHideMsgBanner);
    connect(mUi->windowMsgBox, &VelmarLabel::clicked, this, &TestBedDialog::windowMsgBoxClicked);
    connect(mUi->windowScrollableMsgBox, &VelmarLabel::clicked, this, &TestBedDialog::windowScrollMsgBoxClicked);
    connect(mUi->windowScrollable, &VelmarLabel::clicked, this, &TestBedDialog::windowScrollClicked);
    connect(mUi->windowWebContent, &VelmarLabel::clicked, this, &TestBedDialog::windowWebViewClicked);
}

void TestBedDialog::showValidation(int status, const QString& editText)
{
    const auto value = static_cast<VelmarValidationContainer::VelmarValidationStatus>(status);
    mUi->radioButtonValidation->setValidationStatus(value);
    mUi->editValidation->setValidationStatus(value);
    mUi->editValidationEdit->setText(editText);
    mUi->editValidationEdit->setValidationStatus(static_cast<VelmarSingleLineEdit::VelmarValidationStatus>(status));
    mUi->editValidationEdit->setStyleSheet(mUi->editValidationEdit->styleSheet());
}

void TestBedDialog::normalClicked() { showValidation(VelmarValidationContainer::Normal, QStringLiteral("This is normal")); }

void TestBedDialog::validClicked() { showValidation(VelmarValidationContainer::Valid, QStringLiteral("This is valid")); }

void TestBedDialog::validatingClicked()
{
    showValidation(VelmarValidationContainer::Validating, QStringLiteral("This is validating"));
}

void TestBedDialog::invalidClicked()
{
    showValidation(VelmarValidationContainer::Invalid, QStringLiteral("This is invalid"));
}

VelmarWindow* TestBedDialog::openSample(int contentTemplate, int buttons, QWidget* content, const QString& title)
{
    const QFlags<VelmarWindow::TitlebarItem> items(VelmarWindow::Icon | VelmarWindow::Minimize | VelmarWindow::Close);
    auto* window = new VelmarWindow(items, content, static_cast<VelmarWindow::ContentTemplate>(contentTemplate),
                                    QFlags<QDialogButtonBox::StandardButton>(buttons), VelmarWindow::Dialog,
                                    VelmarWindow::Normal);
    connect(window, &QDialog::rejected, window, &QWidget::close);
    window->setTitleBarText(title);
    mWindow = window;
    return window;
}

void TestBedDialog::windowMsgBoxClicked()
{
    VelmarWindow* window = openSample(VelmarWindow::MsgBox, QDialogButtonBox::Ok | QDialogButtonBox::Cancel, nullptr,
                                      QStringLiteral("VelmarWindow - MsgBox"));
    window->setButtonText(QDialogButtonBox::Ok, QStringLiteral("Submit"));
    window->setButtonText(QDialogButtonBox::Cancel, QStringLiteral("Cancel"));
    VelmarMsgBox::IconType icon = VelmarMsgBox::NoIcon;
    if (mUi->iconError->isChecked())
        icon = VelmarMsgBox::Error;
    else if (mUi->iconInfo->isChecked())
        icon = VelmarMsgBox::Info;
    else if (mUi->iconNotice->isChecked())
        icon = VelmarMsgBox::Notice;
    else if (mUi->iconSuccess->isChecked())
        icon = VelmarMsgBox::Success;
    if (VelmarMsgBox* box = window->msgBox()) {
        box->setTitle(QStringLiteral("Message Box Title"));
        box->setText(QString::fromLatin1(kPlaceholder));
        box->setIcon(icon);
        box->setContent(SampleContentButton());
    }
    ShowMessageBoxSample(window);
}

void TestBedDialog::windowScrollMsgBoxClicked()
{
    VelmarWindow* window = openSample(VelmarWindow::ScrollableMsgBox, QDialogButtonBox::Ok | QDialogButtonBox::Cancel,
                                      nullptr, QStringLiteral("VelmarWindow - ScrollableMsgBox"));
    window->setButtonText(QDialogButtonBox::Ok, QStringLiteral("Submit"));
    window->setButtonText(QDialogButtonBox::Cancel, QStringLiteral("Cancel"));
    if (VelmarScrollableMsgBox* box = window->scrollableMsgBox()) {
        box->setup(VelmarScrollableMsgBox::NoIcon, QStringLiteral("Message Box Title"),
                   QString::fromLatin1(kLongPlaceholder));
        box->setContent(SampleContentButton());
    }
    ShowMessageBoxSample(window);
}

void TestBedDialog::windowScrollClicked()
{
    auto* text = new QLabel(QString::fromLatin1(kLongPlaceholder));
    text->setWordWrap(true);
    VelmarWindow* window =
        openSample(VelmarWindow::Scrollable, QDialogButtonBox::NoButton, text, QStringLiteral("VelmarWindow - Scrollable"));
    window->showWindow();
}

void TestBedDialog::windowWebViewClicked() {}

void TestBedDialog::searchBoxClicked()
{
    VelmarWindow* window = openSample(VelmarWindow::ScrollableMsgBox, QDialogButtonBox::Cancel, nullptr,
                                      QStringLiteral("Search Dialog"));
    window->setButtonText(QDialogButtonBox::Cancel, QStringLiteral("Close"));
    if (VelmarPushButton* close = window->button(QDialogButtonBox::Cancel))
        connect(close, &QPushButton::clicked, window, &QWidget::close);
    auto* message = new QLabel(QStringLiteral("You clicked on search!"));
    message->setAlignment(Qt::AlignCenter);
    if (VelmarScrollableMsgBox* box = window->scrollableMsgBox())
        box->setContent(message);
    else
        window->setContent(message);
    window->showWindow();
}

void TestBedDialog::onShowHideErrorBanner()
{
    if (!mWindow)
        return;
    VelmarBanner::IconType type = VelmarBanner::Error;
    if (mUi->bannerSuccess->isChecked())
        type = VelmarBanner::Success;
    else if (mUi->bannerInfo->isChecked())
        type = VelmarBanner::Info;
    else if (mUi->bannerNotice->isChecked())
        type = VelmarBanner::Notice;
    mWindow->setBannerIconType(type);
    mWindow->setBannerText(QStringLiteral("<b>3 products</b> were activated for the account <b>sample.player</b>."));
    mWindow->setBannerVisible(!mWindow->bannerVisible());
}

void TestBedDialog::onShowHideMsgBanner()
{
    if (!mWindow)
        return;
    VelmarBanner::IconType type = VelmarBanner::Success;
    if (mUi->bannerSuccess->isChecked())
        type = VelmarBanner::Success;
    else if (mUi->bannerError->isChecked())
        type = VelmarBanner::Error;
    else if (mUi->bannerInfo->isChecked())
        type = VelmarBanner::Info;
    else if (mUi->bannerNotice->isChecked())
        type = VelmarBanner::Notice;
    mWindow->ensureCreatedMsgBanner();
    mWindow->setMsgBannerIconType(type);
    mWindow->setMsgBannerText(QStringLiteral("Password successfully changed"));
    mWindow->setMsgBannerVisible(!mWindow->msgBannerVisible());
}
