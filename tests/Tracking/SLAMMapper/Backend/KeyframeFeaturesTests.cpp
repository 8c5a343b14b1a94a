// Keyframe feature files: an orbit map's stored features grouped by
// keyframe and point, written, read back and attached equal; the header and
// record layout with its fixed point; files that end early or claim more
// than they hold; the record vectors and the sorted group index.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "Tracking/SLAMPackages/Formats/KeyframeFeatures.h"
#include "tests/support/SlamMapFiles.h"

namespace
{
using namespace VRIX;

// A memory stream of the bytes, its size known or not.
MemoryFeatureStream StreamOf(const std::vector<uint8_t>& bytes, bool sized = true)
{
    return MemoryFeatureStream(bytes.data(), bytes.size(), sized);
}

std::vector<uint8_t> BytesOf(const MemoryFeatureStream& stream)
{
    return std::vector<uint8_t>(stream.bytes.begin(), stream.bytes.end());
}

// The orbit map's observations as stored features (every third one not
// stored), each with a descriptor of its own, in the store by keyframe id;
// and the package's sorted point table.
void StoreOrbitFeatures(SLAMMap& map, KeyframeFeatureStore& store, KitVector<FeaturePointEntry>& points)
{
    // A fixed seed: the standard defines this generator's sequence, so each run draws the same
    // numbers.
    std::mt19937 random(3);
    // Sized to the next id to be given out, so that indexing by keyframe id below stays in range.
    ASSERT_TRUE(ResizeKeyframeRecords(store.keyframes, map.keyframes.nextId()));
    int n = 0;
    map.points.forEach([&](const SmartPtr<MapPoint>& p) {
        FeaturePointEntry entry{p->handle, {p->handle.id, 1, 2, 3, 4, 5}};
        points.pushBack(entry);
        p->observations.forEach([&](Observation* o) {
            KeyframeFeature f;
            for (int8_t& d : f.descriptor)
                d = int8_t(random());
            // The divisor runs from 1 to 200, so it is never zero.
            f.inverseLength = 1.0f / float(1 + (random() % 200));
            f.firstAttribute = uint16_t(random());
            f.secondAttribute = uint16_t(random());
            // Made from a 16-bit fixed value so that it survives the file exactly; an arbitrary
            // float would be rounded on writing and fail the == in SameFeature.
            f.floatAttribute = FromFixedAttribute(int16_t(random()));
            // The counter runs on across points: sightings 0 and 1 are stored, 2 is not, 3 and 4
            // are, and so on.
            f.stored = (n++ % 3) != 2;
            f.groupKey = p->handle.id;
            std::memcpy(f.pointValues, entry.values, sizeof(f.pointValues));
            f.point = p->handle;
            f.keyframe = o->keyframe->handle;
            store.keyframes[o->keyframe->handle.id].features.pushBack(f);
        });
    });
}

// The package writer's order: header, then group by group.
std::vector<uint8_t> WriteStore(const KeyframeFeatureStore& store, FeatureGroupIndex& index)
{
    // The header carries the record count, so grouping has to come before any writing. The groups
    // hold pointers to the store's features, so the store must stay in place and unchanged while
    // the index is in use.
    uint64_t count = 0;
    EXPECT_TRUE(groupFeaturesByKey(store, index, count));
    MemoryFeatureStream out;
    EXPECT_TRUE(writeFeatureHeader(&out, uint32_t(count)));
    for (const FeatureGroupEntry& entry : index.entries)
        for (const FeatureGroup& group : entry.groups.groups)
            EXPECT_TRUE(writeFeatureGroup(&out, group));
    return BytesOf(out);
}

// Floats are compared exactly, which suits values that were chosen to pass through the file
// unrounded. The stored flag is not compared.
bool SameFeature(const KeyframeFeature& a, const KeyframeFeature& b)
{
    return std::memcmp(a.descriptor, b.descriptor, 36) == 0 && a.inverseLength == b.inverseLength &&
           a.firstAttribute == b.firstAttribute && a.secondAttribute == b.secondAttribute &&
           a.floatAttribute == b.floatAttribute && a.groupKey == b.groupKey && a.point == b.point &&
           a.keyframe == b.keyframe && std::memcmp(a.pointValues, b.pointValues, sizeof(a.pointValues)) == 0;
}

TEST(KeyframeFeatureFiles, AnOrbitMapsStoredFeaturesReadBackEqual)
{
    SLAMMap map(1, 1);
    orvex::test::OrbitMapShape shape;
    shape.points = 120;
    shape.views = 3;
    shape.lines = 0;
    shape.images = 0;
    orvex::test::FillOrbitMap(map, shape);
    KeyframeFeatureStore store;
    KitVector<FeaturePointEntry> points;
    StoreOrbitFeatures(map, store, points);
    FeatureGroupIndex index;
    const std::vector<uint8_t> file = WriteStore(store, index);
    // A 6-byte header, then 46 bytes a record: 36 of descriptor, 4 for the inverse length and 2
    // for each of the three attributes. 240 records make 11046 bytes.
    ASSERT_EQ(file.size(), 6 + 46 * 240u);  // two of every three of 360 sightings

    // Read and attached group by group (a sighting's descriptor run), as
    // the package reader does: the same features, the same bytes again.
    MemoryFeatureStream in = StreamOf(file);
    KitVector<FeatureRecord> records;
    ASSERT_TRUE(readFeatureRecords(&in, records));
    ASSERT_EQ(records.size(), 240u);
    KeyframeFeatureStore read;
    // Records carry neither keyframe nor point, so only their position tells whose they are. This
    // running offset must walk the same index, in the same order, that wrote the file.
    uint64_t first = 0;
    for (const FeatureGroupEntry& entry : index.entries)
        for (const FeatureGroup& group : entry.groups.groups)
        {
            // A group belongs to one keyframe and one point, so its first feature supplies the
            // handles for the whole run.
            const KeyframeFeature& any = *group.features[0];
            ASSERT_TRUE(attachFeatureRecords(read, records, first, group.features.size(), any.keyframe, any.point,
                                             points));
            first += group.features.size();
        }
    for (uint64_t k = 0; k < store.keyframes.size(); ++k)
    {
        std::vector<const KeyframeFeature*> stored;
        for (const KeyframeFeature& f : store.keyframes[k].features)
            if (f.stored)
                stored.push_back(&f);
        // Attaching grows the store only as far as the highest keyframe id it was given, so an id
        // past the end counts as having no features.
        ASSERT_EQ(k < read.keyframes.size() ? read.keyframes[k].features.size() : 0, stored.size()) << k;
        // Within a keyframe the file holds them point by point.
        std::stable_sort(stored.begin(), stored.end(),
                         [](const KeyframeFeature* a, const KeyframeFeature* b) { return a->groupKey < b->groupKey; });
        for (uint64_t i = 0; i < stored.size(); ++i)
            EXPECT_TRUE(SameFeature(*stored[i], read.keyframes[k].features[i])) << k << " " << i;
    }
    FeatureGroupIndex again;
    // Writing the result again also shows that attached features count as stored; otherwise the
    // second file would hold fewer records.
    EXPECT_EQ(WriteStore(read, again), file);
}

TEST(KeyframeFeatureFiles, LayoutFixedPointAndShortFiles)
{
    // No stored feature: the header alone.
    KeyframeFeatureStore empty;
    FeatureGroupIndex index;
    EXPECT_EQ(WriteStore(empty, index), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(writeFeatureHeader(nullptr, 0));
    EXPECT_FALSE(writeFeatureGroup(nullptr, FeatureGroup()));

    // 0.75 and -0.5 exactly; 2.5 held to the largest value (the bare
    // 16 bits of 40960 would read back as -1.5).
    const struct
    {
        float value;
        int16_t fixed;
    } fixed[] = {{0.75f, 12288}, {-0.5f, -8192}, {2.5f, 32767}, {-3.0f, -32768}, {-0.00001f, 0}, {NAN, 0}};
    // The scale is 16384: 0.75 * 16384 = 12288. -3.0 would give -49152 and is held to -32768.
    // -0.00001 gives about -0.16, which becomes 0 and not -1, and NaN becomes 0 as well.
    for (const auto& c : fixed)
    {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(ToFixedAttribute(c.value), c.fixed);
    }
    EXPECT_EQ(FromFixedAttribute(12288), 0.75f);

    KeyframeFeature f;
    f.descriptor[0] = -5;
    f.descriptor[35] = 7;
    f.inverseLength = 0.125f;
    f.firstAttribute = 0x1234;
    f.floatAttribute = 0.75f;
    f.secondAttribute = 0xBEEF;
    FeatureGroup group;
    group.features.pushBack(&f);
    MemoryFeatureStream stream;
    ASSERT_TRUE(writeFeatureHeader(&stream, 1));
    ASSERT_TRUE(writeFeatureGroup(&stream, group));
    const std::vector<uint8_t> written = BytesOf(stream);
    // Skips the 6 header bytes and the 36 descriptor bytes. The ten left are, low byte first,
    // 0.125f (0x3E000000), 0x1234, 0.75 as 12288 (0x3000) and 0xBEEF. The fixed-point value sits
    // between the two integer attributes, and no group key is written.
    const std::vector<uint8_t> tail(written.begin() + 36 + 6, written.end());
    EXPECT_EQ(tail, (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x3E, 0x34, 0x12, 0x00, 0x30, 0xEF, 0xBE}));
    // The first descriptor byte, -5 in two's complement: 256 - 5 = 251 = 0xFB.
    EXPECT_EQ(written[6], 0xFB);

    // Files that end early, and counts no bytes back, sized or not.
    std::vector<uint8_t> claiming = {1, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    // Three whole records behind a header that claims 4294967295 of them.
    claiming.insert(claiming.end(), 46 * 3, 0);
    const std::vector<std::vector<uint8_t>> shortFiles = {
        {},
        {1},
        {1, 0, 1, 0},
        std::vector<uint8_t>(written.begin(), written.end() - 1),
        claiming,
    };
    // With an unsized stream the reader cannot hold the count against the length beforehand and
    // has to notice the end while reading. Either way a failure leaves no partial records, and the
    // capacity bound shows that the claimed count was not simply reserved.
    for (const std::vector<uint8_t>& bytes : shortFiles)
        for (bool sized : {true, false})
        {
            SCOPED_TRACE(testing::Message() << bytes.size() << (sized ? " sized" : " unsized"));
            MemoryFeatureStream in = StreamOf(bytes, sized);
            KitVector<FeatureRecord> records;
            EXPECT_FALSE(readFeatureRecords(&in, records));
            EXPECT_TRUE(records.empty());
            EXPECT_LT(records.capacity(), 4096u);
        }
    KitVector<FeatureRecord> records;
    EXPECT_FALSE(readFeatureRecords(nullptr, records));
    MemoryFeatureStream whole = StreamOf(written, false);
    ASSERT_TRUE(readFeatureRecords(&whole, records));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].fixedAttribute, 12288);
    EXPECT_EQ(records[0].secondAttribute, 0xBEEF);

    // Attaching: the point must be in the table, the run within the
    // records, the keyframe id valid and within the store's limit.
    KitVector<FeaturePointEntry> points;
    // Handles are slot then id, so the table holds {12, 2}, {15, 5} and {19, 9}. Below, {15, 6}
    // fails on its id and {14, 5} on its slot.
    for (uint32_t id : {2u, 5u, 9u})
        points.pushBack(FeaturePointEntry{MapPointHandle{id + 10, id}, {id, 0, 0, 0, 0, 6}});
    KeyframeFeatureStore store;
    store.keyframeLimit = 50;
    const KeyframeHandle keyframe{3, 4};
    EXPECT_FALSE(attachFeatureRecords(store, records, 0, 1, keyframe, MapPointHandle{15, 6}, points));
    EXPECT_FALSE(attachFeatureRecords(store, records, 0, 1, keyframe, MapPointHandle{14, 5}, points));  // slot differs
    EXPECT_FALSE(attachFeatureRecords(store, records, 1, 1, keyframe, MapPointHandle{15, 5}, points));
    EXPECT_FALSE(attachFeatureRecords(store, records, 0, 2, keyframe, MapPointHandle{15, 5}, points));
    // The sum of start and length wraps round to 1, which would pass a plain check against the one
    // record held.
    EXPECT_FALSE(attachFeatureRecords(store, records, ~uint64_t(0), 2, keyframe, MapPointHandle{15, 5}, points));
    // The limit is exclusive: with 50, the highest id accepted is 49.
    EXPECT_FALSE(attachFeatureRecords(store, records, 0, 1, KeyframeHandle{3, 50}, MapPointHandle{15, 5}, points));
    EXPECT_FALSE(attachFeatureRecords(store, records, 0, 1, KeyframeHandle::idOnly(0xFFFF), MapPointHandle{15, 5},
                                      points));
    // The refusals must not have grown the store on their way out.
    EXPECT_TRUE(store.keyframes.empty());
    ASSERT_TRUE(attachFeatureRecords(store, records, 0, 1, keyframe, MapPointHandle{15, 5}, points));
    // Id 4 needs records 0 to 4, hence five.
    ASSERT_EQ(store.keyframes.size(), 5u);
    const KeyframeFeature& attached = store.keyframes[4].features[0];
    EXPECT_EQ(attached.floatAttribute, 0.75f);
    EXPECT_EQ(attached.descriptor[0], -5);
    EXPECT_EQ(attached.pointValues[5], 6u);
    EXPECT_EQ(attached.keyframe, keyframe);
    EXPECT_TRUE(attachFeatureRecords(store, records, 1, 0, keyframe, MapPointHandle{19, 9}, points));  // empty run
}

// Resizing must give new records their defaults and keep the contents of those that remain;
// growing a feature list must carry its elements over to the larger storage.
TEST(KeyframeFeatureVectors, RecordsResizeAndFeatureListsDouble)
{
    KitVector<KeyframeRecord> records;
    ASSERT_TRUE(ResizeKeyframeRecords(records, 3));
    ASSERT_EQ(records.size(), 3u);
    // A new record names no keyframe, has the identity as its rotation and holds no valid camera.
    for (const KeyframeRecord& r : records)
    {
        EXPECT_TRUE(r.features.empty());
        EXPECT_FALSE(r.keyframe.slotValid());
        EXPECT_FALSE(r.keyframe.idValid());
        EXPECT_EQ(r.rotation[0], 1.0f);
        EXPECT_EQ(r.rotation[1], 0.0f);
        EXPECT_EQ(r.rotation[4], 1.0f);
        EXPECT_FALSE(r.camera.valid);
    }
    records[0].flag = 7;
    records[1].features.pushBack(KeyframeFeature());
    ASSERT_TRUE(ResizeKeyframeRecords(records, 2));
    EXPECT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].flag, 7);
    EXPECT_EQ(records[1].features.size(), 1u);

    KitVector<KeyframeFeature> features;
    for (int i = 0; i < 17; ++i)
    {
        KeyframeFeature f;
        f.firstAttribute = uint16_t(i);
        ASSERT_TRUE(features.pushBack(f));
        // The first push makes room for 16 and the 17th, at i = 16, raises it to 32.
        EXPECT_EQ(features.capacity(), i < 16 ? 16u : 32u) << i;
    }
    for (int i = 0; i < 17; ++i)
        EXPECT_EQ(features[uint64_t(i)].firstAttribute, i);
}

TEST(FeatureGroupIndexes, KeysStaySortedAndGrowBySixteen)
{
    FeatureGroupIndex index;
    ASSERT_NE(index.findOrInsert(5), nullptr);
    EXPECT_EQ(index.entries.size(), 1u);
    index.findOrInsert(2);
    index.findOrInsert(9);
    // Key 2 went in before key 5 and moved it from place 0 to 1. A pointer from findOrInsert is
    // therefore good only until the next insertion.
    EXPECT_EQ(index.findOrInsert(5), &index.entries[1].groups);  // found, not added
    ASSERT_EQ(index.entries.size(), 3u);
    EXPECT_EQ(index.entries[0].key, 2);
    EXPECT_EQ(index.entries[1].key, 5);
    EXPECT_EQ(index.entries[2].key, 9);
    // Three keys are present, so 100 to 112 fill the 16 places exactly without growing.
    for (uint16_t key = 100; index.entries.size() < 16; ++key)
        index.findOrInsert(key);
    EXPECT_EQ(index.entries.capacity(), 16u);
    index.findOrInsert(1);
    EXPECT_EQ(index.entries.capacity(), 32u);
    for (uint16_t key = 200; index.entries.size() < 33; ++key)
        index.findOrInsert(key);
    // The 33rd entry takes the room from 32 to 48: the index adds 16 at a time, where doubling
    // would give 64.
    EXPECT_EQ(index.entries.capacity(), 48u);
    EXPECT_EQ(index.entries[0].key, 1);

    // Groups: inserted at their sorted place; assign keeps room that fits.
    KeyframeFeature a, b;
    FeatureGroupList list;
    for (uint32_t key : {40u, 10u, 30u})
    {
        FeatureGroup group;
        group.key = key;
        group.features.pushBack(&a);
        // Inserting at the lower bound keeps the list sorted whatever the order of arrival: 40
        // goes to place 0, 10 to place 0, 30 to place 1, giving 10, 30, 40.
        ASSERT_TRUE(list.insertAt(list.lowerBound(key), group));
    }
    ASSERT_EQ(list.groups.size(), 3u);
    EXPECT_EQ(list.groups[0].key, 10u);
    EXPECT_EQ(list.groups[2].key, 40u);
    FeatureGroupList other;
    ASSERT_TRUE(other.copy(list));
    other.groups[1].features.pushBack(&b);
    // Reserve before taking the address, since reserving may move the storage.
    ASSERT_TRUE(list.groups[1].features.reserve(16));
    const KeyframeFeature* const* storage = list.groups[1].features.data();
    const KeyframeFeature* const* tooSmall = list.groups[2].features.data();
    other.groups[2].features.pushBack(&b);
    // Groups 1 and 2 of the source now hold two features each, while the target has room for 16 in
    // one and too little in the other, so a single call covers both reuse and replacement.
    ASSERT_TRUE(list.assign(other));
    EXPECT_EQ(list.groups[1].features.data(), storage);  // 16 slots hold two
    EXPECT_NE(list.groups[2].features.data(), tooSmall);  // one does not
    ASSERT_EQ(list.groups[1].features.size(), 2u);
    EXPECT_EQ(list.groups[1].features[1], &b);
    ASSERT_TRUE(list.resize(1));
    EXPECT_EQ(list.groups.size(), 1u);
}
}
