#pragma once

#include "convert/save_converter.h"
#include "provinces/province_map.h"
#include "script/script_file.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

// Test documents made from text: each is written to a temporary file and read
// with the real readers, so the trees are exactly what the program would build.

// Loads script text into `file`; reader error lines are swallowed, the count
// stays in Errors().
void LoadScriptText(CScriptFile& file, const std::string& text);
std::unique_ptr<CScriptFile> LoadScript(const std::string& text);
std::unique_ptr<CProvinceMap> LoadProvinces(const std::string& text);

// The items of a node as the writer prints them into a saved file.
std::string WriteItems(const CScriptNode& node);

// The first direct child of that name, or null.
CScriptNode* Child(const CScriptNode* node, const std::string& name);
// Every direct child of that name, in order.
std::vector<const CScriptNode*> Children(const CScriptNode* node, const std::string& name);
// The first word or string of the first direct child of that name, without
// quotes; "<missing>" when there is none.
std::string Word(const CScriptNode* node, const std::string& name);
// The names of a node's direct children, in order.
std::vector<std::string> ChildNames(const CScriptNode& node);
// A one-value entry's value as the writer prints it; "<missing>" for no entry.
std::string ValueText(const CScriptNode* entry);

// The seven setup inputs of a run, as text, with small defaults that convert
// without errors.
struct CInputs
{
    std::string provinces = "1 \"Wessex\" 300 301\n2 \"Kent\" 302\n";
    // Only the first top-level node of each template is used.
    std::string header = "header =\n"
                         "{\n"
                         "    version = 3\n"
                         "    rules =\n"
                         "    {\n"
                         "        speed = fast\n"
                         "    }\n"
                         "}\n"
                         "unused =\n{\n    a = b\n}\n";
    std::string globaldata = "globaldata =\n{\n    gametype = campaign\n}\nunused = 1\n";
    std::string countries =
        "tag_conversion_table =\n{\n    ENG = GBR\n}\n"
        "mother_merge_table =\n{\n    SCO = GBR\n}\n"
        "GBR =\n{\n    tag = GBR\n    culture =\n    {\n        type = british\n"
        "    }\n}\n";
    std::string includes = "event = \"db\\events\\custom.txt\"\n"
                           "options =\n{\n    autosave = yes\n}\n";
    std::string factories = "weapon =\n{\n    small_arms_factory\n}\n";
    std::string cultures = "cultures =\n{\n    anglosaxon =\n    {\n        british\n    }\n}\n"
                           "province_culture =\n"
                           "{\n"
                           "    2 =\n"
                           "    {\n"
                           "        culture = british\n"
                           "        religion = protestant\n"
                           "    }\n"
                           "}\n";

    // Converts the loaded save with the converter (with POPs unless `pop` is 0).
    ConversionResult Convert(CSaveConverter& converter, CScriptFile& save, std::int32_t pop,
                             CStatusList& status, CConversionObserver* observer = nullptr) const;
    ConversionResult Convert(CSaveConverter& converter, CScriptFile& save, std::int32_t pop) const;
    // Converts the save text with a converter of its own.
    ConversionResult Convert(const std::string& save, std::int32_t pop,
                             CConversionObserver* observer = nullptr) const;
};

// Base of the tests of a per-country step: source countries made from text and
// fresh target countries under a root of their own.
class CCountryStepTest : public ::testing::Test
{
protected:
    // The first top-level node of the text; the document lives as long as the test.
    CScriptNode* Source(const std::string& text);
    CScriptNode* NewCountry();

    CSaveConverter m_converter;
    CScriptNode m_targetRoot;
    std::vector<std::unique_ptr<CScriptFile>> m_documents;
};
