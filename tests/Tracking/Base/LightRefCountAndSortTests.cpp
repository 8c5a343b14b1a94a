// The lock-free counted base, the quicksort of counted references, the
// scoped owner and the base-path table.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "Tracking/Base/KitLightRefCounted.h"
#include "Tracking/Base/KitQuickSort.h"
#include "Tracking/Base/KitScopedOwner.h"
#include "Tracking/Base/KitStorage.h"

namespace
{
using namespace VRIX;

struct Counted : KitLightRefCounted
{
    explicit Counted(int32_t* deaths = nullptr) : deaths(deaths) {}
    ~Counted() override
    {
        if (deaths != nullptr)
            ++*deaths;
    }
    int32_t* deaths;
};

TEST(KitLightRefCounted, CountsAttachmentAndRelease)
{
    int32_t deaths = 0;
    Counted* owner = new Counted(&deaths);
    Counted part;
    part.attachToOwner(owner);
    EXPECT_EQ(part.retain(), 1);  // the owner's count
    EXPECT_EQ(part.retain(), 2);
    EXPECT_EQ(owner->getRefCount(), 2);
    EXPECT_EQ(part.getRefCount(), 2);
    EXPECT_EQ(part.getOwnerOrSelf(), owner);
    EXPECT_EQ(part.release(), 1);
    EXPECT_FALSE(part.recycle());
    // Released to nothing through the part: the owner goes.
    ReleaseReference(&part);
    EXPECT_EQ(deaths, 1);

    // Without an owner, release answers the count and destroys nothing.
    Counted* alone = new Counted(&deaths);
    EXPECT_EQ(alone->retain(), 1);
    EXPECT_EQ(alone->release(), 0);
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(alone->getOwnerOrSelf(), alone);
    {
        SmartPtr<Counted> held(alone);  // the holder's rule deletes
    }
    EXPECT_EQ(deaths, 2);
}

struct Element : KitRefCounted
{
    explicit Element(int32_t tag) : tag(tag) {}
    int32_t tag;
};

std::vector<int32_t> Tags(const std::vector<SmartPtr<Element>>& items)
{
    std::vector<int32_t> tags;
    for (const SmartPtr<Element>& item : items)
        tags.push_back(item ? item->tag : -1);
    return tags;
}

TEST(KitQuickSort, EmptyReferencesMoveToTheFront)
{
    std::vector<SmartPtr<Element>> abc = {SmartPtr<Element>(new Element(1)), SmartPtr<Element>(new Element(2)),
                                          SmartPtr<Element>(new Element(3))};
    KitQuickSort(abc.data(), 3);
    EXPECT_EQ(Tags(abc), (std::vector<int32_t>{1, 2, 3}));
    std::vector<SmartPtr<Element>> gap = {abc[0], SmartPtr<Element>(), abc[1]};
    KitQuickSort(gap.data(), 3);
    EXPECT_EQ(Tags(gap), (std::vector<int32_t>{-1, 1, 2}));
    // Copies retain and release: every element keeps exactly its holders.
    EXPECT_EQ(abc[0]->getRefCount(), 2);
    EXPECT_EQ(abc[2]->getRefCount(), 1);
    KitQuickSort(gap.data(), 0);
    KitQuickSort(gap.data(), 1);
    EXPECT_EQ(Tags(gap), (std::vector<int32_t>{-1, 1, 2}));

    // A longer list with empty references scattered through it.
    std::mt19937 random(5);
    std::vector<SmartPtr<Element>> many(3000);
    SmartPtr<Element> shared(new Element(7));
    int32_t empties = 0;
    for (SmartPtr<Element>& item : many)
        if (random() % 3)
            item = shared;
        else
            ++empties;
    KitQuickSort(many.data(), static_cast<int32_t>(many.size()));
    EXPECT_TRUE(std::all_of(many.begin(), many.begin() + empties, [](const SmartPtr<Element>& p) { return !p; }));
    EXPECT_TRUE(std::all_of(many.begin() + empties, many.end(), [](const SmartPtr<Element>& p) { return bool(p); }));
    EXPECT_EQ(shared->getRefCount(), static_cast<int32_t>(many.size()) - empties + 1);

    // Far past the 32k elements a 16-range stack could take, with an order
    // that splits ranges evenly.
    std::vector<int32_t> values(300000);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<int32_t>(i);
    std::vector<int32_t> expected = values;
    std::shuffle(values.begin(), values.end(), random);
    KitQuickSort(values.data(), static_cast<int32_t>(values.size()), std::less<int32_t>());
    EXPECT_EQ(values, expected);
}

TEST(KitScopedOwner, DeletesOnResetAndScopeEnd)
{
    int32_t deaths = 0;
    {
        KitScopedOwner<KitLightRefCounted> owner(new Counted(&deaths));
        EXPECT_TRUE(owner);
        owner.reset();
        EXPECT_EQ(deaths, 1);
        EXPECT_FALSE(owner);
        owner.reset();  // nothing held: nothing happens
        owner.reset(new Counted(&deaths));
    }
    EXPECT_EQ(deaths, 2);

    // The base-path table frees its list, never its entries.
    int32_t entry = 0;
    {
        StorageBasePathTable table(&entry);
        EXPECT_TRUE(table.add(&entry));
        EXPECT_EQ(table.size(), 1u);
    }
    EXPECT_EQ(entry, 0);
}
}
