#include "provinces/province_map.h"

#include <utility>

bool CProvinceMap::Load(const std::string& path, CStatusList& status)
{
    status.AddLine("Loading " + path);
    if (!OpenInput(path, status))
        return false;
    const CErrorLinesTo errorLines(*this, status);

    ReadChar();
    SkipBlanks();
    while (m_current != 0)
    {
        ReadLine();
        ConsumeLineBreak();
        SkipBlanks();
    }
    CloseInput();
    ReportHiddenErrors(status);

    status.AddLine("There were " + std::to_string(m_errors) + " errors during loading.");
    status.AddLine(std::to_string(m_provinces.size()) + " provinces were loaded.");
    status.AddLine("");
    return true;
}

const ProvinceEntry* CProvinceMap::Lookup(std::int32_t id) const
{
    // The conversion to 16 bits wraps, matching how the file's numbers were stored.
    const std::int16_t key = static_cast<std::int16_t>(id);
    if (key >= 0)
    {
        const auto slot = static_cast<std::size_t>(key);
        return slot < m_index.size() ? m_index[slot] : nullptr;
    }
    const auto found = m_provinces.find(key);
    return found == m_provinces.end() ? nullptr : &found->second;
}

void CProvinceMap::RemoveAll()
{
    m_provinces.clear();
    m_index.clear();
}

// Reads one line up to, not including, its line break, and stores its entry if
// the line is complete.
void CProvinceMap::ReadLine()
{
    ++m_line;
    LineState state = ExpectOrvaneId;
    std::int16_t orvaneId = 0;
    ProvinceEntry entry;

    while (!IsLineEnd(m_current))
    {
        if (m_current == '#')
        {
            SkipToLineEnd();
            break;
        }
        state = ReadField(state, orvaneId, entry);
        SkipBlanks();
    }

    if (state != ExpectMoreIds)
        return;
    const auto [stored, added] = m_provinces.try_emplace(orvaneId, std::move(entry));
    if (!added)
    {
        ReportAndCount("Orvane province ID occurs multiple times!");
        return;
    }
    if (orvaneId >= 0)
    {
        const auto slot = static_cast<std::size_t>(orvaneId);
        if (slot >= m_index.size())
            m_index.resize(slot + 1, nullptr);
        m_index[slot] = &stored->second;
    }
}

CProvinceMap::LineState CProvinceMap::ReadField(LineState state, std::int16_t& orvaneId,
                                                ProvinceEntry& entry)
{
    switch (state)
    {
    case ExpectOrvaneId:
        if (IsDigit(m_current))
        {
            orvaneId = ReadNumber();
            return ExpectStateName;
        }
        ReportAndCount("Expected: Orvane ID");
        break;
    case ExpectStateName:
        if (m_current == '"')
        {
            ReadChar();
            entry.stateName = ReadName();
            if (m_current == '"')
                ReadChar();
            else
            {
                // The name ran to the end of the line, so no number follows
                // and the line yields nothing.
                ReportAndCount("\" was missing at end of name.");
            }
            return ExpectFirstId;
        }
        ReportAndCount("Expected: State name.");
        break;
    case ExpectFirstId:
    case ExpectMoreIds:
        if (IsDigit(m_current))
        {
            entry.targetIds.push_back(ReadNumber());
            return ExpectMoreIds;
        }
        if (state == ExpectFirstId)
            ReportAndCount("Expected: Selmark ID");
        else
        {
            // The line already maps somewhere, so it is kept with the numbers
            // read so far and the slip is only a warning.
            ReportError("Warning: Expected Selmark ID.");
        }
        break;
    }
    SkipToLineEnd();
    return state;
}

// Reads a run of digits of any length. Accumulating modulo 2^16 in an unsigned
// type keeps exactly the low 16 bits of its value and cannot overflow.
std::int16_t CProvinceMap::ReadNumber()
{
    std::uint16_t value = 0;
    while (IsDigit(m_current))
    {
        value = static_cast<std::uint16_t>(value * 10u + static_cast<unsigned>(m_current - '0'));
        ReadChar();
    }
    return static_cast<std::int16_t>(value);
}

// Collects the name after its opening quote, stopping at the closing quote or
// at the end of the line, whichever comes first.
std::string CProvinceMap::ReadName()
{
    std::string name;
    while (m_current != '"' && !IsLineEnd(m_current))
    {
        name += m_current;
        ReadChar();
    }
    return name;
}
