/*
 * Checks loading, saving and visibility queries for occlusion data split into cells joined by
 * portals. The tests build small scenes in code, mostly as stored bytes loaded into a tome, and
 * compare what a query copies out. A query starts at the cell holding the eye and floods through
 * portals that are open in the bit mask and in the camera's view. Cells are 20 units deep along +z
 * with cell 0 centred on the origin, so expected indices follow from z.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "Platform/Occlusion/OcclusionKit.h"
#include "tests/support/OcclusionDataWriter.h"

using namespace occlusionkit;
using orvex::test::OcclusionDataWriter;

namespace
{
using WBox = OcclusionDataWriter::Box;

// A camera at the eye looking down +z with a 90-degree view.
QueryCamera ForwardCamera(Vec3 eye = {0, 0, 0})
{
    QueryCamera camera;
    camera.eye = eye;
    camera.planes = {{1, 0, 1, 0}, {-1, 0, 1, 0}, {0, 1, 1, 0}, {0, -1, 1, 0}, {0, 0, 1, -0.1f}, {0, 0, -1, 1000}};
    // A point is in view where a*x + b*y + c*z + d is at least 0 for each plane, so moving the eye
    // takes its dot product with the normal off d. With the eye at z 15, the near plane's d
    // becomes -15.1 and the far plane's 1015.
    for (Plane& p : camera.planes)
        p.d -= p.a * eye.x + p.b * eye.y + p.c * eye.z;
    return camera;
}

WBox Slab(float z0, float z1)
{
    return WBox{{-50, -50, z0}, {50, 50, z1}};
}

WBox Door(float z)
{
    return WBox{{-5, -5, z - 0.1f}, {5, 5, z + 0.1f}};
}

WBox Crate(float z)
{
    return WBox{{-1, -1, z - 1}, {1, 1, z + 1}};
}

// Cells 0..3 in a row along +z (each holding object i at its middle, user ID
// 100 + i), joined by portals 0..2; cell 4 lies behind the camera. With ring,
// portal 3 joins cell 3 back to cell 0 and portal 4 joins cell 2 to itself.
OcclusionDataWriter RowOfCells(bool ring)
{
    OcclusionDataWriter writer;
    for (int i = 0; i < 4; ++i)
    {
        // Objects are numbered in the order they are added, so crate i must be object i for the
        // cell's list {i} to name it. Cell 0 spans z -10 to 10, cell 3 spans 50 to 70.
        writer.AddObject(Crate(20.0f * i), 100 + i);
        writer.AddCell(Slab(-10.0f + 20.0f * i, 10.0f + 20.0f * i), {i});
    }
    writer.AddObject(Crate(-20), 104);
    writer.AddCell(Slab(-30, -10), {4});
    for (int i = 0; i < 3; ++i)
        writer.AddPortal(Door(10.0f + 20.0f * i), i, i + 1, 200 + i);
    if (ring)
    {
        writer.AddPortal(Door(5), 3, 0, 203);
        writer.AddPortal(Door(45), 2, 2, 204);
    }
    else
        writer.AddPortal(WBox{{-5, -5, -10.1f}, {5, 5, -9.9f}}, 0, 4, 203);  // behind the camera
    return writer;
}

// Owns the tome for one test and drops the load status, so callers check tome for null first. It
// must not be copied, as both copies would release the same pointer. The bytes may be a temporary,
// gone before the first query.
struct Loaded
{
    Tome* tome = nullptr;
    explicit Loaded(const std::vector<uint8_t>& bytes)
    {
        Status status;
        tome = Tome::Load(bytes.data(), bytes.size(), status);
    }
    ~Loaded() { Tome::Release(tome); }
};

struct Result
{
    Status status;
    std::vector<int32_t> objects;
    std::vector<int32_t> cells;
    OcclusionBuffer buffer;
};

// Gives the query room for every object in the tome, then keeps only the entries it counted. They
// are written to a local array and so must be copied before returning. Bit i of the mask opens
// portal i; one word is enough for the scenes here. Job 0 of 1 is the whole query.
Result Query(const Tome& tome, const std::vector<uint32_t>& portals, const QueryCamera& camera, int job = 0,
             int jobs = 1)
{
    std::vector<int32_t> objects(static_cast<size_t>(tome.GetObjectCount()));
    Visibility visibility;
    visibility.objects = objects.data();
    visibility.objectCapacity = tome.GetObjectCount();
    visibility.cellCapacity = tome.GetCellCount();
    Result result;
    result.status = QueryVisibility(tome, portals.data(), camera, job, jobs, visibility);
    result.objects.assign(objects.begin(), objects.begin() + visibility.objectCount);
    result.cells = visibility.cells;
    result.buffer = visibility.buffer;
    return result;
}

std::vector<int32_t> Sorted(std::vector<int32_t> v)
{
    std::sort(v.begin(), v.end());
    return v;
}
}

TEST(OcclusionCellTest, TheStoredFormLoadsAndSavesBackByteForByte)
{
    const std::vector<uint8_t> bytes = RowOfCells(true).Write();
    Status status;
    Tome* tome = Tome::Load(bytes.data(), bytes.size(), status);
    ASSERT_NE(tome, nullptr);
    EXPECT_EQ(status, kStatusValid);
    EXPECT_TRUE(tome->HasCells());
    EXPECT_EQ(tome->GetCellCount(), 5);
    EXPECT_EQ(tome->GetPortalCount(), 5);
    EXPECT_EQ(tome->GetPortal(2).cells[1], 3);
    EXPECT_EQ(tome->GetObject(3).userID, 103);
    EXPECT_EQ(tome->GetStoredSize(), bytes.size());
    EXPECT_EQ(tome->Save(), bytes);
    Tome::Release(tome);
}

TEST(OcclusionCellTest, SpoiledDataAreRefusedBeforeUse)
{
    const OcclusionDataWriter writer = RowOfCells(false);
    const std::vector<uint8_t> good = writer.Write();
    struct Case
    {
        const char* what;
        size_t offset;
        uint32_t value;
        Status status;
    };
    // Each case overwrites one 32-bit word of a good copy, so a refusal comes from that word
    // alone. There are 5 cells and 5 objects, which makes index 5 the first one out of range.
    const Case cases[] = {
        {"total size", 8, static_cast<uint32_t>(good.size() + 4), kStatusCorrupt},
        {"object count", OcclusionDataWriter::CountOffset(0), 0xffffffffu, kStatusCorrupt},
        {"entry count", OcclusionDataWriter::CountOffset(4), 0x40000000u, kStatusCorrupt},
        // Wraps to a small sum in 32 bits.
        {"cell range start", writer.CellOffset(1) + 24, 0xfffffff0u, kStatusCorrupt},
        {"cell range length", writer.CellOffset(4) + 28, 0xffffffffu, kStatusCorrupt},
        {"portal cell", writer.PortalOffset(1) + 32, 5, kStatusCorrupt},
        {"negative portal cell", writer.PortalOffset(0) + 28, 0xffffffffu, kStatusCorrupt},
        {"object entry", good.size() - 4, 5, kStatusCorrupt},
        {"inverted cell box", writer.CellOffset(0), 0x447a0000u /* 1000 */, kStatusCorrupt},
        {"newer version", 4, 3, kStatusOlderVersion},
    };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> bytes = good;
        OcclusionDataWriter::SetU32(bytes, c.offset, c.value);
        // Starts as valid so that a load returning null without setting the status fails the
        // second check.
        Status status = kStatusValid;
        EXPECT_EQ(Tome::Load(bytes.data(), bytes.size(), status), nullptr) << c.what;
        EXPECT_EQ(status, c.status) << c.what;
    }
    // Cut, grown, with no cells, and another product's data.
    std::vector<std::vector<uint8_t>> others = {std::vector<uint8_t>(good.begin(), good.end() - 1), good,
                                                OcclusionDataWriter().Write(), OcclusionDataWriter::ForeignBlob()};
    // Entry 1 is still an unchanged copy of the good data; the extra byte makes it longer than its
    // stored total size.
    others[1].push_back(0);
    for (const std::vector<uint8_t>& bytes : others)
    {
        Status status = kStatusValid;
        EXPECT_EQ(Tome::Load(bytes.data(), bytes.size(), status), nullptr);
        EXPECT_EQ(status, kStatusCorrupt);
    }
}

TEST(OcclusionCellTest, TheFloodGoesThroughOpenPortalsInTheView)
{
    Loaded data(RowOfCells(false).Write());
    ASSERT_NE(data.tome, nullptr);
    const QueryCamera camera = ForwardCamera();
    struct Case
    {
        // Bit i stands for portal i: 0xf & ~2u is 0xd, which shuts portal 1 and cuts off cells 2
        // and 3 though they are in view.
        uint32_t openPortals;
        std::vector<int32_t> objects;
        std::vector<int32_t> cells;
    };
    // Portal 3 (to cell 4) lies behind the camera: never taken.
    const Case cases[] = {
        {0xf, {0, 1, 2, 3}, {0, 1, 2, 3}},
        {0xf & ~2u, {0, 1}, {0, 1}},
        {0xf & ~1u, {0}, {0}},
        {0xf & ~4u, {0, 1, 2}, {0, 1, 2}},
    };
    for (const Case& c : cases)
    {
        const Result result = Query(*data.tome, {c.openPortals}, camera);
        ASSERT_EQ(result.status, kStatusValid);
        EXPECT_EQ(Sorted(result.objects), c.objects) << c.openPortals;
        EXPECT_EQ(Sorted(result.cells), c.cells) << c.openPortals;
    }
    // The buffer passes boxes overlapping a reached cell only.
    const Result closed = Query(*data.tome, {0xf & ~2u}, camera);
    EXPECT_TRUE(closed.buffer.IsBoxVisible(Box{{-2, -2, 24}, {2, 2, 26}}));
    EXPECT_FALSE(closed.buffer.IsBoxVisible(Box{{-2, -2, 44}, {2, 2, 46}}));
    // From cell 1 looking on, cell 0 behind stays out (object 1 is ahead).
    const Result fromCell1 = Query(*data.tome, {0xf}, ForwardCamera({0, 0, 15}));
    // The near plane is now at z 15.1, beyond portal 0 (9.9 to 10.1) and crate 0 (-1 to 1), while
    // crate 1 spans 19 to 21.
    EXPECT_EQ(Sorted(fromCell1.objects), (std::vector<int32_t>{1, 2, 3}));
}

TEST(OcclusionCellTest, ACameraOutsideEveryCellGetsNoAnswer)
{
    Loaded data(RowOfCells(false).Write());
    ASSERT_NE(data.tome, nullptr);
    for (Vec3 eye : {Vec3{0, 0, 200}, Vec3{60, 0, 0}, Vec3{0, 0, -31}})
    {
        // The cells together cover x and y from -50 to 50 and z from -30 to 70, so each eye is
        // outside on one axis only.
        const Result result = Query(*data.tome, {0xf}, ForwardCamera(eye));
        EXPECT_EQ(result.status, kStatusCameraOutsideCells);
        EXPECT_TRUE(result.objects.empty());
    }
    // The first cell holding the eye is the camera's: on the face of two.
    EXPECT_EQ(Query(*data.tome, {0xf}, ForwardCamera({0, 0, 10})).status, kStatusValid);
}

TEST(OcclusionCellTest, APortalCycleEndsWithEveryCellOnce)
{
    OcclusionDataWriter writer = RowOfCells(true);
    writer.AddObjectToCell(2, 0);  // object 0 in cells 0 and 2
    Loaded data(writer.Write());
    ASSERT_NE(data.tome, nullptr);
    const Result result = Query(*data.tome, {0x1f}, ForwardCamera());
    ASSERT_EQ(result.status, kStatusValid);
    // Two reached cells list object 0, so a query that did not drop repeats would report 5 objects
    // here instead of 4.
    EXPECT_EQ(result.objects.size(), 4u);
    EXPECT_EQ(Sorted(result.objects), (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(Sorted(result.cells), (std::vector<int32_t>{0, 1, 2, 3}));
    // The ring closes around a closed portal: cell 3 is still reached.
    const Result around = Query(*data.tome, {0x1f & ~4u}, ForwardCamera());
    // Portal 3 was added from cell 3 to cell 0 but is crossed from 0 to 3 here, so portals must
    // work both ways.
    EXPECT_EQ(Sorted(around.cells), (std::vector<int32_t>{0, 1, 2, 3}));
}

// Workers share one tome; each takes every N-th reached cell, and together
// they find what one query finds.
TEST(OcclusionCellTest, WorkersSplitTheReachedCells)
{
    OcclusionDataWriter writer;
    std::vector<int32_t> expected;
    for (int i = 0; i < 16; ++i)
    {
        const int cell = writer.AddCell(Slab(-10.0f + 20.0f * i, 10.0f + 20.0f * i));
        for (int k = 0; k < 8; ++k)
        {
            // From cell 1 on, all eight crates (x -20 to 17) overlap the full 90-degree view. A
            // view narrowed to the first door, 5 to each side at z 10, would reach only about 10
            // to each side at z 20, so the expected set relies on objects being tested against the
            // whole view.
            const int object = writer.AddObject(WBox{{-20.0f + 5 * k, -1, 20.0f * i - 1}, {-18.0f + 5 * k, 1, 20.0f * i + 1}}, i * 8 + k);
            writer.AddObjectToCell(cell, object);
            if (i >= 1 || k == 4)  // beside the camera only the crate at x 0..2 is in the view
                expected.push_back(object);
        }
        if (i > 0)
            writer.AddPortal(Door(-10.0f + 20.0f * i), i - 1, i);
    }
    Loaded data(writer.Write());
    ASSERT_NE(data.tome, nullptr);
    const std::vector<uint32_t> open(1, 0xffffffffu);
    const Result single = Query(*data.tome, open, ForwardCamera());
    ASSERT_EQ(single.status, kStatusValid);
    for (int workers : {2, 4})
    {
        std::vector<Result> results(static_cast<size_t>(workers));
        std::vector<std::thread> threads;
        for (int w = 0; w < workers; ++w)
            threads.emplace_back([&, w] { results[static_cast<size_t>(w)] = Query(*data.tome, open, ForwardCamera(), w, workers); });
        // All threads are joined before the asserts below, which can leave the test early:
        // destroying a thread that is still joinable ends the process.
        for (std::thread& t : threads)
            t.join();
        std::vector<int32_t> merged;
        std::set<int32_t> cells;
        for (int w = 0; w < workers; ++w)
        {
            const Result& r = results[static_cast<size_t>(w)];
            ASSERT_EQ(r.status, kStatusValid);
            // A worker's share is 8 cells of 16 with two workers and 4 with four, yet its buffer
            // lists all 16 reached cells. As the shares add up to 16, finding 16 distinct cells
            // proves that none was taken twice.
            EXPECT_EQ(r.cells.size(), 16u / static_cast<size_t>(workers));
            merged.insert(merged.end(), r.objects.begin(), r.objects.end());
            cells.insert(r.cells.begin(), r.cells.end());
            EXPECT_EQ(r.buffer.reachedCells.size(), 16u);
        }
        EXPECT_EQ(Sorted(merged), Sorted(single.objects)) << workers;
        EXPECT_EQ(cells.size(), 16u);
    }
    EXPECT_EQ(Sorted(single.objects), Sorted(expected));
}

TEST(OcclusionCellTest, OneCellDataKeepTheirStoredFormAndQueries)
{
    Tome* tome = Tome::Create({{7, Box{{-1, -1, 9}, {1, 1, 11}}}}, {}, {{3}});
    ASSERT_NE(tome, nullptr);
    const std::vector<uint8_t> bytes = tome->Save();
    EXPECT_EQ(bytes[4], 1);
    EXPECT_FALSE(tome->HasCells());
    EXPECT_EQ(tome->GetCellCount(), 1);
    // Data without cells answer from any eye position tried here: the object starts 509 units
    // ahead, within the far plane at 1000. The result holds index 0, not the 7 given at creation.
    const Result result = Query(*tome, {1}, ForwardCamera({0, 0, -500}));
    EXPECT_EQ(result.status, kStatusValid);
    EXPECT_EQ(result.objects, (std::vector<int32_t>{0}));
    Tome::Release(tome);
}
