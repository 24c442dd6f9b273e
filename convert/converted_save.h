#pragma once

#include "convert/pop_plan.h"
#include "script/progress.h"
#include "script/script_file.h"
#include "script/status_list.h"

#include <cstdint>
#include <memory>
#include <string>

// A Selmark save as a conversion built it: its tree, and the POPs planned for
// its provinces, which Save writes into them (see CPopPlan) unless BuildPops
// has built them into the tree.
class CConvertedSave
{
public:
    CConvertedSave()
    {
        m_document.m_root = std::make_unique<CScriptNode>();
        m_document.m_root->m_kind = KindBlock;
    }

    // The tree; without the planned POPs until BuildPops.
    const CScriptNode& Root() const { return *m_document.m_root; }
    // The POPs the tree leaves out, for Save to write.
    std::size_t PlannedPops() const { return m_pops.Size(); }
    // Builds the planned POPs into the tree, for a caller that reads the tree
    // itself; Save then writes the tree as it is, the same bytes.
    void BuildPops() { m_pops.Build(); }

    // Writes the save as CScriptFile::Save does, the planned POPs in their provinces.
    bool Save(const std::string& path, const std::string& generator, CStatusList& status)
    {
        return m_document.Save(path, generator, status, &m_pops);
    }
    void SetProgress(CProgress* progress) { m_document.SetProgress(progress); }
    void SetMaxSaveBytes(std::uint64_t bytes) { m_document.SetMaxSaveBytes(bytes); }

private:
    // The conversion builds the tree and the plan.
    friend class CSaveConverter;

    CScriptFile m_document;
    CPopPlan m_pops;
};
