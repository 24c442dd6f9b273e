// The indexes the conversion searches through must give exactly what the literal
// searches give: the first FindAll hit in document order, quirks included.

#include "convert/node_queries.h"
#include "convert_support.h"
#include "test_support.h"
#include "tools/hostile_inputs.h"
#include "tools/world_builder.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>
#include <unordered_map>
#include <utility>

namespace
{
// The first FindAll hit, the literal way.
CScriptNode* LiteralFirst(CScriptNode* node, const std::string& name, std::int32_t depthLimit)
{
    std::vector<NodeMatch> matches;
    node->FindAll(name, &matches, depthLimit, 0);
    return matches.empty() ? nullptr : matches.front().node;
}

// Every name and word of the tree, and two that occur nowhere.
std::vector<std::string> TextsOf(CScriptNode* node)
{
    std::set<std::string> texts{"", "no_such_name"};
    node->VisitCandidates(DepthUnlimited, 0,
                          [&texts](std::string_view text, CScriptNode*, std::int32_t, std::int32_t)
                          {
                              texts.emplace(text);
                              return false;
                          });
    return {texts.begin(), texts.end()};
}

// Compares CNestedMatches with FindNodes and FindFirst on a tree.
void ExpectNestedMatchesAgree(CScriptNode* root, const std::string& name,
                              std::initializer_list<std::string_view> keys, const std::string& what)
{
    const CNestedMatches index(root, name, keys);
    const std::vector<CScriptNode*> nodes = FindNodes(root, name, DepthUnlimited);
    ASSERT_EQ(index.Nodes(), nodes) << what;
    for (std::size_t i = 0; i < nodes.size(); ++i)
    {
        std::size_t k = 0;
        for (const std::string_view key : keys)
        {
            ASSERT_EQ(index.Find(i, k), FindFirst(nodes[i], std::string(key), DepthUnlimited))
                << what << " " << name << " #" << i << " " << key;
            ++k;
        }
    }
}

// The same for every node of a tree, looked up by itself.
void ExpectEveryNodeAgrees(CScriptNode* root, std::initializer_list<std::string_view> keys,
                           const std::string& what)
{
    const CNestedMatches index(root, "", keys);
    std::size_t nodes = 0;
    root->VisitCandidates(
        DepthUnlimited, 0,
        [&](std::string_view, CScriptNode* node, std::int32_t valueIndex, std::int32_t)
        {
            if (valueIndex >= 0)
                return false;
            ++nodes;
            std::size_t k = 0;
            for (const std::string_view key : keys)
            {
                EXPECT_EQ(index.FindBelow(node, k++),
                          FindFirst(node, std::string(key), DepthUnlimited))
                    << what << " " << node->Name() << " " << key;
            }
            return false;
        });
    EXPECT_EQ(index.Nodes().size(), nodes) << what;
}

// Every hostile family, small, and the awkward cases: blocks inside blocks of
// the same name, names that are words of a list (a list that names the key
// itself, met again for each of its words), a key before and after a nested
// block, an empty block.
std::vector<std::pair<std::string, std::string>> AwkwardSaves()
{
    std::vector<std::pair<std::string, std::string>> saves;
    for (const HostileFamily& family : HostileFamilies())
        saves.emplace_back(family.name, family.build(std::max(2, family.first / 100)).save);
    saves.emplace_back("awkward",
                       "country = {\n"
                       "  city = { level = 1 city = { location = 2 city = { } } location = 3 }\n"
                       "  city = { x = { city location } population = 5 city = { level = 9 } }\n"
                       "  list = { city city level } city = 4 city = { relation = { tag = A } }\n"
                       "  relation = { relation = { value = 1 } tag = B } relation = tag\n"
                       "  city = { city = { city = { bailiff = yes } } } level = 8\n"
                       "  city = { a_name_of_more_than_thirty_two_bytes = \"\" tax = 1 } tag\n"
                       "}\n");
    return saves;
}

// A generated world of scale 1, loaded as the program loads it.
class IndexesTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_folder = std::make_unique<CTempDir>();
        const std::string folder = s_folder->Path().string();
        ASSERT_TRUE(WriteWorld(BuildWorld(1, 3), folder));
        CRecordedStatus status;
        const std::pair<std::unique_ptr<CScriptFile>*, const char*> files[] = {
            {&s_save, "save.rvg"},
            {&s_countries, "Data/Countries.txt"},
            {&s_cultures, "Data/Cultures.txt"}};
        for (const auto& [file, name] : files)
        {
            *file = std::make_unique<CScriptFile>();
            ASSERT_TRUE((*file)->Load(folder + "/" + name, status));
            ASSERT_EQ((*file)->Errors(), 0);
        }
    }
    static void TearDownTestSuite()
    {
        s_save.reset();
        s_countries.reset();
        s_cultures.reset();
        s_folder.reset();
    }

    static inline std::unique_ptr<CTempDir> s_folder;
    static inline std::unique_ptr<CScriptFile> s_save;
    static inline std::unique_ptr<CScriptFile> s_countries;
    static inline std::unique_ptr<CScriptFile> s_cultures;
};
} // namespace

TEST_F(IndexesTest, FirstMatchIndexAndFindFirstAgreeWithTheLiteralSearch)
{
    std::vector<CScriptNode*> countries = FindNodes(s_save->m_root.get(), "country", 0);
    ASSERT_GE(countries.size(), 200u);
    const struct
    {
        const char* what;
        CScriptNode* node;
    } trees[] = {
        {"Countries.txt", s_countries->m_root.get()},
        {"Cultures.txt", s_cultures->m_root.get()},
        {"province_culture", FindFirst(s_cultures->m_root.get(), "province_culture", 0)},
        {"first country", countries.front()},
        {"a merging country", countries[3]},
        {"a city", FindFirst(countries[10], "city", 0)},
        {"a word list", FindFirst(s_cultures->m_root.get(), "ocult5", DepthUnlimited)},
    };
    for (const auto& tree : trees)
    {
        ASSERT_NE(tree.node, nullptr) << tree.what;
        const std::vector<std::string> names = TextsOf(tree.node);
        for (const std::int32_t limit : {0, 1, 2, DepthUnlimited})
        {
            const CFirstMatchIndex index(tree.node, limit);
            for (const std::string& name : names)
            {
                CScriptNode* literal = LiteralFirst(tree.node, name, limit);
                EXPECT_EQ(index.Find(name), literal) << tree.what << " " << name << " " << limit;
                EXPECT_EQ(FindFirst(tree.node, name, limit), literal) << tree.what << " " << name;
            }
        }
    }
    // A culture of a group is found as the group's word list, before any node of that name.
    CScriptNode* cultures = s_cultures->m_root.get();
    EXPECT_EQ(CFirstMatchIndex(cultures, DepthUnlimited).Find("scult5_1"),
              FindFirst(cultures, "ocult5", DepthUnlimited));
}

TEST_F(IndexesTest, FirstMatchIndexOnTheWholeSave)
{
    CScriptNode* root = s_save->m_root.get();
    const std::vector<std::string> names = TextsOf(root);
    const CFirstMatchIndex top(root, 0);
    const CFirstMatchIndex all(root, DepthUnlimited);
    // Every name at the top, a spread of the rest everywhere: a literal search of
    // the whole save per name would take too long for every one of them.
    for (std::size_t i = 0; i < names.size(); ++i)
    {
        EXPECT_EQ(top.Find(names[i]), LiteralFirst(root, names[i], 0)) << names[i];
        if (i % 97 != 0)
            continue;
        EXPECT_EQ(all.Find(names[i]), LiteralFirst(root, names[i], DepthUnlimited)) << names[i];
    }
}

TEST_F(IndexesTest, AddedMatchesKeepTheIndexEqualToTheGrowingTree)
{
    // As the relations of a country are written: nodes appended to a block at the
    // end of the tree, each lookup made on the tree as it stands.
    std::vector<CScriptNode*> countries = FindNodes(s_save->m_root.get(), "country", 0);
    std::unique_ptr<CScriptNode> target = countries[5]->Clone();
    CScriptNode* diplomacy = target->AddChild("diplomacy", StateClosed);
    diplomacy->m_kind = KindBlock;
    CFirstMatchIndex index(target.get(), DepthUnlimited);
    std::vector<std::string> tags;
    for (CScriptNode* country : countries)
        tags.push_back(FirstWord(FindFirst(country, "tag", 0)));
    tags.push_back("");
    for (std::size_t i = 0; i < 60; ++i)
    {
        CScriptNode* written = diplomacy->AddChild("relation ", StateClosed);
        written->m_kind = KindBlock;
        written->AddValue("tag", tags[(i * 7) % tags.size()]);
        written->AddValue("value", static_cast<double>(i));
        CScriptNode* tag = written->Children().front();
        index.Add(written->Name(), written);
        index.Add(tag->Name(), tag);
        index.Add(tag->Strings().front(), tag);
        index.Add("value", written->Children().back());
        for (std::size_t k = i % 5; k < tags.size(); k += 5)
            ASSERT_EQ(index.Find(tags[k]), LiteralFirst(target.get(), tags[k], DepthUnlimited))
                << tags[k] << " after " << i;
    }
}

TEST_F(IndexesTest, TextMarksAgreeWithTheLiteralSearchTreeAfterTree)
{
    // One set asked of tree after tree, as the mothers are of every country:
    // what one tree marked must not show in the next.
    std::vector<CScriptNode*> countries = FindNodes(s_save->m_root.get(), "country", 0);
    const std::unique_ptr<CScriptFile> awkward =
        LoadScript("a = { b = { \"\" c = { d } } e = f g = { h i } }\n");
    std::vector<CScriptNode*> trees(countries.begin(), countries.begin() + 12);
    trees.push_back(FindFirst(s_cultures->m_root.get(), "ocult5", DepthUnlimited));
    trees.push_back(awkward->m_root.get());
    trees.push_back(countries[20]);
    CTextMarks marks;
    std::set<std::string> texts;
    for (CScriptNode* tree : trees)
    {
        for (const std::string& text : TextsOf(tree))
            texts.insert(text);
    }
    for (const std::string& text : texts)
        marks.AddText(text);
    marks.AddText(*texts.begin());
    ASSERT_EQ(marks.TextCount(), texts.size());
    EXPECT_FALSE(marks.NumberOf("not_in_the_set").has_value());
    for (CScriptNode* tree : trees)
    {
        marks.MarkTree(tree);
        for (const std::string& text : texts)
            ASSERT_EQ(marks.IsMarked(*marks.NumberOf(text)),
                      LiteralFirst(tree, text, DepthUnlimited) != nullptr)
                << tree->Name() << " " << text;
    }
}

TEST_F(IndexesTest, OccurrenceQueueTakesWhatFindAndEraseWouldTake)
{
    // The save's province records taken by its city locations, then appended to
    // and taken again, as the remaining-provinces pass does.
    std::vector<std::int32_t> values;
    for (CScriptNode* province : FindNodes(s_save->m_root.get(), "province", 0))
        values.push_back(TruncateToInt32(*FirstNumber(FindFirst(province, "id", 0))));
    std::vector<std::int32_t> requests;
    for (CScriptNode* city : FindNodes(s_save->m_root.get(), "city", DepthUnlimited))
        requests.push_back(TruncateToInt32(*FirstNumber(FindFirst(city, "location", 0))));
    ASSERT_GE(requests.size(), 1000u);

    // Numbers close together are indexed, those far apart hashed: the save's
    // own, and the same with the extremes of the range among them.
    std::vector<std::int32_t> spread = values;
    spread.insert(spread.begin() + 1, {INT32_MIN, INT32_MAX, -7});
    for (const std::vector<std::int32_t>& list : {values, spread})
    {
        std::vector<std::int32_t> literal = list;
        std::vector<std::int32_t> indexed = list;
        COccurrenceQueue queue(indexed);
        std::size_t taken = 0;
        for (std::size_t i = 0; i < requests.size(); ++i)
        {
            // Now and then a number far from the others is asked for.
            const std::int32_t value = i % 7 == 0 ? requests[i] + 1000000 : requests[i];
            const auto found = std::find(literal.begin(), literal.end(), value);
            const std::optional<std::size_t> position = queue.Take(value);
            ASSERT_EQ(position.has_value(), found != literal.end()) << value;
            if (position)
            {
                literal.erase(found);
                ++taken;
            }
            // Now and then a value joins the end of the list, sometimes one just taken.
            if (i % 3 == 0)
            {
                literal.push_back(value);
                indexed.push_back(value);
                queue.Append(value);
            }
        }
        EXPECT_GT(taken, 500u);
        RemoveTaken(indexed, queue);
        EXPECT_EQ(indexed, literal);
    }
}

TEST_F(IndexesTest, NestedMatchesAgreeWithTheLiteralSearches)
{
    const std::initializer_list<std::string_view> cityKeys = {
        "location", "population", "manufactory", "bailiff", "courthouse", "cityrights", "level"};
    for (CScriptNode* country : FindNodes(s_save->m_root.get(), "country", 0))
    {
        ExpectNestedMatchesAgree(country, "city", cityKeys, "world");
        ExpectNestedMatchesAgree(country, "relation", {"tag", "value"}, "world");
    }
    ExpectEveryNodeAgrees(FindFirst(s_cultures->m_root.get(), "province_culture", 0),
                          {"culture", "religion"}, "world");

    for (const auto& [what, text] : AwkwardSaves())
    {
        const std::unique_ptr<CScriptFile> save = LoadScript(text);
        ExpectNestedMatchesAgree(save->m_root.get(), "city", cityKeys, what);
        ExpectNestedMatchesAgree(save->m_root.get(), "relation", {"tag", "value"}, what);
        // Keys a tree's texts are not first told apart from by their first byte and length.
        ExpectNestedMatchesAgree(save->m_root.get(), "city",
                                 {"", "a_name_of_more_than_thirty_two_bytes", "tax", "tag"}, what);
    }
    const std::unique_ptr<CScriptFile> table =
        LoadScript("province_culture = { 1 = { 2 = { 3 = { culture = a } religion = b } culture = "
                   "c } 4 = { x 5 religion } 6 = { } 7 = 8 culture = { religion = { } } }\n");
    ExpectEveryNodeAgrees(table->m_root.get(), {"culture", "religion"}, "nested table");
}

TEST_F(IndexesTest, NestedMatchesListOtherNamesAsFindNodesDoes)
{
    const std::initializer_list<std::string_view> listed = {"city", "loan", "landunit", "level",
                                                            "location"};
    const auto expectAgree = [&listed](CScriptNode* root, const std::string& what)
    {
        const CNestedMatches walk(root, "relation", {"tag"}, listed);
        ASSERT_EQ(walk.Root(), root);
        for (const std::string_view name : listed)
        {
            ASSERT_NE(walk.Listed(name), nullptr);
            EXPECT_EQ(*walk.Listed(name), FindNodes(root, std::string(name), DepthUnlimited))
                << what << " " << name;
        }
        EXPECT_EQ(walk.Listed("relation"), nullptr);
    };
    for (CScriptNode* country : FindNodes(s_save->m_root.get(), "country", 0))
        expectAgree(country, "world");
    for (const auto& [what, text] : AwkwardSaves())
        expectAgree(LoadScript(text)->m_root.get(), what);
}

TEST(TextTable, FindsWhatAMapFindsAsItGrows)
{
    // Texts of every length a save holds, many sharing their start, added in
    // turn; each step asks for all of them, the ones not added yet included.
    std::vector<std::string> texts{"", "A", "AB", "ABC", std::string(40, 'x')};
    for (int i = 0; i < 300; ++i)
        texts.push_back("T" + std::to_string(i * 7919 % 1000));
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    CTextTable<int> table;
    std::unordered_map<std::string, int> map;
    EXPECT_EQ(table.Find("A"), nullptr);
    for (std::size_t i = 0; i < texts.size(); ++i)
    {
        table.Add(texts[i], static_cast<int>(i));
        map.emplace(texts[i], static_cast<int>(i));
        if (i % 37 != 0 && i + 1 != texts.size())
            continue;
        for (const std::string& text : texts)
        {
            const int* found = table.Find(text);
            const auto expected = map.find(text);
            ASSERT_EQ(found != nullptr, expected != map.end()) << text << " after " << i;
            if (found != nullptr)
            {
                EXPECT_EQ(*found, expected->second) << text;
            }
        }
    }
    table.Clear();
    EXPECT_EQ(table.Find(texts.front()), nullptr);
}

TEST(ProvinceNumberHash, SpreadsNumbersThatAreMultiplesOfTheBucketCount)
{
    // The bucket count a table of that many numbers ends with, and as many of its multiples.
    constexpr std::int32_t Count = 5000;
    std::unordered_map<std::int32_t, int> plain;
    for (std::int32_t i = 0; i < Count; ++i)
        plain[i];
    const auto buckets = static_cast<std::int32_t>(plain.bucket_count());
    const auto largestBucket = [](const auto& table)
    {
        std::size_t largest = 0;
        for (std::size_t b = 0; b < table.bucket_count(); ++b)
            largest = std::max(largest, table.bucket_size(b));
        return largest;
    };
    std::unordered_map<std::int32_t, int> identity;
    std::unordered_map<std::int32_t, int, ProvinceNumberHash> mixed;
    for (std::int32_t i = 1; i <= Count; ++i)
    {
        identity[i * buckets];
        mixed[i * buckets];
    }
    ASSERT_EQ(identity.bucket_count(), plain.bucket_count());
    EXPECT_EQ(largestBucket(identity), static_cast<std::size_t>(Count)); // the fault shown
    EXPECT_LE(largestBucket(mixed), 12u);
}
