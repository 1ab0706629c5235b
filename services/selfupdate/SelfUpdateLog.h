#pragma once
// Every statement of the self-update service starts with its own tag.

#include "services/log/Logger.h"

#define SU_EVENT LOG_EVENT << "[Velmar Autoupdater] "
#define SU_WARNING LOG_WARNING << "[Velmar Autoupdater] "
#define SU_ERROR LOG_ERROR << "[Velmar Autoupdater] "
