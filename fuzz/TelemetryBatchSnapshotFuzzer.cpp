// A batch store snapshot of any bytes, as it would be read back from disk, its checksum fixed
// here so that the layout behind it is what gets exercised. A restore either refuses or makes a
// second store whose own snapshot restores again to the same events.

#include "TelemetryAPI/dev/source/client/WexoTelemetryPrivate.h"
#include "common/FuzzSupport.h"

#include <cstring>
#include <memory>
#include <vector>

using VelmarFuzz::check;

namespace {

struct Client {
    Client() : ref(WexoTelemetryCreate(16384, nullptr)) {}
    ~Client() { WexoTelemetryDestroy(ref); }
    WexoTelemetryRef* ref;
};

void fixChecksum(std::vector<char>& bytes)
{
    const std::uint32_t h = WexoTelemetrySnapshotChecksum(bytes.data() + 4, static_cast<std::int64_t>(bytes.size()) - 4);
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<char>((h >> (8 * i)) & 0xFF);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0x100000)
        return 0;
    // An exact heap copy, so that a read past the end is caught.
    std::vector<char> bytes(data, data + size);
    if (bytes.size() >= 8)
        fixChecksum(bytes);
    Client first;
    WexoTelemetryBatchStore& store = first.ref->batchStore;
    const std::int32_t result = store.restoreSnapshot(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    if (result != 0) {
        check(result == -1 || result == -3 || result == -4 || result == -7, "a refusal of another kind");
        check(!store.secondStore() || store.secondStore()->pendingCount() == 0, "events kept from a refused snapshot");
        return 0;
    }
    WexoTelemetryBatchStore* second = store.secondStore();
    check(second != nullptr, "a restore without a second store");
    const std::int32_t events = second->pendingCount();
    const std::int32_t needed = second->writeSnapshot(3, nullptr, 0);
    check(needed > 0 && static_cast<std::size_t>(needed) <= bytes.size(), "a snapshot larger than its source");
    std::vector<char> again(static_cast<std::size_t>(needed));
    check(second->writeSnapshot(3, again.data(), needed) == needed, "a snapshot of another size");

    Client next;
    check(next.ref->batchStore.restoreSnapshot(again.data(), needed) == 0, "a written snapshot refused");
    check(next.ref->batchStore.secondStore()->pendingCount() == events, "events lost between snapshots");
    return 0;
}
