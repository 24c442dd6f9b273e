/*
 * Runs one conversion: it takes over the parsed source save, reads its tables, builds the header,
 * POPs, countries and includes into a target tree, and hands that tree back with the error count.
 * The order of the steps matters, because POPs and later objects draw their numbers from one
 * shared counter and the source tree is dropped once the countries are built. The bounds on
 * numbered objects and on output size latch: each counts one error when first passed and refuses
 * from then on, so builders stop early without an exception.
 */
#include "convert/save_converter.h"

#include "convert/data_check.h"
#include "convert/node_queries.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

CScriptNode* AddIdBlock(CScriptNode* parent, double type, std::int32_t id)
{
    CScriptNode* block = parent->AddBlock("id");
    block->AddValue("type", type);
    return block->AddValue("id", id);
}

std::string WithThousands(std::int64_t number)
{
    const std::string digits = std::to_string(number);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i)
    {
        // A comma goes in where the digits left, this one included, are a multiple of three:
        // 1234567 has six left at index 1 and three at index 4, giving 1,234,567. The test for a
        // minus sign keeps -123456 from becoming -,123,456.
        if (i != 0 && digits[i - 1] != '-' && (digits.size() - i) % 3 == 0)
            grouped.push_back(',');
        grouped.push_back(digits[i]);
    }
    return grouped;
}

std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

std::string CountryCulture(const CScriptNode* country, const std::string& fallback)
{
    // The first culture found at any depth decides. If it has no type, the search does not move on
    // to a later culture.
    return FirstWord(FindFirst(FindFirst(country, "culture", DepthUnlimited), "type", 0), fallback);
}

CSaveConverter::CSaveConverter()
    : m_sourceProvinceLists{"ownedprovinces", "ownedprovinces", "nationalprovinces"},
      m_targetProvinceLists{"ownedprovinces", "controlledprovinces", "nationalprovinces"},
      m_techAreas{"land", "naval", "trade", "infra"}
{
}

CSaveConverter::~CSaveConverter() = default;

namespace
{
// Calls its function on every way out of a scope, an exception included.
template <typename F> class CAtExit
{
public:
    explicit CAtExit(F f) : m_f(std::move(f)) {}
    ~CAtExit() { m_f(); }
    // A copy would run the function a second time when it is destroyed.
    CAtExit(const CAtExit&) = delete;
    CAtExit& operator=(const CAtExit&) = delete;

private:
    F m_f;
};

// The first top-level node of a setup document, which must have one.
const CScriptNode& FirstTopLevelNode(const CScriptFile& document, const char* what)
{
    // A missing root, a root that is a plain value and an empty block all throw, so front() below
    // has a child to return.
    if (!document.m_root || document.m_root->m_kind != KindBlock ||
        document.m_root->Children().empty())
        throw std::runtime_error(std::string(what) + " holds no entry");
    return *document.m_root->Children().front();
}

// The direct children of a node with that name.
std::int32_t CountChildren(const CScriptNode& node, std::string_view name)
{
    std::int32_t count = 0;
    if (node.m_kind != KindBlock)
        return count;
    for (const CScriptNode* child : node.Children())
    {
        if (child->Name() == name)
            ++count;
    }
    return count;
}

// What the converted save holds, as its top-level blocks and theirs list it.
ConversionTotals CountWritten(const CScriptNode& root)
{
    ConversionTotals totals;
    for (const CScriptNode* node : root.Children())
    {
        if (node->Name() == "province")
        {
            ++totals.provinces;
            // Counts only POPs that exist as nodes; FinishRun adds the planned ones, which have
            // none.
            totals.pops += CountChildren(*node, "pop");
        }
        else if (node->Name() == "country" && node->m_kind == KindBlock)
        {
            ++totals.countries;
            totals.factories += CountChildren(*node, "factory");
            for (const CScriptNode* unit : node->Children())
            {
                if (unit->Name() != "landunit" && unit->Name() != "navalunit")
                    continue;
                ++totals.units;
                totals.divisions += CountChildren(*unit, "division");
            }
        }
    }
    return totals;
}

// The first node at or below `root` that holds a number that is not finite.
const CScriptNode* FirstNonFiniteNumber(const CScriptNode& root)
{
    // The explicit stack keeps deeply nested documents from using up the call stack.
    std::vector<const CScriptNode*> pending{&root};
    while (!pending.empty())
    {
        const CScriptNode* node = pending.back();
        pending.pop_back();
        const auto numbers = node->Numbers();
        if (!std::all_of(numbers.begin(), numbers.end(),
                         [](double value) { return std::isfinite(value); }))
            return node;
        const auto children = node->Children();
        // Pushed in reverse, so the first child is popped first and the node returned is the first
        // in document order.
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return nullptr;
}

// Appends a copy of a template node to the target root.
CScriptNode* AppendCopy(CScriptNode* root, const CScriptNode& node)
{
    CScriptNode* copy = root->AppendChild(node.Clone());
    copy->m_parent = root;
    return copy;
}
} // namespace

// Takes ownership of the source tree. A cancelled run returns a null save with its last flag set;
// a setup document without an entry ends the run with an exception.
ConversionResult CSaveConverter::Convert(CScriptFile&& source, const SetupDocuments& setup,
                                         CStatusList& status, PopConversion pop,
                                         CConversionObserver* observer)
{
    status.AddLine("Converting file...");
    const CRunErrors::CErrorLinesTo errorLines(m_errorLog, status);
    // Never null during or after a run, so the other methods call the observer without a check.
    m_observer = observer != nullptr ? observer : &m_unobserved;
    // Set up before the first step that can throw, so a failed or cancelled run also drops the
    // source tree and lets go of the caller's observer.
    const CAtExit endRun(
        [this]
        {
            ReleaseSource();
            m_planPops = false;
            m_observer = &m_unobserved;
        });
    m_growth = {};
    m_nonFiniteApart = 0;
    // The count is compared with this start value in FinishRun, so only numbers added by this run
    // matter.
    const std::uint64_t nonFiniteBefore = NonFiniteNumbersAdded();
    const CGrowthScope counting(&m_growth);
    m_sourceRoot = std::move(source.m_root);
    m_planPops = pop == PopConversion::On;

    ReadSaveHeader();
    ReadCountryTables(setup.countries);
    ReadFactoryCategories(setup.factories);
    BuildTagMaps();
    BuildHeader(setup, pop);
    ReadCultureTables(setup.cultures);

    std::optional<std::int32_t> popTotal;
    if (pop == PopConversion::On)
    {
        ConvertCities(setup.provinces, setup.countries);
        ConvertRemainingProvinces(setup.provinces);
        // If the last POP got number 1200, the total is 1201; the increment below then uses up
        // 1201, and the next TakeId gives 1202.
        popTotal = m_lastId + 1;
        SetPopTotal(*popTotal);
    }
    // The POP total names the number after the last POP; the objects of the
    // countries are numbered after it, with or without POPs.
    ++m_lastId;
    // The save's province records serve the provinces above only; their
    // memory goes to the countries built next.
    std::vector<ProvinceCulture>().swap(m_provinceCultures);
    // Swapping with an empty temporary gives up the capacity as well, which clear() would keep.
    std::vector<std::int32_t>().swap(m_convertedProvinces);
    ConvertCountries(setup.provinces, setup.countries);
    m_templateNames.clear();
    if (m_progress && m_progress->IsCancelled())
        return {nullptr, Errors(), true};
    // Nothing reads the source save from here on.
    ReleaseSource();
    m_save->m_pops.Keep(*TargetRoot());
    // From here on AddPop would build nodes directly instead of adding to the plan.
    m_planPops = false;
    AddIncludes(setup.includes, pop);
    m_tagMap.clear();
    // Must come before the return: it reads the tree that is moved out there, and it may still
    // count an error.
    FinishRun(nonFiniteBefore, popTotal);
    return {std::move(m_save), Errors(), false};
}

void CSaveConverter::BuildHeader(const SetupDocuments& setup, PopConversion pop)
{
    CScriptNode* root = TargetRoot();
    if (!HasFirstWord(m_sourceName))
        throw std::runtime_error("the save has no name");
    root->AddValue("name", FirstWord(m_sourceName) + " (Ardenmere - Converter)", KindQuoted);

    // Taken before the copy is made, as CountWrittenCopy needs the byte count from before it.
    const std::uint64_t beforeHeader = m_growth.m_bytes;
    const CScriptNode& headerTemplate = FirstTopLevelNode(setup.header, "Header.txt");
    if (headerTemplate.Accepts(KindBlock))
    {
        m_targetHeader = AppendCopy(root, headerTemplate);
        CountWrittenCopy(headerTemplate, beforeHeader);
    }
    else
    {
        // Entries added to a value would replace it; the header starts empty instead.
        CountConversionError(NotABlockText("Header.txt", headerTemplate.Name()));
        m_targetHeader = root->AddBlock(headerTemplate.Name());
    }
    if (pop == PopConversion::On)
    {
        ReadStartYear();
        // Its value, the POP total, is set once the POPs are counted.
        m_targetPop = m_targetHeader->AddValue("pop");
    }
    BuildSelectable(m_targetHeader->AddBlock("selectable"));
    const std::uint64_t beforeGlobaldata = m_growth.m_bytes;
    const CScriptNode& globaldataEntry = FirstTopLevelNode(setup.globaldata, "Globaldata.txt");
    AppendCopy(root, globaldataEntry);
    CountWrittenCopy(globaldataEntry, beforeGlobaldata);
}

void CSaveConverter::AddIncludes(const CScriptFile& includes, PopConversion pop)
{
    if (pop == PopConversion::On)
        AddPopIncludes();
    else if (includes.m_root && WithinBudget())
    {
        const std::uint64_t before = m_growth.m_bytes;
        includes.m_root->CopyInto(TargetRoot(), DepthUnlimited);
        std::uint64_t written = 0;
        for (const CScriptNode* entry : includes.m_root->Children())
            written += entry->WrittenSize(0);
        // Raises the count to at least the written size of the includes. Taking the maximum avoids
        // counting twice the bytes already added during the copy.
        m_growth.m_bytes = std::max(m_growth.m_bytes, before + written);
    }
    // What the last step built counts too.
    WithinBudget();
}

void CSaveConverter::FinishRun(std::uint64_t nonFiniteBefore, std::optional<std::int32_t> popTotal)
{
    const CScriptNode& root = *TargetRoot();
    // A number that is not finite cannot be written as a save any game reads
    // back. The walk that names it runs only when the run made one.
    if (const CScriptNode* infinite =
            NonFiniteNumbersAdded() == nonFiniteBefore && m_nonFiniteApart == 0
                ? nullptr
                : FirstNonFiniteNumber(root))
        CountConversionError("the converted \"" + std::string(infinite->Name()) +
                             "\" is too large to write");
    ConversionTotals totals = CountWritten(root);
    // The cast cannot overflow, since AddPop takes an int32 number of its own for each POP.
    totals.pops += static_cast<std::int32_t>(m_save->PlannedPops());
    totals.popTotal = popTotal;
    m_observer->OnConversionFinished(totals, Errors() == 0);
}

void CSaveConverter::ReleaseSource()
{
    // Cleared together with the tree so that none of them is left dangling. A second call, as at
    // the end of a full run, does nothing more.
    m_sourceName = m_sourceHeader = m_sourceSelectable = nullptr;
    m_sourceRoot.reset();
}

// Once the limit is reached, lower numbers are refused too. AddPopGroup relies on this: it asks
// for a number past the limit on purpose, to fail the run without building a group that cannot
// fit.
bool CSaveConverter::MayNumber(std::int32_t number)
{
    if (!WithinBudget())
        return false;
    if (number <= MaxNumberedObjects && !m_objectLimitReached)
        return true;
    if (!m_objectLimitReached)
    {
        m_objectLimitReached = true;
        CountConversionError("the run reached the limit of " + WithThousands(MaxNumberedObjects) +
                             " numbered objects");
    }
    return false;
}

std::optional<std::int32_t> CSaveConverter::TakeId()
{
    if (!MayNumber(m_lastId + 1))
        return std::nullopt;
    // The counter moves only after the check, so a refused request leaves no gap.
    return ++m_lastId;
}

bool CSaveConverter::WithinBudget()
{
    if (m_budgetReached)
        return false;
    // Both limits are inclusive: a run that lands exactly on one may go on. If both are passed at
    // once, the error names the nodes.
    if (m_growth.m_nodes <= m_maxNodes && m_growth.m_bytes <= m_maxBytes)
        return true;
    m_budgetReached = true;
    CountConversionError(
        m_growth.m_nodes > m_maxNodes
            ? "the run reached the limit of " +
                  WithThousands(static_cast<std::int64_t>(m_maxNodes)) + " nodes of output"
            : "the run reached the limit of " +
                  WithThousands(static_cast<std::int64_t>(m_maxBytes)) + " bytes of output");
    return false;
}

void CSaveConverter::CountWrittenCopy(const CScriptNode& entry, std::uint64_t bytesBefore)
{
    // Sizes are remembered by the entry's address, so a template copied many times is measured
    // once. The entry must keep its place and content while its size is in use.
    auto [size, made] = m_writtenSizes.try_emplace(&entry);
    if (made)
        size->second = entry.WrittenSize(0);
    // With 1000 bytes before and a size of 400, a count of 1100 rises to 1400, while one already
    // at 1450 stays.
    m_growth.m_bytes = std::max(m_growth.m_bytes, bytesBefore + size->second);
}

const std::string& CSaveConverter::MapValue(const TagMap& map, const std::string& tag)
{
    // Static, so that a reference can be returned for an unknown tag. A reference to a found value
    // lasts only as long as its map entry, and Convert clears m_tagMap near its end.
    static const std::string none;
    const auto found = map.find(tag);
    return found == map.end() ? none : found->second;
}
