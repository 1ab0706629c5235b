// The survey's signature reads the process's machine identity, which is built once in whatever
// machine root is set then; this keeps it inside a root of the test's own.

#include "helpers/TestEnvironment.h"

#include <gtest/gtest.h>

namespace {

class MachineRootEnvironment : public ::testing::Environment {
public:
    void SetUp() override { m_root = std::make_unique<VelmarTest::ScopedMachineRoot>(); }
    void TearDown() override { m_root.reset(); }

private:
    std::unique_ptr<VelmarTest::ScopedMachineRoot> m_root;
};

[[maybe_unused]] ::testing::Environment* const s_environment =
    ::testing::AddGlobalTestEnvironment(new MachineRootEnvironment);

} // namespace
