// Counted memory, reference counting, vectors, byte arrays, the chunked buffer
// and the id pool.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Base/KitByteArray.h"
#include "Tracking/Base/KitMemory.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"

namespace VRIX
{
namespace
{
// Notes its own deletion; may be pooled (recycle takes it instead).
class Tracked : public KitRefCounted
{
public:
    // The counter belongs to the test and must outlive the object, since the destructor writes to
    // it.
    explicit Tracked(int* deleted, bool pooled = false) : m_Deleted(deleted), m_Pooled(pooled) {}
    ~Tracked() override { ++*m_Deleted; }
    // Called when the last reference goes; true means the object has been taken over and must not
    // be deleted.
    bool recycle() override { return m_Pooled; }

private:
    int* m_Deleted;
    bool m_Pooled;
};

// A node with a port attached to it, as graph nodes hold theirs.
class Owner : public KitRefCounted
{
public:
    // portDeleted is declared before port, so it is initialised before port's constructor gets its
    // address and is still there when port's destructor increments it.
    explicit Owner(int* deleted) : port(&portDeleted), m_Deleted(deleted) { port.attachToOwner(this); }
    ~Owner() override { ++*m_Deleted; }
    int portDeleted = 0;
    Tracked port;

private:
    int* m_Deleted;
};

TEST(KitMemory, AlignmentOfValues)
{
    // The result is the lowest set bit, at most 128: 12 is binary 1100 and gives 4, 48 gives 16,
    // and 256 is cut to 128. Zero has no set bit and gives the maximum.
    const struct
    {
        uint32_t value;
        uint32_t alignment;
    } cases[] = {{7, 1}, {12, 4}, {48, 16}, {64, 64}, {256, 128}, {0, 128}, {128, 128}, {0x80000000u, 128}, {2, 2}};
    for (const auto& c : cases)
        EXPECT_EQ(AlignmentOf(c.value), c.alignment) << c.value;
}

TEST(KitMemory, LiveBlocksAreCounted)
{
    // Other live blocks may already be counted, so the test compares with the counts at its start.
    // Plain and aligned blocks have separate counters.
    const int32_t plain = LiveBlockCount();
    const int32_t aligned = LiveAlignedBlockCount();
    void* a = CountedMalloc(10);
    void* b = CountedAlignedAlloc(10, 64);
    EXPECT_EQ(LiveBlockCount(), plain + 1);
    EXPECT_EQ(LiveAlignedBlockCount(), aligned + 1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 64, 0u);
    CountedFree(a);
    CountedAlignedFree(b);
    // Freeing null must not lower a counter, or the two final comparisons would be off by one.
    CountedFree(nullptr);
    CountedAlignedFree(nullptr);
    EXPECT_EQ(LiveBlockCount(), plain);
    EXPECT_EQ(LiveAlignedBlockCount(), aligned);
}

TEST(KitRefCounted, LastReleaseDeletesUnlessRecycled)
{
    int deleted = 0;
    Tracked* object = new Tracked(&deleted);
    // A new object starts at zero; the first smart pointer makes it 1.
    EXPECT_EQ(object->getRefCount(), 0);
    {
        SmartPtr<Tracked> first(object);
        SmartPtr<Tracked> second = first;
        EXPECT_EQ(object->getRefCount(), 2);
        second = first;  // the same object again changes nothing
        EXPECT_EQ(object->getRefCount(), 2);
        second.reset();
        EXPECT_EQ(object->getRefCount(), 1);
        EXPECT_EQ(deleted, 0);
    }
    EXPECT_EQ(deleted, 1);

    int pooledDeleted = 0;
    Tracked* pooled = new Tracked(&pooledDeleted, true);
    // The temporary raises the count to 1 and reset drops it to 0, which asks recycle before
    // deleting.
    SmartPtr<Tracked>(pooled).reset();
    EXPECT_EQ(pooledDeleted, 0) << "recycle took it";
    EXPECT_EQ(pooled->getRefCount(), 0);
    // Nobody holds a reference any more, so the test deletes the recycled object itself.
    delete pooled;
}

TEST(KitRefCounted, AssignmentRetainsTheNewObjectBeforeReleasingTheOld)
{
    int deleted = 0;
    SmartPtr<Tracked> holder(new Tracked(&deleted));
    // Both objects share one counter, so a value of 1 after the assignment means that the old one
    // went and the new one stayed.
    Tracked* second = new Tracked(&deleted);
    holder = second;
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(second->getRefCount(), 1);
    // A move hands over the reference without touching the count and leaves the source empty.
    SmartPtr<Tracked> moved(std::move(holder));
    EXPECT_FALSE(holder);
    EXPECT_EQ(second->getRefCount(), 1);
}

TEST(KitRefCounted, AttachedObjectSharesItsOwnersCountAndDeletesTheOwner)
{
    int ownerDeleted = 0;
    Owner* owner = new Owner(&ownerDeleted);
    SmartPtr<Owner> node(owner);
    EXPECT_EQ(owner->port.getOwnerOrSelf(), owner);
    {
        // A pointer to the port counts on the owner: node and port together make 2, seen through
        // either object. After node.reset() the port's reference alone keeps the owner alive.
        SmartPtr<Tracked> port(&owner->port);
        EXPECT_EQ(owner->getRefCount(), 2);
        EXPECT_EQ(owner->port.getRefCount(), 2);
        node.reset();
        EXPECT_EQ(ownerDeleted, 0);
    }
    // The port's last reference deleted the owner, and the port with it (once).
    EXPECT_EQ(ownerDeleted, 1);
}

// Retains of smart pointers inside a vector.
struct SmartVectorFixture
{
    // Raw pointers that hold no reference, so the counts show just what the vectors hold. Entries
    // whose object was deleted must be removed before Counts is called.
    std::vector<Tracked*> objects;
    int deleted = 0;
    KitVector<SmartPtr<Tracked>> vector;
    explicit SmartVectorFixture(int n)
    {
        for (int i = 0; i < n; ++i)
        {
            objects.push_back(new Tracked(&deleted));
            // The temporary pointer lets go after the append, leaving a count of 1 from the
            // vector.
            vector.pushBack(SmartPtr<Tracked>(objects.back()));
        }
    }
    std::vector<int> Counts() const
    {
        std::vector<int> counts;
        for (Tracked* o : objects)
            counts.push_back(o->getRefCount());
        return counts;
    }
};

TEST(KitVector, GrowthAllocatesSixteenThenTwiceTheCount)
{
    const int32_t blocks = LiveBlockCount();
    KitVector<int> numbers;
    // The first value is 1 and the loop then adds 1 to 15, so elements 0 and 1 are both 1; the
    // check below makes an exception for index 0.
    numbers.pushBack(1);
    EXPECT_EQ(numbers.capacity(), 16u);
    for (int i = 1; i < 16; ++i)
        numbers.pushBack(i);
    EXPECT_EQ(numbers.capacity(), 16u);
    numbers.pushBack(16);
    EXPECT_EQ(numbers.capacity(), 32u);
    for (int i = 0; i < 17; ++i)
        EXPECT_EQ(numbers[i], i == 0 ? 1 : i);
    // One block more than at the start: the storage for 16 was freed when the elements moved to
    // the storage for 32.
    EXPECT_EQ(LiveBlockCount(), blocks + 1);
    numbers.clear();
    EXPECT_EQ(numbers.capacity(), 0u);
    EXPECT_EQ(LiveBlockCount(), blocks);

    // The platform layer's arrays grow by 16 and stay out of the counters.
    int values[33] = {};
    // The element type is int, but what is stored are pointers to int.
    PLVector<int> pointers;
    std::vector<uint64_t> capacities;
    for (int i = 0; i < 33; ++i)
    {
        pointers.pushBack(values + i);
        // Samples the capacity after the 1st, 17th and 33rd append, the ones that find the array
        // full.
        if (i == 0 || i == 16 || i == 32)
            capacities.push_back(pointers.capacity());
    }
    EXPECT_EQ(capacities, (std::vector<uint64_t>{16, 32, 48}));
    EXPECT_EQ(LiveBlockCount(), blocks);
}

TEST(KitVector, GrowthKeepsReferenceCountsAndShrinkReleasesExactlyTheDropped)
{
    SmartVectorFixture f(17);  // the 17th append grew the storage
    EXPECT_EQ(f.vector.capacity(), 32u);
    EXPECT_EQ(f.Counts(), std::vector<int>(17, 1));

    // Dropping 17 - 5 = 12 elements releases the sole reference of each, so exactly 12 objects are
    // deleted.
    ASSERT_TRUE(f.vector.resize(5));
    EXPECT_EQ(f.vector.size(), 5u);
    EXPECT_EQ(f.deleted, 12);
    // The other 12 raw pointers now dangle, and Counts would read through them.
    f.objects.resize(5);
    EXPECT_EQ(f.Counts(), std::vector<int>(5, 1));

    // Growing with resize adds null pointers.
    ASSERT_TRUE(f.vector.resize(40));
    // resize takes exactly the size asked for; doubling the 32 places would have given 64.
    EXPECT_EQ(f.vector.capacity(), 40u);
    EXPECT_FALSE(f.vector[39]);
    EXPECT_EQ(f.Counts(), std::vector<int>(5, 1));

    KitVector<SmartPtr<Tracked>> copy;
    // Copying the vector copies its smart pointers, so each object gains one reference, which
    // clear gives back.
    copy.assign(f.vector);
    EXPECT_EQ(f.Counts(), std::vector<int>(5, 2));
    copy.clear();
    EXPECT_EQ(f.Counts(), std::vector<int>(5, 1));
}

TEST(KitVector, ReserveOfTheCountChangesNothing)
{
    KitVector<KitString> names;
    names.pushBack("a");
    names.pushBack("b");
    const KitString* items = names.data();
    const char* text = names[1].c_str();
    // Both the element storage and the text inside it must keep their addresses, which shows that
    // nothing was reallocated or copied.
    ASSERT_TRUE(names.reserve(2));
    EXPECT_EQ(names.data(), items);
    EXPECT_EQ(names[1].c_str(), text);
    EXPECT_EQ(names.capacity(), 16u);

    ASSERT_TRUE(names.reserve(100));
    EXPECT_EQ(names.capacity(), 100u);
    EXPECT_EQ(names.size(), 2u);
    EXPECT_STREQ(names[1].c_str(), "b");
    // A reserve below the count cuts the elements down to it but keeps the storage: size 1,
    // capacity 100.
    ASSERT_TRUE(names.reserve(1));
    EXPECT_EQ(names.size(), 1u);
    EXPECT_EQ(names.capacity(), 100u);
}

// Elements appended for the caller to write: within the capacity in place,
// beyond it into storage of exactly the new count with the old elements
// kept; a count that would wrap the size is refused and changes nothing.
TEST(KitVector, AppendUninitialisedGrowsTheCountOnly)
{
    KitVector<uint32_t> values;
    ASSERT_TRUE(values.reserve(4));
    values.pushBack(7);
    const uint32_t* items = values.data();
    // One of four places is used, so three more just fit and the result points right behind the
    // first element.
    uint32_t* added = values.appendUninitialised(3);
    ASSERT_EQ(added, items + 1);
    added[0] = 8, added[1] = 9, added[2] = 10;
    EXPECT_EQ(values.size(), 4u);

    // 4 + 2 elements exceed the capacity of 4, and the new storage holds exactly 6, not twice the
    // count.
    added = values.appendUninitialised(2);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(values.capacity(), 6u);
    EXPECT_EQ(added, values.data() + 4);
    EXPECT_EQ(values[0], 7u);
    EXPECT_EQ(values[3], 10u);

    // 6 + (UINT64_MAX - 3) wraps round to 2, which would look like a small request that fits.
    EXPECT_EQ(values.appendUninitialised(UINT64_MAX - 3), nullptr);
    EXPECT_EQ(values.size(), 6u);
    EXPECT_EQ(values.capacity(), 6u);
}

TEST(KitVector, AppendingAnElementOfAFullVectorCopiesItFirst)
{
    KitVector<KitString> names;
    for (int i = 0; i < 16; ++i)
        names.pushBack(KitString(std::to_string(i).c_str()));
    // The argument refers to an element in the storage that this append replaces, so its text must
    // be copied before the old storage goes.
    names.pushBack(names[3]);
    EXPECT_STREQ(names[16].c_str(), "3");

    // Deep copies: the copy owns its texts.
    KitVector<KitString> copy(names);
    copy[0] = "changed";
    EXPECT_STREQ(names[0].c_str(), "0");
    // Equal texts at different addresses: the copy does not share them with the original.
    EXPECT_NE(copy[1].c_str(), names[1].c_str());
}

TEST(KitVector, InsertAndEraseKeepTheOrder)
{
    KitVector<int> v;
    for (int x : {10, 30, 40})
        v.pushBack(x);
    v.insert(1, 20);
    // An index beyond the end appends, so 50 lands behind 40.
    v.insert(99, 50);
    v.insert(0, 0);
    std::vector<int> seen(v.begin(), v.end());
    EXPECT_EQ(seen, (std::vector<int>{0, 10, 20, 30, 40, 50}));
    v.erase(0);
    // After the first erase five elements remain and index 4 is the 50. Index 7 below is out of
    // range and changes nothing.
    v.erase(4);
    v.erase(7);
    seen.assign(v.begin(), v.end());
    EXPECT_EQ(seen, (std::vector<int>{10, 20, 30, 40}));
}

TEST(KitVector, NestedVectorsAreDeepCopies)
{
    const int32_t blocks = LiveBlockCount();
    {
        KitVector<KitVector<int64_t>> outer;
        KitVector<int64_t> inner;
        inner.pushBack(7);
        outer.pushBack(inner);
        // Together with the append above this makes 21 inner vectors, so the outer storage grows
        // once and must carry the inner ones over.
        for (int i = 0; i < 20; ++i)
            outer.pushBack(inner);
        // Changed after the copies were made; a copy sharing storage with inner would now show 8.
        inner[0] = 8;
        EXPECT_EQ(outer[20][0], 7);
        ASSERT_TRUE(outer.reserve(0));  // frees every inner vector
        EXPECT_EQ(outer.size(), 0u);
        EXPECT_EQ(LiveBlockCount(), blocks + 2) << "the outer storage and the local inner vector";
    }
    EXPECT_EQ(LiveBlockCount(), blocks);
}

TEST(KitByteArray, EqualityAndCopies)
{
    const KitByteArray empty1, empty2;
    const KitByteArray ab("ab", 2), abc("abc", 3), abd("abd", 3);
    EXPECT_TRUE(empty1 == empty2);
    EXPECT_FALSE(ab == abc) << "equal prefix, different sizes";
    EXPECT_TRUE(abc != abd);
    // Same size and same last byte, so the difference has to be found at the front.
    EXPECT_TRUE(abc != KitByteArray("xbc", 3)) << "equal last byte";
    KitByteArray copy(abc);
    EXPECT_TRUE(copy == abc);
    EXPECT_NE(copy.data(), abc.data());

    copy = copy;
    EXPECT_TRUE(copy == abc);
    // The source lies inside the array's own bytes, so they must not be lost before they are
    // copied: "abc" from offset 1 becomes "bc".
    copy.assign(copy.data() + 1, 2);  // from its own bytes
    EXPECT_TRUE(copy == KitByteArray("bc", 2));
    // A null source gives an empty array whatever size is passed.
    copy.assign(nullptr, 5);
    EXPECT_EQ(copy.size(), 0u);
}

TEST(KitByteArray, TaggedKeys)
{
    // The tag takes the first two bytes, high byte first, and the text follows: 2 + 3 = 5 bytes.
    const TaggedByteArray key("map", 0x0102);
    ASSERT_EQ(key.size(), 5u);
    EXPECT_EQ(std::memcmp(key.data(), "\x01\x02map", 5), 0);
    EXPECT_EQ(key.tag(), 0x0102);
    EXPECT_STREQ(key.text().c_str(), "map");
    EXPECT_TRUE(key == TaggedByteArray::make(KitString("map"), 0x0102));

    KitByteArray one("\x05", 1);
    TaggedByteArray tagOnly;
    EXPECT_EQ(tagOnly.tag(), -1);
    tagOnly.set("", 0xFFFF);
    // The largest tag comes back as 65535 and so stays distinct from -1, which means there is no
    // tag.
    EXPECT_EQ(tagOnly.tag(), 0xFFFF);
    EXPECT_TRUE(tagOnly.text().empty());
    // Assigning through the base class puts in a single byte, too short for a tag, so tag gives -1
    // and text is empty.
    static_cast<KitByteArray&>(tagOnly) = one;
    EXPECT_EQ(tagOnly.tag(), -1);
    EXPECT_TRUE(tagOnly.text().empty());
}

// Bytes 0, 1, 2, ... modulo 251, so every position is recognisable.
std::vector<uint8_t> Pattern(size_t n)
{
    // 251 does not divide the chunk size of 4088, so the same offset in neighbouring chunks holds
    // different values: byte 0 is 0, byte 4088 is 72 and byte 8176 is 144.
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(i % 251);
    return bytes;
}

TEST(KitChunkedBuffer, ChunkBoundaries)
{
    SmartPtr<KitChunkedBuffer> buffer(new KitChunkedBuffer);
    const std::vector<uint8_t> bytes = Pattern(10000);
    // Exactly one full chunk; the next single byte has to open the second.
    buffer->append(bytes.data(), 4088);
    EXPECT_EQ(buffer->chunkCount(), 1u);
    buffer->append(bytes.data() + 4088, 1);
    EXPECT_EQ(buffer->chunkCount(), 2u);
    uint8_t byte = 0;
    ASSERT_TRUE(buffer->seek(4088));
    EXPECT_EQ(buffer->read(&byte, 1), 1u);
    EXPECT_EQ(byte, bytes[4088]);

    // 10000 bytes need three chunks, as two hold 8176.
    buffer->append(bytes.data() + 4089, 10000 - 4089);
    EXPECT_EQ(buffer->chunkCount(), 3u);
    ASSERT_TRUE(buffer->seek(8176));  // the end of the second chunk
    EXPECT_EQ(buffer->read(&byte, 1), 1u);
    EXPECT_EQ(byte, bytes[8176]);

    std::vector<uint8_t> all(10010);
    ASSERT_TRUE(buffer->seek(0));
    // Asking for 10010 bytes gives the 10000 there are, gathered across both chunk borders.
    EXPECT_EQ(buffer->read(all.data(), all.size()), 10000u);
    all.resize(10000);
    EXPECT_EQ(all, bytes);
    EXPECT_EQ(buffer->read(&byte, 1), 0u);

    ASSERT_TRUE(buffer->seek(5));
    // The end itself is no valid position, so after clear even a seek to 0 is refused.
    EXPECT_FALSE(buffer->seek(10000));
    EXPECT_EQ(buffer->readPosition(), 5u) << "a refused seek leaves the cursor";
    buffer->clear();
    EXPECT_EQ(buffer->size(), 0u);
    EXPECT_FALSE(buffer->seek(0));
    EXPECT_EQ(buffer->read(&byte, 1), 0u);
}

TEST(KitChunkedBuffer, ReadingFollowsLaterAppends)
{
    KitChunkedBuffer buffer;
    const std::vector<uint8_t> bytes = Pattern(4088 * 2 + 3);
    buffer.append(bytes.data(), 4088);
    std::vector<uint8_t> out(bytes.size());
    // The read stops at the end of a full chunk with no next chunk yet. The later append adds one,
    // and reading must go on from there: 4088 + 4091 = 8179 bytes.
    EXPECT_EQ(buffer.read(out.data(), 5000), 4088u);
    buffer.append(bytes.data() + 4088, bytes.size() - 4088);
    EXPECT_EQ(buffer.read(out.data() + 4088, 5000), 4091u);
    EXPECT_EQ(out, bytes);
}

TEST(KitIdPool, ReuseHandsBackTheLowestFreeId)
{
    KitIdPool pool;
    pool.setReuse(true);
    EXPECT_EQ(pool.acquire(), 0u);
    EXPECT_EQ(pool.acquire(), 1u);
    EXPECT_EQ(pool.acquire(), 2u);
    pool.releaseId(1);
    // 77 was never handed out, so releasing it must not put it among the free ids; after the
    // reused 1 comes 3.
    pool.releaseId(77);
    EXPECT_EQ(pool.acquire(), 1u);
    EXPECT_EQ(pool.acquire(), 3u);

    KitIdPool plain;
    EXPECT_EQ(plain.acquire(), 0u);
    EXPECT_EQ(plain.acquire(), 1u);
    // Without reuse a released id is forgotten, so the next one is 2. Switching reuse on later
    // does not bring 0 back either.
    plain.releaseId(0);
    EXPECT_EQ(plain.acquire(), 2u);
    // Ids handed out before reuse mode count as in use.
    plain.setReuse(true);
    plain.releaseId(1);
    EXPECT_EQ(plain.acquire(), 1u);
    EXPECT_EQ(plain.acquire(), 3u);
}
}
}

using VRIX::KitVector;

TEST(KitVector, InsertAtGrowsBySixteenWhenFull)
{
    struct IntPair
    {
        int32_t a, b;
    };
    KitVector<IntPair> v;
    v.insertAt(0, {2, 0});
    EXPECT_EQ(v.capacity(), 16u);
    // Inserting at the size appends; with the 2 from above this makes 16 elements, 2 to 17, and a
    // full vector.
    for (int32_t i = 3; i <= 17; ++i)
        v.insertAt(v.size(), {i, 0});
    ASSERT_EQ(v.size(), 16u);
    // Growth and an insertion at the front together: the 16 elements must move both to new storage
    // and one place up, giving 1 to 17 in order.
    v.insertAt(0, {1, 0});
    EXPECT_EQ(v.capacity(), 32u);
    for (int32_t i = 0; i < 17; ++i)
        EXPECT_EQ(v[i].a, i + 1);
}
