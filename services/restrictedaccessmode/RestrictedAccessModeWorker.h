#pragma once
// One switch of the client role, run on its own thread: starts the service program elevated,
// waits for it and reports whether it switched the mode.

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

class QThread;

class RestrictedAccessModeWorker : public QObject {
    Q_OBJECT

public:
    // `running` is set while the work is under way and cleared when it is finished.
    RestrictedAccessModeWorker(QThread* thread, bool enable, std::shared_ptr<std::atomic<bool>> running);
    ~RestrictedAccessModeWorker() override;

signals:
    void finished(bool result);

public slots:
    void started();
    void onFinished(bool ok);

private:
    bool executeShell(const QString& file, const QString& directory, const QString& parameters);

    std::atomic<QThread*> mThread;
    const bool mEnable;
    std::shared_ptr<std::atomic<bool>> mRunning;
};
