#include "script/text_file.h"

#include <filesystem>
#include <iostream>
#include <limits>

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
    m_input.reset(std::fopen(path.c_str(), "rb"));
    m_inputEnded = false;
    std::error_code error;
    m_inputSize =
        std::filesystem::is_regular_file(path, error) ? std::filesystem::file_size(path, error) : 0;
    if (error)
        m_inputSize = 0;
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
    m_buffer.reset();
    m_bufferSize = 0;
    m_inputSize = 0;
    m_next = m_end = nullptr;
}

bool CTextFile::FillBuffer()
{
    if (m_inputEnded || !m_input)
        return false;
    // After a failed read nothing more is read, even if the stream would deliver again.
    if (!std::ferror(m_input.get()))
    {
        // A file of known size comes in one read of one byte more than it
        // holds, which also finds its end; anything else in blocks. Later
        // reads reuse the buffer.
        const std::size_t wanted =
            m_inputSize > 0 &&
                    m_inputSize < std::numeric_limits<std::size_t>::max() - InputBlockSize
                ? static_cast<std::size_t>(m_inputSize) + 1
                : InputBlockSize;
        if (m_bufferSize == 0)
        {
            m_buffer.reset();
            m_buffer = std::make_unique_for_overwrite<char[]>(wanted);
            m_bufferSize = wanted;
        }
        m_inputSize = 0;
        const std::size_t got = std::fread(m_buffer.get(), 1, m_bufferSize, m_input.get());
        if (got > 0)
        {
            // Bytes that arrived before a failure are read; the failure shows at the next fill.
            m_next = m_buffer.get();
            m_end = m_next + got;
            return true;
        }
    }
    m_inputEnded = true;
    if (std::ferror(m_input.get()))
        *m_report << "File input error at " << m_bytes << " bytes.\n";
    return false;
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
    ReportError(std::string("Unexpected character '") + c + "'");
    CountError();
}

void CTextFile::CountError()
{
    if (m_errors < std::numeric_limits<std::int32_t>::max())
        ++m_errors;
}
