#pragma once
// The content protocols' file: a QFile and nothing more.

#include <QFile>

namespace Velmar {
namespace Downloader {

class File : public QFile {
    Q_OBJECT

public:
    explicit File(const QString& name)
        : QFile(name)
    {
    }
    File(const QString& name, QObject* parent)
        : QFile(name, parent)
    {
    }
    explicit File(QObject* parent)
        : QFile(parent)
    {
    }
    ~File() override = default;
};

} // namespace Downloader
} // namespace Velmar
