#include "support/callstack/PDBFile.h"

#include "oslayer/DbgHelp.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/Utf.h"

#include <cstring>
#include <sys/stat.h>

namespace Yarro {
namespace Callstack {

namespace {

constexpr std::size_t kNameCapacity = 2048;

} // namespace

constexpr std::uint64_t PDBFile::kCandidateBases[];

PDBFile::~PDBFile() { Shutdown(); }

void PDBFile::SetOption(int option, int value)
{
    if (option == kSFOptionOffline)
        mbOffline = value != 0;
}

bool PDBFile::load(std::uint64_t loadAddress)
{
    if (oslayer::SymLoadModule64(mContext, nullptr, mPath8.c_str(), nullptr, loadAddress, mnImageSize) == 0)
        return false;
    mnLoadedBase = loadAddress;
    return true;
}

void PDBFile::unload()
{
    if (mnLoadedBase != kBaseAddressUnspecified)
        oslayer::SymUnloadModule64(mContext, mnLoadedBase);
    mnLoadedBase = kBaseAddressUnspecified;
}

bool PDBFile::Init(const char16_t* path, bool)
{
    mPath = path ? path : u"";
    if (!mContext)
        mContext = oslayer::CreateEventA(false, false, nullptr);
    mPath8 = oslayer::Utf16ToUtf8(mPath);
    if (mPath8.size() > 259)
        mPath8.resize(259);
    bool guess = false;
    if (mnRequestedBase == kBaseAddressUnspecified && !mbOffline) {
        const std::uint64_t base = GetModuleBaseAddress(mPath.c_str());
        if (base)
            mnRequestedBase = base;
    }
    std::size_t candidate = 0;
    if (mnRequestedBase == kBaseAddressUnspecified) {
        guess = true;
        mnRequestedBase = kCandidateBases[candidate];
    }
    struct stat info {};
    mnImageSize = ::stat(mPath8.c_str(), &info) == 0 ? static_cast<std::uint32_t>(info.st_size) : 0;
    oslayer::SymSetOptions(oslayer::SYMOPT_LOAD_LINES | oslayer::SYMOPT_LOAD_ANYTHING);
    if (!mContext || !oslayer::SymInitialize(mContext, nullptr, false))
        return false;

    const auto loadAddress = [](std::uint64_t base) { return base ? base : kZeroBaseLoadAddress; };
    if (load(loadAddress(mnRequestedBase))) {
        // A guessed base is kept only when a symbol lies in its first 256 bytes' reach.
        while (guess && candidate + 1 < sizeof kCandidateBases / sizeof kCandidateBases[0]) {
            oslayer::IMAGEHLP_SYMBOL64 probe;
            probe.MaxNameLength = kNameCapacity;
            std::uint64_t displacement = 0;
            if (oslayer::SymGetSymFromAddr64(mContext, mnRequestedBase + 256, &displacement, &probe))
                break;
            unload();
            mnRequestedBase = kCandidateBases[++candidate];
            if (!load(loadAddress(mnRequestedBase)))
                break;
        }
    } else if (oslayer::GetLastError() == 0) {
        // Already loaded at that base in this context.
        mnRequestedBase = kZeroBaseLoadAddress;
    }
    return mnRequestedBase != kBaseAddressUnspecified;
}

void PDBFile::SetBaseAddress(std::uint64_t baseAddress)
{
    mnRequestedBase = baseAddress;
    if (!mContext)
        return;
    const std::uint64_t loadAddress = baseAddress ? baseAddress : kZeroBaseLoadAddress;
    if (loadAddress == mnLoadedBase)
        return;
    unload();
    load(loadAddress);
}

bool PDBFile::Shutdown()
{
    if (!mContext)
        return true;
    unload();
    oslayer::SymCleanup(mContext);
    oslayer::CloseHandle(mContext);
    mContext = nullptr;
    mnRequestedBase = 0;
    return true;
}

int PDBFile::GetAddressRep(int flags, std::uint64_t address, FixedString8* pRepArray, int* pIntValueArray)
{
    return lookUp(flags, address, pRepArray, pIntValueArray, 0);
}

int PDBFile::lookUp(int flags, std::uint64_t address, FixedString8* pRepArray, int* pIntValueArray, int depth)
{
    if (!mContext)
        return 0;
    if (mnRequestedBase == 0)
        address += kZeroBaseLoadAddress;
    int found = 0;
    if (flags & kARTFlagFileLine) {
        oslayer::IMAGEHLP_LINE64 line;
        oslayer::DWORD displacement = 0;
        if (oslayer::SymGetLineFromAddr64(mContext, address, &displacement, &line)) {
            pRepArray[kARTFileLine].assign(line.FileName.c_str());
            pIntValueArray[kARTFileLine] = static_cast<int>(line.LineNumber);
            found |= kARTFlagFileLine;
        }
    }
    if (!(flags & kARTFlagFunction))
        return found;
    oslayer::SYMBOL_INFO symbol;
    symbol.MaxNameLen = kNameCapacity + 1;
    std::uint64_t displacement = 0;
    if (!oslayer::SymFromAddr(mContext, address, &displacement, &symbol))
        return found;
    if (symbol.Tag != 0 && symbol.Tag != oslayer::SymTagFunction && symbol.Tag != oslayer::SymTagPublicSymbol)
        return found;
    if (symbol.Name.compare(0, 6, "Label_") == 0) {
        // A label inside a function: the function is what comes before it. The look-up is in
        // module numbering again, so a zero base's shift is undone.
        if (depth >= 64 || symbol.Address == 0)
            return found;
        pRepArray[kARTFileLine].clear();
        pRepArray[kARTFunction].clear();
        const std::uint64_t before = symbol.Address - 1 - (mnRequestedBase == 0 ? kZeroBaseLoadAddress : 0);
        return lookUp(flags, before, pRepArray, pIntValueArray, depth + 1);
    }
    char name[kNameCapacity + 1];
    FormatSymbolName(symbol.Name.c_str(), name, sizeof name, kSymbolNameStyleMSVC);
    pRepArray[kARTFunction].assign(name);
    pIntValueArray[kARTFunction] = static_cast<int>(static_cast<std::uint32_t>(displacement));
    found |= kARTFlagFunction;
    return found;
}

} // namespace Callstack
} // namespace Yarro
