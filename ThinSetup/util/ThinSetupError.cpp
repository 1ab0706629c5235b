#include "ThinSetup/util/ThinSetupError.h"

#include "services/log/Logger.h"

#include <QMetaEnum>

#include <algorithm>

namespace Velmar {
namespace ThinSetup {

ThinSetupError::ThinSetupError() = default;

ThinSetupError::ThinSetupError(value type) : type(type) {}

ThinSetupError::ThinSetupError(qint64 type)
    : type(type >= kNoError && type <= kUnused ? qint32(type) : qint32(kInvalid))
{
}

ThinSetupError::ThinSetupError(const ThinSetupError& other)
    : QObject(), type(other.type), code(other.code), retryable(other.retryable), text(other.text)
{
    copyContextsFrom(other);
}

ThinSetupError& ThinSetupError::operator=(const ThinSetupError& other)
{
    if (this == &other)
        return *this;
    type = other.type;
    code = other.code;
    retryable = other.retryable;
    text = other.text;
    clearContexts();
    copyContextsFrom(other);
    return *this;
}

ThinSetupError::~ThinSetupError()
{
    clearContexts();
}

void ThinSetupError::addContext(const ThinSetupErrorContext& context)
{
    contexts.append(new ThinSetupErrorContext(context));
}

void ThinSetupError::copyContextsFrom(const ThinSetupError& other)
{
    for (const ThinSetupErrorContext* context : other.contexts)
        addContext(*context);
}

void ThinSetupError::clearContexts()
{
    qDeleteAll(contexts);
    contexts.clear();
}

QString ThinSetupError::toString() const
{
    const char* key = QMetaEnum::fromType<value>().valueToKey(type);
    QString out = QStringLiteral("ThinSetup Error: %1 (%2:%3:%4)")
                      .arg(QString::fromLatin1(key), QString::number(type), QString::number(code), text);
    for (const ThinSetupErrorContext* context : contexts) {
        // Source paths carry either separator, depending on where the program was built.
        const int cut = std::max(context->file.lastIndexOf(QLatin1Char('\\')),
                                 context->file.lastIndexOf(QLatin1Char('/')));
        out += QStringLiteral("\n *** at %1:%2 - %3 - %4")
                   .arg(context->file.mid(cut + 1), QString::number(context->line),
                        context->function, context->message);
    }
    return out;
}

ThinSetupErrorContextStreamer::ThinSetupErrorContextStreamer(ThinSetupError* error, const char* file,
                                                             const char* function, int line)
    : mError(error), mFile(file), mFunction(function), mLine(line)
{
}

ThinSetupErrorContextStreamer::~ThinSetupErrorContextStreamer()
{
    if (!mError)
        return;
    mError->addContext({QString::fromUtf8(mFile), mLine, QString::fromUtf8(mFunction), mMessage});
    Services::Logger::NewLogStatement(Services::LogError, mFile, mFunction, mLine) << mMessage;
}

ThinSetupErrorContextStreamer& ThinSetupErrorContextStreamer::operator<<(const QString& text)
{
    mMessage += text;
    return *this;
}

ThinSetupErrorContextStreamer& ThinSetupErrorContextStreamer::operator<<(const char* text)
{
    mMessage += QString::fromUtf8(text);
    return *this;
}

ThinSetupErrorContextStreamer& ThinSetupErrorContextStreamer::operator<<(const QByteArray& text)
{
    mMessage += QString::fromUtf8(text);
    return *this;
}

ThinSetupErrorContextStreamer& ThinSetupErrorContextStreamer::operator<<(qint32 number)
{
    mMessage += QString::number(number);
    return *this;
}

ThinSetupErrorContextStreamer& ThinSetupErrorContextStreamer::operator<<(qint64 number)
{
    mMessage += QString::number(number);
    return *this;
}

} // namespace ThinSetup
} // namespace Velmar
