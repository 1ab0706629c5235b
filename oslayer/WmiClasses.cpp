#include "oslayer/WmiClasses.h"

#include "oslayer/CaseFold.h"
#include "oslayer/HardwareRoot.h"
#include "oslayer/LocaleNames.h"
#include "oslayer/MemoryStatus.h"
#include "oslayer/SystemVersion.h"
#include "oslayer/Utf.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace oslayer {

namespace {

using Objects = std::vector<WbemClassObject>;

// Entries of a folder below the hardware root, sorted; "." and ".." left out.
std::vector<std::string> listFolder(const std::string& absolute)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(HardwarePath(absolute).c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                names.emplace_back(entry->d_name);
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool exists(const std::string& absolute)
{
    struct stat st {};
    return ::lstat(HardwarePath(absolute).c_str(), &st) == 0;
}

std::string trim(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// A text property from the first line of a file: missing gives VT_NULL, refused the WMI refusal.
void putLine(WbemClassObject& object, const std::string& property, const std::string& file)
{
    std::string line;
    switch (ReadHardwareLine(file, line)) {
    case HardwareRead::Ok:
        object.put(property, Variant::text(trim(line)));
        break;
    case HardwareRead::Refused:
        object.refuse(property, WBEM_E_ACCESS_DENIED);
        break;
    case HardwareRead::Missing:
        object.put(property, Variant::null());
        break;
    }
}

std::uint64_t parseNumber(const std::string& text, int base = 10)
{
    return std::strtoull(text.c_str(), nullptr, base);
}

// ---- processor ----------------------------------------------------------------------------------

using CpuBlock = std::map<std::string, std::string>;

std::vector<CpuBlock> cpuinfoBlocks()
{
    std::string content;
    ReadHardwareFile("/proc/cpuinfo", content);
    std::vector<CpuBlock> blocks(1);
    std::size_t pos = 0;
    while (pos < content.size()) {
        std::size_t end = content.find('\n', pos);
        if (end == std::string::npos)
            end = content.size();
        const std::string line = content.substr(pos, end - pos);
        pos = end + 1;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) {
            if (!blocks.back().empty())
                blocks.emplace_back();
            continue;
        }
        // The value keeps its own spaces; only the one after the colon is the file's.
        std::string value = line.substr(colon + 1);
        if (!value.empty() && value.front() == ' ')
            value.erase(0, 1);
        blocks.back()[trim(line.substr(0, colon))] = value;
    }
    if (blocks.back().empty())
        blocks.pop_back();
    return blocks;
}

std::string field(const CpuBlock& block, const char* name)
{
    const auto it = block.find(name);
    return it == block.end() ? std::string() : it->second;
}

void putNumber(WbemClassObject& object, const std::string& property, const std::string& text)
{
    if (text.empty())
        object.put(property, Variant::null());
    else
        object.put(property, Variant::number(static_cast<std::int32_t>(parseNumber(text))));
}

// One object per physical package, in the order the packages first appear.
Objects processors()
{
    const std::vector<CpuBlock> blocks = cpuinfoBlocks();
    std::vector<std::string> packages;
    std::map<std::string, std::vector<const CpuBlock*>> members;
    for (const CpuBlock& block : blocks) {
        const std::string package = field(block, "physical id");
        if (!members.count(package))
            packages.push_back(package);
        members[package].push_back(&block);
    }
    Objects objects;
    for (const std::string& package : packages) {
        const std::vector<const CpuBlock*>& cpus = members[package];
        const CpuBlock& first = *cpus.front();
        WbemClassObject object;
        const std::string name = field(first, "model name");
        object.put("Name", name.empty() ? Variant::null() : Variant::text(name));

        std::string maxKhz;
        ReadHardwareLine("/sys/devices/system/cpu/cpu" + field(first, "processor") + "/cpufreq/cpuinfo_max_freq",
                         maxKhz);
        if (!maxKhz.empty())
            object.put("MaxClockSpeed", Variant::number(static_cast<std::int32_t>(parseNumber(maxKhz) / 1000)));
        else if (const std::string mhz = field(first, "cpu MHz"); !mhz.empty())
            object.put("MaxClockSpeed", Variant::number(static_cast<std::int32_t>(std::strtod(mhz.c_str(), nullptr) + 0.5)));
        else
            object.put("MaxClockSpeed", Variant::null());

        const std::string cores = field(first, "cpu cores");
        putNumber(object, "NumberOfCores", cores.empty() ? std::to_string(cpus.size()) : cores);
        const std::string siblings = field(first, "siblings");
        putNumber(object, "NumberOfLogicalProcessors", siblings.empty() ? std::to_string(cpus.size()) : siblings);
        objects.push_back(std::move(object));
    }
    return objects;
}

// ---- memory -------------------------------------------------------------------------------------

WbemClassObject memoryObject(std::uint64_t bytes)
{
    WbemClassObject object;
    object.put("Capacity", Variant::text(std::to_string(bytes)));
    return object;
}

// The modules the memory controllers report (sizes in MiB); without them, one module holding
// all the memory the kernel manages.
Objects physicalMemory()
{
    Objects objects;
    const std::string edac = "/sys/devices/system/edac/mc";
    for (const std::string& controller : listFolder(edac))
        for (const std::string& entry : listFolder(edac + "/" + controller)) {
            if (entry.rfind("dimm", 0) != 0 && entry.rfind("rank", 0) != 0)
                continue;
            std::string size;
            if (ReadHardwareLine(edac + "/" + controller + "/" + entry + "/size", size) == HardwareRead::Ok &&
                parseNumber(size) > 0)
                objects.push_back(memoryObject(parseNumber(size) << 20));
        }
    if (!objects.empty())
        return objects;
    std::uint64_t total = 0;
    if (ReadMeminfoBytes("MemTotal", total))
        objects.push_back(memoryObject(total));
    return objects;
}

// ---- operating system, board, BIOS --------------------------------------------------------------

// yyyymmddHHMMSS.000000+000 of a time in UTC.
std::string cimDateTime(std::time_t seconds)
{
    std::tm utc {};
    gmtime_r(&seconds, &utc);
    char text[96];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d.000000+000", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

// The system was installed when its root file system was made, which is when mkfs made the
// root-only "lost+found" beside it.
void putInstallDate(WbemClassObject& object)
{
    const std::string path = HardwarePath("/lost+found");
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM)
            object.refuse("InstallDate", WBEM_E_ACCESS_DENIED);
        else
            object.put("InstallDate", Variant::null());
        return;
    }
    struct statx sx {};
    std::time_t made = 0;
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME | STATX_MTIME, &sx) == 0)
        made = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec;
    ::close(fd);
    object.put("InstallDate", made ? Variant::text(cimDateTime(made)) : Variant::null());
}

void putLocale(WbemClassObject& object)
{
    const char* lang = std::getenv("LANG");
    const std::int32_t id = LocaleIdOfPosixName(lang ? lang : "");
    if (id == 0) {
        object.put("Locale", Variant::null());
        object.put("OSLanguage", Variant::null());
        return;
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(id));
    object.put("Locale", Variant::text(hex));
    object.put("OSLanguage", Variant::number(id));
}

Objects operatingSystem()
{
    WbemClassObject object;
    OSVERSIONINFOEXW version;
    version.dwOSVersionInfoSize = sizeof version;
    RtlGetVersion(version);
    object.put("BuildNumber", Variant::text(std::to_string(version.dwBuildNumber)));
    object.put("Version", Variant::text(std::to_string(version.dwMajorVersion) + "." +
                                        std::to_string(version.dwMinorVersion) + "." +
                                        std::to_string(version.dwBuildNumber)));
    object.put("ServicePackMajorVersion", Variant::number(version.wServicePackMajor));
    object.put("ServicePackMinorVersion", Variant::number(version.wServicePackMinor));
    putInstallDate(object);
    // The machine's UUID serves as the serial of its system; like WMI, only root may read it.
    putLine(object, "SerialNumber", "/sys/class/dmi/id/product_uuid");
    putLocale(object);
    return {object};
}

Objects dmiObject(const char* manufacturerFile, const char* serialFile)
{
    WbemClassObject object;
    putLine(object, "Manufacturer", std::string("/sys/class/dmi/id/") + manufacturerFile);
    putLine(object, "SerialNumber", std::string("/sys/class/dmi/id/") + serialFile);
    return {object};
}

// ---- disks and optical drives -------------------------------------------------------------------

bool isOptical(const std::string& name) { return name.rfind("sr", 0) == 0; }

// Whole physical disks: a block device with a device behind it (loop, RAM and mapped devices
// have none).
std::vector<std::string> blockDevices(bool optical)
{
    std::vector<std::string> names;
    for (const std::string& name : listFolder("/sys/block"))
        if (exists("/sys/block/" + name + "/device") && isOptical(name) == optical)
            names.push_back(name);
    return names;
}

std::string interfaceType(const std::string& name)
{
    char resolved[PATH_MAX];
    const std::string device = HardwarePath("/sys/block/" + name + "/device");
    const std::string path = ::realpath(device.c_str(), resolved) ? resolved : device;
    if (path.find("/usb") != std::string::npos)
        return "USB";
    if (path.find("/ata") != std::string::npos)
        return "IDE";
    return "SCSI";
}

// The unit serial number of a SCSI device's VPD page 0x80: length in byte 3, text from byte 4.
std::string vpdSerial(const std::string& page)
{
    if (page.size() < 4)
        return {};
    const std::size_t length = std::min<std::size_t>(static_cast<unsigned char>(page[3]), page.size() - 4);
    return trim(page.substr(4, length));
}

void putDiskSerial(WbemClassObject& object, const std::string& name)
{
    const std::string base = "/sys/block/" + name;
    for (const char* file : {"/device/serial", "/serial"})
        if (exists(base + file)) {
            putLine(object, "SerialNumber", base + file);
            return;
        }
    std::string page;
    switch (ReadHardwareFile(base + "/device/vpd_pg80", page)) {
    case HardwareRead::Ok:
        object.put("SerialNumber", Variant::text(vpdSerial(page)));
        break;
    case HardwareRead::Refused:
        object.refuse("SerialNumber", WBEM_E_ACCESS_DENIED);
        break;
    case HardwareRead::Missing:
        object.put("SerialNumber", Variant::null());
        break;
    }
}

Objects diskDrives()
{
    Objects objects;
    for (const std::string& name : blockDevices(false)) {
        WbemClassObject object;
        const std::string base = "/sys/block/" + name;
        std::string sectors;
        ReadHardwareLine(base + "/size", sectors);
        object.put("Size", sectors.empty() ? Variant::null() : Variant::text(std::to_string(parseNumber(sectors) * 512)));
        putLine(object, "Model", base + "/device/model");
        std::string removable;
        ReadHardwareLine(base + "/removable", removable);
        object.put("MediaType", Variant::text(removable == "1" ? "Removable Media" : "Fixed hard disk media"));
        object.put("InterfaceType", Variant::text(interfaceType(name)));
        putDiskSerial(object, name);
        objects.push_back(std::move(object));
    }
    return objects;
}

// From the kernel's table of optical drives: one column per drive, one row per capability.
std::string opticalMediaType(const std::string& name)
{
    std::string info;
    ReadHardwareFile("/proc/sys/dev/cdrom/info", info);
    std::map<std::string, std::vector<std::string>> rows;
    std::size_t pos = 0;
    while (pos < info.size()) {
        std::size_t end = info.find('\n', pos);
        if (end == std::string::npos)
            end = info.size();
        const std::string line = info.substr(pos, end - pos);
        pos = end + 1;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::vector<std::string> cells;
        std::string cell;
        for (const char c : line.substr(colon + 1) + "\t") {
            if (c == '\t' || c == ' ') {
                if (!cell.empty())
                    cells.push_back(cell);
                cell.clear();
            } else {
                cell.push_back(c);
            }
        }
        rows[line.substr(0, colon)] = cells;
    }
    const std::vector<std::string>& drives = rows["drive name"];
    const auto column = std::find(drives.begin(), drives.end(), name);
    auto can = [&](const char* row) {
        const std::vector<std::string>& cells = rows[row];
        const std::size_t index = static_cast<std::size_t>(column - drives.begin());
        return column != drives.end() && index < cells.size() && cells[index] == "1";
    };
    if (can("Can write DVD-R"))
        return "DVD Writer";
    if (can("Can read DVD"))
        return "DVD-ROM";
    if (can("Can write CD-R"))
        return "CD Writer";
    return "CD-ROM";
}

Objects cdromDrives()
{
    Objects objects;
    for (const std::string& name : blockDevices(true)) {
        WbemClassObject object;
        std::string vendor;
        std::string model;
        ReadHardwareLine("/sys/block/" + name + "/device/vendor", vendor);
        ReadHardwareLine("/sys/block/" + name + "/device/model", model);
        const std::string full = trim(trim(vendor) + " " + trim(model));
        object.put("Name", full.empty() ? Variant::null() : Variant::text(full));
        object.put("MediaType", Variant::text(opticalMediaType(name)));
        objects.push_back(std::move(object));
    }
    return objects;
}

// ---- video adapters -----------------------------------------------------------------------------

std::string vendorName(unsigned vendor)
{
    switch (vendor) {
    case 0x1002: return "Advanced Micro Devices, Inc.";
    case 0x10DE: return "NVIDIA";
    case 0x8086: return "Intel Corporation";
    case 0x1AF4: return "Red Hat, Inc.";
    case 0x15AD: return "VMware, Inc.";
    case 0x1234: return "QEMU";
    case 0x1414: return "Microsoft Corporation";
    default: break;
    }
    char text[24];
    std::snprintf(text, sizeof text, "PCI vendor %04X", vendor);
    return text;
}

unsigned pciNumber(const std::string& device, const char* file)
{
    std::string text;
    ReadHardwareLine("/sys/bus/pci/devices/" + device + "/" + file, text);
    return static_cast<unsigned>(parseNumber(text, 16));
}

std::string linkName(const std::string& absolute)
{
    char target[PATH_MAX];
    const ssize_t length = ::readlink(HardwarePath(absolute).c_str(), target, sizeof target - 1);
    if (length <= 0)
        return {};
    const std::string text(target, static_cast<std::size_t>(length));
    return text.substr(text.rfind('/') + 1);
}

std::string upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

WbemClassObject videoController(const std::string& device)
{
    WbemClassObject object;
    const std::string base = "/sys/bus/pci/devices/" + device;
    const unsigned vendor = pciNumber(device, "vendor");
    const unsigned id = pciNumber(device, "device");
    char pnp[128];
    std::snprintf(pnp, sizeof pnp, "PCI\\VEN_%04X&DEV_%04X&SUBSYS_%04X%04X&REV_%02X\\%s", vendor, id,
                  pciNumber(device, "subsystem_device"), pciNumber(device, "subsystem_vendor"),
                  pciNumber(device, "revision"), upper(device).c_str());
    object.put("PNPDeviceID", Variant::text(pnp));
    const std::string compatibility = vendorName(vendor);
    char name[96];
    std::snprintf(name, sizeof name, "%s display adapter %04X", compatibility.c_str(), id);
    object.put("Name", Variant::text(name));
    object.put("Caption", Variant::text(name));
    object.put("Description", Variant::text(name));
    object.put("AdapterCompatibility", Variant::text(compatibility));
    const std::string driver = linkName(base + "/driver");
    object.put("VideoProcessor", driver.empty() ? Variant::null() : Variant::text(driver));
    if (driver.empty())
        object.put("DriverVersion", Variant::null());
    else
        putLine(object, "DriverVersion", "/sys/module/" + driver + "/version");
    std::string vram;
    if (ReadHardwareLine(base + "/mem_info_vram_total", vram) == HardwareRead::Ok && !vram.empty()) {
        // AdapterRAM is a 32-bit property: larger memories read as its largest value.
        const std::uint64_t bytes = std::min<std::uint64_t>(parseNumber(vram), 0xFFFFFFFFull);
        object.put("AdapterRAM", Variant::number(static_cast<std::int32_t>(static_cast<std::uint32_t>(bytes))));
    } else {
        object.put("AdapterRAM", Variant::null());
    }
    object.put("CurrentBitsPerPixel", Variant::null());
    return object;
}

// Display-class PCI devices that are switched on.
Objects videoControllers()
{
    Objects objects;
    for (const std::string& device : listFolder("/sys/bus/pci/devices")) {
        std::string enable;
        if ((pciNumber(device, "class") >> 16) != 0x03 ||
            (ReadHardwareLine("/sys/bus/pci/devices/" + device + "/enable", enable) == HardwareRead::Ok &&
             enable == "0"))
            continue;
        objects.push_back(videoController(device));
    }
    return objects;
}

} // namespace

bool QueryWmiClass(const std::string& className, const std::string& condition, Objects& objects)
{
    const std::u16string folded = FoldCase(Utf8ToUtf16(className));
    objects.clear();
    if (folded == u"WIN32_PROCESSOR")
        objects = processors();
    else if (folded == u"WIN32_PHYSICALMEMORY")
        objects = physicalMemory();
    else if (folded == u"WIN32_OPERATINGSYSTEM")
        objects = operatingSystem();
    else if (folded == u"WIN32_BASEBOARD")
        objects = dmiObject("board_vendor", "board_serial");
    else if (folded == u"WIN32_BIOS")
        objects = dmiObject("bios_vendor", "product_serial");
    else if (folded == u"WIN32_DISKDRIVE")
        objects = diskDrives();
    else if (folded == u"WIN32_CDROMDRIVE")
        objects = cdromDrives();
    else if (folded == u"WIN32_VIDEOCONTROLLER")
        // Every adapter listed runs; a condition on anything but that finds none.
        objects = condition.empty() || condition == "Availability=3" ? videoControllers() : Objects();
    else
        return false;
    return true;
}

} // namespace oslayer
