/*
 * Checks dynamic_array: growth, insertion and removal, adopted outside storage, assignment,
 * alignment and memory labels. Exact capacities are compared, so a change of growth policy fails
 * here even when the contents stay right. Tracked elements share one live count, which shows
 * whether objects are constructed and destroyed in pairs when storage moves. The last test asks
 * the memory manager which allocator holds the storage.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "Runtime/Utilities/dynamic_array.h"

namespace
{
// Counts live instances so that leaks and double destruction show.
struct Tracked
{
    // Shared by every test that uses Tracked, so each one must bring it back to 0 or the next
    // starts with a wrong count.
    static int live;
    std::string text;
    explicit Tracked(std::string t = "") : text(std::move(t)) { ++live; }
    Tracked(const Tracked& o) : text(o.text) { ++live; }
    // A moved-from object still counts until its destructor runs, so an array that moves its
    // elements must also destroy the old ones. The assignments below create no object and leave
    // the count alone.
    Tracked(Tracked&& o) noexcept : text(std::move(o.text)) { ++live; }
    Tracked& operator=(const Tracked&) = default;
    Tracked& operator=(Tracked&&) = default;
    ~Tracked() { --live; }
    bool operator==(const Tracked& o) const { return text == o.text; }
};
int Tracked::live = 0;

// A comma follows each element, the last one too: 1, 2 gives "1,2," and an empty array gives "".
template<class A>
std::string Join(const A& a)
{
    std::string s;
    for (const auto& e : a)
        s += std::to_string(e) + ",";
    return s;
}

// An arithmetic array braced around a label alone would hold the label's
// value as its one element: refused at compile time. Lists of values, and
// labels of arrays of other types, still brace.
template<class T>
constexpr bool kBracesALabel = requires { dynamic_array<T>{kMemDynamicArray}; };
static_assert(!kBracesALabel<float> && !kBracesALabel<uint8_t> && !kBracesALabel<int32_t>);
static_assert(kBracesALabel<Tracked> && kBracesALabel<MemLabelId>);
static_assert(requires { dynamic_array<int>{1, 2}; } && requires { dynamic_array<uint8_t>{uint8_t(7)}; });
}

TEST(DynamicArray, PushBackDoublesFromOne)
{
    dynamic_array<int> a;
    EXPECT_EQ(kMemDynamicArray, a.get_memory_label());
    EXPECT_EQ(0u, a.capacity());
    // Capacity after each push: it doubles when the array is full, so the fifth element takes it
    // from 4 to 8 and the ninth from 8 to 16.
    size_t expected[] = {1, 2, 4, 4, 8, 8, 8, 8, 16};
    for (int i = 0; i < 9; ++i)
    {
        int& slot = a.push_back(i);
        // The returned reference must point into the new storage even when this push caused a
        // reallocation.
        EXPECT_EQ(&a.back(), &slot);
        EXPECT_EQ(expected[i], a.capacity()) << i;
    }
    EXPECT_EQ("0,1,2,3,4,5,6,7,8,", Join(a));
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(a.data()) % alignof(int));
}

TEST(DynamicArray, PushBackOfOwnElementSurvivesGrowth)
{
    dynamic_array<Tracked> a;
    a.emplace_back("first");
    for (int i = 0; i < 6; ++i)
        a.push_back(a[0]);  // the source lives in the storage that moves
    ASSERT_EQ(7u, a.size());
    for (const Tracked& t : a)
        EXPECT_EQ("first", t.text);
    // The array itself is still in scope, so a count of 0 shows that clear destroys the elements
    // and does not leave them to the destructor.
    a.clear();
    EXPECT_EQ(0, Tracked::live);
}

TEST(DynamicArray, InsertRangeGrowsAndReturnsFirstInserted)
{
    dynamic_array<int> a = {1, 2, 3};
    EXPECT_EQ(3u, a.capacity());
    const int more[] = {7, 8};
    // Growing moves the storage, so the position passed in is stale afterwards; the returned
    // pointer is the one to use.
    int* first = a.insert(a.begin() + 1, more, more + 2);
    EXPECT_EQ(a.data() + 1, first);
    EXPECT_EQ("1,7,8,2,3,", Join(a));
    // Five elements are needed and twice the old capacity is 6, so 6 wins.
    EXPECT_EQ(6u, a.capacity()) << "twice the old capacity when that is larger";

    const int many[] = {9, 9, 9, 9, 9, 9, 9, 9};
    a.insert(a.end(), many, many + 8);
    // Now 5 + 8 = 13 elements are needed, more than 2 * 6 = 12, so the capacity is exactly 13.
    EXPECT_EQ(13u, a.capacity()) << "the new size when that is larger";

    // A range from the array itself.
    dynamic_array<int> b = {1, 2, 3, 4};
    // The source 3, 4 lies in the very storage being shifted or replaced, so it must not be
    // overwritten or freed before it is read.
    b.insert(b.begin(), b.begin() + 2, b.end());
    EXPECT_EQ("3,4,1,2,3,4,", Join(b));

    // Input iterators and counts.
    std::list<int> l = {5, 6};
    b.insert(b.begin() + 1, l.begin(), l.end());
    // Both arguments are ints, yet the call must mean two copies of 0 and not an iterator range.
    b.insert(b.end(), 2, 0);
    EXPECT_EQ("3,5,6,4,1,2,3,4,0,0,", Join(b));
}

TEST(DynamicArray, NonTrivialElementsInsertEraseResize)
{
    {
        dynamic_array<Tracked> a;
        for (int i = 0; i < 5; ++i)
            a.emplace_back(std::to_string(i));
        // The contents go 0,1,x,2,3,4, then 1,x,2,3,4 after the first erase, then 1,3,4 once the
        // range holding x and 2 is gone.
        a.insert(a.begin() + 2, Tracked("x"));
        a.erase(a.begin());
        a.erase(a.begin() + 1, a.begin() + 3);
        ASSERT_EQ(3u, a.size());
        EXPECT_EQ("1", a[0].text);
        EXPECT_EQ("3", a[1].text);
        EXPECT_EQ("4", a[2].text);
        // The last element fills the gap, so the order is not kept: 1,3,4 becomes 4,3.
        a.erase_swap_back(a.begin());
        EXPECT_EQ("4", a[0].text);
        a.resize_initialized(4, Tracked("r"));
        EXPECT_EQ("r", a[3].text);
        a.resize(1);
        EXPECT_EQ(1, Tracked::live);
        dynamic_array<Tracked> copy(a);
        // The copy adds a second live element, while the move takes over the storage and adds
        // none, so the count ends at 2.
        dynamic_array<Tracked> moved(std::move(copy));
        EXPECT_TRUE(copy.empty());
        EXPECT_TRUE(moved == a);
        EXPECT_EQ(2, Tracked::live);
    }
    EXPECT_EQ(0, Tracked::live);
}

TEST(DynamicArray, ResizeInitializedDoublesOnlyWhenAsked)
{
    dynamic_array<int> a;
    a.resize_initialized(3, 7);
    EXPECT_EQ(3u, a.capacity());
    EXPECT_EQ("7,7,7,", Join(a));
    // With doubling asked for, 4 elements over a capacity of 3 give 6. The next call needs 20,
    // more than 12, and gets exactly 20.
    a.resize_initialized(4, 1, true);
    EXPECT_EQ(6u, a.capacity());
    a.resize_initialized(20, 2, true);
    EXPECT_EQ(20u, a.capacity());
    // Without doubling the capacity is just the new size, 21 and not 40.
    a.resize_initialized(21, 2, false);
    EXPECT_EQ(21u, a.capacity());
    // Shrinking keeps the storage; only shrink_to_fit gives it back.
    a.resize_initialized(2);
    EXPECT_EQ(21u, a.capacity());
    EXPECT_EQ("7,7,", Join(a));
    a.reserve(40);
    EXPECT_EQ(40u, a.capacity());
    a.shrink_to_fit();
    EXPECT_EQ(2u, a.capacity());
}

TEST(DynamicArray, AdoptedStorageIsNeverFreedAndCopiedBeforeGrowing)
{
    int external[4] = {1, 2, 3, 4};
    dynamic_array<int> a;
    a.assign_external(external, external + 4);
    EXPECT_FALSE(a.owns_data());
    EXPECT_EQ(4u, a.size());
    EXPECT_EQ(4u, a.capacity());
    EXPECT_EQ(external, a.data());
    a[0] = 10;  // works on the adopted block itself
    EXPECT_EQ(10, external[0]);

    // The adopted block is full at 4 of 4, so this push has to grow, and the elements move into
    // storage the array owns.
    a.push_back(5);
    EXPECT_TRUE(a.owns_data());
    EXPECT_NE(external, a.data());
    EXPECT_EQ("10,2,3,4,5,", Join(a));
    a[1] = 99;
    EXPECT_EQ(2, external[1]) << "the adopted block is left alone once copied";

    dynamic_array<int> b;
    b.assign_external(external, external + 2);
    // Reserving beyond the adopted size also forces the copy, even though no element is added.
    b.reserve(8);
    EXPECT_TRUE(b.owns_data());
    EXPECT_EQ("10,2,", Join(b));
    b.clear();
    EXPECT_EQ(0u, b.capacity());

    dynamic_array<int> c;
    c.assign_external(external, external + 3);
    c.clear();  // releases nothing: the block is not the array's
    EXPECT_EQ(0u, c.size());
    EXPECT_EQ(10, external[0]);
}

TEST(DynamicArray, AssignClearSwap)
{
    dynamic_array<int> a(kMemUtility);
    EXPECT_EQ(kMemUtility, a.get_memory_label());
    a.assign({4, 5, 6});
    dynamic_array<int> b(3, 9);
    EXPECT_EQ("9,9,9,", Join(b));
    // The source range overlaps the destination, so the elements must be moved down without losing
    // any.
    a.assign(a.begin() + 1, a.end());  // from itself
    EXPECT_EQ("5,6,", Join(a));
    a.swap(b);
    EXPECT_EQ("9,9,9,", Join(a));
    // The label travels with the storage in a swap, so b now carries the one a was built with.
    EXPECT_EQ(kMemUtility, b.get_memory_label());
    a.clear_keep_capacity();
    EXPECT_EQ(0u, a.size());
    EXPECT_EQ(3u, a.capacity());
    a.clear();
    EXPECT_EQ(0u, a.capacity());
    EXPECT_EQ(nullptr, a.data());

    // The second argument is a label here, not a fill value as in b(3, 9), and the elements start
    // at zero.
    dynamic_array<int> sized(5, kMemUtility);
    EXPECT_EQ(5u, sized.size());
    EXPECT_EQ("0,0,0,0,0,", Join(sized));
}

TEST(DynamicArray, HonoursElementAlignment)
{
    struct alignas(64) Wide
    {
        float v[16];
    };
    dynamic_array<Wide> a;
    for (int i = 0; i < 5; ++i)
    {
        a.push_back(Wide{});
        // Checked after every push, because each reallocation has to honour the alignment again.
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(a.data()) % 64);
    }
    // The second template argument raises the alignment to 32, although a byte alone needs 1.
    dynamic_array<uint8_t, 32> bytes;
    bytes.resize_uninitialized(100);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(bytes.data()) % 32);
}

#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/MemoryManager.h"

TEST(DynamicArray, StorageComesFromItsLabel)
{
    BaseAllocator* gfx = GetMemoryManager().GetAllocator(kMemTexture);
    // Other code may hold allocations under this label, so the test compares differences and not
    // absolute counts.
    const int before = gfx->GetNumberOfAllocations();
    {
        dynamic_array<int> pixels(kMemTexture);
        pixels.resize_initialized(1000, 7);
        EXPECT_EQ(gfx, GetMemoryManager().GetAllocatorContainingPtr(pixels.data()));
        EXPECT_EQ(before + 1, gfx->GetNumberOfAllocations());
        pixels.reserve(5000);  // reallocated under the same label
        EXPECT_EQ(gfx, GetMemoryManager().GetAllocatorContainingPtr(pixels.data()));
        // The last of the 1000 elements shows that the whole content was carried over.
        EXPECT_EQ(7, pixels[999]);
    }
    EXPECT_EQ(before, gfx->GetNumberOfAllocations()) << "destruction frees owned storage";

    dynamic_array<int> temp(kMemTempAlloc);
    temp.resize_initialized(64, 1);
    EXPECT_STREQ("ALLOC_TEMP_THREAD", GetMemoryManager().GetAllocatorContainingPtr(temp.data())->GetName());
}
