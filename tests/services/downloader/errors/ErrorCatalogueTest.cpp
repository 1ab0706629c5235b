#include "services/downloader/ChunkDiagnosticRecord.h"
#include "services/downloader/DownloadErrorInfo.h"
#include "services/downloader/ErrorTranslator.h"

#include "tests/helpers/FreshProcess.h"

#include <QMetaType>
#include <QStringList>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Velmar::Downloader;

namespace {

struct Row {
    qint32 code;
    const char* name;
    const char* description; // null: the developer's own text
};

// Every row of the catalogue but the patch library's internal failures, which follow a rule.
const Row kRows[] = {
    {0, "OK", "No Error"},
    {-1, "ContentDownloadError::UNKNOWN", "Unknown error"},
    {-2, "FlowError::UNKNOWN", "Unknown downloader flow error"},
    {-3, "ProtocolError::UNKNOWN", "Unknown download protocol error"},
    {-4, "DownloadError::UNKNOWN", "Unknown downloader service error"},
    {-5, "UnpackError::UNKNOWN", "Unknown unpack service error"},
    {-6, "InstallError::UNKNOWN", "Unknown downloader install service error"},
    {-7, "PatchBuilderError::UNKNOWN", "Unknown downloader patch builder error"},
    {0x10001, "OSRequirementNotMet", "Minimum OS version not met"},
    {0x10002, "JitUrlRequestFailed", "The install flow was unable to retrieve the content's JIT URL"},
    {0x10003, "CommandInvalid", "The install flow received an invalid command for the current state"},
    {0x10004, "DecryptionFailed", "The install flow was unable to decrypt the content"},
    {0x10005, "ProcessFailed", "The install flow started an external process which failed"},
    {0x10006, "LanguageSelectionEmpty", "The installing content has no supported languages"},
    {0x10007, "FileDoesNotExist", "The install flow was unable to locate a file: %1"},
    {0x10008, "ClientVersionRequirementNotMet", "The current Velmar client version does not support this content"},
    {0x10009, "PkgManifestParseFailure", "The Pkg Manifest could not be parsed."},
    {0x20001, "CommandInvalid", "The protocol received a command that was invalid for the current state."},
    {0x20002, "NotReady", "The protocol is not initialized."},
    {0x20003, "ContentInvalid", "The content being downloaded is invalid"},
    {0x20004, "DownloadSessionFailure", "The download session failed"},
    {0x20005, "EscalationFailureAdminRequired", "The protocol was not able to acquire administrator rights"},
    {0x20006, "EscalationFailureUnknown", "The protocol was unable to escalate to create the unpack folder"},
    {0x20007, "ContentFolderError", "The protocol was unable to create the unpack folder"},
    {0x20008, "DestageFailed", "The protocol was unable to atomically destage all staged files"},
    {0x20009, "OutOfMemory", "The system ran out of memory during protocol operations"},
    {0x2000a, "ZipOffsetCalculationFailed", " The protocol failed to calculate zip offsets for Qesh"},
    {0x2000b, "DiscEjected", "The disc being read was ejected (Qesh)"},
    {0x2000c, "ZipContentInvalid", "The zip directory is empty"},
    {0x2000d, "RedownloadRequestFailed", "Redownload request could not be issued"},
    {0x2000e, "RedownloadTooManyRetries", "Redownload request could not be issued because the number of retries was exhausted."},
    {0x2000f, "ZipFileOffsetsInvalid", "Download request could not be issued because the file offsets are invalid."},
    {0x20010, "EndOfDisc", "Download request could not be issued because the file is beyond the end of the disc."},
    {0x20011, "ComputedFileOffsetsInvalid", nullptr},
    {0x20012, "EscalationFailureUserCancelled", "The user cancelled the UAC prompt."},
    {0x20013, "EscalationFailureUACTimedOut", "The protocol was unable to escalate to create the unpack folder due to UAC timeout"},
    {0x20014, "PartialDataReceived", "The protocol received only a portion of the total data requested."},
    {0x20015, "ExcessDataReceived", "The protocol received more data than was requested."},
    {0x20016, "EscalationFailureUACRequestAlreadyPending", "The protocol was unable to escalate because there is already a UAC request waiting on the user"},
    {0x30001, "DownloadWorkerCancelled", "The download session cancelled a download worker"},
    {0x30002, "InvalidDownloadRequest", "The download session received an invalid request"},
    {0x30003, "ClusterRead", "The download session failed to read a data cluster"},
    {0x30004, "ContentUnavailable", "The download session could not access the content"},
    {0x30005, "TimeOut", "The download session encountered a timeout"},
    {0x30006, "FileRead", "The download session failed to read a file"},
    {0x30007, "FileWrite", "The download session failed to write to a file"},
    {0x30008, "FileOpen", "The download session failed to open a file"},
    {0x30009, "FileSeek", "The download session could not perform a random access on a file"},
    {0x3000a, "FilePermission", "The download session did not have the proper permissions to access a file"},
    {0x3000b, "NetworkConnectionRefused", "The remote server refused the download session connect request"},
    {0x3000c, "NetworkRemoteHostClosed", "The remote server closed the download session connection prematurely"},
    {0x3000d, "NetworkHostNotFound", "The download session tried to connect to an invalid hostname"},
    {0x3000e, "NetworkOperationCanceled", "The download session closed the connection before a request was finished"},
    {0x3000f, "SslHandshakeFailed", "The download session could not establish an encrypted channel due to SSL/TLS handshake failure"},
    {0x30010, "TemporaryNetworkFailure", "The download session network connection was broken"},
    {0x30011, "NetworkProxyConnectionRefused", "The proxy server refused the download session connect request"},
    {0x30012, "NetworkProxyConnectionClosed", "The proxy server closed the download session connection prematurely"},
    {0x30013, "NetworkProxyNotFound", "The download session tried to connect to an invalid proxy server"},
    {0x30014, "NetworkAuthenticationRequired", "The download session did not provide valid credentials for authorization"},
    {0x30015, "HttpError", "The download session received an http server error"},
    {0x30016, "RangeRequestInvalid", "The download session received an invalid range request error"},
    {0x30017, "NotConnectedError", nullptr},
    {0x30018, "ContentLength", "The download session could not get the contentlength"},
    {0x40001, "IOCreateOpenFailed", "The unpack service was unable to create or open a file"},
    {0x40002, "IOWriteFailed", "The unpack service was unable to write to a file"},
    {0x40003, "StreamTypeInvalid", "The unpack service received a stream with an unsupported compression type"},
    {0x40004, "StreamStateInvalid", "The unpack service detected a stream with an invalid state"},
    {0x40005, "StreamUnpackFailed", "The unpack service was unable to process the stream"},
    {0x40006, "CRCFailed", "The unpack service detected that the CRC did not match for a file"},
    {0x40007, "AlreadyCompleted", "The file was already completed"},
    {0x40008, "DirectoryNotFound", "The directory does not exist"},
    {0x40009, "VolumeUnavailable", "The volume is unavailable or is not writable"},
    {0x50001, "Escalation", "The install service was unable to escalate and run the content installer"},
    {0x50002, "InstallerExecution", "The install service was able to escalate but unable to run the content installer"},
    {0x50003, "InvalidHandle", "The install service was unable to retrieve the handle of the content installer process"},
    {0x50004, "InstallerFailed", "The content installer was able to start but could not complete"},
    {0x50005, "InstallerBlocked", "The content installer was blocked from executing by another active installer."},
    {0x50006, "InstallerHung", "The content installer process is not responding."},
    {0x50007, "InstallCheckFailed", "The installer reported success, but the content is not installed. User may have canceled the installer."},
    {0x60001, "SyncPackageUnavailable", "The sync package was not found on the server/disk"},
    {0x60002, "SyncPackageInvalid", "The sync package was invalid, did not match the base package, or did not contain the requested files"},
    {0x60003, "RejectFileNonOptimal", "The patch builder has determined that patching this file would be slower than downloading it outright from the compressed source."},
};

const char* const kPatchLibraryNames[] = {
    "FileOpenFailure", "FileReadFailure", "FileReadTruncate", "FileWriteFailure", "FilePosFailure", "FileCloseFailure", "FileCorrupt", "FileRemoveError", "FileNameLength", "FilePathLength", "FileNotFound", "FileNotSpecified", "FileRenameError", "FileCreateError", "DirCreateError", "DirReadError", "DirRenameError", "DirRemoveError", "XMLError", "MemoryFailure", "URLError", "ThreadError", "ServerError"};

} // namespace

TEST(ErrorCatalogue, EveryCodeHasItsNameAndDescription)
{
    int rows = 0;
    for (const Row& row : kRows) {
        EXPECT_EQ(ErrorTranslator::ErrorString(row.code), QString::fromUtf8(row.name)) << row.code;
        if (row.description)
            EXPECT_EQ(ErrorTranslator::Translate(row.code), QString::fromUtf8(row.description)) << row.code;
        else
            EXPECT_NE(ErrorTranslator::Translate(row.code), QStringLiteral("Undefined")) << row.code;
        ++rows;
    }
    qint32 code = 0x60004;
    for (const char* name : kPatchLibraryNames) {
        EXPECT_EQ(ErrorTranslator::ErrorString(code), QString::fromLatin1(name));
        EXPECT_EQ(ErrorTranslator::Translate(code), QStringLiteral("%1 Internal error from YarroPatchClient").arg(code));
        ++code;
        ++rows;
    }
    EXPECT_EQ(code, 0x6001b);
    EXPECT_EQ(rows, 105);
    EXPECT_EQ(ErrorTranslator::Translate(0x60004), QStringLiteral("393220 Internal error from YarroPatchClient"));
    EXPECT_TRUE(ErrorTranslator::Translate(FlowError::FileDoesNotExist).contains(QStringLiteral("%1")));
    EXPECT_TRUE(ErrorTranslator::Translate(ProtocolError::ZipOffsetCalculationFailed).startsWith(QLatin1Char(' ')));
}

TEST(ErrorCatalogue, CodesOutsideTheCatalogueAreUndefined)
{
    for (const qint32 code : {0x30000, 0x70001, 0x10000, 0x6001b, -8, 0x20017}) {
        EXPECT_EQ(ErrorTranslator::ErrorString(code), QStringLiteral("Undefined")) << code;
        EXPECT_EQ(ErrorTranslator::Translate(code), QStringLiteral("Undefined")) << code;
    }
}

TEST(ErrorCatalogue, ErrorTypeClearsTheNumber)
{
    EXPECT_EQ(ErrorTranslator::GetErrorType(0x4000a), 0x40000);
    EXPECT_EQ(ErrorTranslator::GetErrorType(0x30005), 0x30000);
    EXPECT_EQ(ErrorTranslator::GetErrorType(-2), -65536);
    EXPECT_EQ(ErrorTranslator::GetErrorType(0), 0);
}

TEST(ErrorCatalogue, FirstLookupsFromManyThreadsSeeTheWholeTable)
{
    // The table is built by the first lookup of the process, so this runs in a process of its own.
    if (!VelmarTest::inFreshProcess()) {
        std::string output;
        EXPECT_EQ(VelmarTest::runCurrentTestInFreshProcess(&output), 0) << output;
        return;
    }
    // Each thread's very first call must already find the last row of the table.
    std::atomic<int> ready {0};
    std::atomic<int> wrong {0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            ++ready;
            while (ready.load() < 8) {
            }
            if (ErrorTranslator::ErrorString(0x6001a) != QStringLiteral("ServerError")
                || ErrorTranslator::Translate(0) != QStringLiteral("No Error"))
                ++wrong;
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(DownloadErrorInfo, NewRecordIsTheUnknownErrorAndTravelsAsMetaType)
{
    const DownloadErrorInfo info;
    EXPECT_EQ(info.type, -1);
    EXPECT_EQ(info.code, 0);
    EXPECT_EQ(info.sourceLine, 0);
    EXPECT_TRUE(info.sourceFile.isEmpty() && info.sourceFunction.isEmpty() && info.contextText.isEmpty());
    EXPECT_EQ(ErrorTranslator::Translate(info.type), QStringLiteral("Unknown error"));

    const int id = DownloadErrorInfo::registerMetaType();
    EXPECT_EQ(QMetaType::type("Velmar::Downloader::DownloadErrorInfo"), id);
    DownloadErrorInfo filled;
    filled.type = DownloadError::TimeOut;
    filled.code = 504;
    filled.contextText = QStringLiteral("file.bin");
    const QVariant carried = QVariant::fromValue(filled);
    const auto back = carried.value<DownloadErrorInfo>();
    EXPECT_EQ(back.type, 0x30005);
    EXPECT_EQ(back.code, 504);
    EXPECT_EQ(back.contextText, QStringLiteral("file.bin"));
}

TEST(ChunkDiagnosticRecord, CompareStartAndText)
{
    ChunkDiagnosticRecord record;
    record.rangeEnd = 1000;
    struct Case {
        qint64 start;
        int result;
        qint64 difference;
    };
    for (const Case& c : {Case {1000, 0, 0}, Case {1024, 1, 24}, Case {0, 2, 1000}}) {
        qint64 difference = -1;
        EXPECT_EQ(record.compareStart(c.start, difference), c.result) << c.start;
        EXPECT_EQ(difference, c.difference) << c.start;
    }

    ChunkDiagnosticRecord shown;
    shown.rangeStart = 0;
    shown.rangeEnd = 65536;
    shown.crc = 255;
    shown.time = 4096;
    EXPECT_EQ(shown.toString(), QStringLiteral("[Time=1000][Rng=0-10000][CRC=ff]"));
}
