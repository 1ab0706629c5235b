#pragma once
// One search of the system's open handles for those that name a file. Each handle's name is
// asked for on a helper thread, because a name query can block for good on some devices; a query
// that takes longer than 250 ms is abandoned, thread and all, and the search goes on.

#include "services/platform/EnvUtils.h"

#include "oslayer/NtQuery.h"

#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

class NtQueryInformation {
public:
    NtQueryInformation();
    // Ends the name-query thread.
    ~NtQueryInformation();
    NtQueryInformation(const NtQueryInformation&) = delete;
    NtQueryInformation& operator=(const NtQueryInformation&) = delete;

    bool isValid() const { return mValid; }
    // Appends one record per handle whose name is exactly the file's; true when `holders` is not
    // empty afterwards.
    bool getLockingProcessList(const QString& path, QList<EnvUtils::FileLockProcessInfo>& holders);

    // What the name-query thread and its caller share; the thread keeps it alive while it runs,
    // also after it was abandoned.
    struct NameQuery;

private:
    static void queryNameInformationThread(std::shared_ptr<NameQuery> query);
    bool nativePathOf(const QString& path, QString& nativePath) const;
    bool readHandleTable(std::unique_ptr<unsigned char[]>& table) const;
    void searchTable(const unsigned char* table, const QString& nativePath,
                     QList<EnvUtils::FileLockProcessInfo>& holders);
    // The handle's name, or false when the query hung and was abandoned.
    bool queryName(const oslayer::ObjectHandle& handle, std::uint16_t handleValue, std::u16string& name);
    void endThread();

    static constexpr std::size_t kMemoryLimit = 0x2000000;
    bool mValid = false;
    std::shared_ptr<NameQuery> mQuery;
    std::thread mThread;
};
