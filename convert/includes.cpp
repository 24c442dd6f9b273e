/*
 * Adds a fixed set of entries to the target's root in table order, the "include" last; the raw
 * string literals keep the quotes and backslashes of each path as typed.
 */
#include "convert/save_converter.h"

void CSaveConverter::AddPopIncludes()
{
    // The game reads these paths as quoted strings with single backslashes.
    static const char* const entries[][2] = {
        {"event", R"("db\tech\industry_inventions.txt")"},
        {"event", R"("db\tech\army_inventions.txt")"},
        {"event", R"("db\tech\navy_inventions.txt")"},
        {"event", R"("db\tech\commerce_inventions.txt")"},
        {"event", R"("db\tech\culture_inventions.txt")"},
        {"include", R"("db\events.txt")"},
    };
    for (const auto& entry : entries)
        TargetRoot()->AddValue(entry[0], entry[1]);
}
