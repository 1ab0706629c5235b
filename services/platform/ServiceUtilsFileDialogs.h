#pragma once
// The file dialogs of the program: QFileDialog's own, which stay non-native where the system's
// dialogs cannot be used. GUI thread only.

#include <QFileDialog>
#include <QString>
#include <QStringList>

namespace Velmar {
namespace Services {

QString GetExistingDirectory(QWidget* parent, const QString& caption, const QString& dir,
                             QFileDialog::Options options);
QString GetOpenFilename(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                        QString* selectedFilter, QFileDialog::Options options);
QStringList GetOpenFilenames(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                             QString* selectedFilter, QFileDialog::Options options);
QString GetSaveFilename(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                        QString* selectedFilter, QFileDialog::Options options);

} // namespace Services
} // namespace Velmar
