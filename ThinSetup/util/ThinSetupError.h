#pragma once

#include "services/log/Logger.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

namespace Velmar {
namespace ThinSetup {

// Where an error was noted.
struct ThinSetupErrorContext {
    QString file;
    qint32 line = 0;
    QString function;
    QString message;
};

// The setup's error value. A QObject only for its enumeration's key names: it has no parent and
// no connections and is copied like a value, also into queued signals.
class ThinSetupError : public QObject {
    Q_OBJECT

public:
    enum value {
        kInvalid = -1,
        kNoError = 0,
        kInternalParameterError = 1,
        kCriticalFileNotFound = 2,
        kCreateDirectoryFailed = 3,
        kLaunchExecutableFailed = 4,
        kLaunchExecutableFailedUserCanceled = 5,
        kSetFileFolderPermissionsError = 6,
        kFileReadError = 7,
        kFileWriteError = 8,
        kFileDeleteError = 9,
        kFileCopyError = 10,
        kSystemError = 11,
        kRegistryReadError = 12,
        kRegistryWriteError = 13,
        kUpdateServiceError = 14,
        kUpdateDataError = 15,
        kUnpackDataError = 16,
        kOpenProcessFailed = 17,
        kTerminateProcessFailed = 18,
        kInvalidCodeSignature = 19,
        kDownloadError = 20,
        kUnknownError = 21,
        kCompatibilityModeError = 22,
        kFileDeleteElevatedError = 23,
        kUserCancel = 24,
        kRestrictedAccessModeFailure = 25,
        kUnused = 26,
    };
    Q_ENUM(value)

    ThinSetupError();
    ThinSetupError(value type); // NOLINT: an enumerator stands for its error
    explicit ThinSetupError(qint64 type);
    ThinSetupError(const ThinSetupError& other);
    ThinSetupError& operator=(const ThinSetupError& other);
    ~ThinSetupError() override;

    bool isType(value type) const { return this->type == type; }
    bool isNoError() const { return type == kNoError; }
    QString toString() const;

    // Takes ownership of a copy of `context`, after the ones already noted.
    void addContext(const ThinSetupErrorContext& context);

    bool operator<(const ThinSetupError& other) const { return type < other.type; }
    bool operator==(const ThinSetupError& other) const { return type == other.type; }

    qint32 type = kInvalid;
    qint32 code = 0;
    qint32 retryable = 0;
    QString text;
    // Owned: each copy of the error holds copies of its own, so that a copy handed to another
    // thread never shares an entry with the sender's.
    QList<ThinSetupErrorContext*> contexts;

private:
    void copyContextsFrom(const ThinSetupError& other);
    void clearContexts();
};

// Notes on `error` (may be null) where it failed: the collected message becomes a new context
// and an Error log row when the streamer ends. Made by THINSETUP_ERROR_CONTEXT.
class ThinSetupErrorContextStreamer {
public:
    ThinSetupErrorContextStreamer(ThinSetupError* error, const char* file, const char* function,
                                  int line);
    ~ThinSetupErrorContextStreamer();
    ThinSetupErrorContextStreamer(const ThinSetupErrorContextStreamer&) = delete;
    ThinSetupErrorContextStreamer& operator=(const ThinSetupErrorContextStreamer&) = delete;

    ThinSetupErrorContextStreamer& operator<<(const QString& text);
    ThinSetupErrorContextStreamer& operator<<(const char* text);
    ThinSetupErrorContextStreamer& operator<<(const QByteArray& text);
    ThinSetupErrorContextStreamer& operator<<(qint32 number);
    ThinSetupErrorContextStreamer& operator<<(qint64 number);

private:
    ThinSetupError* mError;
    const char* mFile;
    const char* mFunction;
    int mLine;
    QString mMessage;
};

} // namespace ThinSetup
} // namespace Velmar

Q_DECLARE_METATYPE(Velmar::ThinSetup::ThinSetupError)

// A context streamer naming the calling place; stream the message into it.
#define THINSETUP_ERROR_CONTEXT(errorPointer)                                                      \
    ::Velmar::ThinSetup::ThinSetupErrorContextStreamer(                                            \
        (errorPointer), __FILE__,                                                                  \
        ::Velmar::Services::Logger::QualifiedFunctionName(__PRETTY_FUNCTION__), __LINE__)
