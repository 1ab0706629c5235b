#pragma once
// Descriptor calls as the layer makes them: started again when a signal interrupts them, and
// descriptors never inherited by the programs the layer starts. On failure errno tells why.

#include <cstddef>
#include <sys/types.h>

namespace oslayer {

// open() with O_CLOEXEC added; -1 on failure.
int OpenRetrying(const char* path, int flags, mode_t mode = 0);

// Writes all `size` bytes; false when the file takes no more.
bool WriteAll(int fd, const void* data, std::size_t size);

// Reads exactly `size` bytes, from the file position or (ReadAllAt) from `offset`; false at a read
// error or when the file ends first.
bool ReadAll(int fd, void* data, std::size_t size);
bool ReadAllAt(int fd, void* data, std::size_t size, off_t offset);

// Takes an open-file-description lock of `type` (F_RDLCK, F_WRLCK; F_UNLCK releases) on the whole
// file, waiting while another description holds a conflicting one. 0, or -1 on failure.
int LockWholeFileWaiting(int fd, short type);

} // namespace oslayer
