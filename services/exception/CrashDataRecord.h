#pragma once
// What the crashed program hands to the crash reporter: the crash report with its attachments and
// what the reporter needs to file it, written with QDataStream's default encoding.

#include <QByteArray>
#include <QDataStream>
#include <QString>

namespace Velmar {
namespace Services {
namespace Exception {

struct CrashDataRecord {
    QString locale;
    QString applicationPath;
    QString faqUrl;
    QString productId;
    QString build;
    qint32 environment = 2;
    qint32 reportPreference = 2;
    QByteArray crashCode;
    QByteArray report;
};

// The nine fields in order, nothing before, between or after them.
QDataStream& operator<<(QDataStream& stream, const CrashDataRecord& record);
QDataStream& operator>>(QDataStream& stream, CrashDataRecord& record);

} // namespace Exception
} // namespace Services
} // namespace Velmar
