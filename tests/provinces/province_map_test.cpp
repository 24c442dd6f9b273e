/*
 * Exercises CProvinceMap end to end: bytes are written to a file in a temporary folder, loaded,
 * and the outcome is compared with what each test expects. A load is judged by its stored entries,
 * the messages on the report stream, the error count and the lines sent to the status list.
 * Single-line syntax and line counting are covered by a table of cases, while lookups, the limit
 * on printed errors, a missing file and repeated loads have tests of their own. Tests that load
 * twice clear the recorded output in between, so that the second comparison sees only the later
 * load.
 */
#include "provinces/province_map.h"
#include "test_support.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <ostream>
#include <sstream>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

using namespace std::string_literals;

namespace
{
// One stored entry, flattened so that a mismatch prints readably.
using Row = std::tuple<std::int16_t, std::string, std::vector<std::int16_t>>;

// Rows come out in the map's own iteration order, so expected lists must be written by ascending
// ID, not in file order.
std::vector<Row> Rows(const CProvinceMap& map)
{
    std::vector<Row> rows;
    for (const auto& [id, entry] : map.m_provinces)
        rows.emplace_back(id, entry.stateName, entry.targetIds);
    return rows;
}

// The trailing empty string is a status line of its own. The province count is what the map holds
// after the load, not what that load added.
std::vector<std::string> LoadedStatus(const std::string& path, std::int32_t errors,
                                      std::size_t provinces)
{
    return {"Loading " + path, "There were " + std::to_string(errors) + " errors during loading.",
            std::to_string(provinces) + " provinces were loaded.", ""};
}

// 10^16 = 2^16 * 5^16, so a decimal number modulo 2^16 depends only on its
// last 16 digits, which fit a 64-bit integer.
std::int16_t Low16Bits(const std::string& digits)
{
    // Needs at least 16 digits: with fewer, the subtraction wraps round and substr throws.
    const auto tail = std::stoull(digits.substr(digits.size() - 16));
    // For 314159265358979323846264338327 the tail is 9323846264338327, which leaves 46999 modulo
    // 65536 and so becomes -18537 as a signed 16-bit number.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(tail % 65536));
}

class ProvinceMapTest : public ::testing::Test
{
protected:
    ProvinceMapTest() { m_map.SetReportStream(m_report); }

    // Keeps the full path in m_path because the expected status lines quote it. A later call
    // overwrites it, so m_path names the latest file.
    bool LoadText(const std::string& bytes, const std::string& name = "Provinces.txt")
    {
        m_path = m_dir.WriteFile(name, bytes);
        return m_map.Load(m_path, m_status);
    }

    CTempDir m_dir;
    CRecordedStatus m_status;
    // Declared before m_map, which writes to it, so that the stream is destroyed after the map.
    std::ostringstream m_report;
    CProvinceMap m_map;
    std::string m_path;
};

struct LoadCase
{
    // Becomes part of the test's name, so it must be unique in the table and hold only characters
    // GoogleTest accepts there.
    const char* name;
    std::string input;
    std::vector<Row> stored;
    // Holds warnings as well as errors, whereas the count below takes errors only: the comma case
    // expects a message and a count of 0.
    std::string report;
    std::int32_t errors;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LoadCase.
void PrintTo(const LoadCase& test, std::ostream* out)
{
    *out << test.name;
}

// Numbers keep their low 16 bits as a signed value: 70000 - 65536 = 4464, 32768 becomes -32768,
// and 65548 becomes 12, which is why it collides with a stored 12. In the NUL case the s suffix
// keeps the text beyond the NUL, and the literal is split there because \03 would read as one
// octal escape. The first line takes 8 bytes, so the NUL is byte 9.
const LoadCase LoadCases[] = {
    {"EmptyFile", "", {}, "", 0},
    {"BlankAndCommentLines", "  \n\t\r\n# a comment\n   # indented\n", {}, "", 0},
    {"FullLine", "12 \"Old March\" 301 302\n", {{12, "Old March", {301, 302}}}, "", 0},
    {"NoFinalLineBreak", "12 \"Old March\" 301 302", {{12, "Old March", {301, 302}}}, "", 0},
    {"FieldsRunTogether", "12\"Old March\"301 302\r\n", {{12, "Old March", {301, 302}}}, "", 0},
    {"BlanksAndTabsAround",
     " \t12\t \"Old March\"\t301 \t302 \t\n",
     {{12, "Old March", {301, 302}}},
     "",
     0},
    {"OrderedByKeyIdsInFileOrder",
     "3 \"C\" 9 1 9\n1 \"A\" 5\n",
     {{1, "A", {5}}, {3, "C", {9, 1, 9}}},
     "",
     0},
    {"IncompleteLinesYieldNothing", "5\n6 \"Six\"\n7 # seven\n8 \"Eight\" # later\n", {}, "", 0},
    {"CommentAfterLastId",
     "12 \"Old March\" 301 302 # border\n13 \"Brae\" 7#tight\n",
     {{12, "Old March", {301, 302}}, {13, "Brae", {7}}},
     "",
     0},
    {"NameKeptExactly",
     "1 \"a # b\" 2\n2 \"\" 3\n3 \"  spaced\tout  \" 4\n",
     {{1, "a # b", {2}}, {2, "", {3}}, {3, "  spaced\tout  ", {4}}},
     "",
     0},
    {"CommaIsOnlyAWarning",
     "12 \"Old March\" 301,302\n",
     {{12, "Old March", {301}}},
     "Line 1: Warning: Expected Selmark ID.\n",
     0},
    {"MissingOpeningQuote",
     "12 Old March\" 301\n13 \"Brae\" 7\n",
     {{13, "Brae", {7}}},
     "Line 1: Expected: State name.\n",
     1},
    {"MissingClosingQuote",
     "12 \"Old March 301\n13 \"Brae\" 7\n",
     {{13, "Brae", {7}}},
     "Line 1: \" was missing at end of name.\n",
     1},
    {"MissingClosingQuoteAtEnd",
     "12 \"Old March",
     {},
     "Line 1: \" was missing at end of name.\n",
     1},
    {"MinusSign", "-12 \"Old March\" 301\n", {}, "Line 1: Expected: Orvane ID\n", 1},
    {"MissingSelmarkId", "12 \"Old March\" x301\n", {}, "Line 1: Expected: Selmark ID\n", 1},
    {"ErrorsOnSeveralLines",
     "x\n12 \"A\" 1\n\"B\" 2\n13 B\n",
     {{12, "A", {1}}},
     "Line 1: Expected: Orvane ID\nLine 3: Expected: Orvane ID\nLine 4: Expected: State name.\n",
     3},
    {"DuplicateFirstWins",
     "12 \"First\" 1\n12 \"Second\" 2\n",
     {{12, "First", {1}}},
     "Line 2: Orvane province ID occurs multiple times!\n",
     1},
    {"DuplicateAfterWrap",
     "12 \"First\" 1\n65548 \"Second\" 2\n",
     {{12, "First", {1}}},
     "Line 2: Orvane province ID occurs multiple times!\n",
     1},
    {"NumbersWrapTo16Bits",
     "65548 \"Wrap\" 70000 32768 65535\n",
     {{12, "Wrap", {4464, -32768, -1}}},
     "",
     0},
    // Line numbers are an editor's: CR LF, a lone LF and a lone CR each end one
    // line, and blank lines count.
    {"CrLfBlankLinesCount",
     "\r\n\r\nx\r\n12 \"A\" 1\r\n",
     {{12, "A", {1}}},
     "Line 3: Expected: Orvane ID\n",
     1},
    {"LfCrLfAndLoneCr", "\n\r\n\rx\n\r", {}, "Line 4: Expected: Orvane ID\n", 1},
    {"EveryLfEndsALine", "\n\n\nx\n\n", {}, "Line 4: Expected: Orvane ID\n", 1},
    {"EveryLoneCrEndsALine", "\r\r\rx", {}, "Line 4: Expected: Orvane ID\n", 1},
    {"LoneCrThenCrLf", "\r\r\nx", {}, "Line 3: Expected: Orvane ID\n", 1},
    {"CommentLinesCount", "# one\n\n# three\nx\n", {}, "Line 4: Expected: Orvane ID\n", 1},
    {"NulEndsInput",
     "1 \"A\" 2\n\0"
     "3 \"B\" 4\n"s,
     {{1, "A", {2}}},
     "Line 2: A NUL byte (byte 9) ends the reading; the rest of the file is left out.\n",
     1},
};

class ProvinceMapLoadTest : public ProvinceMapTest, public ::testing::WithParamInterface<LoadCase>
{
};

TEST_P(ProvinceMapLoadTest, StoresReportsAndCounts)
{
    const LoadCase& test = GetParam();
    // A load succeeds even when lines are rejected; bad lines show only in the report and the
    // count.
    ASSERT_TRUE(LoadText(test.input));

    EXPECT_EQ(Rows(m_map), test.stored);
    EXPECT_EQ(m_report.str(), test.report);
    EXPECT_EQ(m_map.Errors(), test.errors);
    EXPECT_EQ(m_status.m_lines, LoadedStatus(m_path, test.errors, test.stored.size()));
    EXPECT_FALSE(m_map.IsInputOpen());
    // Compares addresses, so Lookup must hand out the stored entry itself rather than a copy.
    for (const auto& row : test.stored)
        EXPECT_EQ(m_map.Lookup(std::get<0>(row)), &m_map.m_provinces.at(std::get<0>(row)));
}

INSTANTIATE_TEST_SUITE_P(Lines, ProvinceMapLoadTest, ::testing::ValuesIn(LoadCases),
                         [](const ::testing::TestParamInfo<LoadCase>& info)
                         { return std::string(info.param.name); });

// 12 + 65536 and 12 - 65536 share their low 16 bits with 12, so they must give the same pointer.
// The 65535 in the file is stored as -1 and answers to both numbers.
TEST_F(ProvinceMapTest, LookupMatchesLow16BitsOfArgument)
{
    ASSERT_TRUE(LoadText("12 \"Old March\" 301 302\n65535 \"Last\" 1\n"));

    const ProvinceEntry* entry = m_map.Lookup(12);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->stateName, "Old March");
    EXPECT_EQ(entry->targetIds, (std::vector<std::int16_t>{301, 302}));
    EXPECT_EQ(m_map.Lookup(13), nullptr);
    EXPECT_EQ(m_map.Lookup(12 + 65536), entry);
    EXPECT_EQ(m_map.Lookup(12 - 65536), entry);

    const ProvinceEntry* last = m_map.Lookup(-1);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->stateName, "Last");
    EXPECT_EQ(m_map.Lookup(65535), last);
    // The failed lookup of 13 must not have inserted an entry.
    EXPECT_EQ(m_map.m_provinces.size(), 2u);
}

TEST_F(ProvinceMapTest, LookupFindsTheNumbersAtBothEndsOfTheRange)
{
    ASSERT_TRUE(LoadText("0 \"Zero\" 1\n32767 \"Top\" 2\n32768 \"Bottom\" 3\n5 \"Five\" 4\n"));

    // A null name marks an ID that must not be found; these are neighbours of stored keys. 32768
    // is stored as -32768, so both spellings find "Bottom", and 65536 wraps to 0.
    const std::pair<std::int32_t, const char*> cases[] = {
        {0, "Zero"},  {32767, "Top"},   {-32768, "Bottom"}, {32768, "Bottom"}, {5, "Five"},
        {4, nullptr}, {32766, nullptr}, {-32767, nullptr},  {65536, "Zero"},   {6, nullptr},
    };
    for (const auto& [id, name] : cases)
    {
        const ProvinceEntry* entry = m_map.Lookup(id);
        if (name == nullptr)
            EXPECT_EQ(entry, nullptr) << id;
        else
        {
            // Leaves the test on a null entry, which the next line would dereference.
            ASSERT_NE(entry, nullptr) << id;
            EXPECT_EQ(entry->stateName, name) << id;
        }
    }
}

// Thirty digits overflow a 64-bit integer, yet the line must load without an error.
TEST_F(ProvinceMapTest, LongDigitRunKeepsItsLow16Bits)
{
    const std::string orvane = "314159265358979323846264338327";
    const std::string selmark = "271828182845904523536028747135";
    ASSERT_EQ(orvane.size(), 30u);
    ASSERT_TRUE(LoadText(orvane + " \"Long\" " + selmark + "\n"));

    EXPECT_EQ(Rows(m_map), (std::vector<Row>{{Low16Bits(orvane), "Long", {Low16Bits(selmark)}}}));
    EXPECT_EQ(m_map.Errors(), 0);
}

TEST_F(ProvinceMapTest, PrintsOnlyFirstElevenErrorsButCountsAll)
{
    std::string input;
    std::string expected;
    for (int line = 1; line <= 11; ++line)
    {
        input += "x\n";
        expected += "Line " + std::to_string(line) + ": Expected: Orvane ID\n";
    }
    // Past the limit a warning is silent too, yet its line is still stored.
    input += "12 \"Old March\" 301,302\ny\n";
    ASSERT_TRUE(LoadText(input));
    expected += "11 of 12 error lines are shown\n";

    EXPECT_EQ(m_report.str(), expected);
    EXPECT_EQ(m_map.Errors(), 12);
    EXPECT_EQ(Rows(m_map), (std::vector<Row>{{12, "Old March", {301}}}));
    EXPECT_EQ(m_status.m_lines, LoadedStatus(m_path, 12, 1));
}

TEST_F(ProvinceMapTest, MissingFileFailsAndKeepsEntries)
{
    ASSERT_TRUE(LoadText("12 \"Old March\" 301 302\n"));
    m_status.m_lines.clear();
    const std::string missing = (m_dir.Path() / "absent.txt").string();

    EXPECT_FALSE(m_map.Load(missing, m_status));
    EXPECT_EQ(
        m_status.m_lines,
        (std::vector<std::string>{
            "Loading " + missing, "Could not open " + missing + " for input",
            "Reason: " + std::make_error_code(std::errc::no_such_file_or_directory).message()}));
    EXPECT_EQ(Rows(m_map), (std::vector<Row>{{12, "Old March", {301, 302}}}));
    // The reason for the failure goes to the status list alone.
    EXPECT_EQ(m_report.str(), "");
}

TEST_F(ProvinceMapTest, SecondLoadKeepsEarlierEntriesAsDuplicates)
{
    // The x leaves one error behind, so a count carried over would make the next load report 2
    // instead of 1.
    ASSERT_TRUE(LoadText("x\n12 \"Old March\" 301 302\n", "first.txt"));
    m_report.str("");
    m_status.m_lines.clear();

    // Line numbers, errors and bytes start afresh; the earlier entry wins.
    const std::string second = "13 \"Brae\" 7\n12 \"Other\" 9\n";
    ASSERT_TRUE(LoadText(second, "second.txt"));
    EXPECT_EQ(m_report.str(), "Line 2: Orvane province ID occurs multiple times!\n");
    // Two provinces although this file added only 13, since its 12 was refused as a duplicate.
    EXPECT_EQ(m_status.m_lines, LoadedStatus(m_path, 1, 2));
    // This file's 25 bytes alone, not the 50 of both loads.
    EXPECT_EQ(m_map.BytesRead(), second.size());
    EXPECT_EQ(Rows(m_map), (std::vector<Row>{{12, "Old March", {301, 302}}, {13, "Brae", {7}}}));

    // Once emptied, the same file loads without duplicates.
    m_map.RemoveAll();
    EXPECT_EQ(m_map.Lookup(13), nullptr);
    m_report.str("");
    ASSERT_TRUE(LoadText(second, "second.txt"));
    EXPECT_EQ(m_report.str(), "");
    // With the old 12 gone, "Other" is now the first entry under that ID and is stored.
    EXPECT_EQ(Rows(m_map), (std::vector<Row>{{12, "Other", {9}}, {13, "Brae", {7}}}));
}

} // namespace
