// Starts as the product's programs do ("plain" as its first argument: without the confinement),
// makes its application object and prints what its Qt takes: the plug-in folders, the folders its
// configuration names and the arguments left for the application.
#include "services/platform/PlatformServiceQtFolders.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QStringList>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc < 2 || std::strcmp(argv[1], "plain") != 0)
        Velmar::Services::PlatformService::confineQtForRoot(argc, argv);
    QCoreApplication application(argc, argv);
    std::printf("paths=%s\n", qPrintable(QCoreApplication::libraryPaths().join(QLatin1Char(':'))));
    std::printf("plugins=%s\n", qPrintable(QLibraryInfo::location(QLibraryInfo::PluginsPath)));
    std::printf("helpers=%s\n", qPrintable(QLibraryInfo::location(QLibraryInfo::LibraryExecutablesPath)));
    std::printf("arguments=%s\n", qPrintable(QCoreApplication::arguments().mid(1).join(QLatin1Char(' '))));
    return 0;
}
