#pragma once
// What crosses the escalation pipe: the names of the service, the request and reply encodings,
// the reply splitter, the time-outs and the service start arguments.
//
// The local 8-bit code page is UTF-8 at both ends. Base64 is read strictly: text that is not
// Base64, or that does not decode to UTF-8, reads as a message without any field.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace Velmar {
namespace Escalation {

// "VelmarClientService": the service key, which names the pipe.
extern const char kEscalationServiceKey[];
// "\\.\pipe\VelmarClientService"
extern const char16_t kEscalationPipeName[];
// "Velmar Client Service"
extern const char kEscalationServiceName[];
// "VelmarClientService.exe"
extern const char kEscalationServiceExecutable[];

constexpr int kPipeConnectTimeoutMs = 30000;

// What the service sends first on every connection, once it has taken note of the process that
// connected: a caller writes its request only after it has read these bytes. Bytes that arrive
// before it was sent could have been written by whatever that process ran before, so the service
// refuses them.
extern const char kPipeGreeting[];
constexpr int kPipeGreetingSize = 6;

// Reads the greeting from the connected socket `fd` within `timeoutMs`. False when other bytes
// come, the connection ends, or nothing comes in time. With `instead`, the bytes that came in
// place of the greeting, up to the service's close (at most kMaxRefusalBytes): a refusal of the
// connection, such as the busy reply.
bool awaitPipeGreeting(int fd, int timeoutMs, QByteArray* instead = nullptr);
constexpr int kMaxRefusalBytes = 256;

// The reply that the service writes in place of the greeting when it refuses a connection
// because the caller's account holds as many connections as it may: a failed command's reply
// with the code closest to "busy" (kCommandErrorUACRequestAlreadyPending: a request of the
// caller's is already waiting) and the system error ERROR_PIPE_BUSY. "10\ne7\n".
QString busyReply();
// Whether `reply` is the busy reply.
bool isBusyReply(const QString& reply);
constexpr int kPipeWriteTimeoutMs = 30000;
constexpr int kPipeReplyTimeoutMs = 30000;
constexpr int kPipeCreateDirectoryReplyTimeoutMs = 180000;

// How long the client waits for the reply to `request`: longer for "CreateDirectory".
int replyTimeoutFor(const QString& request);

// Request and reply text as they travel: UTF-8, then Base64 (standard alphabet, padded, one line).
QByteArray encodePipeMessage(const QString& text);

// A received reply: empty when nothing came or the bytes are not Base64 of UTF-8 text.
QString decodePipeReply(const QByteArray& bytes);

// The bytes of one request read so far on a connection.
enum class RequestAssembly {
    Incomplete, // valid so far, but the decoded text does not end in its NUL yet
    Complete,   // `text` holds the request; empty for bytes that can never become one
};
RequestAssembly assembleRequest(const QByteArray& received, QString& text);

// Splits a reply into its fields: each field ends with "\n" (text after the last one is no
// field); `error` is field 0 in decimal, `systemError` field 1 in hexadecimal (0 when a field is
// missing or does not parse; "0x0000000" reads as 0), and `values` holds every field.
void parseEscalationServiceReturnValue(const QString& reply, int& error, int& systemError, QStringList& values);

// A return value read as a hexadecimal 64-bit number; 0 when missing or not a number.
qint64 returnValueAsNumber(const QStringList& values, int index);

// A request text for the log: the arguments of the process commands without the pieces that
// hold secrets, their environment reduced to its names.
QString requestTextForLog(const QString& request);

// The start argument text: `servicePath` " -args:" and the Base64 of "-callerProcessId:<pid>".
QString serviceStartArguments(const QString& servicePath, quint64 callerProcessId);

// What the start arguments tell about the caller.
struct StartArguments {
    bool argsFound = false; // an "-args:" entry after the first
    quint64 callerProcessId = 0; // 0 when none was found or it is no process id
};
StartArguments parseStartArguments(const QStringList& arguments);

} // namespace Escalation
} // namespace Velmar
