#pragma once

#include "script/script_file.h"
#include "script/script_node.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The questions every conversion step asks of a tree. A "first match" is the
// node of the first FindAll hit: a node of that name, or the word list holding
// a word of that name.

// Truncates toward zero; values beyond the 32-bit range saturate and NaN gives 0.
std::int32_t TruncateToInt32(double value);

CScriptNode* FindFirst(CScriptNode* node, const std::string& name, std::int32_t depthLimit);
const CScriptNode* FindFirst(const CScriptNode* node, const std::string& name,
                             std::int32_t depthLimit);
// A document's first top-level entry of that name, or null.
const CScriptNode* FindTopLevel(const CScriptFile& document, const std::string& name);
// The node of every hit, in document order.
std::vector<CScriptNode*> FindNodes(CScriptNode* node, const std::string& name,
                                    std::int32_t depthLimit);

// The node's first value when it is a number; nothing for a missing node or a
// node of another kind.
std::optional<double> FirstNumber(const CScriptNode* node);
// The node's first value when it is a word or quoted string.
bool HasFirstWord(const CScriptNode* node);
// That value, or the fallback.
std::string FirstWord(const CScriptNode* node, const std::string& fallback = std::string());
// The words or quoted strings a node holds; none for other kinds.
const std::vector<std::string>& Words(const CScriptNode* node);
