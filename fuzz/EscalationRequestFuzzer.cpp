// Request bytes as a connection of the escalation pipe receives them, in pieces cut where the
// first byte says: assembled the way the pipe server does it, then parsed and dispatched by the
// service's command processor. A complete request keeps its NUL at the end and travels
// unchanged when sent again.

#include "common/FuzzSupport.h"
#include "services/escalation/CommandProcessorWin.h"
#include "services/escalation/EscalationProtocol.h"

#include <QByteArray>
#include <QString>

using namespace Velmar::Escalation;
using VelmarFuzz::check;

namespace {

// The commands that would act on the machine are left out: only parsing and the built-in ones run.
bool harmless(const QString& text)
{
    return text.startsWith(QLatin1String("Ping\n")) || text.startsWith(QLatin1String("stopService\n")) ||
           text.startsWith(QLatin1String("AddToMonitorList\n")) ||
           text.startsWith(QLatin1String("RemoveFromMonitorList\n")) || !text.contains(QLatin1Char('\n'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VelmarFuzz::silenceQt();
    if (size == 0)
        return 0;
    const std::size_t piece = 1 + data[0] % 16;
    const QByteArray all(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
    QByteArray received;
    for (int at = 0; at < all.size(); at += static_cast<int>(piece)) {
        received += all.mid(at, static_cast<int>(piece));
        QString text;
        if (assembleRequest(received, text) == RequestAssembly::Incomplete) {
            check(text.isEmpty(), "an incomplete request has no text");
            continue;
        }
        check(text.isEmpty() || text.endsWith(QChar(0)), "a complete request ends with its NUL");
        QString again;
        if (!text.isEmpty())
            check(assembleRequest(encodePipeMessage(text), again) == RequestAssembly::Complete && again == text,
                  "a request travels unchanged");
        if (harmless(text)) {
            CommandProcessorWin processor;
            processor.setCommandText(text);
            QString reply;
            const int result = processor.processCommand(reply);
            check(result != 3 || reply.isEmpty(), "a request without a field has an empty reply");
        }
        received.clear();
    }
    return 0;
}
