/*
 * Carries a country's finances from the source to the target, each method reading direct entries
 * and writing scaled values. An entry that is missing or holds no number leaves its counterpart
 * unwritten.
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
        target->AddValue("badboy", *badboy);
}

void CSaveConverter::ConvertDiplomats(CScriptNode* target, CScriptNode* source)
{
    if (const auto diplomats = ReadValue(source, "diplomats"))
        target->AddValue("influence", 0.5 * *diplomats);
}

void CSaveConverter::ConvertPrestige(CScriptNode* target, CScriptNode* source)
{
    if (const auto vp = ReadValue(source, "vp"))
        target->AddValue("prestige", 0.05 * *vp);
}

void CSaveConverter::ConvertTreasury(CScriptNode* target, CScriptNode* source)
{
    const auto treasury = ReadValue(source, "treasury");
    const auto inflation = ReadValue(source, "inflation");
    // Every value below depends on the inflation, so none is written unless both entries are
    // there.
    if (!treasury || !inflation)
        return;
    const double t = *treasury;
    const double f = *inflation;
    double loans = 0;
    for (CScriptNode* loan : NodesBelow(source, "loan"))
        loans += FirstNumber(FindFirst(loan, "amount", 0)).value_or(0.0);
    // One of the two is always 0. A treasury of 500 with loans of 200 and inflation 0.2 gives a
    // base of 300 and cash of 3000 / 1.2 = 2500; a treasury of 100 with loans of 300 gives a debt
    // of 200.
    const double base = t > loans ? t - loans : 0.0;
    const double debt = t > loans ? 0.0 : loans - t;

    target->AddValue("cash", (10 * base) / (f + 1));
    target->AddValue("tax_eff", 1 - (f - 0.2) * 0.25);
    target->AddValue("factory_cost_mod", (f - 0.2) * 0.25 + 1);
    if (debt > 0)
        target->AddValue("loan", (2 * debt) / (f + 1));
}
