#include "LogTestSupport.h"

#include "support/TestEnvironment.h"

#include <QFile>

using Velmar::Services::Logger;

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

QStringList fileRows(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return {};
    }
    return QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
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
