#pragma once
// The toolkit's web engine views live in a module of their own (libuitoolkit_web.so), so that a
// program that shows no page never loads the web engine: its libraries cost a process start more
// than the rest of Qt together. The product program carries the module inside itself and loads it
// when the first web view is made; a program that links the module directly has it at once.
//
// Code outside the module reaches a web view through the virtual functions of VelmarWebView,
// through Qt's meta-object calls, and through the factory below, never through a symbol of the
// module (a program that carries the module does not link without them where the toolkit is a
// shared library).

#include <QString>

class QWidget;

// On a function outside the module that casts to or calls a VelmarWebView: the sanitizer's check
// of an object's dynamic type there would need the class's type information, which is the
// module's alone.
#define VELMAR_CALLS_WEB_VIEW __attribute__((no_sanitize("vptr")))

namespace Velmar {
namespace UIToolkit {

class VelmarWebView;

// What the module makes. Registered by the module as it loads.
struct WebEngineModuleFactory {
    VelmarWebView* (*createWebView)(QWidget* parent);
    // A VelmarSpinner; its slots startSpinner() and stopSpinner() are called by name.
    QWidget* (*createSpinner)(QWidget* parent);
    // VelmarWebView::getErrorStyleSheet.
    QString (*errorStyleSheet)(bool centered);
};

// Called by the module's own start-up code.
void RegisterWebEngineModule(const WebEngineModuleFactory& factory);

// The module's factory, loading the module carried by the program on the first call; null (and
// logged once) when the program carries none or it cannot be loaded. GUI thread only.
const WebEngineModuleFactory* WebEngineModule();

} // namespace UIToolkit
} // namespace Velmar
