#pragma once

#include <QString>

namespace server {

struct CMSStageConfigT {
    QString cmsStage = QStringLiteral("live");
};

} // namespace server
