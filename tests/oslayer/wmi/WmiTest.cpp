#include "oslayer/LocaleNames.h"
#include "oslayer/Wmi.h"
#include "oslayer/WmiClasses.h"

#include "helpers/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace oslayer;

namespace {

// A hardware root with `disks` whole disks, set for the object's life.
class DiskRoot {
public:
    explicit DiskRoot(int disks) : m_root(VelmarTest::makeTempDir("wmi"))
    {
        VelmarTest::runShell("mkdir -p '" + m_root + "/proc'");
        for (int i = 0; i < disks; ++i) {
            const std::string disk = m_root + "/sys/block/vd" + std::to_string(i);
            VelmarTest::runShell("mkdir -p '" + disk + "/device'");
            std::ofstream(disk + "/size") << (i + 1) * 2097152 << "\n";
        }
        setenv("VELMAR_HARDWARE_ROOT", m_root.c_str(), 1);
    }
    ~DiskRoot() { unsetenv("VELMAR_HARDWARE_ROOT"); }

private:
    std::string m_root;
};

std::unique_ptr<WbemServices> connect()
{
    std::unique_ptr<WbemServices> services;
    EXPECT_EQ(WbemLocator().ConnectServer(u"root\\cimv2", services), WBEM_S_NO_ERROR);
    return services;
}

} // namespace

TEST(Wmi, ConnectsOnlyToItsNamespaceAndOnlyWithTheFactsInReach)
{
    std::unique_ptr<WbemServices> services;
    {
        DiskRoot root(0);
        EXPECT_EQ(WbemLocator().ConnectServer(u"ROOT\\DEFAULT", services), WBEM_E_INVALID_NAMESPACE);
        EXPECT_EQ(services, nullptr);
    }
    setenv("VELMAR_HARDWARE_ROOT", VelmarTest::makeTempDir("nothing").c_str(), 1);
    EXPECT_EQ(WbemLocator().ConnectServer(u"ROOT\\CIMV2", services), WBEM_E_FAILED);
    unsetenv("VELMAR_HARDWARE_ROOT");
}

TEST(Wmi, QueriesThatAreNotUnderstoodFail)
{
    DiskRoot root(0);
    const std::unique_ptr<WbemServices> services = connect();
    ASSERT_NE(services, nullptr);
    struct Case {
        const char16_t* language;
        const char16_t* query;
        HRESULT result;
    };
    const Case cases[] = {
        {u"SQL", u"SELECT Size FROM Win32_DiskDrive", WBEM_E_INVALID_QUERY_TYPE},
        {u"WQL", u"Size FROM Win32_DiskDrive", WBEM_E_INVALID_QUERY},
        {u"WQL", u"SELECT FROM Win32_DiskDrive", WBEM_E_INVALID_QUERY},
        {u"WQL", u"SELECT Size FROM Win32_Nothing", WBEM_E_INVALID_CLASS},
        {u"wql", u"select Size from win32_diskdrive", WBEM_S_NO_ERROR},
    };
    for (const Case& c : cases) {
        std::unique_ptr<WbemEnumerator> enumerator;
        EXPECT_EQ(services->ExecQuery(c.language, c.query, WBEM_FLAG_FORWARD_ONLY, enumerator), c.result);
        EXPECT_EQ(enumerator != nullptr, c.result == WBEM_S_NO_ERROR);
    }
}

TEST(Wmi, ObjectsCarryTheirSelectedPropertiesAndArriveInBatches)
{
    DiskRoot root(3);
    const std::unique_ptr<WbemServices> services = connect();
    ASSERT_NE(services, nullptr);
    std::unique_ptr<WbemEnumerator> enumerator;
    ASSERT_EQ(services->ExecQuery(u"WQL", u"SELECT Size,Model FROM Win32_DiskDrive", 48, enumerator), WBEM_S_NO_ERROR);
    std::vector<WbemClassObject> objects;
    std::uint32_t returned = 0;
    EXPECT_EQ(enumerator->Next(WBEM_INFINITE, 2, objects, returned), WBEM_S_NO_ERROR);
    EXPECT_EQ(returned, 2u);
    EXPECT_EQ(enumerator->Next(WBEM_INFINITE, 512, objects, returned), WBEM_S_FALSE);
    EXPECT_EQ(returned, 1u);
    ASSERT_EQ(objects.size(), 3u);

    Variant value;
    ASSERT_EQ(objects[2].Get(u"size", value), WBEM_S_NO_ERROR);
    EXPECT_EQ(value.vt, VT_BSTR);
    EXPECT_EQ(value.bstrVal, u"3221225472");
    // The disk has no model file: the property exists and is null.
    ASSERT_EQ(objects[0].Get(u"Model", value), WBEM_S_NO_ERROR);
    EXPECT_EQ(value.vt, VT_NULL);
    EXPECT_EQ(objects[0].Get(u"MediaType", value), WBEM_E_NOT_FOUND) << "not selected";
}

TEST(Wmi, LocaleIdsOfPosixLocaleNames)
{
    const std::pair<const char*, std::int32_t> cases[] = {
        {"en_US.UTF-8", 0x0409}, {"de_DE@euro", 0x0407}, {"fr", 0x000C},  {"pt_BR", 0x0416},
        {"en_XY.UTF-8", 0x0009}, {"C.UTF-8", 0},         {"POSIX", 0},     {"", 0},
        {"xx_YY", 0},
    };
    for (const auto& [name, id] : cases)
        EXPECT_EQ(LocaleIdOfPosixName(name), id) << name;
}
