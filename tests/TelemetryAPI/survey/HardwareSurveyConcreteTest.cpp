#include "HardwareFixture.h"

#include "TelemetryAPI/dev/source/HardwareSurveyConcrete.h"
#include "TelemetryAPI/dev/source/TelemetryConfig.h"
#include "TelemetryAPI/dev/source/TelemetryLogWriter.h"
#include "TelemetryAPI/dev/source/TelemetryTextId.h"

#include "TelemetryAPI/support/ScrambledLogReader.h"

#include "helpers/ChildProcess.h"
#include "helpers/FreshProcess.h"
#include "helpers/TestEnvironment.h"

#include "oslayer/Account.h"
#include "oslayer/MachineRoot.h"
#include "oslayer/Registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

using SurveyTest::FakeCpuid;
using SurveyTest::HardwareFixture;
using VelmarTelemetry::HardwareSurvey;
using VelmarTelemetry::HardwareSurveyConcrete;

namespace {

constexpr std::uint32_t bit(int n) { return 1u << n; }
// Leaf 1 with MMX, SSE, SSE2 (EDX) and SSE3, SSE4.1, SSE4.2 (ECX).
const oslayer::CpuidRegisters kLeaf1Sse42 {0, 0, bit(0) | bit(19) | bit(20), bit(23) | bit(25) | bit(26)};

// The PCI device files of one adapter.
void pciDevice(const HardwareFixture& hw, const std::string& slot, const char* cls, const char* vendor,
               const char* device)
{
    const std::string base = "sys/bus/pci/devices/" + slot + "/";
    hw.write(base + "class", std::string(cls) + "\n");
    hw.write(base + "vendor", std::string(vendor) + "\n");
    hw.write(base + "device", std::string(device) + "\n");
    hw.write(base + "subsystem_vendor", "0x1043\n");
    hw.write(base + "subsystem_device", "0x85f4\n");
    hw.write(base + "revision", "0xa1\n");
}

// A desktop machine: one processor, two memory modules, a disk, a loop device, an optical drive,
// a video card beside an audio device, a board, two capture streams, a webcam and one of two
// monitors connected.
void desktop(const HardwareFixture& hw)
{
    hw.cpu("Intel(R) Core(TM) i7-7700K CPU @ 4.20GHz", 4, 8, 4200);
    hw.write("sys/devices/system/edac/mc/mc0/dimm0/size", "8192\n");
    hw.write("sys/devices/system/edac/mc/mc0/dimm1/size", "8192\n");
    hw.write("proc/meminfo", "MemTotal:       16318412 kB\n");
    hw.write("sys/block/sda/size", "1000215216\n");
    hw.write("sys/block/sda/removable", "0\n");
    hw.write("sys/block/sda/device/model", "Samsung SSD 860\n");
    hw.write("sys/block/sda/device/serial", "  S3Z9NB0K \n");
    hw.write("sys/block/loop0/size", "2048\n");
    hw.write("sys/block/sr0/device/vendor", "HL-DT-ST\n");
    hw.write("sys/block/sr0/device/model", "DVDRAM GH24NSD1 \n");
    hw.write("proc/sys/dev/cdrom/info", "drive name:\t\tsr0\nCan read DVD:\t\t1\nCan write DVD-R:\t\t1\n");
    pciDevice(hw, "0000:01:00.0", "0x030000", "0x10de", "0x1c82");
    pciDevice(hw, "0000:00:1f.3", "0x040300", "0x8086", "0xa2f0");
    hw.write("sys/class/dmi/id/board_vendor", "ASUSTeK COMPUTER INC.\n");
    hw.write("sys/class/dmi/id/board_serial", "170812345678901\n");
    hw.write("sys/class/dmi/id/bios_vendor", "American Megatrends Inc.\n");
    hw.write("sys/class/dmi/id/product_serial", "System Serial Number\n");
    hw.write("proc/asound/pcm", "00-00: ALC892 Analog : ALC892 Analog : playback 1 : capture 1\n"
                                "00-01: ALC892 Digital : ALC892 Digital : playback 1\n"
                                "00-02: ALC892 Alt Analog : ALC892 Alt Analog : capture 1\n");
    hw.write("sys/class/video4linux/video0/name", "HD Pro Webcam C920\n");
    hw.write("sys/class/video4linux/video0/index", "0\n");
    hw.write("sys/class/video4linux/video1/name", "HD Pro Webcam C920\n");
    hw.write("sys/class/video4linux/video1/index", "1\n");
    hw.write("sys/class/drm/card0-HDMI-A-1/status", "connected\n");
    hw.write("sys/class/drm/card0-HDMI-A-1/modes", "2560x1440\n1920x1080\n");
    hw.write("sys/class/drm/card0-DP-1/status", "disconnected\n");
}

class ScopedLang {
public:
    explicit ScopedLang(const char* value)
    {
        if (const char* old = std::getenv("LANG"))
            m_old = old, m_had = true;
        setenv("LANG", value, 1);
    }
    ~ScopedLang() { m_had ? setenv("LANG", m_old.c_str(), 1) : unsetenv("LANG"); }

private:
    std::string m_old;
    bool m_had = false;
};

} // namespace

// The machine root lists no network adapter: the identity has no MAC address.
void noAdapters()
{
    std::ofstream(oslayer::MachineRootPath("network-adapters")) << "";
}

TEST(HardwareSurveyConcrete, SurveysAWholeMachine)
{
    // The machine identity is made once per process, at its first use: here, without a MAC address.
    if (VelmarTest::ranCurrentTestInFreshProcess())
        return;
    noAdapters();
    HardwareFixture hw;
    desktop(hw);
    FakeCpuid cpuid;
    cpuid.set(1, kLeaf1Sse42);
    ScopedLang lang("de_DE.UTF-8");
    HardwareSurveyConcrete survey;
    const std::uint64_t signature = survey.UpdateHardwareSurvey();
    EXPECT_EQ(signature, survey.ComputeSignature());

    EXPECT_STREQ(survey.GetCpuName(), "Intel(R) Core(TM) i7-7700K CPU @ 4.20GHz");
    EXPECT_EQ(survey.GetCpuCount(), 1u);
    EXPECT_EQ(survey.GetCpuCoreCount(), 4u);
    EXPECT_EQ(survey.GetCpuLogicalCount(), 8u);
    EXPECT_STREQ(survey.GetCpuSpeedGhz(), "4.2");
    EXPECT_STREQ(survey.GetCpuInstructionSets(), "HT,MMX,SSE,SSE2,SSE3,SSE41,SSE42");
    EXPECT_STREQ(survey.GetHypervisorName(), "HypervisorNative");
    EXPECT_EQ(survey.GetMemoryMiB(), 16384u);
    EXPECT_EQ(survey.GetOsBitness(), 64u);
    EXPECT_STREQ(survey.GetOsVersion(), "10.0.19045");
    EXPECT_STREQ(survey.GetOsBuildNumber(), "19045");
    EXPECT_STREQ(survey.GetOsServicePack(), "0.0");
    EXPECT_EQ(survey.GetOsLocaleId(), 0x0407u);
    EXPECT_STREQ(survey.GetOsLocaleName(), "deDE");
    EXPECT_STREQ(survey.GetOsLanguageName(), "deDE");
    EXPECT_STREQ(survey.GetBiosVersion(), "Unknown");

    ASSERT_EQ(survey.GetDiskCount(), 1u);
    EXPECT_EQ(survey.GetDiskSizeGiB(0), 476u); // 512,110,190,592 bytes
    EXPECT_STREQ(survey.GetDiskModel(0), "Samsung SSD 860");
    EXPECT_STREQ(survey.GetDiskMediaType(0), "Fixed hard disk media");
    EXPECT_EQ(survey.GetDiskSerialNumber(0), "S3Z9NB0K");
    EXPECT_EQ(survey.GetDiskSizeGiB(7), 476u) << "past the end reads the last entry";
    ASSERT_EQ(survey.GetOpticalDriveCount(), 1u);
    EXPECT_STREQ(survey.GetOpticalDriveName(0), "HL-DT-ST DVDRAM GH24NSD1");
    EXPECT_STREQ(survey.GetOpticalDriveMediaType(0), "DVD Writer");

    ASSERT_EQ(survey.GetVideoAdapterCount(), 1u);
    EXPECT_EQ(survey.GetVideoVendorCode(0), 0x10DEu);
    EXPECT_EQ(survey.GetVideoDeviceCode(0), 0x1C82u);
    EXPECT_STREQ(survey.GetVideoAdapterCompatibility(0), "NVIDIA");
    EXPECT_EQ(survey.GetVideoVendorCode(1), 0u);

    EXPECT_EQ(survey.GetBoardManufacturer(), std::string("ASUSTeK COMPUTER INC."));
    EXPECT_EQ(survey.GetBoardSerialNumber(), "170812345678901");
    EXPECT_EQ(survey.GetBiosSerialNumber(), "System Serial Number");
    EXPECT_EQ(survey.GetSurfaceProCode(), 30);
    EXPECT_EQ(survey.GetAudioInputCount(), 2u);
    ASSERT_EQ(survey.GetWebcamCount(), 1u);
    EXPECT_STREQ(survey.GetWebcamName(0), "HD Pro Webcam C920");
    ASSERT_EQ(survey.GetMonitorCount(), 1u);
    EXPECT_EQ(survey.GetMonitorWidth(0), 2560u);
    EXPECT_EQ(survey.GetMonitorHeight(0), 1440u);
    EXPECT_EQ(survey.GetVirtualScreenWidth(), 2560u);
    EXPECT_EQ(survey.GetVirtualScreenHeight(), 1440u);
    EXPECT_EQ(survey.GetSurveyErrors(), "");

    const std::uint32_t* status = survey.GetMachineIdStatus();
    ASSERT_NE(status, nullptr);
    // Board and BIOS read; no install date or OS serial on this machine; no MAC address in this
    // build's identity.
    EXPECT_EQ(std::vector<std::uint32_t>(status, status + 8), (std::vector<std::uint32_t> {0, 0, 0, 0, 2, 2, 1, 0}));
    const auto components = survey.GetMachineIdComponents();
    ASSERT_EQ(components.size(), 7u);
    char hex[17];
    const std::uint64_t board = VelmarTelemetry::Fnv64Text("ASUSTeK COMPUTER INC.");
    std::snprintf(hex, sizeof hex, "%08X%08X", unsigned(board >> 32), unsigned(board));
    EXPECT_EQ(components.at("mbst"), hex);
    EXPECT_EQ(components.at("osin"), "0000000000000000");
    EXPECT_EQ(survey.GetHardwareMachineHash(),
              VelmarTelemetry::Fnv64Text("ASUSTeK COMPUTER INC.170812345678901American Megatrends Inc.System Serial Number"));
}

TEST(HardwareSurveyConcrete, ProcessorNameKeepsOneSpaceInEachRun)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Intel(R)  Core(TM)   i7", "Intel(R) Core(TM) i7"},
        {" AMD Ryzen 7 ", " AMD Ryzen 7 "},
        {"   A", " A"},
    };
    FakeCpuid cpuid;
    for (const auto& [name, expected] : cases) {
        HardwareFixture hw;
        hw.cpu(name, 1, 1);
        HardwareSurveyConcrete survey;
        survey.UpdateHardwareSurvey();
        EXPECT_STREQ(survey.GetCpuName(), expected) << "'" << name << "'";
    }
}

TEST(HardwareSurveyConcrete, InstructionSetsAndHypervisor)
{
    struct Case {
        int cores, logical;
        oslayer::CpuidRegisters leaf1;
        std::uint32_t extendedEcx;
        const char* signature; // leaf 0x40000000, null for none
        std::uint32_t leaf40000003Ebx;
        const char* sets;
        const char* hypervisor;
    };
    oslayer::CpuidRegisters hypervisorLeaf1 = kLeaf1Sse42;
    hypervisorLeaf1.ecx |= bit(31);
    const Case cases[] = {
        {4, 8, kLeaf1Sse42, 0, nullptr, 0, "HT,MMX,SSE,SSE2,SSE3,SSE41,SSE42", "HypervisorNative"},
        {4, 4, kLeaf1Sse42, 0, nullptr, 0, "MMX,SSE,SSE2,SSE3,SSE41,SSE42", "HypervisorNative"},
        {2, 2, {0, 0, 0, bit(23)}, bit(6), nullptr, 0, "MMX,SSE4a", "HypervisorNative"},
        {2, 2, hypervisorLeaf1, 0, "KVMKVMKVM\0\0\0", 0, "MMX,SSE,SSE2,SSE3,SSE41,SSE42", "HypervisorVM"},
        {2, 2, hypervisorLeaf1, 0, "Microsoft Hv", 1, "MMX,SSE,SSE2,SSE3,SSE41,SSE42", "HypervisorVMRoot"},
        {2, 2, hypervisorLeaf1, 0, "Microsoft Hv", 0, "MMX,SSE,SSE2,SSE3,SSE41,SSE42", "HypervisorVMChild"},
        {2, 2, {}, 0, nullptr, 0, "", "HypervisorNative"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sets);
        HardwareFixture hw;
        hw.cpu("Cpu", c.cores, c.logical);
        FakeCpuid cpuid;
        cpuid.set(1, c.leaf1);
        cpuid.set(0x80000001u, {0, 0, c.extendedEcx, 0});
        cpuid.set(0x40000003u, {0, c.leaf40000003Ebx, 0, 0});
        if (c.signature) {
            char signature[13] = {};
            std::memcpy(signature, c.signature, 12);
            cpuid.hypervisor(signature);
        }
        HardwareSurveyConcrete survey;
        survey.UpdateHardwareSurvey();
        EXPECT_STREQ(survey.GetCpuInstructionSets(), c.sets);
        EXPECT_STREQ(survey.GetHypervisorName(), c.hypervisor);
    }
}

TEST(HardwareSurveyConcrete, ClockSpeedInGigahertz)
{
    const std::pair<int, const char*> cases[] = {{3600, "3.6"}, {3000, "3"}, {2394, "2.394"}};
    FakeCpuid cpuid;
    for (const auto& [mhz, text] : cases) {
        HardwareFixture hw;
        hw.cpu("Cpu", 1, 1, mhz);
        HardwareSurveyConcrete survey;
        survey.UpdateHardwareSurvey();
        EXPECT_STREQ(survey.GetCpuSpeedGhz(), text) << mhz;
    }
}

TEST(HardwareSurveyConcrete, MemoryWithoutModuleSizesIsTheKernelsTotal)
{
    HardwareFixture hw;
    hw.write("proc/meminfo", "MemTotal:       16318412 kB\nMemFree:         1000 kB\n");
    FakeCpuid cpuid;
    HardwareSurveyConcrete survey;
    survey.UpdateHardwareSurvey();
    EXPECT_EQ(survey.GetMemoryMiB(), 16318412u / 1024);
}

// The device-maker code depends on the board's maker only: native hardware is recognised too.
TEST(HardwareSurveyConcrete, DeviceMakerCodeFollowsTheBoardMaker)
{
    struct Case {
        const char* boardVendor; // null: no such file
        bool hypervisor;
        std::int32_t code;
    };
    const Case cases[] = {
        {"Microsoft Corporation", false, 1},
        {"Microsoft Corporation", true, 1},
        {"ASUSTeK COMPUTER INC.", false, 30},
        {"QEMU", true, 30},
        {nullptr, false, 10},
        {"", false, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.boardVendor ? c.boardVendor : "(none)");
        HardwareFixture hw;
        if (c.boardVendor)
            hw.write("sys/class/dmi/id/board_vendor", std::string(c.boardVendor) + "\n");
        FakeCpuid cpuid;
        cpuid.set(1, {0, 0, c.hypervisor ? bit(31) : 0u, 0});
        HardwareSurveyConcrete survey;
        survey.UpdateHardwareSurvey();
        EXPECT_EQ(survey.GetSurfaceProCode(), c.code);
    }
}

TEST(HardwareSurveyConcrete, BiosVersionJoinsTheListAndStaysInsideItsBuffer)
{
    struct Case {
        const char* name;
        oslayer::DWORD type;
        std::u16string value;
        std::string expected;
    };
    const Case cases[] = {
        {"list", oslayer::REG_MULTI_SZ, std::u16string(u"ALASKA - 1072009\0BIOS Date: 05/12/17 \0\0", 40),
         "ALASKA - 1072009 BIOS Date: 05/12/17"},
        // Under 4 bytes: nothing to join.
        {"one character", oslayer::REG_BINARY, u"A", "A"},
        // 256 characters and no NUL fill the buffer.
        {"full buffer", oslayer::REG_BINARY, std::u16string(256, u'B'), std::string(256, 'B')},
    };
    FakeCpuid cpuid;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        oslayer::RegKey key;
        ASSERT_EQ(oslayer::RegCreateKeyExW(oslayer::HKEY_LOCAL_MACHINE, u"HARDWARE\\DESCRIPTION\\System", 0, 0,
                                           oslayer::KEY_ALL_ACCESS, key, nullptr),
                  oslayer::ERROR_SUCCESS);
        ASSERT_EQ(oslayer::RegSetValueExW(key, u"SystemBiosVersion", 0, c.type, c.value.data(),
                                          static_cast<oslayer::DWORD>(c.value.size() * sizeof(char16_t))),
                  oslayer::ERROR_SUCCESS);
        HardwareFixture hw;
        HardwareSurveyConcrete survey;
        survey.UpdateHardwareSurvey();
        EXPECT_EQ(survey.GetBiosVersion(), c.expected);
        oslayer::RegDeleteValueW(key, u"SystemBiosVersion");
    }
}

// An ordinary user may not read the serials: each refused read is one entry.
TEST(HardwareSurveyConcrete, RefusedReadsAreListedAsErrors)
{
    // The user's child forks from a process of its own: the connection layer that an earlier
    // case's survey started keeps its threads for the process's life.
    if (VelmarTest::ranCurrentTestInFreshProcess())
        return;
    const std::string shared = VelmarTest::makeSharedTempDir();
    HardwareFixture hw(shared);
    hw.write("sys/class/dmi/id/board_vendor", "ASUSTeK COMPUTER INC.\n");
    hw.write("sys/class/dmi/id/board_serial", "170812345678901\n", 0400);
    hw.write("sys/class/dmi/id/bios_vendor", "American Megatrends Inc.\n");
    hw.write("sys/class/dmi/id/product_serial", "System Serial Number\n", 0400);
    VelmarTest::runShell("chmod -R a+rX '" + shared + "/hw'");
    hw.write("sys/class/dmi/id/board_serial", "170812345678901\n", 0400);
    hw.write("sys/class/dmi/id/product_serial", "System Serial Number\n", 0400);
    VelmarTest::expectPassInChild(
        [] {
            FakeCpuid cpuid;
            HardwareSurveyConcrete survey;
            survey.UpdateHardwareSurvey();
            EXPECT_EQ(survey.GetSurveyErrors(), "SerialNumber-2147749891.SerialNumber-2147749891");
            EXPECT_EQ(survey.GetBoardSerialNumber(), "");
            EXPECT_EQ(survey.GetBoardManufacturer(), std::string("ASUSTeK COMPUTER INC."));
            const std::uint32_t* status = survey.GetMachineIdStatus();
            EXPECT_EQ(std::vector<std::uint32_t>(status, status + 4), (std::vector<std::uint32_t> {0, 2, 0, 2}));
        },
        VelmarTest::nobodyUid(), VelmarTest::nobodyGid());
}

TEST(HardwareSurveyConcrete, EmptyIdentityMarksTheHashInput)
{
    // The machine identity is made once per process, at its first use: here, without a MAC address.
    if (VelmarTest::ranCurrentTestInFreshProcess())
        return;
    noAdapters();
    HardwareFixture hw;
    FakeCpuid cpuid;
    HardwareSurveyConcrete survey;
    survey.UpdateHardwareSurvey();
    EXPECT_EQ(survey.GetMachineIdStatus()[HardwareSurveyConcrete::kHashInputEmpty], 0u);
    EXPECT_EQ(survey.GetHardwareMachineHash(), 0u);
    EXPECT_EQ(survey.GetMachineIdStatus()[HardwareSurveyConcrete::kHashInputEmpty], 1u);
    EXPECT_EQ(survey.GetMachineIdStatus()[HardwareSurveyConcrete::kMacMissing], 1u);
}

TEST(HardwareSurveyConcrete, WithoutWmiEverythingKeepsItsInitialValue)
{
    // A process of its own: the connection layer that an earlier case's survey started keeps its
    // threads for the process's life.
    if (VelmarTest::ranCurrentTestInFreshProcess())
        return;
    VelmarTest::ScopedMachineRoot root;
    TelemetryConfig::readEarlySettings();
    static VelmarTelemetry::TelemetryLogWriter writer;
    VelmarTelemetry::TelemetryLogWriter::setInstance(&writer);
    HardwareFixture hw;
    hw.remove("proc");
    desktop(hw);
    hw.remove("proc");
    HardwareSurveyConcrete survey;
    survey.StartSurvey();
    ASSERT_TRUE(survey.waitForSurvey());
    EXPECT_EQ(survey.GetSurveyState(), HardwareSurvey::Finished);
    EXPECT_STREQ(survey.GetCpuName(), "not_set");
    EXPECT_STREQ(survey.GetCpuInstructionSets(), "not_set");
    EXPECT_STREQ(survey.GetOsVersion(), "not_set");
    EXPECT_STREQ(survey.GetBiosVersion(), "not_set");
    EXPECT_EQ(survey.GetBoardSerialNumber(), "not_set");
    EXPECT_EQ(survey.GetMemoryMiB(), 0u);
    EXPECT_EQ(survey.GetAudioInputCount(), 0u);
    EXPECT_EQ(survey.GetWebcamCount(), 0u);
    EXPECT_EQ(survey.GetMonitorCount(), 0u);
    EXPECT_STREQ(survey.GetHypervisorName(), "HypervisorUnknown");
    EXPECT_EQ(survey.GetSurfaceProCode(), 10);
    EXPECT_NE(survey.ComputeSignature(), 0u);

    const TelemetryTest::ScrambledLog log = TelemetryTest::readScrambledLogFile(
        root.at("C/Users/" + oslayer::CurrentUserName() + "/AppData/Roaming/Velmar/Logs/dserrors.data"));
    ASSERT_FALSE(log.runs.empty());
    int entries = 0;
    for (const std::string& line : log.runs.back())
        entries += line.find("HardwareSurveyConcrete::UpdateHardwareSurvey() PC hardware survey failed because we "
                             "couldn&apos;t init WMI.") != std::string::npos;
    EXPECT_EQ(entries, 1);
}
