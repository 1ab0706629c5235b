#include "StagedTestSupport.h"

#include "services/downloader/CRCMap.h"
#include "tests/thinsetup/support/ThinSetupTestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace StagedTest {

using Velmar::Downloader::CRCMap;
using Velmar::ThinSetup::UnpackedFiles;

const QString kTarget = QStringLiteral("10.5.86.45038");

Machine::Machine(const std::vector<std::string>& arguments, const QString& target)
    : mTarget(target)
{
    restart(arguments);
}

Machine::~Machine()
{
    mController.reset();
}

void Machine::restart(const std::vector<std::string>& arguments)
{
    mController.reset();
    mSwitches = ThinSetupTest::switches(arguments);
    mDetails = std::make_unique<Velmar::ThinSetup::VelmarInstallDetails>(mSwitches.get());
    mController = std::make_unique<Velmar::ThinSetup::UpdateController>(mDetails.get(), mSwitches.get());
    Velmar::Services::AvailableUpdate update;
    update.version = mTarget;
    update.downloadURL = QStringLiteral("http://127.0.0.1:1/package.zip");
    mController->setAvailableUpdate(update);
}

QString Machine::selfUpdate() const
{
    return mDetails->getSelfUpdatePath();
}

QString Machine::staged() const
{
    return mDetails->getStagedUpdatePath();
}

void Machine::writeStaged(const std::map<QString, QByteArray>& files)
{
    for (const auto& file : files)
        writeFile(staged() + QLatin1Char('/') + file.first, file.second);
}

void Machine::stageProgram(const char* program, const QString& relative)
{
    const QString target = staged() + QLatin1Char('/') + relative;
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile::remove(target);
    ASSERT_TRUE(QFile::copy(QString::fromUtf8(program), target));
}

void Machine::record(const QString& version, const std::vector<QString>& unlisted)
{
    UnpackedFiles files;
    QDirIterator it(staged(), QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = path.mid(staged().size() + 1);
        if (std::find(unlisted.begin(), unlisted.end(), relative) != unlisted.end())
            continue;
        files[relative] = {CRCMap::CalculateCRCForFile(path), QFileInfo(path).size(),
                           QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256)};
    }
    ASSERT_TRUE(mController->updateUnpackComplete(version, files).isNoError());
}

void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(content), content.size());
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool exists(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace StagedTest
