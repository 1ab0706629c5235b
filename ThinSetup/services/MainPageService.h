#pragma once

#include "LocalHost/IService.h"

#include <QFile>
#include <QMap>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

namespace Velmar {
namespace ThinSetup {
namespace LocalHost {

// Serves the installer page's files from the first search root that has them (a branding folder,
// then the built-in page), with content types, entity tags, conditional requests and byte ranges.
// Nothing outside the roots is served: paths with "..", "\" or NUL are refused, and a file on disk
// must lie inside its root once links are resolved.
class MainPageService : public Velmar::Sdk::LocalHost::IService {
    Q_OBJECT
public:
    // Each root ends with a separator; the path is appended to it as it stands.
    MainPageService(QObject* parent, const QString& prefix, const QStringList& roots);

    Velmar::Sdk::LocalHost::ResponseInfo process(const Velmar::Sdk::LocalHost::RequestInfo& request) override;
    bool requiresAllowedRequester() override { return false; }

    QString entityTagSalt() const { return m_salt; }

private:
    bool openFromRoots(const QString& path, QString& full, QSharedPointer<QFile>& file) const;
    QString entityTag(const QString& full, const QFile& file) const;
    void applyRange(const Velmar::Sdk::LocalHost::RequestInfo& request, const QString& full, const QString& tag,
                    Velmar::Sdk::LocalHost::ResponseInfo& response) const;

    QMap<QString, QString> m_contentTypes;
    QString m_prefix;
    QStringList m_roots;
    QString m_salt;
};

// True when the decoded page path may be looked up under a root at all.
bool isPagePathConfined(const QString& path);

} // namespace LocalHost
} // namespace ThinSetup
} // namespace Velmar
