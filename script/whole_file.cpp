#include "script/whole_file.h"

#include "script/file_path.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <optional>
#include <random>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{
namespace fs = std::filesystem;

// ".ardenmere-PID-RANDOM.part": short, so that a target whose name is as long
// as the system allows can be replaced too, and holding the writer's process
// id, so that the leftovers of a run that was killed can be told apart.
constexpr std::string_view TemporaryPrefix = ".ardenmere-";
constexpr std::string_view TemporarySuffix = ".part";
#ifdef __linux__
// How much is written before the disk is set to work on it: a megabyte, so
// that the flush of a save of a few megabytes waits for little more than its
// last one.
constexpr std::uint64_t WriteBackBytes = std::uint64_t{1} << 20;
#endif
// A name taken by another run is tried again with other random digits.
constexpr int NameAttempts = 100;
// Links that name links are followed this far.
constexpr int LinkHops = 40;
// A temporary file younger than this may be one that a run on another machine
// (whose processes and locks this one cannot see) is still writing: a writer
// touches its file at least every TouchInterval.
constexpr auto LeftoverAge = std::chrono::minutes(10);
constexpr auto TouchInterval = std::chrono::seconds(30);
// How often a pipe is tried again while it waits for a reader.
constexpr auto PeerRetry = std::chrono::milliseconds(20);

class CNoPeerCategory : public std::error_category
{
public:
    const char* name() const noexcept override { return "pipe"; }
    std::string message(int) const override
    {
        return "no program opened the other end of the pipe within " +
               std::to_string(PipePeerWait.count()) + " seconds";
    }
};

#ifdef _WIN32
// How long a held target is waited for: up to about two seconds.
constexpr int ReplaceAttempts = 40;
constexpr DWORD ReplaceRetryMilliseconds = 50;

using Handle = HANDLE;
const Handle NoHandle = INVALID_HANDLE_VALUE;

std::error_code LastError()
{
    return {static_cast<int>(GetLastError()), std::system_category()};
}

std::uint32_t ProcessId()
{
    return GetCurrentProcessId();
}

void CloseHandleOf(Handle handle)
{
    CloseHandle(handle);
}

bool WriteBytes(Handle handle, const char* bytes, std::size_t size, std::error_code& error)
{
    while (size > 0)
    {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(handle, bytes, chunk, &written, nullptr))
        {
            error = LastError();
            return false;
        }
        bytes += written;
        size -= written;
    }
    return true;
}

// Every write sets the file's time already.
void Touch(Handle) {}
#else
using Handle = int;
constexpr Handle NoHandle = -1;

std::error_code LastError()
{
    return {errno, std::system_category()};
}

std::uint32_t ProcessId()
{
    return static_cast<std::uint32_t>(getpid());
}

void CloseHandleOf(Handle handle)
{
    close(handle);
}

bool WriteBytes(Handle handle, const char* bytes, std::size_t size, std::error_code& error)
{
    while (size > 0)
    {
        const ssize_t written = ::write(handle, bytes, size);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            error = LastError();
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// A file system that keeps the time of a file written from afar by its own
// clock may not move it with each write.
void Touch(Handle handle)
{
    futimens(handle, nullptr);
}
#endif

// Closes a file on every way out.
class COpenFile
{
public:
    explicit COpenFile(Handle handle = NoHandle) : m_handle(handle) {}
    ~COpenFile() { Reset(); }
    COpenFile(const COpenFile&) = delete;
    COpenFile& operator=(const COpenFile&) = delete;

    Handle Get() const { return m_handle; }
    bool IsOpen() const { return m_handle != NoHandle; }
    void Reset(Handle handle = NoHandle)
    {
        if (IsOpen())
            CloseHandleOf(m_handle);
        m_handle = handle;
    }

private:
    Handle m_handle;
};

// Hands each piece straight to the file: the writer gathers them. The first
// failure is kept, with the system's reason, and ends the writing.
class CFileSink : public CTextSink
{
public:
    explicit CFileSink(Handle handle) : m_handle(handle) {}

    bool Write(const char* bytes, std::size_t size) override
    {
        if (m_error || !WriteBytes(m_handle, bytes, size, m_error))
            return false;
        StartWriteBack(size);
        if (const auto now = std::chrono::steady_clock::now(); now - m_touched >= TouchInterval)
        {
            Touch(m_handle);
            m_touched = now;
        }
        return true;
    }
    const std::error_code& Error() const { return m_error; }

private:
#ifdef __linux__
    // Sets the disk to work on what is written so far, every megabyte, so
    // that the flush before the rename waits for the last of them only. A file
    // that cannot do so (a pipe) is written all the same.
    void StartWriteBack(std::size_t size)
    {
        m_unstarted += size;
        if (m_unstarted < WriteBackBytes)
            return;
        sync_file_range(m_handle, static_cast<off_t>(m_started), static_cast<off_t>(m_unstarted),
                        SYNC_FILE_RANGE_WRITE);
        m_started += m_unstarted;
        m_unstarted = 0;
    }

    std::uint64_t m_started = 0;
    std::uint64_t m_unstarted = 0;
#else
    void StartWriteBack(std::size_t) {}
#endif

    Handle m_handle;
    std::error_code m_error;
    std::chrono::steady_clock::time_point m_touched = std::chrono::steady_clock::now();
};

// Fills the file through `write`; the failure, with its reason, if any. A
// failed piece fails the file even when `write` went on regardless.
WholeFileResult Fill(Handle handle, const std::function<bool(CTextSink&)>& write)
{
    CFileSink sink(handle);
    if (write(sink) && !sink.Error())
        return {};
    return {WholeFileStatus::NotWritten, sink.Error()};
}

#ifdef _WIN32
// The names Windows gives its devices, in any folder: NUL, CON, COM1 and the
// like, and anything below \\.\. (With an extension, "nul.rvg", the name is a
// device on some versions only, where it does not show as a regular file.)
bool IsDeviceName(const fs::path& path)
{
    const std::wstring& full = path.native();
    if (full.starts_with(L"\\\\.\\") || full.starts_with(L"//./"))
        return true;
    std::wstring name = path.filename().native();
    while (!name.empty() && (name.back() == L' ' || name.back() == L'.'))
        name.pop_back();
    for (wchar_t& c : name)
        c = static_cast<wchar_t>(std::towupper(c));
    if (name == L"CON" || name == L"NUL" || name == L"PRN" || name == L"AUX" || name == L"CONIN$" ||
        name == L"CONOUT$")
        return true;
    return name.size() == 4 && (name.starts_with(L"COM") || name.starts_with(L"LPT")) &&
           name[3] >= L'1' && name[3] <= L'9';
}
#else
// The descriptor of this process that a name stands for: /dev/stdout and the
// like, /dev/fd/N and /proc/self/fd/N. Such a name is opened as the
// descriptor: followed as a link, it would name the file behind it, which
// would then be replaced rather than written where the descriptor stands.
std::optional<int> DescriptorOf(const fs::path& path)
{
    const std::string name = path.lexically_normal().string();
    static constexpr std::pair<std::string_view, int> Standard[] = {
        {"/dev/stdin", 0}, {"/dev/stdout", 1}, {"/dev/stderr", 2}};
    for (const auto& [standard, descriptor] : Standard)
    {
        if (name == standard)
            return descriptor;
    }
    const std::string own = "/proc/" + std::to_string(getpid()) + "/fd/";
    for (const std::string_view folder :
         {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/"),
          std::string_view("/proc/thread-self/fd/"), std::string_view(own)})
    {
        if (!name.starts_with(folder))
            continue;
        int descriptor = 0;
        const char* const first = name.data() + folder.size();
        const char* const last = name.data() + name.size();
        const auto [end, error] = std::from_chars(first, last, descriptor);
        if (error == std::errc() && end == last && first != last)
            return descriptor;
    }
    return std::nullopt;
}
#endif

// Whether a name is written where it stands rather than replaced: a
// descriptor's name, or a Windows device.
bool IsStreamName(const fs::path& path)
{
#ifdef _WIN32
    return IsDeviceName(path);
#else
    return DescriptorOf(path).has_value();
#endif
}

// The file a name stands for once the links on the way are followed, so that a
// link's own file is replaced and the link stays; a link to nothing yet names
// the file it will make. A stream's name is not followed further.
fs::path Resolved(fs::path path)
{
    std::error_code error;
    for (int hop = 0;
         hop < LinkHops && !IsStreamName(path) && fs::is_symlink(fs::symlink_status(path, error));
         ++hop)
    {
        const fs::path link = fs::read_symlink(path, error);
        if (error)
            break;
        path = link.is_absolute() ? link : path.parent_path() / link;
    }
    return path;
}

// A temporary file name of this process, with fresh random digits.
std::string TemporaryName(std::mt19937_64& random)
{
    char digits[16];
    const auto end =
        std::to_chars(digits, digits + sizeof digits, random() & 0xFFFFFFFFFFFF, 36).ptr;
    return std::string(TemporaryPrefix) + std::to_string(ProcessId()) + "-" +
           std::string(digits, end) + std::string(TemporarySuffix);
}

// The process id in a temporary file name, or nothing when the name is not one.
std::optional<std::uint32_t> WriterOf(const std::string& name)
{
    if (!name.starts_with(TemporaryPrefix) || !name.ends_with(TemporarySuffix))
        return std::nullopt;
    std::uint32_t id = 0;
    const char* const first = name.data() + TemporaryPrefix.size();
    const auto [end, error] = std::from_chars(first, name.data() + name.size(), id);
    if (error != std::errc() || end == first || *end != '-')
        return std::nullopt;
    return id;
}

// Whether a leftover was last written long enough ago to be no running writer's.
bool IsOldEnough(const fs::path& file)
{
    std::error_code error;
    const fs::file_time_type written = fs::last_write_time(file, error);
    return !error && fs::file_time_type::clock::now() - written >= LeftoverAge;
}

#ifdef _WIN32
// The old file's permissions are kept; Windows gives a new file its folder's access.
struct KeptState
{
    std::optional<fs::perms> permissions;
};

// Only a regular file, not written for a while; opening it with nobody else
// allowed in fails while the run that writes it holds it open, and a file
// nobody holds goes when it is closed.
void RemoveLeftover(const fs::path& file, std::uint32_t)
{
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(file, error)) || !IsOldEnough(file))
        return;
    CloseHandleOf(CreateFileW(file.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// Created exclusively; while it is open, no other run can open it to remove it,
// but it can be renamed, and read once it has its final name.
Handle CreateTemporary(const fs::path& file)
{
    return CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A file that may not be written (read-only, or denied to the user) stays
// refused, although its folder would take a new one. One that another program
// holds open for a moment is no refusal: the rename waits for it.
std::error_code WritableError(const fs::path& file)
{
    COpenFile opened(CreateFileW(file.c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (opened.IsOpen() || GetLastError() == ERROR_SHARING_VIOLATION)
        return {};
    return LastError();
}

std::optional<KeptState> StateToKeep(const fs::path&, const fs::file_status& existing)
{
    return KeptState{existing.permissions()};
}

WholeFileResult OpenInPlace(const fs::path& file, COpenFile& opened)
{
    opened.Reset(CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!opened.IsOpen())
        return {WholeFileStatus::NotOpened, LastError()};
    return {};
}

// The data reaches the disk before the rename does, and the rename before the call returns.
std::error_code Complete(COpenFile& file, const fs::path& temporary, const fs::path& target,
                         const std::optional<KeptState>&, std::string&)
{
    if (!FlushFileBuffers(file.Get()))
        return LastError();
    // A target that another program holds open for a moment (a scanner, or another
    // run looking at it) cannot be replaced until it lets go.
    for (int attempt = 0;; ++attempt)
    {
        if (MoveFileExW(temporary.c_str(), target.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return {};
        const DWORD error = GetLastError();
        if (attempt == ReplaceAttempts ||
            (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION))
            return {static_cast<int>(error), std::system_category()};
        Sleep(ReplaceRetryMilliseconds);
    }
}

void RemoveTemporary(const fs::path& temporary)
{
    DeleteFileW(temporary.c_str());
}

bool IsNameTaken(const std::error_code& error)
{
    return error.value() == ERROR_FILE_EXISTS || error.value() == ERROR_ALREADY_EXISTS;
}
#else
// What a replaced file keeps: its permissions, its owner and its group.
struct KeptState
{
    fs::perms permissions;
    uid_t owner;
    gid_t group;
};

// Only a temporary file as the writer makes it (a regular file of the user's,
// for the owner only), whose writer is gone, which no run holds locked and
// which nothing has written for a while; anything else of that name is
// someone else's.
void RemoveLeftover(const fs::path& file, std::uint32_t writer)
{
    if (writer == ProcessId() || kill(static_cast<pid_t>(writer), 0) == 0 || errno == EPERM)
        return;
    const COpenFile opened(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat status;
    if (!opened.IsOpen() || fstat(opened.Get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != geteuid() || (status.st_mode & 07777) != 0600 || !IsOldEnough(file) ||
        flock(opened.Get(), LOCK_EX | LOCK_NB) != 0)
        return;
    // The name must still stand for the file looked at.
    struct stat named;
    if (lstat(file.c_str(), &named) == 0 && named.st_dev == status.st_dev &&
        named.st_ino == status.st_ino)
        unlink(file.c_str());
}

// Created exclusively, for the owner only, and locked at once.
Handle CreateTemporary(const fs::path& file)
{
    const Handle handle = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (handle != NoHandle)
        flock(handle, LOCK_EX | LOCK_NB);
    return handle;
}

std::error_code WritableError(const fs::path& file)
{
    const COpenFile opened(open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK));
    return opened.IsOpen() ? std::error_code() : LastError();
}

std::optional<KeptState> StateToKeep(const fs::path& file, const fs::file_status& existing)
{
    struct stat status;
    if (stat(file.c_str(), &status) != 0)
        return std::nullopt;
    return KeptState{existing.permissions(), status.st_uid, status.st_gid};
}

// A pipe is opened without waiting for a reader, which may never come; it is
// waited for a few seconds. Once open the file is written as any other.
WholeFileResult OpenInPlace(const fs::path& file, COpenFile& opened)
{
    const auto deadline = std::chrono::steady_clock::now() + PipePeerWait;
    for (;;)
    {
        opened.Reset(open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK));
        if (opened.IsOpen())
            break;
        if (errno != ENXIO)
            return {WholeFileStatus::NotOpened, LastError()};
        struct stat status;
        if (stat(file.c_str(), &status) != 0 || !S_ISFIFO(status.st_mode))
            return {WholeFileStatus::NotOpened, std::error_code(ENXIO, std::system_category())};
        if (std::chrono::steady_clock::now() >= deadline)
            return {WholeFileStatus::NotOpened, NoPeerError()};
        std::this_thread::sleep_for(PeerRetry);
    }
    const int flags = fcntl(opened.Get(), F_GETFL);
    if (flags < 0 || fcntl(opened.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return {WholeFileStatus::NotOpened, LastError()};
    return {};
}

// A user's or group's name, or its number when it has none.
std::string OwnerName(uid_t owner, gid_t group)
{
    std::string text;
    std::vector<char> buffer(16384);
    struct passwd user;
    struct passwd* foundUser = nullptr;
    text = getpwuid_r(owner, &user, buffer.data(), buffer.size(), &foundUser) == 0 && foundUser
               ? std::string(foundUser->pw_name)
               : std::to_string(owner);
    struct group entry;
    struct group* foundGroup = nullptr;
    text += ':';
    text += getgrgid_r(group, &entry, buffer.data(), buffer.size(), &foundGroup) == 0 && foundGroup
                ? std::string(foundGroup->gr_name)
                : std::to_string(group);
    return text;
}

// Gives the new file the old one's owner and group, or its group alone, as far
// as the system lets this user; a notice tells whose the file now is when
// neither could be kept.
void KeepOwner(Handle file, const KeptState& kept, const std::string& shownPath,
               std::string& notice)
{
    struct stat status;
    if (fstat(file, &status) != 0 || (status.st_uid == kept.owner && status.st_gid == kept.group))
        return;
    if (fchown(file, kept.owner, kept.group) == 0)
        return;
    const bool groupKept =
        status.st_gid == kept.group || fchown(file, static_cast<uid_t>(-1), kept.group) == 0;
    const gid_t group = groupKept ? kept.group : status.st_gid;
    notice = shownPath + " now belongs to " + OwnerName(status.st_uid, group) +
             "; it belonged to " + OwnerName(kept.owner, kept.group);
}

// The permissions a new file gets from this process: all but the mask's.
fs::perms NewFilePermissions()
{
    // Read once: setting the mask to read it is not safe while other threads make files.
    static const mode_t mask = []
    {
        const mode_t old = umask(077);
        umask(old);
        return old;
    }();
    return static_cast<fs::perms>(0666 & ~mask);
}

// The data reaches the disk before the rename, and the rename before the call
// returns. The file keeps the owner-only mode of a temporary file (by which a
// leftover is told) until just before the rename, after the long flush; its
// new owner and mode reach the disk with the folder's flush. The owner goes
// first: changing it may take the set-id bits away.
std::error_code Complete(COpenFile& file, const fs::path& temporary, const fs::path& target,
                         const std::optional<KeptState>& kept, std::string& notice)
{
    if (fsync(file.Get()) != 0)
        return LastError();
    if (kept)
        KeepOwner(file.Get(), *kept, FileName(target), notice);
    const fs::perms mode = kept ? kept->permissions : NewFilePermissions();
    if (fchmod(file.Get(), static_cast<mode_t>(mode)) != 0 ||
        rename(temporary.c_str(), target.c_str()) != 0)
        return LastError();
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    // Some file systems cannot flush a folder; the file is in place all the same.
    const COpenFile opened(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (opened.IsOpen())
        fsync(opened.Get());
    return {};
}

void RemoveTemporary(const fs::path& temporary)
{
    unlink(temporary.c_str());
}

bool IsNameTaken(const std::error_code& error)
{
    return error.value() == EEXIST;
}

#endif

// The names of the temporary files being written, kept ready for a signal (on
// Windows, a console's Ctrl+C or its closing) that ends the process: its
// handler may only remove them, so they wait in fixed slots. A name too long
// for a slot is not kept ready.
constexpr std::size_t PreparedSlots = 16;
constexpr std::size_t PreparedNameChars = 4096;
enum PreparedState : int
{
    StateFree,
    StateFilling,
    StateReady,
};
struct PreparedSlot
{
    std::atomic<int> state{StateFree};
    fs::path::value_type name[PreparedNameChars];
};
static_assert(std::atomic<int>::is_always_lock_free);
PreparedSlot g_prepared[PreparedSlots];

void RemovePrepared()
{
    for (PreparedSlot& slot : g_prepared)
    {
        // By the system's own call: making a path would allocate.
        if (slot.state.load() == StateReady)
#ifdef _WIN32
            DeleteFileW(slot.name);
#else
            unlink(slot.name);
#endif
    }
}

#ifdef _WIN32
// A file still open goes once the process ends and closes it.
BOOL WINAPI RemovePreparedOnControl(DWORD)
{
    RemovePrepared();
    // The next handler, the system's, ends the process.
    return FALSE;
}

// Once per process.
void PrepareSignals()
{
    static const bool prepared = SetConsoleCtrlHandler(RemovePreparedOnControl, TRUE) != 0;
    static_cast<void>(prepared);
}
#else
extern "C" void RemovePreparedAndEnd(int signal)
{
    const int savedErrno = errno;
    RemovePrepared();
    errno = savedErrno;
    // The handler was reset on entry: the signal now ends the process as it
    // would have, once the handler returns.
    raise(signal);
}

// Once per process: the signals that end a process remove the temporary files
// first, where nobody else (nohup, the dialog's toolkit) has a use for them;
// a file size limit makes the write fail with its reason instead of ending the
// process.
void PrepareSignals()
{
    static const bool prepared = []
    {
        struct sigaction handler;
        std::memset(&handler, 0, sizeof handler);
        handler.sa_handler = RemovePreparedAndEnd;
        handler.sa_flags = SA_RESETHAND;
        sigemptyset(&handler.sa_mask);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        {
            struct sigaction old;
            if (sigaction(signal, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) &&
                old.sa_handler == SIG_DFL)
                sigaction(signal, &handler, nullptr);
        }
        struct sigaction old;
        if (sigaction(SIGXFSZ, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) &&
            old.sa_handler == SIG_DFL)
            signal(SIGXFSZ, SIG_IGN);
        return true;
    }();
    static_cast<void>(prepared);
}
#endif

// Keeps a temporary file's name ready for the signal handler while it lasts.
class CPreparedName
{
public:
    explicit CPreparedName(const fs::path& file)
    {
        const auto& name = file.native();
        if (name.size() >= PreparedNameChars)
            return;
        for (PreparedSlot& slot : g_prepared)
        {
            int expected = StateFree;
            if (!slot.state.compare_exchange_strong(expected, StateFilling))
                continue;
            std::copy(name.c_str(), name.c_str() + name.size() + 1, slot.name);
            slot.state.store(StateReady);
            m_slot = &slot;
            return;
        }
    }
    ~CPreparedName()
    {
        if (m_slot != nullptr)
            m_slot->state.store(StateFree);
    }
    CPreparedName(const CPreparedName&) = delete;
    CPreparedName& operator=(const CPreparedName&) = delete;

private:
    PreparedSlot* m_slot = nullptr;
};

// A temporary file of this run: kept ready for the signals that end the
// process, and removed on every way out (an exception included) but the
// rename that makes it the target.
class CTemporaryFile
{
public:
    explicit CTemporaryFile(fs::path name) : m_name(std::move(name)), m_prepared(m_name) {}
    ~CTemporaryFile()
    {
        m_file.Reset();
        if (m_created && !m_renamed)
            RemoveTemporary(m_name);
    }
    CTemporaryFile(const CTemporaryFile&) = delete;
    CTemporaryFile& operator=(const CTemporaryFile&) = delete;

    // False, with the system's reason, when the name is taken or the folder refuses it.
    bool Create(std::error_code& error)
    {
        m_file.Reset(CreateTemporary(m_name));
        m_created = m_file.IsOpen();
        if (!m_created)
            error = LastError();
        return m_created;
    }
    COpenFile& File() { return m_file; }
    const fs::path& Name() const { return m_name; }
    void SetRenamed() { m_renamed = true; }

private:
    const fs::path m_name;
    const CPreparedName m_prepared;
    COpenFile m_file;
    bool m_created = false;
    bool m_renamed = false;
};

void RemoveLeftovers(const fs::path& folder)
{
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error))
    {
        if (const auto writer = WriterOf(FileName(entry->path().filename())))
            RemoveLeftover(entry->path(), *writer);
    }
}

// What tells one file from another: its number on its volume, and, for a
// volume reached another way (a second mount passes the number through but
// gives a volume of its own), its size and the time it was last written.
struct Identity
{
    std::uint64_t volume = 0;
    std::uint64_t number = 0;
    std::uint64_t size = 0;
    std::int64_t written = 0;
    std::int64_t writtenFraction = 0;
    bool regular = false;

    bool IsSameAs(const Identity& other) const
    {
        if (number != other.number)
            return false;
        return volume == other.volume ||
               (regular && other.regular && size == other.size && written == other.written &&
                writtenFraction == other.writtenFraction);
    }
};

#ifdef _WIN32
// Nothing when the file cannot be opened.
std::optional<Identity> IdentityOf(const fs::path& file)
{
    const COpenFile opened(
        CreateFileW(file.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION information;
    if (!opened.IsOpen() || !GetFileInformationByHandle(opened.Get(), &information))
        return std::nullopt;
    Identity identity;
    identity.volume = information.dwVolumeSerialNumber;
    identity.number = (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
    identity.size = (std::uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow;
    identity.written = (std::int64_t{information.ftLastWriteTime.dwHighDateTime} << 32) |
                       information.ftLastWriteTime.dwLowDateTime;
    identity.regular = !(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    return identity;
}

// Windows takes names that differ in letter case only, or in trailing dots and
// blanks, for the same name.
bool IsSameName(const fs::path& first, const fs::path& second)
{
    const auto key = [](const fs::path& path)
    {
        std::wstring text;
        for (const fs::path& part : path)
        {
            std::wstring name = part.native();
            while (name.size() > 1 && name != L".." && (name.back() == L'.' || name.back() == L' '))
                name.pop_back();
            text += name;
            text += L'\\';
        }
        return text;
    };
    const std::wstring firstKey = key(first);
    const std::wstring secondKey = key(second);
    return CompareStringOrdinal(firstKey.data(), static_cast<int>(firstKey.size()),
                                secondKey.data(), static_cast<int>(secondKey.size()),
                                TRUE) == CSTR_EQUAL;
}
#else
std::optional<Identity> IdentityOf(const fs::path& file)
{
    struct stat status;
    if (stat(file.c_str(), &status) != 0)
        return std::nullopt;
    Identity identity;
    identity.volume = static_cast<std::uint64_t>(status.st_dev);
    identity.number = static_cast<std::uint64_t>(status.st_ino);
    identity.size = static_cast<std::uint64_t>(status.st_size);
    identity.written = static_cast<std::int64_t>(status.st_mtim.tv_sec);
    identity.writtenFraction = static_cast<std::int64_t>(status.st_mtim.tv_nsec);
    identity.regular = S_ISREG(status.st_mode);
    return identity;
}

bool IsSameName(const fs::path& first, const fs::path& second)
{
    return first == second;
}
#endif

// Writes where the name stands: a device, a pipe, a descriptor.
WholeFileResult WriteInPlace(const fs::path& file, const std::function<bool(CTextSink&)>& write)
{
    COpenFile opened;
#ifndef _WIN32
    // The descriptor itself, so that the file behind it is written as it was
    // opened (appended to, after `>>`).
    if (const std::optional<int> descriptor = DescriptorOf(file))
    {
        const int flags = fcntl(*descriptor, F_GETFL);
        if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY)
            return {WholeFileStatus::NotOpened, std::error_code(EBADF, std::system_category())};
        opened.Reset(fcntl(*descriptor, F_DUPFD_CLOEXEC, 0));
        if (!opened.IsOpen())
            return {WholeFileStatus::NotOpened, LastError()};
        return Fill(opened.Get(), write);
    }
#endif
    if (const WholeFileResult result = OpenInPlace(file, opened); !result.Written())
        return result;
    return Fill(opened.Get(), write);
}
} // namespace

std::error_code NoPeerError()
{
    static const CNoPeerCategory category;
    return {1, category};
}

bool IsStandardOutput(const std::string& path)
{
#ifdef _WIN32
    static_cast<void>(path);
    return false;
#else
    return DescriptorOf(Resolved(FilePath(path))) == 1;
#endif
}

bool IsSameFile(const std::string& first, const std::string& second)
{
    const fs::path paths[] = {FilePath(first), FilePath(second)};
    const auto identity = IdentityOf(paths[0]);
    if (identity)
    {
        if (const auto other = IdentityOf(paths[1]))
            return identity->IsSameAs(*other);
    }
    std::error_code error;
    const auto resolved = [&error](const fs::path& path)
    { return fs::weakly_canonical(fs::absolute(Resolved(path), error), error); };
    const fs::path firstResolved = resolved(paths[0]);
    const fs::path secondResolved = resolved(paths[1]);
    return !error && IsSameName(firstResolved, secondResolved);
}

WholeFileResult WriteWholeFile(const std::string& path,
                               const std::function<bool(CTextSink&)>& write)
{
    PrepareSignals();
    const fs::path target = Resolved(FilePath(path));
    if (IsStreamName(target))
        return WriteInPlace(target, write);
    std::error_code error;
    const fs::file_status existing = fs::status(target, error);
    if (fs::is_directory(existing))
        return {WholeFileStatus::NotOpened, std::make_error_code(std::errc::is_a_directory)};
    // A device, a pipe or a socket cannot be replaced.
    if (fs::exists(existing) && !fs::is_regular_file(existing))
        return WriteInPlace(target, write);
    std::optional<KeptState> kept;
    if (fs::exists(existing))
    {
        if (const std::error_code refused = WritableError(target))
            return {WholeFileStatus::NotOpened, refused};
        kept = StateToKeep(target, existing);
    }

    const fs::path folder = target.parent_path();
    RemoveLeftovers(folder.empty() ? fs::path(".") : folder);
    std::mt19937_64 random(std::random_device{}());
    std::optional<CTemporaryFile> temporary;
    for (int attempt = 0; attempt < NameAttempts; ++attempt)
    {
        temporary.emplace(folder / FilePath(TemporaryName(random)));
        if (temporary->Create(error))
            break;
        temporary.reset();
        if (!IsNameTaken(error))
            break;
    }
    if (!temporary)
        return {WholeFileStatus::NotOpened, error};

    WholeFileResult result = Fill(temporary->File().Get(), write);
    if (result.Written())
    {
        if (const std::error_code failed =
                Complete(temporary->File(), temporary->Name(), target, kept, result.notice))
            result = {WholeFileStatus::NotWritten, failed};
        else
            temporary->SetRenamed();
    }
    return result;
}
