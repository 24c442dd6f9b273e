#include "convert/node_queries.h"
#include "convert/save_converter.h"

void CSaveConverter::PrepareRelations()
{
    // The partners found in an earlier run would point into its tag maps.
    m_relationPartners.Clear();
    m_mothers = CTextMarks();
    // A partner that merges into no country has the empty text as its mother.
    m_mothers.AddText("");
    for (const auto& merge : *m_relationMothers)
        m_mothers.AddText(merge.second);
}

RelationPartner CSaveConverter::FindRelationPartner(std::string_view partner)
{
    if (m_sharedPartners != nullptr)
    {
        if (const RelationPartner* found = m_sharedPartners->Find(partner))
            return *found;
    }
    if (const RelationPartner* found = m_relationPartners.Find(partner))
        return *found;
    const std::string key(partner);
    const std::string& mother = MapValue(*m_relationMothers, key);
    const std::string& mapped = MapValue(*m_relationTags, key);
    const std::string& tag = mapped.empty() ? mother : mapped;
    const RelationPartner made{&mother, tag, *m_mothers.NumberOf(mother), m_mothers.NumberOf(tag)};
    m_relationPartners.Add(partner, made);
    return made;
}

CNestedMatches CSaveConverter::FindRelations(CScriptNode* source,
                                             std::initializer_list<std::string_view> listed)
{
    // Relations may nest: each one's keys are looked up in one walk of the country.
    return CNestedMatches(source, "relation", {"tag", "value"}, listed);
}

void CSaveConverter::ConvertDiplomacy(CScriptNode* target, CScriptNode* source)
{
    CScriptNode* diplomacy = target->AddBlock("diplomacy");
    std::optional<CNestedMatches> own;
    if (m_countryWalk == nullptr || m_countryWalk->Root() != source)
        own.emplace(FindRelations(source));
    const CNestedMatches& relations = own ? *own : *m_countryWalk;
    if (relations.Nodes().empty())
        return;
    if (m_mothers.TextCount() == 0)
        PrepareRelations();
    // The mothers the country holds, as names or words anywhere in it, kept up
    // to date as relations are written below.
    m_mothers.MarkTree(target);
    const std::optional<std::uint32_t> writtenNames[] = {
        m_mothers.NumberOf("relation "), m_mothers.NumberOf("tag"), m_mothers.NumberOf("value")};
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
    // The table's places of all the country's partners are fetched first, so
    // that their misses of the caches overlap instead of coming one a relation.
    std::vector<std::string_view> partners;
    partners.reserve(relations.Nodes().size());
    for (std::size_t r = 0; r < relations.Nodes().size(); ++r)
    {
        const std::span<const CNodeText> words = Words(relations.Find(r, 0));
        partners.push_back(words.empty() ? std::string_view() : words.front().View());
        (m_sharedPartners != nullptr ? *m_sharedPartners : m_relationPartners)
            .Prefetch(partners.back());
    }
    for (std::size_t r = 0; r < relations.Nodes().size() && WithinBudget(); ++r)
    {
        const std::string partner(partners[r]);
        // A relation without a value is neutral.
        const std::int32_t value = TruncateToInt32(FirstNumber(relations.Find(r, 1)).value_or(0.0));
        const RelationPartner mapped = FindRelationPartner(partner);
        // Drops relations with a country merged into this one (its own tag is a
        // word of the country) and a second relation with the same mother.
        if (m_mothers.IsMarked(mapped.motherNumber))
        {
            // The country's own tag is a word of it, so a partner merging into it
            // is found as present too.
            m_observer->OnRelationDropped(tagOf(sourceTag, source), partner,
                                          tagOf(targetTag, target) == *mapped.mother
                                              ? RelationMergedHere
                                              : RelationAlreadyPresent);
            continue;
        }
        if (mapped.tag.empty())
        {
            m_observer->OnRelationDropped(tagOf(sourceTag, source), partner, RelationUnmapped);
            continue;
        }
        // The Selmark key ends in a blank.
        CScriptNode* written = diplomacy->AddBlock("relation ");
        written->AddValue("tag", mapped.tag);
        written->AddValue("value", value);
        for (const std::optional<std::uint32_t> name : writtenNames)
            m_mothers.Mark(name);
        m_mothers.Mark(mapped.tagNumber);
    }
}
