#pragma once
// One role of the machine-wide restricted access mode (client in the setup, server in the
// privileged service): the mode as this process read it from the flag file, and the switches.

#include <atomic>
#include <mutex>
#include <string>

class RestrictedAccessMode {
public:
    static const char* const sRestrictedAccessModeSettingName;
    static const char* const sRestrictedAccessModeSettingEnabledValue;
    static const char* const sRestrictedAccessModeSettingDisabledValue;

    // Reads the flag file; any problem with it leaves the mode off.
    RestrictedAccessMode();
    virtual ~RestrictedAccessMode();
    RestrictedAccessMode(const RestrictedAccessMode&) = delete;
    RestrictedAccessMode& operator=(const RestrictedAccessMode&) = delete;

    virtual bool enableRestrictedAccessMode() = 0;
    virtual bool disableRestrictedAccessMode() = 0;
    virtual bool isExecutingRestrictedAccessMode();
    virtual void cleanWorker();

    void SetLogging(bool logging);
    bool getRestrictedAccessMode() const;
    // The mode text only; the flag file stays as it is.
    void setRestrictedAccessMode(bool enabled);

protected:
    bool loadRestrictedAccessModeFile();
    std::string getRestrictedAccessModeString() const;
    void setRestrictedAccessModeString(const std::string& mode);
    bool isLogging() const { return mLogging; }

    // The flag file's path below the common application-data folder; empty with the Error logged
    // when that folder cannot be found.
    std::u16string flagFilePath() const;

private:
    std::atomic<bool> mLogging {true};
    // The worker thread of the client role writes the mode text while others read it.
    mutable std::mutex mModeMutex;
    std::string mMode;
};
