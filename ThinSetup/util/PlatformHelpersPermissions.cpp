#include "ThinSetup/util/PlatformHelpers.h"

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

using ::RestrictedAccessModeService;

namespace {

const char kPermissionsProductName[] = "Velmar";

bool restrictedAccessModeOn()
{
    RestrictedAccessModeService* service = RestrictedAccessModeService::instance();
    return service && service->getRestrictedAccessMode();
}

ThinSetupError permissionsError(qint32 code)
{
    ThinSetupError error(ThinSetupError::kSetFileFolderPermissionsError);
    error.code = code;
    return error;
}

// The DACL of the 32-bit Program Files folder as SDDL ("D:…"), for folders that are to be
// protected the way the machine protects installed programs.
ThinSetupError programFilesDacl(const QString& path, QString& sddl)
{
    std::u16string folder;
    const oslayer::HRESULT hr = oslayer::SHGetFolderPathW(oslayer::CSIDL_PROGRAM_FILESX86, folder);
    if (hr != oslayer::S_OK) {
        ThinSetupError error = permissionsError(static_cast<qint32>(hr));
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to get path from CSIDL_PROGRAM_FILESX86. Folder: " << path
                                        << ". Error: " << error.code;
        return error;
    }
    oslayer::SecurityDescriptor descriptor;
    const oslayer::DWORD result = oslayer::GetNamedSecurityInfoW(folder, oslayer::SE_FILE_OBJECT,
                                                                 oslayer::DACL_SECURITY_INFORMATION, descriptor);
    if (result != oslayer::ERROR_SUCCESS || !descriptor.hasDacl) {
        ThinSetupError error = permissionsError(static_cast<qint32>(result));
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to get ACL from CSIDL_PROGRAM_FILESX86. Folder: " << path
                                        << ". Error: " << error.code;
        return error;
    }
    // Taken without its protection: the copy inherits from its own parent as well.
    QString dacl = QString::fromStdString(descriptor.dacl);
    if (dacl.startsWith(QLatin1Char('P')))
        dacl.remove(0, 1);
    sddl = QStringLiteral("D:") + dacl;
    return ThinSetupError(ThinSetupError::kNoError);
}

} // namespace

ThinSetupError PlatformHelpers::setFileFolderPermissions(const QString& path, bool restrict, bool useProgramFilesAcl,
                                                         bool)
{
    if (restrict) {
        LOG_EVENT << "Restrict permissions for: " << path;
        return setEmptyInheritableDacl(path);
    }
    LOG_EVENT << "Read+Execute permissions for: " << path;
    return setACLOnPath(path, useProgramFilesAcl);
}

ThinSetupError PlatformHelpers::setVelmarFolderPermissions(const QString& folder, bool restrict, bool useProgramFilesAcl)
{
    LOG_EVENT << "Set " << kPermissionsProductName << " folder permissions";
    ThinSetupError error = setFileFolderPermissions(folder, restrict, useProgramFilesAcl, true);
    if (!error.isNoError())
        return error;
    if (restrict) {
        QString withSeparator = folder;
        if (!withSeparator.endsWith(QLatin1Char('/')))
            withSeparator += QLatin1Char('/');
        return setEmptyInheritableDaclRecursive(withSeparator);
    }
    return ThinSetupError(ThinSetupError::kNoError);
}

ThinSetupError PlatformHelpers::setACLOnPath(const QString& path, bool useProgramFilesAcl)
{
    const bool restricted = restrictedAccessModeOn();
    QString sddl;
    bool isProtected = true;
    if (useProgramFilesAcl && restricted) {
        LOG_EVENT << "Copying ACL from Program Files (x86) to " << path;
        ThinSetupError error = programFilesDacl(path, sddl);
        if (!error.isNoError())
            return error;
        isProtected = false;
    } else if (restricted) {
        sddl = QString::fromLatin1(RestrictedAccessModeService::getSubfolderRestrictedDacl());
        isProtected = false;
    } else {
        sddl = QString::fromLatin1(RestrictedAccessModeService::getSubfolderUnrestrictedDacl());
    }

    oslayer::SecurityDescriptorPtr descriptor;
    if (!oslayer::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.toStdU16String(), oslayer::SDDL_REVISION_1,
                                                                       descriptor)) {
        ThinSetupError error = permissionsError(static_cast<qint32>(oslayer::GetLastError()));
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to convert ACL " << sddl << " to Security Descriptor. Folder: "
                                        << path << ". Error: " << error.code;
        return error;
    }
    bool present = false, defaulted = false;
    const oslayer::ACL* dacl = nullptr;
    if (!oslayer::GetSecurityDescriptorDacl(*descriptor, present, dacl, defaulted) || !present || !dacl) {
        ThinSetupError error = permissionsError(static_cast<qint32>(oslayer::GetLastError()));
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to get ACL from Security Descriptor. Folder: " << path
                                        << ". Error: " << error.code;
        return error;
    }
    const oslayer::DWORD information =
        oslayer::DACL_SECURITY_INFORMATION
        | (isProtected ? oslayer::PROTECTED_DACL_SECURITY_INFORMATION : oslayer::UNPROTECTED_DACL_SECURITY_INFORMATION);
    const oslayer::DWORD result = oslayer::SetNamedSecurityInfoW(path.toStdU16String(), oslayer::SE_FILE_OBJECT,
                                                                 information, nullptr, nullptr, dacl, nullptr);
    if (result != oslayer::ERROR_SUCCESS) {
        ThinSetupError error = permissionsError(static_cast<qint32>(result));
        THINSETUP_ERROR_CONTEXT(&error) << "Failed setting ACL to folder: " << path << ". Error: " << error.code;
        return error;
    }
    return ThinSetupError(ThinSetupError::kNoError);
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
        oslayer::OWNER_SECURITY_INFORMATION | oslayer::DACL_SECURITY_INFORMATION
            | oslayer::UNPROTECTED_DACL_SECURITY_INFORMATION,
        &administrators, nullptr, &empty, nullptr);
    if (result != oslayer::ERROR_SUCCESS) {
        ThinSetupError error = permissionsError(static_cast<qint32>(result));
        THINSETUP_ERROR_CONTEXT(&error) << "SetNamedSecurityInfo failed. ; " << error.code << " ; " << path;
        return error;
    }
    return ThinSetupError(ThinSetupError::kNoError);
}

ThinSetupError PlatformHelpers::setEmptyInheritableDaclRecursive(const QString& folder)
{
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        // A link is not descended: it may lead out of the folder.
        if (entry.isDir() && !entry.isSymLink()) {
            const QString child = folder + entry.fileName() + QLatin1Char('/');
            ThinSetupError error = setEmptyInheritableDacl(child);
            if (error.isNoError())
                error = setEmptyInheritableDaclRecursive(child);
            if (!error.isNoError())
                return error;
        } else {
            ThinSetupError error = setEmptyInheritableDacl(folder + entry.fileName());
            if (!error.isNoError())
                return error;
        }
    }
    return ThinSetupError(ThinSetupError::kNoError);
}

} // namespace ThinSetup
} // namespace Velmar
