#pragma once
// DbgHelp's symbol engine for program databases: symbol contexts with one loaded module each,
// answering symbol and line look-ups from the PDB file itself.
//
// The file is read as an MSF 7.00 container: the functions of the module symbol streams
// (S_GPROC32, S_LPROC32: tag 5, their names as the compiler wrote them), the public symbols
// (S_PUB32: tag 10, decorated names), the C13 line blocks with their files from "/names", and the
// section headers that turn segment:offset into an image offset. "MSF 8.00" or an unreadable file
// fails the load. Undecoration is UnDecorateSymbolName's (UnDecorateSymbolName.h).

#include "oslayer/WinError.h"

#include <cstdint>
#include <string>

namespace oslayer {

constexpr DWORD SYMOPT_LOAD_LINES = 0x00000010;
constexpr DWORD SYMOPT_LOAD_ANYTHING = 0x00000040;

constexpr DWORD SymTagFunction = 5;
constexpr DWORD SymTagPublicSymbol = 10;

// The fields of SYMBOL_INFO that callers read; `Name` holds up to `MaxNameLen` characters.
struct SYMBOL_INFO {
    DWORD SizeOfStruct = 88;
    std::uint64_t Address = 0;
    DWORD Size = 0;
    DWORD Tag = 0;
    DWORD MaxNameLen = 0;
    std::string Name;
};

struct IMAGEHLP_SYMBOL64 {
    DWORD SizeOfStruct = 32;
    std::uint64_t Address = 0;
    DWORD Size = 0;
    DWORD MaxNameLength = 0;
    std::string Name;
};

struct IMAGEHLP_LINE64 {
    DWORD SizeOfStruct = 24;
    std::string FileName;
    DWORD LineNumber = 0;
    std::uint64_t Address = 0;
};

// Process-wide options; returns the options now in force.
DWORD SymSetOptions(DWORD options);
DWORD SymGetOptions();

// A symbol context is named by any handle of the caller's (`process`). False with
// ERROR_INVALID_PARAMETER for a null handle or one already initialised.
bool SymInitialize(const void* process, const char* searchPath, bool invadeProcess);
bool SymCleanup(const void* process);

// Loads the PDB `imageName` at `baseOfDll` into the context; returns that base, or 0 with the
// last error: 0 (ERROR_SUCCESS) when a module already lies at that base, ERROR_FILE_NOT_FOUND or
// ERROR_BAD_FORMAT for a missing or unreadable file, ERROR_INVALID_HANDLE without a context.
std::uint64_t SymLoadModule64(const void* process, const void* file, const char* imageName, const char* moduleName,
                              std::uint64_t baseOfDll, DWORD sizeOfDll);
bool SymUnloadModule64(const void* process, std::uint64_t baseOfDll);

// The function that holds `address`, else the nearest public symbol at or below it.
bool SymFromAddr(const void* process, std::uint64_t address, std::uint64_t* displacement, SYMBOL_INFO* symbol);
bool SymGetSymFromAddr64(const void* process, std::uint64_t address, std::uint64_t* displacement,
                         IMAGEHLP_SYMBOL64* symbol);
// The line record that holds `address`.
bool SymGetLineFromAddr64(const void* process, std::uint64_t address, DWORD* displacement, IMAGEHLP_LINE64* line);

} // namespace oslayer
