// The step record's deep copy: storage of its own, made anew only when a
// count (or the matrix's shape) changes, absent arrays left as they are.
#include <gtest/gtest.h>

#include <cstdint>

#include "Tracking/SensorFusion/StepRecord.h"

namespace VRIX::SensorFusion
{
namespace
{
// A batch-sized record: every list of n entries, a predicted-value matrix
// of n rows and 2 x 20 columns, values from the seed.
void Fill(StepRecord& record, int32_t n, int32_t seed)
{
    // Each value encodes the seed and the index: seed 2 at index 8 gives 2008. A wrong element or
    // a stale fill therefore shows in the number itself.
    for (CountedArray<int32_t>* list : {&record.measuredFeatures, &record.slotSuccesses, &record.anchorIndices,
                                        &record.observationCounts, &record.itemAnchorIndices, &record.itemStateIndices})
    {
        list->resize(n);
        for (int32_t i = 0; i < n; ++i)
            (*list)[i] = seed * 1000 + i;
    }
    for (CountedArray<uint8_t>* list : {&record.depthForms, &record.itemDepthForms})
    {
        list->resize(n);
        // Alternates 0 and 1, starting from the parity of the seed, so two fills with seeds of
        // different parity differ in every entry.
        for (int32_t i = 0; i < n; ++i)
            (*list)[i] = static_cast<uint8_t>((seed + i) & 1);
    }
    record.itemFeatures.resize(n);
    for (int32_t i = 0; i < n; ++i)
        record.itemFeatures[i] = FeatureParameters{0.1 * i, -0.2 * i, seed + 0.5};
    // The shape must be set before the cells are written. Every cell gets its own value, since the
    // column part reaches at most 0.0039, below the row step of 0.01: seed 3, row 1, column 39
    // gives 3.0139.
    record.resizePredictedValues(static_cast<uint32_t>(n), 40);
    for (uint32_t r = 0; r < record.predictedValues.rows(); ++r)
        for (uint32_t c = 0; c < 40; ++c)
            record.predictedValues.at(r, c) = seed + r * 0.01 + c * 1e-4;
    for (int k = 0; k < 12; ++k)
        record.referencePose[k] = seed + k;
    for (int k = 0; k < 9; ++k)
        record.measuredRotation[k] = seed - k;
    // Thirds and sixths have no exact binary form, so a copy that passed through single precision
    // would fail the exact comparison.
    record.weights[0] = 1.0 / 3, record.weights[1] = 1.0 / 6, record.weights[2] = seed;
    for (int k = 0; k < 14; ++k)
        record.processNoise[k] = 0.01 * (seed + k);
    record.poseCount = seed + 1;
    record.itemCount = n;
    record.poseIndex = 40 + seed;
    record.kind = kBatchMeasurement;
    record.interval = 0.005 * seed;
}

template<class T>
void ExpectSameList(const CountedArray<T>& a, const CountedArray<T>& b)
{
    // Guards the indexing of the second list below. A fatal failure leaves only this helper; the
    // caller goes on with the next list.
    ASSERT_EQ(a.count, b.count);
    if (a.count > 0)
    {
        // Equal contents at different addresses show a deep copy. Empty lists are exempt, because
        // both may hold a null pointer.
        EXPECT_NE(a.items, b.items);
    }
    for (int32_t i = 0; i < a.count; ++i)
        EXPECT_EQ(a[i], b[i]) << i;
}

void ExpectEqualRecords(const StepRecord& a, const StepRecord& b)
{
    ExpectSameList(a.measuredFeatures, b.measuredFeatures);
    ExpectSameList(a.slotSuccesses, b.slotSuccesses);
    ExpectSameList(a.anchorIndices, b.anchorIndices);
    ExpectSameList(a.depthForms, b.depthForms);
    ExpectSameList(a.observationCounts, b.observationCounts);
    ExpectSameList(a.itemAnchorIndices, b.itemAnchorIndices);
    ExpectSameList(a.itemStateIndices, b.itemStateIndices);
    ExpectSameList(a.itemDepthForms, b.itemDepthForms);
    ASSERT_EQ(a.itemFeatures.count, b.itemFeatures.count);
    for (int32_t i = 0; i < a.itemFeatures.count; ++i)
    {
        EXPECT_EQ(a.itemFeatures[i].u, b.itemFeatures[i].u);
        EXPECT_EQ(a.itemFeatures[i].v, b.itemFeatures[i].v);
        EXPECT_EQ(a.itemFeatures[i].q, b.itemFeatures[i].q);
    }
    // Both dimensions are asserted before the loops, which index the second matrix by the first
    // one's shape.
    ASSERT_EQ(a.predictedValues.rows(), b.predictedValues.rows());
    ASSERT_EQ(a.predictedValues.columns(), b.predictedValues.columns());
    for (uint32_t r = 0; r < a.predictedValues.rows(); ++r)
        for (uint32_t c = 0; c < a.predictedValues.columns(); ++c)
            ASSERT_EQ(a.predictedValues.at(r, c), b.predictedValues.at(r, c));
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ(a.referencePose[k], b.referencePose[k]);
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(a.measuredRotation[k], b.measuredRotation[k]);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(a.weights[k], b.weights[k]);
    for (int k = 0; k < 14; ++k)
        EXPECT_EQ(a.processNoise[k], b.processNoise[k]);
    EXPECT_EQ(a.poseCount, b.poseCount);
    EXPECT_EQ(a.itemCount, b.itemCount);
    EXPECT_EQ(a.poseIndex, b.poseIndex);
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.interval, b.interval);
}

TEST(StepRecord, ConstructedEmptyOfKindSix)
{
    const StepRecord record;
    EXPECT_EQ(record.kind, kUnsetStep);
    // Pins the number as well as the name, so renumbering the kinds fails here.
    EXPECT_EQ(record.kind, 6);
    EXPECT_EQ(record.measuredFeatures.count, 0);
    EXPECT_EQ(record.measuredFeatures.items, nullptr);
    EXPECT_EQ(record.itemFeatures.count, 0);
    EXPECT_EQ(record.predictedValues.rows(), 0u);
    EXPECT_EQ(record.interval, 0.0);
    for (double noise : record.processNoise)
        EXPECT_EQ(noise, 0.0);
    EXPECT_EQ(record.poseCount, 0);
}

TEST(StepRecord, AssignCopiesDeeplyAndKeepsStorageWhenCountsRepeat)
{
    StepRecord source, destination;
    Fill(source, 41, 3);
    destination.assign(source);
    ExpectEqualRecords(destination, source);

    // The same counts again: every array and the matrix keep their storage.
    const int32_t* anchors = destination.anchorIndices.items;
    // The addresses are taken before the second assignment and compared after it. The source is
    // refilled with another seed in between, so the test shows both that the storage is kept and
    // that its contents are rewritten.
    const FeatureParameters* features = destination.itemFeatures.items;
    const double* matrix = &destination.predictedValues.at(0, 0);
    Fill(source, 41, 4);
    destination.assign(source);
    ExpectEqualRecords(destination, source);
    EXPECT_EQ(destination.anchorIndices.items, anchors);
    EXPECT_EQ(destination.itemFeatures.items, features);
    EXPECT_EQ(&destination.predictedValues.at(0, 0), matrix);

    // Other counts and another matrix shape: the destination takes them.
    Fill(source, 7, 5);
    destination.assign(source);
    ExpectEqualRecords(destination, source);
    EXPECT_EQ(destination.predictedValues.rows(), 7u);
    // A camera record after the batch: empty lists and matrix, no storage.
    const StepRecord camera;
    // Assigning empty lists is not the same as assigning absent ones: a count of 0 empties the
    // destination, whereas -1 would leave its entries in place.
    destination.assign(camera);
    ExpectEqualRecords(destination, camera);
    EXPECT_EQ(destination.itemFeatures.items, nullptr);
    // A record assigned to itself is unchanged.
    destination.assign(source);
    // The destination was emptied by the camera record, so it is filled again first; otherwise
    // self-assignment would have nothing to lose. The result is compared with the source, because
    // a record compared with itself shares its storage and would fail the address check.
    destination.assign(destination);
    ExpectEqualRecords(destination, source);
}

// A count of -1 marks an array absent: the destination's stays as it was,
// while the rest of the record is copied.
TEST(StepRecord, AnAbsentArrayLeavesTheDestinationsArray)
{
    StepRecord source, destination;
    // The two records differ in both length and seed, so each value checked below tells which
    // record it came from.
    Fill(destination, 5, 1);
    Fill(source, 9, 2);
    // Marked absent after the fill, which would otherwise set the count back to 9.
    source.anchorIndices.resize(-1);
    source.itemDepthForms.resize(-1);
    const int32_t* anchors = destination.anchorIndices.items;
    destination.assign(source);
    EXPECT_EQ(destination.anchorIndices.count, 5);
    EXPECT_EQ(destination.anchorIndices.items, anchors);
    // The destination's own value, 1 * 1000 + 4; had the array been copied, the source's 2004
    // would stand here.
    EXPECT_EQ(destination.anchorIndices[4], 1004);
    EXPECT_EQ(destination.itemDepthForms.count, 5);
    EXPECT_EQ(destination.measuredFeatures.count, 9);
    // A list that is present takes the source's length and values: 2 * 1000 + 8 at the last index.
    EXPECT_EQ(destination.measuredFeatures[8], 2008);
    // Scalars are copied regardless of absent arrays: 40 + 2 from the source replaces the
    // destination's 41.
    EXPECT_EQ(destination.poseIndex, 42);
}
}
}
