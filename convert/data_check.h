#pragma once

#include "provinces/province_map.h"
#include "script/script_file.h"

#include <string>
#include <vector>

// What in the setup documents would make a conversion lose data, one finding a
// line, in a fixed order: the tag and merge tables, the country templates, the
// province table, the cultures they name, the factory categories. No finding
// means none of these faults.
std::vector<std::string> CheckSetupData(const CProvinceMap& provinces, const CScriptFile& countries,
                                        const CScriptFile& factories, const CScriptFile& cultures);
