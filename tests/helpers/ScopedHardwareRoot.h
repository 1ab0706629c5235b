#pragma once
// A small tree of /proc and /sys facts of a test's own, set as the hardware root for the object's
// life (VELMAR_HARDWARE_ROOT; the previous value comes back afterwards).

#include <string>

namespace VelmarTest {

class ScopedHardwareRoot {
public:
    // `path` (created when missing), or a new temporary folder when empty.
    explicit ScopedHardwareRoot(const std::string& path = {});
    ~ScopedHardwareRoot();
    ScopedHardwareRoot(const ScopedHardwareRoot&) = delete;
    ScopedHardwareRoot& operator=(const ScopedHardwareRoot&) = delete;

    const std::string& path() const { return m_path; }
    // Writes `content` to <root><absolute>, creating the folders on the way.
    void write(const std::string& absolute, const std::string& content) const;
    // Creates the folder <root><absolute> and those on the way.
    void makeFolder(const std::string& absolute) const;

private:
    std::string m_path;
    std::string m_previous;
    bool m_hadPrevious = false;
};

} // namespace VelmarTest
