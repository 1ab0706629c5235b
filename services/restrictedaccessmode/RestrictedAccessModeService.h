#pragma once
// The process-wide answer to "is restricted access mode on?" and the access lists that the mode
// prescribes for what the product creates. One role per process: the setup creates the client,
// the privileged service the server.

#include <QObject>

#include <atomic>
#include <mutex>

class RestrictedAccessMode;

class RestrictedAccessModeService : public QObject {
    Q_OBJECT

public:
    static const char* const sSubfolderRestrictedAccessModeDacl;
    static const char* const sSubfolderUnrestrictedAccessModeDacl;
    static const char* const sRestrictedAccessModeFileRestrictedAccessModeDacl;
    static const char* const sPipeRestrictedAccessModeDacl;
    static const char* const sPipeUnrestrictedAccessModeDacl;
    static const char* const sSecureFileAndDirPermissions;
    static const char* const sUnsecureFileAndDirPermissions;
    static const char* const sRestrictedAccessModeFilePermissions;
    static const char* const sCoreIniUnrestrictedDacl;

    static const char* getSubfolderRestrictedDacl() { return sSubfolderRestrictedAccessModeDacl; }
    static const char* getSubfolderUnrestrictedDacl() { return sSubfolderUnrestrictedAccessModeDacl; }
    static const char* getRestrictedAccessModeFileRestrictedDacl() { return sRestrictedAccessModeFileRestrictedAccessModeDacl; }
    static const char* getPipeRestrictedDacl() { return sPipeRestrictedAccessModeDacl; }
    static const char* getPipeUnrestrictedDacl() { return sPipeUnrestrictedAccessModeDacl; }
    static const char* getFileAndDirRestrictedPermissions() { return sSecureFileAndDirPermissions; }
    static const char* getFileAndDirUnrestrictedPermissions() { return sUnsecureFileAndDirPermissions; }
    static const char* getRestrictedAccessModeFilePermissions() { return sRestrictedAccessModeFilePermissions; }
    // The core ini while the mode is off: it steers where the programs connect and what they
    // trust, and it lies in the install folder, so the administrators alone change it and every
    // account reads it.
    static const char* getCoreIniUnrestrictedDacl() { return sCoreIniUnrestrictedDacl; }

    // `mode` is the role object; it is not owned and must outlive the service.
    explicit RestrictedAccessModeService(RestrictedAccessMode* mode, QObject* parent = nullptr);
    ~RestrictedAccessModeService() override;

    // The first call of either wins; later calls do nothing. Call before other threads ask.
    static void createRestrictedAccessModeClient();
    static void createRestrictedAccessModeServer();
    // Null before a create operation ran.
    static RestrictedAccessModeService* instance();

    bool getRestrictedAccessMode() const;
    void setRestrictedAccessMode(bool enabled);
    bool enableRestrictedAccessMode();
    bool disableRestrictedAccessMode();
    bool isExecutingRestrictedAccessMode();
    void SetLogging(bool logging);
    // False exactly when the mode is on and this process is not elevated.
    bool currentProcessHasPermissions();

signals:
    void restrictedAccessModeResult(bool result);

public slots:
    void onRestrictedAccessModeResult(bool result);

private:
    RestrictedAccessMode* const mRestrictedAccessMode;

    static std::atomic<RestrictedAccessModeService*> sInstance;
    static std::mutex sInstanceMutex;
};
