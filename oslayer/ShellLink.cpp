#include "oslayer/ShellLink.h"

#include "oslayer/AtomicFile.h"
#include "oslayer/ConfinedPath.h"
#include "oslayer/MachineRoot.h"
#include "oslayer/NativePath.h"
#include "oslayer/TextSplit.h"
#include "oslayer/Utf.h"

#include <atomic>
#include <map>
#include <vector>

namespace oslayer {

const CLSID CLSID_ShellLink = {0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IShellLinkW = {0x000214F9, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IPersistFile = {0x0000010B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {

constexpr char kShellLinkMagic[] = "[VelmarShellLink]";
const char* const kLinkKeys[] = {"target", "arguments", "folder", "icon", "iconindex", "description"};

std::string escapeLinkValue(const std::string& value)
{
    std::string out;
    for (const char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

std::string unescapeLinkValue(const std::string& value)
{
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char next = value[++i];
        out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return out;
}

// Replaces the file at the absolute `path` through its folder, which is opened from "/" without
// following a link on the way: a shortcut that root writes into a folder of the machine lands in
// that folder, never where a link or a renamed folder of another account points.
DWORD saveNoFollow(const std::string& path, const std::string& content)
{
    UniqueFd folder;
    UniqueFd above;
    std::vector<std::string> missing;
    const DWORD walked = OpenDeepestFolderNoFollow(FolderOf(path), folder, above, missing);
    if (walked != ERROR_SUCCESS)
        return walked == ERROR_DIRECTORY ? ERROR_PATH_NOT_FOUND : walked;
    if (!missing.empty())
        return ERROR_PATH_NOT_FOUND;
    return WriteFileAtomicallyAt(folder.get(), NameOf(path), content, 0644);
}

class ShellLinkObject final : public IShellLinkW, public IPersistFile {
public:
    HRESULT QueryInterface(const IID& iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IShellLinkW)
            *object = static_cast<IShellLinkW*>(this);
        else if (iid == IID_IPersistFile)
            *object = static_cast<IPersistFile*>(this);
        else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_references; }
    ULONG Release() override
    {
        const ULONG left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT SetPath(const std::u16string& file) override { return set("target", file); }
    HRESULT GetPath(std::u16string& file) override { return get("target", file); }
    HRESULT SetArguments(const std::u16string& arguments) override { return set("arguments", arguments); }
    HRESULT GetArguments(std::u16string& arguments) override { return get("arguments", arguments); }
    HRESULT SetWorkingDirectory(const std::u16string& folder) override { return set("folder", folder); }
    HRESULT GetWorkingDirectory(std::u16string& folder) override { return get("folder", folder); }
    HRESULT SetDescription(const std::u16string& description) override { return set("description", description); }
    HRESULT GetDescription(std::u16string& description) override { return get("description", description); }
    HRESULT SetIconLocation(const std::u16string& iconPath, int index) override
    {
        set("icon", iconPath);
        m_values["iconindex"] = std::to_string(index);
        return S_OK;
    }
    HRESULT GetIconLocation(std::u16string& iconPath, int& index) override
    {
        get("icon", iconPath);
        index = std::atoi(m_values["iconindex"].c_str());
        return S_OK;
    }

    HRESULT Save(const std::u16string& fileName, bool remember) override
    {
        std::string content = std::string(kShellLinkMagic) + "\n";
        for (const char* key : kLinkKeys)
            content += std::string(key) + "=" + escapeLinkValue(m_values[key]) + "\n";
        const DWORD error = saveNoFollow(MapWindowsPath(Utf16ToUtf8(fileName)), content);
        // The file is being made, so a missing name can only be a missing folder.
        if (error != ERROR_SUCCESS)
            return HresultFromWin32(error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error);
        if (remember)
            m_file = fileName;
        return S_OK;
    }

    HRESULT Load(const std::u16string& fileName, DWORD) override
    {
        std::string content;
        const DWORD error = ReadWholeFile(MapWindowsPath(Utf16ToUtf8(fileName)), content);
        if (error != ERROR_SUCCESS)
            return HresultFromWin32(error);
        const std::vector<std::string> lines = SplitText(content, '\n', false);
        if (lines.empty() || lines[0] != kShellLinkMagic)
            return E_FAIL;
        std::map<std::string, std::string> values;
        for (size_t i = 1; i < lines.size(); ++i) {
            const auto eq = lines[i].find('=');
            if (eq != std::string::npos)
                values[lines[i].substr(0, eq)] = unescapeLinkValue(lines[i].substr(eq + 1));
        }
        m_values = std::move(values);
        m_file = fileName;
        return S_OK;
    }

    HRESULT GetCurFile(std::u16string& fileName) override
    {
        fileName = m_file;
        return m_file.empty() ? S_FALSE : S_OK;
    }

private:
    HRESULT set(const char* key, const std::u16string& value)
    {
        m_values[key] = Utf16ToUtf8(value);
        return S_OK;
    }
    HRESULT get(const char* key, std::u16string& value)
    {
        value = Utf8ToUtf16(m_values[key]);
        return S_OK;
    }

    std::atomic<ULONG> m_references {1};
    std::map<std::string, std::string> m_values;
    std::u16string m_file;
};

} // namespace

IUnknown* CreateShellLink()
{
    return static_cast<IShellLinkW*>(new ShellLinkObject());
}

} // namespace oslayer
