#pragma once

#include "provinces/province_map.h"
#include "script/script_file.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Setup data of the wrong kind, in the words of both the check of a Data folder
// and the conversion error it causes. `file` is "Header.txt" or "Countries.txt".
std::string NotABlockText(const char* file, std::string_view templateName);
std::string NotANumberListText(std::string_view templateName, std::string_view key);
std::string NamedPopText(std::string_view templateName);
std::string HoldsPopText(std::string_view templateName);

// What in the setup documents would make a conversion lose data, one finding a
// line, in a fixed order: the header template, the tag and merge tables, the
// country templates, the province table, the cultures they name, the factory
// categories. No finding means none of these faults.
std::vector<std::string> CheckSetupData(const CProvinceMap& provinces, const CScriptFile& header,
                                        const CScriptFile& countries, const CScriptFile& factories,
                                        const CScriptFile& cultures);

// How many findings there are, as the check's last line tells it: "no findings",
// "1 finding", "3 findings".
std::string FindingCount(std::size_t findings);
