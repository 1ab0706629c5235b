#pragma once
// The product's user-agent text, "Mozilla/5.0 Yarro Download Manager Velmar/<version>", where the
// version is the running program's own.

#include <QByteArray>
#include <QString>

#include <string>

namespace Velmar {
namespace Services {

class UserAgent {
public:
    static QByteArray headerAsBA();
    static QString headerAsQString();
    static std::string headerAsStdStr();
    static std::wstring headerAsStdWStr();
    static QByteArray title();
    static std::string titleAsStdStr();
    // "User-Agent: <text>"
    static std::string userAgentHeaderAsStdStr();

    static const QString mUserAgentHeader;
    static const QString mUserAgentTitle;

private:
    UserAgent() = delete;
};

// Built on the first call and kept for the life of the process.
QString userAgentHeader();
// "<prefix> Yarro Download Manager Velmar/<version>", for the prefix given.
QString userAgentHeaderAdditional(QString prefix);
// "Yarro Download Manager " (with its trailing blank).
QString userAgentHeaderNoMozilla();

} // namespace Services
} // namespace Velmar
