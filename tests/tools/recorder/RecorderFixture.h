#pragma once
// The test side of the recorder program (Recorder.cpp): places copies of it under the names the
// code under test starts, steers them through the files beside each copy and reads back how each
// copy was started.

#include <string>
#include <vector>

namespace VelmarTest {

struct RecorderRun {
    long pid = 0;
    unsigned uid = 0;
    unsigned euid = 0;
    std::string cwd;
    std::string exe;
    std::string root; // VELMAR_MACHINE_ROOT of the run, or ""
    std::vector<std::string> args; // without the program name
};

class RecorderCopy {
public:
    enum class Signature { Development, Unsigned };

    RecorderCopy() = default;
    explicit RecorderCopy(std::string path) : m_path(std::move(path)) {}

    // Copies the build's recorder to `path` (folders made, mode 0755). Development: signed by the
    // build's development signer, as a staged program from the publisher is; Unsigned: the same
    // program without its signature. `versionEntries` ("Key=value", e.g.
    // "EscalationProtocolVersion=1") replace its version section before it is signed; empty keeps
    // the build's section (FileVersion 10.5.0.1, EscalationProtocolVersion 2).
    static RecorderCopy place(const std::string& path, Signature signature = Signature::Development,
                              const std::vector<std::string>& versionEntries = {});

    const std::string& path() const { return m_path; }
    bool valid() const { return !m_path.empty(); }

    // The next runs exit with `code` (-1 arrives as 255).
    void setExitCode(int code) const;
    // The next runs end by SIGKILL after recording.
    void setKilled() const;
    // The next runs open `file` and keep it open until they end.
    void setHolding(const std::string& file) const;
    // The next runs wait after recording until release(); release() lets every waiting run go.
    void setBlocking() const;
    void release() const;

    // The runs recorded so far, oldest first.
    std::vector<RecorderRun> runs() const;
    // Waits (without polling, up to `timeoutMs`) until at least `count` runs are recorded.
    bool waitForRuns(size_t count, int timeoutMs = 20000) const;
    // Forgets the recorded runs.
    void clearRuns() const;

private:
    std::string m_path;
};

// The build's recorder program (signed by the build after its link step).
std::string recorderProgram();

} // namespace VelmarTest
