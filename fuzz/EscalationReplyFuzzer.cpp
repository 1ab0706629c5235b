// Reply bytes as the escalation client reads them from the pipe: decoded, split into fields and
// read as numbers. Every field is a piece of the reply between line feeds, and the fields with
// their line feeds rebuild the reply up to its last line feed.

#include "common/FuzzSupport.h"
#include "services/escalation/EscalationProtocol.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

using namespace Velmar::Escalation;
using VelmarFuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VelmarFuzz::silenceQt();
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    // As Base64 from the pipe, and as reply text directly.
    for (const QString& reply : {decodePipeReply(bytes), QString::fromUtf8(bytes)}) {
        int error = -1, systemError = -1;
        QStringList values;
        parseEscalationServiceReturnValue(reply, error, systemError, values);
        QString rebuilt;
        for (const QString& value : values) {
            check(!value.contains(QLatin1Char('\n')), "a field holds no line feed");
            rebuilt += value + QLatin1Char('\n');
        }
        check(rebuilt == reply.left(reply.lastIndexOf(QLatin1Char('\n')) + 1), "the fields rebuild the reply");
        check(!values.isEmpty() || (error == 0 && systemError == 0), "no field reads as success");
        for (int i = 0; i <= values.size(); ++i)
            returnValueAsNumber(values, i);
    }
    return 0;
}
