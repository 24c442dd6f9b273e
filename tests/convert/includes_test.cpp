#include "convert/convert_support.h"
#include "convert/save_converter.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace
{
// The entries AddPopIncludes appends to an empty target, as written. Their
// text is in the expected save with POPs of the conversion tests.
std::string PopIncludesAlone()
{
    CSaveConverter converter;
    converter.AddPopIncludes();
    return WriteItems(*converter.TargetRoot());
}

// The written text of the last `count` top-level items of the target.
std::string Tail(const CScriptNode& root, std::size_t count)
{
    CScriptNode tail;
    tail.m_kind = KindBlock;
    const std::size_t size = root.Children().size();
    for (std::size_t i = size - std::min(count, size); i < size; ++i)
        tail.AppendChild(root.Children()[i]->Clone());
    return WriteItems(tail);
}

// A whole run on a save without countries, with the given Includes.txt.
std::unique_ptr<CConvertedSave> ConvertWithIncludes(const std::string& includesText,
                                                    std::int32_t pop)
{
    CInputs inputs;
    inputs.includes = includesText;
    // Nor a province in the province table: with POPs too, nothing comes
    // between the global data and the includes.
    inputs.cultures = "cultures =\n{\n}\nprovince_culture =\n{\n}\n";
    ConversionResult result =
        inputs.Convert("name = \"Campaign\"\n"
                       "globaldata = { startdate = { year = 1700 month = 1 day = 1 } }\n"
                       "header = { selectable = { } }\n",
                       pop);
    EXPECT_TRUE(result.Converted());
    return std::move(result.save);
}

const std::string IncludesText = "event = \"db\\events\\custom.txt\"\n"
                                 "options =\n"
                                 "{\n"
                                 "    autosave = yes\n"
                                 "    speeds =\n"
                                 "    {\n"
                                 "        1 2.5 3\n"
                                 "    }\n"
                                 "}\n";
} // namespace

TEST(Includes, AddPopIncludesAppendsQuotedPathsAfterTheItems)
{
    CSaveConverter converter;
    converter.TargetRoot()->AddChild("country", StateClosed)->m_kind = KindBlock;

    converter.AddPopIncludes();
    const auto& items = converter.TargetRoot()->Children();
    EXPECT_EQ(ChildNames(*converter.TargetRoot()),
              (std::vector<std::string>{"country", "event", "event", "event", "event", "event",
                                        "include"}));
    ASSERT_EQ(items.size(), 7u);
    std::string lines;
    // Built entries are words that carry their quotes, not quoted strings; the
    // game reads the paths with single backslashes.
    for (std::size_t i = 1; i < items.size(); ++i)
    {
        EXPECT_EQ(items[i]->m_kind, KindWords);
        EXPECT_TRUE(items[i]->m_noBraces);
        ASSERT_EQ(items[i]->Strings().size(), 1u);
        const std::string path = items[i]->Strings()[0].Text();
        SCOPED_TRACE(path);
        EXPECT_TRUE(path.starts_with("\"db\\") && path.ends_with(".txt\""));
        EXPECT_EQ(path.find("\\\\"), std::string::npos);
        EXPECT_EQ(path.find('/'), std::string::npos);
        lines += std::string(items[i]->Name()) + " = " + path + "\n";
    }
    EXPECT_EQ(Tail(*converter.TargetRoot(), 6), lines);
    EXPECT_EQ(lines, PopIncludesAlone());
    EXPECT_EQ(converter.Errors(), 0);
}

TEST(Includes, WithoutPopsTheSaveEndsWithACopyOfIncludesTxt)
{
    const auto converter = ConvertWithIncludes(IncludesText, 0);
    const CScriptNode& root = converter->Root();
    EXPECT_EQ(ChildNames(root),
              (std::vector<std::string>{"name", "header", "globaldata", "event", "options"}));
    EXPECT_EQ(Tail(root, 2), "event = \"db\\events\\custom.txt\"\n"
                             "options = \n"
                             "{\n"
                             "    autosave = yes\n"
                             "    speeds = \n"
                             "    {\n"
                             "        1 2.500 3\n"
                             "    }\n"
                             "}\n");
}

TEST(Includes, EmptyIncludesTxtAppendsNothing)
{
    const auto converter = ConvertWithIncludes("# nothing to include\n", 0);
    EXPECT_EQ(ChildNames(converter->Root()),
              (std::vector<std::string>{"name", "header", "globaldata"}));
}

TEST(Includes, WithPopsIncludesTxtIsNotUsed)
{
    const auto converter = ConvertWithIncludes(IncludesText, 1);
    const CScriptNode& root = converter->Root();
    EXPECT_EQ(ChildNames(root),
              (std::vector<std::string>{"name", "header", "globaldata", "event", "event", "event",
                                        "event", "event", "include"}));
    // The POP includes come last, in place of what Includes.txt holds.
    EXPECT_EQ(Tail(root, 6), PopIncludesAlone());
}
