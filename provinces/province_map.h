#pragma once

#include "script/status_list.h"
#include "script/text_file.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// What one Orvane province stands for on the Selmark side.
struct ProvinceEntry
{
    // The quoted text of the line, exactly as written; may be empty.
    std::string stateName;
    // Selmark province numbers in file order; never empty, repeats kept.
    std::vector<std::int16_t> targetIds;
};

// Orvane province numbers mapped to their Selmark provinces, read from a line
// file such as
//
//     12 "Old March" 301 302   # comment
//
// Every number keeps only its low 16 bits, read as signed.
class CProvinceMap : public CTextFile
{
public:
    // False only when the file cannot be opened. Malformed lines are reported,
    // counted and skipped. Entries from an earlier load stay, so their numbers
    // count as duplicates.
    bool Load(const std::string& path, CStatusList& status);
    // The entry of the number's low 16 bits, or null.
    const ProvinceEntry* Lookup(std::int32_t id) const;
    void RemoveAll();

    // Filled by Load and emptied by RemoveAll only: the index below points into it.
    std::map<std::int16_t, ProvinceEntry> m_provinces;

private:
    // The entries of the non-negative numbers, indexed by number, so that a
    // lookup is one load; empty slots are null. Negative numbers are rare
    // (only digits that wrap past 32767 give them) and are found in the map.
    // It grows to the largest number seen, at most 32768 slots.
    std::vector<const ProvinceEntry*> m_index;

    // Which field the line being read expects next.
    enum LineState
    {
        ExpectOrvaneId,
        ExpectStateName,
        ExpectFirstId,
        ExpectMoreIds
    };

    void ReadLine();
    // Reads the field the line expects in that state into the Orvane id or the
    // entry, and gives the state after it; a line without that field is
    // reported and skipped to its end, in the same state.
    LineState ReadField(LineState state, std::int16_t& orvaneId, ProvinceEntry& entry);
    std::int16_t ReadNumber();
    std::string ReadName();
};
