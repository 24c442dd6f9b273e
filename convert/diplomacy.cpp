#include "convert/node_queries.h"
#include "convert/save_converter.h"

void CSaveConverter::ConvertDiplomacy(CScriptNode* target, CScriptNode* source)
{
    CScriptNode* diplomacy = AddBlockEntry(target, "diplomacy");
    // What the country holds, kept up to date as relations are written below.
    CFirstMatchIndex present(target, DepthUnlimited);
    // Relations may nest: each one's keys are looked up in one walk of the country.
    const CNestedMatches relations(source, "relation", {"tag", "value"});
    // The tags the report names, looked up once: relations come after the
    // country's direct entries, which they do not change.
    std::optional<std::string> sourceTag;
    std::optional<std::string> targetTag;
    const auto tagOf = [](std::optional<std::string>& tag, const CScriptNode* country)
    {
        if (!tag)
            tag = FirstWord(FindFirst(country, "tag", 0));
        return *tag;
    };
    for (std::size_t r = 0; r < relations.Nodes().size() && WithinBudget(); ++r)
    {
        const std::string partner = FirstWord(relations.Find(r, 0));
        // A relation without a value is neutral.
        const std::int32_t value = TruncateToInt32(FirstNumber(relations.Find(r, 1)).value_or(0.0));
        const std::string& mother = MapValue(m_mergeMap, partner);
        // Drops relations with a country merged into this one (its own tag is a
        // word of the country) and a second relation with the same mother.
        if (present.Find(mother) != nullptr)
        {
            // The country's own tag is a word of it, so a partner merging into it
            // is found as present too.
            if (m_observer)
                m_observer->OnRelationDropped(tagOf(sourceTag, source), partner,
                                              tagOf(targetTag, target) == mother
                                                  ? RelationMergedHere
                                                  : RelationAlreadyPresent);
            continue;
        }
        std::string tag = MapValue(m_tagMap, partner);
        if (tag.empty())
            tag = mother;
        if (tag.empty())
        {
            if (m_observer)
                m_observer->OnRelationDropped(tagOf(sourceTag, source), partner, RelationUnmapped);
            continue;
        }
        // The Selmark key ends in a blank.
        CScriptNode* written = AddBlockEntry(diplomacy, "relation ");
        AddWordEntry(written, "tag", tag);
        AddNumberEntry(written, "value", value);
        present.AddAppended(written);
    }
}
