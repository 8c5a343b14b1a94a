// The word set against a model of every insert, find, remove and count:
// ordered sets hold each word once in descending bucket order, unordered
// ones every copy at the bucket's front; enumeration runs bucket by bucket.
// Then the cut at a separator and the name map.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Tracking/Base/SortedStringMap.h"
#include "Tracking/TextClassification/LexiconAutomaton.h"
#include "Tracking/TextClassification/WordSet.h"

using namespace VRIX;

namespace
{
KitWideString SetWord(const std::u16string& text)
{
    KitWideString word;
    word.assignUnits(text.data(), text.size());
    return word;
}

std::u16string Units(const KitWideString& word)
{
    return std::u16string(word.units(), word.length());
}

// The enumeration by index, and the same by indices in random order.
std::vector<std::u16string> Enumerate(const WordSet& set)
{
    std::vector<std::u16string> words;
    for (uint64_t i = 0; i < set.size(); ++i)
        words.push_back(Units(*set.wordAt(i)));
    EXPECT_EQ(set.wordAt(set.size()), nullptr);
    return words;
}

// Words of the alphabet that land in one bucket, in the order generated.
std::vector<std::u16string> SameBucket(const WordSet& set, size_t count)
{
    std::map<uint32_t, std::vector<std::u16string>> buckets;
    for (char16_t a = u'a'; a <= u'z'; ++a)
        for (char16_t b = u'a'; b <= u'z'; ++b)
        {
            std::vector<std::u16string>& list = buckets[set.bucketOf(SetWord({a, b}))];
            list.push_back({a, b});
            if (list.size() == count)
                return list;
        }
    return {};
}
}

TEST(TextWordSet, OrderedAndUnorderedSetsFollowTheirModels)
{
    for (const bool ordered : {true, false})
    {
        WordSet set(0, ordered, 12345);
        EXPECT_EQ(set.bucketCount(), 1009u);
        std::multiset<std::u16string> model;
        std::mt19937 random(7);
        for (int32_t step = 0; step < 4000; ++step)
        {
            // Few distinct words, so duplicates and removals meet.
            std::u16string word(1 + random() % 3, u'a');
            for (char16_t& unit : word)
                unit = static_cast<char16_t>(u'a' + random() % 6);
            if (random() % 8 == 0)
                word[0] = 0;  // a zero unit is a unit like any other
            switch (random() % 3)
            {
            case 0:
            {
                const bool fresh = model.count(word) == 0;
                EXPECT_EQ(set.insert(SetWord(word)), !ordered || fresh);
                if (!ordered || fresh)
                    model.insert(word);
                break;
            }
            case 1:
            {
                const auto found = model.find(word);
                EXPECT_EQ(set.remove(SetWord(word)), found != model.end() ? 1 : 0);
                if (found != model.end())
                    model.erase(found);
                break;
            }
            default:
            {
                const KitWideString* found = set.find(SetWord(word));
                ASSERT_EQ(found != nullptr, model.count(word) != 0);
                if (found != nullptr)
                {
                    EXPECT_EQ(Units(*found), word);
                }
            }
            }
            ASSERT_EQ(set.size(), model.size());
        }
        // Enumeration: every word once per copy, bucket by bucket, each
        // ordered bucket descending.
        const std::vector<std::u16string> words = Enumerate(set);
        EXPECT_EQ(std::multiset<std::u16string>(words.begin(), words.end()), model);
        for (size_t i = 1; i < words.size(); ++i)
        {
            const uint32_t a = set.bucketOf(SetWord(words[i - 1])), b = set.bucketOf(SetWord(words[i]));
            EXPECT_LE(a, b);
            if (ordered && a == b)
            {
                EXPECT_GT(words[i - 1], words[i]);
            }
        }
        // An index asked out of order answers as the walk does.
        for (size_t i = words.size(); i-- > 0;)
            EXPECT_EQ(Units(*set.wordAt(i)), words[i]);
        set.clear();
        EXPECT_EQ(set.size(), 0u);
        EXPECT_EQ(set.wordAt(0), nullptr);
        EXPECT_TRUE(set.insert(SetWord(u"again")));
        EXPECT_EQ(set.size(), 1u);
    }
}

TEST(TextWordSet, OneBucketHoldsItsWordsDescendingOrNewestFirst)
{
    WordSet ordered(0, true, 99), unordered(0, false, 99);
    std::vector<std::u16string> three = SameBucket(ordered, 3);
    ASSERT_EQ(three.size(), 3u);
    std::sort(three.begin(), three.end());
    // b, a, c as they arrive: held c, b, a (ordered) or c, a, b (newest first).
    for (const size_t i : {1, 0, 2})
    {
        ordered.insert(SetWord(three[i]));
        unordered.insert(SetWord(three[i]));
    }
    EXPECT_EQ(Enumerate(ordered), (std::vector<std::u16string>{three[2], three[1], three[0]}));
    EXPECT_EQ(Enumerate(unordered), (std::vector<std::u16string>{three[2], three[0], three[1]}));
    // Twice the same word: one copy ordered, two unordered; a removal takes one.
    EXPECT_FALSE(ordered.insert(SetWord(three[0])));
    EXPECT_TRUE(unordered.insert(SetWord(three[0])));
    EXPECT_EQ(ordered.size(), 3u);
    EXPECT_EQ(unordered.size(), 4u);
    EXPECT_EQ(unordered.remove(SetWord(three[0])), 1);
    EXPECT_NE(unordered.find(SetWord(three[0])), nullptr);
    EXPECT_EQ(ordered.remove(SetWord(u"absent")), 0);
    EXPECT_EQ(ordered.size(), 3u);
}

TEST(TextWordSet, SizeIndicesAndSeeds)
{
    for (int32_t index = 0; index < 6; ++index)
        EXPECT_EQ(WordSet(index, true, 1).bucketCount(), WordSet::kBucketCounts[index]);
    EXPECT_EQ(WordSet(6, true, 1).bucketCount(), 1009u);
    EXPECT_EQ(WordSet(-1, true, 1).bucketCount(), 1009u);
    // The seed moves words between buckets.
    WordSet a(0, true, 1), b(0, true, 2);
    int32_t moved = 0;
    for (char16_t c = u'a'; c <= u'z'; ++c)
        moved += a.bucketOf(SetWord({c, c})) != b.bucketOf(SetWord({c, c})) ? 1 : 0;
    EXPECT_GT(moved, 20);
}

// The word-string utilities the vocabulary sets lean on: cutting at a
// separator never yields an empty word; the name map finds or inserts, in
// strcmp order.
TEST(TextWordSet, SplitAtSeparatorAndTheNameMap)
{
    struct Case
    {
        std::u16string text;
        std::vector<std::u16string> words;
    };
    const Case cases[] = {
        {u"  first  second ", {u"first", u"second"}},
        {u"", {}},
        {u"alone", {u"alone"}},
        {u" ", {}},
        {u"a b", {u"a", u"b"}},
    };
    for (const Case& c : cases)
    {
        KitVector<KitWideString> out;
        out.pushBack(SetWord(u"stale"));
        SplitAtSeparator(SetWord(c.text), u' ', out);
        std::vector<std::u16string> words;
        for (const KitWideString& w : out)
            words.push_back(Units(w));
        EXPECT_EQ(words, c.words);
    }
    SortedStringMap<int32_t> names;
    int32_t* first = &names.at(KitString("8trans"));
    EXPECT_EQ(*first, 0);
    *first = 5;
    EXPECT_EQ(names.size(), 1u);
    names.at(KitString("4transmeshr"));
    names.at(KitString("4trans"));
    EXPECT_EQ(names.at(KitString("8trans")), 5);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_STREQ(names[0].key.c_str(), "4trans");
    EXPECT_STREQ(names[1].key.c_str(), "4transmeshr");
    EXPECT_STREQ(names[2].key.c_str(), "8trans");
}
