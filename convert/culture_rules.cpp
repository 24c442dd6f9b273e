/*
 * Picks a culture name from the country's culture and a source or table culture. CityCulture tries
 * fixed rules on names and province numbers first, and only then the groups of the culture table.
 * Both choices look groups up through CultureGroup, which rebuilds the shared cache in
 * m_cultureGroups when the table changes, so it has to run before GroupLists.
 */
#include "convert/node_queries.h"
#include "convert/save_converter.h"

#include <algorithm>
#include <initializer_list>

namespace
{
struct Range
{
    std::int32_t first;
    std::int32_t last;
};

bool InRanges(std::int32_t province, std::initializer_list<Range> ranges)
{
    return std::any_of(ranges.begin(), ranges.end(),
                       [province](const Range& range)
                       { return province >= range.first && province <= range.last; });
}

// Where French and English settlers became Canadians.
bool IsCanada(std::int32_t province)
{
    return InRanges(province, {{94, 98}, {105, 111}, {113, 136}});
}

// The southern states, where settlers of a Yankee or Dixie country become Dixie.
bool IsDixieLand(std::int32_t province)
{
    return InRanges(province, {{45, 57}, {61, 65}});
}
} // namespace

const CScriptNode* CSaveConverter::CultureGroup(const std::string& name)
{
    if (m_cultureGroups.table != m_cultureTable)
    {
        m_cultureGroups.table = m_cultureTable;
        m_cultureGroups.groups = CFirstMatchIndex(m_cultureTable, 1);
        // The word sets are keyed by group nodes of the former table; if kept, one could answer
        // for a new node at the same address.
        m_cultureGroups.lists.clear();
    }
    return m_cultureGroups.groups.Find(name);
}

bool CSaveConverter::GroupLists(const CScriptNode* group, const std::string& culture)
{
    auto [lists, made] = m_cultureGroups.lists.try_emplace(group);
    if (made)
    {
        for (const CNodeText& word : Words(group))
            lists->second.insert(word.View());
    }
    return lists->second.contains(culture);
}

std::string CSaveConverter::CityCulture(const std::string& countryCulture,
                                        const std::string& sourceCulture, std::int32_t province)
{
    if (sourceCulture == "french" && IsCanada(province))
        return "franco_canadian";
    if (sourceCulture == "anglosaxon" && IsCanada(province))
        return "anglo_canadian";
    // This has to come before the plain yankee rule: french settlers of a yankee country become
    // dixie in province 50, but yankee in province 60, which lies between the two ranges.
    if ((countryCulture == "yankee" || countryCulture == "dixie") &&
        (sourceCulture == "french" || sourceCulture == "anglosaxon" ||
         sourceCulture == "iberian") &&
        IsDixieLand(province))
        return "dixie";
    if (countryCulture == "yankee")
        return "yankee";
    const CScriptNode* entry = CultureGroup(sourceCulture);
    if (entry == nullptr)
        return std::string();
    if (GroupLists(entry, countryCulture))
        return countryCulture;
    return FirstWord(entry);
}

// A table culture that names no group, or whose group lacks the country's culture, comes back
// unchanged.
std::string CSaveConverter::TableCulture(const std::string& countryCulture,
                                         const std::string& tableCulture)
{
    const CScriptNode* entry = CultureGroup(tableCulture);
    if (entry != nullptr && GroupLists(entry, countryCulture))
        return countryCulture;
    return tableCulture;
}
