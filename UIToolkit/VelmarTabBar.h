#pragma once
// A tab bar whose tabs share its width equally between a least and a most width, leaving room at
// the right for the add-tab button; narrow tabs give up their close button, title and icon.

#include <QTabBar>

namespace Velmar {
namespace UIToolkit {

class VelmarTab;

class VelmarTabBar : public QTabBar {
    Q_OBJECT

public:
    static constexpr int MAX_TAB_WIDTH = 175;
    static constexpr int MIN_TAB_WIDTH = 31;
    static constexpr int TAB_BAR_HEIGHT = 27;
    static constexpr int HIDE_TITLE_DX = 15;
    static constexpr int HIDE_ICON_DX = 3;
    static constexpr int MAX_TABS = 15;

    explicit VelmarTabBar(QWidget* parent = nullptr);

    // Keeps w + 4 pixels free at the right end.
    void setAddButtonWidth(int w) { mAddButtonWidth = w + 4; }
    QString tabButtonText(int index) const;
    void setTabButtonText(int index, const QString& text);
    void setTabButtonIcon(int index, const QIcon& icon);
    VelmarTab* velmarTab(int index) const;
    // Re-runs the bar's layout by growing it one pixel and back.
    void causeResize();

protected:
    QSize tabSizeHint(int index) const override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void adjustTabSizes();
    void adjustTab(VelmarTab* tab, bool current, int width, bool narrow, bool minimal);
    int computeTabWidth() const;

    int mAddButtonWidth = 0;
};

} // namespace UIToolkit
} // namespace Velmar
