#pragma once
// Closes an open HTML select pop-up of a web page by pressing just outside it.
//
// The web engine of this platform does not report the pop-up's widget, so `init` connects nothing
// and `handleMouseButtonPress` finds no pop-up to close.

#include <QObject>
#include <QPointer>

class QWebEnginePage;

namespace Velmar {
namespace UIToolkit {

class WebViewDropdownHandler : public QObject {
    Q_OBJECT

public:
    WebViewDropdownHandler();

    void init(QWebEnginePage* page);
    void shutdown(QWebEnginePage* page);
    // Presses just outside a stored pop-up, which closes it; false without one.
    bool handleMouseButtonPress();

protected slots:
    void onRWHVQtDelegateWidgetCreated(QWidget* popup);

private:
    QPointer<QWidget> mPopup;
};

} // namespace UIToolkit
} // namespace Velmar
