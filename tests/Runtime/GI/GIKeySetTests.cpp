// The global-illumination key sets: lazy sorting with duplicates dropped,
// the set hash and equality across record kinds, the sorted difference, and
// the sorted GUID list.
#include <gtest/gtest.h>

#include <vector>

#include "Runtime/GI/GIKeySet.h"

namespace
{
// The second word defaults to 0, the smallest value, so Key(1) sorts before Key(1, x) for a
// non-zero x.
Hash128 Key(uint64_t first, uint64_t second = 0)
{
    return Hash128(first, second);
}

// Walks the set through its own iterators, so the result shows the order and the duplicates that a
// reader of the set would see. It takes record kinds that have a key member and drops their other
// fields.
template<class Set>
std::vector<Hash128> Keys(const Set& set)
{
    std::vector<Hash128> out;
    for (const auto& record : set)
        out.push_back(record.key);
    return out;
}

TEST(GIKeySet, SortsOnReadAndKeepsOneRecordPerKey)
{
    GIKeySet<GIKeyValueRecord> set;
    // The second word sorts unsigned: its top bit set comes after.
    for (const Hash128& key : {Key(5), Key(2, 0x8000000000000000ull), Key(2, 1), Key(5), Key(1)})
        set.Append(GIKeyValueRecord{key, 7});
    // Five records were appended out of order, with Key(5) twice. The mark tells the set that its
    // contents changed, and the reads below then find four sorted keys.
    set.MarkChanged();
    EXPECT_EQ((std::vector<Hash128>{Key(1), Key(2, 1), Key(2, 0x8000000000000000ull), Key(5)}), Keys(set));
    // Key(2, 1) is below the bound and the key with the top bit set is the next one up. A signed
    // comparison would put that key before Key(2, 1) and give Key(5) here.
    EXPECT_EQ(Key(2, 0x8000000000000000ull), set.LowerBound(Key(2, 2))->key);
    EXPECT_EQ(set.end(), set.LowerBound(Key(6)));
    EXPECT_TRUE(set.Contains(Key(5)));
    EXPECT_FALSE(set.Contains(Key(3)));
}

TEST(GIKeySet, TheHashFollowsMarkedChangesAndIgnoresRecordKinds)
{
    GIKeySet<GIKeyRecord> keys;
    GIKeySet<GIKeyGuidRecord> records;
    EXPECT_EQ(Hash128(), keys.GetSetHash()) << "never marked";
    for (uint64_t k : {3, 1, 2})
        keys.Append(GIKeyRecord{Key(k)});
    // Key 3 comes twice and each record also carries a GUID. The hashes can match only if
    // duplicates are dropped first and the GUID stays out of the hash.
    for (uint64_t k : {2, 3, 1, 3})
        records.Append(GIKeyGuidRecord{Key(k), Key(100 + k)});
    keys.MarkChanged();
    records.MarkChanged();
    EXPECT_TRUE(Equals(keys, records)) << "same keys, other order and kind";
    // Hand-chained over the sorted keys.
    uint64_t h1 = 0, h2 = 0;
    for (uint64_t k : {1, 2, 3})
    {
        const Hash128 key = Key(k);
        // h1 and h2 are both seed and result, so each key is hashed on top of the ones before it
        // and the order of the keys matters. The 16 bytes are the two 64-bit words of one key.
        SpookyHash::Hash128(&key, 16, &h1, &h2);
    }
    EXPECT_EQ(Hash128(h1, h2), keys.GetSetHash());
    // An append without MarkChanged keeps the old hash until the next change.
    keys.Append(GIKeyRecord{Key(9)});
    EXPECT_TRUE(Equals(keys, records));
    keys.MarkChanged();
    EXPECT_FALSE(Equals(keys, records));
    // No MarkChanged follows, yet the hash below is zero again.
    keys.Clear();
    EXPECT_EQ(Hash128(), keys.GetSetHash()) << "an empty changed set";
    EXPECT_EQ(0u, keys.size());
}

TEST(GIKeySet, SortedDifference)
{
    GIKeySet<GIKeyGuidValueRecord> present;
    GIKeySet<GIKeyRecord> desired;
    for (uint64_t k : {1, 2, 4, 6})
        present.Append(GIKeyGuidValueRecord{Key(k), Key(10 * k), int32_t(k)});
    for (uint64_t k : {2, 3, 6, 7})
        desired.Append(GIKeyRecord{Key(k)});
    present.MarkChanged();
    desired.MarkChanged();
    GIKeySet<GIKeyRecord> added;
    GIKeySet<GIKeyGuidValueRecord> removed;
    // Keys 3 and 7 are only in desired, 1 and 4 only in present, and the result is the sum of both
    // counts, 2 + 2.
    EXPECT_EQ(4u, SortedDifference(present, desired, added, removed));
    EXPECT_EQ((std::vector<Hash128>{Key(3), Key(7)}), Keys(added));
    ASSERT_EQ(2u, removed.size());
    EXPECT_EQ(Key(40), removed[1].guid) << "whole present records";
    EXPECT_EQ(4, removed[1].value);

    // Equal sets: 0, the outputs untouched; an empty present: everything added.
    GIKeySet<GIKeyRecord> same, none, outAdded;
    GIKeySet<GIKeyRecord> outRemoved;
    for (uint64_t k : {6, 7, 3, 2})
        same.Append(GIKeyRecord{Key(k)});
    same.MarkChanged();
    outAdded.Append(GIKeyRecord{Key(99)});
    EXPECT_EQ(0u, SortedDifference(same, desired, outAdded, outRemoved));
    // The record with key 99 was there before the call and is still there, so equal sets do not
    // clear the outputs.
    EXPECT_EQ(1u, outAdded.size());
    none.MarkChanged();
    GIKeySet<GIKeyRecord> all;
    EXPECT_EQ(4u, SortedDifference(none, desired, all, outRemoved));
    EXPECT_EQ(Keys(desired), Keys(all));
    EXPECT_TRUE(outRemoved.empty());
}

TEST(GIGuidList, InsertUniqueKeepsOrder)
{
    GIGuidList list;
    // The pair holds the index of the key and whether it was inserted. Key(1) then takes index 0
    // and pushes Key(5) up; the second Key(5) reports its existing index 2 and false.
    EXPECT_EQ(std::make_pair(size_t(0), true), list.InsertUnique(Key(5)));
    EXPECT_EQ(std::make_pair(size_t(0), true), list.InsertUnique(Key(1)));
    EXPECT_EQ(std::make_pair(size_t(1), true), list.InsertUnique(Key(1, 0x8000000000000000ull)));
    EXPECT_EQ(std::make_pair(size_t(2), false), list.InsertUnique(Key(5)));
    EXPECT_EQ((std::vector<Hash128>{Key(1), Key(1, 0x8000000000000000ull), Key(5)}),
              std::vector<Hash128>(list.begin(), list.end()));
    // Both words must match: the entry that shares only the first word survives, which leaves two.
    EXPECT_TRUE(list.Remove(Key(1)));
    EXPECT_FALSE(list.Remove(Key(1)));
    EXPECT_EQ(2u, list.size());
}
}
