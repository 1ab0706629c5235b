#pragma once
// The JSON batch store the telemetry client embeds. Nothing in this program adds events to it, so
// it stays idle: it answers no control or status of its own (-1), reports "done", and its pump,
// connect and disconnect have nothing to do.

#include <cstdint>

struct WexoTelemetryRef;

namespace Yarro {
namespace Allocator {
class ICoreAllocator;
}
} // namespace Yarro

class WexoTelemetryBatchStore {
public:
    void init(Yarro::Allocator::ICoreAllocator* allocator, WexoTelemetryRef* owner, std::int32_t bufferSize);
    void setEncodedBufferSize(std::int32_t size);
    std::int32_t control(std::int32_t selector, std::int32_t value, void* pointer);
    std::int32_t status(std::int32_t selector, void* buffer, std::int32_t length);
    void connect();
    void disconnect();
    void update();
    void destroy();

private:
    Yarro::Allocator::ICoreAllocator* m_allocator = nullptr;
    WexoTelemetryRef* m_owner = nullptr;
    std::int32_t m_bufferSize = 0;
    std::int32_t m_encodedBufferSize = 0;
};
