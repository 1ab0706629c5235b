#pragma once
// Deleting a file that resists: a plain delete, then with write permission added, then after the
// privileged service re-created its folder with the mode's access list.

#include "services/escalation/IEscalationClient.h"

#include <QSharedPointer>
#include <QString>

namespace Velmar {
namespace Util {
namespace DiskUtil {

// True when the file is gone through one of the three attempts; false for an empty path, a
// missing file, or when every attempt failed (each failure logged and sent to telemetry).
bool DeleteFileWithRetry(QString path);

// Test hook: the escalation that the third attempt asks for (null: IEscalationClient::quickEscalate).
using QuickEscalateFunction = bool (*)(const QString& reason, int& error,
                                       QSharedPointer<Escalation::IEscalationClient>& client);
void SetQuickEscalateForTest(QuickEscalateFunction function);

} // namespace DiskUtil
} // namespace Util
} // namespace Velmar
