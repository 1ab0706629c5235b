#include "oslayer/StackWalk.h"

#include "oslayer/ErrorMapping.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <mutex>
#include <pthread.h>
#include <semaphore.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

namespace oslayer {
namespace {

struct UnwindWalk {
    std::uintptr_t start = 0;
    int skip = 0;
    bool started = false;
    void** frames = nullptr;
    std::size_t capacity = 0;
    std::size_t count = 0;
};

_Unwind_Reason_Code OnUnwoundFrame(_Unwind_Context* context, void* raw)
{
    auto& walk = *static_cast<UnwindWalk*>(raw);
    int beforeInstruction = 0;
    const auto ip = static_cast<std::uintptr_t>(_Unwind_GetIPInfo(context, &beforeInstruction));
    if (ip == 0)
        return _URC_END_OF_STACK;
    if (!walk.started) {
        if (walk.start == 0) {
            if (walk.skip-- > 0)
                return _URC_NO_REASON;
        } else if (ip != walk.start) {
            return _URC_NO_REASON;
        }
        walk.started = true;
    }
    if (walk.count >= walk.capacity)
        return _URC_END_OF_STACK;
    walk.frames[walk.count++] = reinterpret_cast<void*>(ip);
    return _URC_NO_REASON;
}

// The capture signal: a real-time signal that nothing else in the process uses.
int CaptureSignal() { return SIGRTMIN + 5; }
constexpr long kCaptureTimeoutMilliseconds = 2000;
constexpr std::size_t kCaptureFrames = 64;

struct CaptureSlot {
    std::atomic<long> target {0}; // the thread to answer; -1 while it answers
    CONTEXT context;
    void* frames[kCaptureFrames];
    std::size_t count = 0;
    sem_t answered;
};
CaptureSlot gCapture;
std::mutex gCaptureMutex;
std::once_flag gCaptureOnce;

void OnCaptureSignal(int, siginfo_t*, void* raw)
{
    const int savedErrno = errno;
    long self = static_cast<long>(::syscall(SYS_gettid));
    if (!gCapture.target.compare_exchange_strong(self, -1)) {
        errno = savedErrno;
        return;
    }
    const greg_t* r = static_cast<ucontext_t*>(raw)->uc_mcontext.gregs;
    CONTEXT& c = gCapture.context;
    c = CONTEXT();
    c.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
    c.Rip = static_cast<std::uint64_t>(r[REG_RIP]);
    c.Rsp = static_cast<std::uint64_t>(r[REG_RSP]);
    c.Rbp = static_cast<std::uint64_t>(r[REG_RBP]);
    c.Rax = static_cast<std::uint64_t>(r[REG_RAX]);
    c.Rbx = static_cast<std::uint64_t>(r[REG_RBX]);
    c.Rcx = static_cast<std::uint64_t>(r[REG_RCX]);
    c.Rdx = static_cast<std::uint64_t>(r[REG_RDX]);
    c.Rsi = static_cast<std::uint64_t>(r[REG_RSI]);
    c.Rdi = static_cast<std::uint64_t>(r[REG_RDI]);
    c.EFlags = static_cast<DWORD>(r[REG_EFL]);
    gCapture.count = WalkCurrentStack(c.Rip, gCapture.frames, kCaptureFrames);
    gCapture.target.store(0);
    ::sem_post(&gCapture.answered);
    errno = savedErrno;
}

void InstallCaptureSignal()
{
    ::sem_init(&gCapture.answered, 0, 0);
    struct sigaction action {};
    action.sa_sigaction = OnCaptureSignal;
    action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(CaptureSignal(), &action, nullptr);
}

bool WaitForAnswer()
{
    timespec deadline {};
    ::clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += kCaptureTimeoutMilliseconds / 1000;
    deadline.tv_nsec += (kCaptureTimeoutMilliseconds % 1000) * 1000000;
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000;
    }
    while (::sem_timedwait(&gCapture.answered, &deadline) != 0) {
        if (errno == EINTR)
            continue;
        // Too late for this capture, unless the thread is answering right now.
        if (gCapture.target.exchange(0) == -1) {
            while (::sem_wait(&gCapture.answered) != 0 && errno == EINTR) {
            }
            return true;
        }
        return false;
    }
    return true;
}

// Whether thread `threadId` blocks the capture signal, from the mask the kernel shows for it. Such a
// thread (graphics drivers start theirs with every signal blocked) would never answer, and a
// crash report that waits for each of them in turn takes minutes. Only system calls: it runs
// inside the crash handler.
bool CaptureSignalBlockedIn(DWORD threadId)
{
    char path[64] = "/proc/self/task/";
    std::size_t at = std::strlen(path);
    char digits[16];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + threadId % 10);
        threadId /= 10;
    } while (threadId && n < sizeof digits);
    while (n)
        path[at++] = digits[--n];
    std::memcpy(path + at, "/status", sizeof "/status");
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[4096];
    std::size_t length = 0;
    ssize_t got = 0;
    while (length < sizeof text - 1 && (got = ::read(fd, text + length, sizeof text - 1 - length)) > 0)
        length += static_cast<std::size_t>(got);
    ::close(fd);
    text[length] = '\0';
    const char* field = std::strstr(text, "\nSigBlk:");
    if (!field)
        return false;
    field += std::strlen("\nSigBlk:");
    while (*field == ' ' || *field == '\t')
        ++field;
    unsigned long long mask = 0;
    for (; (*field >= '0' && *field <= '9') || (*field >= 'a' && *field <= 'f'); ++field)
        mask = (mask << 4) | static_cast<unsigned>(*field <= '9' ? *field - '0' : *field - 'a' + 10);
    const int signal = CaptureSignal();
    return signal <= 64 && (mask >> (signal - 1) & 1) != 0;
}

struct ModuleOfAddress {
    std::uintptr_t address = 0;
    std::uintptr_t loadBias = 0;
    const char* name = nullptr;
};

int OnModuleHoldingAddress(dl_phdr_info* info, std::size_t, void* raw)
{
    auto& search = *static_cast<ModuleOfAddress*>(raw);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        const std::uintptr_t start = info->dlpi_addr + header.p_vaddr;
        if (header.p_type == PT_LOAD && search.address >= start && search.address < start + header.p_memsz) {
            search.loadBias = info->dlpi_addr;
            search.name = info->dlpi_name;
            return 1;
        }
    }
    return 0;
}

bool ReadAt(int fd, void* buffer, std::size_t size, off_t offset)
{
    return ::pread(fd, buffer, size, offset) == static_cast<ssize_t>(size);
}

struct ModuleNameSearch {
    const void* base = nullptr;
    const char* name = nullptr;
};

int OnLoadedModule(dl_phdr_info* info, std::size_t, void* raw)
{
    auto& search = *static_cast<ModuleNameSearch*>(raw);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD)
            continue;
        const auto first = reinterpret_cast<const void*>(info->dlpi_addr + header.p_vaddr - header.p_offset);
        if (first == search.base) {
            search.name = info->dlpi_name;
            return 1;
        }
        break;
    }
    return 0;
}

} // namespace

__attribute__((noinline)) std::size_t WalkCurrentStack(std::uintptr_t startInstruction, void** frames,
                                                       std::size_t capacity)
{
    UnwindWalk walk;
    walk.start = startInstruction;
    walk.skip = 1;
    walk.frames = frames;
    walk.capacity = capacity;
    _Unwind_Backtrace(OnUnwoundFrame, &walk);
    return walk.count;
}

bool CaptureThreadStack(DWORD threadId, CONTEXT& context, void** frames, std::size_t capacity, std::size_t* count)
{
    std::call_once(gCaptureOnce, InstallCaptureSignal);
    if (CaptureSignalBlockedIn(threadId)) {
        SetLastError(ERROR_TIMEOUT);
        return false;
    }
    std::lock_guard<std::mutex> lock(gCaptureMutex);
    gCapture.target.store(static_cast<long>(threadId));
    if (::syscall(SYS_tgkill, ::getpid(), static_cast<pid_t>(threadId), CaptureSignal()) != 0) {
        gCapture.target.store(0);
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!WaitForAnswer()) {
        SetLastError(ERROR_TIMEOUT);
        return false;
    }
    context = gCapture.context;
    const std::size_t n = gCapture.count < capacity ? gCapture.count : capacity;
    for (std::size_t i = 0; i < n; ++i)
        frames[i] = gCapture.frames[i];
    if (count)
        *count = n;
    return true;
}

bool GetModuleSectionOfAddress(const void* address, DWORD* section, std::uintptr_t* offset)
{
    ModuleOfAddress search;
    search.address = reinterpret_cast<std::uintptr_t>(address);
    if (::dl_iterate_phdr(OnModuleHoldingAddress, &search) == 0 || !search.name)
        return false;
    const int fd = ::open(search.name[0] ? search.name : "/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool found = false;
    ElfW(Ehdr) header {};
    if (ReadAt(fd, &header, sizeof header, 0) && std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0
        && header.e_shentsize == sizeof(ElfW(Shdr))) {
        const std::uintptr_t fileAddress = search.address - search.loadBias;
        for (unsigned i = 1; i < header.e_shnum && !found; ++i) {
            ElfW(Shdr) entry {};
            if (!ReadAt(fd, &entry, sizeof entry, static_cast<off_t>(header.e_shoff + i * sizeof entry)))
                break;
            if ((entry.sh_flags & SHF_ALLOC) && fileAddress >= entry.sh_addr
                && fileAddress < entry.sh_addr + entry.sh_size) {
                *section = i;
                *offset = fileAddress - entry.sh_addr;
                found = true;
            }
        }
    }
    ::close(fd);
    return found;
}

bool ReadProcessMemorySafely(const void* address, void* buffer, std::size_t size)
{
    iovec local {buffer, size};
    iovec remote {const_cast<void*>(address), size};
    return ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

std::size_t WalkFramePointers(const CONTEXT& context, void** frames, std::size_t capacity)
{
    std::size_t count = 0;
    if (capacity == 0 || context.Rip == 0)
        return 0;
    frames[count++] = reinterpret_cast<void*>(context.Rip);
    std::uintptr_t frame = context.Rbp;
    std::uintptr_t below = context.Rsp;
    while (count < capacity && frame >= below && frame % sizeof(void*) == 0) {
        std::uintptr_t pair[2] = {};
        if (!ReadProcessMemorySafely(reinterpret_cast<const void*>(frame), pair, sizeof pair) || pair[1] == 0)
            break;
        frames[count++] = reinterpret_cast<void*>(pair[1]);
        below = frame + sizeof pair;
        frame = pair[0];
    }
    return count;
}

bool GetCurrentThreadStackBounds(std::uintptr_t* base, std::uintptr_t* limit)
{
    // Asked once per thread: the first question may read /proc, which a crash path avoids.
    thread_local std::uintptr_t tBase = 0;
    thread_local std::uintptr_t tLimit = 0;
    if (tBase == 0) {
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) != 0)
            return false;
        void* address = nullptr;
        std::size_t size = 0;
        const bool ok = pthread_attr_getstack(&attributes, &address, &size) == 0;
        pthread_attr_destroy(&attributes);
        if (!ok)
            return false;
        tLimit = reinterpret_cast<std::uintptr_t>(address);
        tBase = tLimit + size;
    }
    if (base)
        *base = tBase;
    if (limit)
        *limit = tLimit;
    return true;
}

const void* GetAllocationBaseOfAddress(const void* address)
{
    Dl_info info {};
    if (!address || ::dladdr(address, &info) == 0)
        return nullptr;
    return info.dli_fbase;
}

std::size_t GetModuleFileNameA(const void* allocationBase, char* buffer, std::size_t capacity)
{
    if (!buffer || capacity == 0)
        return 0;
    buffer[0] = '\0';
    if (!allocationBase)
        return 0;
    ModuleNameSearch search;
    search.base = allocationBase;
    ::dl_iterate_phdr(OnLoadedModule, &search);
    std::size_t length = 0;
    if (search.name && search.name[0] != '\0') {
        length = std::strlen(search.name);
        if (length >= capacity)
            length = capacity - 1;
        std::memcpy(buffer, search.name, length);
    } else if (search.name) {
        // The program itself is listed without a name.
        const ssize_t n = ::readlink("/proc/self/exe", buffer, capacity - 1);
        length = n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    buffer[length] = '\0';
    return length;
}

} // namespace oslayer
