#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Navigation/NavMeshAreas.h"
#include "Runtime/Navigation/NavMeshData.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TransferRoundTrip.h"

namespace nav_mesh_areas_tests
{
using orvex::test::Reader;
using orvex::test::ScopedObject;

const bool g_Registered = (RegisterNavigationClasses(), true);

// A stored table of its own length (the reader of a shorter or longer one).
struct StoredAreas
{
    DECLARE_SERIALIZE(NavMeshAreas)
    std::vector<NavMeshAreaData> areas;
};
template<class TransferFunction>
void StoredAreas::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    transfer.Transfer(areas, "areas", 0x800);
}

// The defaults and the cost query: index 32 and above is an error and 0.
TEST(NavMeshAreas, DefaultsAndCosts)
{
    ASSERT_TRUE(g_Registered);
    ScopedObject<NavMeshAreas> table;
    EXPECT_EQ("", table->GetArea(0).name) << "constructed with empty names";
    table->Reset();
    EXPECT_EQ("Walkable", table->GetArea(0).name);
    EXPECT_EQ("Not Walkable", table->GetArea(1).name);
    EXPECT_EQ("Jump", table->GetArea(2).name);
    EXPECT_EQ("", table->GetArea(3).name);
    for (uint32_t i = 0; i < 32; ++i)
        EXPECT_EQ(i == 2 ? 2.0f : 1.0f, table->GetAreaCost(i)) << i;
    orvex::test::LogCapture log;
    EXPECT_EQ(0.0f, table->GetAreaCost(32));
    EXPECT_EQ(0.0f, table->GetAreaCost(0xFFFFFFFFu));
    EXPECT_EQ(2u, log.CountContaining("Index out of bounds"));
}

// Every backend takes the table back (costs unchecked, 0 and negative kept);
// entry 0 named "Default" becomes "Walkable" after every transfer (written
// as "Default"), entry 1 keeps it; a shorter stored table leaves the rest,
// a longer one gives its first 32.
TEST(NavMeshAreas, EveryBackendAndTheDefaultName)
{
    ScopedObject<NavMeshAreas> table;
    table->Reset();
    table->GetArea(0).name = "Default";
    table->GetArea(1).name = "Default";
    table->GetArea(5) = {"Mud", 0.0f};
    table->GetArea(31) = {"Lava", -4.0f};
    const dynamic_array<uint8_t> bytes = orvex::test::WriteObjectBytes(*table.object);
    EXPECT_EQ("Walkable", table->GetArea(0).name) << "after the write";
    const std::string stored(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    EXPECT_NE(std::string::npos, stored.find("Default"));
    for (Reader reader : orvex::test::kAllReaders)
    {
        SCOPED_TRACE(orvex::test::ReaderName(reader));
        ScopedObject<NavMeshAreas> read;
        ASSERT_TRUE(orvex::test::ReadObjectBytes(*read.object, bytes, orvex::test::ObjectTypeTree(*table.object), reader));
        EXPECT_EQ("Walkable", read->GetArea(0).name);
        EXPECT_EQ("Default", read->GetArea(1).name);
        EXPECT_EQ("Mud", read->GetArea(5).name);
        EXPECT_EQ(0.0f, read->GetAreaCost(5));
        EXPECT_EQ(-4.0f, read->GetAreaCost(31));
    }
    EXPECT_TRUE(orvex::test::VisitedReferences(*table.object).empty());

    for (size_t count : {3u, 40u})
    {
        SCOPED_TRACE(count);
        StoredAreas old;
        for (size_t i = 0; i < count; ++i)
            old.areas.push_back({"Area " + std::to_string(i), 10.0f + i});
        ScopedObject<NavMeshAreas> read;
        read->Reset();
        ASSERT_TRUE(orvex::test::ReadObjectBytes(*read.object, orvex::test::WriteValueBytes(old),
                                                 orvex::test::ValueTypeTree(old), Reader::Converting));
        EXPECT_EQ("Area 2", read->GetArea(2).name);
        EXPECT_EQ(12.0f, read->GetAreaCost(2));
        EXPECT_EQ(count == 3 ? 1.0f : 13.0f, read->GetAreaCost(3)) << "the rest as it was";
        EXPECT_EQ(count == 3 ? 1.0f : 41.0f, read->GetAreaCost(31));
    }
}
}
