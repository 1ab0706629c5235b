#pragma once

namespace server {

struct SubscriptionConfigT {
    bool enabled = true;
};

} // namespace server
