#pragma once
// The packed payload of one event, shared by the event and all its copies.

#include <cstdint>
#include <cstring>
#include <memory>

namespace VelmarTelemetry {

class InternalTelemetryBuffer {
public:
    InternalTelemetryBuffer(const std::uint8_t* bytes, std::uint32_t size)
        : m_size(size), m_data(new std::uint8_t[size])
    {
        std::memcpy(m_data.get(), bytes, size);
    }
    virtual ~InternalTelemetryBuffer() = default;
    InternalTelemetryBuffer(const InternalTelemetryBuffer&) = delete;
    InternalTelemetryBuffer& operator=(const InternalTelemetryBuffer&) = delete;

    std::uint32_t size() const { return m_size; }
    const std::uint8_t* data() const { return m_data.get(); }

private:
    std::uint32_t m_size;
    std::unique_ptr<std::uint8_t[]> m_data;
};

} // namespace VelmarTelemetry
