#include "LogTestSupport.h"

#include "oslayer/Account.h"
#include "helpers/TestEnvironment.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>

using Velmar::Services::Logger;
using Velmar::Services::LogMsgType;

namespace LogTest {

Row cutRow(const QString& row)
{
    Row r;
    if (row.size() < 135) {
        ADD_FAILURE() << "row too short: " << row.toStdString();
        return r;
    }
    r.mark = row.mid(0, 2);
    r.number = row.mid(2, 7);
    r.time = row.mid(9, 30);
    r.level = row.mid(39, 10);
    r.context = row.mid(49, 75);
    r.separator = row.mid(124, 1);
    r.threadId = row.mid(125, 10);
    r.message = row.mid(135);
    return r;
}

QString censored(QString text)
{
    Logger::CensorString(text);
    return text;
}

void ReferenceLog::registerString(const QString& text)
{
    Logger::AddStringToCensorList(text);
    if (text.size() < 2)
        return;
    for (const QString& known : qAsConst(censorList))
        if (known.compare(text, Qt::CaseInsensitive) == 0)
            return;
    int at = 0;
    while (at < censorList.size() && censorList.at(at).size() >= text.size())
        ++at;
    censorList.insert(at, text);
}

void ReferenceLog::mask(QString& text) const
{
    for (const QString& registered : censorList)
        text.replace(registered, QString(registered.size(), QLatin1Char('X')), Qt::CaseInsensitive);
}

QString ReferenceLog::row(int number, LogMsgType level, const QString& stampInFile, const QString& context,
                          const QString& message) const
{
    using namespace Velmar::Services;
    const QString format = QStringLiteral("[yyyy-MM-dd hh:mm:ss.zzz]");
    QDateTime time = QDateTime::fromString(stampInFile, format);
    time.setTimeSpec(Qt::UTC);
    const bool marked = level == LogError || level == LogWarning;
    QString row = QString(marked ? QStringLiteral("**") : QString()).leftJustified(2);
    row += QString::number(number).leftJustified(7);
    row += QLocale(QLocale::English).toString(time, format).leftJustified(30);
    row += QString::fromLatin1(level == LogError     ? "Error"
                               : level == LogWarning ? "Warning"
                               : level == LogEvent   ? "Event"
                                                     : "Action")
               .leftJustified(10);
    row += context.leftJustified(75) + QLatin1Char(' ');
    row += QString::number(oslayer::GetCurrentThreadId()).leftJustified(10);
    row += message.leftJustified(10) + QStringLiteral("\r\n");
    mask(row);
    return row;
}

QByteArray ReferenceLog::cutAtCap(const QByteArray& file, qint64& counter) const
{
    const QString text = QString::fromUtf8(file.constData(), file.size()); // NULs included
    const qint64 keep = static_cast<qint64>(static_cast<double>(counter) * 0.85);
    const int from = keep >= text.size() ? 0 : text.size() - static_cast<int>(keep);
    const int lineFeed = text.indexOf(QLatin1Char('\n'), from);
    counter = lineFeed >= 0 ? keep - (lineFeed - from) : keep + 1;
    QString kept = text.mid(lineFeed >= 0 ? lineFeed : from);
    mask(kept);
    return kept.toUtf8();
}

QStringList fileRows(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return {};
    }
    const QByteArray bytes = file.readAll();
    return QString::fromUtf8(bytes.constData(), bytes.size()).split(QStringLiteral("\r\n"));
}

StatementRecorder::StatementRecorder()
{
    QObject::connect(
        Logger::Instance(), &Logger::onNewLogEntry, &mReceiver,
        [this](Velmar::Services::LogMsgType level, const QString& function, const QString& message,
               const QString& file, int line) {
            statements.push_back({level, function, message, file, line});
        },
        Qt::DirectConnection);
}

void LoggerTest::SetUp()
{
    Logger::Instance()->Destroy();
    mDir = QString::fromStdString(VelmarTest::makeTempDir());
    mBase = mDir + QStringLiteral("/Logs/Test_Log");
}

void LoggerTest::TearDown() { Logger::Instance()->Destroy(); }

void LoggerTest::init(bool logDebug) { ASSERT_TRUE(logger()->Init(mBase, logDebug)); }

} // namespace LogTest
