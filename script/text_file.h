#pragma once

#include "script/byte_scan.h"
#include "script/progress.h"
#include "script/status_list.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// The most bytes an input may hold: more than any save a game writes or any
// setup file, and short of what a reader's counts and offsets can take. A
// larger input is refused before it is read in; a stream is read up to it.
constexpr std::uint64_t MaxInputBytes = std::uint64_t{2} << 30;

// Common base of every file the tool reads: the input, the current character
// and the counters the readers report.
//
// The whole input is read into memory when it is opened and handed out one
// byte at a time from there, so the readers' per-byte logic pays no stream call
// per byte and a token is always a view of the buffer.
class CTextFile
{
public:
    CTextFile();
    virtual ~CTextFile();
    CTextFile(const CTextFile&) = delete;
    CTextFile& operator=(const CTextFile&) = delete;

    // Opens in binary: bytes arrive exactly as stored. The input is read
    // whole at once; a read failure shows when the reading gets there. An
    // input that opens starts the line, error and byte counts again. An input
    // larger than MaxInputBytes, or a pipe that no program writes to within a
    // few seconds, does not open; a stream is read no further than its first
    // NUL byte, where the reading ends anyway.
    bool OpenInput(const std::string& path, CStatusList& status);
    void CloseInput();
    bool IsInputOpen() const { return m_input != nullptr; }

    // Told how far reading the input and writing the file have come, and asked
    // between pieces whether to stop (nothing is then read, or written).
    void SetProgress(CProgress* progress) { m_progress = progress; }
    // The reading of the input that opened last was stopped: it reads as empty.
    bool InputCancelled() const { return m_inputCancelled; }

    // Reads the next byte, which Current() then gives; 0 marks the end of the
    // input, so a NUL byte inside a file ends its reading too, reported and
    // counted.
    void ReadChar()
    {
        if (m_next == m_end)
        {
            EndInput();
            return;
        }
        m_current = *m_next++;
        ++m_bytes;
        if (m_current == 0)
            StopAtNul();
    }

    // Prints "Line N: message" for the first eleven errors of a load; does not
    // count. N is the line an editor shows for the byte the reader stands at
    // (at the end of the input, the last byte).
    void ReportError(const std::string& message);
    // Reports "Unexpected character 'c'" and counts it.
    void ReportUnexpected(char c);
    // Reports and counts.
    void ReportAndCount(const std::string& message)
    {
        ReportError(message);
        CountError();
    }
    // Adds one to the error count; the count saturates instead of overflowing.
    void CountError();

    // The byte the reader stands at (0 at the end of the input); the lines
    // the readers counted, the errors counted, and the bytes read so far.
    char Current() const { return m_current; }
    std::uint32_t Line() const { return m_line; }
    std::int32_t Errors() const { return m_errors; }
    std::uint64_t BytesRead() const { return m_bytes; }

    // The error lines of the last load as they were printed, with those past
    // the printed ones, up to a bound; the line of the first; empty and 0 when
    // it read without an error line.
    const std::vector<std::string>& ErrorLines() const { return m_errorLog; }
    std::uint32_t FirstErrorLine() const { return m_firstErrorLine; }
    // The last load stopped at a NUL byte, leaving the rest of the file out.
    bool StoppedAtNul() const { return m_stoppedAtNul; }
    // When more errors were counted than printed (by a load or a conversion),
    // one line after the printed ones says so, and where the status list finds
    // them all.
    void ReportHiddenErrors(CStatusList& status);

    // Where error lines go: the given stream, or else the status list the file
    // is being read or converted with (which shows them among its lines).
    void SetReportStream(std::ostream& out) { m_report = &out; }

    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

    static bool IsBlank(char c) { return c == ' ' || c == '\t'; }
    // 0 is the end of the input, which ends the last line like a line break.
    static bool IsLineEnd(char c) { return c == '\n' || c == '\r' || c == 0; }

    // As `while (keep(m_current)) { text->push_back(m_current); ReadChar(); }`
    // (nothing kept for a null text), the run taken at once. `keep` must refuse
    // 0, the end of the input.
    template <typename Keep> void ReadWhile(Keep keep, std::string* text)
    {
        const std::string_view run = TakeWhile(keep);
        if (text != nullptr)
            text->append(run);
    }

    // As ReadWhile, but gives the kept bytes as a view of the input, valid
    // until the input is closed.
    template <typename Keep> std::string_view TakeWhile(Keep keep)
    {
        if (!keep(m_current))
            return {};
        const char* start = m_next - 1;
        const char* run = m_next;
        while (run != m_end && keep(*run))
            ++run;
        m_bytes += static_cast<std::uint64_t>(run - m_next);
        m_next = run;
        ReadChar();
        return {start, static_cast<std::size_t>(run - start)};
    }

    void SkipBlanks()
    {
        if (!IsBlank(m_current))
            return;
        // Indentation comes in runs of blanks, looked at eight bytes at a time.
        const char* run = m_next;
        if constexpr (std::endian::native == std::endian::little)
        {
            while (m_end - run >= 8)
            {
                const std::uint64_t others = byte_scan::NonBlankBytes(byte_scan::Load8(run));
                if (others != 0)
                {
                    run += std::countr_zero(others) / 8;
                    break;
                }
                run += 8;
            }
        }
        while (run != m_end && IsBlank(*run))
            ++run;
        m_bytes += static_cast<std::uint64_t>(run - m_next);
        m_next = run;
        ReadChar();
    }
    // Up to, not including, the line end.
    void SkipToLineEnd()
    {
        ReadWhile([](char c) { return !IsLineEnd(c); }, nullptr);
    }
    // A CR LF or LF CR pair is one break, and so is a run of LFs without a CR
    // (or of CRs without an LF): blank lines of an LF-only file are not counted.
    void ConsumeLineBreak()
    {
        // A lone LF, the usual case, is one byte.
        if (m_current == '\n' && m_next != m_end && *m_next != '\n' && *m_next != '\r')
            ReadChar();
        else
            ConsumeLineBreaks();
    }

protected:
    // Counted by CountError, read by Errors(); the readers reset it for each load.
    std::int32_t m_errors = 0;

    // Prints one error line, bytes a terminal would act on escaped, for the
    // first eleven errors; does not count.
    void PrintErrorLine(const std::string& line);

    // Sends the error lines to a status list while a load or a conversion runs.
    class CErrorLinesTo
    {
    public:
        CErrorLinesTo(CTextFile& file, CStatusList& status) : m_file(file)
        {
            m_file.m_errorLines = &status;
        }
        ~CErrorLinesTo() { m_file.m_errorLines = nullptr; }
        CErrorLinesTo(const CErrorLinesTo&) = delete;
        CErrorLinesTo& operator=(const CErrorLinesTo&) = delete;

    private:
        CTextFile& m_file;
    };

    // The whole input as read, and whether its reading failed before the end.
    std::string_view InputBytes() const { return {m_buffer.get(), m_size}; }
    bool InputFailed() const { return m_inputFailed; }
    // Reads [begin, end) of memory another file holds as if it were the whole
    // input; the memory must outlive the reading.
    void ReadPart(const char* begin, const char* end);
    // Hands the memory of the whole pages of the input within [begin, end)
    // back to the system, for a reader done with them: they read as zeros
    // afterwards. Only the input of a file that RereadInput can read again is
    // given back; true when any of it was. Safe on several threads at once.
    bool ReleaseInput(const char* begin, const char* end) const;
    // Reads the file again from its start, for a reader that needs the input
    // it gave back; a file that cannot be read again reads as a read failure.
    void RereadInput();

    std::uint32_t m_line = 0;
    // 64 bits so that the byte count of a large file never wraps or prints negative.
    std::uint64_t m_bytes = 0;
    char m_current = 0;
    // The unread part of the input; m_current is the byte before m_next.
    const char* m_next = nullptr;
    const char* m_end = nullptr;
    CProgress* m_progress = nullptr;

private:
    struct CloseFile
    {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    // Reads the whole input from the stream, by its size when it has one;
    // false when it is larger than MaxInputBytes.
    bool ReadWholeInput();
    // Reads the rest of the input into a buffer of `room` bytes whose first
    // `size` are read already, growing it as needed, and keeps it as m_buffer;
    // false when it is larger than MaxInputBytes.
    bool ReadInput(std::unique_ptr<char[]> buffer, std::size_t room, std::size_t size);
    // At the end of the input, which shows a read failure once and counts it
    // as an error: the rest of the file is left out.
    void EndInput();
    // Nothing after a NUL byte is read, as after the end of the file; the user
    // is told, since the rest of the file is left out.
    void StopAtNul();
    void ConsumeLineBreaks();
    // The editor's line of the byte the reader stands at.
    std::uint32_t EditorLine();
    // Writes an error line wherever error lines go, however many came before.
    void WriteErrorLine(const std::string& line);
    // Keeps an error line, of the given editor's line, for the lines of the last load.
    void KeepErrorLine(const std::string& text, std::uint32_t line);

    // A C stream, because it tells exactly how many bytes arrived before a read failed.
    std::unique_ptr<std::FILE, CloseFile> m_input;
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_size = 0;
    // The input was read by its size from a file that seeks.
    bool m_rereadable = false;
    bool m_inputFailed = false;
    // The system's error of the failed reading; 0 when it gave none.
    int m_readError = 0;
    bool m_inputEnded = false;
    bool m_inputCancelled = false;
    // Where the input being read starts and ends, and how many line breaks lie
    // before m_countedTo: error lines count on from the last one.
    const char* m_inputStart = nullptr;
    const char* m_inputEnd = nullptr;
    const char* m_countedTo = nullptr;
    std::uint32_t m_breaksCounted = 0;
    std::ostream* m_report = nullptr;
    CStatusList* m_errorLines = nullptr;
    std::vector<std::string> m_errorLog;
    std::uint32_t m_firstErrorLine = 0;
    bool m_stoppedAtNul = false;
};
