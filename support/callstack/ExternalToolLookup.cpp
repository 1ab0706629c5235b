#include "support/callstack/ExternalToolLookup.h"

#include "oslayer/FileSystem.h"
#include "oslayer/TrustedProgram.h"
#include "oslayer/Utf.h"
#include "support/callstack/CabinetExtractor.h"
#include "support/callstack/DWARF3File.h"
#include "support/callstack/ToolPackage.h"
#include "support/callstack/ToolProcessRunner.h"
#include "support/io/SpecialDirectory.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Yarro {
namespace Callstack {

namespace ExternalTool {

namespace {

constexpr std::int64_t kResponseTimeoutSeconds = 1500;
constexpr std::int64_t kUnilateralTimeoutSeconds = 3000;
constexpr size_t kCopyChunk = 262144;

void replaceAll(std::string& text, const char* from, const char* to)
{
    const size_t fromLength = std::strlen(from), toLength = std::strlen(to);
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += toLength)
        text.replace(at, fromLength, to);
}

// The lines of a text, each ending at CR, LF or CR LF.
std::vector<std::string> lines(const std::string& text, size_t count)
{
    std::vector<std::string> result;
    size_t at = 0;
    while (result.size() < count) {
        const size_t end = std::min(text.find_first_of("\r\n", at), text.size());
        result.push_back(text.substr(at, end - at));
        at = end;
        if (at < text.size() && text[at] == '\r')
            ++at;
        if (at < text.size() && text[at] == '\n')
            ++at;
    }
    return result;
}

std::string trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The value of an SDK output line: after its first or last ':', trimmed; empty without one.
std::string value(const std::string& line, bool afterLast)
{
    const size_t colon = afterLast ? line.rfind(':') : line.find(':');
    return colon == std::string::npos ? std::string() : trimmed(line.substr(colon + 1));
}

// An environment folder as the SDK tools' paths use it: '\' separators and a '\' at its end.
std::string sdkFolder(const char* variable)
{
    const char* value = std::getenv(variable);
    if (!value)
        return {};
    std::string folder = value;
    replaceAll(folder, "/", "\\");
    if (folder.empty() || folder.back() != '\\')
        folder += '\\';
    return folder;
}

bool endsWith(const std::string& text, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

bool ownedFolderOnlyWeWrite(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()
           && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

std::u16string FormatArguments(bool sdkForm, const std::u16string& elfPath, std::uint64_t address)
{
    char number[24];
    if (address >> 32)
        std::snprintf(number, sizeof number, "0x%016llx", static_cast<unsigned long long>(address));
    else
        std::snprintf(number, sizeof number, "0x%08x", static_cast<unsigned>(address));
    const std::u16string digits = oslayer::Utf8ToUtf16(number);
    std::u16string arguments = sdkForm ? u" -i \"" + elfPath + u"\" -a2l " + digits
                                       : u" -f -e \"" + elfPath + u"\" " + digits;
    if (arguments.size() > 511)
        arguments.resize(511);
    return arguments;
}

bool HasErrorMarker(bool sdkForm, const std::string& output)
{
    static const char* const kSdk[] = {"Invalid user input", "ERROR: "};
    static const char* const kGnu[] = {"File format not recognized", ": Bad value", "error: ", "Error: "};
    if (sdkForm) {
        for (const char* marker : kSdk)
            if (output.find(marker) != std::string::npos)
                return true;
        return false;
    }
    for (const char* marker : kGnu)
        if (output.find(marker) != std::string::npos)
            return true;
    return false;
}

int ParseGnuOutput(std::string text, FixedString8* pRepArray, int* pIntValueArray)
{
    text.resize(std::min(text.find('\0'), text.size())); // the output is text: it ends at a NUL
    replaceAll(text, "\\/", "\\");
    if (!text.empty() && text[0] == '.')
        text.erase(0, 1);
    const std::vector<std::string> two = lines(text, 2);
    int found = 0;
    pRepArray[kARTFunction].assign(two[0].c_str());
    pIntValueArray[kARTFunction] = 0;
    if (!two[0].empty() && two[0][0] != '?')
        found |= kARTFlagFunction;
    const size_t colon = two[1].rfind(':');
    const std::string file = colon == std::string::npos ? two[1] : two[1].substr(0, colon);
    const long line = colon == std::string::npos ? 0 : std::strtol(two[1].c_str() + colon + 1, nullptr, 10);
    pRepArray[kARTFileLine].assign(file.c_str());
    pIntValueArray[kARTFileLine] = static_cast<int>(std::max(std::min(line, long(INT_MAX)), long(INT_MIN)));
    if (!file.empty() && file[0] != '?')
        found |= kARTFlagFileLine;
    return found;
}

int ParseSdkOutput(std::string text, FixedString8* pRepArray, int* pIntValueArray)
{
    text.resize(std::min(text.find('\0'), text.size()));
    replaceAll(text, "\\/", "\\");
    replaceAll(text, "/", "\\");
    const std::vector<std::string> five = lines(text, 5);
    int found = 0;

    const std::string address = value(five[0], true);
    pRepArray[kARTAddress].assign(address.c_str());
    const unsigned long long number = std::strtoull(address.c_str(), nullptr, 16);
    pIntValueArray[kARTAddress] = number > unsigned(INT_MAX) ? INT_MAX : static_cast<int>(number);
    if (!address.empty())
        found |= kARTFlagAddress;

    const std::string folder = value(five[1], false);
    const bool hasFile = five[2].find(':') != std::string::npos;
    const std::string fileLine = hasFile ? folder + "\\" + value(five[2], true) : std::string();
    const long line = std::strtol(value(five[3], true).c_str(), nullptr, 10);
    pRepArray[kARTFileLine].assign(fileLine.c_str());
    pIntValueArray[kARTFileLine] = static_cast<int>(std::max(std::min(line, long(INT_MAX)), long(INT_MIN)));
    if (!fileLine.empty() && line != 0)
        found |= kARTFlagFileLine;

    const std::string function = value(five[4], false);
    pRepArray[kARTFunction].assign(function.c_str());
    pIntValueArray[kARTFunction] = 0;
    if (!function.empty())
        found |= kARTFlagFunction;

    pRepArray[kARTSource].clear();
    pIntValueArray[kARTSource] = 0;
    return found;
}

std::string ToolFolder()
{
    char temp[1024];
    const int length = IO::GetTempDirectory(temp, sizeof temp);
    if (length <= 0)
        return {};
    std::string folder(temp, size_t(length));
    if (folder.back() != '/')
        folder += '/';
    // The parents first (owner-only where they are made), then the folder itself.
    for (size_t at = folder.find('/', 1); at != std::string::npos; at = folder.find('/', at + 1))
        ::mkdir(folder.substr(0, at).c_str(), 0700);
    folder += "YarroCallstack";
    ::mkdir(folder.c_str(), 0700);
    if (!ownedFolderOnlyWeWrite(folder))
        return {};
    ::chmod(folder.c_str(), 0700);
    return folder + "/";
}

bool UnpackToolPackage(const std::string& folder)
{
    if (folder.empty())
        return false;
    struct stat existing {};
    if (::lstat((folder + kPackagedTool).c_str(), &existing) == 0)
        return true;
    const std::string package = folder + kToolPackageFile;
    const int out = ::open(package.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out < 0)
        return false;
    const bool written = ::write(out, kToolPackage, kToolPackageSize) == static_cast<ssize_t>(kToolPackageSize);
    ::close(out);
    if (!written)
        return false;
    CabinetExtractor cabinet;
    const bool unpacked = cabinet.Load()
                          && cabinet.Extract(oslayer::Utf8ToUtf16(package).c_str(), oslayer::Utf8ToUtf16(folder).c_str());
    cabinet.Release();
    return unpacked;
}

std::string ElfCopy(const std::string& path, const std::string& folder)
{
    if (folder.empty())
        return {};
    std::string name = path.substr(path.find_last_of("/\\") + 1);
    name.resize(name.size() > 5 ? name.size() - 5 : 0);
    const std::string copy = folder + name + ".elf";

    struct stat existing {};
    if (::lstat(copy.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) && existing.st_uid == ::geteuid()
        && std::time(nullptr) - existing.st_mtime <= kCopyReuseSeconds)
        return copy;

    const int source = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0)
        return {};
    unsigned char be[8];
    std::uint64_t offset = 0;
    bool ok = ::pread(source, be, sizeof be, 16) == sizeof be;
    for (unsigned char byte : be)
        offset = (offset << 8) | byte;
    const int target = ok ? ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600) : -1;
    ok = target >= 0;
    std::vector<char> buffer(ok ? kCopyChunk : 0);
    for (off_t at = static_cast<off_t>(offset); ok;) {
        const ssize_t got = ::pread(source, buffer.data(), buffer.size(), at);
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        ok = ::write(target, buffer.data(), size_t(got)) == got;
        at += got;
    }
    ::close(source);
    if (target >= 0)
        ::close(target);
    if (!ok) {
        ::unlink(copy.c_str());
        return {};
    }
    return copy;
}

} // namespace ExternalTool

int ExternalToolLookup(DWARF3File* reader, int, std::uint64_t address, FixedString8* pRepArray, int* pIntValueArray)
{
    using namespace ExternalTool;
    if (!reader || !reader->GetDatabasePath())
        return 0;
    // 1.-2.
    const std::string folder = ToolFolder();
    UnpackToolPackage(folder);
    const std::string orbis = sdkFolder("SCE_ORBIS_SDK_DIR");
    const std::string ps3 = sdkFolder("SCE_PS3_ROOT");
    const std::string candidates[4] = {
        orbis.empty() ? std::string() : orbis + "host_tools\\bin\\orbis-bin.exe",
        folder.empty() ? std::string() : folder + kPackagedTool,
        ps3.empty() ? std::string() : ps3 + "host-win32\\spu\\bin\\spu-lv2-addr2line.exe",
        ps3.empty() ? std::string() : ps3 + "host-win32\\ppu\\bin\\ppu-lv2-addr2line.exe",
    };
    // 3. Each tool is opened once and checked there; that descriptor is what runs.
    std::string programs[4];
    oslayer::UniqueFd images[4];
    for (int slot = 0; slot < 4; ++slot) {
        if (candidates[slot].empty())
            continue;
        programs[slot] = oslayer::ToNativePath(oslayer::Utf8ToUtf16(candidates[slot]));
        images[slot] = oslayer::OpenTrustedProgram(programs[slot]);
    }

    // 4.-5.
    std::string elfPath = oslayer::Utf16ToUtf8(reader->GetDatabasePath());
    if (reader->GetContainerOffset() != 0 || endsWith(elfPath, ".self") || endsWith(elfPath, ".sprx")) {
        const std::string copy = ElfCopy(elfPath, folder);
        if (!copy.empty())
            elfPath = copy;
    }
    const bool sdkForm = std::getenv("SCE_ORBIS_SDK_DIR") != nullptr;
    const std::u16string arguments = FormatArguments(sdkForm, oslayer::Utf8ToUtf16(elfPath), address);

    // 6.
    for (int slot = 0; slot < 4; ++slot) {
        if (!images[slot].isValid())
            continue;
        ToolProcessRunner runner;
        runner.Prepare();
        runner.SetProgramPath(oslayer::Utf8ToUtf16(programs[slot]));
        runner.SetProgramImage(images[slot].get());
        runner.SetCommandLine(arguments);
        runner.SetResponseTimeout(kResponseTimeoutSeconds);
        runner.SetUnilateralTimeout(kUnilateralTimeoutSeconds);
        runner.SetDebug(true);
        runner.SetNewConsole(false);
        runner.SetVerbose(false);
        // A tool that could not start or ended with a failure has failed too, markers or not:
        // GNU addr2line reports a file it cannot open in words of its own, and exits 1.
        if (runner.Run() != 0 || runner.GetState() != ToolProcessRunner::kStarted
            || HasErrorMarker(sdkForm, runner.Output()))
            continue;
        // 7.
        return sdkForm ? ParseSdkOutput(runner.Output(), pRepArray, pIntValueArray)
                       : ParseGnuOutput(runner.Output(), pRepArray, pIntValueArray);
    }
    return 0;
}

} // namespace Callstack
} // namespace Yarro
