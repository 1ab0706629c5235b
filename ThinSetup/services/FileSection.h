#pragma once

#include <QFile>
#include <QIODevice>
#include <QString>

namespace Velmar {
namespace ThinSetup {
namespace LocalHost {

// A read-only device over one byte range of a file; positions count from the range's start. The
// range is fitted to the file's size when the section is made: a start at or past the end gives
// an empty section (which cannot be opened), a length past the end is cut at the end.
class FileSection : public QIODevice {
    Q_OBJECT
public:
    FileSection(const QString& path, qint64 start, qint64 length, QObject* parent = nullptr);

    bool isSequential() const override { return false; }
    // Read modes only (read-only, text, unbuffered).
    bool open(OpenMode mode) override;
    void close() override;
    qint64 pos() const override;
    qint64 size() const override { return m_length; }
    bool seek(qint64 pos) override;
    bool atEnd() const override;
    bool reset() override { return seek(0); }
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QFile m_file;
    qint64 m_start = 0;
    qint64 m_length = 0;
};

} // namespace LocalHost
} // namespace ThinSetup
} // namespace Velmar
