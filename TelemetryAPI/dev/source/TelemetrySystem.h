#pragma once
// The few operating-system calls telemetry makes: the program path, the user name, folders in the
// user's application data and files with wide names.

#include "support/allocator/YarroSTL.h"

#include <cstdint>
#include <cstdio>

namespace VelmarTelemetry {

// The running program's file path into `buffer`; the characters written.
std::uint32_t GetProgramPath(char16_t* buffer, std::uint32_t capacity);

// The current user's account name; empty when it cannot be read or does not fit 256 characters.
YarroSTL::string16 GetUserNameText();

// `path` := the user's application-data folder (created when missing) followed by `relative`,
// then that folder is created with its parents. The shell's result: 0 when created, 183 when it
// existed, another error otherwise. When the application-data folder cannot be had, `path` is
// left empty (a bare relative path would land in the working folder) and the result is
// ERROR_PATH_NOT_FOUND.
int CreateAppDataDirectory(const YarroSTL::string16& relative, YarroSTL::string16& path);

// _wfopen: null when the file cannot be opened.
std::FILE* OpenWideFile(const char16_t* name, const char16_t* mode);

} // namespace VelmarTelemetry
