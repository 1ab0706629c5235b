#pragma once
// An owned copy of a va_list, so that an engine can take its arguments across helper functions and
// every exit ends the copy.

#include <cstdarg>

namespace Yarro {
namespace StdC {

class VaListCopy {
public:
    explicit VaListCopy(va_list args) { va_copy(m_args, args); }
    ~VaListCopy() { va_end(m_args); }
    VaListCopy(const VaListCopy&) = delete;
    VaListCopy& operator=(const VaListCopy&) = delete;

    va_list& Get() { return m_args; }

private:
    va_list m_args;
};

} // namespace StdC
} // namespace Yarro
