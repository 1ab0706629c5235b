#pragma once
// The records that configure a download session and each of its workers.

#include "services/session/AbstractSession.h"

#include <QString>
#include <QWeakPointer>

namespace Velmar {
namespace Downloader {

struct DownloadServiceOptions {
    QString logId;    // shown as "[ID:<logId>]" in the session's log lines; the content id in telemetry
    QString hostText; // not read: the session keeps the host of its URL instead
    bool physicalMedia = false;
    bool requiresLoginSession = false;
    quint64 idealRequestSize = 0;  // 0: from the settings
    qint16 maxWorkersForSession = 0; // 0: from the settings
    bool diagnosticMode = false;
    // Alive while it still resolves; never keeps the session alive itself.
    QWeakPointer<Velmar::Services::Session::AbstractSession> loginSession;
};

struct DownloadWorkerOptions {
    bool requiresLoginSession = false;
    QWeakPointer<Velmar::Services::Session::AbstractSession> loginSession;
};

} // namespace Downloader
} // namespace Velmar
