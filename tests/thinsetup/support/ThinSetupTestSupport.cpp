#include "ThinSetupTestSupport.h"

#include "helpers/ChildProcess.h"
#include "helpers/TestEnvironment.h"
#include "oslayer/MachineRoot.h"
#include "oslayer/Registry.h"
#include "services/log/Logger.h"

#include <QDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sys/stat.h>
#include "services/log/Logger.h"

namespace ThinSetupTest {

std::unique_ptr<Velmar::ThinSetup::ThinSetupArgsParser> switches(const std::vector<std::string>& arguments)
{
    std::vector<std::string> texts {"VelmarThinSetupInternal"};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : texts)
        argv.push_back(&text[0]);
    argv.push_back(nullptr);
    return std::make_unique<Velmar::ThinSetup::ThinSetupArgsParser>(static_cast<int>(texts.size()), argv.data());
}

ReachableMachineRoot::ReachableMachineRoot()
    : mPath(VelmarTest::makeSharedTempDir() + "/root")
    , mPrevious(std::getenv("VELMAR_MACHINE_ROOT") ? std::getenv("VELMAR_MACHINE_ROOT") : "")
{
    ::mkdir(mPath.c_str(), 0755);
    setenv("VELMAR_MACHINE_ROOT", mPath.c_str(), 1);
    EXPECT_EQ(oslayer::PrepareMachineRoot(), oslayer::ERROR_SUCCESS);
}

ReachableMachineRoot::~ReachableMachineRoot()
{
    setenv("VELMAR_MACHINE_ROOT", mPrevious.c_str(), 1);
    QDir(QString::fromStdString(mPath).section('/', 0, -2)).removeRecursively();
}

void setVelmarValue(const std::u16string& name, unsigned type, const std::u16string& text)
{
    oslayer::RegKey key;
    oslayer::RegCreateKeyExW(oslayer::HKEY_LOCAL_MACHINE, u"Software\\Velmar", 0, 0, oslayer::KEY_ALL_ACCESS, key,
                             nullptr);
    oslayer::RegSetValueExW(key, name, 0, type, text.data(), static_cast<oslayer::DWORD>(text.size() * 2));
}

} // namespace ThinSetupTest
