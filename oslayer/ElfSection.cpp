#include "oslayer/ElfSection.h"

#include "oslayer/ErrorMapping.h"

#include <cerrno>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace oslayer {

namespace {

constexpr std::uint64_t kMaxSection = 1u << 20;
constexpr std::uint64_t kMaxSectionCount = 1u << 16;

// The fields of a section header both ELF classes share.
struct Section {
    std::uint32_t name = 0;
    std::uint32_t type = 0;
    std::uint64_t flags = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint32_t link = 0;
};

class ElfFile {
public:
    explicit ElfFile(int fd, std::uint64_t size) : m_fd(fd), m_size(size) {}

    // Reads [offset, offset + length) when it lies inside the file.
    bool read(std::uint64_t offset, std::uint64_t length, void* out) const
    {
        if (offset > m_size || length > m_size - offset)
            return false;
        auto* p = static_cast<char*>(out);
        while (length > 0) {
            const ssize_t n = ::pread(m_fd, p, length, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            p += n;
            offset += static_cast<std::uint64_t>(n);
            length -= static_cast<std::uint64_t>(n);
        }
        return true;
    }

    bool header(std::uint64_t& shoff, std::uint64_t& shentsize, std::uint64_t& shnum, std::uint64_t& shstrndx)
    {
        unsigned char ident[EI_NIDENT];
        if (!read(0, sizeof ident, ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0 || ident[EI_DATA] != ELFDATA2LSB)
            return false;
        m_is64 = ident[EI_CLASS] == ELFCLASS64;
        if (!m_is64 && ident[EI_CLASS] != ELFCLASS32)
            return false;
        if (m_is64) {
            Elf64_Ehdr h;
            if (!read(0, sizeof h, &h))
                return false;
            shoff = h.e_shoff, shentsize = h.e_shentsize, shnum = h.e_shnum, shstrndx = h.e_shstrndx;
        } else {
            Elf32_Ehdr h;
            if (!read(0, sizeof h, &h))
                return false;
            shoff = h.e_shoff, shentsize = h.e_shentsize, shnum = h.e_shnum, shstrndx = h.e_shstrndx;
        }
        return shentsize >= (m_is64 ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr));
    }

    bool section(std::uint64_t shoff, std::uint64_t shentsize, std::uint64_t index, Section& out) const
    {
        const std::uint64_t at = shoff + index * shentsize;
        if (at < shoff)
            return false;
        if (m_is64) {
            Elf64_Shdr s;
            if (!read(at, sizeof s, &s))
                return false;
            out = {s.sh_name, s.sh_type, s.sh_flags, s.sh_offset, s.sh_size, s.sh_link};
        } else {
            Elf32_Shdr s;
            if (!read(at, sizeof s, &s))
                return false;
            out = {s.sh_name, s.sh_type, s.sh_flags, s.sh_offset, s.sh_size, s.sh_link};
        }
        return true;
    }

private:
    int m_fd;
    std::uint64_t m_size;
    bool m_is64 = true;
};

bool findSection(ElfFile& elf, const std::string& name, std::string& content)
{
    std::uint64_t shoff = 0, shentsize = 0, shnum = 0, shstrndx = 0;
    if (!elf.header(shoff, shentsize, shnum, shstrndx) || shoff == 0)
        return false;
    // Files with many sections keep the real count and string-table index in section 0.
    Section first;
    if (!elf.section(shoff, shentsize, 0, first))
        return false;
    if (shnum == 0)
        shnum = first.size;
    if (shstrndx == SHN_XINDEX)
        shstrndx = first.link;
    if (shnum > kMaxSectionCount || shstrndx >= shnum)
        return false;
    Section names;
    if (!elf.section(shoff, shentsize, shstrndx, names) || names.size > kMaxSection)
        return false;
    std::string table(names.size, '\0');
    if (!elf.read(names.offset, names.size, table.data()))
        return false;
    for (std::uint64_t i = 1; i < shnum; ++i) {
        Section s;
        if (!elf.section(shoff, shentsize, i, s))
            return false;
        if (s.name >= table.size())
            continue;
        const char* candidate = table.data() + s.name;
        const size_t room = table.size() - s.name;
        if (strnlen(candidate, room) != name.size() || name.size() >= room ||
            std::memcmp(candidate, name.data(), name.size()) != 0)
            continue;
        const bool readOnlyData = s.type == SHT_PROGBITS && (s.flags & SHF_ALLOC) && !(s.flags & SHF_WRITE) &&
                                  !(s.flags & SHF_EXECINSTR);
        if (!readOnlyData || s.size > kMaxSection)
            continue;
        content.assign(s.size, '\0');
        return elf.read(s.offset, s.size, content.data());
    }
    return false;
}

} // namespace

DWORD ReadElfSection(const std::string& path, const std::string& name, std::string& content)
{
    content.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return ErrnoToWinError(errno);
    struct stat st {};
    DWORD result = ERROR_RESOURCE_TYPE_NOT_FOUND;
    if (::fstat(fd, &st) != 0) {
        result = ErrnoToWinError(errno);
    } else if (S_ISREG(st.st_mode)) {
        ElfFile elf(fd, static_cast<std::uint64_t>(st.st_size));
        if (findSection(elf, name, content))
            result = ERROR_SUCCESS;
        else
            content.clear();
    }
    ::close(fd);
    return result;
}

} // namespace oslayer
