#include "script/text_file.h"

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
    if (m_input.is_open())
        m_input.close();
    m_input.clear();
    m_input.open(path, std::ios::in | std::ios::binary);
    m_next = m_end = nullptr;
    m_inputFailed = false;
    m_current = 0;
    if (!m_input.is_open())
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
    m_input.close();
    m_buffer.clear();
    m_buffer.shrink_to_fit();
    m_next = m_end = nullptr;
}

bool CTextFile::FillBuffer()
{
    if (m_inputFailed || !m_input.is_open())
        return false;
    if (m_input.good())
    {
        if (m_buffer.size() != InputBlockSize)
            m_buffer.resize(InputBlockSize);
        m_input.read(m_buffer.data(), static_cast<std::streamsize>(m_buffer.size()));
        const auto got = static_cast<std::size_t>(m_input.gcount());
        if (got > 0)
        {
            m_next = m_buffer.data();
            m_end = m_next + got;
            return true;
        }
    }
    // Nothing more arrives after the end or a failed read, so the reading ends here.
    m_inputFailed = true;
    if (m_input.bad() || !m_input.eof())
        *m_report << "File input error at " << m_bytes << " bytes.\n";
    return false;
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
