// A program of the product's that root starts takes Qt's plug-ins and helper programs from the
// system's Qt folders alone: not from its own folder, not from a qt.conf beside it, not from Qt's
// switches on its command line. Another account can then choose nothing that root's Qt loads,
// even where something came to lie beside root's program.
#include "services/platform/PlatformServiceQtFolders.h"

#include "helpers/ChildProcess.h"
#include "helpers/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QLibraryInfo>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What the probe at `program` printed, by name.
std::map<std::string, std::string> probe(const std::string& program, const std::string& arguments)
{
    int code = -1;
    std::istringstream lines(VelmarTest::runShell("'" + program + "' " + arguments + " 2>/dev/null", &code));
    EXPECT_EQ(code, 0);
    std::map<std::string, std::string> printed;
    for (std::string line; std::getline(lines, line);)
        if (line.find('=') != std::string::npos)
            printed[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    return printed;
}

TEST(QtFolders, RootsProgramTakesNothingOfQtsFromBesideItselfOrFromItsCommandLine)
{
    ASSERT_EQ(::geteuid(), 0u) << "the case plays root's program: run it as root";
    const std::string system = QLibraryInfo::location(QLibraryInfo::PluginsPath).toStdString();
    const std::string helpers = QLibraryInfo::location(QLibraryInfo::LibraryExecutablesPath).toStdString();
    ASSERT_EQ(Velmar::Services::PlatformService::systemPluginFolders(), QStringList {QString::fromStdString(system)});
    // The program's folder, holding what another account chose: a configuration that names its
    // own folders, and a folder of platform plug-ins.
    const std::string folder =
        QDir(QString::fromStdString(VelmarTest::makeSharedTempDir())).canonicalPath().toStdString() + "/beside";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string program = folder + "/probe";
    ASSERT_TRUE(QFile::copy(QStringLiteral(QT_FOLDERS_PROBE), QString::fromStdString(program)));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder + "/platforms")));
    {
        QFile conf(QString::fromStdString(folder + "/qt.conf"));
        ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
        conf.write(("[Paths]\nPrefix=" + folder + "\nPlugins=" + folder + "/plugins\nLibraryExecutables=" + folder
                    + "/libexec\n").c_str());
    }

    const auto confined = probe(program, "/Elevated -platformpluginpath '" + folder + "/platforms' -plugin evdevtouch "
                                         "--renderer-cmd-prefix=/tmp/x -style=x -args:kept -testability /Silent");
    EXPECT_EQ(confined.at("paths"), system);
    EXPECT_EQ(confined.at("plugins"), system);
    EXPECT_EQ(confined.at("helpers"), helpers);
    // The product's switches stay; Qt's and the web engine's go, with their values.
    EXPECT_EQ(confined.at("arguments"), "/Elevated -args:kept /Silent");

    // Without the confinement, the application takes the program's folder for plug-ins.
    const auto plain = probe(program, "plain");
    EXPECT_NE(plain.at("paths").find(folder), std::string::npos) << plain.at("paths");

    // Another account's run of the program is left as it is.
    const std::string nobodys = VelmarTest::makeSharedTempDir() + "/out";
    ASSERT_EQ(VelmarTest::runAsNobody([&] {
                  return std::system(("'" + program + "' -platformpluginpath x > '" + nobodys + "'").c_str()) == 0 ? 0 : 1;
              }),
              0);
    QFile out(QString::fromStdString(nobodys));
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    EXPECT_TRUE(out.readAll().contains("arguments=-platformpluginpath x"));
}

} // namespace
