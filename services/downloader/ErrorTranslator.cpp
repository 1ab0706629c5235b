#include "services/downloader/ErrorTranslator.h"

#include <QMap>
#include <QPair>

namespace Velmar {
namespace Downloader {

namespace {

struct Row {
    qint32 code;
    const char* description;
    const char* name;
};

const Row kRows[] = {
    {0, "No Error", "OK"},
    {-1, "Unknown error", "ContentDownloadError::UNKNOWN"},
    {-2, "Unknown downloader flow error", "FlowError::UNKNOWN"},
    {-3, "Unknown download protocol error", "ProtocolError::UNKNOWN"},
    {-4, "Unknown downloader service error", "DownloadError::UNKNOWN"},
    {-5, "Unknown unpack service error", "UnpackError::UNKNOWN"},
    {-6, "Unknown downloader install service error", "InstallError::UNKNOWN"},
    {-7, "Unknown downloader patch builder error", "PatchBuilderError::UNKNOWN"},
    {0x10001, "Minimum OS version not met", "OSRequirementNotMet"},
    {0x10002, "The install flow was unable to retrieve the content's JIT URL", "JitUrlRequestFailed"},
    {0x10003, "The install flow received an invalid command for the current state", "CommandInvalid"},
    {0x10004, "The install flow was unable to decrypt the content", "DecryptionFailed"},
    {0x10005, "The install flow started an external process which failed", "ProcessFailed"},
    {0x10006, "The installing content has no supported languages", "LanguageSelectionEmpty"},
    {0x10007, "The install flow was unable to locate a file: %1", "FileDoesNotExist"},
    {0x10008, "The current Velmar client version does not support this content", "ClientVersionRequirementNotMet"},
    {0x10009, "The Pkg Manifest could not be parsed.", "PkgManifestParseFailure"},
    {0x20001, "The protocol received a command that was invalid for the current state.", "CommandInvalid"},
    {0x20002, "The protocol is not initialized.", "NotReady"},
    {0x20003, "The content being downloaded is invalid", "ContentInvalid"},
    {0x20004, "The download session failed", "DownloadSessionFailure"},
    {0x20005, "The protocol was not able to acquire administrator rights", "EscalationFailureAdminRequired"},
    {0x20006, "The protocol was unable to escalate to create the unpack folder", "EscalationFailureUnknown"},
    {0x20007, "The protocol was unable to create the unpack folder", "ContentFolderError"},
    {0x20008, "The protocol was unable to atomically destage all staged files", "DestageFailed"},
    {0x20009, "The system ran out of memory during protocol operations", "OutOfMemory"},
    {0x2000a, " The protocol failed to calculate zip offsets for Qesh", "ZipOffsetCalculationFailed"},
    {0x2000b, "The disc being read was ejected (Qesh)", "DiscEjected"},
    {0x2000c, "The zip directory is empty", "ZipContentInvalid"},
    {0x2000d, "Redownload request could not be issued", "RedownloadRequestFailed"},
    {0x2000e, "Redownload request could not be issued because the number of retries was exhausted.", "RedownloadTooManyRetries"},
    {0x2000f, "Download request could not be issued because the file offsets are invalid.", "ZipFileOffsetsInvalid"},
    {0x20010, "Download request could not be issued because the file is beyond the end of the disc.", "EndOfDisc"},
    {0x20011, "The computed file offsets of the content are invalid", "ComputedFileOffsetsInvalid"},
    {0x20012, "The user cancelled the UAC prompt.", "EscalationFailureUserCancelled"},
    {0x20013, "The protocol was unable to escalate to create the unpack folder due to UAC timeout", "EscalationFailureUACTimedOut"},
    {0x20014, "The protocol received only a portion of the total data requested.", "PartialDataReceived"},
    {0x20015, "The protocol received more data than was requested.", "ExcessDataReceived"},
    {0x20016, "The protocol was unable to escalate because there is already a UAC request waiting on the user", "EscalationFailureUACRequestAlreadyPending"},
    {0x30001, "The download session cancelled a download worker", "DownloadWorkerCancelled"},
    {0x30002, "The download session received an invalid request", "InvalidDownloadRequest"},
    {0x30003, "The download session failed to read a data cluster", "ClusterRead"},
    {0x30004, "The download session could not access the content", "ContentUnavailable"},
    {0x30005, "The download session encountered a timeout", "TimeOut"},
    {0x30006, "The download session failed to read a file", "FileRead"},
    {0x30007, "The download session failed to write to a file", "FileWrite"},
    {0x30008, "The download session failed to open a file", "FileOpen"},
    {0x30009, "The download session could not perform a random access on a file", "FileSeek"},
    {0x3000a, "The download session did not have the proper permissions to access a file", "FilePermission"},
    {0x3000b, "The remote server refused the download session connect request", "NetworkConnectionRefused"},
    {0x3000c, "The remote server closed the download session connection prematurely", "NetworkRemoteHostClosed"},
    {0x3000d, "The download session tried to connect to an invalid hostname", "NetworkHostNotFound"},
    {0x3000e, "The download session closed the connection before a request was finished", "NetworkOperationCanceled"},
    {0x3000f, "The download session could not establish an encrypted channel due to SSL/TLS handshake failure", "SslHandshakeFailed"},
    {0x30010, "The download session network connection was broken", "TemporaryNetworkFailure"},
    {0x30011, "The proxy server refused the download session connect request", "NetworkProxyConnectionRefused"},
    {0x30012, "The proxy server closed the download session connection prematurely", "NetworkProxyConnectionClosed"},
    {0x30013, "The download session tried to connect to an invalid proxy server", "NetworkProxyNotFound"},
    {0x30014, "The download session did not provide valid credentials for authorization", "NetworkAuthenticationRequired"},
    {0x30015, "The download session received an http server error", "HttpError"},
    {0x30016, "The download session received an invalid range request error", "RangeRequestInvalid"},
    {0x30017, "The download session has no network connection", "NotConnectedError"},
    {0x30018, "The download session could not get the contentlength", "ContentLength"},
    {0x40001, "The unpack service was unable to create or open a file", "IOCreateOpenFailed"},
    {0x40002, "The unpack service was unable to write to a file", "IOWriteFailed"},
    {0x40003, "The unpack service received a stream with an unsupported compression type", "StreamTypeInvalid"},
    {0x40004, "The unpack service detected a stream with an invalid state", "StreamStateInvalid"},
    {0x40005, "The unpack service was unable to process the stream", "StreamUnpackFailed"},
    {0x40006, "The unpack service detected that the CRC did not match for a file", "CRCFailed"},
    {0x40007, "The file was already completed", "AlreadyCompleted"},
    {0x40008, "The directory does not exist", "DirectoryNotFound"},
    {0x40009, "The volume is unavailable or is not writable", "VolumeUnavailable"},
    {0x50001, "The install service was unable to escalate and run the content installer", "Escalation"},
    {0x50002, "The install service was able to escalate but unable to run the content installer", "InstallerExecution"},
    {0x50003, "The install service was unable to retrieve the handle of the content installer process", "InvalidHandle"},
    {0x50004, "The content installer was able to start but could not complete", "InstallerFailed"},
    {0x50005, "The content installer was blocked from executing by another active installer.", "InstallerBlocked"},
    {0x50006, "The content installer process is not responding.", "InstallerHung"},
    {0x50007, "The installer reported success, but the content is not installed. User may have canceled the installer.", "InstallCheckFailed"},
    {0x60001, "The sync package was not found on the server/disk", "SyncPackageUnavailable"},
    {0x60002, "The sync package was invalid, did not match the base package, or did not contain the requested files", "SyncPackageInvalid"},
    {0x60003, "The patch builder has determined that patching this file would be slower than downloading it outright from the compressed source.", "RejectFileNonOptimal"},
    {0x60004, "393220 Internal error from YarroPatchClient", "FileOpenFailure"},
    {0x60005, "393221 Internal error from YarroPatchClient", "FileReadFailure"},
    {0x60006, "393222 Internal error from YarroPatchClient", "FileReadTruncate"},
    {0x60007, "393223 Internal error from YarroPatchClient", "FileWriteFailure"},
    {0x60008, "393224 Internal error from YarroPatchClient", "FilePosFailure"},
    {0x60009, "393225 Internal error from YarroPatchClient", "FileCloseFailure"},
    {0x6000a, "393226 Internal error from YarroPatchClient", "FileCorrupt"},
    {0x6000b, "393227 Internal error from YarroPatchClient", "FileRemoveError"},
    {0x6000c, "393228 Internal error from YarroPatchClient", "FileNameLength"},
    {0x6000d, "393229 Internal error from YarroPatchClient", "FilePathLength"},
    {0x6000e, "393230 Internal error from YarroPatchClient", "FileNotFound"},
    {0x6000f, "393231 Internal error from YarroPatchClient", "FileNotSpecified"},
    {0x60010, "393232 Internal error from YarroPatchClient", "FileRenameError"},
    {0x60011, "393233 Internal error from YarroPatchClient", "FileCreateError"},
    {0x60012, "393234 Internal error from YarroPatchClient", "DirCreateError"},
    {0x60013, "393235 Internal error from YarroPatchClient", "DirReadError"},
    {0x60014, "393236 Internal error from YarroPatchClient", "DirRenameError"},
    {0x60015, "393237 Internal error from YarroPatchClient", "DirRemoveError"},
    {0x60016, "393238 Internal error from YarroPatchClient", "XMLError"},
    {0x60017, "393239 Internal error from YarroPatchClient", "MemoryFailure"},
    {0x60018, "393240 Internal error from YarroPatchClient", "URLError"},
    {0x60019, "393241 Internal error from YarroPatchClient", "ThreadError"},
    {0x6001a, "393242 Internal error from YarroPatchClient", "ServerError"},
};

using Table = QMap<qint32, QPair<QString, QString>>;

// Built by the first caller; a function-local static, so that concurrent first calls wait for the
// one build and never see a partial table.
const Table& table()
{
    static const Table built = [] {
        Table t;
        for (const Row& row : kRows)
            t.insert(row.code, qMakePair(QString::fromUtf8(row.description), QString::fromUtf8(row.name)));
        return t;
    }();
    return built;
}

} // namespace

QString ErrorTranslator::ErrorString(qint32 type)
{
    const Table& t = table();
    const auto it = t.constFind(type);
    return it == t.constEnd() ? QStringLiteral("Undefined") : it->second;
}

QString ErrorTranslator::Translate(qint32 type)
{
    const Table& t = table();
    const auto it = t.constFind(type);
    return it == t.constEnd() ? QStringLiteral("Undefined") : it->first;
}

qint32 ErrorTranslator::GetErrorType(qint32 type)
{
    return static_cast<qint32>(static_cast<quint32>(type) & 0xFFFF0000u);
}

} // namespace Downloader
} // namespace Velmar
