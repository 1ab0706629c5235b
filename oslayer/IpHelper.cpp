#include "oslayer/IpHelper.h"

#include "oslayer/MachineRoot.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace oslayer {

namespace {

struct Adapter {
    DWORD index = 0;
    std::string name;
    std::vector<BYTE> address;
};

// "0a:1b:2c:3d:4e:5f" or with "-": the bytes, or nothing for a line that is not an address.
std::vector<BYTE> parseAddress(const std::string& line)
{
    std::vector<BYTE> bytes;
    size_t at = 0;
    while (at < line.size() && bytes.size() < MAX_ADAPTER_ADDRESS_LENGTH) {
        unsigned value = 0;
        int used = 0;
        if (std::sscanf(line.c_str() + at, "%2x%n", &value, &used) != 1 || used != 2)
            return {};
        bytes.push_back(static_cast<BYTE>(value));
        at += 2;
        if (at < line.size() && (line[at] == ':' || line[at] == '-'))
            ++at;
    }
    return at == line.size() ? bytes : std::vector<BYTE>();
}

bool adaptersFromTestFile(std::vector<Adapter>* adapters)
{
    std::ifstream file(MachineRootPath("network-adapters"));
    if (!file)
        return false;
    std::string line;
    DWORD index = 0;
    while (std::getline(file, line)) {
        Adapter adapter;
        adapter.address = parseAddress(line);
        if (adapter.address.empty())
            continue;
        adapter.index = ++index;
        adapter.name = "adapter" + std::to_string(index);
        adapters->push_back(adapter);
    }
    return true;
}

std::vector<Adapter> machineAdapters()
{
    std::map<DWORD, Adapter> byIndex;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return {};
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET || (entry->ifa_flags & IFF_LOOPBACK))
            continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        if (link->sll_halen == 0)
            continue;
        Adapter adapter;
        adapter.index = static_cast<DWORD>(link->sll_ifindex);
        adapter.name = entry->ifa_name ? entry->ifa_name : "";
        const unsigned length = link->sll_halen < MAX_ADAPTER_ADDRESS_LENGTH ? link->sll_halen : MAX_ADAPTER_ADDRESS_LENGTH;
        adapter.address.assign(link->sll_addr, link->sll_addr + length);
        byIndex.emplace(adapter.index, adapter);
    }
    freeifaddrs(list);
    std::vector<Adapter> adapters;
    for (auto& entry : byIndex)
        adapters.push_back(entry.second);
    return adapters;
}

} // namespace

DWORD GetAdaptersInfo(IP_ADAPTER_INFO* buffer, ULONG* size)
{
    if (!size)
        return ERROR_INVALID_PARAMETER;
    std::vector<Adapter> adapters;
    if (!adaptersFromTestFile(&adapters))
        adapters = machineAdapters();
    if (adapters.empty())
        return ERROR_NO_DATA;
    const ULONG needed = static_cast<ULONG>(adapters.size() * sizeof(IP_ADAPTER_INFO));
    if (!buffer || *size < needed) {
        *size = needed;
        return ERROR_BUFFER_OVERFLOW;
    }
    for (size_t i = 0; i < adapters.size(); ++i) {
        IP_ADAPTER_INFO& record = buffer[i];
        std::memset(&record, 0, sizeof record);
        record.Next = i + 1 < adapters.size() ? &buffer[i + 1] : nullptr;
        record.Index = adapters[i].index;
        record.AddressLength = static_cast<ULONG>(adapters[i].address.size());
        std::memcpy(record.Address, adapters[i].address.data(), adapters[i].address.size());
        std::strncpy(record.AdapterName, adapters[i].name.c_str(), sizeof record.AdapterName - 1);
    }
    return ERROR_SUCCESS;
}

} // namespace oslayer
