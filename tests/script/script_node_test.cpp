#include "script/script_node.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
// root
//   country            (block)
//     tag = FRA        (word, no braces)
//     core = { 1 2 }   (numbers)
//     allies = { ENG country }
//     army             (block)
//       country = x    (word)
//   country = "FRA"    (quoted)
//   id = 12
struct SampleTree
{
    SampleTree()
    {
        root.m_kind = KindBlock;
        root.m_state = StateRoot;
        country = root.AddChild("country", StateClosed);
        tag = country->AddChild("tag", StateClosed);
        tag->m_noBraces = true;
        tag->AddString(KindWords, "FRA");
        core = country->AddChild("core", StateClosed);
        core->AddNumber(1);
        core->AddNumber(2);
        allies = country->AddChild("allies", StateClosed);
        allies->AddString(KindWords, "ENG");
        allies->AddString(KindWords, "country");
        army = country->AddChild("army", StateOpen);
        armyCountry = army->AddChild("country", StateClosed);
        armyCountry->AddString(KindWords, "x");
        quoted = root.AddChild("country", StateClosed);
        quoted->AddString(KindQuoted, "FRA");
        id = root.AddChild("id", StateClosed);
        id->AddNumber(12);
    }
    CScriptNode root;
    CScriptNode *country, *tag, *core, *allies, *army, *armyCountry, *quoted, *id;
};

struct Hit
{
    const CScriptNode* node;
    std::int32_t valueIndex;
    std::int32_t depth;
    bool operator==(const Hit&) const = default;
};

std::vector<Hit> Hits(const std::vector<NodeMatch>& matches)
{
    std::vector<Hit> hits;
    for (const auto& m : matches)
        hits.push_back({m.node, m.valueIndex, m.depth});
    return hits;
}

// A chain of `depth` nested anonymous blocks below one named node.
std::unique_ptr<CScriptNode> DeepChain(int depth)
{
    auto top = std::make_unique<CScriptNode>();
    top->SetName("a");
    top->m_kind = KindBlock;
    CScriptNode* node = top.get();
    for (int i = 1; i < depth; ++i)
        node = node->AddChild("", StateClosed);
    node->AddChild("leaf", StateClosed)->AddString(KindWords, "needle");
    return top;
}
} // namespace

TEST(ScriptNode, AddOperationsSetKindAndParent)
{
    CScriptNode root;
    CScriptNode* child = root.AddChild("key", StateNamed);
    EXPECT_EQ(root.m_kind, KindBlock);
    EXPECT_EQ(child->m_parent, &root);
    EXPECT_EQ(child->m_kind, KindNone);
    EXPECT_EQ(child->m_state, StateNamed);
    EXPECT_FALSE(child->m_noBraces);
    child->AddNumber(2.5);
    EXPECT_EQ(child->m_kind, KindNumbers);
    CScriptNode* text = root.AddChild("text", StateClosed);
    text->AddString(KindQuoted, "");
    EXPECT_EQ(text->m_kind, KindQuoted);
    EXPECT_EQ(text->ItemCount(), 1u);
}

TEST(ScriptNode, FindAllHonoursTheDepthLimitAndDocumentOrder)
{
    SampleTree t;
    struct Case
    {
        std::string name;
        std::int32_t limit;
        std::vector<Hit> expected;
    };
    const Case cases[] = {
        // Direct children only: names match, the values they hold are not examined.
        {"country", 0, {{t.country, -1, 0}, {t.quoted, -1, 0}}},
        {"FRA", 0, {}},
        {"army", 0, {}},
        // One level more: grandchildren's names and the children's own values.
        {"army", 1, {{t.army, -1, 1}}},
        {"FRA", 1, {{t.quoted, 0, 1}}},
        {"country", 1, {{t.country, -1, 0}, {t.quoted, -1, 0}}},
        // Everything, each node hit followed by the hits inside it.
        {"country",
         DepthUnlimited,
         {{t.country, -1, 0}, {t.allies, 1, 2}, {t.armyCountry, -1, 2}, {t.quoted, -1, 0}}},
        {"FRA", DepthUnlimited, {{t.tag, 0, 2}, {t.quoted, 0, 1}}},
        // A digit string never matches a number.
        {"12", DepthUnlimited, {}},
        {"1", DepthUnlimited, {}},
    };
    for (const auto& c : cases)
    {
        std::vector<NodeMatch> results;
        t.root.FindAll(c.name, &results, c.limit, 0);
        EXPECT_EQ(Hits(results), c.expected) << c.name << " limit " << c.limit;
    }
}

TEST(ScriptNode, FindAllOnAValueListAndAccumulation)
{
    SampleTree t;
    // On a word list itself the values match with the depth passed in; results accumulate.
    std::vector<NodeMatch> results;
    t.allies->FindAll("ENG", &results, 0, 5);
    t.allies->FindAll("country", &results, 0, 6);
    EXPECT_EQ(Hits(results), (std::vector<Hit>{{t.allies, 0, 5}, {t.allies, 1, 6}}));

    t.root.FindAll("country", nullptr, DepthUnlimited, 0); // does nothing
}

TEST(ScriptNode, CloneIsDeepAndKeepsTheParentReferenceOnly)
{
    SampleTree t;
    std::unique_ptr<CScriptNode> copy = t.country->Clone();
    EXPECT_EQ(copy->m_parent, &t.root);
    EXPECT_EQ(t.root.Children().size(), 3u);
    ASSERT_EQ(copy->Children().size(), 4u);
    EXPECT_EQ(copy->Name(), "country");
    EXPECT_EQ(copy->Children()[0]->m_parent, copy.get());
    EXPECT_TRUE(copy->Children()[0]->m_noBraces);
    EXPECT_EQ(NumberList(*copy->Children()[1]), (std::vector<double>{1, 2}));
    EXPECT_EQ(copy->Children()[3]->m_state, StateOpen);
    EXPECT_EQ(TextList(*copy->Children()[3]->Children()[0]), (std::vector<std::string>{"x"}));
    // A copy, not a share.
    t.core->AddNumber(3);
    EXPECT_EQ(copy->Children()[1]->Numbers().size(), 2u);

    // Appended elsewhere, it is a child there but keeps its parent reference.
    CScriptNode target;
    CScriptNode* appended = target.AppendChild(std::move(copy));
    EXPECT_EQ(target.m_kind, KindBlock);
    EXPECT_EQ(target.Children().size(), 1u);
    EXPECT_EQ(appended->m_parent, &t.root);
}

TEST(ScriptNode, CopyIntoStopsAtTheDepthLimit)
{
    SampleTree t;
    CScriptNode none;
    none.m_kind = KindBlock;
    t.country->CopyInto(&none, 0);
    EXPECT_TRUE(none.Children().empty());

    CScriptNode words;
    t.allies->CopyInto(&words, 0); // values are copied whatever the limit
    EXPECT_EQ(TextList(words), (std::vector<std::string>{"ENG", "country"}));

    // Copies go after what the destination already holds.
    CScriptNode shallow;
    shallow.AddChild("first", StateClosed);
    t.country->CopyInto(&shallow, 1);
    ASSERT_EQ(shallow.Children().size(), 5u);
    EXPECT_EQ(shallow.Children()[0]->Name(), "first");
    EXPECT_EQ(TextList(*shallow.Children()[1]), (std::vector<std::string>{"FRA"}));
    EXPECT_EQ(NumberList(*shallow.Children()[2]), (std::vector<double>{1, 2}));
    // A child block comes as an empty block.
    EXPECT_EQ(shallow.Children()[4]->m_kind, KindBlock);
    EXPECT_TRUE(shallow.Children()[4]->Children().empty());
    EXPECT_EQ(shallow.Children()[4]->m_parent, &shallow);

    t.country->CopyInto(nullptr, DepthUnlimited); // does nothing
}

TEST(ScriptNode, ClearKeepsNameKindAndState)
{
    SampleTree t;
    t.country->Clear();
    EXPECT_EQ(t.country->Name(), "country");
    EXPECT_EQ(t.country->m_kind, KindBlock);
    EXPECT_EQ(t.country->ItemCount(), 0u);
    t.core = nullptr;
    t.id->Clear();
    EXPECT_EQ(t.id->m_kind, KindNumbers);
    EXPECT_TRUE(t.id->Numbers().empty());
}

TEST(ScriptNode, AMillionLevelsAreSearchedClonedCopiedAndReleased)
{
    constexpr int Depth = 1000000;
    std::unique_ptr<CScriptNode> chain = DeepChain(Depth);

    std::vector<NodeMatch> results;
    chain->FindAll("needle", &results, DepthUnlimited, 0);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].depth, Depth);
    results.clear();
    chain->FindAll("leaf", &results, Depth - 2, 0); // one level short of the leaf
    EXPECT_TRUE(results.empty());
    chain->FindAll("leaf", &results, Depth - 1, 0);
    EXPECT_EQ(results.size(), 1u);

    std::unique_ptr<CScriptNode> copy = chain->Clone();
    results.clear();
    copy->FindAll("needle", &results, DepthUnlimited, 0);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].depth, Depth);
    EXPECT_NE(results[0].node, nullptr);

    chain.reset(); // released without recursing
    copy->Clear();
    EXPECT_TRUE(copy->Children().empty());
}

TEST(ScriptNode, ItemsKeepTheirOrderAsTheyOutgrowEachRoom)
{
    // One item stands in place, two or three numbers or children share half a
    // node-sized slot, a few more a whole one, more go to the heap; texts of
    // more than 15 bytes live apart from the node.
    const auto text = [](std::size_t i)
    {
        return i % 2 == 0 ? "w" + std::to_string(i)
                          : "a_word_of_more_than_15_bytes_" + std::to_string(i);
    };
    for (const std::size_t count : {1u, 2u, 3u, 4u, 6u, 7u, 12u, 13u, 25u, 49u, 100u})
    {
        CScriptNode numbers;
        CScriptNode words;
        CScriptNode block;
        for (std::size_t i = 0; i < count; ++i)
        {
            numbers.AddNumber(static_cast<double>(i) + 0.5);
            words.AddString(KindWords, text(i));
            block.AddChild(text(i), StateClosed)->AddNumber(static_cast<double>(i));
        }
        ASSERT_EQ(numbers.Numbers().size(), count);
        ASSERT_EQ(words.Strings().size(), count);
        ASSERT_EQ(block.Children().size(), count);
        for (std::size_t i = 0; i < count; ++i)
        {
            EXPECT_EQ(numbers.Numbers()[i], static_cast<double>(i) + 0.5) << count;
            EXPECT_EQ(words.Strings()[i], text(i)) << count;
            EXPECT_EQ(block.Children()[i]->Name(), text(i)) << count;
        }
        // Removing the last children, one at a time, moves the rest into less room.
        bool readded = false;
        for (std::size_t left = count; left-- > 0;)
        {
            block.RemoveLastChild();
            ASSERT_EQ(block.Children().size(), left) << count;
            for (std::size_t i = 0; i < left; ++i)
                ASSERT_EQ(block.Children()[i]->Numbers()[0], static_cast<double>(i)) << count;
            if (left == count / 2 && !readded)
            {
                readded = true;
                block.AddChild("again", StateClosed)->AddNumber(static_cast<double>(left++));
            }
        }
        EXPECT_TRUE(block.Children().empty());
        block.RemoveLastChild();
        EXPECT_TRUE(block.Children().empty());
    }
}

TEST(ScriptNode, TextsOfEveryLengthReadBackAsGiven)
{
    // Up to 15 bytes stand in place, put together in a way of their own for
    // each range of lengths; the bytes of the node's marks among them.
    const std::string source = "abcdefghijklmnopqrstuvwxyz\xff\xfe\x0f\x01"
                               "ABCDEFGH";
    CScriptNode node;
    for (std::size_t length = 0; length <= 18; ++length)
    {
        for (const std::size_t from : {std::size_t{0}, std::size_t{14}})
        {
            const std::string text = source.substr(from, length);
            SCOPED_TRACE(text);
            node.SetName(text);
            EXPECT_EQ(node.Name(), text);
            node.AddString(KindWords, text);
            EXPECT_EQ(node.Strings().back(), text);
        }
    }
}

TEST(ScriptNode, AStaticNameReadsAsItsTextAndCopiesAsAnyOther)
{
    CScriptNode root;
    for (const char* name : {"short", "exactly fifteen", "a name of sixteen", ""})
    {
        SCOPED_TRACE(name);
        CScriptNode* child = root.AddChild(StaticText{name}, StateClosed);
        child->AddNumber(1);
        EXPECT_EQ(child->Name(), name);
        const std::unique_ptr<CScriptNode> copy = child->Clone();
        EXPECT_EQ(copy->Name(), name);
        EXPECT_NE(copy->Name().data(), child->Name().data());
        // Renamed from its own static text.
        child->SetName(child->Name());
        EXPECT_EQ(child->Name(), name);
    }
}

TEST(ScriptNode, AReleasedChildLeavesAnEmptyNodeOfItsNameInItsPlace)
{
    CScriptNode root;
    root.m_kind = KindBlock;
    root.AddChild("before", StateClosed)->AddNumber(1);
    CScriptNode* country = root.AddChild("country", StateClosed);
    country->m_noBraces = true;
    CScriptNode* inner = country->AddChild("a_name_longer_than_fifteen", StateClosed);
    for (int i = 0; i < 40; ++i)
        inner->AddChild("deep", StateClosed)->AddString(KindQuoted, "a text of more than fifteen");
    root.AddChild("after", StateClosed)->AddString(KindWords, "word");

    const auto names = [&root]
    {
        std::vector<std::string> seen;
        for (const CScriptNode* child : root.Children())
            seen.emplace_back(child->Name());
        return seen;
    };
    root.ReleaseChild(1);
    ASSERT_EQ(names(), (std::vector<std::string>{"before", "country", "after"}));
    const CScriptNode& kept = *root.Children()[1];
    EXPECT_EQ(kept.m_parent, &root);
    EXPECT_EQ(kept.ItemCount(), 0u);
    EXPECT_EQ(kept.m_state, StateClosed);
    EXPECT_TRUE(kept.m_noBraces);
    EXPECT_EQ(root.Children()[0]->Numbers()[0], 1);
    EXPECT_EQ(root.Children()[2]->Strings()[0], "word");
    // An index beyond the children, or a node without children, changes nothing.
    root.ReleaseChild(3);
    root.Children()[0]->ReleaseChild(0);
    EXPECT_EQ(names(), (std::vector<std::string>{"before", "country", "after"}));
    EXPECT_EQ(root.Children()[0]->Numbers()[0], 1);
}

TEST(ScriptNode, ANodeHoldsOneSortOfItemsAndNamesMayBeRenamedFromThemselves)
{
    CScriptNode node;
    node.AddChild("child", StateClosed)->AddNumber(1);
    node.AddChild("other", StateClosed);
    // Items of another sort replace what the node held.
    node.AddNumber(2);
    EXPECT_TRUE(node.Children().empty());
    EXPECT_EQ(NumberList(node), std::vector<double>{2});
    node.AddString(KindQuoted, "q");
    EXPECT_TRUE(node.Numbers().empty());
    EXPECT_EQ(TextList(node), std::vector<std::string>{"q"});
    EXPECT_EQ(node.m_kind, KindQuoted);
    // A kind set by hand does not change what the node holds.
    node.m_kind = KindBlock;
    EXPECT_EQ(TextList(node), std::vector<std::string>{"q"});
    EXPECT_TRUE(node.Children().empty());

    for (const std::string name : {"short", "a_name_of_more_than_fifteen_bytes"})
    {
        node.SetName(name);
        node.SetName(node.Name().substr(1));
        EXPECT_EQ(node.Name(), name.substr(1));
    }
}

TEST(ScriptNode, TreesBuiltAndFreedOnSeveralThreadsAtOnceStayIntact)
{
    // Each thread fills blocks of its own; a job may run on another thread than
    // the one that loaded the setup files, trees are freed while others are
    // being built, and trees outlive the thread that built them.
    constexpr int Threads = 4;
    constexpr int Rounds = 6;
    constexpr int Entries = 20000;
    std::vector<int> intact(Threads, 0);
    // The last tree of each thread outlives it and is freed here.
    std::vector<std::unique_ptr<CScriptNode>> survivors(Threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t)
    {
        workers.emplace_back(
            [t, &intact, &survivors]()
            {
                std::unique_ptr<CScriptNode> kept;
                for (int round = 0; round < Rounds; ++round)
                {
                    auto root = std::make_unique<CScriptNode>();
                    for (int i = 0; i < Entries; ++i)
                    {
                        CScriptNode* entry = root->AddChild("e" + std::to_string(t), StateClosed);
                        entry->AddNumber(round * Entries + i);
                    }
                    bool same = root->Children().size() == static_cast<std::size_t>(Entries);
                    for (int i = 0; same && i < Entries; ++i)
                    {
                        const CScriptNode& entry = *root->Children()[static_cast<std::size_t>(i)];
                        same = entry.Name() == "e" + std::to_string(t) &&
                               entry.Numbers().size() == 1 &&
                               entry.Numbers()[0] == round * Entries + i;
                    }
                    intact[static_cast<std::size_t>(t)] += same ? 1 : 0;
                    // Every other tree lives on into the next round, freed while the next is built.
                    if (round % 2 == 0)
                        kept = std::move(root);
                    else
                        kept.reset();
                }
                survivors[static_cast<std::size_t>(t)] = std::make_unique<CScriptNode>();
                for (int i = 0; i < Entries; ++i)
                    survivors[static_cast<std::size_t>(t)]
                        ->AddChild("s", StateClosed)
                        ->AddNumber(i);
            });
    }
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(intact, std::vector<int>(Threads, Rounds));
    // Memory given back by the ended threads is handed out again, and intact.
    CScriptNode fresh;
    for (int i = 0; i < Entries; ++i)
        fresh.AddChild("f", StateClosed)->AddNumber(i);
    for (const auto& survivor : survivors)
    {
        ASSERT_EQ(survivor->Children().size(), static_cast<std::size_t>(Entries));
        for (int i = 0; i < Entries; ++i)
            ASSERT_EQ(survivor->Children()[static_cast<std::size_t>(i)]->Numbers()[0], i);
    }
    survivors.clear();
    for (int i = 0; i < Entries; ++i)
        ASSERT_EQ(fresh.Children()[static_cast<std::size_t>(i)]->Numbers()[0], i);
}

TEST(ScriptNode, BlocksThatOutgrowTheirSlotStayIntactAcrossBlocksAndSideBlocks)
{
    // Each block outgrows half a slot of children at its fourth and one slot
    // at its seventh, and the room it leaves is handed out again: across the
    // end of a block of memory, where whole and half slots meet, and in and
    // out of side blocks, every array must still have one owner.
    constexpr int Blocks = 6000;
    constexpr int Entries = 7;
    CSideBlocks side;
    CScriptNode root;
    const auto build = [&root](int first)
    {
        for (int b = first; b < first + Blocks; ++b)
        {
            CScriptNode* block = root.AddChild("pop", StateClosed);
            for (int i = 0; i < Entries; ++i)
                block->AddChild("e", StateClosed)->AddNumber(b * Entries + i);
        }
    };
    const auto intact = [&root](std::size_t from, int first)
    {
        for (std::size_t b = 0; b < Blocks; ++b)
        {
            const auto children = root.Children()[from + b]->Children();
            if (children.size() != Entries)
                return false;
            for (std::size_t i = 0; i < Entries; ++i)
            {
                if (children[i]->Numbers()[0] != (first + static_cast<double>(b)) * Entries + i)
                    return false;
            }
        }
        return true;
    };
    build(0);
    {
        const CSideBlocks::CUse apart(side);
        build(Blocks);
    }
    build(2 * Blocks);
    EXPECT_TRUE(intact(0, 0));
    EXPECT_TRUE(intact(Blocks, Blocks));
    EXPECT_TRUE(intact(2 * Blocks, 2 * Blocks));
    // Freed, and the memory made again, the others still hold their items.
    for (std::size_t b = 0; b < Blocks; ++b)
        root.ReleaseChild(Blocks + b);
    build(3 * Blocks);
    EXPECT_TRUE(intact(0, 0));
    EXPECT_TRUE(intact(2 * Blocks, 2 * Blocks));
    EXPECT_TRUE(intact(3 * Blocks, 3 * Blocks));
}

TEST(ScriptNode, MemoryOfPartlyUsedFreedBlocksIsHandedOutOnceOnEveryThread)
{
    // A freed block is handed out again from the parts that were written
    // before, one from each end, then the part between; a thread leaves that
    // part for another freed block when there is one. Trees of whole slots,
    // half slots and larger arrays, a side block's among them, are freed
    // partly used, on their own thread or another one, and trees built in
    // their memory on several threads at once: every node and array must
    // still have one owner.
    constexpr int Threads = 4;
    constexpr int Small = 3000;
    constexpr int Large = 60000;
    // Entry `i` holds i % 5 numbers: none, one in place, two or three in half
    // a slot, four in a whole slot.
    const auto build = [](CScriptNode& root, int first, int count)
    {
        for (int i = first; i < first + count; ++i)
        {
            CScriptNode* entry = root.AddChild("e", StateClosed);
            for (int n = 0; n < i % 5; ++n)
                entry->AddNumber(i * 5 + n);
        }
    };
    const auto intact = [](const CScriptNode& root, std::size_t step, int first)
    {
        for (std::size_t i = 0; i < root.Children().size(); i += step)
        {
            const CScriptNode& entry = *root.Children()[i];
            const int value = first + static_cast<int>(i);
            if (entry.Name() != "e" ||
                entry.Numbers().size() != static_cast<std::size_t>(value % 5))
                return false;
            for (int n = 0; n < value % 5; ++n)
                if (entry.Numbers()[static_cast<std::size_t>(n)] != value * 5 + n)
                    return false;
        }
        return true;
    };
    std::vector<std::unique_ptr<CScriptNode>> handedOver(Threads);
    std::vector<int> passed(Threads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t)
    {
        workers.emplace_back(
            [&, t]()
            {
                const auto at = static_cast<std::size_t>(t);
                {
                    CSideBlocks side;
                    CScriptNode own;
                    CScriptNode apart;
                    build(own, 0, Small);
                    {
                        const CSideBlocks::CUse use(side);
                        build(apart, 0, Small);
                    }
                    passed[at] += intact(own, 1, 0) && intact(apart, 1, 0);
                }
                auto first = std::make_unique<CScriptNode>();
                build(*first, 0, Large);
                passed[at] += intact(*first, 1, 0);
                for (std::size_t i = 1; i < first->Children().size(); i += 2)
                    first->ReleaseChild(i);
                CScriptNode second;
                build(second, Large, Large);
                passed[at] += intact(*first, 2, 0) && intact(second, 1, Large);
                // Freed on another thread.
                handedOver[at] = std::move(first);
            });
    }
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(passed, std::vector<int>(Threads, 3));
    for (const auto& tree : handedOver)
        EXPECT_TRUE(intact(*tree, 2, 0));
    handedOver.clear();
    CScriptNode last;
    build(last, 0, Large);
    EXPECT_TRUE(intact(last, 1, 0));
}

TEST(ScriptNode, ASearchInsideAnotherOneWalksOnItsOwn)
{
    // Each name the outer walk meets starts an inner search of the whole tree,
    // so the two walks are on the thread at once.
    SampleTree tree;
    std::vector<std::pair<std::string, CScriptNode*>> seen;
    tree.root.VisitCandidates(DepthUnlimited, 0,
                              [&](std::string_view text, CScriptNode*, std::int32_t, std::int32_t)
                              {
                                  seen.emplace_back(text, tree.root.FindFirstMatch(text, 0));
                                  return false;
                              });
    const std::vector<std::pair<std::string, CScriptNode*>> expected = {{"country", tree.country},
                                                                        {"tag", nullptr},
                                                                        {"FRA", nullptr},
                                                                        {"core", nullptr},
                                                                        {"allies", nullptr},
                                                                        {"ENG", nullptr},
                                                                        {"country", tree.country},
                                                                        {"army", nullptr},
                                                                        {"country", tree.country},
                                                                        {"x", nullptr},
                                                                        {"country", tree.country},
                                                                        {"FRA", nullptr},
                                                                        {"id", tree.id}};
    EXPECT_EQ(seen, expected);
}

TEST(ScriptNode, AGrowthBudgetCountsWhatItsThreadBuilds)
{
    SampleTree tree;
    CGrowthBudget outer;
    CGrowthBudget inner;
    CScriptNode target;
    {
        const CGrowthScope counting(&outer);
        target.AddChild("abc", StateClosed)->AddString(KindWords, "defgh");
        target.AddChild("n", StateClosed)->AddNumber(1);
        {
            const CGrowthScope nested(&inner);
            // country, tag, core, allies, army and its country: 6 nodes; their
            // names, FRA, ENG, country, x, and two numbers.
            tree.country->CopyInto(&target, DepthUnlimited);
            target.AppendChild(tree.id->Clone());
        }
        std::thread([&target] { target.AddChild("elsewhere", StateClosed); }).join();
        target.Children().front()->SetName("renamed");
    }
    target.AddChild("after", StateClosed);
    EXPECT_EQ(outer.m_nodes, 2u);
    EXPECT_EQ(outer.m_bytes, 3u + 5 + 1 + 8 + 7);
    EXPECT_EQ(inner.m_nodes, 6u);
    EXPECT_EQ(inner.m_bytes, (3u + 4 + 6 + 4 + 7) + (3 + 3 + 7 + 1) + 2 * 8 + (2 + 8));
}
