#pragma once

#include "script/script_node.h"
#include "script/text_file.h"

#include <charconv>
#include <memory>
#include <string>
#include <string_view>

// The text the writer gives a number, into [first, last) (400 bytes hold any
// double): whole values of the 32-bit range as integers, everything else with
// three decimals, whatever the locale.
std::to_chars_result FormatNumber(double value, char* first, char* last);

// A script document: a file of `key = value` statements held as a node tree.
class CScriptFile : public CTextFile
{
public:
    CScriptFile() = default;
    ~CScriptFile() override;

    // Reads the file into a new tree under m_root. False only when the file
    // cannot be opened; malformed input is reported, counted and skipped.
    bool Load(const std::string& path, CStatusList& status);
    // Writes m_root after two comment lines: the path and the generator. An
    // existing file is replaced only by a complete one (written beside it,
    // then renamed over it); a failed write reports "Could not write PATH".
    bool Save(const std::string& path, const std::string& generator, CStatusList& status);
    void FreeTree();

    std::unique_ptr<CScriptNode> m_root;

private:
    CScriptNode* ParseLine(CScriptNode* current);
    // Appends a name's bytes.
    void ReadName(std::string& name);
    // A name as a view, valid until the next read.
    std::string_view TakeName();
    // Starts at a digit.
    double ReadNumber(std::string* text);
    bool SkipTo(char c);
    void CloseNode(CScriptNode*& current);

    bool WriteTo(const std::string& header);

    // Where a token goes when it does not lie in one piece of the buffer.
    std::string m_scratch;
    // The first key of a block while the reader looks ahead for its '='.
    std::string m_key;
};
