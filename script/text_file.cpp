#include "script/text_file.h"

#include "script/file_path.h"
#include "script/parallel.h"
#include "script/portable.h"
#include "script/whole_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{
// Where the reading of an input without a size (a pipe) starts.
constexpr std::size_t FirstReadSize = std::size_t{1} << 16;
constexpr std::int32_t ErrorsPrinted = 11;
// Error lines kept for the report beyond the printed ones; a file of random
// bytes would otherwise keep millions.
constexpr std::size_t ErrorsKept = 1000;
// A large file is read in slices of at least this size on up to SliceThreads
// threads: most of reading it is filling fresh pages, which one thread does at
// a third of the speed of several.
constexpr std::size_t SliceBytes = std::size_t{8} << 20;
constexpr std::size_t SliceThreads = 8;
// A read that a watcher follows is told, and can be stopped, after each piece
// of this size.
constexpr std::size_t ProgressPieceBytes = std::size_t{1} << 20;

// Whether the error that follows `counted` ones is still kept (and so worth
// building its line for).
bool IsErrorKept(std::int32_t counted)
{
    return counted >= 0 && static_cast<std::size_t>(counted) < ErrorsKept;
}

#ifdef _WIN32
// Reads `count` bytes at `offset` of the open file, through a duplicate of the
// stream's handle that the thread closes itself; the offset goes with each
// call, so nothing depends on the stream's position.
bool ReadAt(std::FILE* file, char* buffer, std::size_t count, std::uint64_t offset)
{
    HANDLE handle = nullptr;
    const HANDLE process = GetCurrentProcess();
    if (!DuplicateHandle(process, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))), process,
                         &handle, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return false;
    bool read = true;
    while (read && count > 0)
    {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
        read = ReadFile(handle, buffer, chunk, &got, &at) && got > 0;
        buffer += got;
        count -= got;
        offset += got;
    }
    CloseHandle(handle);
    return read;
}

// The size of the file that is open, not of whatever has its name by now.
std::optional<std::uint64_t> SizeOf(std::FILE* file)
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))), &size))
        return std::nullopt;
    return static_cast<std::uint64_t>(size.QuadPart);
}
#else
bool ReadAt(std::FILE* file, char* buffer, std::size_t count, std::uint64_t offset)
{
    while (count > 0)
    {
        const ssize_t got = pread(fileno(file), buffer, count, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        buffer += got;
        count -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

std::optional<std::uint64_t> SizeOf(std::FILE* file)
{
    struct stat status;
    if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return static_cast<std::uint64_t>(status.st_size);
}

// Opens a pipe without waiting for a writer, which may never come, and waits
// for its first bytes a few seconds; then a pipe with no writer fails, with
// the reason, and one whose writer is only slow is read as any other.
std::FILE* OpenPipeForReading(const std::string& path, std::error_code& error)
{
    const int handle = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (handle < 0)
    {
        error = {errno, std::system_category()};
        return nullptr;
    }
    pollfd waiting{handle, POLLIN, 0};
    int ready = 0;
    do
        ready =
            poll(&waiting, 1, static_cast<int>(std::chrono::milliseconds(PipePeerWait).count()));
    while (ready < 0 && errno == EINTR);
    // Without a writer the pipe reads as ended; with a silent one, as empty
    // for now. A byte that came meanwhile goes back to the stream.
    char first = 0;
    const ssize_t got = ready == 0 ? read(handle, &first, 1) : -1;
    const int flags = fcntl(handle, F_GETFL);
    std::FILE* file = nullptr;
    if (got != 0 && flags >= 0 && fcntl(handle, F_SETFL, flags & ~O_NONBLOCK) == 0)
        file = fdopen(handle, "rb");
    if (file == nullptr)
    {
        error = got == 0 ? NoPeerError() : std::error_code(errno, std::system_category());
        close(handle);
        return nullptr;
    }
    if (got == 1)
        std::ungetc(static_cast<unsigned char>(first), file);
    return file;
}
#endif

// Opens the named file for reading; a pipe is waited for a few seconds only.
std::FILE* OpenInputFile(const std::string& path, std::error_code& error)
{
#ifndef _WIN32
    struct stat status;
    if (stat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode))
        return OpenPipeForReading(path, error);
#else
    static_cast<void>(error);
#endif
    return OpenForReading(path);
}

// Reads the first `size` bytes of the open file into `buffer`, in slices on
// several threads, each at its own offset of that one file, so that a file
// renamed over the name meanwhile is not mixed in. False when the file is too
// small to gain from it, or when any slice did not arrive whole; the caller
// then reads it in one piece, where a failure shows as it always did.
bool ReadSlices(std::FILE* file, char* buffer, std::size_t size, CProgress* progress)
{
    const std::size_t slices = std::min(
        {size / SliceBytes, SliceThreads, std::size_t{std::thread::hardware_concurrency()}});
    // The stream goes on from the slices' end with std::fseek, which takes a long.
    if (slices < 2 || size > static_cast<std::size_t>(std::numeric_limits<long>::max()))
        return false;
    const std::size_t sliceSize = (size + slices - 1) / slices;
    std::atomic<bool> whole{true};
    const auto readSlice = [&](std::size_t slice)
    {
        const std::size_t begin = slice * sliceSize;
        const std::size_t count = std::min(size, begin + sliceSize) - begin;
        const std::size_t piece = progress ? ProgressPieceBytes : count;
        for (std::size_t at = 0; at < count && whole; at += piece)
        {
            const std::size_t part = std::min(piece, count - at);
            // The first slice short stops the rest: the file is read again anyway.
            if ((progress && progress->IsCancelled()) ||
                !ReadAt(file, buffer + begin + at, part, begin + at))
                whole = false;
            else if (progress)
                progress->AddDone(part);
        }
        return whole.load();
    };
    ForEachOnThreads(slices, slices, readSlice);
    return whole;
}

// The line with each byte below 0x20, and 0x7F, as \x and two hex digits,
// so that no byte of a damaged file moves the cursor or starts an escape
// sequence on the user's terminal.
std::string EscapeControlBytes(const std::string& line)
{
    constexpr char Hex[] = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(line.size());
    for (const char c : line)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F)
        {
            escaped.push_back(c);
            continue;
        }
        escaped += "\\x";
        escaped.push_back(Hex[byte >> 4]);
        escaped.push_back(Hex[byte & 0xF]);
    }
    return escaped;
}
} // namespace

CTextFile::CTextFile() = default;

CTextFile::~CTextFile() = default;

bool CTextFile::OpenInput(const std::string& path, CStatusList& status)
{
    CloseInput();
    // A folder opens as a stream on some systems and then fails at its first
    // read, which would look like an empty file.
    std::error_code error;
    const std::filesystem::path file = FilePath(path);
    const bool folder = std::filesystem::is_directory(file, error);
    errno = 0;
    // Set for a pipe that no program writes to.
    std::error_code reason;
    if (!folder)
        m_input.reset(OpenInputFile(path, reason));
    // Taken before anything else can change it.
    const int openError = folder ? static_cast<int>(std::errc::is_a_directory) : errno;
    m_inputEnded = false;
    m_inputCancelled = false;
    m_current = 0;
    if (!m_input)
    {
        status.AddLine("Could not open " + path + " for input");
        // The system's words for it, as a failed save gives them.
        if (reason)
            status.AddLine("Reason: " + reason.message());
        else if (openError != 0)
            status.AddLine("Reason: " + std::generic_category().message(openError));
        return false;
    }
    if (!ReadWholeInput())
    {
        CloseInput();
        status.AddLine("Could not read " + path + ": it holds more than " +
                       std::to_string(MaxInputBytes >> 30) +
                       " GiB, more than any save or setup file");
        return false;
    }
    m_line = 0;
    m_errors = 0;
    m_bytes = 0;
    m_errorLog.clear();
    m_firstErrorLine = 0;
    m_stoppedAtNul = false;
    return true;
}

bool CTextFile::ReadWholeInput()
{
    // A file is read by its size, one byte more showing its end; anything
    // without a size (or a file that grew) by doubling the room.
    const std::optional<std::uint64_t> size = SizeOf(m_input.get());
    if (size && *size > MaxInputBytes)
        return false;
    const bool sized = size && *size != 0 && *size < std::numeric_limits<std::size_t>::max();
    const std::size_t room = sized ? static_cast<std::size_t>(*size) + 1 : FirstReadSize;
    if (m_progress)
        m_progress->Begin(CProgress::StageLoading, sized ? *size : 0);
    // Without zeroing: every byte handed out was read.
    auto buffer = MakeUniqueForOverwrite<char[]>(room);
    // After slices the stream goes on from their end, to see the end of the
    // file or what it has grown by.
    const bool sliced = sized && ReadSlices(m_input.get(), buffer.get(), room - 1, m_progress) &&
                        std::fseek(m_input.get(), static_cast<long>(room - 1), SEEK_SET) == 0;
    // A stream that tells where it stands can seek back to its start.
    m_rereadable = sized && (sliced || std::ftell(m_input.get()) >= 0);
    return ReadInput(std::move(buffer), room, sliced ? room - 1 : 0);
}

bool CTextFile::ReleaseInput(const char* begin, const char* end) const
{
#ifdef _WIN32
    // The heap's pages stay in the working set whatever is said of them.
    static_cast<void>(begin);
    static_cast<void>(end);
    return false;
#else
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (!m_rereadable || pageSize <= 0)
        return false;
    const auto page = static_cast<std::uintptr_t>(pageSize);
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) & ~(page - 1);
    const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(end) & ~(page - 1);
    if (last <= first)
        return false;
    // The buffer is private memory of this process: its pages come back zeroed if touched.
    return madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) == 0;
#endif
}

void CTextFile::RereadInput()
{
    m_buffer.reset();
    m_size = 0;
    std::clearerr(m_input.get());
    // A file that has grown past the bound since reads as a read failure.
    if (std::fseek(m_input.get(), 0, SEEK_SET) == 0 && ReadWholeInput())
        return;
    // Nothing to read, and a failure where the reading gets there.
    m_buffer = MakeUniqueForOverwrite<char[]>(1);
    m_next = m_end = m_inputStart = m_inputEnd = m_countedTo = m_buffer.get();
    m_breaksCounted = 0;
    m_inputFailed = true;
    m_readError = errno;
}

void CTextFile::CloseInput()
{
    m_input.reset();
    m_buffer.reset();
    m_size = 0;
    m_rereadable = false;
    m_inputFailed = false;
    m_readError = 0;
    m_next = m_end = nullptr;
    m_inputStart = m_inputEnd = m_countedTo = nullptr;
    m_breaksCounted = 0;
}

void CTextFile::ReadPart(const char* begin, const char* end)
{
    CloseInput();
    m_next = begin;
    m_end = end;
    m_inputEnded = false;
    m_current = 0;
    m_inputStart = m_countedTo = begin;
    m_inputEnd = end;
    m_breaksCounted = 0;
}

bool CTextFile::ReadInput(std::unique_ptr<char[]> buffer, std::size_t room, std::size_t size)
{
    // Room for one byte past the bound, which shows an input that exceeds it.
    constexpr std::size_t MostRoom = static_cast<std::size_t>(MaxInputBytes) + 1;
    for (std::size_t searched = size;;)
    {
        if (m_progress && m_progress->IsCancelled())
        {
            m_inputCancelled = true;
            size = 0;
            break;
        }
        const std::size_t wanted =
            m_progress ? std::min(room - size, ProgressPieceBytes) : room - size;
        const std::size_t got = std::fread(buffer.get() + size, 1, wanted, m_input.get());
        size += got;
        if (m_progress)
            m_progress->SetDone(size);
        // Short at the end or at a failure; bytes that arrived before a
        // failure are read, and nothing after it.
        if (got < wanted)
            break;
        if (size < room)
            continue;
        if (size > MaxInputBytes)
            return false;
        // Nothing after a NUL byte is read, so a stream of them (/dev/zero)
        // is not read on.
        if (std::memchr(buffer.get() + searched, 0, size - searched) != nullptr)
            break;
        searched = size;
        const std::size_t grownRoom = std::min(room * 2, MostRoom);
        auto grown = MakeUniqueForOverwrite<char[]>(grownRoom);
        std::memcpy(grown.get(), buffer.get(), size);
        buffer = std::move(grown);
        room = grownRoom;
    }
    m_inputFailed = std::ferror(m_input.get()) != 0;
    m_readError = m_inputFailed ? errno : 0;
    m_buffer = std::move(buffer);
    m_size = size;
    m_next = m_buffer.get();
    m_end = m_next + size;
    m_inputStart = m_countedTo = m_next;
    m_inputEnd = m_end;
    m_breaksCounted = 0;
    return true;
}

void CTextFile::EndInput()
{
    m_current = 0;
    if (m_inputEnded)
        return;
    m_inputEnded = true;
    if (!m_inputFailed)
        return;
    const std::string failure = "File input error at " + std::to_string(m_bytes) + " bytes.";
    WriteErrorLine(failure);
    // The system's words for it, as for a file that cannot be opened.
    if (m_readError != 0)
        WriteErrorLine("Reason: " + std::generic_category().message(m_readError));
    // What the failed read left out counts as damage, as after a NUL byte.
    KeepErrorLine(failure, EditorLine());
    CountError();
}

void CTextFile::StopAtNul()
{
    // The reader stays at the NUL byte, which is where its error lines point.
    m_end = m_next;
    m_inputEnded = true;
    m_stoppedAtNul = true;
    // The line may already have ended, so the byte's place is told as well.
    ReportError("A NUL byte (byte " + std::to_string(m_bytes) +
                ") ends the reading; the rest of the file is left out.");
    CountError();
}

void CTextFile::ConsumeLineBreaks()
{
    bool sawLf = false;
    bool sawCr = false;
    while ((m_current == '\n' || m_current == '\r') && !(sawLf && sawCr))
    {
        (m_current == '\n' ? sawLf : sawCr) = true;
        ReadChar();
    }
}

std::uint32_t CTextFile::EditorLine()
{
    if (m_inputStart == nullptr)
        return m_line;
    // The byte the reader stands at is the one before m_next; at the end of
    // the input that is the last byte.
    const char* at = m_next != nullptr && m_next != m_inputStart ? m_next - 1 : m_inputStart;
    if (at < m_countedTo)
    {
        m_countedTo = m_inputStart;
        m_breaksCounted = 0;
    }
    // Every LF ends a line, and every CR that no LF follows: CR LF, a lone LF
    // and a lone CR are one break each.
    const std::string_view run(m_countedTo, static_cast<std::size_t>(at - m_countedTo));
    std::size_t breaks = static_cast<std::size_t>(std::count(run.begin(), run.end(), '\n'));
    for (std::size_t cr = run.find('\r'); cr != std::string_view::npos; cr = run.find('\r', cr + 1))
    {
        const char* next = m_countedTo + cr + 1;
        if (next == m_inputEnd || *next != '\n')
            ++breaks;
    }
    m_breaksCounted += static_cast<std::uint32_t>(breaks);
    m_countedTo = at;
    return m_breaksCounted + 1;
}

void CTextFile::PrintErrorLine(const std::string& line)
{
    if (m_errors < ErrorsPrinted)
        WriteErrorLine(line);
}

void CTextFile::WriteErrorLine(const std::string& line)
{
    const std::string escaped = EscapeControlBytes(line);
    if (m_report != nullptr)
        *m_report << escaped << '\n';
    else if (m_errorLines != nullptr)
        m_errorLines->AddErrorLine(escaped);
    else
        std::cout << escaped << '\n';
}

void CTextFile::ReportError(const std::string& message)
{
    if (!IsErrorKept(m_errors))
        return;
    const std::uint32_t line = EditorLine();
    const std::string text = "Line " + std::to_string(line) + ": " + message;
    PrintErrorLine(text);
    KeepErrorLine(text, line);
}

void CTextFile::KeepErrorLine(const std::string& text, std::uint32_t line)
{
    if (m_errorLog.empty())
        m_firstErrorLine = line;
    if (m_errorLog.size() < ErrorsKept)
        m_errorLog.push_back(EscapeControlBytes(text));
}

void CTextFile::ReportHiddenErrors(CStatusList& status)
{
    if (m_errors <= ErrorsPrinted)
        return;
    const std::string where = status.ErrorListHint();
    const std::string line = std::to_string(ErrorsPrinted) + " of " + std::to_string(m_errors) +
                             " error lines are shown" + (where.empty() ? "" : "; " + where);
    if (m_report != nullptr)
        *m_report << line << '\n';
    else
        status.AddErrorLine(line);
}

void CTextFile::ReportUnexpected(char c)
{
    // Built only when it is kept: a file of random bytes has millions of these.
    if (IsErrorKept(m_errors))
        ReportError(std::string("Unexpected character '") + c + "'");
    CountError();
}

void CTextFile::CountError()
{
    if (m_errors < std::numeric_limits<std::int32_t>::max())
        ++m_errors;
}
