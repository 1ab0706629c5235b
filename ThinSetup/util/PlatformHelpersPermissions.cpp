// Permissions of the setup's files and folders.
#include "ThinSetup/util/PlatformHelpers.h"

#include "ThinSetup/ThinSetupEntry.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/KnownFolders.h"
#include "oslayer/SecurityDescriptor.h"
#include "oslayer/SecurityInfo.h"
#include "oslayer/SetSecurityInfo.h"
#include "oslayer/Sid.h"

#include "services/log/Logger.h"
#include "services/restrictedaccessmode/RestrictedAccessModeService.h"

#include <QDir>
#include <QFileInfo>

namespace Velmar {
namespace ThinSetup {

namespace {

// Everyone may do everything, for the folder and what it holds.
const char16_t kOpenDacl[] = u"D:(A;OICI;GA;;;WD)";
const char16_t kEmptyDacl[] = u"D:";

bool restrictedAccessMode()
{
    // Before start-up there is no mode object, which is the unrestricted mode.
    RestrictedAccessModeService* service = RestrictedAccessModeService::instance();
    return service && service->getRestrictedAccessMode();
}

ThinSetupError permissionsError(qint32 code)
{
    ThinSetupError error(ThinSetupError::kSetFileFolderPermissionsError);
    error.code = code;
    return error;
}

ThinSetupError setDacl(const QString& path, const oslayer::ACL& dacl, bool isProtected)
{
    const oslayer::DWORD information =
        oslayer::DACL_SECURITY_INFORMATION |
        (isProtected ? oslayer::PROTECTED_DACL_SECURITY_INFORMATION : oslayer::UNPROTECTED_DACL_SECURITY_INFORMATION);
    const oslayer::DWORD result = oslayer::SetNamedSecurityInfoW(path.toStdU16String(), oslayer::SE_FILE_OBJECT,
                                                                 information, nullptr, nullptr, &dacl, nullptr);
    if (result == oslayer::ERROR_SUCCESS)
        return ThinSetupError::kNoError;
    ThinSetupError error = permissionsError(static_cast<qint32>(result));
    THINSETUP_ERROR_CONTEXT(&error) << "Failed setting ACL to folder: " << path << ". Error: " << error.code;
    return error;
}

ThinSetupError copyProgramFilesDacl(const QString& path)
{
    LOG_EVENT << "Copying ACL from Program Files (x86) to " << path;
    std::u16string programFiles;
    const oslayer::HRESULT folderResult = oslayer::SHGetFolderPathW(oslayer::CSIDL_PROGRAM_FILESX86, programFiles);
    if (folderResult < 0) {
        ThinSetupError error = permissionsError(folderResult);
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to get path from CSIDL_PROGRAM_FILESX86. Folder: " << path
                                        << ". Error: " << error.code;
        return error;
    }
    oslayer::SecurityDescriptor kept;
    oslayer::SecurityDescriptorPtr descriptor;
    const oslayer::DWORD read = oslayer::GetNamedSecurityInfoW(programFiles, oslayer::SE_FILE_OBJECT,
                                                               oslayer::DACL_SECURITY_INFORMATION, kept);
    bool present = false, defaulted = false;
    const oslayer::ACL* dacl = nullptr;
    if (read != oslayer::ERROR_SUCCESS ||
        !oslayer::ConvertStringSecurityDescriptorToSecurityDescriptorW(
            u"D:" + QString::fromStdString(kept.dacl).toStdU16String(), oslayer::SDDL_REVISION_1, descriptor) ||
        !oslayer::GetSecurityDescriptorDacl(*descriptor, present, dacl, defaulted) || !dacl) {
        ThinSetupError error =
            permissionsError(static_cast<qint32>(read != oslayer::ERROR_SUCCESS ? read : oslayer::GetLastError()));
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to get ACL from CSIDL_PROGRAM_FILESX86. Folder: " << path
                                        << ". Error: " << error.code;
        return error;
    }
    return setDacl(path, *dacl, false);
}

ThinSetupError applySddlDacl(const QString& path, const char16_t* text, bool isProtected)
{
    oslayer::SecurityDescriptorPtr descriptor;
    if (!oslayer::ConvertStringSecurityDescriptorToSecurityDescriptorW(text, oslayer::SDDL_REVISION_1, descriptor)) {
        ThinSetupError error = permissionsError(static_cast<qint32>(oslayer::GetLastError()));
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to convert ACL " << QString::fromStdU16String(text)
                                        << " to Security Descriptor. Folder: " << path << ". Error: " << error.code;
        return error;
    }
    bool present = false, defaulted = false;
    const oslayer::ACL* dacl = nullptr;
    if (!oslayer::GetSecurityDescriptorDacl(*descriptor, present, dacl, defaulted) || !dacl) {
        ThinSetupError error = permissionsError(static_cast<qint32>(oslayer::GetLastError()));
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to get ACL from Security Descriptor. Folder: " << path
                                        << ". Error: " << error.code;
        return error;
    }
    return setDacl(path, *dacl, isProtected);
}

} // namespace

ThinSetupError PlatformHelpers::setFileFolderPermissions(const QString& path, bool restrict, bool useProgramFilesAcl,
                                                         bool unused)
{
    Q_UNUSED(unused);
    if (restrict) {
        LOG_EVENT << "Restrict permissions for: " << path;
        return setEmptyInheritableDacl(path);
    }
    LOG_EVENT << "Read+Execute permissions for: " << path;
    return setACLOnPath(path, useProgramFilesAcl);
}

ThinSetupError PlatformHelpers::setVelmarFolderPermissions(const QString& folder, bool restrict,
                                                           bool useProgramFilesAcl)
{
    LOG_EVENT << "Set " << productName << " folder permissions";
    ThinSetupError error = setFileFolderPermissions(folder, restrict, useProgramFilesAcl, true);
    if (!error.isNoError())
        return error;
    if (restrict)
        return setEmptyInheritableDaclRecursive(folder);
    return ThinSetupError::kNoError;
}

ThinSetupError PlatformHelpers::setACLOnPath(const QString& path, bool useProgramFilesAcl)
{
    const bool restricted = restrictedAccessMode();
    if (useProgramFilesAcl && restricted)
        return copyProgramFilesDacl(path);
    if (restricted)
        return applySddlDacl(path, kEmptyDacl, false);
    return applySddlDacl(path, kOpenDacl, true);
}

ThinSetupError PlatformHelpers::setEmptyInheritableDacl(const QString& path)
{
    LOG_EVENT << "Set empty ACL for: " << path;
    oslayer::ACL empty;
    if (!oslayer::InitializeAcl(empty, oslayer::ACL_REVISION)) {
        ThinSetupError error = permissionsError(static_cast<qint32>(oslayer::GetLastError()));
        THINSETUP_ERROR_CONTEXT(&error) << "InitializeAcl failed. ; " << error.code << " ; " << path;
        return error;
    }
    oslayer::Sid administrators;
    if (!oslayer::ConvertStringSidToSidW(u"S-1-5-32-544", administrators)) {
        ThinSetupError error = permissionsError(static_cast<qint32>(oslayer::GetLastError()));
        THINSETUP_ERROR_CONTEXT(&error) << "ConvertStringSidToSid failed for Built-In Administrators Group. ; "
                                        << error.code << " ; " << path;
        return error;
    }
    const oslayer::DWORD result = oslayer::SetNamedSecurityInfoW(
        path.toStdU16String(), oslayer::SE_FILE_OBJECT,
        oslayer::OWNER_SECURITY_INFORMATION | oslayer::DACL_SECURITY_INFORMATION |
            oslayer::UNPROTECTED_DACL_SECURITY_INFORMATION,
        &administrators, nullptr, &empty, nullptr);
    if (result != oslayer::ERROR_SUCCESS) {
        ThinSetupError error = permissionsError(static_cast<qint32>(result));
        THINSETUP_ERROR_CONTEXT(&error) << "SetNamedSecurityInfo failed. ; " << error.code << " ; " << path;
        return error;
    }
    return ThinSetupError::kNoError;
}

ThinSetupError PlatformHelpers::setEmptyInheritableDaclRecursive(const QString& folder)
{
    QString base = folder;
    if (!base.endsWith(QLatin1Char('/')) && !base.endsWith(QLatin1Char('\\')))
        base += QLatin1Char('/');
    const QFileInfoList entries =
        QDir(base).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        // A link is reset itself and never entered, so the walk stays inside the tree.
        const bool folderEntry = entry.isDir() && !entry.isSymLink();
        const QString path = base + entry.fileName() + (folderEntry ? QStringLiteral("/") : QString());
        ThinSetupError error = setEmptyInheritableDacl(path);
        if (error.isNoError() && folderEntry)
            error = setEmptyInheritableDaclRecursive(path);
        if (!error.isNoError())
            return error;
    }
    return ThinSetupError::kNoError;
}

} // namespace ThinSetup
} // namespace Velmar
