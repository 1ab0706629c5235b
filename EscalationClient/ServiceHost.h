#pragma once
// What runs when the service control manager starts the program: the service entry, its control
// handler, the monitor thread and the thread that owns the Qt objects.

#include "oslayer/ServiceDispatcher.h"

#include <QStringList>

// "Velmar Client Service"
extern const char16_t kClientServiceName[];

// Saved by main for the Qt thread's application object.
void saveProgramArguments(int argc, char** argv);

void ServiceMain(const std::vector<std::u16string>& arguments);
void ServiceCtrlHandler(oslayer::DWORD control);
// 0 after a stop or the end of the Qt thread, 1 after an unexpected wait result.
oslayer::DWORD ServiceWorkerThread();
// The event loop's result (0 when the escalation object does not run).
int ServiceQtThread();
