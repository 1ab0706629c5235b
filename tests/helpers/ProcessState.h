#pragma once
// Changes a case makes to its whole process, undone when the object goes: for programs whose
// cases share one process.

#include <QtCore/QString>

#include <csignal>
#include <optional>
#include <string>

namespace VelmarTest {

// Sets an environment variable for the object's life, then puts back what the process had (the
// old value, or no variable).
class ScopedEnvironmentVariable {
public:
    ScopedEnvironmentVariable(const char* name, const std::string& value);
    ~ScopedEnvironmentVariable();
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_previous;
};

// Ignores a signal for the object's life, then puts back the process's own disposition.
class ScopedSignalIgnored {
public:
    explicit ScopedSignalIgnored(int signal);
    ~ScopedSignalIgnored();
    ScopedSignalIgnored(const ScopedSignalIgnored&) = delete;
    ScopedSignalIgnored& operator=(const ScopedSignalIgnored&) = delete;

private:
    int m_signal;
    struct sigaction m_previous {};
};

// The application's name for the object's life (the services name folders after it), then the
// program's own again.
class ScopedApplicationName {
public:
    explicit ScopedApplicationName(const QString& name);
    ~ScopedApplicationName();
    ScopedApplicationName(const ScopedApplicationName&) = delete;
    ScopedApplicationName& operator=(const ScopedApplicationName&) = delete;

private:
    QString m_previous;
};

// The stand-in layer's tick count and last input follow the machine's own again when the object
// goes, for a case that sets them for testing.
class ScopedMachineClock {
public:
    ScopedMachineClock() = default;
    ~ScopedMachineClock();
    ScopedMachineClock(const ScopedMachineClock&) = delete;
    ScopedMachineClock& operator=(const ScopedMachineClock&) = delete;
};

} // namespace VelmarTest
