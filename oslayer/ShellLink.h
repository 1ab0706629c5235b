#pragma once
// Shell links (shortcuts): the ShellLink COM class with its IShellLinkW and IPersistFile faces.
// A shortcut is a small text file at the ".lnk" path, one "key=value" line each for target,
// arguments, folder, icon and description (backslash, CR and LF in values written as \\, \r, \n),
// replaced atomically on save.

#include "oslayer/Com.h"

#include <string>

namespace oslayer {

extern const CLSID CLSID_ShellLink;
extern const IID IID_IShellLinkW;
extern const IID IID_IPersistFile;

constexpr DWORD STGM_READ = 0x00000000;

struct IShellLinkW : IUnknown {
    virtual HRESULT SetPath(const std::u16string& file) = 0;
    virtual HRESULT GetPath(std::u16string& file) = 0;
    virtual HRESULT SetArguments(const std::u16string& arguments) = 0;
    virtual HRESULT GetArguments(std::u16string& arguments) = 0;
    virtual HRESULT SetWorkingDirectory(const std::u16string& folder) = 0;
    virtual HRESULT GetWorkingDirectory(std::u16string& folder) = 0;
    virtual HRESULT SetDescription(const std::u16string& description) = 0;
    virtual HRESULT GetDescription(std::u16string& description) = 0;
    virtual HRESULT SetIconLocation(const std::u16string& iconPath, int index) = 0;
    virtual HRESULT GetIconLocation(std::u16string& iconPath, int& index) = 0;

protected:
    ~IShellLinkW() = default;
};

struct IPersistFile : IUnknown {
    // Writes the shortcut to the absolute `fileName` (its folder must exist) through its folder,
    // opened from "/" without following a link, and replaces whatever stands at the name as an
    // entry: S_OK, or the Windows error of the write as an HRESULT (0x80070003 for a missing
    // folder, 0x80070781 for a link on the way). With `remember`, `fileName` becomes the link's
    // current file.
    virtual HRESULT Save(const std::u16string& fileName, bool remember) = 0;
    // Reads a shortcut written by Save; HRESULT of ERROR_FILE_NOT_FOUND or E_FAIL when the file
    // is missing or is not a shortcut.
    virtual HRESULT Load(const std::u16string& fileName, DWORD mode) = 0;
    virtual HRESULT GetCurFile(std::u16string& fileName) = 0;

protected:
    ~IPersistFile() = default;
};

// A new ShellLink object with one reference (CoCreateInstance hands it out).
IUnknown* CreateShellLink();

} // namespace oslayer
