#include "script/file_path.h"
#include "script/portable.h"
#include "script/script_file.h"
#include "script/whole_file.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#endif

std::to_chars_result FormatNumber(double value, char* first, char* last)
{
    if (value >= -2147483648.0 && value <= 2147483647.0 &&
        value == static_cast<double>(static_cast<std::int32_t>(value)))
        return std::to_chars(first, last, static_cast<std::int32_t>(value));
    return FormatFixedThree(value, first, last);
}

namespace
{
// A large save goes to the system in a few hundred writes.
constexpr std::size_t SaveBufferBytes = std::size_t{1} << 20;
// Counting and writing to a stream need no more.
constexpr std::size_t SmallBufferBytes = std::size_t{1} << 16;
// Room enough for the text of any number (see FormatNumber).
constexpr std::size_t NumberRoom = 400;

// Gathers the text in a buffer and hands it to a sink a buffer at a time. A
// sink that takes no more or a number that is not finite, unless it is only
// counted, fails the writing: from there on everything is dropped.
class CTextWriter
{
public:
    enum class Use
    {
        // A large buffer, for a save written without threads of its own.
        Save,
        Stream,
        // A number that is not finite counts as the text it would have.
        Count,
    };

    CTextWriter(CTextSink& sink, Use use)
        : m_sink(sink), m_refuseNonFinite(use != Use::Count),
          m_size(use == Use::Save ? SaveBufferBytes : SmallBufferBytes),
          m_buffer(MakeUniqueForOverwrite<char[]>(m_size)), m_start(m_buffer.get()),
          m_next(m_start), m_end(m_start + m_size)
    {
    }
    // Into the caller's buffer.
    CTextWriter(CTextSink& sink, std::span<char> buffer)
        : m_sink(sink), m_refuseNonFinite(true), m_size(buffer.size()), m_start(buffer.data()),
          m_next(m_start), m_end(m_start + m_size)
    {
    }
    CTextWriter(const CTextWriter&) = delete;
    CTextWriter& operator=(const CTextWriter&) = delete;

    bool Failed() const { return m_failed; }
    // The bytes gathered and not yet handed on.
    std::size_t Pending() const { return static_cast<std::size_t>(m_next - m_start); }

    void Put(char c)
    {
        if (m_next == m_end && !Drain())
            return;
        *m_next++ = c;
    }
    void Put(std::string_view text)
    {
        if (text.size() <= Room())
            m_next = std::copy(text.begin(), text.end(), m_next);
        else
            PutLong(text);
    }
    void PutBlanks(std::uint64_t count)
    {
        if (count <= Room())
            m_next = std::fill_n(m_next, count, ' ');
        else
            PutManyBlanks(count);
    }
    void PutNumber(double value)
    {
        // Its text would be one that no reader takes back as a number.
        if (m_refuseNonFinite && !std::isfinite(value))
        {
            Fail();
            return;
        }
        if (Room() < NumberRoom && !Drain())
            return;
        m_next = FormatNumber(value, m_next, m_end).ptr;
    }
    // Hands on what is left; false when any of the text was not taken.
    bool Finish() { return Drain(); }
    // Leaves no room, so that every later piece comes to Drain and is dropped.
    void Fail()
    {
        m_failed = true;
        m_next = m_end = m_start;
    }

private:
    std::size_t Room() const { return static_cast<std::size_t>(m_end - m_next); }

    // A text longer than the buffer goes on as it is, after what is gathered.
    void PutLong(std::string_view text)
    {
        if (!Drain())
            return;
        if (text.size() <= m_size)
            m_next = std::copy(text.begin(), text.end(), m_next);
        else
            Hand(text.data(), text.size());
    }
    void PutManyBlanks(std::uint64_t count)
    {
        if (!Drain())
            return;
        if (count <= m_size)
        {
            m_next = std::fill_n(m_next, count, ' ');
            return;
        }
        // An indent wider than the buffer (a nesting thousands deep) goes on
        // from one block of blanks, none of them copied.
        static const std::string block(SaveBufferBytes, ' ');
        while (count > 0)
        {
            const auto piece =
                static_cast<std::size_t>(std::min<std::uint64_t>(count, block.size()));
            if (!Hand(block.data(), piece))
                return;
            count -= piece;
        }
    }
    // Hands the gathered text on and empties the buffer.
    bool Drain()
    {
        const auto pending = static_cast<std::size_t>(m_next - m_start);
        m_next = m_start;
        return !m_failed && Hand(m_start, pending);
    }
    bool Hand(const char* bytes, std::size_t size)
    {
        if (size > 0 && !m_sink.Write(bytes, size))
        {
            Fail();
            return false;
        }
        return true;
    }

    CTextSink& m_sink;
    bool m_refuseNonFinite;
    std::size_t m_size;
    std::unique_ptr<char[]> m_buffer;
    char* m_start;
    char* m_next;
    char* m_end;
    bool m_failed = false;
};

// Appends to a string what a CTextWriter hands to a sink; a number must be finite.
class CStringOut
{
public:
    explicit CStringOut(std::string& text) : m_text(text) {}
    void Put(char c) { m_text.push_back(c); }
    void Put(std::string_view text) { m_text.append(text); }
    void PutBlanks(std::uint64_t count) { m_text.append(count, ' '); }
    void PutNumber(double value)
    {
        char digits[NumberRoom];
        m_text.append(digits, FormatNumber(value, digits, std::end(digits)).ptr);
    }

private:
    std::string& m_text;
};

// The layout, the same for a tree written and for entry texts (a CTextWriter
// or a CStringOut): four blanks a level, `key = `, and braces on lines of
// their own at the key's depth.
template <typename Out> void WriteIndent(Out& out, std::int32_t depth)
{
    if (depth > 0)
        out.PutBlanks(4 * static_cast<std::uint64_t>(depth));
}

template <typename Out> void WriteKey(Out& out, std::string_view key, std::int32_t depth)
{
    WriteIndent(out, depth);
    out.Put(key);
    out.Put(" = ");
}

template <typename Out> void WriteOpeningBrace(Out& out, std::int32_t depth)
{
    out.Put('\n');
    WriteIndent(out, depth);
    out.Put("{\n");
}

template <typename Out> void WriteClosingBrace(Out& out, std::int32_t depth)
{
    WriteIndent(out, depth);
    out.Put("}\n");
}

// Only a value node read or built as `key = value` goes without braces.
bool IsBraced(const CScriptNode& node)
{
    return node.m_kind == KindBlock || !node.m_noBraces;
}

// The key line, the opening brace and, for a value node, its values.
void WriteStart(CTextWriter& out, const CScriptNode& node, std::int32_t depth)
{
    const bool braced = IsBraced(node);
    const std::string_view name = node.Name();
    if (!name.empty())
        WriteKey(out, name, depth);
    if (braced)
        WriteOpeningBrace(out, depth);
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
                    out.Put(' ');
            }
            out.PutNumber(numbers[i]);
        }
        out.Put('\n');
        break;
    }
    case KindWords:
    case KindQuoted:
        for (const CNodeText& text : node.Strings())
        {
            if (braced)
                WriteIndent(out, depth + 1);
            if (node.m_kind == KindQuoted)
                out.Put('"');
            out.Put(text.View());
            if (node.m_kind == KindQuoted)
                out.Put('"');
            out.Put('\n');
        }
        break;
    default:
        break;
    }
}

void WriteEnd(CTextWriter& out, const CScriptNode& node, std::int32_t depth)
{
    if (IsBraced(node))
        WriteClosingBrace(out, depth);
}

// The node's text and that of everything below it, with a stack of its own:
// the nesting of a read file can be as deep as it likes.
void WriteTree(CTextWriter& out, const CScriptNode& top, std::int32_t depth)
{
    WriteStart(out, top, depth);
    if (top.m_kind != KindBlock)
    {
        WriteEnd(out, top, depth);
        return;
    }
    struct Frame
    {
        const CScriptNode* node;
        std::size_t next;
        std::int32_t depth;
    };
    std::vector<Frame> stack{{&top, 0, depth}};
    // A failed writing ends the walk.
    while (!stack.empty() && !out.Failed())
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

// A top-level entry with the text the inserts place after its first item.
// `inserted` is the caller's, so that its room serves every entry.
void WriteEntry(CTextWriter& out, const CScriptNode& entry, const CEntryInserts* inserts,
                std::string& inserted)
{
    inserted.clear();
    if (inserts != nullptr && entry.m_kind == KindBlock &&
        !inserts->AppendAfterFirstItem(entry, inserted))
    {
        out.Fail();
        return;
    }
    if (inserted.empty())
    {
        WriteTree(out, entry, 0);
        return;
    }
    WriteStart(out, entry, 0);
    const std::span<CScriptNode* const> children = entry.Children();
    if (children.empty())
        out.Put(inserted);
    for (std::size_t i = 0; i < children.size() && !out.Failed(); ++i)
    {
        WriteTree(out, *children[i], 1);
        if (i == 0)
            out.Put(inserted);
    }
    WriteEnd(out, entry, 0);
}

// Passes pieces on up to a number of bytes; a piece that would go past it fails.
class CBoundedSink : public CTextSink
{
public:
    CBoundedSink(CTextSink& sink, std::uint64_t limit) : m_sink(sink), m_left(limit) {}

    bool Write(const char* bytes, std::size_t size) override
    {
        if (size > m_left)
            return false;
        m_left -= size;
        return m_sink.Write(bytes, size);
    }

private:
    CTextSink& m_sink;
    std::uint64_t m_left;
};

// Tells a watcher the bytes written, and fails once the watcher cancels.
class CProgressSink : public CTextSink
{
public:
    CProgressSink(CTextSink& sink, CProgress& progress) : m_sink(sink), m_progress(progress) {}

    bool Write(const char* bytes, std::size_t size) override
    {
        if (m_progress.IsCancelled() || !m_sink.Write(bytes, size))
            return false;
        m_progress.AddDone(size);
        return true;
    }

private:
    CTextSink& m_sink;
    CProgress& m_progress;
};

// Writes the root's entries formatted on several threads at once. Each worker
// takes the next run of consecutive entries and formats it into the buffer of
// the run's slot (run r goes to slot r % Slots, free once run r - Slots is
// written), so that no more than Slots buffers are ever in flight; the saving
// thread hands the slots to the sink strictly in the order of the runs. A run
// whose text outgrows its buffer hands the full buffer over and waits until the
// saving thread has written it, so that it goes on at the pace of the file. An
// entry's text grows with its items, so a run takes entries of about half a
// buffer by the bytes per item of the last run, and most runs fit whole.
class CEntryWriter
{
public:
    static constexpr std::size_t Slots = 8;
    static constexpr std::size_t SlotBytes = std::size_t{256} << 10;
    static constexpr std::size_t RunBytes = SlotBytes / 2;

    CEntryWriter(std::span<CScriptNode* const> entries, const CEntryInserts* inserts,
                 std::size_t workers)
        : m_entries(entries), m_inserts(inserts)
    {
        for (Slot& slot : m_slots)
            slot.buffer = MakeUniqueForOverwrite<char[]>(SlotBytes);
        m_workers.reserve(workers);
        try
        {
            while (m_workers.size() < workers)
                m_workers.emplace_back([this] { Work(); });
        }
        catch (...)
        {
            // Fewer workers to be had.
        }
    }
    ~CEntryWriter()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_claimWake.notify_all();
        for (Slot& slot : m_slots)
            slot.taken.notify_all();
    }
    CEntryWriter(const CEntryWriter&) = delete;
    CEntryWriter& operator=(const CEntryWriter&) = delete;

    // False when not a single worker could be started.
    bool HasWorkers() const { return !m_workers.empty(); }

    // Hands every entry's text to the sink in order; false when a piece failed.
    bool Write(CTextSink& sink)
    {
        for (std::size_t run = 0;; ++run)
        {
            Slot& slot = m_slots[run % Slots];
            for (bool last = false; !last;)
            {
                Piece piece;
                {
                    std::unique_lock lock(m_mutex);
                    m_writerWake.wait(lock,
                                      [&]
                                      {
                                          return (slot.run == run && slot.piece.bytes) ||
                                                 (m_runs == run && m_nextEntry == m_entries.size());
                                      });
                    if (slot.run != run)
                        return true;
                    if (slot.piece.error)
                        std::rethrow_exception(slot.piece.error);
                    piece = slot.piece;
                }
                if (piece.failed || !sink.Write(piece.bytes, piece.size))
                    return false;
                last = piece.last;
                {
                    // Its bytes may now be filled again; after the last, the slot
                    // is free for one more run.
                    const std::lock_guard lock(m_mutex);
                    slot.piece = {};
                    m_written += last ? 1 : 0;
                }
                if (last)
                    m_claimWake.notify_one();
                else
                    slot.taken.notify_one();
            }
        }
    }

private:
    // Text of a run for the saving thread: a full buffer, or the run's last.
    struct Piece
    {
        const char* bytes = nullptr;
        std::size_t size = 0;
        bool last = false;
        // The run is not to be written: it met a number that is not finite,
        // or the worker met a fault, which the saving thread raises again.
        bool failed = false;
        std::exception_ptr error;
    };
    struct Slot
    {
        std::unique_ptr<char[]> buffer;
        std::size_t run = std::numeric_limits<std::size_t>::max();
        Piece piece;
        // Its worker waits on it for a full buffer to be written.
        std::condition_variable taken;
    };

    // A worker's text goes to its slot; a full buffer waits for the saving thread.
    class CHandOffSink : public CTextSink
    {
    public:
        CHandOffSink(CEntryWriter& owner, Slot& slot) : m_owner(owner), m_slot(slot) {}

        bool Write(const char* bytes, std::size_t size) override
        {
            m_handed += size;
            Piece piece;
            piece.bytes = bytes;
            piece.size = size;
            return m_owner.HandOff(m_slot, std::move(piece));
        }
        std::uint64_t Handed() const { return m_handed; }

    private:
        CEntryWriter& m_owner;
        Slot& m_slot;
        std::uint64_t m_handed = 0;
    };

    // Gives the saving thread the piece; with a piece that is not the run's
    // last, waits until it is written. False when the writing stopped.
    bool HandOff(Slot& slot, Piece piece)
    {
        std::unique_lock lock(m_mutex);
        const bool last = piece.last;
        slot.piece = std::move(piece);
        m_writerWake.notify_one();
        if (!last)
            slot.taken.wait(lock, [&] { return !slot.piece.bytes || m_stopping; });
        return !m_stopping;
    }

    void Work()
    {
        std::string inserted;
        for (;;)
        {
            Slot* slot = nullptr;
            std::size_t first = 0;
            std::size_t last = 0;
            std::uint64_t items = 0;
            {
                std::unique_lock lock(m_mutex);
                m_claimWake.wait(lock,
                                 [this] {
                                     return m_stopping || m_nextEntry == m_entries.size() ||
                                            m_runs < m_written + Slots;
                                 });
                if (m_stopping || m_nextEntry == m_entries.size())
                    return;
                slot = &m_slots[m_runs % Slots];
                slot->run = m_runs++;
                first = last = m_nextEntry;
                // At most twice the items of the last run, so that a few small
                // entries at the start do not make a run of thousands of large ones.
                const std::uint64_t goal =
                    m_lastItems == 0
                        ? 1
                        : std::clamp<std::uint64_t>(RunBytes * m_lastItems /
                                                        std::max<std::uint64_t>(m_lastBytes, 1),
                                                    1, 2 * m_lastItems);
                for (; last < m_entries.size() && (last == first || items < goal); ++last)
                    items += 1 + m_entries[last]->ItemCount();
                m_nextEntry = last;
            }
            CHandOffSink sink(*this, *slot);
            CTextWriter out(sink, {slot->buffer.get(), SlotBytes});
            Piece piece;
            piece.bytes = slot->buffer.get();
            piece.last = true;
            try
            {
                for (std::size_t entry = first; entry < last && !out.Failed(); ++entry)
                    WriteEntry(out, *m_entries[entry], m_inserts, inserted);
            }
            catch (...)
            {
                piece.error = std::current_exception();
            }
            piece.size = out.Pending();
            piece.failed = out.Failed();
            {
                const std::lock_guard lock(m_mutex);
                m_lastItems = items;
                m_lastBytes = sink.Handed() + piece.size;
            }
            HandOff(*slot, std::move(piece));
        }
    }

    const std::span<CScriptNode* const> m_entries;
    // What Save inserts into the entries, or null.
    const CEntryInserts* const m_inserts;
    std::array<Slot, Slots> m_slots;
    std::mutex m_mutex;
    std::condition_variable m_writerWake;
    std::condition_variable m_claimWake;
    // The first entry no run holds, the runs taken and those written.
    std::size_t m_nextEntry = 0;
    std::size_t m_runs = 0;
    std::size_t m_written = 0;
    // The items of the last run formatted (an entry and its own) and its
    // bytes: the next run takes entries of about RunBytes by the bytes per item.
    std::uint64_t m_lastItems = 0;
    std::uint64_t m_lastBytes = 0;
    bool m_stopping = false;
    // Last, so that every worker is done before the slots go.
    std::vector<CJoiningThread> m_workers;
};

// Formatting takes a thread some three times as long as the system takes to
// write the text, so a few workers keep up with the disk.
std::size_t SaveWorkers()
{
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
}

class CStreamSink : public CTextSink
{
public:
    explicit CStreamSink(std::ostream& out) : m_out(out) {}

    bool Write(const char* bytes, std::size_t size) override
    {
        return static_cast<bool>(m_out.write(bytes, static_cast<std::streamsize>(size)));
    }

private:
    std::ostream& m_out;
};

// Counts what it is given and keeps none of it.
class CCountingSink : public CTextSink
{
public:
    std::uint64_t Count() const { return m_count; }

    bool Write(const char*, std::size_t size) override
    {
        m_count += size;
        return true;
    }

private:
    std::uint64_t m_count = 0;
};
} // namespace

bool CScriptNode::Write(std::ostream& out, std::int32_t depth) const
{
    CStreamSink sink(out);
    CTextWriter writer(sink, CTextWriter::Use::Stream);
    WriteTree(writer, *this, depth);
    return writer.Finish();
}

std::uint64_t CScriptNode::WrittenSize(std::int32_t depth) const
{
    CCountingSink counter;
    CTextWriter writer(counter, CTextWriter::Use::Count);
    WriteTree(writer, *this, depth);
    writer.Finish();
    return counter.Count();
}

bool AppendEntryText(std::string& text, std::string_view key, double value, std::int32_t depth)
{
    if (!std::isfinite(value))
        return false;
    CStringOut out(text);
    WriteKey(out, key, depth);
    out.PutNumber(value);
    out.Put('\n');
    return true;
}

void AppendEntryText(std::string& text, std::string_view key, std::string_view word,
                     std::int32_t depth)
{
    CStringOut out(text);
    WriteKey(out, key, depth);
    out.Put(word);
    out.Put('\n');
}

void AppendBlockStartText(std::string& text, std::string_view key, std::int32_t depth)
{
    CStringOut out(text);
    WriteKey(out, key, depth);
    WriteOpeningBrace(out, depth);
}

void AppendBlockEndText(std::string& text, std::int32_t depth)
{
    CStringOut out(text);
    WriteClosingBrace(out, depth);
}

namespace
{
// Windows will not replace a file that another program holds open (an editor,
// the game itself): the system's words for it do not say so.
bool MayBeOpenElsewhere([[maybe_unused]] const std::error_code& error,
                        [[maybe_unused]] const std::string& path)
{
#ifdef _WIN32
    if (error.category() != std::system_category())
        return false;
    const auto code = static_cast<DWORD>(error.value());
    std::error_code missing;
    return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ||
           (code == ERROR_ACCESS_DENIED &&
            std::filesystem::is_regular_file(FilePath(path), missing));
#else
    return false;
#endif
}
} // namespace

bool CScriptFile::Save(const std::string& path, const std::string& generator, CStatusList& status,
                       const CEntryInserts* inserts)
{
    if (!m_root)
        return false;
    // The path stays one comment line, whatever bytes the name holds.
    std::string shownPath = path;
    std::replace_if(
        shownPath.begin(), shownPath.end(),
        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, '?');
    const std::string header = "#" + shownPath + "\n#File generated by " + generator + "\n";
    if (m_progress)
        m_progress->Begin(CProgress::StageSaving, 0);
    const WholeFileResult result = WriteWholeFile(
        path,
        [&](CTextSink& file)
        {
            std::optional<CProgressSink> told;
            if (m_progress)
                told.emplace(file, *m_progress);
            // Whatever the tree holds, the file stays within its bound.
            CBoundedSink bounded(told ? static_cast<CTextSink&>(*told) : file, m_maxSaveBytes);
            const std::span<CScriptNode* const> entries = m_root->Children();
            CEntryWriter threaded(entries, inserts, SaveWorkers());
            if (threaded.HasWorkers())
                return bounded.Write(header.data(), header.size()) && threaded.Write(bounded);
            CTextWriter out(bounded, CTextWriter::Use::Save);
            out.Put(header);
            std::string inserted;
            for (const CScriptNode* node : entries)
                WriteEntry(out, *node, inserts, inserted);
            return out.Finish();
        });
    if (result.Written())
    {
        if (!result.notice.empty())
            status.AddLine(result.notice);
        return true;
    }
    if (m_progress && m_progress->IsCancelled())
        return false;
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
        if (MayBeOpenElsewhere(result.error, path))
            reason += " The file may be open in another program: close it there, or choose "
                      "another file.";
        status.AddLine("Reason: " + reason);
    }
    return false;
}
