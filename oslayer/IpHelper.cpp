#include "oslayer/IpHelper.h"

#include "oslayer/MachineRoot.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <netinet/in.h>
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
    DWORD type = IF_TYPE_ETHERNET_CSMACD;
    bool hasAddress = false;
    bool dnsEligible = false;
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
        const size_t space = line.find(' ');
        adapter.address = parseAddress(line.substr(0, space));
        if (adapter.address.empty())
            continue;
        const std::string rest = space == std::string::npos ? std::string() : line.substr(space);
        if (rest.find("wifi") != std::string::npos)
            adapter.type = IF_TYPE_IEEE80211;
        else if (rest.find("loopback") != std::string::npos)
            adapter.type = IF_TYPE_SOFTWARE_LOOPBACK;
        else if (rest.find("tunnel") != std::string::npos)
            adapter.type = IF_TYPE_TUNNEL;
        adapter.hasAddress = rest.find("unaddressed") == std::string::npos;
        adapter.dnsEligible = adapter.hasAddress;
        adapter.index = ++index;
        adapter.name = "adapter" + std::to_string(index);
        adapters->push_back(adapter);
    }
    return true;
}

DWORD typeOf(const sockaddr_ll* link, const std::string& name)
{
    switch (link->sll_hatype) {
    case ARPHRD_ETHER: {
        std::ifstream wireless("/sys/class/net/" + name + "/wireless");
        return wireless ? IF_TYPE_IEEE80211 : IF_TYPE_ETHERNET_CSMACD;
    }
    case ARPHRD_LOOPBACK:
        return IF_TYPE_SOFTWARE_LOOPBACK;
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
    case ARPHRD_NONE:
        return IF_TYPE_TUNNEL;
    default:
        return IF_TYPE_OTHER;
    }
}

// One walk over the interfaces: the hardware addresses, and which have an address DNS may use.
std::vector<Adapter> machineAdapters(bool withLoopback)
{
    std::map<DWORD, Adapter> byIndex;
    std::map<std::string, std::pair<bool, bool>> addressed; // name: any address, DNS-eligible
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return {};
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || !entry->ifa_name)
            continue;
        const int family = entry->ifa_addr->sa_family;
        if (family == AF_INET || family == AF_INET6) {
            auto& state = addressed[entry->ifa_name];
            state.first = true;
            if (family == AF_INET) {
                state.second = true;
            } else {
                const auto* ipv6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
                if (!IN6_IS_ADDR_LINKLOCAL(&ipv6->sin6_addr) && !IN6_IS_ADDR_LOOPBACK(&ipv6->sin6_addr))
                    state.second = true;
            }
            continue;
        }
        if (family != AF_PACKET || (!withLoopback && (entry->ifa_flags & IFF_LOOPBACK)))
            continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        if (link->sll_halen == 0 && !(entry->ifa_flags & IFF_LOOPBACK))
            continue;
        Adapter adapter;
        adapter.index = static_cast<DWORD>(link->sll_ifindex);
        adapter.name = entry->ifa_name;
        const unsigned length = link->sll_halen < MAX_ADAPTER_ADDRESS_LENGTH ? link->sll_halen : MAX_ADAPTER_ADDRESS_LENGTH;
        adapter.address.assign(link->sll_addr, link->sll_addr + length);
        adapter.type = typeOf(link, adapter.name);
        byIndex.emplace(adapter.index, adapter);
    }
    freeifaddrs(list);
    for (auto& entry : byIndex) {
        const auto state = addressed.find(entry.second.name);
        if (state != addressed.end()) {
            entry.second.hasAddress = state->second.first;
            entry.second.dnsEligible = state->second.second;
        }
    }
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
    if (adaptersFromTestFile(&adapters)) {
        std::vector<Adapter> kept;
        for (const Adapter& adapter : adapters) {
            if (adapter.type != IF_TYPE_SOFTWARE_LOOPBACK)
                kept.push_back(adapter);
        }
        adapters.swap(kept);
    } else {
        adapters = machineAdapters(false);
    }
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

DWORD GetAdaptersAddresses(ULONG, ULONG, void*, IP_ADAPTER_ADDRESSES* buffer, ULONG* size)
{
    if (!size)
        return ERROR_INVALID_PARAMETER;
    std::vector<Adapter> adapters;
    if (!adaptersFromTestFile(&adapters))
        adapters = machineAdapters(true);
    if (adapters.empty())
        return ERROR_NO_DATA;
    const ULONG needed = static_cast<ULONG>(adapters.size() * sizeof(IP_ADAPTER_ADDRESSES));
    if (!buffer || *size < needed) {
        *size = needed;
        return ERROR_BUFFER_OVERFLOW;
    }
    for (size_t i = 0; i < adapters.size(); ++i) {
        IP_ADAPTER_ADDRESSES& record = buffer[i];
        std::memset(&record, 0, sizeof record);
        record.Next = i + 1 < adapters.size() ? &buffer[i + 1] : nullptr;
        record.IfIndex = adapters[i].index;
        record.PhysicalAddressLength = static_cast<DWORD>(adapters[i].address.size());
        std::memcpy(record.PhysicalAddress, adapters[i].address.data(), adapters[i].address.size());
        record.IfType = adapters[i].type;
        if (adapters[i].hasAddress) {
            record.Unicast.Flags = adapters[i].dnsEligible ? IP_ADAPTER_ADDRESS_DNS_ELIGIBLE : 0;
            record.FirstUnicastAddress = &record.Unicast;
        }
        std::strncpy(record.AdapterName, adapters[i].name.c_str(), sizeof record.AdapterName - 1);
    }
    return ERROR_SUCCESS;
}

} // namespace oslayer
