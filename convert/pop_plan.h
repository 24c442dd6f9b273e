#pragma once

#include "script/script_file.h"
#include "script/script_node.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

// A POP type with the politics every POP of that type holds.
struct PopType
{
    const char* type;
    const char* ideology;
    const char* dominantIssue;
    const char* secondaryIssue;
};

// One POP as the converted save holds it.
struct PopEntry
{
    // One of the POP types of pops.cpp, which last as long as the program.
    const PopType* type;
    std::string_view quotedCulture;
    std::string_view religion;
    double size;
    std::int32_t id;
};

// Builds the POP as a block of its province, after the province's last item.
void BuildPop(CScriptNode* province, const PopEntry& pop);
// Adds to `text` what the save writes for the POP inside its province; false,
// with the text unfinished, for a number that is not finite.
bool AppendPopText(std::string& text, const PopEntry& pop);

// POPs are the largest part of a converted save: the conversion plans them
// while the source save is held, and the save writes them from the plan into
// their provinces, right after each province's first item ("id"), so that they
// are never held as nodes.
class CPopPlan : public CEntryInserts
{
public:
    // Plans a POP of the province, after those planned so far, and adds to
    // the growth what building it would, as the tree counts it.
    void Add(CScriptNode* province, const PopEntry& pop, CGrowthBudget& growth);
    // Keeps the plan for the save to write into the tree under `root`, or
    // builds it there (see Build) when the save would not write it as built: a
    // size that is not finite (which the conversion names as a node), a
    // province planned in more than one run, or one that is not a top-level block.
    void Keep(const CScriptNode& root);
    // Builds the planned POPs into their provinces, after each one's first
    // item, and forgets the plan; it gives its memory back as it goes.
    void Build();
    std::size_t Size() const { return m_pops.size(); }

    bool AppendAfterFirstItem(const CScriptNode& entry, std::string& text) const override;

private:
    // A PopEntry as the plan keeps it, in 48 bytes: its texts are in m_texts.
    struct PlannedPop
    {
        CScriptNode* province;
        const PopType* type;
        const std::string* quotedCulture;
        const std::string* religion;
        double size;
        std::int32_t id;

        PopEntry Entry() const { return {type, *quotedCulture, *religion, size, id}; }
    };
    struct PopRun
    {
        std::size_t first;
        std::size_t last;
    };
    // True when every province's POPs can be written after its first item.
    bool Writable(const CScriptNode& root,
                  std::unordered_map<const CScriptNode*, PopRun>& runs) const;

    std::deque<PlannedPop> m_pops;
    // By province its POPs, [first, last) in the plan, once kept.
    std::unordered_map<const CScriptNode*, PopRun> m_runs;
    // The few distinct cultures (quoted) and religions the planned POPs name,
    // and the last two kept: the POPs of a province mostly share them.
    std::unordered_set<std::string> m_texts;
    const std::string* m_lastCulture = nullptr;
    const std::string* m_lastReligion = nullptr;
};
