#include "script/byte_scan.h"
#include "script/parallel.h"
#include "script/portable.h"
#include "script/script_file.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <thread>
#include <vector>

namespace
{
bool IsLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Letters, digits and '_', looked up in one table: names are most of a save's bytes.
constexpr std::array<bool, 256> NameChars = []
{
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[static_cast<std::size_t>(c)] =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    return table;
}();

bool IsNameChar(char c)
{
    return NameChars[static_cast<unsigned char>(c)];
}

struct NameChar
{
    bool operator()(char c) const { return IsNameChar(c); }
};

struct QuotedChar
{
    bool operator()(char c) const { return c != '"' && !CTextFile::IsLineEnd(c); }
};

struct DigitChar
{
    bool operator()(char c) const { return CTextFile::IsDigit(c); }
};

// Exact powers of ten as doubles.
constexpr std::array<double, 16> PowersOfTen = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// The decimal value of a run of digits with at most one point, as atof gives
// it but independent of the locale: too large gives infinity, too small zero.
double DecimalValue(std::string_view text)
{
    // Up to 15 digits the digits and the power of ten are exact doubles, so
    // one division is rounded exactly as the full conversion rounds.
    std::uint64_t mantissa = 0;
    std::size_t digits = 0;
    std::size_t decimals = 0;
    bool afterPoint = false;
    for (const char c : text)
    {
        if (c == '.')
        {
            afterPoint = true;
            continue;
        }
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
        ++digits;
        decimals += afterPoint ? 1 : 0;
    }
    if (digits <= 15)
        return static_cast<double>(mantissa) / PowersOfTen[decimals];

    double value = 0.0;
    const auto [end, error] = ParseDecimal(text, value);
    (void)end;
    if (error == std::errc::result_out_of_range)
    {
        for (const char c : text)
        {
            if (c == '.')
                break;
            if (c != '0')
                return HUGE_VAL;
        }
        return 0.0;
    }
    if (error != std::errc())
        return 0.0;
    return value;
}
} // namespace

namespace
{
// The high bit of each byte of a word with its low seven bits in [first, last].
std::uint64_t BytesIn(std::uint64_t low, unsigned char first, unsigned char last)
{
    const std::uint64_t fromFirst = low + byte_scan::EachByte(0x80 - first);
    const std::uint64_t pastLast = low + byte_scan::EachByte(0x7F - last);
    return fromFirst & ~pastLast & byte_scan::HighBits;
}

// The high bit of each byte that cannot stand in a name.
std::uint64_t NonNameBytes(std::uint64_t word)
{
    const std::uint64_t low = word & byte_scan::LowBits;
    const std::uint64_t name = BytesIn(low | byte_scan::EachByte(0x20), 'a', 'z') |
                               BytesIn(low, '0', '9') | BytesIn(low, '_', '_');
    return (~name & byte_scan::HighBits) | (word & byte_scan::HighBits);
}
} // namespace

inline std::string_view CScriptFile::TakeName()
{
    if constexpr (std::endian::native == std::endian::little)
    {
        // Most names are found in one or two words of eight bytes.
        if (IsNameChar(m_current))
        {
            const char* run = m_next;
            while (m_end - run >= 8)
            {
                const std::uint64_t others = NonNameBytes(byte_scan::Load8(run));
                if (others != 0)
                {
                    run += std::countr_zero(others) / 8;
                    const char* start = m_next - 1;
                    m_bytes += static_cast<std::uint64_t>(run - m_next);
                    m_next = run;
                    ReadChar();
                    return {start, static_cast<std::size_t>(run - start)};
                }
                run += 8;
            }
        }
    }
    return TakeWhile(NameChar{});
}

CScriptFile::~CScriptFile()
{
    FreeTree();
}

void CScriptFile::FreeTree()
{
    m_root.reset();
}

namespace
{
// A large input is read in parts of about this size on several threads; one
// of fewer than PartsAtLeast parts (under 512 KiB) is read in one piece, where
// starting threads would cost more than they save.
constexpr std::size_t PartBytes = std::size_t{128} << 10;
constexpr std::size_t PartsAtLeast = 4;

std::unique_ptr<CScriptNode> NewRoot()
{
    auto root = std::make_unique<CScriptNode>();
    root->m_kind = KindBlock;
    root->m_state = StateRoot;
    return root;
}

bool IsBreak(char c)
{
    return c == '\n' || c == '\r';
}

// The start of the first line at or after `from` that follows a line holding
// only '}' (where an indented document closes a statement of the top level),
// or `end`.
const char* NextPartStart(const char* from, const char* end)
{
    const std::string_view rest(from, static_cast<std::size_t>(end - from));
    for (std::size_t at = rest.find("\n}"); at != std::string_view::npos;
         at = rest.find("\n}", at + 1))
    {
        const char* next = from + at + 2;
        if (next == end || !IsBreak(*next))
            continue;
        while (next != end && IsBreak(*next))
            ++next;
        return next;
    }
    return end;
}
} // namespace

CScriptFile::CScriptFile() : m_partBytes(PartBytes) {}

bool CScriptFile::Load(const std::string& path, CStatusList& status)
{
    status.AddLine("Loading " + path + "...");
    if (!OpenInput(path, status))
        return false;
    if (InputCancelled())
    {
        CloseInput();
        return false;
    }
    const CErrorLinesTo errorLines(*this, status);
    m_root = NewRoot();
    m_endedInsideBlock = false;
    if (!LoadInParts())
    {
        m_parts = 1;
        ReportOpenBlock(ReadLines(m_root.get()));
    }
    CloseInput();
    ReportHiddenErrors(status);

    status.AddLine("There were " + std::to_string(m_errors) + " errors during loading.");
    status.AddLine("A total of " + std::to_string(m_bytes) + " bytes were read.");
    status.AddLine("");
    return true;
}

CScriptNode* CScriptFile::ReadLines(CScriptNode* current)
{
    ReadChar();
    while (m_current != 0)
    {
        ++m_line;
        current = ParseLine(current);
        ConsumeLineBreak();
    }
    return current;
}

// A part that starts at the top level, ends there and reads without an error
// reads exactly as it does within the whole input: the reader looks past a line
// end only inside a block. So parts are guessed cheaply, and when any one of
// them does not hold up the whole input is read again in one piece, and bad
// input reads (and is reported) exactly as it always did.
bool CScriptFile::LoadInParts()
{
    const std::string_view input = InputBytes();
    if (m_partBytes == 0 || InputFailed() || input.size() / m_partBytes < PartsAtLeast)
        return false;
    const char* const end = input.data() + input.size();
    std::vector<const char*> starts{input.data()};
    for (std::size_t at = m_partBytes; at < input.size(); at += m_partBytes)
    {
        if (input.data() + at <= starts.back())
            continue;
        const char* const start = NextPartStart(input.data() + at, end);
        if (start == end)
            break;
        starts.push_back(start);
    }
    if (starts.size() < 2)
        return false;

    struct Part
    {
        std::unique_ptr<CScriptNode> root;
        std::uint32_t lines = 0;
        std::uint64_t bytes = 0;
        bool clean = false;
    };
    std::vector<Part> parts(starts.size());
    // The text of a part read cleanly is given back at once, so that the input
    // and its tree are not held whole together; should another part not hold
    // up, the input is read again.
    std::atomic<bool> released{false};
    // After a part that does not hold up the rest are left unread, and stay
    // unclean.
    const auto readPart = [this, &starts, &parts, &released, end](std::size_t i)
    {
        try
        {
            // Each part's nodes in blocks of their own: a conversion that
            // frees the document a part at a time gives the blocks back as it goes.
            CSideBlocks blocks;
            const CSideBlocks::CUse apart(blocks);
            CScriptFile reader;
            std::ostream quiet(nullptr);
            reader.SetReportStream(quiet);
            const char* const partEnd = i + 1 < starts.size() ? starts[i + 1] : end;
            reader.ReadPart(starts[i], partEnd);
            auto root = NewRoot();
            const bool clean = reader.ReadLines(root.get()) == root.get() && reader.m_errors == 0;
            parts[i] = {std::move(root), reader.m_line, reader.m_bytes, clean};
            if (clean && ReleaseInput(starts[i], partEnd))
                released = true;
        }
        catch (...)
        {
            // Read again in one piece, where the failure shows as it always did.
            parts[i].clean = false;
        }
        return parts[i].clean;
    };
    ForEachOnThreads(starts.size(), std::max(2u, std::thread::hardware_concurrency()), readPart);
    if (!std::all_of(parts.begin(), parts.end(), [](const Part& part) { return part.clean; }))
    {
        if (released)
            RereadInput();
        return false;
    }
    for (Part& part : parts)
    {
        m_line += part.lines;
        m_bytes += part.bytes;
        for (std::unique_ptr<CScriptNode>& child : part.root->TakeChildren())
        {
            child->m_parent = m_root.get();
            m_root->AppendChild(std::move(child));
        }
    }
    m_parts = static_cast<std::uint32_t>(parts.size());
    return true;
}

// A file cut off in the middle (a download that broke off, say) still reads
// into a tree, and it would convert with most of it missing; one error names
// the outermost block that never closed.
void CScriptFile::ReportOpenBlock(const CScriptNode* current)
{
    const CScriptNode* outermost = nullptr;
    for (const CScriptNode* node = current; node != nullptr && node->m_state != StateRoot;
         node = node->m_parent)
    {
        if (node->m_state == StateOpen)
            outermost = node;
    }
    m_endedInsideBlock = outermost != nullptr;
    if (outermost != nullptr)
        ReportAndCount("The file ends inside the block \"" + std::string(outermost->Name()) +
                       "\": its closing } is missing.");
}

CScriptNode* CScriptFile::CloseValue(CScriptNode* node)
{
    node->m_noBraces = true;
    node->m_state = StateClosed;
    return node->m_parent;
}

// One line, token by token: what may come next depends only on where the
// current node stands in the grammar, so each place has a reader of its own.
CScriptNode* CScriptFile::ParseLine(CScriptNode* current)
{
    while (!IsLineEnd(m_current))
    {
        if (IsBlank(m_current))
        {
            SkipBlanks();
            continue;
        }
        if (m_current == '#')
        {
            SkipToLineEnd();
            break;
        }
        switch (current->m_state)
        {
        case StateRoot:
            current = ReadTopLevelItem(current);
            break;
        case StateNamed:
            current = ReadAfterKey(current);
            break;
        case StateAssigned:
            current = ReadAfterEquals(current);
            break;
        default: // StateOpen: a closed node is never the current one
            current = ReadBlockItem(current);
            break;
        }
    }
    return current;
}

// The top level holds statements only: a key, or junk.
CScriptNode* CScriptFile::ReadTopLevelItem(CScriptNode* root)
{
    if (IsLetter(m_current) || IsDigit(m_current))
        return root->AddChild(TakeName(), StateNamed);
    ReportUnexpected(m_current);
    ReadChar();
    return root;
}

// After a key: its '='.
CScriptNode* CScriptFile::ReadAfterKey(CScriptNode* key)
{
    if (m_current == '=')
    {
        key->m_state = StateAssigned;
        ReadChar();
    }
    else if (IsDigit(m_current))
    {
        ReportAndCount("No number expected.");
        ReadNumber(nullptr);
    }
    else
    {
        ReportUnexpected(m_current);
        ReadChar();
    }
    return key;
}

// After `key =`: a word, a number or a string, which closes the statement, or
// the '{' of a block.
CScriptNode* CScriptFile::ReadAfterEquals(CScriptNode* key)
{
    const char c = m_current;
    if (IsLetter(c))
    {
        key->AddString(KindWords, TakeName());
        return CloseValue(key);
    }
    if (IsDigit(c))
    {
        key->AddNumber(ReadNumber(nullptr));
        return CloseValue(key);
    }
    switch (c)
    {
    case '{':
        key->m_state = StateOpen;
        ReadChar();
        return key;
    case '-':
        return ReadNegativeNumber(key) ? CloseValue(key) : key;
    case '"':
        ReadQuoted(key);
        return CloseValue(key);
    default:
        ReportUnexpected(c);
        ReadChar();
        return key;
    }
}

// Inside braces: what the block holds so far (its kind) decides what may
// follow; the first item of an empty block decides what it holds.
CScriptNode* CScriptFile::ReadBlockItem(CScriptNode* block)
{
    const char c = m_current;
    const std::uint8_t kind = block->m_kind;
    if (IsLetter(c))
        return ReadBlockWord(block);
    if (IsDigit(c))
        return ReadBlockDigits(block);
    switch (c)
    {
    case '}':
        block->m_state = StateClosed;
        ReadChar();
        return block->m_parent;
    case '{':
        // A block without a key, as a list of blocks holds.
        if (kind != KindNone && kind != KindBlock)
            break;
        block = block->AddChild(std::string_view(), StateOpen);
        ReadChar();
        return block;
    case '-':
        if (kind != KindNone && kind != KindNumbers)
            break;
        ReadNegativeNumber(block);
        return block;
    case '"':
        if (kind != KindNone && kind != KindQuoted)
            break;
        ReadQuoted(block);
        return block;
    default:
        break;
    }
    ReportUnexpected(c);
    ReadChar();
    return block;
}

// A word inside braces: a key, or an item of a word list.
CScriptNode* CScriptFile::ReadBlockWord(CScriptNode* block)
{
    const std::string_view name = TakeName();
    switch (block->m_kind)
    {
    case KindNone:
        if (CScriptNode* key = ReadFirstKey(block, name))
            return key;
        block->AddString(KindWords, name);
        return block;
    case KindBlock:
        return block->AddChild(name, StateNamed);
    case KindWords:
        block->AddString(KindWords, name);
        return block;
    default:
        ReportUnexpected(m_current);
        ReadChar();
        return block;
    }
}

// Digits inside braces: an item of a number list, or a key that starts with
// digits (digits followed by letters give the value of the digits and a key
// of both).
CScriptNode* CScriptFile::ReadBlockDigits(CScriptNode* block)
{
    std::string token;
    const double value = ReadNumber(&token);
    ReadName(token);
    switch (block->m_kind)
    {
    case KindNone:
        if (CScriptNode* key = ReadFirstKey(block, token))
            return key;
        block->AddNumber(value);
        return block;
    case KindBlock:
        return block->AddChild(token, StateNamed);
    case KindNumbers:
        block->AddNumber(value);
        return block;
    default:
        ReportAndCount("No number expected.");
        ReadNumber(nullptr);
        return block;
    }
}

// The first item of an empty block is a key when an '=' follows it, on its
// line or a later one: gives the key's node, or null for the first item of a list.
CScriptNode* CScriptFile::ReadFirstKey(CScriptNode* block, std::string_view name)
{
    if (!SkipTo('='))
        return nullptr;
    CScriptNode* key = block->AddChild(name, StateAssigned);
    ReadChar();
    return key;
}

// At a '-' where a number may stand; false, reported, when no digit follows.
bool CScriptFile::ReadNegativeNumber(CScriptNode* node)
{
    ReadChar();
    if (!IsDigit(m_current))
    {
        ReportAndCount("A number was expected.");
        return false;
    }
    node->AddNumber(-ReadNumber(nullptr));
    return true;
}

// At a '"': the string up to the next '"' on the line, which it must reach.
void CScriptFile::ReadQuoted(CScriptNode* node)
{
    ReadChar();
    node->AddString(KindQuoted, TakeWhile(QuotedChar{}));
    if (m_current == '"')
        ReadChar();
    else
        ReportAndCount("There is no ending \" of the string");
}

void CScriptFile::ReadName(std::string& name)
{
    ReadWhile(NameChar{}, &name);
}

double CScriptFile::ReadNumber(std::string* text)
{
    // Digits with at most one point among them. A number that starts at a digit
    // is converted where it stands; one that starts at no digit (nothing at all
    // after a key of digits and letters, say) takes the slow way.
    if (IsDigit(m_current))
    {
        const char* start = m_next - 1;
        const char* end = m_next;
        // The digits' value as an integer and the count of those after the point.
        std::uint64_t mantissa = static_cast<std::uint64_t>(m_current - '0');
        while (end != m_end && IsDigit(*end))
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(*end++ - '0');
        const char* point = end;
        if (end != m_end && *end == '.')
        {
            ++end;
            while (end != m_end && IsDigit(*end))
                mantissa = mantissa * 10 + static_cast<std::uint64_t>(*end++ - '0');
        }
        const std::string_view digits(start, static_cast<std::size_t>(end - start));
        m_bytes += static_cast<std::uint64_t>(end - m_next);
        m_next = end;
        ReadChar();
        if (text != nullptr)
            text->assign(digits);
        const std::size_t count = digits.size() - (point != end ? 1 : 0);
        if (count <= 15)
        {
            const std::size_t decimals =
                point != end ? static_cast<std::size_t>(end - point - 1) : 0;
            return static_cast<double>(mantissa) / PowersOfTen[decimals];
        }
        return DecimalValue(digits);
    }
    std::string digits;
    if (m_current == '.')
    {
        digits.push_back('.');
        ReadChar();
        ReadWhile(DigitChar{}, &digits);
    }
    const double value = DecimalValue(digits);
    if (text != nullptr)
        *text = std::move(digits);
    return value;
}

// The look-ahead on the first item of an empty block: crosses line ends and
// comment lines, so a key and its '=' may stand on different lines.
bool CScriptFile::SkipTo(char c)
{
    SkipBlanks();
    while (m_current == '\n' || m_current == '\r')
    {
        ConsumeLineBreak();
        ++m_line;
        SkipBlanks();
        if (m_current == '#')
            SkipToLineEnd();
    }
    return m_current == c;
}
