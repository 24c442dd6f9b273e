#include "script/script_file.h"
#include "test_support.h"
#include "tools/world_builder.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__unix__)
#include <sys/stat.h>
#endif

using namespace std::string_literals;

namespace
{
// Gives the upper-case half of the pair Render puts in parentheses. A value outside the list
// becomes '?', which stands in no expected tree, so a stray kind shows up as a failed comparison.
char KindLetter(std::uint8_t kind)
{
    switch (kind)
    {
    case KindNone:
        return '-';
    case KindBlock:
        return 'B';
    case KindNumbers:
        return 'N';
    case KindWords:
        return 'W';
    case KindQuoted:
        return 'Q';
    default:
        return '?';
    }
}

// Gives the lower-case half of the pair. The table shows when the unfinished states remain: "a 5"
// leaves a(-n), "b =" at the end of the input leaves b(-a), and a block without its closing brace
// keeps 'o'.
char StateLetter(std::uint8_t state)
{
    switch (state)
    {
    case StateNamed:
        return 'n';
    case StateAssigned:
        return 'a';
    case StateOpen:
        return 'o';
    case StateClosed:
        return 'c';
    case StateRoot:
        return 'r';
    default:
        return '?';
    }
}

// Without a format argument, to_chars writes the shortest text that reads back as the same double,
// so 2.5 gives "2.5" and 12 gives "12", independent of the locale.
std::string NumberText(double value)
{
    // The shortest form of a double needs at most 24 characters, so the conversion cannot run out
    // of room. No terminating zero is written, which is why the string is built from the start and
    // result.ptr.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// One node as  name(KS!)  followed by whichever item containers are filled:
// {children} [numbers] <strings>, quoted strings shown in quotes. K is the
// kind (- B N W Q), S the state (n a o c r), ! marks m_noBraces. Anonymous
// blocks have an empty name, so they start with the parenthesis.
std::string Render(const CScriptNode& node)
{
    // For "k = 12" this gives k(Nc!): numbers, closed, no braces. The same number in braces gives
    // k(Nc), so the mark is all that tells a single value from a list of one.
    std::string text = std::string(node.Name()) + "(" + KindLetter(node.m_kind) +
                       StateLetter(node.m_state) + (node.m_noBraces ? "!" : "") + ")";
    // The three containers are tested separately and not chosen by kind. An item stored in a
    // container that does not belong to the node's kind therefore appears in the text and breaks
    // the comparison.
    if (!node.Children().empty())
    {
        text += "{";
        // Children are rendered by recursion, one call per nesting level, so this suits shallow
        // trees only; the test with a million braces walks its tree in a loop instead.
        for (std::size_t i = 0; i < node.Children().size(); ++i)
            text += (i ? " " : "") + Render(*node.Children()[i]);
        text += "}";
    }
    if (!node.Numbers().empty())
    {
        text += "[";
        for (std::size_t i = 0; i < node.Numbers().size(); ++i)
            text += (i ? " " : "") + NumberText(node.Numbers()[i]);
        text += "]";
    }
    if (!node.Strings().empty())
    {
        // The quotes make an empty string visible: { "a b" "" } gives <"a b" "">, where bare text
        // would leave only a trailing blank.
        const std::string quote = node.m_kind == KindQuoted ? "\"" : "";
        text += "<";
        for (std::size_t i = 0; i < node.Strings().size(); ++i)
            text += (i ? " " : "") + quote + node.Strings()[i].Text() + quote;
        text += ">";
    }
    return text;
}

// The top-level statements, space separated.
std::string RenderDocument(const CScriptNode& root)
{
    std::string text;
    // The root itself is left out of the text, so its own name, kind and state have to be checked
    // by the caller.
    for (std::size_t i = 0; i < root.Children().size(); ++i)
        text += (i ? " " : "") + Render(*root.Children()[i]);
    return text;
}

// True when every node below `node` names its parent correctly.
bool ParentsAreConsistent(const CScriptNode& node)
{
    // Compares addresses, so a child that names an equal but different node also fails. The parent
    // of the node passed in is not looked at; for the root, the parameterised test checks
    // separately that it is null.
    for (const auto& child : node.Children())
        if (child->m_parent != &node || !ParentsAreConsistent(*child))
            return false;
    return true;
}

// Builds the status lines of a successful load, in order and with the empty last line. The wording
// stays plural for any count, so one error gives "There were 1 errors during loading."
std::vector<std::string> LoadedStatus(const std::string& path, std::int32_t errors,
                                      std::uint64_t bytes)
{
    return {"Loading " + path + "...",
            "There were " + std::to_string(errors) + " errors during loading.",
            "A total of " + std::to_string(bytes) + " bytes were read.", ""};
}

// Reading stops after a NUL byte, which is itself read.
std::uint64_t BytesRead(const std::string& input)
{
    // In "a = 1\r\nb = 2" followed by a NUL, the NUL has index 12, so 13 bytes count as read,
    // whatever follows. Without a NUL the count is the whole size.
    const auto nul = input.find('\0');
    return nul == std::string::npos ? input.size() : nul + 1;
}

// One row of the table. Rows are filled by position, so reordering or inserting a field means
// changing all of them.
struct ReaderCase
{
    // Also becomes the suffix of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores, as GoogleTest requires.
    const char* name;
    // Held as std::string so that it can contain a NUL byte; a row that does so needs the s suffix
    // on its literal, or the text would end at the NUL.
    std::string input;
    std::string tree;
    std::vector<std::string> report; // error lines, without their line ends
    // Counts errors that were not printed too, so it can exceed the number of report lines: the
    // last row expects 12 errors but 11 lines.
    std::int32_t errors;
    std::uint32_t line;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it, a
// failure would show the raw bytes of the struct instead of the row's name.
void PrintTo(const ReaderCase& c, std::ostream* out)
{
    *out << c.name;
}

class ScriptReaderCase : public ::testing::TestWithParam<ReaderCase>
{
};

TEST_P(ScriptReaderCase, BuildsTheExpectedTree)
{
    const ReaderCase& c = GetParam();
    CTempDir dir;
    const std::string path = dir.WriteFile("in.txt", c.input);
    CScriptFile file;
    std::ostringstream report;
    file.SetReportStream(report);
    CRecordedStatus status;

    ASSERT_TRUE(file.Load(path, status));
    ASSERT_NE(file.m_root, nullptr);
    const CScriptNode& root = *file.m_root;
    EXPECT_EQ(root.m_parent, nullptr);
    EXPECT_EQ(root.Name(), "");
    EXPECT_EQ(root.m_kind, KindBlock);
    EXPECT_EQ(root.m_state, StateRoot);
    EXPECT_FALSE(root.m_noBraces);
    EXPECT_TRUE(ParentsAreConsistent(root));

    EXPECT_EQ(RenderDocument(root), c.tree);
    std::string expectedReport;
    for (const auto& line : c.report)
        expectedReport += line + "\n";
    EXPECT_EQ(report.str(), expectedReport);
    EXPECT_EQ(file.Errors(), c.errors);
    EXPECT_EQ(file.Line(), c.line);
    EXPECT_EQ(file.BytesRead(), BytesRead(c.input));
    EXPECT_EQ(status.m_lines, LoadedStatus(path, c.errors, BytesRead(c.input)));
}

std::string Repeat(const std::string& text, int times)
{
    std::string all;
    for (int i = 0; i < times; ++i)
        all += text;
    return all;
}

// With the line that tells how many more there were.
std::vector<std::string> ElevenUnexpectedBraces()
{
    std::vector<std::string> lines;
    for (int i = 1; i <= 11; ++i)
        lines.push_back("Line " + std::to_string(i) + ": Unexpected character '}'");
    lines.emplace_back("11 of 12 error lines are shown");
    return lines;
}

const std::string NoSuchFile =
    "Reason: " + std::make_error_code(std::errc::no_such_file_or_directory).message();
// Must stay above the table: objects at namespace scope are initialised in the order of their
// definition within a source file, and several rows build their report from this string.
const std::string NoEndQuote = "There is no ending \" of the string";

// clang-format off
const ReaderCase ReaderCases[] = {
    // One row for each construct a statement can become.
    {"WordValue", "k = w\r\n", "k(Wc!)<w>", {}, 0, 1},
    {"NumberValues", "k = 12\r\nm = -3.5\r\n", "k(Nc!)[12] m(Nc!)[-3.5]", {}, 0, 2},
    {"QuotedValueKeepsEverythingBetweenQuotes", "k = \"some # {text} = \"\r\n",
     "k(Qc!)<\"some # {text} = \">", {}, 0, 1},
    {"BlockOfStatements", "k = { a = 1 b = { c = x } d = \"q\" }\r\n",
     "k(Bc){a(Nc!)[1] b(Bc){c(Wc!)<x>} d(Qc!)<\"q\">}", {}, 0, 1},
    {"WordList", "k = { x y_2 Z }\r\n", "k(Wc)<x y_2 Z>", {}, 0, 1},
    {"NumberList", "k = { 1 2.5 -3 0.125 }\r\n", "k(Nc)[1 2.5 -3 0.125]", {}, 0, 1},
    {"QuotedListWithEmptyString", "k = { \"a b\" \"\" }\r\n", "k(Qc)<\"a b\" \"\">", {}, 0, 1},
    {"EmptyBraces", "k = { }\r\nm = {}\r\n", "k(-c) m(-c)", {}, 0, 2},
    {"AnonymousBlocksOfNumbers", "k = { { 1 2 } { -3 } }\r\n", "k(Bc){(Nc)[1 2] (Nc)[-3]}", {},
     0, 1},
    {"AnonymousBlockOfStatements", "k = { { a = 1 } }\r\n", "k(Bc){(Bc){a(Nc!)[1]}}", {}, 0, 1},
    {"AnonymousBlocksMixedWithStatements", "k = { a = 1 { 2 } { b = x } c = { } }\r\n",
     "k(Bc){a(Nc!)[1] (Nc)[2] (Bc){b(Wc!)<x>} c(-c)}", {}, 0, 1},
    {"NoBlanksNeeded", "k={a=1 b={c d}}", "k(Bc){a(Nc!)[1] b(Wc)<c d>}", {}, 0, 1},
    {"ThreeStatementsOnOneLine", "a = 1 b = w c = \"q\"\r\n",
     "a(Nc!)[1] b(Wc!)<w> c(Qc!)<\"q\">", {}, 0, 1},
    {"CommentsTabsAndCase", "# header = {\r\n\tAbC\t=\t{\t1\t}\t# tail \"\r\n", "AbC(Nc)[1]", {},
     0, 2},

    // Statements and blocks that span lines.
    {"BlockSpanningThreeLines", "k = {\r\n  x y\r\n}\r\n", "k(Wc)<x y>", {}, 0, 3},
    {"ValueAndBraceOnLaterLines", "a =\r\n\r\n  x\r\nb\r\n=\r\n{ 1 }\r\n", "a(Wc!)<x> b(Nc)[1]",
     {}, 0, 6},
    {"LookAheadCrossesBlankAndCommentLines",
     "k = {\r\n  key\r\n# comment\r\n   # indented\r\n\r\n  = 5 ?\r\n}\r\n",
     "k(Bc){key(Nc!)[5]}", {"Line 6: Unexpected character '?'"}, 1, 7},
    {"LookAheadFindsDigitKey", "k = {\n7\n= x\n}\n", "k(Bc){7(Wc!)<x>}", {}, 0, 4},
    {"LookAheadInLfOnlyFileCountsEveryBlankLine", "k = { a\n\n\n= 1 ? }\n", "k(Bc){a(Nc!)[1]}",
     {"Line 4: Unexpected character '?'"}, 1, 2},
    {"CommentOnTheKeyLineEndsLookAhead", "k = { a # not a key\r\n = 1 }\r\n", "k(Wc)<a>",
     {"Line 2: Unexpected character '='", "Line 2: No number expected."}, 2, 2},
    {"FailedLookAheadKeepsCountingLines", "k = { a\r\n\r\n b }\r\nz }\r\n", "k(Wc)<a b> z(-n)",
     {"Line 4: Unexpected character '}'"}, 1, 4},

    // Numbers, and digits that start keys.
    {"DigitKeysAtTopLevel", "1821 = { 5 }\r\n12ab = 1\r\n", "1821(Nc)[5] 12ab(Nc!)[1]", {}, 0,
     2},
    {"DigitsWithLettersAsKeysInBlock", "k = { 12ab = 1 3c = 2 1.5x = 3 }\r\n",
     "k(Bc){12ab(Nc!)[1] 3c(Nc!)[2] 1.5x(Nc!)[3]}", {}, 0, 1},
    {"DigitsWithLettersInNumberListGiveTheDigits", "k = { 2x 3 4y }\r\n", "k(Nc)[2 3 4]", {}, 0,
     1},
    {"DigitsWithLettersInWordListLeaveTheNextByte", "k = { a 12b}\r\nz = 1\r\n",
     "k(Wc)<a> z(Nc!)[1]", {"Line 1: No number expected."}, 1, 2},
    {"TwoDecimalPointsInValue", "k = 1.2.3\r\n", "k(Nc!)[1.2] 3(-n)",
     {"Line 1: Unexpected character '.'"}, 1, 1},
    {"TwoDecimalPointsInList", "k = { 1.2.3 }\r\n", "k(Nc)[1.2 3]",
     {"Line 1: Unexpected character '.'"}, 1, 1},
    {"NoLeadingPointPlusOrExponent", "a = .5\r\nb = +7e3\r\n", "a(Nc!)[5] b(Nc!)[7] e3(-n)",
     {"Line 1: Unexpected character '.'", "Line 2: Unexpected character '+'"}, 2, 2},
    {"NegativeNumberNeverBecomesKey", "k = { -1 = 2 }\r\n", "k(Nc)[-1 2]",
     {"Line 1: Unexpected character '='"}, 1, 1},
    {"MinusAtLineEndLeavesKeyWaiting", "k = -\r\n4\r\n", "k(Nc!)[4]",
     {"Line 1: A number was expected."}, 1, 2},
    {"MinusWithoutDigit", "k = { 1 - 2 }\r\nm = --3\r\nn = -x\r\n",
     "k(Nc)[1 2] m(Nc!)[-3] n(Wc!)<x>",
     {"Line 1: A number was expected.", "Line 2: A number was expected.",
      "Line 3: A number was expected."},
     3, 3},
    {"MinusWhereNoNumberMayStand", "-x = 1\r\nk = { w -2 }\r\n", "x(Nc!)[1] k(Wc)<w>",
     {"Line 1: Unexpected character '-'", "Line 2: Unexpected character '-'",
      "Line 2: No number expected."},
     3, 2},

    // Items that do not fit the list they meet.
    {"NumberListDropsWordAndTheBlankAfterIt", "k = { 1 2 w 3 }\r\n", "k(Nc)[1 2 3]",
     {"Line 1: Unexpected character ' '"}, 1, 1},
    {"QuotedListDropsWord", "k = { \"x\" y }\r\n", "k(Qc)<\"x\">",
     {"Line 1: Unexpected character ' '"}, 1, 1},
    {"WordAtLineEndInNumberListSkipsTheLineEnd", "k = { 1 w\n2 }\n", "k(Nc)[1 2]",
     {"Line 1: Unexpected character '\\x0a'"}, 1, 1},
    {"WordListRejectsQuotes", "k = { w \"q\" }\r\n", "k(Wc)<w q>",
     {"Line 1: Unexpected character '\"'", "Line 1: Unexpected character '\"'"}, 2, 1},
    {"NumbersInWordAndQuotedLists", "k = { x 5 y 1.2.3 }\r\nm = { \"x\" 5 }\r\n",
     "k(Wc)<x y> m(Qc)<\"x\">",
     {"Line 1: No number expected.", "Line 1: No number expected.",
      "Line 2: No number expected."},
     3, 2},
    {"BraceWhereNoBlockMayStart", "k = { 1 { 2 } }\r\n{ a = 1 }\r\n", "k(Nc)[1 2] a(Nc!)[1]",
     {"Line 1: Unexpected character '{'", "Line 1: Unexpected character '}'",
      "Line 2: Unexpected character '{'", "Line 2: Unexpected character '}'"},
     4, 2},

    // A key still waiting for its equals sign.
    {"NamedKeyRejectsLetters", "a bc = 1\r\n", "a(Nc!)[1]",
     {"Line 1: Unexpected character 'b'", "Line 1: Unexpected character 'c'"}, 2, 1},
    {"NamedKeyRejectsNumbers", "a 1.2.3 = 4\r\n", "a(Nc!)[4]",
     {"Line 1: No number expected.", "Line 1: Unexpected character '.'",
      "Line 1: No number expected."},
     3, 1},
    {"NamedKeyRejectsBracesAndQuotes", "a { b = 1 }\r\nc \"x\" = 2\r\n", "a(Nc!)[1] c(Nc!)[2]",
     {"Line 1: Unexpected character '{'", "Line 1: Unexpected character 'b'",
      "Line 1: Unexpected character '}'", "Line 2: Unexpected character '\"'",
      "Line 2: Unexpected character 'x'", "Line 2: Unexpected character '\"'"},
     6, 2},

    // The top level.
    {"TopLevelCloseAndEquals", "} = a = 1\r\n", "a(Nc!)[1]",
     {"Line 1: Unexpected character '}'", "Line 1: Unexpected character '='"}, 2, 1},
    {"QuoteAtTopLevel", "\"q\"\r\n", "q(-n)",
     {"Line 1: Unexpected character '\"'", "Line 1: Unexpected character '\"'"}, 2, 1},
    {"OtherCharacters", "a = 1;\r\n_b = 2\r\ncaf\xe9 = 3\r\n", "a(Nc!)[1] b(Nc!)[2] caf(Nc!)[3]",
     {"Line 1: Unexpected character ';'", "Line 2: Unexpected character '_'",
      "Line 3: Unexpected character '\xe9'"},
     3, 3},

    // Quoted strings without their closing quote.
    {"UnterminatedQuotes", "k = \"abc\r\nm = { \"d\" \"e\r\n\"f\" }\r\n",
     "k(Qc!)<\"abc\"> m(Qc)<\"d\" \"e\" \"f\">",
     {"Line 1: " + NoEndQuote, "Line 2: " + NoEndQuote}, 2, 3},

    // The end of the input.
    {"EmptyInput", "", "", {}, 0, 0},
    {"OnlyAComment", "# nothing here\r\n", "", {}, 0, 1},
    {"NoFinalLineEnd", "a = 1\r\nb = { x }\r\nc = abc", "a(Nc!)[1] b(Wc)<x> c(Wc!)<abc>", {}, 0,
     3},
    // A block still open at the end is one error, at the line of the last byte;
    // the tree stays as read.
    {"UnfinishedBlockIsOneError", "k = { b = { 1 }\r\nc =\r\n", "k(Bo){b(Nc)[1] c(-a)}",
     {"Line 2: The file ends inside the block \"k\": its closing } is missing."}, 1, 2},
    // The look-ahead after the last number crosses the final line end and counts it.
    {"OpenBlocksNameTheOutermost", "k = { b = { 1\r\n", "k(Bo){b(No)[1]}",
     {"Line 1: The file ends inside the block \"k\": its closing } is missing."}, 1, 2},
    {"OpenBlockAfterBlankLines", "a = 1\nk = {\n\n", "a(Nc!)[1] k(-o)",
     {"Line 3: The file ends inside the block \"k\": its closing } is missing."}, 1, 2},
    {"KeyWithoutValueAtEndIsNoError", "a = 1\nb =", "a(Nc!)[1] b(-a)", {}, 0, 2},
    {"NulByteEndsInput",
     "a = 1\r\nb = 2\0c = 3\r\n}\r\n"s,
     "a(Nc!)[1] b(Nc!)[2]",
     {"Line 2: A NUL byte (byte 13) ends the reading; the rest of the file is left out."},
     1,
     2},

    // Line counting.
    {"CrLfCountsEveryLine", "a = 1\r\n\r\n\r\n}\r\n", "a(Nc!)[1]",
     {"Line 4: Unexpected character '}'"}, 1, 4},
    {"LfOnlyBlankLinesCount", "a = 1\n\n\n}\n", "a(Nc!)[1]",
     {"Line 4: Unexpected character '}'"}, 1, 2},
    {"LoneCrAndCommentLinesCount", "a = 1\r\r# c\r}\r", "a(Nc!)[1]",
     {"Line 4: Unexpected character '}'"}, 1, 3},
    // LF, then a lone CR, then CR LF: three lines; and so on.
    {"MixedLineBreaks", "a = 1\n\r\r\n}\r\r\n}\r\r}", "a(Nc!)[1]",
     {"Line 4: Unexpected character '}'", "Line 6: Unexpected character '}'",
      "Line 8: Unexpected character '}'"},
     3, 5},
    {"ErrorAtTheEndOfTheInput", "a = 1\nb = \"x", "a(Nc!)[1] b(Qc!)<\"x\">",
     {"Line 2: " + NoEndQuote}, 1, 2},

    // Bytes a terminal would act on are escaped in error lines; others stay.
    {"ControlBytesEscaped", "a = 1\x1b\r\nb = 2\x7f\x01\xe9\r\n", "a(Nc!)[1] b(Nc!)[2]",
     {"Line 1: Unexpected character '\\x1b'", "Line 2: Unexpected character '\\x7f'",
      "Line 2: Unexpected character '\\x01'", "Line 2: Unexpected character '\xe9'"},
     4, 2},

    // Only the first eleven errors are printed; the twelfth is counted silently.
    {"TwelveErrorsElevenPrinted", Repeat("}\r\n", 11) + "a 5\r\n", "a(-n)",
     ElevenUnexpectedBraces(), 12, 12},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(ScriptReader, ScriptReaderCase, ::testing::ValuesIn(ReaderCases),
                         [](const ::testing::TestParamInfo<ReaderCase>& info)
                         { return std::string(info.param.name); });

// Numbers take the value that the C library's decimal conversion gives their
// text, including overflow to infinity and underflow for very long texts.
TEST(ScriptReader, NumberValuesAreTheDecimalValueOfTheirText)
{
    const std::string digits400 = "1" + std::string(399, '0');
    const std::string texts[] = {
        "0",
        "007",
        "12.",
        "0.125",
        "3.14159265358979323846264338327950288",
        "1" + std::string(308, '0'),
        "2" + std::string(308, '0'),
        digits400,
        std::string(400, '9'),
        "1" + std::string(199, '0') + "." + std::string(200, '3'),
        "0." + std::string(300, '0') + "123",
        "0." + std::string(320, '0') + "1",
        "0." + std::string(399, '0') + "1",
    };
    CTempDir dir;
    for (const auto& text : texts)
    {
        SCOPED_TRACE(text);
        const double value = std::strtod(text.c_str(), nullptr);
        CScriptFile file;
        std::ostringstream report;
        file.SetReportStream(report);
        CRecordedStatus status;
        const std::string input =
            "k = " + text + "\r\nm = -" + text + "\r\nn = { " + text + " -" + text + " }\r\n";
        ASSERT_TRUE(file.Load(dir.WriteFile("numbers.txt", input), status));
        EXPECT_EQ(file.Errors(), 0);
        EXPECT_EQ(report.str(), "");
        ASSERT_EQ(file.m_root->Children().size(), 3u);
        const auto& k = *file.m_root->Children()[0];
        const auto& m = *file.m_root->Children()[1];
        const auto& n = *file.m_root->Children()[2];
        EXPECT_EQ(NumberList(k), std::vector<double>{value});
        EXPECT_EQ(NumberList(m), std::vector<double>{-value});
        EXPECT_EQ(NumberList(n), (std::vector<double>{value, -value}));
    }

    // A 400-digit integer lies far beyond the range of a double.
    CScriptFile file;
    CRecordedStatus status;
    ASSERT_TRUE(file.Load(dir.WriteFile("huge.txt", "k = " + digits400 + "\r\n"), status));
    ASSERT_EQ(file.m_root->Children().size(), 1u);
    ASSERT_EQ(file.m_root->Children()[0]->Numbers().size(), 1u);
    const double huge = file.m_root->Children()[0]->Numbers()[0];
    EXPECT_TRUE(std::isinf(huge) && huge > 0);
}

TEST(ScriptReader, AMissingFileChangesNothingAndAReloadStartsAfresh)
{
    CTempDir dir;
    CScriptFile file;
    std::ostringstream report;
    file.SetReportStream(report);
    CRecordedStatus status;
    const std::string missing = (dir.Path() / "missing.txt").string();

    EXPECT_FALSE(file.Load(missing, status));
    EXPECT_EQ(file.m_root, nullptr);
    EXPECT_EQ(status.m_lines,
              (std::vector<std::string>{"Loading " + missing + "...",
                                        "Could not open " + missing + " for input", NoSuchFile}));

    const std::string first = dir.WriteFile("first.txt", "a = 1\r\n\r\n}\r\n");
    status.m_lines.clear();
    ASSERT_TRUE(file.Load(first, status));
    EXPECT_EQ(status.m_lines, LoadedStatus(first, 1, 12));

    // A failed open keeps the earlier tree and counters.
    status.m_lines.clear();
    EXPECT_FALSE(file.Load(missing, status));
    EXPECT_EQ(status.m_lines,
              (std::vector<std::string>{"Loading " + missing + "...",
                                        "Could not open " + missing + " for input", NoSuchFile}));
    ASSERT_NE(file.m_root, nullptr);
    EXPECT_EQ(RenderDocument(*file.m_root), "a(Nc!)[1]");
    EXPECT_EQ(file.Errors(), 1);
    EXPECT_EQ(file.Line(), 3u);
    EXPECT_EQ(file.BytesRead(), 12u);

    // The next load counts from zero and holds only the new file's statements.
    const std::string second = dir.WriteFile("second.txt", "b = x");
    status.m_lines.clear();
    ASSERT_TRUE(file.Load(second, status));
    EXPECT_EQ(status.m_lines, LoadedStatus(second, 0, 5));
    EXPECT_EQ(RenderDocument(*file.m_root), "b(Wc!)<x>");
    EXPECT_EQ(file.Errors(), 0);
    EXPECT_EQ(file.Line(), 1u);
    EXPECT_EQ(report.str(), "Line 3: Unexpected character '}'\n");

    file.FreeTree();
    EXPECT_EQ(file.m_root, nullptr);
    file.FreeTree();
    EXPECT_EQ(file.m_root, nullptr);
}

TEST(ScriptReader, AMillionNestedBracesLoad)
{
    constexpr std::size_t Depth = 1000000;
    CTempDir dir;
    const std::string path =
        dir.WriteFile("deep.txt", "a = " + std::string(Depth, '{') + std::string(Depth, '}'));
    CScriptFile file;
    std::ostringstream report;
    file.SetReportStream(report);
    CRecordedStatus status;
    ASSERT_TRUE(file.Load(path, status));
    EXPECT_EQ(file.Errors(), 0);
    EXPECT_EQ(file.Line(), 1u);
    EXPECT_EQ(report.str(), "");

    // "a" holds the outermost braces; every further '{' opens an anonymous block
    // inside the previous one, and the innermost is empty.
    ASSERT_EQ(file.m_root->Children().size(), 1u);
    const CScriptNode* node = file.m_root->Children()[0];
    EXPECT_EQ(node->Name(), "a");
    std::size_t depth = 1;
    bool wellFormed = true;
    while (!node->Children().empty())
    {
        const CScriptNode* child = node->Children()[0];
        wellFormed = wellFormed && node->Children().size() == 1 && node->m_kind == KindBlock &&
                     node->m_state == StateClosed && !node->m_noBraces && child->m_parent == node &&
                     child->Name().empty();
        node = child;
        ++depth;
    }
    EXPECT_TRUE(wellFormed);
    EXPECT_EQ(depth, Depth);
    EXPECT_EQ(node->m_kind, KindNone);
    EXPECT_EQ(node->m_state, StateClosed);
}
} // namespace

// Named pipes are made with mkfifo.
#if defined(__unix__)
TEST(ScriptReader, TokensAcrossTheBlocksOfAPipeReadAsFromAFile)
{
    // A pipe has no size to read it by, so its bytes arrive while the room for
    // them grows (past 1 MiB here), and a token may span the place where it grew.
    constexpr std::size_t Block = std::size_t{1} << 20;
    const std::string tail = "key_name_longer_than_sixteen = 12345.25\n"
                             "list = { first_word second }\n"
                             "numbers = { 7 8.5 }\n"
                             "text = \"a quoted string\"\n";
    CTempDir dir;
    for (const std::size_t before : {1u, 5u, 17u, 33u, 38u, 45u, 55u, 76u, 84u, 102u})
    {
        // A comment line fills the first block up to `before` bytes short of its end.
        const std::string bytes = "#" + std::string(Block - before - 2, 'x') + "\n" + tail;
        const std::string regular = dir.WriteFile("regular.txt", bytes);
        const std::string pipe = (dir.Path() / ("pipe" + std::to_string(before))).string();
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
        std::thread writer(
            [&pipe, &bytes]()
            {
                std::ofstream out(pipe, std::ios::binary);
                out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            });

        CScriptFile fromPipe;
        CScriptFile fromFile;
        std::ostringstream pipeReport;
        std::ostringstream fileReport;
        fromPipe.SetReportStream(pipeReport);
        fromFile.SetReportStream(fileReport);
        CRecordedStatus status;
        const bool pipeLoaded = fromPipe.Load(pipe, status);
        writer.join();
        ASSERT_TRUE(pipeLoaded);
        ASSERT_TRUE(fromFile.Load(regular, status));
        EXPECT_EQ(RenderDocument(*fromPipe.m_root), RenderDocument(*fromFile.m_root)) << before;
        EXPECT_EQ(fromPipe.BytesRead(), bytes.size()) << before;
        EXPECT_EQ(fromPipe.Line(), fromFile.Line()) << before;
        EXPECT_EQ(pipeReport.str(), fileReport.str()) << before;
        EXPECT_EQ(fileReport.str(), "") << before;
    }
}
#endif

namespace
{
// Everything a load shows: the tree, the printed lines, the counts, the status.
struct LoadResult
{
    std::string tree;
    std::string report;
    std::int32_t errors = 0;
    std::uint32_t line = 0;
    std::uint64_t bytes = 0;
    std::vector<std::string> status;
    // The one member that is expected to differ between the two ways of loading, so it is not
    // compared.
    std::uint32_t parts = 0;
};

// A script file whose part size is set, and whose parts are counted.
class CPartedFile : public CScriptFile
{
public:
    // Sets the part size before any load. The tests use 0 to read in one piece and 1 to split the
    // input as far as the reader will go.
    explicit CPartedFile(std::size_t partBytes) { m_partBytes = partBytes; }
    std::uint32_t PartsRead() const { return m_parts; }
};

LoadResult LoadWithParts(const std::string& path, std::size_t partBytes)
{
    CPartedFile file(partBytes);
    std::ostringstream report;
    file.SetReportStream(report);
    CRecordedStatus status;
    LoadResult result;
    EXPECT_TRUE(file.Load(path, status));
    EXPECT_TRUE(ParentsAreConsistent(*file.m_root));
    result.tree = RenderDocument(*file.m_root);
    result.report = report.str();
    result.errors = file.Errors();
    result.line = file.Line();
    result.bytes = file.BytesRead();
    result.status = status.m_lines;
    result.parts = file.PartsRead();
    return result;
}

// Reads the input in one piece and in as many parts as there are threads, and
// expects the same of both; gives how many parts the second load joined.
std::uint32_t ExpectPartsReadAsOnePiece(const std::string& path, const std::string& label)
{
    const LoadResult whole = LoadWithParts(path, 0);
    const LoadResult parts = LoadWithParts(path, 1);
    // Confirms that the reference really was read in one piece; otherwise two split loads might be
    // compared with each other.
    EXPECT_EQ(whole.parts, 1u) << label;
    // Compared as a whole: a world's tree is megabytes of text on one line.
    EXPECT_TRUE(parts.tree == whole.tree) << label;
    EXPECT_EQ(parts.report, whole.report) << label;
    EXPECT_EQ(parts.errors, whole.errors) << label;
    EXPECT_EQ(parts.line, whole.line) << label;
    EXPECT_EQ(parts.bytes, whole.bytes) << label;
    EXPECT_EQ(parts.status, whole.status) << label;
    // Returned and not checked here, because some inputs may rightly end up as one part. The
    // caller decides whether more than one is required.
    return parts.parts;
}
} // namespace

TEST(ScriptReader, AGeneratedWorldReadsInPartsAsInOnePiece)
{
    CTempDir dir;
    ASSERT_TRUE(WriteWorld(BuildWorld(1, 5), dir.Path().string()));
    // Without this condition the test would also pass if splitting never happened, since both
    // loads would then take the same way.
    EXPECT_GT(ExpectPartsReadAsOnePiece((dir.Path() / "save.rvg").string(), "world"), 1u);
}

TEST(ScriptReader, APartThatDoesNotHoldUpAfterOthersWereGivenBackReadsAsInOnePiece)
{
    // Blocks of many pages each, read as parts of their own and given back,
    // with one that does not hold up among them: the input is read again.
    std::string block = "big = {\n";
    // The lines hold 24,890 bytes, which makes 24,900 with the first and last line, or about six
    // pages of 4 KiB per block.
    for (int i = 0; i < 2000; ++i)
        block += "    b = " + std::to_string(i) + "\n";
    block += "}\n";
    std::string input;
    // The odd statement stands before the block with index 20, so plenty of sound input comes
    // first. Its indented brace already closes "a", which leaves the brace at the start of a later
    // line with nothing to close.
    for (int i = 0; i < 24; ++i)
        input += (i == 20 ? "a = {\n  } ! = 5\n}\n" : "") + block;
    CTempDir dir;
    const std::string path = dir.WriteFile("in.txt", input);
    const LoadResult whole = LoadWithParts(path, 0);
    const LoadResult parts = LoadWithParts(path, 1);
    // Guards the input itself: if the odd statement caused no error, the comparisons below would
    // no longer cover this case.
    EXPECT_GT(whole.errors, 0);
    EXPECT_TRUE(parts.tree == whole.tree);
    EXPECT_EQ(parts.report, whole.report);
    EXPECT_EQ(parts.errors, whole.errors);
    EXPECT_EQ(parts.line, whole.line);
    EXPECT_EQ(parts.bytes, whole.bytes);
}

TEST(ScriptReader, AwkwardInputsReadInPartsAsInOnePiece)
{
    // Each input repeats its statements so that there are places to split it
    // wherever a part is cut; those that read cleanly must be read in parts.
    struct Case
    {
        const char* name;
        std::string statements;
        // True demands more than one part. False demands nothing about the number, only that both
        // loads agree.
        bool inParts;
    };
    // Several rows set to false have a brace at the start of a line that does not end a top-level
    // block. In "a = {\nb = {\nc = 1\n}\n}\n" the first such brace closes b, while a is still
    // open.
    const Case cases[] = {
        {"LF", "a = {\n    b = 1\n    c = { x y }\n}\nd = 2.5\n", true},
        {"CR LF with blank lines", "a = {\r\n  b = -3\r\n}\r\n\r\n\r\ne = f\r\n", true},
        {"LF runs and LF CR", "a = {\n}\n\n\nb = { 1 2 }\n}\n\r\n", false},
        {"braces in quotes and comments",
         "q = \"}\"\nr = {\n\"{\"\n}\n# }\n}\n# {\ns = { t = \"x\" }\n", false},
        {"a key and its '=' on lines of their own", "a = {\n    b\n\n    =\n 1\n}\n", true},
        {"nested blocks without indentation", "a = {\nb = {\nc = 1\n}\n}\n", false},
        {"a block left open at a line of '}'", "a = {\n  b = {\n}\nc = 1\n", false},
        {"an unended quote", "a = {\n  s = \"open\n}\n", false},
        {"bad bytes", "a = {\n  } ! = 5\n}\n", false},
    };
    CTempDir dir;
    for (const Case& c : cases)
    {
        std::string input;
        // Sixty copies of the 42-byte LF statements make 2,520 bytes.
        for (int i = 0; i < 60; ++i)
            input += c.statements;
        const std::string path = dir.WriteFile("in.txt", input);
        const std::uint32_t parts = ExpectPartsReadAsOnePiece(path, c.name);
        if (c.inParts)
        {
            EXPECT_GT(parts, 1u) << c.name;
        }

        // A NUL byte late in the input ends it in either way.
        const std::string nul = dir.WriteFile("with-nul.txt", input + std::string(1, '\0') + input);
        // For the LF row both loads should stop after 2,521 bytes, the NUL included, although as
        // much again follows. The number of parts is ignored here.
        ExpectPartsReadAsOnePiece(nul, std::string(c.name) + " then NUL");
    }
}
