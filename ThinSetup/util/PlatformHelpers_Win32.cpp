// Folders, shortcuts, the setup's own path, the hand-off file list and version resources.
#include "ThinSetup/util/PlatformHelpers.h"

#include "ThinSetup/ThinSetupEntry.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/Com.h"
#include "oslayer/KnownFolders.h"
#include "oslayer/ModuleFileName.h"
#include "oslayer/ShellDirectory.h"
#include "oslayer/ShellLink.h"
#include "oslayer/VersionInfo.h"

#include "services/log/Logger.h"

#include <QDirIterator>
#include <QSet>

#include <algorithm>
#include <cstring>
#include <vector>

namespace Velmar {
namespace ThinSetup {

namespace {

QString hresultText(oslayer::HRESULT result)
{
    return QString::number(result);
}

QString knownFolder(int csidl, const char* failureText, ThinSetupError& error)
{
    error = ThinSetupError::kNoError;
    std::u16string path;
    const oslayer::HRESULT result = oslayer::SHGetFolderPathW(csidl, path);
    if (result < 0) {
        error = ThinSetupError::kSystemError;
        error.code = result;
        THINSETUP_ERROR_CONTEXT(&error) << failureText << hresultText(result);
        return QString();
    }
    return QString::fromStdU16String(path);
}

// Reads the version block of `path`; the first two failures of both version queries.
ThinSetupError readVersionBlock(const QString& path, std::vector<unsigned char>& block)
{
    ThinSetupError error(ThinSetupError::kNoError);
    const std::u16string file = path.toStdU16String();
    oslayer::DWORD handle = 0;
    const oslayer::DWORD size = oslayer::GetFileVersionInfoSizeW(file, &handle);
    if (size == 0) {
        error = ThinSetupError::kFileReadError;
        error.code = static_cast<qint32>(oslayer::GetLastError());
        THINSETUP_ERROR_CONTEXT(&error) << "Couldn't load binary (GetFileVersionInfoSize) from: " << path << " ; "
                                        << error.code;
        return error;
    }
    block.assign(size, 0);
    if (!oslayer::GetFileVersionInfoW(file, handle, size, block.data())) {
        error = ThinSetupError::kFileReadError;
        error.code = static_cast<qint32>(oslayer::GetLastError());
        THINSETUP_ERROR_CONTEXT(&error) << "Couldn't load binary version data (GetFileVersionInfo) from: " << path
                                        << " ; " << error.code;
    }
    return error;
}

} // namespace

ThinSetupError PlatformHelpers::createFolderPath(const QString& path)
{
    const int result = oslayer::SHCreateDirectoryExW(path.toStdU16String());
    if (result == 0 || result == static_cast<int>(oslayer::ERROR_ALREADY_EXISTS))
        return ThinSetupError::kNoError;
    ThinSetupError error(ThinSetupError::kCreateDirectoryFailed);
    error.code = result;
    THINSETUP_ERROR_CONTEXT(&error) << "Unable to create folder path.  SHCreateDirectoryEx Result = " << result;
    return error;
}

ThinSetupError PlatformHelpers::createShortcut(const QString& target, const QString& shortcutFile,
                                               const QString& description, const QString& workingFolder)
{
    const oslayer::HRESULT result = oslayer::CoInitialize(nullptr);
    if (result < 0) {
        ThinSetupError error(ThinSetupError::kSystemError);
        error.code = result;
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to initialize COM.  HRESULT = " << hresultText(result);
        return error;
    }
    ThinSetupError error = createShortcutInternal(target, shortcutFile, description, workingFolder);
    oslayer::CoUninitialize();
    return error;
}

ThinSetupError PlatformHelpers::createShortcutInternal(const QString& target, const QString& shortcutFile,
                                                       const QString& description, const QString& workingFolder)
{
    ThinSetupError error(ThinSetupError::kNoError);
    oslayer::IShellLinkW* link = nullptr;
    oslayer::HRESULT result = oslayer::CoCreateInstance(oslayer::CLSID_ShellLink, nullptr, oslayer::CLSCTX_ALL,
                                                        oslayer::IID_IShellLinkW, reinterpret_cast<void**>(&link));
    if (result < 0) {
        error = ThinSetupError::kSystemError;
        error.code = result;
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to create CSIDL ShellLink COM instance.  HRESULT = "
                                        << hresultText(result);
        return error;
    }
    link->SetPath(target.toStdU16String());
    link->SetDescription(description.toStdU16String());
    link->SetWorkingDirectory(workingFolder.toStdU16String());
    oslayer::IPersistFile* file = nullptr;
    result = link->QueryInterface(oslayer::IID_IPersistFile, reinterpret_cast<void**>(&file));
    if (result < 0) {
        link->Release();
        error = ThinSetupError::kSystemError;
        error.code = result;
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to get IPersistFile interface.  HRESULT = " << hresultText(result);
        return error;
    }
    result = file->Save(shortcutFile.toStdU16String(), true);
    file->Release();
    link->Release();
    if (result != oslayer::S_OK) {
        error = ThinSetupError::kSystemError;
        error.code = result;
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to create shortcut.  HRESULT = " << hresultText(result) << " ; "
                                        << shortcutFile;
    }
    return error;
}

QString PlatformHelpers::getAllUsersDesktopLocation(ThinSetupError& error)
{
    return knownFolder(oslayer::CSIDL_COMMON_DESKTOPDIRECTORY, "Unable to get desktop location ; ", error);
}

QString PlatformHelpers::getAllUsersStartMenuShortcutsLocation(ThinSetupError& error)
{
    return knownFolder(oslayer::CSIDL_COMMON_STARTMENU, "Unable to get start menu shortcut location ; ", error);
}

ThinSetupError PlatformHelpers::getBinaryVersionPC(const QString& path, QString& version)
{
    std::vector<unsigned char> block;
    ThinSetupError error = readVersionBlock(path, block);
    if (!error.isNoError())
        return error;
    const void* value = nullptr;
    unsigned length = 0;
    if (!oslayer::VerQueryValueW(block.data(), u"\\", &value, &length) ||
        length < sizeof(oslayer::VS_FIXEDFILEINFO)) {
        error = ThinSetupError::kFileReadError;
        error.code = static_cast<qint32>(oslayer::GetLastError());
        THINSETUP_ERROR_CONTEXT(&error) << "Couldn't load binary version data (VerQueryValue) from: " << path << " ; "
                                        << error.code;
        return error;
    }
    oslayer::VS_FIXEDFILEINFO fixed;
    std::memcpy(&fixed, value, sizeof fixed);
    version = QStringLiteral("%1.%2.%3.%4")
                  .arg(fixed.dwFileVersionMS >> 16)
                  .arg(fixed.dwFileVersionMS & 0xFFFF)
                  .arg(fixed.dwFileVersionLS >> 16)
                  .arg(fixed.dwFileVersionLS & 0xFFFF);
    return error;
}

ThinSetupError PlatformHelpers::getBinaryVersionTagPC(const QString& path, const QString& name, QString& value)
{
    if (name.size() > 128) {
        ThinSetupError error(ThinSetupError::kInternalParameterError);
        error.code = 0;
        THINSETUP_ERROR_CONTEXT(&error) << "Invalid tagName length ; " << static_cast<qint32>(name.size());
        return error;
    }
    std::vector<unsigned char> block;
    ThinSetupError error = readVersionBlock(path, block);
    if (!error.isNoError())
        return error;
    const void* pairs = nullptr;
    unsigned pairBytes = 0;
    if (oslayer::VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &pairs, &pairBytes) && pairBytes >= 4) {
        const auto* words = static_cast<const unsigned char*>(pairs);
        for (unsigned at = 0; at + 4 <= pairBytes; at += 4) {
            quint16 language = 0, codePage = 0;
            std::memcpy(&language, words + at, 2);
            std::memcpy(&codePage, words + at + 2, 2);
            const QString subBlock = QStringLiteral("\\StringFileInfo\\%1%2\\%3")
                                         .arg(language, 4, 16, QLatin1Char('0'))
                                         .arg(codePage, 4, 16, QLatin1Char('0'))
                                         .arg(name)
                                         .left(255);
            const void* text = nullptr;
            unsigned characters = 0;
            if (oslayer::VerQueryValueW(block.data(), subBlock.toStdU16String(), &text, &characters) && characters > 0) {
                value = QString::fromUtf16(static_cast<const char16_t*>(text), static_cast<int>(characters) - 1);
                return error;
            }
        }
    }
    error = ThinSetupError::kFileReadError;
    error.code = static_cast<qint32>(oslayer::GetLastError());
    THINSETUP_ERROR_CONTEXT(&error) << "Couldn't load binary version data (VerQueryValue, value: " << name
                                    << ") from: " << path << " ; " << error.code;
    return error;
}

QString PlatformHelpers::getThinSetupPath()
{
    char16_t buffer[oslayer::MAX_PATH] = {};
    const oslayer::DWORD length = oslayer::GetModuleFileNameW(nullptr, buffer, oslayer::MAX_PATH);
    return QString::fromUtf16(buffer, static_cast<int>(std::min<oslayer::DWORD>(length, oslayer::MAX_PATH - 1)));
}

QString PlatformHelpers::getThinSetupFolder()
{
    const QString path = getThinSetupPath();
    const int last = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return last < 0 ? QString() : path.left(last);
}

void PlatformHelpers::getRequiredHandoffFiles(QStringList& files, QStringList& folders)
{
    const QString root = getThinSetupFolder();
    QSet<QString> fileSet;
    QSet<QString> folderSet;
    // Links are listed as entries but never followed, so the walk stays inside the folder.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QString relative = it.next().mid(root.size());
        if (relative.startsWith(QLatin1Char('/')) || relative.startsWith(QLatin1Char('\\')))
            relative.remove(0, 1);
        relative.replace(QLatin1Char('/'), QLatin1Char('\\'));
        if (isExcludedFromHandoff(relative))
            continue;
        fileSet.insert(relative);
        const int last = relative.lastIndexOf(QLatin1Char('\\'));
        if (last >= 0)
            folderSet.insert(relative.left(last));
    }
    files = QStringList(fileSet.begin(), fileSet.end());
    folders = QStringList(folderSet.begin(), folderSet.end());
    files.sort(Qt::CaseSensitive);
    folders.sort(Qt::CaseSensitive);
}

bool PlatformHelpers::isExcludedFromHandoff(const QString& relativePath)
{
    static const char* const kExcludedFolders[] = {"legacyPM\\", "plugins\\", "sounds\\", "support\\", "x64\\"};
    for (const char* folder : kExcludedFolders)
        if (relativePath.startsWith(QLatin1String(folder), Qt::CaseInsensitive))
            return true;
    const QString product = QString::fromLatin1(productName);
    if (relativePath.compare(QLatin1String("YarroCore.ini"), Qt::CaseInsensitive) == 0 ||
        relativePath.compare(product + QLatin1String("Client.dll"), Qt::CaseInsensitive) == 0)
        return true;
    if (!relativePath.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        return false;
    const QString kept[] = {product + QLatin1String("ThinSetupInternal.exe"),
                            product + QLatin1String("CrashReporter.exe"), QStringLiteral("QtWebEngineProcess.exe")};
    for (const QString& name : kept)
        if (relativePath.compare(name, Qt::CaseInsensitive) == 0)
            return false;
    return true;
}

} // namespace ThinSetup
} // namespace Velmar
