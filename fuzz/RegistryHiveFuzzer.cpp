// Registry hive files of any bytes, fed from memory (the path through the hive file is covered by
// the registry's own tests): the hive text reads, writes and reads again to the same text; every
// key is found again by its path and by its parent's sub-key list, every value by its name
// without case; then one value and one sub-key are set and removed and the hive still reads back
// as itself.

#include "common/FuzzSupport.h"
#include "oslayer/RegistryHive.h"

#include <cctype>
#include <string>

namespace {

using namespace oslayer;
using VelmarFuzz::check;

constexpr int kMaxKeys = 256;
constexpr int kMaxDepth = 64;

std::u16string upper(std::u16string text)
{
    for (char16_t& c : text)
        if (c < 0x80)
            c = static_cast<char16_t>(std::toupper(c));
    return text;
}

std::u16string joined(const std::u16string& parent, const std::u16string& child)
{
    return parent.empty() ? child : parent + u'\\' + child;
}

void walkKey(const RegistryHive& hive, const std::u16string& path, int depth, int& budget)
{
    if (depth > kMaxDepth || --budget < 0)
        return;
    const RegistryKeyNode* key = hive.find(path);
    check(key != nullptr, "a listed key is found by its path");
    check(hive.find(upper(path)) == key, "a key is found without case");
    for (const RegistryValue& value : key->values) {
        check(IsValidRegistryValueName(value.name), "a stored value name is valid");
        check(RegistryHive::findValue(*key, upper(value.name)) != nullptr, "a value is found without case");
    }
    const std::vector<std::u16string> children = hive.subKeys(path);
    check(children.empty() != hive.hasSubKeys(path), "sub-keys are listed when there are any");
    for (const std::u16string& child : children) {
        std::u16string normalized;
        check(NormalizeRegistryPath(joined(path, child), normalized), "a listed key has a valid path");
        walkKey(hive, normalized, depth + 1, budget);
    }
}

void changeOnce(RegistryHive& hive)
{
    const std::vector<std::u16string> top = hive.subKeys(u"");
    const std::u16string path = top.empty() ? u"Fuzz" : top.front();
    RegistryKeyNode& key = hive.create(path);
    RegistryValue number {u"FuzzValue", 4 /* REG_DWORD */, std::string("\x04\x03\x02\x01", 4)};
    RegistryHive::setValue(key, number);
    const RegistryValue* read = RegistryHive::findValue(key, u"fuzzvalue");
    check(read && read->data == number.data, "the set value reads back");
    hive.create(joined(path, u"FuzzChild"));
    check(hive.find(joined(path, u"fuzzchild")) != nullptr, "a created key is found");
    const std::string text = hive.serialize();
    check(RegistryHive::parse(text, u"HKEY_LOCAL_MACHINE").serialize() == text, "a changed hive reads back as itself");
    check(RegistryHive::removeValue(key, u"FUZZVALUE"), "a set value can be removed");
    hive.removeTree(joined(path, u"FuzzChild"));
    check(hive.find(joined(path, u"FuzzChild")) == nullptr, "a removed key is gone");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    RegistryHive hive = RegistryHive::parse(text, u"HKEY_LOCAL_MACHINE");
    const std::string once = hive.serialize();
    const std::string twice = RegistryHive::parse(once, u"HKEY_LOCAL_MACHINE").serialize();
    check(once == twice, "a written hive reads back as itself");

    int budget = kMaxKeys;
    walkKey(hive, u"", 0, budget);
    changeOnce(hive);
    return 0;
}
