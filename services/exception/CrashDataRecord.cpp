#include "services/exception/CrashDataRecord.h"

namespace Velmar {
namespace Services {
namespace Exception {

QDataStream& operator<<(QDataStream& stream, const CrashDataRecord& record)
{
    // An empty field stays empty on the stream (count 0), never null.
    const auto text = [](const QString& value) { return value.isNull() ? QString(QLatin1String("")) : value; };
    const auto bytes = [](const QByteArray& value) { return value.isNull() ? QByteArray("") : value; };
    stream << text(record.locale) << text(record.applicationPath) << text(record.faqUrl) << text(record.productId)
           << text(record.build) << record.environment << record.reportPreference << bytes(record.crashCode)
           << bytes(record.report);
    return stream;
}

QDataStream& operator>>(QDataStream& stream, CrashDataRecord& record)
{
    stream >> record.locale >> record.applicationPath >> record.faqUrl >> record.productId >> record.build
        >> record.environment >> record.reportPreference >> record.crashCode >> record.report;
    return stream;
}

} // namespace Exception
} // namespace Services
} // namespace Velmar
