// The validation container on the X server: its parts, the inputs that join it, the status icon,
// spinner and text of each status, and the rows that the icon and status text move to.

#include "UIToolkit/VelmarCheckButton.h"
#include "UIToolkit/VelmarLabel.h"
#include "UIToolkit/VelmarRadioButton.h"
#include "UIToolkit/VelmarSpinner.h"
#include "UIToolkit/VelmarValidationContainer.h"
#include "uitoolkit/support/UiTestSupport.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedLayout>
#include <gtest/gtest.h>

#include <memory>

using namespace Velmar::UIToolkit;
using Container = VelmarValidationContainer;

namespace {

class ValidationContainerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { VelmarUiTest::InitToolkit(); }
    void SetUp() override { container = std::make_unique<Container>(nullptr); }

    VelmarLabel* label(const char* name) { return container->findChild<VelmarLabel*>(QLatin1String(name)); }
    QLabel* statusIcon()
    {
        for (QLabel* candidate : container->findChildren<QLabel*>()) {
            if (!qobject_cast<VelmarLabel*>(candidate))
                return candidate;
        }
        return nullptr;
    }
    VelmarSpinner* spinner() { return container->findChild<VelmarSpinner*>(); }
    QStackedLayout* iconStack() { return container->findChild<QStackedLayout*>(); }
    static QImage imageOf(const char* path) { return QImage(QLatin1String(path)).convertToFormat(QImage::Format_ARGB32); }
    QImage shownIcon()
    {
        const QPixmap pixmap = statusIcon()->pixmap(Qt::ReturnByValue);
        return !pixmap.isNull() ? pixmap.toImage().convertToFormat(QImage::Format_ARGB32) : QImage();
    }
    // Row of the grid that holds `item` (a widget or the named layout).
    int rowOf(QLayoutItem* item)
    {
        auto* grid = static_cast<QGridLayout*>(container->layout());
        const int index = grid->indexOf(item);
        if (index < 0)
            return -1;
        int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
        grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
        return row;
    }
    QLayout* namedLayout(const char* name) { return container->findChild<QLayout*>(QLatin1String(name)); }

    std::unique_ptr<Container> container;
};

const char kValid[] = ":/VelmarCommonControls/VelmarMessageBox/validated.png";
const char kError[] = ":/VelmarCommonControls/VelmarMessageBox/error.png";

TEST_F(ValidationContainerTest, NewContainerShowsOnlyItsFieldName)
{
    container->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(container.get()));
    EXPECT_EQ(container->getFieldName(), QStringLiteral("fieldName"));
    EXPECT_TRUE(label("fieldName")->isVisible());
    EXPECT_TRUE(label("statusLabel")->text().isEmpty());
    EXPECT_TRUE(shownIcon().isNull());
    EXPECT_FALSE(spinner()->isVisible());
    EXPECT_EQ(int(container->getParts()), 8);
    EXPECT_EQ(container->getValidationStatus(), Container::Normal);
    EXPECT_TRUE(container->getWidgets().isEmpty());
    EXPECT_EQ(container->getInvalidItem(), nullptr);
}

TEST_F(ValidationContainerTest, PartsChooseWhatIsShown)
{
    container->setValidationStatus(Container::Invalid);
    container->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(container.get()));
    struct Case {
        int parts;
        bool fieldName, status, icon;
    } const cases[] = {
        {Container::PartsIcon | Container::PartsStatusLabel, false, true, true},
        {Container::PartsNone, false, false, false},
        {Container::PartsFieldName, true, false, false},
        {Container::PartsIcon, false, false, true},
        {Container::PartsAll, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parts);
        container->setParts(Container::VelmarValidationContainerParts(c.parts));
        EXPECT_EQ(label("fieldName")->isVisible(), c.fieldName);
        EXPECT_EQ(label("statusLabel")->isVisible(), c.status);
        EXPECT_EQ(shownIcon() == imageOf(kError), c.icon);
        EXPECT_EQ(shownIcon().isNull(), !c.icon);
    }
}

TEST_F(ValidationContainerTest, ButtonChildrenJoinItsGroupExclusiveOnlyForRadios)
{
    struct Case {
        Container::VelmarValidationContainerType type;
        bool radios;
        bool exclusive;
    } const cases[] = {
        {Container::ContainerTypeRadioButtonGroup, true, true},
        {Container::ContainerTypeCheckButtonGroup, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        container = std::make_unique<Container>(nullptr);
        container->setContainerType(c.type);
        QList<QAbstractButton*> buttons;
        for (int i = 0; i < 3; ++i) {
            QAbstractButton* button = c.radios ? static_cast<QAbstractButton*>(new VelmarRadioButton(container.get()))
                                               : new VelmarCheckButton(container.get());
            button->setText(QStringLiteral("Choice %1").arg(i));
            // Radio buttons out of the container's group would be exclusive among themselves.
            button->setAutoExclusive(false);
            buttons.append(button);
        }
        ASSERT_TRUE(VelmarUiTest::ShowAndActivate(container.get()));
        ASSERT_EQ(container->getWidgets().size(), 3);
        for (QAbstractButton* button : buttons) {
            ASSERT_NE(button->group(), nullptr);
            QTest::mouseClick(button, Qt::LeftButton);
        }
        EXPECT_TRUE(buttons[2]->isChecked());
        EXPECT_EQ(buttons[0]->isChecked(), !c.exclusive);
        EXPECT_EQ(buttons[1]->isChecked(), !c.exclusive);
    }
}

TEST_F(ValidationContainerTest, EachStatusShowsItsTextIconOrSpinner)
{
    container->setNormalDescription(QStringLiteral("normal"));
    container->setValidatingDescription(QStringLiteral("checking"));
    container->setValidDescription(QStringLiteral("fine"));
    container->setInvalidDescription(QStringLiteral("wrong"));
    EXPECT_EQ(label("statusLabel")->text(), QStringLiteral("normal"));
    container->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(container.get()));

    container->setValidationStatus(Container::Validating);
    EXPECT_EQ(label("statusLabel")->text(), QStringLiteral("checking"));
    EXPECT_TRUE(spinner()->isVisible());
    EXPECT_EQ(iconStack()->currentIndex(), 1);
    EXPECT_TRUE(shownIcon().isNull());

    container->setValidationStatus(Container::Valid);
    EXPECT_EQ(label("statusLabel")->text(), QStringLiteral("fine"));
    EXPECT_FALSE(spinner()->isVisible());
    EXPECT_EQ(iconStack()->currentIndex(), 0);
    EXPECT_TRUE(statusIcon()->isVisible());
    EXPECT_EQ(shownIcon(), imageOf(kValid));
    EXPECT_EQ(label("statusLabel")->getSpecialColorStyle(), VelmarLabel::Color_Green);

    // Another status's description waits for its status.
    container->setInvalidDescription(QStringLiteral("x"));
    EXPECT_EQ(label("statusLabel")->text(), QStringLiteral("fine"));
    container->setValidationStatus(Container::Invalid);
    EXPECT_EQ(label("statusLabel")->text(), QStringLiteral("x"));
    EXPECT_EQ(shownIcon(), imageOf(kError));
    EXPECT_EQ(label("statusLabel")->getSpecialColorStyle(), VelmarLabel::Color_Red);

    container->setValidationStatus(Container::Normal);
    EXPECT_EQ(label("statusLabel")->text(), QStringLiteral("normal"));
    EXPECT_TRUE(shownIcon().isNull());
    EXPECT_FALSE(spinner()->isVisible());

    // Without the icon part, Validating keeps the icon page and starts no spinner.
    container->setParts(Container::PartsStatusLabel);
    container->setValidationStatus(Container::Validating);
    EXPECT_EQ(iconStack()->currentIndex(), 0);
    EXPECT_FALSE(spinner()->isVisible());
}

TEST_F(ValidationContainerTest, StatusTextColourFollowsTheStatus)
{
    const QString block(3, QChar(0x2588));
    container->setValidDescription(block);
    container->setInvalidDescription(block);
    container->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(container.get()));
    const struct {
        Container::VelmarValidationStatus status;
        QRgb colour;
    } cases[] = {{Container::Valid, qRgb(0x2e, 0x89, 0x01)}, {Container::Invalid, qRgb(0xdf, 0x42, 0x20)}};
    for (const auto& c : cases) {
        container->setValidationStatus(c.status);
        VelmarLabel* status = label("statusLabel");
        QCoreApplication::processEvents();
        const QImage image = status->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        int hits = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                hits += (image.pixel(x, y) & 0xffffff) == (c.colour & 0xffffff);
        EXPECT_GT(hits, 10) << VelmarUiTest::Hex(c.colour).toStdString();
    }
}

TEST_F(ValidationContainerTest, ButtonGroupTypesIndentTheStatusTextSevenPixelsToTheLeft)
{
    auto* status = label("statusLabel");
    auto* statusLayout = static_cast<QHBoxLayout*>(namedLayout("statusLayout"));
    ASSERT_NE(statusLayout, nullptr);
    const struct {
        Container::VelmarValidationContainerType type;
        Qt::Alignment alignment;
        int items;
    } steps[] = {
        {Container::ContainerTypeRadioButtonGroup, Qt::AlignLeft, 2},
        {Container::ContainerTypeRadioButtonGroup, Qt::AlignLeft, 2},
        {Container::ContainerTypeSingleLineEdit, Qt::AlignRight, 1},
        {Container::ContainerTypeCheckButtonGroup, Qt::AlignLeft, 2},
        {Container::ContainerTypeDropDown, Qt::AlignRight, 1},
    };
    container->setNormalDescription(QStringLiteral("status"));
    container->show();
    for (const auto& step : steps) {
        container->setContainerType(step.type);
        QCoreApplication::processEvents();
        EXPECT_EQ(container->getContainerType(), step.type);
        EXPECT_EQ(status->alignment() & Qt::AlignHorizontal_Mask, step.alignment);
        EXPECT_EQ(statusLayout->count(), step.items);
        statusLayout->activate();
        EXPECT_EQ(status->x(), step.items == 2 ? 7 : 0);
    }
}

TEST_F(ValidationContainerTest, IconSitsBesideTheLastInputAndStatusBelowAll)
{
    auto* first = new VelmarCheckButton(container.get());
    container->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(container.get()));
    QLayout* icon = namedLayout("iconLayout");
    QLayout* status = namedLayout("statusLayout");
    const int firstRow = rowOf(container->layout()->itemAt(container->layout()->indexOf(first)));
    EXPECT_EQ(rowOf(icon), firstRow);
    EXPECT_EQ(rowOf(status), firstRow + 1);

    auto* second = new VelmarCheckButton(container.get());
    second->show();
    QCoreApplication::processEvents();
    ASSERT_EQ(container->getWidgets(), (QList<QWidget*>{first, second}));
    const int secondRow = rowOf(container->layout()->itemAt(container->layout()->indexOf(second)));
    EXPECT_GT(secondRow, firstRow);
    EXPECT_EQ(rowOf(icon), secondRow);
    EXPECT_EQ(rowOf(status), secondRow + 1);
    container->setValidationStatus(Container::Valid);
    QCoreApplication::processEvents();
    // Drawn beside the second input, not the first.
    const QRect iconRect = statusIcon()->geometry();
    EXPECT_GE(iconRect.center().y(), second->geometry().top());
    EXPECT_LE(iconRect.center().y(), second->geometry().bottom());
    EXPECT_GT(iconRect.left(), second->geometry().right());

    container->removeWidget(first);
    EXPECT_EQ(container->getWidgets(), (QList<QWidget*>{second}));
    EXPECT_EQ(container->layout()->indexOf(first), -1);
}

TEST_F(ValidationContainerTest, DestroyedInputLeavesNoEntryBehind)
{
    auto* edit = new VelmarCheckButton(container.get());
    auto* radio = new VelmarRadioButton(container.get());
    container->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(container.get()));
    ASSERT_EQ(container->getWidgets().size(), 2);
    delete edit;
    delete radio;
    EXPECT_TRUE(container->getWidgets().isEmpty());
    // The container stays usable: a new input joins in a row of its own.
    auto* again = new VelmarCheckButton(container.get());
    again->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(container->getWidgets(), (QList<QWidget*>{again}));
    container->setInvalidItem(again);
    EXPECT_EQ(container->getInvalidItem(), nullptr);
}

} // namespace
