#pragma once
// Windows Management Instrumentation: the locator, the namespace "ROOT\CIMV2", WQL queries of the
// form "SELECT a,b FROM Class [WHERE ...]" and the objects they return, answered from the machine's
// hardware facts below the hardware root (HardwareRoot.h).
//
// Classes: Win32_Processor, Win32_PhysicalMemory, Win32_OperatingSystem, Win32_BaseBoard,
// Win32_Bios, Win32_DiskDrive, Win32_CDROMDrive, Win32_VideoController (the condition
// "Availability=3" keeps the running adapters, which are all the stand-in lists). A property
// that this machine does not have reads as VT_NULL; one that only a more privileged user may read
// is refused with WBEM_E_ACCESS_DENIED, as WMI refuses it.

#include "oslayer/WinError.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace oslayer {

constexpr HRESULT WBEM_S_NO_ERROR = 0;
constexpr HRESULT WBEM_S_FALSE = 1;
constexpr HRESULT WBEM_E_FAILED = static_cast<HRESULT>(0x80041001);
constexpr HRESULT WBEM_E_NOT_FOUND = static_cast<HRESULT>(0x80041002);
// The one failure code of a refused property read.
constexpr HRESULT WBEM_E_ACCESS_DENIED = static_cast<HRESULT>(0x80041003);
constexpr HRESULT WBEM_E_INVALID_NAMESPACE = static_cast<HRESULT>(0x8004100E);
constexpr HRESULT WBEM_E_INVALID_CLASS = static_cast<HRESULT>(0x80041010);
constexpr HRESULT WBEM_E_INVALID_QUERY = static_cast<HRESULT>(0x80041017);
constexpr HRESULT WBEM_E_INVALID_QUERY_TYPE = static_cast<HRESULT>(0x80041018);

constexpr std::int32_t WBEM_FLAG_RETURN_IMMEDIATELY = 0x10;
constexpr std::int32_t WBEM_FLAG_FORWARD_ONLY = 0x20;
constexpr std::int32_t WBEM_INFINITE = -1;

// VARIANT types that WMI answers with: numbers up to 32 bits as VT_I4, 64-bit numbers and texts
// as VT_BSTR.
constexpr std::uint16_t VT_EMPTY = 0;
constexpr std::uint16_t VT_NULL = 1;
constexpr std::uint16_t VT_I4 = 3;
constexpr std::uint16_t VT_BSTR = 8;

struct Variant {
    std::uint16_t vt = VT_EMPTY;
    std::int32_t lVal = 0;
    std::u16string bstrVal;

    static Variant null() { return Variant {VT_NULL, 0, {}}; }
    static Variant text(const std::string& utf8);
    static Variant number(std::int32_t value) { return Variant {VT_I4, value, {}}; }
};

// IWbemClassObject: one returned object with the properties its query selected.
class WbemClassObject {
public:
    // WBEM_S_NO_ERROR with the value; WBEM_E_NOT_FOUND for a property the object does not have;
    // the property's own failure (WBEM_E_ACCESS_DENIED) for a refused one.
    HRESULT Get(const std::u16string& name, Variant& value) const;

    // The stand-in's side: a value, or the failure with which reading it is refused.
    void put(const std::string& name, Variant value);
    void refuse(const std::string& name, HRESULT failure);
    // Drops every property whose name is not in `names` (compared without case).
    void keepOnly(const std::vector<std::u16string>& names);

private:
    struct Property {
        std::u16string name;
        Variant value;
        HRESULT failure = WBEM_S_NO_ERROR;
    };
    std::vector<Property> m_properties;
};

// IEnumWbemClassObject of a forward-only query.
class WbemEnumerator {
public:
    explicit WbemEnumerator(std::vector<WbemClassObject> objects) : m_objects(std::move(objects)) {}

    // Appends up to `count` objects to `objects`: WBEM_S_NO_ERROR when `count` arrived,
    // WBEM_S_FALSE when fewer did. The objects are ready at once, so `timeout` is not needed.
    HRESULT Next(std::int32_t timeout, std::uint32_t count, std::vector<WbemClassObject>& objects,
                 std::uint32_t& returned);

private:
    std::vector<WbemClassObject> m_objects;
    std::size_t m_next = 0;
};

// IWbemServices of one namespace.
class WbemServices {
public:
    // WBEM_E_INVALID_QUERY_TYPE for a language other than "WQL", WBEM_E_INVALID_QUERY for a text
    // that is not a SELECT, WBEM_E_INVALID_CLASS for a class the stand-in does not know.
    HRESULT ExecQuery(const std::u16string& language, const std::u16string& query, std::int32_t flags,
                      std::unique_ptr<WbemEnumerator>& enumerator);
};

// IWbemLocator.
class WbemLocator {
public:
    // "ROOT\CIMV2" (any case) only, else WBEM_E_INVALID_NAMESPACE. WBEM_E_FAILED when the machine's
    // facts cannot be reached (no "proc" below the hardware root), as when the WMI service is
    // stopped.
    HRESULT ConnectServer(const std::u16string& networkResource, std::unique_ptr<WbemServices>& services);
};

} // namespace oslayer
