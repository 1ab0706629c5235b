#pragma once
// Where Qt finds its plug-ins and reads its configuration in a program that runs as root.
//
// Qt looks for plug-ins beside the program, and reads a qt.conf there that may name other plug-in,
// data and helper-program folders; its command line may name a plug-in folder or a plug-in to
// load too. A root program's folder is root's alone, yet that is a trust check only when nothing
// in it came from another account: root's Qt takes nothing from it or from its starter.

#include <QStringList>

namespace Velmar {
namespace Services {
namespace PlatformService {

// The system's Qt plug-in folder, when it is root's alone up to "/"; nothing otherwise.
QStringList systemPluginFolders();

// The programs carry Qt's configuration inside themselves (the system's Qt folders), so that Qt
// reads no qt.conf beside a program. For a process that runs as root (nothing more otherwise):
// Qt's plug-ins come from systemPluginFolders() alone, never from the program's own folder; and
// Qt's own switches that choose what it loads ("-platformpluginpath", "-plugin", "-style", …, with
// their values) and every "--" switch, which the web engine hands to its browser, are
// taken out of `argv` (`argc` follows). First thing in main, before the application object exists:
// its construction otherwise adds the program's own folder.
void confineQtForRoot(int& argc, char** argv);

} // namespace PlatformService
} // namespace Services
} // namespace Velmar
