#include "ThinSetup/services/FileSection.h"

namespace Velmar {
namespace ThinSetup {
namespace LocalHost {

FileSection::FileSection(const QString& path, qint64 start, qint64 length, QObject* parent)
    : QIODevice(parent), m_file(path), m_start(start), m_length(length)
{
    const qint64 size = m_file.size();
    if (m_start < 0 || m_start >= size) {
        m_start = 0;
        m_length = 0;
    } else if (m_length < 0 || m_start + m_length > size) {
        m_length = size - m_start;
    }
}

bool FileSection::open(OpenMode mode)
{
    if ((mode & ~(QIODevice::ReadOnly | QIODevice::Text | QIODevice::Unbuffered)) != 0 || !(mode & QIODevice::ReadOnly))
        return false;
    // Unbuffered underneath: the section's position is the file's, never a read-ahead's.
    if (!QIODevice::open(mode | QIODevice::Unbuffered))
        return false;
    if (!m_file.open(mode) || !reset()) {
        close();
        return false;
    }
    return true;
}

void FileSection::close()
{
    m_file.close();
    QIODevice::close();
}

qint64 FileSection::pos() const
{
    return m_file.pos() - m_start;
}

bool FileSection::seek(qint64 pos)
{
    if (pos < 0 || pos >= m_length)
        return false;
    // The base class keeps its own position and buffer; it must agree with the file's.
    return QIODevice::seek(pos) && m_file.seek(m_start + pos);
}

bool FileSection::atEnd() const
{
    return pos() >= m_length;
}

qint64 FileSection::bytesAvailable() const
{
    return size() - pos();
}

qint64 FileSection::readData(char* data, qint64 maxSize)
{
    const qint64 wanted = qMin(maxSize, m_length - (m_file.pos() - m_start));
    if (wanted <= 0)
        return 0;
    return m_file.read(data, wanted);
}

} // namespace LocalHost
} // namespace ThinSetup
} // namespace Velmar
