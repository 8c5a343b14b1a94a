#pragma once
#include <algorithm>
#include <cstdint>

#include "Tracking/Geometry/DenseSolvers.h"

namespace VRIX::SensorFusion
{
// What a filter step consumes.
enum StepKind : int32_t
{
    kGyroscopeStep = 0,
    kAccelerometerStep = 1,
    kCameraTimeStep = 2,  // propagation to the camera frame's time
    kCameraFeatures = 3,
    kExternalPose = 4,
    kBatchMeasurement = 5,
    kUnsetStep = 6  // as constructed
};

// A counted array {count, storage} of plain values. A count of -1 marks it
// absent: assign then leaves the destination as it is. Storage is none
// below a count of 1.
template<class T>
struct CountedArray
{
    int32_t count = 0;
    T* items = nullptr;

    CountedArray() = default;
    ~CountedArray() { delete[] items; }
    CountedArray(const CountedArray&) = delete;
    CountedArray& operator=(const CountedArray&) = delete;

    // New zeroed storage only when the count changes; else the storage and
    // its contents stay.
    void resize(int32_t n)
    {
        if (n == count)
            return;
        delete[] items;
        items = n > 0 ? new T[static_cast<uint32_t>(n)]() : nullptr;
        count = n;
    }
    // The source's count and elements; nothing when the source is absent.
    void assign(const CountedArray& source)
    {
        if (source.count == -1 || this == &source)
            return;
        resize(source.count);
        if (count > 0)
            std::copy_n(source.items, count, items);
    }
    T& operator[](int32_t i) { return items[i]; }
    const T& operator[](int32_t i) const { return items[i]; }
};

// A batch item's feature: normalised anchor coordinates and depth parameter.
struct FeatureParameters
{
    double u;
    double v;
    double q;
};

// The record every filter step consumes; its fields in the filter's order.
// Which fields a step reads depends on its kind.
class StepRecord
{
public:
    // Counts 0 with no storage, the values 0, kind kUnsetStep.
    StepRecord();
    StepRecord(const StepRecord&) = delete;
    StepRecord& operator=(const StepRecord&) = delete;

    // Deep copy: every plain value; every array present in the source, its
    // storage made anew only when its count differs; the matrix of
    // predicted values, made anew only when its shape differs.
    StepRecord& assign(const StepRecord& source);
    // The predicted-value matrix of that shape: kept (with its values) when
    // it has it, else made anew and zeroed.
    void resizePredictedValues(uint32_t rows, uint32_t columns);

    // Camera features: the state feature slot of each measured feature,
    // then per state feature its slot's consecutive successes, the state
    // index of its anchor pose (below 1: none) and its depth form (1
    // inverse depth, 0 log depth).
    CountedArray<int32_t> measuredFeatures;
    CountedArray<int32_t> slotSuccesses;
    CountedArray<int32_t> anchorIndices;
    CountedArray<uint8_t> depthForms;
    // External pose: translation (3), then the rotation row by row.
    double referencePose[12];
    // External pose: the measured rotation row by row (identity as made).
    // Its innovation is the left error taken from this matrix, not from
    // its rotation vector, whose skew part a half turn leaves with few
    // digits.
    double measuredRotation[9];
    // Three further doubles, copied with the record (the integration keeps
    // its weights in the filter state).
    double weights[3];
    // Augmented poses in the state.
    int32_t poseCount;
    // Batch: per item its feature, observation count, predicted values,
    // anchor pose state index, feature state index (-1: not in the state)
    // and depth form.
    CountedArray<FeatureParameters> itemFeatures;
    CountedArray<int32_t> observationCounts;
    DynamicMatrix predictedValues;
    CountedArray<int32_t> itemAnchorIndices;
    CountedArray<int32_t> itemStateIndices;
    CountedArray<uint8_t> itemDepthForms;
    int32_t itemCount;
    // External pose: state index of the augmented pose the reference
    // belongs to.
    int32_t poseIndex;
    int32_t kind;
    // Seconds (propagation kinds; 0 for measurements).
    double interval;
    double processNoise[14];
};
}
