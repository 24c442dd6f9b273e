#include "script/whole_file.h"

#include "script/file_path.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string_view>
#include <tuple>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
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

// The file a name stands for once the links on the way are followed, so that a
// link's own file is replaced and the link stays; a link to nothing yet names
// the file it will make.
fs::path Resolved(fs::path path)
{
    std::error_code error;
    for (int hop = 0; hop < LinkHops && fs::is_symlink(fs::symlink_status(path, error)); ++hop)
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

#ifdef _WIN32
// Opening with nobody else allowed in fails while the run that writes it holds it
// open; a file nobody holds goes when it is closed.
void RemoveLeftover(const fs::path& file, std::uint32_t)
{
    CloseHandleOf(CreateFileW(file.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_DELETE_ON_CLOSE, nullptr));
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

Handle OpenInPlace(const fs::path& file)
{
    return CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The data reaches the disk before the rename does, and the rename before the call returns.
std::error_code Complete(COpenFile& file, const fs::path& temporary, const fs::path& target,
                         const std::optional<fs::perms>&)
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
// A leftover of a run still alive stays; so does one that another run holds
// locked (a run in another process space whose id means nothing here).
void RemoveLeftover(const fs::path& file, std::uint32_t writer)
{
    if (writer == ProcessId() || kill(static_cast<pid_t>(writer), 0) == 0 || errno == EPERM)
        return;
    const COpenFile opened(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (opened.IsOpen() && flock(opened.Get(), LOCK_EX | LOCK_NB) == 0)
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

Handle OpenInPlace(const fs::path& file)
{
    return open(file.c_str(), O_WRONLY | O_CLOEXEC);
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

// The data reaches the disk before the rename, and the rename before the call returns.
std::error_code Complete(COpenFile& file, const fs::path& temporary, const fs::path& target,
                         const std::optional<fs::perms>& permissions)
{
    const fs::perms mode = permissions ? *permissions : NewFilePermissions();
    if (fchmod(file.Get(), static_cast<mode_t>(mode)) != 0 || fsync(file.Get()) != 0 ||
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

#ifdef _WIN32
// The volume and the number of the file on it; nothing when it cannot be opened.
std::optional<std::tuple<DWORD, DWORD, DWORD>> IdentityOf(const fs::path& file)
{
    const COpenFile opened(
        CreateFileW(file.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION information;
    if (!opened.IsOpen() || !GetFileInformationByHandle(opened.Get(), &information))
        return std::nullopt;
    return std::tuple(information.dwVolumeSerialNumber, information.nFileIndexHigh,
                      information.nFileIndexLow);
}
#else
// The device and the inode.
std::optional<std::pair<dev_t, ino_t>> IdentityOf(const fs::path& file)
{
    struct stat status;
    if (stat(file.c_str(), &status) != 0)
        return std::nullopt;
    return std::pair(status.st_dev, status.st_ino);
}
#endif

WholeFileResult WriteInPlace(const fs::path& file, const std::function<bool(CTextSink&)>& write)
{
    const COpenFile opened(OpenInPlace(file));
    if (!opened.IsOpen())
        return {WholeFileStatus::NotOpened, LastError()};
    return Fill(opened.Get(), write);
}
} // namespace

bool IsSameFile(const std::string& first, const std::string& second)
{
    const fs::path paths[] = {FilePath(first), FilePath(second)};
    const auto identity = IdentityOf(paths[0]);
    if (identity && IdentityOf(paths[1]))
        return identity == IdentityOf(paths[1]);
    std::error_code error;
    const auto resolved = [&error](const fs::path& path)
    { return fs::weakly_canonical(fs::absolute(Resolved(path), error), error); };
    const fs::path firstResolved = resolved(paths[0]);
    const fs::path secondResolved = resolved(paths[1]);
    return !error && firstResolved == secondResolved;
}

WholeFileResult WriteWholeFile(const std::string& path,
                               const std::function<bool(CTextSink&)>& write)
{
    const fs::path target = Resolved(FilePath(path));
    std::error_code error;
    const fs::file_status existing = fs::status(target, error);
    if (fs::is_directory(existing))
        return {WholeFileStatus::NotOpened, std::make_error_code(std::errc::is_a_directory)};
    // A device or a pipe cannot be replaced.
    if (fs::exists(existing) && !fs::is_regular_file(existing))
        return WriteInPlace(target, write);
    std::optional<fs::perms> permissions;
    if (fs::exists(existing))
    {
        if (const std::error_code refused = WritableError(target))
            return {WholeFileStatus::NotOpened, refused};
        permissions = existing.permissions();
    }

    const fs::path folder = target.parent_path();
    RemoveLeftovers(folder.empty() ? fs::path(".") : folder);
    std::mt19937_64 random(std::random_device{}());
    fs::path temporary;
    COpenFile file;
    for (int attempt = 0; attempt < NameAttempts && !file.IsOpen(); ++attempt)
    {
        temporary = folder / FilePath(TemporaryName(random));
        file.Reset(CreateTemporary(temporary));
        if (!file.IsOpen() && !IsNameTaken(error = LastError()))
            break;
    }
    if (!file.IsOpen())
        return {WholeFileStatus::NotOpened, error};

    WholeFileResult result = Fill(file.Get(), write);
    if (result.Written())
    {
        if (const std::error_code failed = Complete(file, temporary, target, permissions))
            result = {WholeFileStatus::NotWritten, failed};
    }
    file.Reset();
    if (!result.Written())
        RemoveTemporary(temporary);
    return result;
}
