#include "TelemetryAPI/dev/source/client/WexoTelemetryBatchStore.h"

#include "netlib/WexoLib.h"

void WexoTelemetryBatchStore::init(Yarro::Allocator::ICoreAllocator* allocator, WexoTelemetryRef* owner,
                                   std::int32_t bufferSize)
{
    m_allocator = allocator;
    m_owner = owner;
    m_bufferSize = bufferSize;
}

void WexoTelemetryBatchStore::setEncodedBufferSize(std::int32_t size)
{
    m_encodedBufferSize = size;
}

std::int32_t WexoTelemetryBatchStore::control(std::int32_t, std::int32_t, void*)
{
    return -1;
}

std::int32_t WexoTelemetryBatchStore::status(std::int32_t selector, void*, std::int32_t)
{
    return selector == WexoLibSel("done") ? 1 : -1;
}

void WexoTelemetryBatchStore::connect() {}
void WexoTelemetryBatchStore::disconnect() {}
void WexoTelemetryBatchStore::update() {}
void WexoTelemetryBatchStore::destroy() {}
