#include "script/text_file.h"
#include "test_support.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <system_error>
#include <thread>

namespace
{
// Reads the whole input through ReadChar and returns the bytes seen before the end mark.
std::string ReadAll(CTextFile& file)
{
    std::string seen;
    for (file.ReadChar(); file.Current() != 0; file.ReadChar())
        seen.push_back(file.Current());
    return seen;
}
} // namespace

TEST(TextFile, ReadsEveryByteUnchangedAndCountsThem)
{
    CTempDir dir;
    // Large enough to be read in slices on several threads, with numbered lines
    // so that a slice out of place shows, and CR LF pairs that must arrive
    // untranslated.
    std::string bytes;
    for (int i = 0; bytes.size() < (std::size_t{20} << 20); ++i)
        bytes += std::to_string(i) + "ab\r\n";
    CTextFile file;
    CRecordedStatus status;
    ASSERT_TRUE(file.OpenInput(dir.WriteFile("in.txt", bytes), status));
    EXPECT_EQ(ReadAll(file), bytes);
    EXPECT_EQ(file.BytesRead(), bytes.size());
    EXPECT_TRUE(status.m_lines.empty());
}

// Games save by writing a new file and renaming it over the old one. A large
// file read in slices is read whole from the file that was opened, never partly
// from the one renamed over its name meanwhile.
TEST(TextFile, AFileRenamedOverItsNameWhileItIsReadIsNotMixedIn)
{
    namespace fs = std::filesystem;
    CTempDir dir;
    const std::size_t size = std::size_t{17} << 20;
    const std::string first(size, 'a');
    const std::string second(size, 'b');
    const std::string name = dir.WriteFile("save.rvg", first);
    const fs::path sources[] = {dir.WriteFile("a.rvg", first), dir.WriteFile("b.rvg", second)};
    const fs::path staged = dir.Path() / "staged.rvg";
    std::error_code error;
    fs::create_hard_link(sources[0], staged, error);
    if (error)
        GTEST_SKIP() << "no hard links here";
    fs::remove(staged);

    std::atomic<bool> reading{true};
    std::thread saver(
        [&]
        {
            for (std::size_t i = 0; reading; ++i)
            {
                std::error_code ignored;
                fs::create_hard_link(sources[i % 2], staged, ignored);
                fs::rename(staged, name, ignored);
            }
        });
    // Windows may refuse to open a name that is being renamed over; such a
    // load is tried again.
    int loads = 0;
    for (int attempt = 0; attempt < 100 && loads < 8; ++attempt)
    {
        CTextFile file;
        CRecordedStatus status;
        if (!file.OpenInput(name, status))
            continue;
        const std::string seen = ReadAll(file);
        EXPECT_TRUE(seen == first || seen == second)
            << "load " << loads << ": " << std::count(seen.begin(), seen.end(), 'a') << " of "
            << seen.size() << " bytes from the first file";
        ++loads;
    }
    reading = false;
    saver.join();
    EXPECT_EQ(loads, 8);
}

TEST(TextFile, EndOfInputAndNulByteBothEndTheReading)
{
    CTempDir dir;
    CTextFile file;
    CRecordedStatus status;

    ASSERT_TRUE(file.OpenInput(dir.WriteFile("empty.txt", ""), status));
    file.ReadChar();
    EXPECT_EQ(file.Current(), 0);
    EXPECT_EQ(file.BytesRead(), 0u);

    ASSERT_TRUE(file.OpenInput(dir.WriteFile("with-nul.txt", std::string("ab\0cd", 5)), status));
    EXPECT_EQ(ReadAll(file), "ab");
    EXPECT_EQ(file.BytesRead(), 3u); // the NUL byte itself was read
    file.ReadChar();                 // and nothing after it ever is
    EXPECT_EQ(file.Current(), 0);
    EXPECT_EQ(file.BytesRead(), 3u);
}

TEST(TextFile, OpenFailuresNameThePath)
{
    CTempDir dir;
    CTextFile file;
    CRecordedStatus status;
    const std::string missing = (dir.Path() / "missing.txt").string();
    EXPECT_FALSE(file.OpenInput(missing, status));
    EXPECT_EQ(
        status.m_lines,
        (std::vector<std::string>{
            "Could not open " + missing + " for input",
            "Reason: " + std::make_error_code(std::errc::no_such_file_or_directory).message()}));
}

TEST(TextFile, AReadFailureIsReportedAndEndsTheReading)
{
    CTextFile file;
    CRecordedStatus status;
    std::ostringstream report;
    file.SetReportStream(report);
    // The process's own memory opens as a file, but reading its unmapped first
    // page fails.
    if (!file.OpenInput("/proc/self/mem", status))
        GTEST_SKIP() << "no /proc/self/mem here";
    file.ReadChar();
    EXPECT_EQ(file.Current(), 0);
    // With the system's reason (each system words it its own way), once.
    const std::string failed = report.str();
    EXPECT_TRUE(failed.starts_with("File input error at 0 bytes.\nReason: ")) << failed;
    EXPECT_EQ(std::count(failed.begin(), failed.end(), '\n'), 2) << failed;
    // What it left out makes the file a damaged one, whose conversion is no plain success.
    EXPECT_EQ(file.Errors(), 1);
    EXPECT_EQ(file.ErrorLines(), std::vector<std::string>{"File input error at 0 bytes."});
    file.ReadChar();
    EXPECT_EQ(report.str(), failed);
    EXPECT_EQ(file.Errors(), 1);
}

TEST(TextFile, AFolderDoesNotOpenForInput)
{
    CTempDir dir;
    CTextFile file;
    CRecordedStatus status;
    EXPECT_FALSE(file.OpenInput(dir.Path().string(), status));
    EXPECT_FALSE(file.IsInputOpen());
    EXPECT_EQ(status.m_lines,
              (std::vector<std::string>{
                  "Could not open " + dir.Path().string() + " for input",
                  "Reason: " + std::make_error_code(std::errc::is_a_directory).message()}));
}

TEST(TextFile, OnlyTheFirstElevenErrorsArePrinted)
{
    CTempDir dir;
    CTextFile file;
    CRecordedStatus status;
    std::ostringstream report;
    file.SetReportStream(report);
    ASSERT_TRUE(file.OpenInput(dir.WriteFile("in.txt", "\n\n\n\n\n\n}"), status));
    while (file.Current() != '}')
        file.ReadChar();
    std::string expected;
    for (int i = 0; i < 13; ++i)
    {
        file.ReportUnexpected('}');
        if (i < 11)
            expected += "Line 7: Unexpected character '}'\n";
    }
    EXPECT_EQ(report.str(), expected);
    EXPECT_EQ(file.Errors(), 13);
}
