#pragma once
// Constants and objects of the content-package code that exist before the program's main code
// runs: the display names of the content-protocol states, the patch-builder factory's lock, and the
// form in which an unpack stream keeps its root folder.

#include <QString>

#include <mutex>

namespace Velmar {
namespace Downloader {

enum ContentProtocolState {
    ContentProtocolUnknown = 0,
    ContentProtocolInitializing = 1,
    ContentProtocolInitialized = 2,
    ContentProtocolStarting = 3,
    ContentProtocolResuming = 4,
    ContentProtocolRunning = 5,
    ContentProtocolPausing = 6,
    ContentProtocolPaused = 7,
    ContentProtocolCanceling = 8,
    ContentProtocolCanceled = 9,
    ContentProtocolFinished = 10,
    ContentProtocolError = 11,
};

// The display name of a state; "Unrecognized State" for any value outside 0 to 11. The texts live
// until the process ends.
const QString& contentProtocolStateName(int state);

// Held only while the patch-builder code looks up or creates its single factory. Constant-
// initialised, so it is usable before main and by other start-up code.
extern std::mutex gPatchBuilderFactoryLock;

// The root an unpack stream keeps: always ending with the native separator ("/" here); a root that
// already ends with "/" or "\" stays as it is.
QString unpackStreamRoot(const QString& root);

} // namespace Downloader
} // namespace Velmar
