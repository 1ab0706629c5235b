#include "oslayer/DbgHelp.h"

#include "oslayer/ErrorMapping.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace oslayer {

namespace {

constexpr char kMsf7[] = "Microsoft C/C++ MSF 7.00\r\n\x1a" "DS\0\0\0";
constexpr std::size_t kMsf7Length = 32;
// Bounds against damaged files: no real PDB of this system comes near them.
constexpr std::uint64_t kMaxFile = std::uint64_t(1) << 31;
constexpr std::uint32_t kNilStream = 0xFFFFFFFF;

constexpr std::uint16_t S_LPROC32 = 0x110F;
constexpr std::uint16_t S_GPROC32 = 0x1110;
constexpr std::uint16_t S_PUB32 = 0x110E;
constexpr std::uint32_t DEBUG_S_LINES = 0xF2;
constexpr std::uint32_t DEBUG_S_FILECHKSMS = 0xF4;

using Bytes = std::vector<unsigned char>;

std::uint32_t u32(const Bytes& b, std::size_t at)
{
    if (at + 4 > b.size())
        return 0;
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16
           | std::uint32_t(b[at + 3]) << 24;
}

std::uint16_t u16(const Bytes& b, std::size_t at)
{
    return at + 2 > b.size() ? 0 : std::uint16_t(b[at] | b[at + 1] << 8);
}

std::string cstr(const Bytes& b, std::size_t at)
{
    std::string text;
    for (; at < b.size() && b[at]; ++at)
        text += static_cast<char>(b[at]);
    return text;
}

struct Function {
    std::uint32_t rva;
    std::uint32_t size;
    std::string name;
};

struct Public {
    std::uint32_t rva;
    std::string name;
};

struct Line {
    std::uint32_t rva;
    std::uint32_t end; // of the block's code
    std::uint32_t line;
    std::size_t file;
};

struct Database {
    std::vector<Function> functions; // by rva
    std::vector<Public> publics;     // by rva
    std::vector<Line> lines;         // by rva
    std::vector<std::string> files;
};

// The MSF container's streams.
class Msf {
public:
    bool open(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return false;
        in.seekg(0, std::ios::end);
        const std::streamoff size = in.tellg();
        if (size < 0 || std::uint64_t(size) > kMaxFile)
            return false;
        m_file.resize(std::size_t(size));
        in.seekg(0);
        in.read(reinterpret_cast<char*>(m_file.data()), size);
        if (!in || m_file.size() < 56 || std::memcmp(m_file.data(), kMsf7, kMsf7Length) != 0)
            return false;
        m_blockSize = u32(m_file, 32);
        if (m_blockSize != 512 && m_blockSize != 1024 && m_blockSize != 2048 && m_blockSize != 4096)
            return false;
        const std::uint32_t directoryBytes = u32(m_file, 44);
        const std::uint32_t mapBlock = u32(m_file, 52);
        const std::uint64_t directoryBlocks = (std::uint64_t(directoryBytes) + m_blockSize - 1) / m_blockSize;
        if (std::uint64_t(mapBlock) * m_blockSize + directoryBlocks * 4 > m_file.size())
            return false;
        std::vector<std::uint32_t> blocks;
        for (std::uint64_t i = 0; i < directoryBlocks; ++i)
            blocks.push_back(u32(m_file, std::size_t(std::uint64_t(mapBlock) * m_blockSize + i * 4)));
        Bytes directory;
        if (!gather(blocks, directoryBytes, directory))
            return false;
        const std::uint32_t streams = u32(directory, 0);
        if (std::uint64_t(streams) * 4 + 4 > directory.size())
            return false;
        std::size_t at = 4 + std::size_t(streams) * 4;
        for (std::uint32_t s = 0; s < streams; ++s) {
            std::uint32_t bytes = u32(directory, 4 + s * 4);
            if (bytes == kNilStream)
                bytes = 0;
            const std::uint64_t count = (std::uint64_t(bytes) + m_blockSize - 1) / m_blockSize;
            if (at + count * 4 > directory.size())
                return false;
            Stream stream{bytes, {}};
            for (std::uint64_t i = 0; i < count; ++i, at += 4)
                stream.blocks.push_back(u32(directory, at));
            m_streams.push_back(std::move(stream));
        }
        return true;
    }

    bool stream(std::uint32_t index, Bytes& out) const
    {
        out.clear();
        return index < m_streams.size() && gather(m_streams[index].blocks, m_streams[index].bytes, out);
    }

private:
    struct Stream {
        std::uint32_t bytes;
        std::vector<std::uint32_t> blocks;
    };

    bool gather(const std::vector<std::uint32_t>& blocks, std::uint32_t bytes, Bytes& out) const
    {
        out.clear();
        out.reserve(bytes);
        for (std::uint32_t block : blocks) {
            const std::uint64_t start = std::uint64_t(block) * m_blockSize;
            const std::size_t take = std::min<std::size_t>(m_blockSize, bytes - out.size());
            if (start + take > m_file.size())
                return false;
            out.insert(out.end(), m_file.begin() + std::ptrdiff_t(start), m_file.begin() + std::ptrdiff_t(start + take));
        }
        return out.size() == bytes;
    }

    Bytes m_file;
    std::uint32_t m_blockSize = 0;
    std::vector<Stream> m_streams;
};

// The "/names" stream of the named-stream map of the PDB info stream.
std::uint32_t namesStream(const Bytes& info)
{
    std::size_t at = 28; // version, signature, age, GUID
    const std::uint32_t bufferSize = u32(info, at);
    const std::size_t strings = at + 4;
    at = strings + bufferSize;
    const std::uint32_t count = u32(info, at);
    const std::uint32_t presentWords = u32(info, at + 8);
    std::vector<std::uint32_t> present;
    for (std::uint32_t i = 0; i < presentWords && at + 12 + i * 4 < info.size(); ++i)
        present.push_back(u32(info, at + 12 + i * 4));
    at += 12 + std::size_t(presentWords) * 4;
    const std::uint32_t deletedWords = u32(info, at);
    at += 4 + std::size_t(deletedWords) * 4;
    for (std::uint32_t bucket = 0, found = 0; found < count && at + 8 <= info.size(); ++bucket) {
        if (bucket / 32 >= present.size())
            break;
        if (!(present[bucket / 32] >> (bucket % 32) & 1))
            continue;
        ++found;
        const std::uint32_t key = u32(info, at), value = u32(info, at + 4);
        at += 8;
        if (key < bufferSize && cstr(info, strings + key) == "/names")
            return value;
    }
    return kNilStream;
}

bool readDatabase(const std::string& path, Database& db)
{
    Msf msf;
    Bytes info, dbi, names, sections;
    if (!msf.open(path) || !msf.stream(1, info) || !msf.stream(3, dbi) || dbi.size() < 64)
        return false;
    msf.stream(namesStream(info), names);
    const std::uint32_t namesSize = u32(names, 8);
    auto name = [&](std::uint32_t offset) { return offset < namesSize ? cstr(names, 12 + offset) : std::string(); };

    const std::uint16_t recordStream = u16(dbi, 20);
    const std::int64_t modules = std::int32_t(u32(dbi, 24));
    std::int64_t after = 64;
    // Modules, contributions, section map, files, type servers, then the EC names.
    for (std::size_t field : {24, 28, 32, 36, 40, 52})
        after += std::int32_t(u32(dbi, field));
    if (modules < 0 || after < 64 || std::uint64_t(after) > dbi.size())
        return false;
    // The optional debug header's sixth stream holds the section headers.
    msf.stream(u16(dbi, std::size_t(after) + 10), sections);
    auto rva = [&](std::uint16_t segment, std::uint32_t offset) -> std::int64_t {
        const std::size_t at = (std::size_t(segment) - 1) * 40;
        if (segment == 0 || at + 40 > sections.size())
            return -1;
        return std::int64_t(u32(sections, at + 12)) + offset;
    };

    // Module records: their symbol streams hold the functions and the C13 lines.
    for (std::size_t at = 64; at + 64 <= std::size_t(64 + modules);) {
        const std::uint16_t symbolStream = u16(dbi, at + 34);
        const std::uint32_t symbolBytes = u32(dbi, at + 36);
        const std::uint32_t c11Bytes = u32(dbi, at + 40);
        const std::uint32_t c13Bytes = u32(dbi, at + 44);
        std::size_t next = at + 64;
        next += cstr(dbi, next).size() + 1;
        next += cstr(dbi, next).size() + 1;
        next = (next + 3) & ~std::size_t(3);
        at = next;
        Bytes module;
        if (symbolStream == 0xFFFF || !msf.stream(symbolStream, module))
            continue;
        for (std::size_t s = 4; s + 4 <= symbolBytes && s + 4 <= module.size();) {
            const std::uint16_t length = u16(module, s), kind = u16(module, s + 2);
            if (length < 2)
                break;
            if ((kind == S_GPROC32 || kind == S_LPROC32) && s + 39 <= module.size()) {
                const std::int64_t start = rva(u16(module, s + 36), u32(module, s + 32));
                if (start >= 0)
                    db.functions.push_back(Function{std::uint32_t(start), u32(module, s + 16), cstr(module, s + 39)});
            }
            s += std::size_t(length) + 2;
        }
        // C13: the file checksums first, then the line blocks that name them.
        const std::size_t c13 = std::size_t(symbolBytes) + c11Bytes;
        std::map<std::uint32_t, std::size_t> fileOfChecksum;
        for (int pass = 0; pass < 2; ++pass) {
            for (std::size_t s = c13; s + 8 <= c13 + c13Bytes && s + 8 <= module.size();) {
                const std::uint32_t kind = u32(module, s), length = u32(module, s + 4);
                const std::size_t body = s + 8, end = std::min<std::size_t>(body + length, module.size());
                if (pass == 0 && kind == DEBUG_S_FILECHKSMS) {
                    for (std::size_t e = body; e + 6 <= end;) {
                        fileOfChecksum[std::uint32_t(e - body)] = db.files.size();
                        db.files.push_back(name(u32(module, e)));
                        e = (e + 6 + module[e + 4] + 3) & ~std::size_t(3);
                    }
                } else if (pass == 1 && kind == DEBUG_S_LINES && body + 12 <= end) {
                    const std::int64_t start = rva(u16(module, body + 4), u32(module, body));
                    const std::uint32_t codeSize = u32(module, body + 8);
                    const bool columns = u16(module, body + 6) & 1;
                    for (std::size_t b = body + 12; start >= 0 && b + 12 <= end;) {
                        const auto file = fileOfChecksum.find(u32(module, b));
                        const std::uint32_t count = u32(module, b + 4), blockSize = u32(module, b + 8);
                        for (std::uint32_t i = 0; i < count && b + 12 + i * 8 + 8 <= end; ++i) {
                            const std::uint32_t offset = u32(module, b + 12 + i * 8);
                            const std::uint32_t number = u32(module, b + 16 + i * 8) & 0xFFFFFF;
                            if (file != fileOfChecksum.end())
                                db.lines.push_back(Line{std::uint32_t(start + offset), std::uint32_t(start + codeSize),
                                                        number, file->second});
                        }
                        if (blockSize < 12)
                            break;
                        b += blockSize;
                        (void)columns;
                    }
                }
                s = (body + length + 3) & ~std::size_t(3);
            }
        }
    }

    // The public symbols live in the global record stream.
    Bytes records;
    if (recordStream != 0xFFFF && msf.stream(recordStream, records)) {
        for (std::size_t s = 0; s + 4 <= records.size();) {
            const std::uint16_t length = u16(records, s), kind = u16(records, s + 2);
            if (length < 2)
                break;
            if (kind == S_PUB32 && s + 14 <= records.size()) {
                const std::int64_t start = rva(u16(records, s + 12), u32(records, s + 8));
                if (start >= 0)
                    db.publics.push_back(Public{std::uint32_t(start), cstr(records, s + 14)});
            }
            s += std::size_t(length) + 2;
        }
    }
    auto byRva = [](const auto& a, const auto& b) { return a.rva < b.rva; };
    std::stable_sort(db.functions.begin(), db.functions.end(), byRva);
    std::stable_sort(db.publics.begin(), db.publics.end(), byRva);
    std::stable_sort(db.lines.begin(), db.lines.end(), byRva);
    return true;
}

struct Module {
    std::uint64_t base;
    std::shared_ptr<const Database> db;
};

struct Context {
    std::vector<Module> modules;
};

std::mutex gMutex;
std::map<const void*, Context> gContexts;
std::atomic<DWORD> gOptions {0};

// The module that holds `address` (the last loaded at or below it) and the offset in it.
const Module* moduleFor(const void* process, std::uint64_t address, std::uint64_t* offset)
{
    auto context = gContexts.find(process);
    if (context == gContexts.end())
        return nullptr;
    const Module* best = nullptr;
    for (const Module& m : context->second.modules)
        if (m.base <= address && (!best || m.base > best->base))
            best = &m;
    if (best && address - best->base <= 0xFFFFFFFFu)
        *offset = address - best->base;
    else
        best = nullptr;
    return best;
}

template <typename Record>
const Record* lastAtOrBelow(const std::vector<Record>& records, std::uint64_t rva)
{
    auto it = std::upper_bound(records.begin(), records.end(), rva,
                               [](std::uint64_t a, const Record& r) { return a < r.rva; });
    return it == records.begin() ? nullptr : &*(it - 1);
}

// Function first (the one whose code holds the offset), then the nearest public.
bool findSymbol(const void* process, std::uint64_t address, std::uint64_t* displacement, std::string* name,
                std::uint64_t* start, DWORD* size, DWORD* tag)
{
    std::lock_guard<std::mutex> lock(gMutex);
    std::uint64_t offset = 0;
    const Module* module = moduleFor(process, address, &offset);
    if (!module) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return false;
    }
    const Database& db = *module->db;
    for (auto it = std::upper_bound(db.functions.begin(), db.functions.end(), offset,
                                    [](std::uint64_t a, const Function& f) { return a < f.rva; });
         it != db.functions.begin();) {
        --it;
        if (offset < std::uint64_t(it->rva) + it->size) {
            *name = it->name;
            *start = module->base + it->rva;
            *size = it->size;
            *tag = SymTagFunction;
            *displacement = offset - it->rva;
            return true;
        }
        if (it->rva + std::uint64_t(it->size) <= offset && (it == db.functions.begin() || (it - 1)->rva != it->rva))
            break;
    }
    if (const Public* p = lastAtOrBelow(db.publics, offset)) {
        *name = p->name;
        *start = module->base + p->rva;
        *size = 0;
        *tag = SymTagPublicSymbol;
        *displacement = offset - p->rva;
        return true;
    }
    SetLastError(ERROR_INVALID_ADDRESS);
    return false;
}

} // namespace

DWORD SymSetOptions(DWORD options)
{
    gOptions = options;
    return options;
}

DWORD SymGetOptions() { return gOptions; }

bool SymInitialize(const void* process, const char*, bool)
{
    std::lock_guard<std::mutex> lock(gMutex);
    if (!process || gContexts.count(process)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    gContexts[process];
    return true;
}

bool SymCleanup(const void* process)
{
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gContexts.erase(process)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}

std::uint64_t SymLoadModule64(const void* process, const void*, const char* imageName, const char*,
                              std::uint64_t baseOfDll, DWORD)
{
    {
        std::lock_guard<std::mutex> lock(gMutex);
        auto context = gContexts.find(process);
        if (context == gContexts.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        for (const Module& m : context->second.modules) {
            if (m.base == baseOfDll) {
                SetLastError(ERROR_SUCCESS);
                return 0;
            }
        }
    }
    if (!imageName || !*imageName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto db = std::make_shared<Database>();
    if (!readDatabase(imageName, *db)) {
        SetLastError(std::ifstream(imageName).good() ? ERROR_BAD_FORMAT : ERROR_FILE_NOT_FOUND);
        return 0;
    }
    std::lock_guard<std::mutex> lock(gMutex);
    auto context = gContexts.find(process);
    if (context == gContexts.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    context->second.modules.push_back(Module{baseOfDll, std::move(db)});
    return baseOfDll;
}

bool SymUnloadModule64(const void* process, std::uint64_t baseOfDll)
{
    std::lock_guard<std::mutex> lock(gMutex);
    auto context = gContexts.find(process);
    if (context != gContexts.end()) {
        auto& modules = context->second.modules;
        for (auto it = modules.begin(); it != modules.end(); ++it) {
            if (it->base == baseOfDll) {
                modules.erase(it);
                return true;
            }
        }
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return false;
}

namespace {

// The answer of findSymbol in either record's shape.
template <typename Record>
bool symbolFromAddress(const void* process, std::uint64_t address, std::uint64_t* displacement, Record* symbol,
                       DWORD capacity, DWORD* tag)
{
    std::string name;
    std::uint64_t start = 0, moved = 0;
    DWORD size = 0;
    if (!symbol || !findSymbol(process, address, &moved, &name, &start, &size, tag))
        return false;
    if (displacement)
        *displacement = moved;
    symbol->Address = start;
    symbol->Size = size;
    symbol->Name = name.substr(0, capacity);
    return true;
}

} // namespace

bool SymFromAddr(const void* process, std::uint64_t address, std::uint64_t* displacement, SYMBOL_INFO* symbol)
{
    DWORD tag = 0;
    if (!symbolFromAddress(process, address, displacement, symbol, symbol ? symbol->MaxNameLen : 0, &tag))
        return false;
    symbol->Tag = tag;
    return true;
}

bool SymGetSymFromAddr64(const void* process, std::uint64_t address, std::uint64_t* displacement,
                         IMAGEHLP_SYMBOL64* symbol)
{
    DWORD tag = 0;
    return symbolFromAddress(process, address, displacement, symbol, symbol ? symbol->MaxNameLength : 0, &tag);
}

bool SymGetLineFromAddr64(const void* process, std::uint64_t address, DWORD* displacement, IMAGEHLP_LINE64* line)
{
    std::lock_guard<std::mutex> lock(gMutex);
    std::uint64_t offset = 0;
    const Module* module = moduleFor(process, address, &offset);
    const Line* found = module ? lastAtOrBelow(module->db->lines, offset) : nullptr;
    if (!line || !found || offset >= found->end) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return false;
    }
    line->FileName = module->db->files[found->file];
    line->LineNumber = found->line;
    line->Address = module->base + found->rva;
    if (displacement)
        *displacement = DWORD(offset - found->rva);
    return true;
}

} // namespace oslayer
