#include "helpers/ScopedHardwareRoot.h"

#include "helpers/TestEnvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <cstdlib>
#include <fstream>

namespace VelmarTest {

ScopedHardwareRoot::ScopedHardwareRoot(const std::string& path)
    : m_path(path.empty() ? makeTempDir("hardware") : path)
{
    QDir().mkpath(QString::fromStdString(m_path));
    if (const char* previous = std::getenv("VELMAR_HARDWARE_ROOT")) {
        m_hadPrevious = true;
        m_previous = previous;
    }
    setenv("VELMAR_HARDWARE_ROOT", m_path.c_str(), 1);
}

ScopedHardwareRoot::~ScopedHardwareRoot()
{
    if (m_hadPrevious)
        setenv("VELMAR_HARDWARE_ROOT", m_previous.c_str(), 1);
    else
        unsetenv("VELMAR_HARDWARE_ROOT");
}

void ScopedHardwareRoot::write(const std::string& absolute, const std::string& content) const
{
    const std::string file = m_path + absolute;
    QDir().mkpath(QFileInfo(QString::fromStdString(file)).path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

void ScopedHardwareRoot::makeFolder(const std::string& absolute) const
{
    QDir().mkpath(QString::fromStdString(m_path + absolute));
}

} // namespace VelmarTest
