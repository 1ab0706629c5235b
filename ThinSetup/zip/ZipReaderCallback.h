#pragma once

#include <cstddef>

namespace Velmar {
namespace ThinSetup {

// Where the zip reader puts the bytes of one entry: `write` takes each decoded piece in order,
// `finish` ends the entry once all of it was written and checked.
class ZipReaderCallback {
public:
    virtual bool write(const void* data, size_t length) = 0;
    virtual bool finish() = 0;
    virtual ~ZipReaderCallback() = default;
};

} // namespace ThinSetup
} // namespace Velmar
