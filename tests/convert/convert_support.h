#pragma once

#include "provinces/province_map.h"
#include "script/script_file.h"

#include <memory>
#include <string>

// Test documents made from text: each is written to a temporary file and read
// with the real readers, so the trees are exactly what the program would build.

// Loads script text into `file`; reader error lines are swallowed, the count
// stays in m_errors.
void LoadScriptText(CScriptFile& file, const std::string& text);
std::unique_ptr<CScriptFile> LoadScript(const std::string& text);
std::unique_ptr<CProvinceMap> LoadProvinces(const std::string& text);

// The items of a node as the writer prints them into a saved file.
std::string WriteItems(const CScriptNode& node);
