#include "convert/data_check.h"
#include "convert/node_queries.h"
#include "convert/save_converter.h"

void CSaveConverter::ReadSaveHeader()
{
    CScriptNode* source = m_sourceRoot.get();
    if (source == nullptr)
        return;
    m_sourceName = FindFirst(source, "name", 1);
    if (m_sourceName == nullptr)
        CountConversionError("the save has no \"name\"");

    // Only checked: a save without a complete start date is not one the game wrote.
    if (CScriptNode* globaldata = FindFirst(source, "globaldata", 0); globaldata == nullptr)
        CountConversionError("the save has no \"globaldata\"");
    else if (CScriptNode* startdate = FindFirst(globaldata, "startdate", 0); startdate == nullptr)
        CountConversionError("the save's \"globaldata\" has no \"startdate\"");
    else
    {
        for (const char* part : {"year", "month", "day"})
        {
            if (FindFirst(startdate, part, 0) == nullptr)
                CountConversionError(std::string("the save's \"startdate\" has no \"") + part +
                                     "\"");
        }
    }

    m_sourceHeader = FindFirst(source, "header", 0);
    if (m_sourceHeader == nullptr)
    {
        CountConversionError("the save has no \"header\"");
        return;
    }
    m_sourceSelectable = FindFirst(m_sourceHeader, "selectable", 0);
    if (m_sourceSelectable == nullptr)
        CountConversionError("the save's \"header\" has no \"selectable\"");
}

void CSaveConverter::ReadStartYear()
{
    const std::optional<double> year =
        FirstNumber(FindFirst(m_sourceRoot.get(), "startyear", DepthUnlimited));
    if (!year)
        return;
    // The later the campaign starts, the more the Selmark side has grown.
    if (*year == 1795 || *year == 1773)
        m_yearFactor = 2.0;
    else if (*year == 1683 || *year == 1700)
        m_yearFactor = 1.5;
}

void CSaveConverter::BuildSelectable(CScriptNode* selectable)
{
    if (m_sourceSelectable == nullptr)
        return;
    // Each selectable tag looks up both headers' direct entries.
    const CFirstMatchIndex sourceHeader(m_sourceHeader, 0);
    CFirstMatchIndex targetHeader(m_targetHeader, 0);
    for (const CNodeText& word : Words(m_sourceSelectable))
    {
        if (!WithinBudget())
            return;
        const std::string tag = word.Text();
        if (const auto mapped = m_tagMap.find(tag); mapped != m_tagMap.end())
        {
            selectable->AddString(KindWords, mapped->second);
            AddHeaderCountry(tag, true, sourceHeader, targetHeader);
        }
        else if (m_mergeMap.count(tag) != 0)
        {
            // The mother's tag is listed when the country loop creates the mother.
            AddHeaderCountry(tag, false, sourceHeader, targetHeader);
        }
    }
}

void CSaveConverter::AddHeaderCountry(const std::string& tag, bool mapped,
                                      const CFirstMatchIndex& sourceHeader,
                                      CFirstMatchIndex& targetHeader)
{
    if (sourceHeader.Find(tag) == nullptr)
        return;
    const std::string& target = MapValue(mapped ? m_tagMap : m_mergeMap, tag);
    if (targetHeader.Find(target) == nullptr)
        targetHeader.Add(target, m_targetHeader->AddBlock(target));
}

void CSaveConverter::SetPopTotal(std::int32_t total)
{
    CScriptNode* pop = FindFirst(TargetRoot(), "pop", 1);
    if (pop == nullptr)
        return;
    // A "pop" of the template's own comes first and would take the total,
    // leaving the entry the conversion added without a value.
    if (pop != m_targetPop && m_targetHeader != nullptr)
    {
        CountConversionError(pop == m_targetHeader ? NamedPopText(m_targetHeader->Name())
                                                   : HoldsPopText(m_targetHeader->Name()));
        return;
    }
    pop->AddNumber(total);
}
