#pragma once
// The program entry of the setup: the Qt environment before any Qt object exists, the start
// tripwire, one running copy of each kind (unelevated, elevated), the application object and the
// end of the process with the application's exit code.

#include <functional>

namespace Velmar {
namespace ThinSetup {

// The product name: the Qt organisation and application name and the first part of the named
// events and of several log texts.
extern const char* const productName;
// The version of this setup, set as the Qt application version.
extern const char* const thinSetupVersion;

// Named objects through which the setup's copies meet.
extern const char16_t* const kStartTripwireName;  // "VelmarThinSetupTripwire", the session's own
extern const char16_t* const kShowUITripwireName; // "VelmarThinSetupShowUITripwire"
extern const char* const kSingletonMutexName;     // "Velmar::ThinSetupSingleton"

// What the entry needs of the application object it creates.
class ThinSetupEntryApplication {
public:
    virtual ~ThinSetupEntryApplication() = default;
    // False when no OpenGL display context could be made (the object has told the user).
    virtual bool isOpenGLReady() const = 0;
    // Runs the setup; the process exit code.
    virtual int runThinSetup() = 0;
};

// Creates the application object from the argument count and vector (which it may keep).
using ThinSetupApplicationFactory = std::function<ThinSetupEntryApplication*(int& argc, char** argv)>;

// Start-up steps 1 to 12. Returns only on the ways out through the runtime (-1: the singleton
// was not had, which the copy writes to the setup's log and its error stream); after a run the
// process ends with the application's exit code and nothing, no destructor and no static
// clean-up, runs after it.
int ThinSetupMain(int argc, char** argv, const ThinSetupApplicationFactory& createApplication);

} // namespace ThinSetup
} // namespace Velmar
