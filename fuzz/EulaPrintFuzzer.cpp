// The licence as the setup prints it: it comes from the update service, so any bytes may arrive.
// The charset is sniffed from the bytes, the text decoded and laid out as HTML in a text document,
// as the print does before it hands the document to the printer.

#include "ThinSetup/util/ThinSetupViewController.h"
#include "common/FuzzSupport.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QTextDocument>

#include <cstdlib>

#include <sanitizer/lsan_interface.h>

using VelmarFuzz::check;

// Fontconfig keeps its font cache until the process ends; the application is never torn down here.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Fonts and layout need a GUI application; no display is needed.
    static QGuiApplication* application = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        VelmarFuzz::silenceQt();
        static int argc = 1;
        static char name[] = "eula_print_fuzzer";
        static char* argv[] = { name, nullptr };
        auto* made = new QGuiApplication(argc, argv);
        // The leak check runs before Qt's own clean-up at exit, which empties the lists that keep
        // the platform's screens (an order that depends on which libraries are loaded): what the
        // application still holds then is held, not leaked.
        std::atexit([] { __lsan_do_leak_check(); });
        return made;
    }();
    (void)application;

    const QByteArray html(reinterpret_cast<const char*>(data), int(size));
    const QString text = Velmar::ThinSetup::decodeEulaForPrint(html);
    check(Velmar::ThinSetup::decodeEulaForPrint(html) == text, "decoding is the same every time");

    QTextDocument document;
    document.setHtml(text);
    document.setPageSize(QSizeF(595, 842));
    check(document.pageCount() >= 1, "a laid-out licence has a page");
    VelmarFuzz::touch(document.toPlainText().toUtf8().constData());
    return 0;
}
