/*
 * Carries a country's reputation, diplomats, prestige and treasury over as scaled numbers on the
 * target. Each step reads only direct entries of the source, apart from the loans, and writes
 * nothing when a number it needs is missing.
 */
#include "convert/node_queries.h"
#include "convert/save_converter.h"

namespace
{
// The first number of the source country's first direct entry of that key.
std::optional<double> ReadValue(CScriptNode* source, const char* key)
{
    return FirstNumber(FindFirst(source, key, 0));
}
} // namespace

void CSaveConverter::ConvertBadboy(CScriptNode* target, CScriptNode* source)
{
    if (const auto badboy = ReadValue(source, "badboy"))
        AddNumberEntry(target, "badboy", *badboy);
}

void CSaveConverter::ConvertDiplomats(CScriptNode* target, CScriptNode* source)
{
    if (const auto diplomats = ReadValue(source, "diplomats"))
        AddNumberEntry(target, "influence", 0.5 * *diplomats);
}

void CSaveConverter::ConvertPrestige(CScriptNode* target, CScriptNode* source)
{
    if (const auto vp = ReadValue(source, "vp"))
        AddNumberEntry(target, "prestige", 0.05 * *vp);
}

void CSaveConverter::ConvertTreasury(CScriptNode* target, CScriptNode* source)
{
    const auto treasury = ReadValue(source, "treasury");
    const auto inflation = ReadValue(source, "inflation");
    if (!treasury || !inflation)
        return;
    const double t = *treasury;
    const double f = *inflation;
    double loans = 0;
    for (CScriptNode* loan : NodesBelow(source, "loan"))
        loans += FirstNumber(FindFirst(loan, "amount", 0)).value_or(0.0);
    // Loans are paid out of the treasury first, so at most one of base and debt is above zero.
    // With treasury 100, loans of 300 and inflation 0.2, base is 0 and debt 200: cash is 0, both
    // modifiers are 1, and loan is 400 / 1.2, about 333.3.
    const double base = t > loans ? t - loans : 0.0;
    const double debt = t > loans ? 0.0 : loans - t;

    AddNumberEntry(target, "cash", (10 * base) / (f + 1));
    AddNumberEntry(target, "tax_eff", 1 - (f - 0.2) * 0.25);
    AddNumberEntry(target, "factory_cost_mod", (f - 0.2) * 0.25 + 1);
    if (debt > 0)
        AddNumberEntry(target, "loan", (2 * debt) / (f + 1));
}
