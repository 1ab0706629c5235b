#pragma once
// The web engine view inside the toolkit's web view container: it reloads its page after the
// page's renderer process has ended (a bounded number of times) and can hand input events of its
// render child to a filter object.

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace Velmar {
namespace UIToolkit {

class VelmarWebEngineView : public QWebEngineView {
    Q_OBJECT

public:
    // At most this many reloads after renderer ends within kReloadWindowMs; a page whose renderer
    // keeps dying then stays dead, and only `terminated` is reported.
    static constexpr int kMaxReloads = 3;
    static constexpr qint64 kReloadWindowMs = 60000;

    explicit VelmarWebEngineView(QWidget* parent = nullptr);

    void setContainer(QObject* container);
    void installPerChildEventFilter(QObject* filter);

signals:
    void updateContainer(QObject* container);
    void terminated(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode);
    void reloading();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void onRenderProcessTerminated(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode);

private:
    QPointer<QWidget> mRenderChild;
    QPointer<QObject> mContainer;
    QPointer<QObject> mChildFilter;
    QList<qint64> mReloadTimes;
};

} // namespace UIToolkit
} // namespace Velmar
