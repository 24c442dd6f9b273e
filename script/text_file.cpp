#include "script/text_file.h"

#include "script/file_path.h"
#include "script/parallel.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iostream>
#include <limits>
#include <string>
#include <thread>

namespace
{
// Where the reading of an input without a size (a pipe) starts.
constexpr std::size_t FirstReadSize = std::size_t{1} << 16;
constexpr std::int32_t ErrorsPrinted = 11;
// A large file is read in slices of at least this size on up to SliceThreads
// threads: most of reading it is filling fresh pages, which one thread does at
// a third of the speed of several.
constexpr std::size_t SliceBytes = std::size_t{8} << 20;
constexpr std::size_t SliceThreads = 8;

// Reads the first `size` bytes of the file at `path` into `buffer`, in slices
// on several threads, each through a stream of its own. False when the file is
// too small to gain from it, or when any slice did not arrive whole; the
// caller then reads it in one piece, where a failure shows as it always did.
bool ReadSlices(const std::string& path, char* buffer, std::size_t size)
{
    const std::size_t slices = std::min(
        {size / SliceBytes, SliceThreads, std::size_t{std::thread::hardware_concurrency()}});
    // std::fseek takes a long.
    if (slices < 2 || size > static_cast<std::size_t>(std::numeric_limits<long>::max()))
        return false;
    const std::size_t sliceSize = (size + slices - 1) / slices;
    std::atomic<bool> whole{true};
    const auto readSlice = [&](std::size_t slice)
    {
        const std::size_t begin = slice * sliceSize;
        const std::size_t count = std::min(size, begin + sliceSize) - begin;
        std::FILE* file = OpenForReading(path);
        bool read = file != nullptr && std::fseek(file, static_cast<long>(begin), SEEK_SET) == 0 &&
                    std::fread(buffer + begin, 1, count, file) == count;
        if (file != nullptr)
            read = std::fclose(file) == 0 && read;
        // The first slice short stops the rest: the file is read again anyway.
        if (!read)
            whole = false;
        return read;
    };
    ForEachOnThreads(slices, slices, readSlice);
    return whole;
}
} // namespace

CTextFile::CTextFile() : m_report(&std::cout) {}

CTextFile::~CTextFile() = default;

bool CTextFile::OpenInput(const std::string& path, CStatusList& status)
{
    CloseInput();
    // A folder opens as a stream on some systems and then fails at its first
    // read, which would look like an empty file.
    std::error_code error;
    const std::filesystem::path file = FilePath(path);
    if (!std::filesystem::is_directory(file, error))
        m_input.reset(OpenForReading(path));
    m_inputEnded = false;
    m_current = 0;
    if (!m_input)
    {
        status.AddLine("Could not open " + path + " for input");
        return false;
    }
    // A file is read by its size, one byte more showing its end; anything
    // without a size (or a file that grew) by doubling the room.
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    const bool sized = !error && size != 0;
    const std::size_t room = sized ? static_cast<std::size_t>(size) + 1 : FirstReadSize;
    // Without zeroing: every byte handed out was read.
    auto buffer = std::make_unique_for_overwrite<char[]>(room);
    // After slices the stream goes on from their end, to see the end of the
    // file or what it has grown by.
    const bool sliced = sized && ReadSlices(path, buffer.get(), room - 1) &&
                        std::fseek(m_input.get(), static_cast<long>(room - 1), SEEK_SET) == 0;
    ReadInput(std::move(buffer), room, sliced ? room - 1 : 0);
    return true;
}

bool CTextFile::OpenOutput(const std::string& path, CStatusList& status)
{
    if (m_output.is_open())
        m_output.close();
    m_output.clear();
    m_output.open(FilePath(path), std::ios::out | std::ios::binary | std::ios::trunc);
    if (!m_output.is_open())
    {
        status.AddLine("Could not open " + path + " for output");
        return false;
    }
    return true;
}

void CTextFile::CloseInput()
{
    m_input.reset();
    m_buffer.reset();
    m_size = 0;
    m_inputFailed = false;
    m_next = m_end = nullptr;
}

void CTextFile::ReadPart(const char* begin, const char* end)
{
    CloseInput();
    m_next = begin;
    m_end = end;
    m_inputEnded = false;
    m_current = 0;
}

void CTextFile::ReadInput(std::unique_ptr<char[]> buffer, std::size_t room, std::size_t size)
{
    for (;;)
    {
        size += std::fread(buffer.get() + size, 1, room - size, m_input.get());
        // Short of the room at the end or at a failure; bytes that arrived
        // before a failure are read, and nothing after it.
        if (size < room)
            break;
        auto grown = std::make_unique_for_overwrite<char[]>(room * 2);
        std::memcpy(grown.get(), buffer.get(), size);
        buffer = std::move(grown);
        room *= 2;
    }
    m_inputFailed = std::ferror(m_input.get()) != 0;
    m_buffer = std::move(buffer);
    m_size = size;
    m_next = m_buffer.get();
    m_end = m_next + size;
}

void CTextFile::EndInput()
{
    m_current = 0;
    if (m_inputEnded)
        return;
    m_inputEnded = true;
    if (m_inputFailed)
        *m_report << "File input error at " << m_bytes << " bytes.\n";
}

void CTextFile::StopAtNul()
{
    m_next = m_end = nullptr;
    m_inputEnded = true;
    // The line may already have ended, so the byte's place is told as well.
    if (m_errors < ErrorsPrinted)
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

void CTextFile::ReportError(const std::string& message)
{
    if (m_errors >= ErrorsPrinted)
        return;
    *m_report << "Line " << m_line << ": " << message << "\n";
}

void CTextFile::ReportUnexpected(char c)
{
    // Built only when it is printed: a file of random bytes has millions of these.
    if (m_errors < ErrorsPrinted)
        ReportError(std::string("Unexpected character '") + c + "'");
    CountError();
}

void CTextFile::CountError()
{
    if (m_errors < std::numeric_limits<std::int32_t>::max())
        ++m_errors;
}
