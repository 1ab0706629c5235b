#pragma once

namespace server {

struct AchievementConfigT {
    bool enabled = true;
};

} // namespace server
