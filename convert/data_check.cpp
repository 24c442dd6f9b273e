/*
 * Looks for setup data that a conversion would lose and words each fault as one line of text.
 * CheckSetupData hands a single list of findings through all the checks, so the order of its calls
 * is the order of the report. Both the template and the province check compare culture names with
 * the set gathered from the culture groups, which is therefore built before them. The checks only
 * read the documents, and a fault in one does not keep the later ones from running. The text
 * builders at the top are shared with the conversion, which reports the same faults through them.
 */
#include "convert/data_check.h"

#include "convert/node_queries.h"

#include <charconv>
#include <set>
#include <string_view>

std::string NotABlockText(const char* file, std::string_view templateName)
{
    return std::string(file) + ": template " + std::string(templateName) +
           " is a value, not a block";
}

std::string NotANumberListText(std::string_view templateName, std::string_view key)
{
    return "Countries.txt: template " + std::string(templateName) + " has a \"" + std::string(key) +
           "\" that is not a list of numbers";
}

std::string NamedPopText(std::string_view templateName)
{
    return "Header.txt: template " + std::string(templateName) +
           " has the name of the POP total \"pop\"";
}

std::string HoldsPopText(std::string_view templateName)
{
    return "Header.txt: template " + std::string(templateName) + " holds a \"pop\" of its own";
}

namespace
{
// The province lists a country template may start with; converted provinces
// are added to them as numbers.
constexpr const char* ProvinceLists[] = {"ownedprovinces", "controlledprovinces",
                                         "nationalprovinces"};
constexpr const char* TagTable = "tag_conversion_table";
constexpr const char* MergeTable = "mother_merge_table";

// The entries of a block, none for anything else.
std::span<CScriptNode* const> EntriesOf(const CScriptNode* node)
{
    // A missing table counts as one without entries, so the loops below can run on the result of
    // FindTable without a check of their own.
    if (node == nullptr || node->m_kind != KindBlock)
        return {};
    return node->Children();
}

// A table the conversion cannot do without.
const CScriptNode* FindTable(const CScriptFile& document, const char* file, const char* name,
                             std::vector<std::string>& findings)
{
    // The caller gets null along with the finding and goes on: a missing table is reported once
    // here, not again for the rows it lacks.
    const CScriptNode* table = FindTopLevel(document, name);
    if (table == nullptr)
        findings.push_back(std::string(file) + ": there is no " + name);
    return table;
}

// Every Selmark culture some culture group lists.
std::set<std::string, std::less<>> ListedCultures(const CScriptNode* groups)
{
    std::set<std::string, std::less<>> listed;
    for (const CScriptNode* group : EntriesOf(groups))
    {
        // Only groups that are word lists add cultures: Words is empty for a block or a list of
        // numbers.
        for (const CNodeText& word : Words(group))
            listed.insert(word.Text());
    }
    return listed;
}

void CheckTables(const CScriptFile& countries, std::vector<std::string>& findings)
{
    // The tag rows have to be read before the merge rows, as the second loop consults the targets
    // the first one collects.
    const CScriptNode* tags = FindTable(countries, "Countries.txt", TagTable, findings);
    const CScriptNode* merges = FindTable(countries, "Countries.txt", MergeTable, findings);
    std::set<std::string, std::less<>> tagTargets;
    // Every row names a template, looked up among the document's entries.
    const CFirstMatchIndex templates(countries.m_root.get(), 0);
    for (const CScriptNode* entry : EntriesOf(tags))
    {
        // A row whose value is not a word names no target, so it is passed over without a finding.
        if (!HasFirstWord(entry))
            continue;
        const std::string target = FirstWord(entry);
        // Remembered even when the template turns out to be missing. If a tag row maps A to B and
        // B has no template, that row is reported; a merge of C into B then adds no second finding
        // for the same gap.
        tagTargets.insert(target);
        if (templates.Find(target) == nullptr)
            findings.push_back("Countries.txt: " + std::string(TagTable) + " maps " +
                               std::string(entry->Name()) + " to " + target +
                               ", which has no template");
    }
    for (const CScriptNode* entry : EntriesOf(merges))
    {
        if (!HasFirstWord(entry))
            continue;
        const std::string mother = FirstWord(entry);
        if (templates.Find(mother) == nullptr && !tagTargets.contains(mother))
            findings.push_back("Countries.txt: " + std::string(MergeTable) + " merges " +
                               std::string(entry->Name()) + " into " + mother +
                               ", which has neither a template nor a " + TagTable + " entry");
    }
}

void CheckTemplates(const CScriptFile& countries,
                    const std::set<std::string, std::less<>>& listedCultures,
                    std::vector<std::string>& findings)
{
    for (const CScriptNode* entry : EntriesOf(countries.m_root.get()))
    {
        const std::string_view name = entry->Name();
        // The two tables stand among the templates in the same document and would otherwise be
        // reported as templates without a tag or culture.
        if (name == TagTable || name == MergeTable)
            continue;
        if (!entry->Accepts(KindBlock))
        {
            findings.push_back(NotABlockText("Countries.txt", name));
            // The remaining checks look inside a block, so a template that is none gets this one
            // finding only.
            continue;
        }
        for (const char* list : ProvinceLists)
        {
            // A list the template leaves out is no fault; only one that is there and cannot take
            // numbers is reported.
            const CScriptNode* found = FindFirst(entry, list, 0);
            if (found != nullptr && !found->Accepts(KindNumbers))
                findings.push_back(NotANumberListText(name, list));
        }
        const std::string what = "Countries.txt: template " + std::string(name);
        // The tag must be a direct entry of the template, while the culture block below may lie at
        // any depth.
        if (!HasFirstWord(FindFirst(entry, "tag", 0)))
            findings.push_back(what + " has no \"tag\"");
        const CScriptNode* culture = FindFirst(entry, "culture", DepthUnlimited);
        if (culture == nullptr || culture->m_kind != KindBlock)
        {
            findings.push_back(what + " has no \"culture\" block");
            // Without the block there is no type to look for, and a second finding would only
            // repeat this one.
            continue;
        }
        const CScriptNode* type = FindFirst(culture, "type", 0);
        // A missing type and an unlisted one exclude each other, so a culture block gives one
        // finding at most.
        if (!HasFirstWord(type))
            findings.push_back(what + " has a \"culture\" block without a \"type\"");
        else if (!listedCultures.contains(FirstWord(type)))
            findings.push_back(what + " names the culture " + FirstWord(type) +
                               ", which no culture group lists");
    }
}

// Only the first entry of Header.txt is used; a conversion adds entries to it
// and, with POPs, writes the POP total into the first "pop" it finds there.
void CheckHeader(const CScriptFile& header, std::vector<std::string>& findings)
{
    const std::span<CScriptNode* const> entries = EntriesOf(header.m_root.get());
    // An empty header gives no finding, and front() must not be called on an empty span.
    if (entries.empty())
        return;
    const CScriptNode* first = entries.front();
    if (!first->Accepts(KindBlock))
        findings.push_back(NotABlockText("Header.txt", first->Name()));
    // A template named "pop" is reported for its name alone, even if it also holds a "pop".
    // SetPopTotal makes the same distinction when it finds the wrong entry at the end of a
    // conversion.
    if (first->Name() == "pop")
        findings.push_back(NamedPopText(first->Name()));
    else if (first->m_kind == KindBlock && FindFirst(first, "pop", 0) != nullptr)
        findings.push_back(HoldsPopText(first->Name()));
}

void CheckProvinceTable(const CProvinceMap& provinces, const CScriptNode* table,
                        const std::set<std::string, std::less<>>& listedCultures,
                        std::vector<std::string>& findings)
{
    for (const CScriptNode* entry : EntriesOf(table))
    {
        const std::string_view name = entry->Name();
        const std::string what =
            "Cultures.txt: province_culture entry \"" + std::string(name) + "\"";
        std::int32_t number = 0;
        // Digits too many for 32 bits, as in "99999999999", set the error and leave the number at
        // 0. The error is therefore tested before the lookup, and the entry counts as a province
        // that is not mapped.
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
        // Needed besides from_chars, which would accept "-5" and would read "12a" as 12 and stop
        // at the letter. Both are reported as not being a number.
        const bool digitsOnly =
            !name.empty() && name.find_first_not_of("0123456789") == std::string_view::npos;
        if (!digitsOnly)
            findings.push_back(what + " is not a number");
        else if (error != std::errc() || end != name.data() + name.size() ||
                 provinces.Lookup(number) == nullptr)
            findings.push_back(what + " is a province Provinces.txt does not map");
        // Checked whatever became of the number, so one entry can give two findings. An entry
        // without a culture gives none here.
        const CScriptNode* culture = FindFirst(entry, "culture", DepthUnlimited);
        if (HasFirstWord(culture) && !listedCultures.contains(FirstWord(culture)))
            findings.push_back(what + " names the culture " + FirstWord(culture) +
                               ", which no culture group lists");
    }
}

void CheckFactories(const CScriptFile& factories, std::vector<std::string>& findings)
{
    for (const char* category : {"weapon", "naval", "refinery", "goods", "luxury"})
    {
        // BuildFactories takes a category's words as its factory types, so a list without words
        // would leave the sites of that category without a factory. A list that is a block or
        // holds numbers counts as empty too.
        const CScriptNode* list = FindTopLevel(factories, category);
        if (list == nullptr)
            findings.push_back("Factories.txt: there is no " + std::string(category) + " list");
        else if (Words(list).empty())
            findings.push_back("Factories.txt: the " + std::string(category) +
                               " list names no factory type");
    }
}
} // namespace

std::vector<std::string> CheckSetupData(const CProvinceMap& provinces, const CScriptFile& header,
                                        const CScriptFile& countries, const CScriptFile& factories,
                                        const CScriptFile& cultures)
{
    std::vector<std::string> findings;
    CheckHeader(header, findings);
    CheckTables(countries, findings);
    const CScriptNode* groups = FindTable(cultures, "Cultures.txt", "cultures", findings);
    const CScriptNode* table = FindTable(cultures, "Cultures.txt", "province_culture", findings);
    // If the culture groups are missing the set is empty, and each culture named by a template or
    // province entry is then reported as unlisted.
    const std::set<std::string, std::less<>> listed = ListedCultures(groups);
    CheckTemplates(countries, listed, findings);
    CheckProvinceTable(provinces, table, listed, findings);
    CheckFactories(factories, findings);
    return findings;
}

std::string FindingCount(std::size_t findings)
{
    if (findings == 0)
        return "no findings";
    return std::to_string(findings) + (findings == 1 ? " finding" : " findings");
}
