#include "services/platform/ServiceUtilsFileDialogs.h"

#include "services/platform/EnvUtils.h"

namespace Velmar {
namespace Services {

namespace {

QFileDialog::Options dialogOptions(QFileDialog::Options options)
{
    if (!EnvUtils::GetOSSupportsNativeDialogs())
        options |= QFileDialog::DontUseNativeDialog;
    return options;
}

} // namespace

QString GetExistingDirectory(QWidget* parent, const QString& caption, const QString& dir,
                             QFileDialog::Options options)
{
    return QFileDialog::getExistingDirectory(parent, caption, dir, dialogOptions(options));
}

QString GetOpenFilename(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                        QString* selectedFilter, QFileDialog::Options options)
{
    return QFileDialog::getOpenFileName(parent, caption, dir, filter, selectedFilter, dialogOptions(options));
}

QStringList GetOpenFilenames(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                             QString* selectedFilter, QFileDialog::Options options)
{
    return QFileDialog::getOpenFileNames(parent, caption, dir, filter, selectedFilter, dialogOptions(options));
}

QString GetSaveFilename(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                        QString* selectedFilter, QFileDialog::Options options)
{
    return QFileDialog::getSaveFileName(parent, caption, dir, filter, selectedFilter, dialogOptions(options));
}

} // namespace Services
} // namespace Velmar
