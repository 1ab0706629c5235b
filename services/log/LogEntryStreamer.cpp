#include "services/log/Logger.h"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace Velmar {
namespace Services {

using Streamer = Logger::LogEntryStreamer;

namespace {

// Most operands are ASCII text and numbers: appended straight into the message, with no text of
// their own made first.
void appendUtf8(QString& message, const char* text)
{
    if (!text)
        return;
    const std::size_t length = std::strlen(text);
    bool ascii = true;
    for (std::size_t i = 0; i < length; ++i)
        ascii &= static_cast<unsigned char>(text[i]) < 0x80;
    if (ascii)
        message += QLatin1String(text, static_cast<int>(length));
    else
        message += QString::fromUtf8(text, static_cast<int>(length));
}

template <typename Integer>
void appendDecimal(QString& message, Integer value)
{
    char digits[24];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
    message += QLatin1String(digits, static_cast<int>(end.ptr - digits));
}

// The text of a source location's bytes (a file or function name), under Logger::sMutex. Most
// statements name a literal file and a function name that live as long as the process: their
// texts are kept by address, so that a row does not decode and allocate them again. The bytes
// are compared as well, since a caller may pass a buffer of its own.
QString locationText(const char* bytes)
{
    struct Entry {
        const char* address = nullptr;
        QByteArray bytes;
        QString text;
    };
    static Entry entries[64];
    if (!bytes)
        return QString::fromUtf8(bytes);
    Entry& entry = entries[(reinterpret_cast<std::uintptr_t>(bytes) >> 4) % 64];
    if (entry.address != bytes || std::strcmp(entry.bytes.constData(), bytes) != 0) {
        entry.address = bytes;
        entry.bytes = QByteArray(bytes);
        entry.text = QString::fromUtf8(entry.bytes);
    }
    return entry.text;
}

} // namespace

Streamer::LogEntryStreamer(LogMsgType level, const char* file, const char* function, int line)
    : mLevel(level), mFile(file), mFunction(function), mLine(line)
{
}

Streamer::LogEntryStreamer(const LogEntryStreamer& other) = default;
Streamer& Streamer::operator=(const LogEntryStreamer& other) = default;

Streamer::~LogEntryStreamer()
{
    std::lock_guard<std::recursive_mutex> lock(Logger::sMutex);
    Logger::Instance()->Log(mLevel, locationText(mFunction), mMessage, locationText(mFile), mLine);
}

Streamer& Streamer::operator<<(const QString& v) { mMessage += v; return *this; }
Streamer& Streamer::operator<<(const QStringRef& v) { mMessage += v; return *this; }
Streamer& Streamer::operator<<(QLatin1String v) { mMessage += v; return *this; }
Streamer& Streamer::operator<<(QChar v) { mMessage += v; return *this; }
Streamer& Streamer::operator<<(const char* v) { appendUtf8(mMessage, v); return *this; }
Streamer& Streamer::operator<<(const std::string& v) { mMessage += QString::fromStdString(v); return *this; }
// All of the array's bytes: the QByteArray overload of fromUtf8 would stop at a NUL.
Streamer& Streamer::operator<<(const QByteArray& v) { mMessage += QString::fromUtf8(v.constData(), v.size()); return *this; }
Streamer& Streamer::operator<<(char v) { mMessage += QChar::fromLatin1(v); return *this; }
Streamer& Streamer::operator<<(const wchar_t* v) { mMessage += QString::fromWCharArray(v); return *this; }
Streamer& Streamer::operator<<(const char16_t* v) { mMessage += QString::fromUtf16(v); return *this; }
Streamer& Streamer::operator<<(bool v) { mMessage += v ? QLatin1String("true") : QLatin1String("false"); return *this; }
Streamer& Streamer::operator<<(short v) { appendDecimal(mMessage, v); return *this; }
Streamer& Streamer::operator<<(unsigned short v) { appendDecimal(mMessage, v); return *this; }
Streamer& Streamer::operator<<(int v) { appendDecimal(mMessage, v); return *this; }
Streamer& Streamer::operator<<(unsigned int v) { appendDecimal(mMessage, v); return *this; }
Streamer& Streamer::operator<<(long v) { appendDecimal(mMessage, v); return *this; }
Streamer& Streamer::operator<<(unsigned long v) { appendDecimal(mMessage, v); return *this; }
Streamer& Streamer::operator<<(long long v) { appendDecimal(mMessage, v); return *this; }
Streamer& Streamer::operator<<(unsigned long long v) { appendDecimal(mMessage, v); return *this; }
Streamer& Streamer::operator<<(float v) { mMessage += QString::number(v, 'g', 6); return *this; }
Streamer& Streamer::operator<<(double v) { mMessage += QString::number(v, 'g', 6); return *this; }

Streamer& Streamer::operator<<(const void* v)
{
    // All 16 digits of a 64-bit address, so that two pointers never print alike.
    constexpr int kDigits = 2 * sizeof(void*);
    mMessage += QLatin1String("0x")
        + QString::number(reinterpret_cast<quintptr>(v), 16).rightJustified(kDigits, QLatin1Char('0'));
    return *this;
}

} // namespace Services
} // namespace Velmar
