#pragma once
// Taking paths apart and putting them together, on 8-bit (UTF-8) and 16-bit text in place.
//
// Both "/" and "\" separate components; ":" ends a drive or device prefix; a path that begins
// with two "\" is a UNC path whose server name is not a component of its own. A range is a start
// and an end; a null end means the text runs to its terminator. Nothing is ever read at or beyond
// an explicit end. Results are positions inside the same text.

#include "support/allocator/YarroSTL.h"

namespace Yarro {
namespace IO {
namespace Path {

using PathString = YarroSTL::string16;

// The file-name part: the end when the path ends in a separator; otherwise behind the last "/",
// "\" or ":" (the start when there is none); the end for a bare "\\server".
const char* GetFileName(const char* path, const char* end = nullptr);
const char16_t* GetFileName(const char16_t* path, const char16_t* end = nullptr);

// The extension's "." or the end; a UNC server name is never searched.
const char* GetFileExtension(const char* path, const char* end = nullptr);
const char16_t* GetFileExtension(const char16_t* path, const char16_t* end = nullptr);
const char16_t* GetFileExtension(const PathString& path);

// False when a ":" comes before the first separator or the path starts with one; true otherwise,
// the empty path included.
bool IsRelative(const char* path, const char* end = nullptr);
bool IsRelative(const char16_t* path, const char16_t* end = nullptr);

// The rest of the path behind its first component: two leading "\" are skipped, then the
// position behind the first "/" or "\", or behind a ":" and one separator right after it; the
// end when there is neither.
const char* SkipFirstComponent(const char* path, const char* end = nullptr);
const char16_t* SkipFirstComponent(const char16_t* path, const char16_t* end = nullptr);

// The component scanner's other name, used by the directory functions.
inline const char* FindComponentFwd(const char* path, const char* end = nullptr)
{
    return SkipFirstComponent(path, end);
}
inline const char16_t* FindComponentFwd(const char16_t* path, const char16_t* end = nullptr)
{
    return SkipFirstComponent(path, end);
}

// "/", ":" and "\".
bool IsSeparator(char16_t c);

// Appends a relative component behind a separator; an absolute one replaces the whole path; an
// empty one changes nothing.
void Join(PathString& path, const char16_t* component, const char16_t* end = nullptr);

// Every "/" and "\" becomes `replacement`.
void ReplaceSeparators(PathString& path, char16_t replacement);

// Appends "\" unless the text is non-empty and ends in "/" or "\".
void EnsureTrailingSeparator(PathString& path);
// Buffer form: false when the text already ends in "/" or "\", or when the separator and the
// terminator would not fit in `capacity` units; else appends them.
bool EnsureTrailingSeparator(char16_t* buffer, std::size_t capacity);

} // namespace Path
} // namespace IO
} // namespace Yarro
