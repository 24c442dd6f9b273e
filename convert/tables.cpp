/*
 * Looks up the setup tables the conversion works from and keeps them in members as pointers to
 * nodes, so the setup files must stay loaded while those are in use. ReadCountryTables has to run
 * before BuildTagMaps, which turns its two tables into maps. ReadCultureTables also walks the save
 * itself, turning its province blocks into short records and releasing the blocks on the way.
 */
#include "convert/node_queries.h"
#include "convert/save_converter.h"

namespace
{
// Entries of the form `tag = tag`; a later entry of a tag replaces an earlier one.
void FillTagMap(const CScriptNode* table, TagMap& map)
{
    if (table == nullptr || table->m_kind != KindBlock)
        return;
    for (const CScriptNode* entry : table->Children())
    {
        // An entry without a first word is skipped, so it cannot replace an earlier entry of its
        // tag.
        if (HasFirstWord(entry))
            map[std::string(entry->Name())] = FirstWord(entry);
    }
}
} // namespace

const CScriptNode* CSaveConverter::FindRequired(const CScriptFile& document, const char* file,
                                                const std::string& name)
{
    const CScriptNode* entry = FindTopLevel(document, name);
    if (entry == nullptr)
        CountConversionError(std::string(file) + " has no \"" + name + "\"");
    return entry;
}

void CSaveConverter::ReadCountryTables(const CScriptFile& countries)
{
    m_tagConversionTable = FindRequired(countries, "Countries.txt", "tag_conversion_table");
    m_motherMergeTable = FindRequired(countries, "Countries.txt", "mother_merge_table");
}

void CSaveConverter::ReadFactoryCategories(const CScriptFile& factories)
{
    // A missing category is an empty one.
    m_weaponCategory = FindTopLevel(factories, "weapon");
    m_navalCategory = FindTopLevel(factories, "naval");
    m_refineryCategory = FindTopLevel(factories, "refinery");
    m_goodsCategory = FindTopLevel(factories, "goods");
    m_luxuryCategory = FindTopLevel(factories, "luxury");
}

void CSaveConverter::BuildTagMaps()
{
    FillTagMap(m_tagConversionTable, m_tagMap);
    FillTagMap(m_motherMergeTable, m_mergeMap);
}

void CSaveConverter::ReadCultureTables(const CScriptFile& cultures)
{
    m_cultureTable = FindRequired(cultures, "Cultures.txt", "cultures");
    m_provinceCultureTable = FindRequired(cultures, "Cultures.txt", "province_culture");

    CScriptNode* const source = m_sourceRoot.get();
    m_sourceCountries = 0;
    // Entries are taken by index because the body releases children: ReleaseChild has to leave
    // later entries at their positions, or the loop would pass over some.
    for (std::size_t index = 0; source != nullptr && index < source->Children().size(); ++index)
    {
        const CScriptNode* province = source->Children()[index];
        if (province->Name() != "province")
        {
            // Counted where every entry is looked at anyway.
            if (province->Name() == "country")
                ++m_sourceCountries;
            continue;
        }
        const std::optional<double> id = FirstNumber(FindFirst(province, "id", 0));
        // Filled before the release below, after which province must not be used. The 0 that
        // stands in for a missing id never reaches the list, since the test at the end requires an
        // id.
        ProvinceCulture record{id ? TruncateToInt32(*id) : 0,
                               FirstWord(FindFirst(province, "culture", 0)),
                               FirstWord(FindFirst(province, "religion", 0))};
        // Nothing reads the save's province records again: their memory goes
        // to what is built next.
        source->ReleaseChild(index);
        if (id && (!record.culture.empty() || !record.religion.empty()))
            m_provinceCultures.push_back(std::move(record));
    }
}
