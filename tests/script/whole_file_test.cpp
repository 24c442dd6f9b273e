/*
 * Checks WriteWholeFile, which hands a CTextSink to a callback and learns from the callback's
 * result whether the text is complete. The tests work in a fresh CTempDir and judge a write by its
 * status, by what the target then reads and by the folder's entries, where a temporary file left
 * behind shows up as one too many. Since a finished write leaves no such file, two tests look at
 * the folder from inside the callback. On Unix, forked child processes play the writers that are
 * killed or still at work.
 */
#include "script/file_path.h"
#include "script/whole_file.h"
#include "test_support.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#if defined(__unix__)
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace
{
namespace fs = std::filesystem;

// The order of a directory listing is unspecified, so callers compare sizes, a list of one entry,
// or look an entry up by its path.
std::vector<fs::path> Entries(const fs::path& folder)
{
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(folder))
        entries.push_back(entry.path());
    return entries;
}
} // namespace

// While the text is written, the target's name holds nothing or the old file;
// the text goes to one temporary file beside it, under a short name, that only
// the owner may read.
TEST(WholeFile, TheTargetHoldsTheOldFileOrNothingUntilTheNewOneIsComplete)
{
    for (const bool existing : {false, true})
    {
        SCOPED_TRACE(existing ? "existing" : "new");
        CTempDir dir;
        const fs::path target = dir.Path() / "out.rvg";
        if (existing)
            dir.WriteFile("out.rvg", "old");
        // Filled inside the callback, because the temporary file is gone once WriteWholeFile
        // returns.
        std::vector<fs::path> during;
        const WholeFileResult result =
            WriteWholeFile(FileName(target),
                           [&](CTextSink& out)
                           {
                               out.Write("new text", 8);
                               EXPECT_EQ(ReadWholeFile(FileName(target)), existing ? "old" : "");
                               // ReadWholeFile gives an empty string for a missing file too, so
                               // existence needs a check of its own.
                               EXPECT_EQ(fs::exists(target), existing);
                               during = Entries(dir.Path());
                               return true;
                           });
        EXPECT_TRUE(result.Written());
        EXPECT_EQ(ReadWholeFile(FileName(target)), "new text");
        // The old file and the temporary one make two entries; without an old file there is only
        // the temporary one. This must stop the test on failure, as the next line indexes the
        // list.
        ASSERT_EQ(during.size(), existing ? 2u : 1u);
        // With a single entry, during[0] is not the target, so during[1] is not touched.
        const fs::path temporary = during[0] == target ? during[1] : during[0];
        EXPECT_EQ(temporary.parent_path(), dir.Path());
        EXPECT_LE(temporary.filename().string().size(), 40u) << temporary;
        EXPECT_EQ(Entries(dir.Path()), std::vector<fs::path>{target});
    }
}

#ifndef _WIN32
namespace
{
// Writes the text and nothing else.
WholeFileResult WriteText(const std::string& path, const std::string& text)
{
    return WriteWholeFile(path,
                          [&](CTextSink& out) { return out.Write(text.data(), text.size()); });
}
} // namespace

TEST(WholeFile, ATemporaryFileIsForTheOwnerOnlyAndANewFileGetsTheUsualPermissions)
{
    CTempDir dir;
    const fs::path target = dir.Path() / "out.rvg";
    // Starts at a value that the expected permissions cannot equal, so a callback that finds no
    // file fails the test.
    fs::perms whileWritten = fs::perms::unknown;
    ASSERT_TRUE(WriteWholeFile(FileName(target),
                               [&](CTextSink&)
                               {
                                   for (const fs::path& entry : Entries(dir.Path()))
                                       whileWritten = fs::status(entry).permissions();
                                   return true;
                               })
                    .Written());
    EXPECT_EQ(whileWritten, fs::perms::owner_read | fs::perms::owner_write);
    // As a file that the program made in place.
    std::ofstream(dir.Path() / "plain.rvg").put('x');
    // Both files are made under the same umask, so comparing them avoids a fixed mode that would
    // depend on the environment.
    EXPECT_EQ(fs::status(target).permissions(), fs::status(dir.Path() / "plain.rvg").permissions());
}

// A temporary name of its own makes the longest name the system allows usable.
TEST(WholeFile, ATargetWithTheLongestNameIsWrittenAndReplaced)
{
    CTempDir dir;
    // 251 letters and the four characters of ".rvg" make 255, the usual limit for one name on Unix
    // file systems. The first pass of the loop creates the file, the second replaces it.
    const std::string target = FileName(dir.Path() / std::string(251, 'n')) + ".rvg";
    for (const char* text : {"first", "second"})
    {
        ASSERT_TRUE(WriteText(target, text).Written());
        EXPECT_EQ(ReadWholeFile(target), text);
    }
    EXPECT_EQ(Entries(dir.Path()).size(), 1u);
}
#endif

// The cases share one folder, so the checks after the loop catch damage done by any of them.
TEST(WholeFile, AFailureSaysWhyAndChangesNothing)
{
    CTempDir dir;
    const std::string kept = dir.WriteFile("kept.rvg", "precious");
    fs::create_directory(dir.Path() / "folder");
    struct Case
    {
        const char* what;
        std::string path;
        bool writes; // else the writing gives up
        WholeFileStatus status;
        // Empty when the callback gives up, since no system call failed then.
        std::error_code error;
    };
    const Case cases[] = {
        {"no such folder", FileName(dir.Path() / "missing" / "out.rvg"), true,
         WholeFileStatus::NotOpened, std::make_error_code(std::errc::no_such_file_or_directory)},
        {"a folder", FileName(dir.Path() / "folder"), true, WholeFileStatus::NotOpened,
         std::make_error_code(std::errc::is_a_directory)},
        {"the writing gives up", kept, false, WholeFileStatus::NotWritten, {}},
#ifndef _WIN32
        {"a full disk", "/dev/full", true, WholeFileStatus::NotWritten,
         std::make_error_code(std::errc::no_space_on_device)},
#endif
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const WholeFileResult result = WriteWholeFile(c.path,
                                                      [&](CTextSink& out)
                                                      {
                                                          // One mebibyte (1 << 20 is 1048576 bytes). The
                                                          // result of Write is ignored on purpose: on the full
                                                          // disk the callback still returns true, so
                                                          // WriteWholeFile itself has to notice the failed
                                                          // write.
                                                          const std::string text(1 << 20, 'x');
                                                          out.Write(text.data(), text.size());
                                                          return c.writes;
                                                      });
        EXPECT_EQ(result.status, c.status);
#ifdef _WIN32
        // The system's own codes, which not every runtime maps onto the portable ones.
        EXPECT_EQ(static_cast<bool>(result.error), static_cast<bool>(c.error));
#else
        // The expected codes are in the generic category while a system error may carry the system
        // one, and codes of different categories never compare equal. Their portable conditions
        // do.
        EXPECT_EQ(result.error.default_error_condition(), c.error.default_error_condition())
            << result.error.message();
#endif
    }
    EXPECT_EQ(ReadWholeFile(kept), "precious");
    // Just kept.rvg and the empty folder made above.
    EXPECT_EQ(Entries(dir.Path()).size(), 2u);
}

#if defined(__unix__)
namespace
{
// A process of its own that starts writing the target and waits, holding its
// temporary file, until it is killed.
class CWaitingWriter
{
public:
    // Returns once the child reports over a pipe that it is inside the callback. If the pipe or
    // the fork fails, m_child ends as -1 and IsWaiting is false, which callers must check.
    explicit CWaitingWriter(const std::string& target)
    {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        m_child = fork();
        if (m_child == 0)
        {
            WriteWholeFile(target,
                           [&](CTextSink& out)
                           {
                               out.Write("unfinished", 10);
                               // Sent after the text is written, so the parent cannot look at the
                               // folder before the temporary file exists.
                               [[maybe_unused]] const auto sent = write(ready[1], "x", 1);
                               // pause returns after a handled signal, hence the loop; the
                               // callback never finishes and the target is never replaced.
                               for (;;)
                                   pause();
                               return true;
                           });
            // Reached if WriteWholeFile returns without calling the callback. The child must not
            // go on into the test runner's code, and _exit also skips the exit handlers copied
            // from the parent.
            _exit(1);
        }
        char started = 0;
        // Blocks until the child's byte arrives; after a failed fork the read is skipped.
        if (m_child < 0 || read(ready[0], &started, 1) != 1)
            Kill();
        close(ready[0]);
        close(ready[1]);
    }
    ~CWaitingWriter() { Kill(); }
    // A copy would kill and wait for the same process a second time.
    CWaitingWriter(const CWaitingWriter&) = delete;
    CWaitingWriter& operator=(const CWaitingWriter&) = delete;

    bool IsWaiting() const { return m_child > 0; }
    // SIGKILL cannot be caught, so the child cleans nothing up. Waiting for it makes sure that it
    // has ended before the test goes on. Resetting m_child lets the destructor follow an explicit
    // call without signalling a process number that may be in use again.
    void Kill()
    {
        if (m_child > 0)
        {
            kill(m_child, SIGKILL);
            waitpid(m_child, nullptr, 0);
        }
        m_child = -1;
    }

private:
    pid_t m_child = -1;
};
} // namespace

// A killed writer leaves its temporary file; the next write of a file in that
// folder removes it, but not the one a running writer still holds.
TEST(WholeFile, LeftoversOfKilledWritersGoAndThoseOfRunningOnesStay)
{
    CTempDir dir;
    const std::string target = FileName(dir.Path() / "out.rvg");
    {
        // The end of this scope kills the writer and leaves its temporary file.
        CWaitingWriter killed(target);
        ASSERT_TRUE(killed.IsWaiting());
    }
    const std::vector<fs::path> leftover = Entries(dir.Path());
    ASSERT_EQ(leftover.size(), 1u);

    CWaitingWriter running(target);
    ASSERT_TRUE(running.IsWaiting());
    std::vector<fs::path> held;
    for (const fs::path& entry : Entries(dir.Path()))
    {
        // Skipped by its path, so it does not matter whether the second writer's start has already
        // removed the leftover.
        if (entry != leftover[0])
            held.push_back(entry);
    }
    ASSERT_EQ(held.size(), 1u);
    ASSERT_TRUE(WriteText(target, "complete").Written());
    EXPECT_EQ(ReadWholeFile(target), "complete");
    EXPECT_FALSE(fs::exists(leftover[0]));
    EXPECT_EQ(ReadWholeFile(FileName(held[0])), "unfinished");

    // Now the held file is a leftover as well, and the next write has to clear it.
    running.Kill();
    ASSERT_TRUE(WriteText(target, "again").Written());
    EXPECT_EQ(Entries(dir.Path()), std::vector<fs::path>{target});
}
#endif
