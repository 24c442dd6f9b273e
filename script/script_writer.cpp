#include "script/file_path.h"
#include "script/script_file.h"

#include <charconv>
#include <filesystem>
#include <ostream>
#include <utility>

std::to_chars_result FormatNumber(double value, char* first, char* last)
{
    if (value >= -2147483648.0 && value <= 2147483647.0 &&
        value == static_cast<double>(static_cast<std::int32_t>(value)))
        return std::to_chars(first, last, static_cast<std::int32_t>(value));
    return std::to_chars(first, last, value, std::chars_format::fixed, 3);
}

namespace
{
void WriteText(std::ostream& out, std::string_view text)
{
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Four blanks a level.
void WriteIndent(std::ostream& out, std::int32_t depth)
{
    static const std::string blanks(1 << 16, ' ');
    std::uint64_t count = depth > 0 ? 4 * static_cast<std::uint64_t>(depth) : 0;
    while (count > 0)
    {
        const auto chunk =
            static_cast<std::streamsize>(std::min<std::uint64_t>(count, blanks.size()));
        out.write(blanks.data(), chunk);
        count -= static_cast<std::uint64_t>(chunk);
    }
}

void WriteNumber(std::ostream& out, double value)
{
    char text[400];
    const std::to_chars_result result = FormatNumber(value, text, text + sizeof text);
    out.write(text, result.ptr - text);
}

// Only a value node read or built as `key = value` goes without braces.
bool IsBraced(const CScriptNode& node)
{
    return node.m_kind == KindBlock || !node.m_noBraces;
}

// The key line, the opening brace and, for a value node, its values.
void WriteStart(std::ostream& out, const CScriptNode& node, std::int32_t depth)
{
    const bool braced = IsBraced(node);
    const std::string_view name = node.Name();
    if (!name.empty())
    {
        WriteIndent(out, depth);
        WriteText(out, name);
        out.write(" = ", 3);
    }
    if (braced)
    {
        out.put('\n');
        WriteIndent(out, depth);
        out.write("{\n", 2);
    }
    switch (node.m_kind)
    {
    case KindNumbers:
    {
        const std::span<const double> numbers = node.Numbers();
        if (numbers.empty())
            break;
        for (std::size_t i = 0; i < numbers.size(); ++i)
        {
            if (braced)
            {
                if (i == 0)
                    WriteIndent(out, depth + 1);
                else
                    out.put(' ');
            }
            WriteNumber(out, numbers[i]);
        }
        out.put('\n');
        break;
    }
    case KindWords:
    case KindQuoted:
        for (const CNodeText& text : node.Strings())
        {
            if (braced)
                WriteIndent(out, depth + 1);
            if (node.m_kind == KindQuoted)
                out.put('"');
            WriteText(out, text.View());
            if (node.m_kind == KindQuoted)
                out.put('"');
            out.put('\n');
        }
        break;
    default:
        break;
    }
}

void WriteEnd(std::ostream& out, const CScriptNode& node, std::int32_t depth)
{
    if (!IsBraced(node))
        return;
    WriteIndent(out, depth);
    out.write("}\n", 2);
}
} // namespace

void CScriptNode::Write(std::ostream& out, std::int32_t depth) const
{
    WriteStart(out, *this, depth);
    if (m_kind != KindBlock)
    {
        WriteEnd(out, *this, depth);
        return;
    }
    struct Frame
    {
        const CScriptNode* node;
        std::size_t next;
        std::int32_t depth;
    };
    std::vector<Frame> stack{{this, 0, depth}};
    while (!stack.empty())
    {
        Frame& frame = stack.back();
        const std::span<CScriptNode* const> children = frame.node->Children();
        if (frame.next == children.size())
        {
            WriteEnd(out, *frame.node, frame.depth);
            stack.pop_back();
            continue;
        }
        const CScriptNode& child = *children[frame.next++];
        const std::int32_t childDepth = frame.depth + 1;
        WriteStart(out, child, childDepth);
        if (child.m_kind == KindBlock)
            stack.push_back({&child, 0, childDepth});
        else
            WriteEnd(out, child, childDepth);
    }
}

namespace
{
namespace fs = std::filesystem;

// A name beside the target that no file has yet.
std::string TemporaryPathFor(const std::string& target)
{
    for (int attempt = 0;; ++attempt)
    {
        std::string candidate = target + ".part";
        if (attempt > 0)
            candidate += std::to_string(attempt);
        std::error_code error;
        if (!fs::exists(fs::symlink_status(FilePath(candidate), error)))
            return candidate;
    }
}

// Removes a file on every way out unless it was kept.
class CRemoveUnlessKept
{
public:
    explicit CRemoveUnlessKept(std::string path) : m_path(std::move(path)) {}
    ~CRemoveUnlessKept()
    {
        if (!m_path.empty())
        {
            std::error_code ignored;
            fs::remove(FilePath(m_path), ignored);
        }
    }
    CRemoveUnlessKept(const CRemoveUnlessKept&) = delete;
    CRemoveUnlessKept& operator=(const CRemoveUnlessKept&) = delete;
    void Keep() { m_path.clear(); }

private:
    std::string m_path;
};
} // namespace

bool CScriptFile::WriteTo(const std::string& header)
{
    WriteText(m_output, header);
    for (const CScriptNode* node : m_root->Children())
        node->Write(m_output, 0);
    m_output.close();
    return !m_output.fail();
}

bool CScriptFile::Save(const std::string& path, const std::string& generator, CStatusList& status)
{
    if (!m_root)
        return false;
    const std::string failed = "Could not write " + path;
    // Such a number would be written as text that no reader takes back.
    if (m_root->HoldsNonFiniteNumber())
    {
        status.AddLine(failed);
        return false;
    }
    const std::string header = "#" + path + "\n#File generated by " + generator + "\n";

    const fs::path file = FilePath(path);
    std::error_code error;
    const fs::file_status existing = fs::status(file, error);
    std::string output = path; // where the text goes
    std::string replaced;      // the file it is renamed over once complete, if any
    bool removeOnFailure = false;
    if (fs::is_regular_file(existing))
    {
        // An existing file is replaced only by a complete one, written beside it.
        // Through a link, the file it names is the one replaced.
        replaced = path;
        const fs::path resolved = fs::canonical(file, error);
        if (!error)
            replaced = FileName(resolved);
        // A file the user may not write stays refused, although its folder would take a new one.
        if (!std::ofstream(FilePath(replaced), std::ios::binary | std::ios::app))
        {
            status.AddLine("Could not open " + path + " for output");
            return false;
        }
        output = TemporaryPathFor(replaced);
        removeOnFailure = true;
    }
    else
    {
        // A new file is written in place and removed again if that fails; a
        // device or a pipe cannot be replaced, so it is written in place too.
        removeOnFailure = fs::symlink_status(file, error).type() == fs::file_type::not_found;
    }

    if (!OpenOutput(output, path, status))
        return false;
    CRemoveUnlessKept partial(removeOnFailure ? output : std::string());
    if (!replaced.empty())
        fs::permissions(FilePath(output), existing.permissions(), error);
    bool written = WriteTo(header);
    if (written && !replaced.empty())
    {
        fs::rename(FilePath(output), FilePath(replaced), error);
        written = !error;
    }
    if (!written)
    {
        status.AddLine(failed);
        return false;
    }
    partial.Keep();
    return true;
}
