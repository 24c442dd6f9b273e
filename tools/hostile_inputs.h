#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Small inputs that once cost time or memory growing with the product of two
// input sizes: each family builds a save and the setup files it replaces, at a
// size n (a nesting depth, a count, or kilobytes of a long word).
struct HostileInput
{
    std::string save;
    // Setup file name (Provinces.txt, Countries.txt, ...) to the text that
    // replaces the bundled one.
    std::map<std::string, std::string> data;
    // Extra options of the command line: "--check-data" runs that instead of a
    // conversion, "--report" writes a report beside the output.
    std::string option;
};

struct HostileFamily
{
    const char* name;
    // What n is, for the table.
    const char* size;
    // Four sizes, each twice the one before.
    std::int32_t first;
    HostileInput (*build)(std::int32_t n);
};

// Every family, in the order of the benchmark's table.
const std::vector<HostileFamily>& HostileFamilies();

// Writes DIR/save.rvg and DIR/Data, the bundled setup files from `bundledData`
// with the family's own in their place; false when a file could not be written.
bool WriteHostileInput(const HostileInput& input, const std::string& bundledData,
                       const std::string& folder);
