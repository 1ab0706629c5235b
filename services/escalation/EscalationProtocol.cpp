#include "services/escalation/EscalationProtocol.h"

#include "services/escalation/CommandError.h"
#include "services/log/LoggerFilter.h"

#include "oslayer/WinError.h"

#include <QElapsedTimer>
#include <QTextCodec>

#include <cerrno>
#include <cstring>
#include <limits>
#include <poll.h>
#include <sys/socket.h>

namespace Velmar {
namespace Escalation {

const char kEscalationServiceKey[] = "VelmarClientService";
const char16_t kEscalationPipeName[] = u"\\\\.\\pipe\\VelmarClientService";
const char kEscalationServiceName[] = "Velmar Client Service";
const char kEscalationServiceExecutable[] = "VelmarClientService.exe";
const char kPipeGreeting[] = "READY\n";
static_assert(sizeof kPipeGreeting == kPipeGreetingSize + 1, "the greeting's size");

namespace {

constexpr auto kStrictBase64 = QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors;
const QChar kUnitSeparator(0x1F);

bool decodeBase64(const QByteArray& bytes, QByteArray& decoded)
{
    QByteArray::FromBase64Result result = QByteArray::fromBase64Encoding(bytes, kStrictBase64);
    if (!result)
        return false;
    decoded = std::move(result.decoded);
    return true;
}

bool decodeUtf8(const QByteArray& bytes, QString& text)
{
    // A leading byte-order mark is part of the text, as any other character.
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    const QString decoded = QTextCodec::codecForMib(106)->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars != 0 || state.remainingChars != 0)
        return false;
    text = decoded;
    return true;
}

bool isBase64Character(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}

QString environmentNames(const QString& environment)
{
    QStringList names;
    for (const QString& item : environment.split(kUnitSeparator, Qt::KeepEmptyParts))
        names << item.section(QLatin1Char('='), 0, 0);
    return names.join(kUnitSeparator);
}

} // namespace

bool awaitPipeGreeting(int fd, int timeoutMs, QByteArray* instead)
{
    QElapsedTimer clock;
    clock.start();
    char received[kMaxRefusalBytes];
    int got = 0;
    // Never more than the greeting: the reply to the request comes after it. Once the first bytes
    // are not the greeting, what follows up to the close belongs to the refusal.
    int wanted = kPipeGreetingSize;
    while (got < wanted) {
        const qint64 left = timeoutMs - clock.elapsed();
        pollfd wait {fd, POLLIN, 0};
        const int ready = left > 0 ? ::poll(&wait, 1, static_cast<int>(left)) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        const ssize_t n = ::recv(fd, received + got, static_cast<size_t>(wanted - got), MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        got += static_cast<int>(n);
        if (got == kPipeGreetingSize && std::memcmp(received, kPipeGreeting, kPipeGreetingSize) == 0)
            return true;
        if (got >= kPipeGreetingSize && instead)
            wanted = kMaxRefusalBytes;
    }
    if (instead)
        *instead = QByteArray(received, got);
    return false;
}

QString busyReply()
{
    return QStringLiteral("%1\n%2\n").arg(kCommandErrorUACRequestAlreadyPending).arg(oslayer::ERROR_PIPE_BUSY, 0, 16);
}

bool isBusyReply(const QString& reply)
{
    return reply == busyReply();
}

int replyTimeoutFor(const QString& request)
{
    return request.startsWith(QLatin1String("CreateDirectory")) ? kPipeCreateDirectoryReplyTimeoutMs
                                                                 : kPipeReplyTimeoutMs;
}

QByteArray encodePipeMessage(const QString& text)
{
    return text.toUtf8().toBase64();
}

QString decodePipeReply(const QByteArray& bytes)
{
    QByteArray decoded;
    QString text;
    if (!decodeBase64(bytes, decoded) || !decodeUtf8(decoded, text))
        return {};
    return text;
}

RequestAssembly assembleRequest(const QByteArray& received, QString& text)
{
    text.clear();
    for (const char c : received)
        if (!isBase64Character(c))
            return RequestAssembly::Complete;
    if (received.isEmpty() || received.size() % 4 != 0)
        return RequestAssembly::Incomplete;
    QByteArray decoded;
    if (!decodeBase64(received, decoded))
        return RequestAssembly::Complete;
    // Every request ends with its NUL; until it arrives, more is on its way.
    if (!decoded.endsWith('\0'))
        return RequestAssembly::Incomplete;
    if (!decodeUtf8(decoded, text))
        text.clear();
    return RequestAssembly::Complete;
}

void parseEscalationServiceReturnValue(const QString& reply, int& error, int& systemError, QStringList& values)
{
    error = 0;
    systemError = 0;
    values.clear();
    int position = 0;
    for (int end = reply.indexOf(QLatin1Char('\n')); end >= 0; end = reply.indexOf(QLatin1Char('\n'), position)) {
        const QString field = reply.mid(position, end - position);
        if (values.size() == 0) {
            error = field.toInt();
        } else if (values.size() == 1) {
            // A system error written from a negative int carries 16 digits; its low 32 bits are it.
            bool ok = false;
            const qulonglong value = field.toULongLong(&ok, 16);
            systemError = ok ? static_cast<int>(static_cast<quint32>(value)) : 0;
        }
        values << field;
        position = end + 1;
    }
}

qint64 returnValueAsNumber(const QStringList& values, int index)
{
    if (index < 0 || index >= values.size())
        return 0;
    return values.at(index).toLongLong(nullptr, 16);
}

QString requestTextForLog(const QString& request)
{
    QStringList fields = request.split(QLatin1Char('\n'), Qt::KeepEmptyParts);
    const QString word = fields.value(0);
    if (word == QLatin1String("ExecuteProcess") || word == QLatin1String("ExecuteNonElevatedInteractiveProcess")) {
        if (fields.size() > 2)
            fields[2] = Services::LoggerFilter::WithoutSecretPieces(fields[2]);
        if (fields.size() > 4)
            fields[4] = environmentNames(fields[4]);
    }
    return fields.join(QLatin1Char('\n'));
}

QString serviceStartArguments(const QString& servicePath, quint64 callerProcessId)
{
    const QString argument = QStringLiteral("-callerProcessId:") + QString::number(callerProcessId);
    return servicePath + QStringLiteral(" -args:") + QString::fromLatin1(argument.toUtf8().toBase64());
}

StartArguments parseStartArguments(const QStringList& arguments)
{
    StartArguments result;
    for (int i = 1; i < arguments.size(); ++i) {
        if (!arguments.at(i).startsWith(QLatin1String("-args:")))
            continue;
        result.argsFound = true;
        QByteArray decoded;
        QString text;
        const QString encoded = arguments.at(i).section(QLatin1Char(':'), 1);
        if (!decodeBase64(encoded.toUtf8(), decoded) || !decodeUtf8(decoded, text))
            return result;
        for (const QString& word : text.split(QLatin1Char(' '), Qt::KeepEmptyParts)) {
            if (!word.startsWith(QLatin1String("-callerProcessId:")))
                continue;
            bool ok = false;
            const quint64 id = word.section(QLatin1Char(':'), 1).toULongLong(&ok, 10);
            // An id that a process id cannot hold names no process.
            if (ok && id <= std::numeric_limits<quint32>::max())
                result.callerProcessId = id;
            return result;
        }
        return result;
    }
    return result;
}

} // namespace Escalation
} // namespace Velmar
