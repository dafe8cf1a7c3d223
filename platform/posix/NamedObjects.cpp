#include "platform/NamedObjects.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

#include "platform/Fail.h"
#include "platform/FileDescriptor.h"
#include "platform/RuntimeFolder.h"

namespace ovt::platform {

namespace {

// An event file holds two words: the state (0 or 1) and the pid of the process that created it.
constexpr std::size_t kStateWord = 0;
constexpr std::size_t kCreatorWord = 1;
constexpr std::size_t kEventSize = 2 * sizeof(std::uint32_t);

// Every open handle holds a shared lock on byte 0 of its file; byte 1 is locked exclusively while a
// handle decides whether it makes a new object or joins a live one, so two such decisions never
// overlap. The mutex files use byte 0 only.
constexpr off_t kHolderByte = 0;
constexpr off_t kDecisionByte = 1;

static_assert(kMaxWaitEvents <= FUTEX_WAITV_MAX, "one futex_waitv call watches every event of a wait");

std::nullptr_t FailNull(std::string* pError, const std::string& text)
{
    Fail(pError, text);
    return nullptr;
}

std::string SystemError(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

bool MakeObjectPath(const std::string& name, const char* suffix, std::string& path, std::string* pError)
{
    if (name.empty())
        return Fail(pError, "The object has no name.");
    if (name.front() == '.' || name.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
        return Fail(pError,
                    "The object name \"" + name + "\" is not usable: it must not start with '.' or contain '/'.");
    std::string folder;
    if (!GetRuntimeFolder(folder, pError))
        return false;
    path = folder + "/" + name + suffix;
    return true;
}

int OpenObjectFile(const std::string& path, int extraFlags)
{
    int fd;
    do
        fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | extraFlags, 0600);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// The folder is private already; this guards against anything but a plain file of ours that may
// have been put there meanwhile.
bool CheckOwnRegularFile(int fd, const std::string& path, std::string* pError)
{
    struct stat info
    {
    };
    if (fstat(fd, &info) != 0)
        return Fail(pError, SystemError("Cannot examine " + path));
    if (!S_ISREG(info.st_mode))
        return Fail(pError, path + " is not a regular file.");
    if (info.st_uid != geteuid())
        return Fail(pError, path + " belongs to another user (uid " + std::to_string(info.st_uid) + ").");
    return true;
}

bool HasEventSize(int fd)
{
    struct stat info
    {
    };
    return fstat(fd, &info) == 0 && info.st_size >= static_cast<off_t>(kEventSize);
}

/** Applies an open-file-description lock to one byte; command is F_OFD_SETLK or F_OFD_SETLKW. */
bool LockByte(int fd, int command, short type, off_t byte)
{
    struct flock lock
    {
    };
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    int result;
    do
        result = fcntl(fd, command, &lock);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

/** Whether another open file description holds a lock on the holder byte; empty when unknown.
 *  Locks of fd's own description never conflict with a test through it, so they are not seen. */
std::optional<bool> IsHeldByOthers(int fd)
{
    struct flock lock
    {
    };
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kHolderByte;
    lock.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &lock) != 0)
        return std::nullopt;
    return lock.l_type != F_UNLCK;
}

bool InitialiseEventFile(int fd)
{
    const std::array<std::uint32_t, 2> words{0, static_cast<std::uint32_t>(getpid())};
    return ftruncate(fd, kEventSize) == 0 &&
           pwrite(fd, words.data(), kEventSize, 0) == static_cast<ssize_t>(kEventSize);
}

/** Decides, while the decision byte is locked, whether the handle makes a new event or joins a live
 *  one, takes its holder lock and maps the file. Null with a reason when that fails. */
std::uint32_t* JoinOrInitialise(int fd, bool bCreate, const std::string& name, const std::string& path,
                                std::string* pError)
{
    const std::optional<bool> held = IsHeldByOthers(fd);
    if (!held)
        return FailNull(pError, SystemError("Cannot examine the locks on " + path));
    if (!*held && !bCreate)
        return FailNull(pError, "No process holds the event " + name + ".");
    if (!*held && !InitialiseEventFile(fd))
        return FailNull(pError, SystemError("Cannot initialise " + path));
    if (*held && !HasEventSize(fd))
        return FailNull(pError, path + " is too short to be an event.");
    if (!LockByte(fd, F_OFD_SETLK, F_RDLCK, kHolderByte))
        return FailNull(pError, SystemError("Cannot lock " + path));
    void* const pMapped = mmap(nullptr, kEventSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pMapped == MAP_FAILED)
        return FailNull(pError, SystemError("Cannot map " + path));
    return static_cast<std::uint32_t*>(pMapped);
}

std::atomic_ref<std::uint32_t> Word(std::uint32_t* pWord)
{
    return std::atomic_ref<std::uint32_t>(*pWord);
}

void WakeAll(std::uint32_t* pWord, int operation)
{
    syscall(SYS_futex, pWord, operation, INT_MAX, nullptr, nullptr, 0);
}

futex_waitv Waiter(std::uint32_t* pWord, std::uint32_t flags)
{
    futex_waitv waiter{};
    waiter.val = 0;
    waiter.uaddr = reinterpret_cast<std::uintptr_t>(pWord);
    waiter.flags = FUTEX_32 | flags;
    return waiter;
}

/** Sleeps while every word still holds 0, until the real-time deadline if one is given.
 *  @return true when the caller should look at the words again (a word changed, the sleep was
 *  interrupted or the deadline passed), false when the kernel refused the wait. */
bool SleepOnWords(std::span<futex_waitv> waiters, const timespec* pRealtimeDeadline)
{
    if (syscall(SYS_futex_waitv, waiters.data(), waiters.size(), 0, pRealtimeDeadline, CLOCK_REALTIME) >= 0)
        return true;
    return errno == EAGAIN || errno == EINTR || errno == ETIMEDOUT;
}

timespec MonotonicDeadline(std::chrono::milliseconds timeout)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t ms = std::max<std::int64_t>(timeout.count(), 0);
    const std::int64_t nanoseconds = now.tv_nsec + (ms % 1000) * 1'000'000;
    timespec deadline{};
    deadline.tv_sec = now.tv_sec + ms / 1000 + nanoseconds / 1'000'000'000;
    deadline.tv_nsec = nanoseconds % 1'000'000'000;
    return deadline;
}

timespec ToTimespec(std::chrono::system_clock::time_point point)
{
    const auto sinceEpoch = point.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
    timespec result{};
    result.tv_sec = seconds.count();
    result.tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - seconds).count();
    return result;
}

int FirstSignaled(std::span<const CEvent* const> events)
{
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i]->IsSignaled())
            return static_cast<int>(i);
    }
    return -1;
}

/** Sleeps until the state word or the abandoned word becomes 1; the state wins when both are.
 *  Empty when the kernel refused the wait. */
std::optional<CEvent::EWaitEnd> SleepUntilSignaledOrAbandoned(std::uint32_t* pState, std::uint32_t* pAbandoned)
{
    std::array<futex_waitv, 2> waiters{Waiter(pState, 0), Waiter(pAbandoned, FUTEX_PRIVATE_FLAG)};
    for (;;) {
        if (Word(pState).load(std::memory_order_acquire) != 0)
            return CEvent::EWaitEnd::Signaled;
        if (Word(pAbandoned).load(std::memory_order_acquire) != 0)
            return CEvent::EWaitEnd::Abandoned;
        if (!SleepOnWords(waiters, nullptr))
            return std::nullopt;
    }
}

/** Blocks until the creator's pidfd or the cancel eventfd is readable; true for the creator's end. */
bool WaitForCreatorEnd(int pidfd, int cancelFd)
{
    std::array<pollfd, 2> fds{pollfd{pidfd, POLLIN, 0}, pollfd{cancelFd, POLLIN, 0}};
    int result;
    do
        result = poll(fds.data(), fds.size(), -1);
    while (result < 0 && errno == EINTR);
    return result > 0 && (fds[0].revents & POLLIN) != 0 && fds[1].revents == 0;
}

} // namespace

struct CEvent::SImpl
{
    int fd = -1;                     ///< the event file (named events) or -1
    std::uint32_t* pState = nullptr; ///< the mapped state word; word 1 holds the creator's pid

    SImpl(int file, std::uint32_t* pWords) : fd(file), pState(pWords) {}
    ~SImpl()
    {
        // The mapping keeps the open file description, and with it the holder lock, alive just as
        // the descriptor does: the event is let go only when both are gone.
        munmap(pState, kEventSize);
        if (fd >= 0)
            close(fd);
    }
    SImpl(const SImpl&) = delete;
    SImpl& operator=(const SImpl&) = delete;

    static std::unique_ptr<SImpl> CreateUnnamed(std::string* pError);
    static std::unique_ptr<SImpl> OpenNamed(const std::string& name, bool bCreate, std::string* pError);

    std::uint32_t* StateWord() const { return &pState[kStateWord]; }
    bool IsSignaled() const { return Word(StateWord()).load(std::memory_order_acquire) != 0; }
    bool HasOtherHolders() const { return fd >= 0 && IsHeldByOthers(fd).value_or(false); }
    int CreatorPid() const { return static_cast<int>(Word(&pState[kCreatorWord]).load(std::memory_order_relaxed)); }
    bool WaitUntil(const timespec* pMonotonicDeadline) const;
    EWaitEnd WaitWatchingCreator(int pidfd) const;
};

CEvent::CEvent(std::string name, std::unique_ptr<SImpl> pImpl) : m_strName(std::move(name)), m_pImpl(std::move(pImpl))
{}

CEvent::~CEvent() = default;

std::unique_ptr<CEvent> CEvent::Create(const std::string& name, std::string* pError)
{
    auto pImpl = name.empty() ? SImpl::CreateUnnamed(pError) : SImpl::OpenNamed(name, true, pError);
    return pImpl ? std::unique_ptr<CEvent>(new CEvent(name, std::move(pImpl))) : nullptr;
}

std::unique_ptr<CEvent> CEvent::Open(const std::string& name, std::string* pError)
{
    auto pImpl = SImpl::OpenNamed(name, false, pError);
    return pImpl ? std::unique_ptr<CEvent>(new CEvent(name, std::move(pImpl))) : nullptr;
}

std::unique_ptr<CEvent::SImpl> CEvent::SImpl::CreateUnnamed(std::string* pError)
{
    void* const pMapped = mmap(nullptr, kEventSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (pMapped == MAP_FAILED)
        return FailNull(pError, SystemError("Cannot map an unnamed event"));
    auto* const pWords = static_cast<std::uint32_t*>(pMapped);
    pWords[kCreatorWord] = static_cast<std::uint32_t>(getpid());
    return std::make_unique<SImpl>(-1, pWords);
}

std::unique_ptr<CEvent::SImpl> CEvent::SImpl::OpenNamed(const std::string& name, bool bCreate, std::string* pError)
{
    std::string path;
    if (!MakeObjectPath(name, ".event", path, pError))
        return nullptr;
    CFileDescriptor file(OpenObjectFile(path, bCreate ? O_CREAT : 0));
    if (file.Get() < 0 && errno == ENOENT && !bCreate)
        return FailNull(pError, "No process holds the event " + name + ".");
    if (file.Get() < 0)
        return FailNull(pError, SystemError("Cannot open " + path));
    if (!CheckOwnRegularFile(file.Get(), path, pError))
        return nullptr;
    if (!LockByte(file.Get(), F_OFD_SETLKW, F_WRLCK, kDecisionByte))
        return FailNull(pError, SystemError("Cannot lock " + path));
    std::uint32_t* const pState = JoinOrInitialise(file.Get(), bCreate, name, path, pError);
    LockByte(file.Get(), F_OFD_SETLK, F_UNLCK, kDecisionByte);
    if (!pState)
        return nullptr;
    return std::make_unique<SImpl>(file.Release(), pState);
}

void CEvent::Set()
{
    Word(m_pImpl->StateWord()).store(1, std::memory_order_release);
    // Not the private futex operation: the word is shared with other processes.
    WakeAll(m_pImpl->StateWord(), FUTEX_WAKE);
}

void CEvent::Reset()
{
    Word(m_pImpl->StateWord()).store(0, std::memory_order_release);
}

bool CEvent::IsSignaled() const
{
    return m_pImpl->IsSignaled();
}

bool CEvent::Wait(std::chrono::milliseconds timeout) const
{
    const timespec deadline = MonotonicDeadline(timeout);
    return m_pImpl->WaitUntil(&deadline);
}

void CEvent::Wait() const
{
    m_pImpl->WaitUntil(nullptr);
}

bool CEvent::SImpl::WaitUntil(const timespec* pMonotonicDeadline) const
{
    while (!IsSignaled()) {
        const long result =
            syscall(SYS_futex, StateWord(), FUTEX_WAIT_BITSET, 0, pMonotonicDeadline, nullptr, FUTEX_BITSET_MATCH_ANY);
        // EAGAIN: the word changed before the sleep; EINTR: a signal. Both mean: look again.
        if (result != 0 && errno != EAGAIN && errno != EINTR)
            return IsSignaled();
    }
    return true;
}

bool CEvent::HasOtherHolders() const
{
    return m_pImpl->HasOtherHolders();
}

CEvent::EWaitEnd CEvent::WaitUnlessAbandoned() const
{
    const int creator = m_pImpl->CreatorPid();
    if (creator != getpid()) {
        CFileDescriptor pidfd(static_cast<int>(syscall(SYS_pidfd_open, creator, 0)));
        if (pidfd.Get() >= 0)
            return m_pImpl->WaitWatchingCreator(pidfd.Get());
        if (errno == ESRCH && !IsSignaled() && !HasOtherHolders())
            return EWaitEnd::Abandoned;
    }
    // The creator is this process, or it cannot be watched, or it is gone while another process
    // still holds the event and may signal it: nothing tells when that one lets go without
    // polling, so wait for the signal. (A creator's pid that was reused before pidfd_open above
    // makes the wait watch the new process instead; the window for that is tiny.)
    Wait();
    return EWaitEnd::Signaled;
}

CEvent::EWaitEnd CEvent::SImpl::WaitWatchingCreator(int pidfd) const
{
    CFileDescriptor cancel(eventfd(0, EFD_CLOEXEC));
    std::uint32_t abandoned = 0;
    std::thread watcher;
    try {
        if (cancel.Get() >= 0)
            watcher = std::thread([this, pidfd, cancelFd = cancel.Get(), &abandoned] {
                if (WaitForCreatorEnd(pidfd, cancelFd) && !HasOtherHolders()) {
                    Word(&abandoned).store(1, std::memory_order_release);
                    WakeAll(&abandoned, FUTEX_WAKE_PRIVATE);
                }
            });
    } catch (const std::system_error&) {
        // Without a watcher nothing notices the creator's end: the plain wait below remains.
    }
    if (!watcher.joinable()) {
        WaitUntil(nullptr);
        return EWaitEnd::Signaled;
    }

    const std::optional<EWaitEnd> end = SleepUntilSignaledOrAbandoned(StateWord(), &abandoned);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(cancel.Get(), &one, sizeof one);
    watcher.join();
    if (end)
        return *end;
    WaitUntil(nullptr);
    return EWaitEnd::Signaled;
}

int WaitForAny(std::span<const CEvent* const> events,
               const std::optional<std::chrono::system_clock::time_point>& deadline)
{
    if (events.empty() || events.size() > kMaxWaitEvents || std::ranges::find(events, nullptr) != events.end())
        return kWaitFailed;
    std::array<futex_waitv, kMaxWaitEvents> waiters{};
    for (std::size_t i = 0; i < events.size(); ++i)
        waiters[i] = Waiter(events[i]->m_pImpl->StateWord(), 0);
    const timespec realtimeDeadline = deadline ? ToTimespec(*deadline) : timespec{};

    // Looking in index order before every sleep and after every wake gives the lowest signalled
    // index precedence when several are signalled at once.
    for (;;) {
        if (const int index = FirstSignaled(events); index >= 0)
            return index;
        if (deadline && std::chrono::system_clock::now() >= *deadline)
            return kWaitTimeout;
        if (!SleepOnWords(std::span(waiters).first(events.size()), deadline ? &realtimeDeadline : nullptr))
            return kWaitFailed;
    }
}

struct CMutex::SImpl
{
    CFileDescriptor file;
};

CMutex::CMutex(std::unique_ptr<SImpl> pImpl) : m_pImpl(std::move(pImpl)) {}

std::unique_ptr<CMutex> CMutex::Create(const std::string& name, std::string* pError)
{
    std::string path;
    if (!MakeObjectPath(name, ".lock", path, pError))
        return nullptr;
    CFileDescriptor file(OpenObjectFile(path, O_CREAT));
    if (file.Get() < 0)
        return FailNull(pError, SystemError("Cannot open " + path));
    if (!CheckOwnRegularFile(file.Get(), path, pError))
        return nullptr;
    return std::unique_ptr<CMutex>(new CMutex(std::make_unique<SImpl>(SImpl{std::move(file)})));
}

CMutex::~CMutex()
{
    Unlock();
}

bool CMutex::TryLock()
{
    if (!m_bLocked)
        m_bLocked = LockByte(m_pImpl->file.Get(), F_OFD_SETLK, F_WRLCK, kHolderByte);
    return m_bLocked;
}

void CMutex::Unlock()
{
    if (m_bLocked)
        LockByte(m_pImpl->file.Get(), F_OFD_SETLK, F_UNLCK, kHolderByte);
    m_bLocked = false;
}

} // namespace ovt::platform
