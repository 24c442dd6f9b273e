#include "script/chunk_buffer.h"
#include "script/script_file.h"
#include "script/whole_file.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <ostream>
#include <streambuf>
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
    // A stream that takes nothing more ends the walk.
    while (!stack.empty() && out)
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
// Counts the bytes written to it and keeps none.
class CCountingBuffer : public std::streambuf
{
public:
    std::uint64_t Count() const { return m_count; }

protected:
    std::streamsize xsputn(const char*, std::streamsize count) override
    {
        m_count += static_cast<std::uint64_t>(count);
        return count;
    }
    int_type overflow(int_type c) override
    {
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            ++m_count;
        return traits_type::not_eof(c);
    }

private:
    std::uint64_t m_count = 0;
};

// Passes what is written on to a sink, in chunks, up to a number of bytes;
// from there on it takes nothing, so that the stream writing fails.
class CBoundedBuffer : public CChunkBuffer
{
public:
    CBoundedBuffer(CTextSink& to, std::uint64_t limit) : m_to(to), m_left(limit)
    {
        setp(m_chunk, m_chunk + sizeof m_chunk);
    }
    CBoundedBuffer(const CBoundedBuffer&) = delete;
    CBoundedBuffer& operator=(const CBoundedBuffer&) = delete;

protected:
    int sync() override { return Drain() ? 0 : -1; }

private:
    bool Drain() override
    {
        const auto pending = static_cast<std::uint64_t>(pptr() - pbase());
        if (pending > m_left)
        {
            m_left = 0;
            return false;
        }
        m_left -= pending;
        if (!m_to.Write(pbase(), pending))
            return false;
        setp(m_chunk, m_chunk + sizeof m_chunk);
        return true;
    }

    CTextSink& m_to;
    std::uint64_t m_left;
    char m_chunk[1 << 16];
};
} // namespace

std::uint64_t CScriptNode::WrittenSize(std::int32_t depth) const
{
    CCountingBuffer counter;
    std::ostream out(&counter);
    Write(out, depth);
    return counter.Count();
}

bool CScriptFile::Save(const std::string& path, const std::string& generator, CStatusList& status)
{
    if (!m_root)
        return false;
    // Such a number would be written as text that no reader takes back.
    if (m_root->HoldsNonFiniteNumber())
    {
        status.AddLine("Could not write " + path);
        return false;
    }
    // The path stays one comment line, whatever bytes the name holds.
    std::string shownPath = path;
    std::replace_if(
        shownPath.begin(), shownPath.end(),
        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, '?');
    const std::string header = "#" + shownPath + "\n#File generated by " + generator + "\n";
    const WholeFileResult result =
        WriteWholeFile(path,
                       [&](CTextSink& file)
                       {
                           // Whatever the tree holds, the file stays within its bound.
                           auto bounded = std::make_unique<CBoundedBuffer>(file, m_maxSaveBytes);
                           std::ostream out(bounded.get());
                           WriteText(out, header);
                           for (const CScriptNode* node : m_root->Children())
                               node->Write(out, 0);
                           return out && bounded->pubsync() == 0;
                       });
    if (result.Written())
        return true;
    status.AddLine(result.status == WholeFileStatus::NotOpened
                       ? "Could not open " + path + " for output"
                       : "Could not write " + path);
    // The system's words for it, so the user knows what to change: a full
    // disk, a folder that may not be written, a folder in the way.
    if (result.error)
    {
        std::string reason = result.error.message();
        while (!reason.empty() && std::isspace(static_cast<unsigned char>(reason.back())))
            reason.pop_back();
        status.AddLine("Reason: " + reason);
    }
    return false;
}
