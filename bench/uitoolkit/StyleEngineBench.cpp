// The style engine against plain Qt, 200 widgets each:
// - a language switch (switch, then a LanguageChange to every styled widget, which reloads the
//   class-wide sheet once and sets it) against setting the same finished sheet on 200 QWidgets;
// - loading the sheet for 200 instances of one class (one read, then the class cache) against
//   every widget reading its sheet file itself.
#include "UIToolkit/VelmarCommonUI.h"
#include "UIToolkit/VelmarUIBase.h"

#include "bench/support/RealTimeRatioReporter.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

using Velmar::UIToolkit::VelmarUIBase;

namespace {

constexpr int kWidgets = 200;

QString gSheetPath;

const char kSheet[] =
    "Velmar--UIToolkit--VelmarCheckButton { font-family: \"__FONT_FAMILY__\"; font-size: __FONT_SIZE__;"
    " font-weight: __FONT_WEIGHT__; color: #444444; spacing: 8px; }\n"
    "QLabel#lblTitle { color: #888888; padding: 2px 4px; }\n"
    "QFrame#outerFrame[style=\"norm\"] { border: 1px solid #d3d3d3; background: #f8f8f8; }\n";

class Styled : public QWidget, public VelmarUIBase {
public:
    Styled()
    {
        setVelmarElementName(QStringLiteral("VelmarCheckButton"), QString());
        mStyleSheetPath = gSheetPath;
        m_children.append(this);
    }
    ~Styled() override { removeElementFromChildList(this); }
    void forget() { prepForStyleReload(); }
    QString& sheet() { return getElementStyleSheet(); }

    static QString cache;

protected:
    bool event(QEvent* event) override
    {
        VelmarUIBase::event(event);
        return QWidget::event(event);
    }
    QWidget* getSelf() override { return this; }
    QString& getElementStyleSheet() override
    {
        if (cache.isEmpty())
            cache = loadPrivateStyleSheet(mStyleSheetPath, mElementName, mSubElementName);
        return cache;
    }
    void prepForStyleReload() override { cache.clear(); }
};
QString Styled::cache;

void BM_LanguageSwitchStyled(benchmark::State& state)
{
    std::vector<std::unique_ptr<Styled>> widgets;
    for (int i = 0; i < kWidgets; ++i) {
        widgets.push_back(std::make_unique<Styled>());
        widgets.back()->ensurePolished();
    }
    for (auto _ : state) {
        VelmarUIBase::changeCurrentLang(QStringLiteral("en_US"));
        for (auto& widget : widgets) {
            QEvent change(QEvent::LanguageChange);
            QApplication::sendEvent(widget.get(), &change);
        }
    }
    state.SetItemsProcessed(state.iterations() * kWidgets);
}

void BM_SetStyleSheetPlain(benchmark::State& state)
{
    Styled::cache.clear();
    const QString sheet = Styled().sheet();
    std::vector<std::unique_ptr<QWidget>> widgets;
    for (int i = 0; i < kWidgets; ++i) {
        widgets.push_back(std::make_unique<QWidget>());
        widgets.back()->setStyleSheet(sheet);
        widgets.back()->ensurePolished();
    }
    for (auto _ : state)
        for (auto& widget : widgets)
            widget->setStyleSheet(sheet);
    state.SetItemsProcessed(state.iterations() * kWidgets);
}

void BM_SheetForInstancesStyled(benchmark::State& state)
{
    std::vector<std::unique_ptr<Styled>> widgets(kWidgets);
    for (auto& widget : widgets)
        widget = std::make_unique<Styled>();
    for (auto _ : state) {
        widgets.front()->forget();
        for (auto& widget : widgets)
            benchmark::DoNotOptimize(widget->sheet().size());
    }
    state.SetItemsProcessed(state.iterations() * kWidgets);
}

void BM_SheetForInstancesReadEach(benchmark::State& state)
{
    for (auto _ : state) {
        for (int i = 0; i < kWidgets; ++i) {
            QFile file(gSheetPath);
            file.open(QIODevice::ReadOnly);
            QString sheet = QTextStream(&file).readAll();
            benchmark::DoNotOptimize(sheet.size());
        }
    }
    state.SetItemsProcessed(state.iterations() * kWidgets);
}

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    QTemporaryDir dir;
    gSheetPath = dir.filePath(QStringLiteral("style.qss"));
    QFile file(gSheetPath);
    file.open(QIODevice::WriteOnly);
    file.write(kSheet);
    file.close();
    Velmar::UIToolkit::VelmarCommonUI::initCommonControls();
    Velmar::UIToolkit::VelmarCommonUI::changeCurrentLang(QStringLiteral("en_US"));

    benchmark::RegisterBenchmark("BM_LanguageSwitchStyled", BM_LanguageSwitchStyled)->UseRealTime();
    benchmark::RegisterBenchmark("BM_SetStyleSheetPlain", BM_SetStyleSheetPlain)->UseRealTime();
    benchmark::RegisterBenchmark("BM_SheetForInstancesStyled", BM_SheetForInstancesStyled)->UseRealTime();
    benchmark::RegisterBenchmark("BM_SheetForInstancesReadEach", BM_SheetForInstancesReadEach)->UseRealTime();
    VelmarBench::RealTimeRatioReporter reporter(
        {{"BM_LanguageSwitchStyled/real_time", "BM_SetStyleSheetPlain/real_time",
          "language switch over 200 styled widgets / setStyleSheet on 200 QWidgets"},
         {"BM_SheetForInstancesStyled/real_time", "BM_SheetForInstancesReadEach/real_time",
          "one sheet for 200 instances / 200 file reads"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
