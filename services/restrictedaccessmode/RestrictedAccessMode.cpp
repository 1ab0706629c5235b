#include "services/restrictedaccessmode/RestrictedAccessMode.h"

#include "services/log/Logger.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/FileSystem.h"
#include "oslayer/Files.h"
#include "oslayer/KnownFolders.h"
#include "oslayer/MachineRoot.h"
#include "oslayer/NativePath.h"

#include <vector>

const char* const RestrictedAccessMode::sRestrictedAccessModeSettingName = "restrictedaccessmode";
const char* const RestrictedAccessMode::sRestrictedAccessModeSettingEnabledValue = "enabled";
const char* const RestrictedAccessMode::sRestrictedAccessModeSettingDisabledValue = "disabled";

RestrictedAccessMode::RestrictedAccessMode()
{
    if (!loadRestrictedAccessModeFile()) {
        LOG_ERROR << "loadRestrictedAccessModeFile failed, initializing to disabled";
        setRestrictedAccessModeString(sRestrictedAccessModeSettingDisabledValue);
    }
}

RestrictedAccessMode::~RestrictedAccessMode() = default;

bool RestrictedAccessMode::isExecutingRestrictedAccessMode() { return false; }

void RestrictedAccessMode::cleanWorker() {}

void RestrictedAccessMode::SetLogging(bool logging) { mLogging = logging; }

bool RestrictedAccessMode::getRestrictedAccessMode() const
{
    return getRestrictedAccessModeString() == sRestrictedAccessModeSettingEnabledValue;
}

void RestrictedAccessMode::setRestrictedAccessMode(bool enabled)
{
    setRestrictedAccessModeString(enabled ? sRestrictedAccessModeSettingEnabledValue
                                          : sRestrictedAccessModeSettingDisabledValue);
}

std::string RestrictedAccessMode::getRestrictedAccessModeString() const
{
    std::lock_guard<std::mutex> lock(mModeMutex);
    return mMode;
}

void RestrictedAccessMode::setRestrictedAccessModeString(const std::string& mode)
{
    std::lock_guard<std::mutex> lock(mModeMutex);
    mMode = mode;
}

std::u16string RestrictedAccessMode::flagFilePath() const
{
    std::u16string folder;
    if (oslayer::SHGetFolderPathW(oslayer::CSIDL_COMMON_APPDATA, folder) != oslayer::S_OK) {
        if (isLogging())
            LOG_ERROR << "Failed to get \"ProgramData\" path";
        return {};
    }
    return folder + u"\\Velmar\\RestrictedAccessMode";
}

bool RestrictedAccessMode::loadRestrictedAccessModeFile()
{
    // 1. and 2. The flag file under the common application-data folder.
    const std::u16string path = flagFilePath();
    if (path.empty())
        return false;
    // Without following a link and without waiting: the folder is open to every account, which
    // may put anything at the name.
    oslayer::FileHandle file =
        oslayer::CreateFileW(path, oslayer::GENERIC_READ, oslayer::FILE_SHARE_READ, oslayer::OPEN_EXISTING,
                             oslayer::FILE_ATTRIBUTE_NORMAL | oslayer::FILE_FLAG_OPEN_REPARSE_POINT);
    const oslayer::DWORD opened = file ? oslayer::ERROR_SUCCESS : oslayer::GetLastError();
    // 3. A machine without the file runs with the mode off.
    if (opened == oslayer::ERROR_FILE_NOT_FOUND || opened == oslayer::ERROR_PATH_NOT_FOUND) {
        setRestrictedAccessModeString(sRestrictedAccessModeSettingDisabledValue);
        LOG_DEBUG << "Failed to open Restricted Access Mode file";
        return false;
    }
    // Only the administrators write the flag: anything else at its name (a link, a FIFO, a file
    // that another account made or may change) says nothing.
    if (!file || !oslayer::IsAdministratorOnlyOpenFile(file.fd())) {
        setRestrictedAccessModeString(sRestrictedAccessModeSettingDisabledValue);
        LOG_WARNING << "The Restricted Access Mode file is not a regular file that only the administrators may "
                       "change; it is ignored: "
                    << QString::fromStdString(oslayer::ToNativePath(path));
        return false;
    }
    // 4. Its size.
    std::int64_t size = 0;
    if (!oslayer::GetFileSizeEx(file, &size)) {
        LOG_ERROR << "Failed to get Restricted Access Mode file size";
        return false;
    }
    // 5. Its bytes.
    std::vector<char> bytes(static_cast<size_t>(size));
    oslayer::DWORD read = 0;
    if (!oslayer::ReadFile(file, bytes.data(), static_cast<oslayer::DWORD>(bytes.size()), &read)) {
        LOG_ERROR << "Failed to read Restricted Access Mode file";
        return false;
    }
    file.Close();
    const std::string text(bytes.data(), read);
    // 6. key=value
    const size_t equals = text.find('=');
    if (equals == std::string::npos || equals + 1 == text.size()) {
        LOG_ERROR << "Failed to read Restricted Access Mode file, could not find '=' or '=' is at the end of file";
        return false;
    }
    // 7. Exact key and value: a line end or trailing blank makes the value invalid.
    const std::string key = text.substr(0, equals);
    const std::string value = text.substr(equals + 1);
    if (key != sRestrictedAccessModeSettingName ||
        (value != sRestrictedAccessModeSettingEnabledValue && value != sRestrictedAccessModeSettingDisabledValue)) {
        LOG_ERROR << "Failed to parse Restricted Access Mode file data";
        return false;
    }
    // 8.
    setRestrictedAccessModeString(value);
    return true;
}
