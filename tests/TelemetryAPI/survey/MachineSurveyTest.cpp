// This machine's survey beside what the system's own tools report, where they are present.

#include "TelemetryAPI/dev/source/HardwareSurveyConcrete.h"

#include "helpers/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using VelmarTelemetry::HardwareSurveyConcrete;

namespace {

// The value after "key:" on the first line of `text` that starts with it, trimmed.
std::string valueOf(const std::string& text, const std::string& key)
{
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(key + ":", 0) != 0)
            continue;
        const std::string value = line.substr(key.size() + 1);
        const std::size_t first = value.find_first_not_of(" \t");
        return first == std::string::npos ? std::string() : value.substr(first, value.find_last_not_of(" \t") - first + 1);
    }
    return {};
}

bool exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string collapsedSpaces(std::string text)
{
    for (std::size_t at = text.find("  "); at != std::string::npos; at = text.find("  "))
        text.erase(at, 1);
    return text;
}

class MachineSurvey : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (const char* root = std::getenv("VELMAR_HARDWARE_ROOT"))
            s_hardwareRoot = root;
        unsetenv("VELMAR_HARDWARE_ROOT");
        s_survey = new HardwareSurveyConcrete;
        s_survey->UpdateHardwareSurvey();
    }
    static void TearDownTestSuite()
    {
        delete s_survey;
        s_survey = nullptr;
        if (s_hardwareRoot)
            setenv("VELMAR_HARDWARE_ROOT", s_hardwareRoot->c_str(), 1);
        s_hardwareRoot.reset();
    }
    static HardwareSurveyConcrete* s_survey;
    static std::optional<std::string> s_hardwareRoot; // as the suite found it
};

HardwareSurveyConcrete* MachineSurvey::s_survey = nullptr;
std::optional<std::string> MachineSurvey::s_hardwareRoot;

} // namespace

TEST_F(MachineSurvey, ProcessorAsLscpuReportsIt)
{
    if (!VelmarTest::haveProgram("lscpu"))
        GTEST_SKIP() << "no lscpu";
    const std::string lscpu = VelmarTest::runShell("LC_ALL=C lscpu");
    const std::string model = valueOf(lscpu, "Model name");
    if (model.empty())
        GTEST_SKIP() << "lscpu names no model";
    EXPECT_EQ(collapsedSpaces(s_survey->GetCpuName()), collapsedSpaces(model));
    const unsigned cores = static_cast<unsigned>(std::atoi(valueOf(lscpu, "Core(s) per socket").c_str()));
    const unsigned threads = static_cast<unsigned>(std::atoi(valueOf(lscpu, "Thread(s) per core").c_str()));
    EXPECT_EQ(s_survey->GetCpuCount(), static_cast<unsigned>(std::atoi(valueOf(lscpu, "Socket(s)").c_str())));
    EXPECT_EQ(s_survey->GetCpuCoreCount(), cores);
    EXPECT_EQ(s_survey->GetCpuLogicalCount(), cores * threads);
}

TEST_F(MachineSurvey, MemoryAsMeminfoReportsIt)
{
    if (exists("/sys/devices/system/edac/mc/mc0"))
        GTEST_SKIP() << "module sizes are read instead of the kernel's total";
    const std::string line = VelmarTest::runShell("grep MemTotal /proc/meminfo");
    const std::uint64_t kib = std::strtoull(valueOf(line, "MemTotal").c_str(), nullptr, 10);
    ASSERT_GT(kib, 0u);
    EXPECT_EQ(s_survey->GetMemoryMiB(), kib / 1024);
}

TEST_F(MachineSurvey, DisksAsLsblkReportsThem)
{
    if (!VelmarTest::haveProgram("lsblk"))
        GTEST_SKIP() << "no lsblk";
    // lsblk lists loop, RAM and mapped devices too; a physical disk has a device behind it.
    std::istringstream rows(VelmarTest::runShell("lsblk -b -d -n -o NAME,SIZE,MODEL"));
    std::vector<std::uint64_t> sizes;
    for (std::string row; std::getline(rows, row);) {
        std::istringstream cells(row);
        std::string name;
        std::uint64_t size = 0;
        cells >> name >> size;
        if (!name.empty() && name.rfind("sr", 0) != 0 && exists("/sys/block/" + name + "/device"))
            sizes.push_back(size >> 30);
    }
    ASSERT_EQ(s_survey->GetDiskCount(), sizes.size());
    for (std::uint32_t i = 0; i < sizes.size(); ++i)
        EXPECT_EQ(s_survey->GetDiskSizeGiB(i), sizes[i]) << i;
}

TEST_F(MachineSurvey, BoardMakerAsDmiReportsIt)
{
    std::ifstream file("/sys/class/dmi/id/board_vendor");
    std::string vendor;
    if (!std::getline(file, vendor))
        GTEST_SKIP() << "no board maker on this machine";
    vendor.erase(vendor.find_last_not_of(" \t") + 1);
    EXPECT_EQ(s_survey->GetBoardManufacturer(), vendor);
}

TEST_F(MachineSurvey, AudioInputsAsArecordReportsThem)
{
    if (!VelmarTest::haveProgram("arecord"))
        GTEST_SKIP() << "no arecord";
    // One "card N: ..., device M: ..." line per capture device.
    const std::string count = VelmarTest::runShell("LC_ALL=C arecord -l 2>/dev/null | grep -c '^card '");
    EXPECT_EQ(s_survey->GetAudioInputCount(), static_cast<unsigned>(std::atoi(count.c_str())));
}

TEST_F(MachineSurvey, WebcamsAsV4l2ctlReportsThem)
{
    if (!VelmarTest::haveProgram("v4l2-ctl"))
        GTEST_SKIP() << "no v4l2-ctl";
    // One unindented heading per device, its nodes indented below it.
    const std::string count = VelmarTest::runShell("v4l2-ctl --list-devices 2>/dev/null | grep -c '^[^[:space:]]'");
    EXPECT_EQ(s_survey->GetWebcamCount(), static_cast<unsigned>(std::atoi(count.c_str())));
}
