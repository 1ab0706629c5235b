#pragma once
// Desktop utilities of the services library that touch no widgets: the taskbar's edge, the Start
// menu's recent list, the system's program list and the available memory.

#include <QString>

namespace Velmar {
namespace Services {

enum TaskbarPosition {
    TaskbarNotFound = 0,
    TaskbarBottom = 1,
    TaskbarTop = 2,
    TaskbarLeft = 3,
    TaskbarRight = 4,
};

TaskbarPosition CalculateTaskbarPosition();

// Keeps the program (the running executable's file name when `appName` is empty) out of the Start
// menu's recent list, for the machine and for the user; true when at least one of them took it.
bool HideAppFromRecentMenu(const QString& appName);

// Opens the system's list of installed programs.
void OpenAddOrRemovePrograms();

// Available physical memory in MiB; 0 when it cannot be read.
unsigned int memory();

} // namespace Services
} // namespace Velmar
