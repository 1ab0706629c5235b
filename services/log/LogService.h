#pragma once

#include <QObject>

namespace Velmar {
namespace Services {

// Start-up of a client-style program: a log file below the user's local application data, the
// program's version and its command line. Neither program of this tree calls it.
class LogService : public QObject {
    Q_OBJECT
public:
    static void init(int argc, char** argv);
};

} // namespace Services
} // namespace Velmar
