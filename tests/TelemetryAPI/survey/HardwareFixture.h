#pragma once
// A small tree of /proc and /sys files for the survey to read in the machine's place, and a
// processor that answers CPUID from a table.

#include "oslayer/Cpuid.h"
#include "helpers/ScopedHardwareRoot.h"

#include <map>
#include <string>

namespace SurveyTest {

class HardwareFixture {
public:
    // A fresh tree below `parent` (a new temporary folder when empty), with an empty "proc".
    explicit HardwareFixture(const std::string& parent = {});
    HardwareFixture(const HardwareFixture&) = delete;
    HardwareFixture& operator=(const HardwareFixture&) = delete;

    const std::string& root() const { return m_scope.path(); }
    // Writes `content` to <root>/<path>, creating its folders; `mode` applies to the file.
    void write(const std::string& path, const std::string& content, unsigned mode = 0644) const;
    void remove(const std::string& path) const;
    // One processor package of `logical` processors with `cores` cores.
    void cpu(const std::string& name, int cores, int logical, int maxMhz = 0) const;

private:
    VelmarTest::ScopedHardwareRoot m_scope;
};

// CPUID answers for the leaves a test sets; every other leaf reads as zeros. Installed for the
// object's life.
class FakeCpuid {
public:
    FakeCpuid();
    ~FakeCpuid();
    FakeCpuid(const FakeCpuid&) = delete;
    FakeCpuid& operator=(const FakeCpuid&) = delete;

    void set(std::uint32_t leaf, oslayer::CpuidRegisters registers);
    // Leaf 0x40000000's vendor signature.
    void hypervisor(const char (&signature)[13]);

private:
    static oslayer::CpuidRegisters answer(std::uint32_t leaf);
    oslayer::CpuidFunction m_previous;
};

} // namespace SurveyTest
