#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Tracking/Services/CloudRequestRegistry.h"

namespace
{
using VRIX::CloudQueryRequest;
using VRIX::CloudRequestRegistry;

const void* Key(uintptr_t value)
{
    return reinterpret_cast<const void*>(value);
}

// The registry is the process's: each test leaves it empty.
void Drain()
{
    while (CloudRequestRegistry::instance().takeByOwner(nullptr) != nullptr)
    {
    }
}

TEST(CloudRequestRegistry, KeysOwnersAndRemoval)
{
    CloudRequestRegistry& registry = CloudRequestRegistry::instance();
    Drain();
    int ownerA = 0, ownerB = 0;
    CloudQueryRequest late{&ownerA, Key(0x2000)}, early{&ownerB, Key(0x1000)};
    CloudQueryRequest replacing{&ownerB, Key(0x2000)}, middle{&ownerA, Key(0x1800)};

    // One entry per key: the second request under a key replaces the first.
    registry.add(&late);
    registry.add(&early);
    registry.add(&replacing);
    EXPECT_EQ(registry.size(), 2u);
    EXPECT_EQ(registry.remove(&late), nullptr);  // replaced: no longer there
    EXPECT_EQ(registry.size(), 2u);

    // By owner: the first of the owner in key order.
    registry.add(&middle);
    EXPECT_EQ(registry.takeByOwner(&ownerB), &early);
    EXPECT_EQ(registry.takeByOwner(&ownerA), &middle);
    EXPECT_EQ(registry.takeByOwner(&ownerA), nullptr);

    // Without an owner: the smallest key.
    registry.add(&late);
    registry.add(&early);
    EXPECT_EQ(registry.takeByOwner(nullptr), &early);
    EXPECT_EQ(registry.remove(&late), &late);
    EXPECT_EQ(registry.takeByOwner(nullptr), nullptr);
    EXPECT_EQ(registry.remove(&late), nullptr);
    registry.add(nullptr);
    EXPECT_EQ(registry.size(), 0u);
}

// The client adds from its thread while the transport's worker takes the
// answered requests back.
TEST(CloudRequestRegistry, ClientAndWorkerThreads)
{
    CloudRequestRegistry& registry = CloudRequestRegistry::instance();
    Drain();
    constexpr int kRequests = 2000;
    int owner = 0;
    std::vector<CloudQueryRequest> requests(kRequests);
    for (int i = 0; i < kRequests; ++i)
        requests[static_cast<size_t>(i)] = CloudQueryRequest{&owner, Key(0x10000 + 16u * static_cast<uintptr_t>(i))};
    std::thread client([&] {
        for (CloudQueryRequest& request : requests)
            registry.add(&request);
    });
    int taken = 0;
    std::thread worker([&] {
        while (taken < kRequests)
            taken += registry.takeByOwner(&owner) != nullptr ? 1 : 0;
    });
    client.join();
    worker.join();
    EXPECT_EQ(taken, kRequests);
    EXPECT_EQ(registry.size(), 0u);
}
}
