#pragma once
// A fresh logger per test, the rows of its file cut into their fixed-width fields, and the
// statements it announces.

#include "services/log/Logger.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace LogTest {

struct Row {
    QString mark, number, time, level, context, separator, threadId, message;
};

// The fields of a row whose context and thread id fit their widths; ADD_FAILURE when the row is
// too short to hold them.
Row cutRow(const QString& row);

// The text as the logger writes it (registered strings masked).
QString censored(QString text);

// The row format written the plain way (field by field through QString and the English locale's
// date format), the masking done string by string, longest first, and the cut back to the cap
// done on the whole text: what the logger must write byte for byte.
struct ReferenceLog {
    QStringList censorList; // as the logger orders it

    // Registers `text` with the logger too.
    void registerString(const QString& text);
    void mask(QString& text) const;
    // The row as the calling thread writes it, with the time stamp found in the file.
    QString row(int number, Velmar::Services::LogMsgType level, const QString& stampInFile,
                const QString& context, const QString& message) const;
    // The file after the cut: decoded whole, the newest 85 % of the counted size kept from the
    // first line feed in it on, masked and encoded again. `counter` becomes the count after it.
    QByteArray cutAtCap(const QByteArray& file, qint64& counter) const;
};

// The rows of a log file: split at "\r\n"; the text after the last one (normally empty) is the
// last element.
QStringList fileRows(const QString& path);

struct Statement {
    Velmar::Services::LogMsgType level;
    QString function, message, file;
    int line;
};

// Collects every statement the current logger announces while the recorder lives.
class StatementRecorder {
public:
    StatementRecorder();
    std::vector<Statement> statements;

private:
    QObject mReceiver; // ends the connection with the recorder
};

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    Velmar::Services::Logger* logger() { return Velmar::Services::Logger::Instance(); }
    // Initialises the logger on <dir>/Logs/Test_Log.
    void init(bool logDebug = false);
    QString logPath() const { return mBase + QStringLiteral(".txt"); }

    QString mDir;
    QString mBase;
};

} // namespace LogTest
