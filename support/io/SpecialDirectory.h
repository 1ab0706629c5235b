#pragma once
// The system's temporary and special folders.

namespace Yarro {
namespace IO {

enum SpecialDirectory {
    kSpecialDirectoryTemp = 1,
    kSpecialDirectoryWindows = 2,
    kSpecialDirectoryRecycleBin = 3,
    kSpecialDirectoryFonts = 4,
    kSpecialDirectoryProgram = 5,        // directory of the running program
    kSpecialDirectoryUserDesktop = 6,
    kSpecialDirectorySharedDesktop = 7,
    kSpecialDirectoryUserAppData = 8,
    kSpecialDirectorySharedAppData = 9,
    kSpecialDirectoryUserDocuments = 10,
    kSpecialDirectorySharedDocuments = 11,
    kSpecialDirectoryUserMusic = 12,
    kSpecialDirectorySharedMusic = 13,
    kSpecialDirectoryUserPrograms = 14,
    kSpecialDirectorySharedPrograms = 15,
    kSpecialDirectoryUserPictures = 16,
    kSpecialDirectoryUserVideos = 17,
    kSpecialDirectoryTemp2 = 18,         // as kSpecialDirectoryTemp
    kSpecialDirectoryDocuments = 19,     // as kSpecialDirectoryUserDocuments
};

// The temporary folder, ending with a separator: its length (bytes of UTF-8 in the 8-bit form,
// 16-bit units in the 16-bit form), or -1 when it cannot be had or does not fit.
int GetTempDirectory(char* buffer, int capacity);
int GetTempDirectory(char16_t* buffer, int capacity);

// The folder of `kind` (a SpecialDirectory value), ending with a separator; with `create` it is
// created and must exist afterwards. Its length, or -1 on failure (and for kinds 0 and above 19).
int GetSpecialDirectory(int kind, char16_t* buffer, bool create, int capacity);

} // namespace IO
} // namespace Yarro
