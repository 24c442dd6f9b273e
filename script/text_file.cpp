#include "script/text_file.h"

#include <filesystem>
#include <iostream>
#include <limits>
#include <string>

namespace
{
constexpr std::size_t InputBlockSize = 1 << 20;
constexpr std::int32_t ErrorsPrinted = 11;
} // namespace

CTextFile::CTextFile() : m_report(&std::cout) {}

CTextFile::~CTextFile() = default;

bool CTextFile::OpenInput(const std::string& path, CStatusList& status)
{
    CloseInput();
    // A folder opens as a stream on some systems and then fails at its first
    // read, which would look like an empty file.
    std::error_code error;
    if (!std::filesystem::is_directory(path, error))
        m_input.reset(std::fopen(path.c_str(), "rb"));
    m_inputEnded = false;
    m_current = 0;
    if (!m_input)
    {
        status.AddLine("Could not open " + path + " for input");
        return false;
    }
    return true;
}

bool CTextFile::OpenOutput(const std::string& path, CStatusList& status)
{
    return OpenOutput(path, path, status);
}

bool CTextFile::OpenOutput(const std::string& path, const std::string& shownPath,
                           CStatusList& status)
{
    if (m_output.is_open())
        m_output.close();
    m_output.clear();
    m_output.open(path, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!m_output.is_open())
    {
        status.AddLine("Could not open " + shownPath + " for output");
        return false;
    }
    return true;
}

void CTextFile::CloseInput()
{
    m_input.reset();
    m_buffer.clear();
    m_buffer.shrink_to_fit();
    m_next = m_end = nullptr;
}

bool CTextFile::FillBuffer()
{
    if (m_inputEnded || !m_input)
        return false;
    // After a failed read nothing more is read, even if the stream would deliver again.
    if (!std::ferror(m_input.get()))
    {
        // One block, reused for every read: it stays in the caches, where a
        // buffer of a large file's size would cost fresh pages on every load.
        if (m_buffer.size() != InputBlockSize)
            m_buffer.resize(InputBlockSize);
        const std::size_t got = std::fread(m_buffer.data(), 1, m_buffer.size(), m_input.get());
        if (got > 0)
        {
            // Bytes that arrived before a failure are read; the failure shows at the next fill.
            m_next = m_buffer.data();
            m_end = m_next + got;
            return true;
        }
    }
    m_inputEnded = true;
    if (std::ferror(m_input.get()))
        *m_report << "File input error at " << m_bytes << " bytes.\n";
    return false;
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
