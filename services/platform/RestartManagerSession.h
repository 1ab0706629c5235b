#pragma once
// One Restart Manager session for one question: which processes hold this file?

#include "services/platform/EnvUtils.h"

#include "oslayer/RestartManager.h"

#include <QList>
#include <QString>

class RestartManagerSession {
public:
    // Starts the session; see isValid().
    RestartManagerSession();
    // Ends a valid session.
    ~RestartManagerSession();
    RestartManagerSession(const RestartManagerSession&) = delete;
    RestartManagerSession& operator=(const RestartManagerSession&) = delete;

    bool isValid() const { return mValid; }
    // The result of the last Restart Manager call.
    oslayer::DWORD lastError() const { return mLastError; }

    void registerFile(const QString& path);
    // Appends the holders that still run as the processes the Restart Manager saw. False when the
    // list could not be had, also when more than ten processes hold the file.
    bool getList(QList<EnvUtils::FileLockProcessInfo>& holders);
    QString rebootReasonText() const;

    // Appends the holder record of listed entry `index` when its process id still names the
    // process that was listed (same start time) and its image path can be read.
    static void appendListedHolder(unsigned index, const oslayer::RM_PROCESS_INFO& entry,
                                   QList<EnvUtils::FileLockProcessInfo>& holders);

private:
    oslayer::DWORD mSession = 0;
    bool mValid = false;
    oslayer::DWORD mRebootReason = 0;
    oslayer::DWORD mLastError = 0;
};
