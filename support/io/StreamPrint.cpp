#include "support/io/StreamPrint.h"

#include <cstdarg>

namespace Yarro {
namespace IO {

std::intptr_t StringWriter8(const char* data, std::size_t count, void* context, StdC::WritePhase phase)
{
    if (phase == StdC::kWritePhaseData && count)
        static_cast<YarroSTL::string8*>(context)->append(data, count);
    return static_cast<std::intptr_t>(count);
}

std::intptr_t StringWriter16(const char16_t* data, std::size_t count, void* context, StdC::WritePhase phase)
{
    if (phase == StdC::kWritePhaseData && count)
        static_cast<YarroSTL::string16*>(context)->append(data, count);
    return static_cast<std::intptr_t>(count);
}

namespace {

template <class String, class Char, class Writer>
int writeFormatted(IStream* stream, Writer writer, const Char* format, va_list args)
{
    String text;
    if (StdC::FormatWithWriter(writer, &text, format, args) < 0)
        return -1;
    if (!text.empty() && !stream->Write(text.data(), text.size() * sizeof(Char)))
        return -1;
    return static_cast<int>(text.size());
}

} // namespace

int WriteFormatted(IStream* stream, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = writeFormatted<YarroSTL::string8>(stream, &StringWriter8, format, args);
    va_end(args);
    return n;
}

int WriteFormatted(IStream* stream, const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = writeFormatted<YarroSTL::string16>(stream, &StringWriter16, format, args);
    va_end(args);
    return n;
}

} // namespace IO
} // namespace Yarro
