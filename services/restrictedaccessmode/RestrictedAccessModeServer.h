#pragma once
// The privileged service's role: re-permissions the core ini, the game library, every registered
// game folder, the product's and the maker's machine-wide data folders and the escalation pipe,
// in that order, and then writes the flag file. Runs synchronously on the caller's thread.

#include "services/restrictedaccessmode/RestrictedAccessMode.h"

namespace oslayer {
struct ACL;
class Sid;
} // namespace oslayer

class RestrictedAccessModeServer : public RestrictedAccessMode {
public:
    RestrictedAccessModeServer();
    ~RestrictedAccessModeServer() override;

    // True only when every mandatory step succeeded and the flag file was written.
    bool enableRestrictedAccessMode() override;
    bool disableRestrictedAccessMode() override;

private:
    bool saveRestrictedAccessModeFile();
    bool setGameFolderPermissions(const oslayer::ACL* acl, const oslayer::Sid* owner);
};
