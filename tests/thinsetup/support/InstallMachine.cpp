#include "InstallMachine.h"

#include "PackageSigning.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

namespace InstallTest {

const QString kVersion = QStringLiteral("10.5.86.45038");

InstallMachine::InstallMachine()
    : StagedTest::Machine({}, kVersion)
    , mInstall(QString::fromStdString(root.at("C/Program Files (x86)/Velmar")))
{
    EXPECT_TRUE(VelmarTest::trustCertificate(root.path(), VelmarTest::developmentSigner().certificate));
    auto& update = controller();
    update.installArguments.installFolder = mInstall;
    update.hasInstallArguments = true;
    update.availableUpdate.buildType = QStringLiteral("beta");
    EXPECT_TRUE(update.hasUpdateInfo);
}

namespace {

// Signing a copy takes a while: each kind is made once per test program, and then copied, which
// keeps its embedded signature.
QString recorderOfKind(VelmarTest::RecorderCopy::Signature signature)
{
    static const QTemporaryDir kinds;
    const QString folder = kinds.path();
    const bool development = signature == VelmarTest::RecorderCopy::Signature::Development;
    const QString path = folder + (development ? QStringLiteral("/signed/Recorder.exe") : QStringLiteral("/unsigned/Recorder.exe"));
    if (!QFile::exists(path))
        EXPECT_TRUE(VelmarTest::RecorderCopy::place(path.toStdString(), signature).valid());
    return path;
}

} // namespace

VelmarTest::RecorderCopy InstallMachine::placeRecorder(const QString& relative,
                                                       VelmarTest::RecorderCopy::Signature signature) const
{
    const QString path = installed(relative);
    QDir().mkpath(QFileInfo(path).path());
    QFile::remove(path);
    EXPECT_TRUE(QFile::copy(recorderOfKind(signature), path)) << relative.toStdString();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                    QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    return VelmarTest::RecorderCopy(path.toStdString());
}

void InstallMachine::record(const QString& version, const std::vector<QString>& unlisted)
{
    QDir().mkpath(staged());
    ASSERT_TRUE(VelmarTest::signPackageFileList(staged().toStdString(), VelmarTest::developmentSigner(), version));
    StagedTest::Machine::record(version, unlisted);
}

std::string InstallMachine::hiveText(const std::string& hive) const
{
    QFile file(QString::fromStdString(root.at("registry/" + hive + ".reg")));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

QString RegValue::text() const
{
    QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(data.constData()), data.size() / 2);
    while (text.endsWith(QChar(0)))
        text.chop(1);
    return text;
}

quint32 RegValue::dword() const
{
    quint32 value = 0;
    if (data.size() == sizeof(value))
        std::memcpy(&value, data.constData(), sizeof(value));
    return value;
}

RegValue readValue(oslayer::RegPredefinedKey root, const QString& key, const QString& name)
{
    RegValue value;
    oslayer::RegKey open;
    if (oslayer::RegOpenKeyExW(root, key.toStdU16String(), 0, oslayer::KEY_READ, open) != oslayer::ERROR_SUCCESS)
        return value;
    oslayer::DWORD size = 0;
    oslayer::DWORD type = 0;
    if (oslayer::RegQueryValueExW(open, name.toStdU16String(), &type, nullptr, &size) != oslayer::ERROR_SUCCESS)
        return value;
    QByteArray data(static_cast<int>(size), '\0');
    if (oslayer::RegQueryValueExW(open, name.toStdU16String(), &type, data.data(), &size) != oslayer::ERROR_SUCCESS)
        return value;
    value.type = type;
    value.data = data.left(static_cast<int>(size));
    return value;
}

void writeDword(oslayer::RegPredefinedKey root, const QString& key, const QString& name, quint32 value)
{
    oslayer::RegKey open;
    ASSERT_EQ(oslayer::RegCreateKeyExW(root, key.toStdU16String(), 0, 0, oslayer::KEY_WRITE, open, nullptr), 0u);
    ASSERT_EQ(oslayer::RegSetValueExW(open, name.toStdU16String(), 0, oslayer::REG_DWORD, &value, sizeof(value)), 0u);
}

void writeText(oslayer::RegPredefinedKey root, const QString& key, const QString& name, const QString& text)
{
    oslayer::RegKey open;
    ASSERT_EQ(oslayer::RegCreateKeyExW(root, key.toStdU16String(), 0, 0, oslayer::KEY_WRITE, open, nullptr), 0u);
    const std::u16string data = text.toStdU16String();
    ASSERT_EQ(oslayer::RegSetValueExW(open, name.toStdU16String(), 0, oslayer::REG_SZ, data.data(),
                                      static_cast<oslayer::DWORD>(data.size() * 2)),
              0u);
}

} // namespace InstallTest
