#include "HardwareFixture.h"

#include "helpers/TestEnvironment.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sys/stat.h>

namespace SurveyTest {

namespace {
std::mutex s_cpuidLock;
std::map<std::uint32_t, oslayer::CpuidRegisters> s_leaves;
} // namespace

HardwareFixture::HardwareFixture(const std::string& parent)
    : m_scope((parent.empty() ? VelmarTest::makeTempDir("hw") : parent) + "/hw")
{
    m_scope.makeFolder("/proc");
}

void HardwareFixture::write(const std::string& path, const std::string& content, unsigned mode) const
{
    const std::string full = root() + "/" + path;
    VelmarTest::runShell("mkdir -p \"$(dirname '" + full + "')\"");
    std::ofstream(full, std::ios::binary) << content;
    ::chmod(full.c_str(), mode);
}

void HardwareFixture::remove(const std::string& path) const
{
    VelmarTest::runShell("rm -rf '" + root() + "/" + path + "'");
}

void HardwareFixture::cpu(const std::string& name, int cores, int logical, int maxMhz) const
{
    std::string text;
    for (int i = 0; i < logical; ++i)
        text += "processor\t: " + std::to_string(i) + "\nmodel name\t: " + name +
                "\nphysical id\t: 0\nsiblings\t: " + std::to_string(logical) + "\ncpu cores\t: " +
                std::to_string(cores) + "\ncpu MHz\t\t: 1200.000\n\n";
    write("proc/cpuinfo", text);
    if (maxMhz > 0)
        write("sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", std::to_string(maxMhz * 1000) + "\n");
}

FakeCpuid::FakeCpuid() : m_previous(oslayer::SetCpuidFunction(&FakeCpuid::answer))
{
    std::lock_guard<std::mutex> guard(s_cpuidLock);
    s_leaves.clear();
}

FakeCpuid::~FakeCpuid()
{
    oslayer::SetCpuidFunction(m_previous);
}

void FakeCpuid::set(std::uint32_t leaf, oslayer::CpuidRegisters registers)
{
    std::lock_guard<std::mutex> guard(s_cpuidLock);
    s_leaves[leaf] = registers;
}

void FakeCpuid::hypervisor(const char (&signature)[13])
{
    oslayer::CpuidRegisters r;
    std::memcpy(&r.ebx, signature, 4);
    std::memcpy(&r.ecx, signature + 4, 4);
    std::memcpy(&r.edx, signature + 8, 4);
    set(0x40000000u, r);
}

oslayer::CpuidRegisters FakeCpuid::answer(std::uint32_t leaf)
{
    std::lock_guard<std::mutex> guard(s_cpuidLock);
    const auto it = s_leaves.find(leaf);
    return it == s_leaves.end() ? oslayer::CpuidRegisters() : it->second;
}

} // namespace SurveyTest
