#include "TelemetryAPI/support/RunMachineRoot.h"

#include "helpers/TestEnvironment.h"

#include <memory>

namespace TelemetryTest {

namespace {

class MachineRootEnvironment : public ::testing::Environment {
public:
    void SetUp() override { m_root = std::make_unique<VelmarTest::ScopedMachineRoot>(); }
    void TearDown() override { m_root.reset(); }

private:
    std::unique_ptr<VelmarTest::ScopedMachineRoot> m_root;
};

} // namespace

::testing::Environment* registerRunMachineRoot()
{
    return ::testing::AddGlobalTestEnvironment(new MachineRootEnvironment);
}

} // namespace TelemetryTest
