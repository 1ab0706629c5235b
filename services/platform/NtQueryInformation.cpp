#include "services/platform/NtQueryInformation.h"

#include "services/log/Logger.h"
#include "services/platform/NtQueryHelper.h"
#include "services/platform/RestartManagerHelper.h"

#include "oslayer/DosDevices.h"
#include "oslayer/Files.h"
#include "oslayer/Processes.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

struct NtQueryInformation::NameQuery {
    std::mutex mutex;
    std::condition_variable wake;     // caller → thread: a query or the end
    std::condition_variable answered; // thread → caller
    bool pending = false;
    bool done = false;
    bool quit = false;
    int handle = -1; // the duplicate to name; the search owns it and closes it after the entry
    std::uint16_t handleValue = 0;
    std::u16string name;
};

namespace {

constexpr std::size_t kFirstTableSize = 0x10000;
constexpr auto kNameQueryTimeout = std::chrono::milliseconds(250);
constexpr oslayer::ULONG kFirstNameBufferSize = 4096;
constexpr oslayer::DWORD kDeviceBufferSize = 511;

// The name of `handle`; empty when it has none or cannot be read.
std::u16string objectName(int handle, std::uint16_t handleValue)
{
    std::vector<unsigned char> buffer(kFirstNameBufferSize);
    oslayer::ULONG needed = 0;
    oslayer::NTSTATUS status = oslayer::NtQueryObject(handle, oslayer::ObjectNameInformation, buffer.data(),
                                             static_cast<oslayer::ULONG>(buffer.size()), &needed);
    bool grown = false;
    if (status == oslayer::STATUS_INFO_LENGTH_MISMATCH && needed > buffer.size()) {
        buffer.resize(needed);
        status = oslayer::NtQueryObject(handle, oslayer::ObjectNameInformation, buffer.data(),
                                        static_cast<oslayer::ULONG>(buffer.size()), &needed);
        grown = true;
    }
    if (status != oslayer::STATUS_SUCCESS)
        return {};
    const auto* info = reinterpret_cast<const oslayer::OBJECT_NAME_INFORMATION*>(buffer.data());
    std::u16string name(info->Name.Buffer, info->Name.Length / sizeof(char16_t));
    if (grown)
        LOG_EVENT << "queryNameInformationThread succeeded " << handleValue << " (" << QString::fromStdU16String(name)
                  << ") : " << QString::number(status, 16);
    return name;
}

QString imagePathOf(const oslayer::ProcessHandle& process)
{
    char16_t image[oslayer::MAX_PATH] = {};
    oslayer::DWORD length = oslayer::MAX_PATH;
    if (!oslayer::QueryFullProcessImageNameW(process, 0, image, &length))
        return QString();
    return QString::fromUtf16(image, static_cast<int>(length));
}

} // namespace

NtQueryInformation::NtQueryInformation()
{
    mValid = NtQueryHelper::init() && RestartManagerHelper::init();
}

NtQueryInformation::~NtQueryInformation()
{
    endThread();
}

void NtQueryInformation::queryNameInformationThread(std::shared_ptr<NameQuery> query)
{
    std::unique_lock<std::mutex> lock(query->mutex);
    for (;;) {
        query->wake.wait(lock, [&] { return query->pending || query->quit; });
        if (query->quit)
            return;
        query->pending = false;
        const int handle = query->handle;
        const std::uint16_t handleValue = query->handleValue;
        lock.unlock();
        // An abandoned query may find the descriptor closed, or already another one: its answer
        // is thrown away.
        std::u16string name = objectName(handle, handleValue);
        lock.lock();
        // An abandoned thread only learns here that nobody waits for its answer any more.
        if (query->quit)
            return;
        query->name = std::move(name);
        query->done = true;
        query->answered.notify_one();
    }
}

bool NtQueryInformation::queryName(const oslayer::ObjectHandle& handle, std::uint16_t handleValue,
                                   std::u16string& name)
{
    if (!mThread.joinable()) {
        mQuery = std::make_shared<NameQuery>();
        mThread = std::thread(&NtQueryInformation::queryNameInformationThread, mQuery);
    }
    std::unique_lock<std::mutex> lock(mQuery->mutex);
    mQuery->handle = handle.fd();
    mQuery->handleValue = handleValue;
    mQuery->done = false;
    mQuery->pending = true;
    mQuery->wake.notify_one();
    if (mQuery->answered.wait_for(lock, kNameQueryTimeout, [&] { return mQuery->done; })) {
        name = std::move(mQuery->name);
        return true;
    }
    // A thread cannot be killed safely here: it is told to end once its query returns and left
    // to itself; the next query gets a new one.
    mQuery->quit = true;
    lock.unlock();
    mThread.detach();
    mQuery.reset();
    LOG_EVENT << "QueryObject for name did hang (handle: " << handleValue << ")";
    return false;
}

void NtQueryInformation::endThread()
{
    if (!mThread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(mQuery->mutex);
        mQuery->quit = true;
        mQuery->wake.notify_one();
    }
    // The thread is idle (a hung one was abandoned), so it ends at once.
    mThread.join();
    mQuery.reset();
}

bool NtQueryInformation::nativePathOf(const QString& path, QString& nativePath) const
{
    const int colon = path.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        nativePath = path;
    } else {
        const QString drive = path.left(2);
        char16_t device[kDeviceBufferSize] = {};
        if (oslayer::QueryDosDeviceW(drive.toStdU16String(), device, kDeviceBufferSize) == 0) {
            LOG_ERROR << "QueryDosDevice failed for " << drive;
            return false;
        }
        nativePath = QString::fromUtf16(device) + path.mid(colon + 1);
    }
    // Handle names use "/" between folders.
    nativePath.replace(QLatin1Char('\\'), QLatin1Char('/'));
    LOG_EVENT << "File path (native): " << nativePath;
    return true;
}

bool NtQueryInformation::readHandleTable(std::unique_ptr<unsigned char[]>& table) const
{
    std::size_t size = kFirstTableSize;
    for (;;) {
        table.reset(new unsigned char[size]);
        const oslayer::NTSTATUS status = oslayer::NtQuerySystemInformation(oslayer::SystemHandleInformation, table.get(),
                                                                  static_cast<oslayer::ULONG>(size), nullptr);
        if (status == oslayer::STATUS_SUCCESS)
            return true;
        if (status != oslayer::STATUS_INFO_LENGTH_MISMATCH) {
            LOG_ERROR << "QuerySystemInformation failed " << QString::number(status, 16);
            return false;
        }
        size *= 4;
        if (size > kMemoryLimit) {
            LOG_ERROR << "QuerySystemInformation exceeded memory limit. ";
            return false;
        }
    }
}

void NtQueryInformation::searchTable(const unsigned char* table, const QString& nativePath,
                                     QList<EnvUtils::FileLockProcessInfo>& holders)
{
    const std::u16string wanted = nativePath.toStdU16String();
    const oslayer::ProcessHandle self = oslayer::GetCurrentProcess();
    std::uint32_t count = 0;
    std::memcpy(&count, table, sizeof count);
    // The entries of one process come together: it is opened once for all of them.
    oslayer::ProcessHandle process;
    bool opened = false;
    oslayer::DWORD processId = 0;
    bool canQuery = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        oslayer::SYSTEM_HANDLE_TABLE_ENTRY_INFO entry;
        std::memcpy(&entry, table + sizeof count + i * sizeof entry, sizeof entry);
        if (!opened || entry.UniqueProcessId != processId) {
            opened = true;
            processId = entry.UniqueProcessId;
            process = oslayer::OpenProcess(oslayer::PROCESS_DUP_HANDLE | oslayer::PROCESS_QUERY_LIMITED_INFORMATION,
                                           false, processId);
            canQuery = process.isValid();
            if (!canQuery)
                process = oslayer::OpenProcess(oslayer::PROCESS_DUP_HANDLE, false, processId);
        }
        if (!process.isValid())
            continue;
        oslayer::ObjectHandle duplicate;
        if (oslayer::NtDuplicateObject(process, entry.HandleValue, self, duplicate, 0, 0, 0) != oslayer::STATUS_SUCCESS &&
            oslayer::NtDuplicateObject(process, entry.HandleValue, self, duplicate, 0, 0,
                                       oslayer::DUPLICATE_SAME_ACCESS) != oslayer::STATUS_SUCCESS)
            continue;
        std::u16string name;
        // Only the exact name counts: a longer file name with the same start is another file, and
        // the privileged delete command terminates whatever is reported here.
        // The duplicate closes with the entry, whether its query answered or hung: a search never
        // leaves this process holding what it looked for.
        const bool named = queryName(duplicate, entry.HandleValue, name);
        duplicate.close();
        if (!named || name.empty() || name != wanted)
            continue;
        const QString image = canQuery ? imagePathOf(process) : QString();
        LOG_EVENT << "Found locking process " << image << " : " << entry.UniqueProcessId;
        holders.append({image, QString(), QString(), static_cast<int>(entry.UniqueProcessId)});
    }
}

bool NtQueryInformation::getLockingProcessList(const QString& path, QList<EnvUtils::FileLockProcessInfo>& holders)
{
    // 1. Both helpers must be ready.
    if (!mValid)
        return false;
    // 2. The name the file's handles carry.
    QString nativePath;
    if (!nativePathOf(path, nativePath))
        return false;
    // 3. and 4. The handle table, searched handle by handle.
    std::unique_ptr<unsigned char[]> table;
    if (readHandleTable(table))
        searchTable(table.get(), nativePath, holders);
    // 5. The name-query thread ends with the search.
    table.reset();
    endThread();
    // 6.
    return !holders.isEmpty();
}
