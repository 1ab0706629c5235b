#pragma once
// The id of a download request: unique in the process, handed out in increasing order. Travels in
// queued signals under the registered name "RequestId".

#include <QtGlobal>

using RequestId = qint64;
