// ELF files of any bytes: the reader reads headers, line programs and the symbol table, then
// answers look-ups at a few addresses taken from the input.
//
// A look-up the file cannot answer goes on to an addr2line-style tool. No tool runs here: the
// tool folder is made one that the look-up refuses. A tool run brought the process's ids, the
// clock and the machine's load into the coverage, so that one input took another path on each
// run (and each run cost a process start). What the look-up does with the input before it starts
// a tool, the plain copy of a signed container, is run here directly. The tool's output has a
// fuzzer of its own (tool_output).

#include "common/FuzzSupport.h"
#include "support/callstack/DWARF3File.h"
#include "support/callstack/ExternalToolLookup.h"
#include "support/io/SpecialDirectory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

using namespace Yarro::Callstack;
using VelmarFuzz::check;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char temp[1024];
    const int length = Yarro::IO::GetTempDirectory(temp, sizeof temp);
    check(length > 0, "the machine has a temporary folder");
    std::string folder(temp, static_cast<std::size_t>(length));
    if (folder.back() != '/')
        folder += '/';
    folder += "YarroCallstack";
    ::mkdir(folder.c_str(), 0700);
    ::chmod(folder.c_str(), 0777);
    check(ExternalTool::ToolFolder().empty(), "the tool folder is refused, so no tool runs");
    ::mkdir((VelmarFuzz::scratchFolder() + "/copies").c_str(), 0700);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = VelmarFuzz::writeScratchFile("input.elf", data, size);
    const std::u16string path16(path.begin(), path.end());
    DWARF3File reader;
    reader.SetOption(kSFOptionOffline, 1);
    check(reader.Init(path16.c_str(), true), "the reader always loads");
    check(reader.GetArangesSize() <= size, "the ranges copy is no larger than the file");
    for (std::size_t i = 0; i + 8 <= size && i < 8 * 4; i += 8) {
        std::uint64_t address;
        std::memcpy(&address, data + size - 8 - i, sizeof address);
        FixedString8 texts[kARTCount];
        int values[kARTCount] = {};
        reader.GetAddressRep(kARTFlagAll, address, texts, values);
        VelmarFuzz::touch(texts[kARTFunction].c_str());
        VelmarFuzz::touch(texts[kARTFileLine].c_str());
    }
    if (reader.GetContainerOffset() != 0 && size >= 24) {
        // The image starts at the big-endian offset held at byte 16 and runs to the file's end.
        std::uint64_t offset = 0;
        for (std::size_t i = 16; i < 24; ++i)
            offset = (offset << 8) | data[i];
        const std::string copy = ExternalTool::ElfCopy(path, VelmarFuzz::scratchFolder() + "/copies/");
        if (offset > static_cast<std::uint64_t>(INT64_MAX)) {
            check(copy.empty(), "no copy from an offset no file can have");
            return 0;
        }
        struct stat info {};
        check(!copy.empty() && ::stat(copy.c_str(), &info) == 0, "a container's copy is made");
        check(static_cast<std::uint64_t>(info.st_size) == (offset < size ? size - offset : 0),
              "the copy holds the image, from its offset to the end");
        // Removed, so that the next input's copy is its own and not one reused by its age.
        ::unlink(copy.c_str());
    }
    return 0;
}
