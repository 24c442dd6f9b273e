#include "script/file_path.h"
#include "script/whole_file.h"
#include "test_support.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#if defined(__unix__)
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace
{
namespace fs = std::filesystem;

// In the order of their names.
std::vector<fs::path> Entries(const fs::path& folder)
{
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(folder))
        entries.push_back(entry.path());
    std::sort(entries.begin(), entries.end());
    return entries;
}

#ifndef _WIN32
// Sets every file of the folder back to a time eleven minutes ago, as if
// nothing had written it since.
void AgeFiles(const fs::path& folder)
{
    for (const auto& entry : fs::directory_iterator(folder))
    {
        std::error_code error;
        if (!entry.is_symlink())
            fs::last_write_time(entry.path(),
                                fs::file_time_type::clock::now() - std::chrono::minutes(11), error);
    }
}
#endif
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
        if (entry != leftover[0])
            held.push_back(entry);
    }
    ASSERT_EQ(held.size(), 1u);
    // Old enough to be a leftover, both; the running writer's is still its own.
    AgeFiles(dir.Path());
    ASSERT_TRUE(WriteText(target, "complete").Written());
    EXPECT_EQ(ReadWholeFile(target), "complete");
    EXPECT_FALSE(fs::exists(leftover[0]));
    EXPECT_EQ(ReadWholeFile(FileName(held[0])), "unfinished");

    running.Kill();
    ASSERT_TRUE(WriteText(target, "again").Written());
    EXPECT_EQ(Entries(dir.Path()), std::vector<fs::path>{target});
}

// Only a leftover as this program leaves it is removed: a regular file of the
// user's, for the owner only, of a process that is gone, which no run holds
// locked and nothing has written for ten minutes. A run on another machine
// sharing the folder (whose process ids and locks mean nothing here) writes
// its file all the time, and anything else of such a name is someone else's.
TEST(WholeFile, TheCleanupLeavesEverythingButAnOldUnheldLeftoverOfItsOwn)
{
    // A process id that is gone: a child that has ended and been waited for.
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    ASSERT_GT(child, 0);
    waitpid(child, nullptr, 0);
    const std::string name = ".ardenmere-" + std::to_string(child) + "-abc.part";

    struct Case
    {
        const char* what;
        bool removed;
        std::function<void(const fs::path&)> make;
    };
    const auto leftover = [](const fs::path& file, fs::perms mode)
    {
        std::ofstream(file) << "unfinished";
        fs::permissions(file, mode);
    };
    const fs::perms ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
    std::vector<int> held;
    const Case cases[] = {
        {"an old leftover", true, [&](const fs::path& file) { leftover(file, ownerOnly); }},
        {"a leftover written within ten minutes", false,
         [&](const fs::path& file) { leftover(file, ownerOnly); }},
        {"another run holds it locked", false,
         [&](const fs::path& file)
         {
             leftover(file, ownerOnly);
             held.push_back(open(file.c_str(), O_RDONLY));
             flock(held.back(), LOCK_EX);
         }},
        {"others may read it", false,
         [&](const fs::path& file) { leftover(file, ownerOnly | fs::perms::group_read); }},
        {"a folder", false, [](const fs::path& file) { fs::create_directory(file); }},
        {"a link", false,
         [&](const fs::path& file)
         {
             leftover(file.parent_path() / "elsewhere", ownerOnly);
             fs::create_symlink("elsewhere", file);
         }},
        {"a pipe", false, [](const fs::path& file) { mkfifo(file.c_str(), 0600); }},
        {"another user's", false,
         [&](const fs::path& file)
         {
             leftover(file, ownerOnly);
             EXPECT_EQ(chown(file.c_str(), 54321, 54321), 0);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (std::string_view(c.what) == "another user's" && geteuid() != 0)
            continue;
        CTempDir dir;
        const fs::path file = dir.Path() / name;
        c.make(file);
        if (std::string_view(c.what) != "a leftover written within ten minutes")
            AgeFiles(dir.Path());
        ASSERT_TRUE(WriteText(FileName(dir.Path() / "out.rvg"), "complete").Written());
        EXPECT_EQ(fs::exists(fs::symlink_status(file)), !c.removed);
    }
    for (const int handle : held)
        close(handle);
}

// A name of one of the process's descriptors is written through it, as it was
// opened: a file opened to append is appended to, not replaced, and a pipe
// is written; nothing else is made beside either.
TEST(WholeFile, ADescriptorsNameIsWrittenThroughTheDescriptor)
{
    CTempDir dir;
    const std::string log = dir.WriteFile("log.txt", "old\n");
    const int appended = open(log.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(appended, 0);
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const std::string appendedName = "/proc/self/fd/" + std::to_string(appended);
    for (const std::string& name : {appendedName, "/dev/fd/" + std::to_string(appended)})
    {
        SCOPED_TRACE(name);
        ASSERT_TRUE(WriteText(name, "new\n").Written());
    }
    EXPECT_EQ(ReadWholeFile(log), "old\nnew\nnew\n");
    ASSERT_TRUE(WriteText("/proc/self/fd/" + std::to_string(pipeEnds[1]), "piped").Written());
    char piped[8] = {};
    EXPECT_EQ(read(pipeEnds[0], piped, sizeof piped), 5);
    EXPECT_EQ(std::string(piped), "piped");
    EXPECT_EQ(Entries(dir.Path()), std::vector<fs::path>{log});
    // A descriptor open for reading only takes nothing.
    EXPECT_EQ(WriteText("/dev/fd/" + std::to_string(pipeEnds[0]), "x").status,
              WholeFileStatus::NotOpened);
    close(appended);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
}

// A pipe that no program reads fails after a few seconds, with the reason.
TEST(WholeFile, APipeWithoutAReaderFailsWithAReason)
{
    CTempDir dir;
    const fs::path pipePath = dir.Path() / "pipe";
    ASSERT_EQ(mkfifo(pipePath.c_str(), 0600), 0);
    const WholeFileResult result = WriteText(FileName(pipePath), "text");
    EXPECT_EQ(result.status, WholeFileStatus::NotOpened);
    EXPECT_EQ(result.error, NoPeerError());
    EXPECT_EQ(result.error.message(),
              "no program opened the other end of the pipe within 5 seconds");
}

// The new file keeps the old one's owner and group as far as the system lets
// the writer: root keeps both; a member of the file's group keeps the group;
// anyone else gets a file of their own, and a notice says whose it now is.
// Run as root, which can write as a user and group of the test's own making.
TEST(WholeFile, AReplacedFileKeepsItsOwnerAndGroupOrSaysWhoseItIs)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to write as another user";
    constexpr uid_t Owner = 54321;
    constexpr gid_t Group = 54322;
    constexpr uid_t Writer = 54323;
    constexpr gid_t WriterGroup = 54324;
    struct Case
    {
        const char* what;
        // The writer's user and groups; root when empty.
        std::vector<gid_t> groups;
        uid_t owner;
        gid_t group;
        std::string notice;
    };
    const Case cases[] = {
        {"root", {}, Owner, Group, ""},
        {"a member of the group",
         {WriterGroup, Group},
         Writer,
         Group,
         "now belongs to 54323:54322; it belonged to 54321:54322"},
        {"a stranger",
         {WriterGroup},
         Writer,
         WriterGroup,
         "now belongs to 54323:54324; it belonged to 54321:54322"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CTempDir dir;
        // The folder and the file are open to anyone, as a shared folder is to its group.
        fs::permissions(dir.Path(), fs::perms::all);
        const std::string target = dir.WriteFile("shared.rvg", "old");
        ASSERT_EQ(chown(target.c_str(), Owner, Group), 0);
        fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write |
                                    fs::perms::group_read | fs::perms::group_write |
                                    fs::perms::others_read | fs::perms::others_write);
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        const pid_t child = fork();
        if (child == 0)
        {
            if (!c.groups.empty() && (setgroups(c.groups.size(), c.groups.data()) != 0 ||
                                      setgid(c.groups[0]) != 0 || setuid(Writer) != 0))
                _exit(2);
            const WholeFileResult result = WriteText(target, "new");
            [[maybe_unused]] const auto sent =
                write(report[1], result.notice.data(), result.notice.size());
            _exit(result.Written() ? 0 : 1);
        }
        close(report[1]);
        std::string notice;
        char buffer[256];
        for (ssize_t got; (got = read(report[0], buffer, sizeof buffer)) > 0;)
            notice.append(buffer, static_cast<std::size_t>(got));
        close(report[0]);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(ReadWholeFile(target), "new");
        struct stat written;
        ASSERT_EQ(stat(target.c_str(), &written), 0);
        EXPECT_EQ(written.st_uid, c.owner);
        EXPECT_EQ(written.st_gid, c.group);
        EXPECT_EQ(written.st_mode & 0777, 0666u);
        EXPECT_EQ(notice, c.notice.empty() ? "" : target + " " + c.notice);
    }
}
#endif

// An exception out of the writing (memory running out in the writer) removes
// the temporary file; the old file stays.
TEST(WholeFile, AnExceptionWhileWritingLeavesTheOldFileAlone)
{
    CTempDir dir;
    const std::string target = dir.WriteFile("out.rvg", "old");
    EXPECT_THROW(WriteWholeFile(target,
                                [](CTextSink& out) -> bool
                                {
                                    out.Write("partial", 7);
                                    throw std::bad_alloc();
                                }),
                 std::bad_alloc);
    EXPECT_EQ(ReadWholeFile(target), "old");
    EXPECT_EQ(Entries(dir.Path()), std::vector<fs::path>{FilePath(target)});
}

// Windows takes names that differ in letter case, or in trailing dots and
// blanks, for one name, before either file exists; elsewhere they are two.
TEST(WholeFile, NamesWindowsTakesForOneAreOneFileThere)
{
    CTempDir dir;
    for (const char* other : {"OUT.RVG", "Out.rvg.", "out.rvg  ", "out.rvg. ."})
    {
        SCOPED_TRACE(other);
#ifdef _WIN32
        EXPECT_TRUE(IsSameFile(FileName(dir.Path() / "out.rvg"), FileName(dir.Path() / other)));
#else
        EXPECT_FALSE(IsSameFile(FileName(dir.Path() / "out.rvg"), FileName(dir.Path() / other)));
#endif
    }
    EXPECT_FALSE(IsSameFile(FileName(dir.Path() / "out.rvg"), FileName(dir.Path() / "out.rvh")));
}
