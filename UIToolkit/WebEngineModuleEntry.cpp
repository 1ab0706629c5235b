// The web engine module's registration with the toolkit, as the module loads.

#include "UIToolkit/VelmarSpinner.h"
#include "UIToolkit/VelmarWebView.h"
#include "UIToolkit/WebEngineModule.h"

namespace Velmar {
namespace UIToolkit {

namespace {

VelmarWebView* createWebView(QWidget* parent) { return new VelmarWebView(parent); }

QWidget* createSpinner(QWidget* parent) { return new VelmarSpinner(parent); }

QString errorStyleSheet(bool centered) { return VelmarWebView::getErrorStyleSheet(centered); }

const bool gRegistered = (RegisterWebEngineModule({createWebView, createSpinner, errorStyleSheet}), true);

} // namespace

} // namespace UIToolkit
} // namespace Velmar
