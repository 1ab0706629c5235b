#include "UIToolkit/VelmarTabBar.h"

#include "UIToolkit/VelmarTab.h"
#include "UIToolkit/VelmarTabCloseButton.h"
#include "UIToolkit/VelmarTabIcon.h"

#include <QResizeEvent>

namespace Velmar {
namespace UIToolkit {

VelmarTabBar::VelmarTabBar(QWidget* parent)
    : QTabBar(parent)
{
    // The tabs keep their computed widths: stretched tabs would cover the add-tab button's room.
    setExpanding(false);
}

VelmarTab* VelmarTabBar::velmarTab(int index) const
{
    return qobject_cast<VelmarTab*>(tabButton(index, QTabBar::LeftSide));
}

QString VelmarTabBar::tabButtonText(int index) const
{
    const VelmarTab* tab = velmarTab(index);
    return tab ? tab->text() : QString();
}

void VelmarTabBar::setTabButtonText(int index, const QString& text)
{
    if (VelmarTab* tab = velmarTab(index))
        tab->setText(text);
}

void VelmarTabBar::setTabButtonIcon(int index, const QIcon& icon)
{
    if (VelmarTab* tab = velmarTab(index))
        tab->setIcon(icon);
}

int VelmarTabBar::computeTabWidth() const
{
    if (count() == 0)
        return 0;
    const int w = int(float(width() - mAddButtonWidth) / float(count()));
    if (w <= MIN_TAB_WIDTH - 1)
        return MIN_TAB_WIDTH;
    if (w > MAX_TAB_WIDTH)
        return MAX_TAB_WIDTH;
    return w;
}

QSize VelmarTabBar::tabSizeHint(int index) const
{
    if (count() == 0)
        return QSize();
    const int base = computeTabWidth();
    // The first tabs absorb the pixels the equal share leaves over.
    const int rest = width() - mAddButtonWidth - count() * base;
    return QSize(index < rest ? base + 1 : base, TAB_BAR_HEIGHT);
}

void VelmarTabBar::resizeEvent(QResizeEvent* e)
{
    QTabBar::resizeEvent(e);
    adjustTabSizes();
}

void VelmarTabBar::causeResize()
{
    const QSize size = this->size();
    resize(size.width() + 1, size.height());
    resize(size);
}

// `width` is the width the tab gets in this pass: its present one is stale before the first pass.
void VelmarTabBar::adjustTab(VelmarTab* tab, bool current, int width, bool narrow, bool minimal)
{
    const bool closeVisible = !narrow || current;
    bool iconVisible = !(minimal && current);
    bool titleVisible = true;
    const QWidget* icon = tab->iconButton();
    const int iconEnd = icon->x() + icon->width();
    if (closeVisible) {
        if (iconVisible) {
            const int gap = tab->closeButton()->x() - iconEnd;
            titleVisible = gap >= HIDE_TITLE_DX;
            iconVisible = gap >= HIDE_ICON_DX;
        }
        if (!iconVisible)
            titleVisible = false;
    } else if (iconVisible) {
        titleVisible = width - 10 - iconEnd >= HIDE_TITLE_DX;
    }
    tab->setCloseButtonVisible(closeVisible);
    tab->setIconVisible(iconVisible);
    tab->setTitleVisible(titleVisible);
}

void VelmarTabBar::adjustTabSizes()
{
    if (count() == 0)
        return;
    const int base = computeTabWidth();
    int rest = width() - mAddButtonWidth - base * count();
    const bool narrow = base < 100;
    const bool minimal = base <= MIN_TAB_WIDTH;
    for (int i = 0; i < count(); ++i) {
        VelmarTab* tab = velmarTab(i);
        if (!tab)
            continue;
        rest = qMax(rest - 1, 0);
        const int width = rest > 0 ? base + 1 : base;
        adjustTab(tab, i == currentIndex(), width, narrow, minimal);
        tab->setFixedSize(width, TAB_BAR_HEIGHT);
        // The style places a tab's left button with its own padding and shifts; the body covers
        // its whole tab instead.
        tab->move(tabRect(i).topLeft());
    }
}

} // namespace UIToolkit
} // namespace Velmar
