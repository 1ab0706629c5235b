#include "helpers/ProcessState.h"

#include "oslayer/Tick.h"
#include "oslayer/Windows.h"

#include <QtCore/QCoreApplication>

#include <cstdlib>

namespace VelmarTest {

ScopedEnvironmentVariable::ScopedEnvironmentVariable(const char* name, const std::string& value) : m_name(name)
{
    if (const char* previous = std::getenv(name))
        m_previous = previous;
    ::setenv(name, value.c_str(), 1);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable()
{
    if (m_previous)
        ::setenv(m_name.c_str(), m_previous->c_str(), 1);
    else
        ::unsetenv(m_name.c_str());
}

ScopedSignalIgnored::ScopedSignalIgnored(int signal) : m_signal(signal)
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(signal, &ignore, &m_previous);
}

ScopedSignalIgnored::~ScopedSignalIgnored()
{
    ::sigaction(m_signal, &m_previous, nullptr);
}

ScopedApplicationName::ScopedApplicationName(const QString& name) : m_previous(QCoreApplication::applicationName())
{
    QCoreApplication::setApplicationName(name);
}

ScopedApplicationName::~ScopedApplicationName()
{
    QCoreApplication::setApplicationName(m_previous);
}

ScopedMachineClock::~ScopedMachineClock()
{
    oslayer::SetLastInputTickForTesting(false, 0);
    oslayer::ResetTickCountForTesting();
}

} // namespace VelmarTest
