#include "convert/node_queries.h"
#include "convert/save_converter.h"

void CSaveConverter::ReportDroppedRelation(const CScriptNode* target, const CScriptNode* source,
                                           const std::string& partner, const std::string& mother)
{
    // The country's own tag is a word of it, so a partner merging into it is
    // found as present too.
    const RelationDrop reason = FirstWord(FindFirst(target, "tag", 0)) == mother
                                    ? RelationMergedHere
                                    : RelationAlreadyPresent;
    m_observer->OnRelationDropped(FirstWord(FindFirst(source, "tag", 0)), partner, reason);
}

void CSaveConverter::ConvertDiplomacy(CScriptNode* target, CScriptNode* source)
{
    CScriptNode* diplomacy = target->AddChild("diplomacy", StateClosed);
    diplomacy->m_kind = KindBlock;
    // What the country holds, kept up to date as relations are written below.
    CFirstMatchIndex present(target, DepthUnlimited);
    for (CScriptNode* relation : FindNodes(source, "relation", DepthUnlimited))
    {
        const std::string partner = FirstWord(FindFirst(relation, "tag", DepthUnlimited));
        // A relation without a value is neutral.
        const std::int32_t value = TruncateToInt32(
            FirstNumber(FindFirst(relation, "value", DepthUnlimited)).value_or(0.0));
        const std::string& mother = MapValue(m_mergeMap, partner);
        // Drops relations with a country merged into this one (its own tag is a
        // word of the country) and a second relation with the same mother.
        if (present.Find(mother) != nullptr)
        {
            if (m_observer)
                ReportDroppedRelation(target, source, partner, mother);
            continue;
        }
        std::string tag = MapValue(m_tagMap, partner);
        if (tag.empty())
            tag = mother;
        if (tag.empty())
        {
            if (m_observer)
                m_observer->OnRelationDropped(FirstWord(FindFirst(source, "tag", 0)), partner,
                                              RelationUnmapped);
            continue;
        }
        // The Selmark key ends in a blank.
        CScriptNode* written = diplomacy->AddChild("relation ", StateClosed);
        written->m_kind = KindBlock;
        AddWordEntry(written, "tag", tag);
        AddNumberEntry(written, "value", value);
        present.AddAppended(written);
    }
}
