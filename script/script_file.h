#pragma once

#include "script/script_node.h"
#include "script/text_file.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// The text the writer gives a number, into [first, last) (400 bytes hold any
// double): whole values of the 32-bit range as integers, everything else with
// three decimals, whatever the locale.
std::to_chars_result FormatNumber(double value, char* first, char* last);

// Appends to `text` the lines Save writes for `key = value` at that depth: a
// number formatted as the writer formats it (false, with nothing appended, for
// one that is not finite, which the writer refuses), a word as it stands.
bool AppendEntryText(std::string& text, std::string_view key, double value, std::int32_t depth);
void AppendEntryText(std::string& text, std::string_view key, std::string_view word,
                     std::int32_t depth);
// The lines that open a block `key = {` at that depth, and the one that closes it.
void AppendBlockStartText(std::string& text, std::string_view key, std::int32_t depth);
void AppendBlockEndText(std::string& text, std::int32_t depth);

// Text a save places into some of its top-level block entries, right after
// each one's first item (as its only items, when it has none), standing for
// items the tree leaves out. Save asks for it on the threads it formats on,
// so it only reads.
class CEntryInserts
{
public:
    virtual ~CEntryInserts() = default;
    // Appends the text of that entry, none for most; false when the text
    // cannot be written, which fails the save.
    virtual bool AppendAfterFirstItem(const CScriptNode& entry, std::string& text) const = 0;
};

// The most bytes Save writes. A tree whose text would be longer is not written
// (the save fails); a converted save stays well below it (MaxOutputBytes).
constexpr std::uint64_t MaxSaveBytes = std::uint64_t{1} << 30;

// A script document: a file of `key = value` statements held as a node tree.
class CScriptFile : public CTextFile
{
public:
    CScriptFile();
    ~CScriptFile() override;

    // Reads the file into a new tree under m_root. False only when the file
    // cannot be opened or its reading is cancelled (see SetProgress); malformed input is reported,
    // counted and skipped. A large input is read in parts on several threads, with the same result.
    bool Load(const std::string& path, CStatusList& status);
    // Writes m_root after two comment lines: the path and the generator, as a
    // whole file (see WriteWholeFile): the target is never left half written. A
    // target that cannot be opened reports "Could not open PATH for output", a
    // failed write, a number that is not finite (no reader takes its text back)
    // or a text longer than the most Save writes, "Could not write PATH"; a
    // cancelled save reports nothing. The root's entries are formatted on
    // several threads, with the same bytes. The inserts, when given, are
    // written into the entries they name.
    bool Save(const std::string& path, const std::string& generator, CStatusList& status,
              const CEntryInserts* inserts = nullptr);
    // The most bytes Save writes (MaxSaveBytes unless set otherwise).
    void SetMaxSaveBytes(std::uint64_t bytes) { m_maxSaveBytes = bytes; }
    void FreeTree();
    // The last load reached the end of the file inside a block: the file looks
    // cut off (a copy that broke off, a save that was not finished).
    bool EndedInsideBlock() const { return m_endedInsideBlock; }

    std::unique_ptr<CScriptNode> m_root;

protected:
    // The size of the parts a large input is read in (about; 0 reads every
    // input in one piece), and how many parts the last load joined (1: it read
    // the input in one piece).
    std::size_t m_partBytes;
    std::uint32_t m_parts = 0;

private:
    // Reads the lines of the input into `current`; gives the node the last line left open.
    CScriptNode* ReadLines(CScriptNode* current);
    // Reads a large input in parts on several threads and joins them under
    // m_root; false, with nothing joined, when it reads in one piece instead.
    bool LoadInParts();
    // Reports the outermost block still open at the end of the input.
    void ReportOpenBlock(const CScriptNode* current);
    // Reads one line and gives the node it leaves open, by the readers below:
    // one for each place in the grammar, each giving the node to go on with.
    CScriptNode* ParseLine(CScriptNode* current);
    CScriptNode* ReadTopLevelItem(CScriptNode* root);
    CScriptNode* ReadAfterKey(CScriptNode* key);
    CScriptNode* ReadAfterEquals(CScriptNode* key);
    CScriptNode* ReadBlockItem(CScriptNode* block);
    CScriptNode* ReadBlockWord(CScriptNode* block);
    CScriptNode* ReadBlockDigits(CScriptNode* block);
    CScriptNode* ReadFirstKey(CScriptNode* block, std::string_view name);
    bool ReadNegativeNumber(CScriptNode* node);
    void ReadQuoted(CScriptNode* node);
    // Appends a name's bytes.
    void ReadName(std::string& name);
    // A name as a view of the input.
    std::string_view TakeName();
    // Starts at a digit.
    double ReadNumber(std::string* text);
    bool SkipTo(char c);
    // Closes a `key = value` statement; gives the node it stands in.
    CScriptNode* CloseValue(CScriptNode* node);

    std::uint64_t m_maxSaveBytes = MaxSaveBytes;
    bool m_endedInsideBlock = false;
};
