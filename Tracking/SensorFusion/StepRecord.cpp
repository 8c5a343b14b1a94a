#include "Tracking/SensorFusion/StepRecord.h"

#include <cstring>
#include <new>

namespace VRIX::SensorFusion
{
StepRecord::StepRecord()
    : referencePose{}, measuredRotation{1, 0, 0, 0, 1, 0, 0, 0, 1}, weights{}, poseCount(0), itemCount(0), poseIndex(0), kind(kUnsetStep), interval(0.0),
      processNoise{}
{
}

StepRecord& StepRecord::assign(const StepRecord& source)
{
    if (this == &source)
        return *this;
    std::memcpy(referencePose, source.referencePose, sizeof(referencePose));
    std::memcpy(measuredRotation, source.measuredRotation, sizeof(measuredRotation));
    std::memcpy(weights, source.weights, sizeof(weights));
    poseCount = source.poseCount;
    itemCount = source.itemCount;
    poseIndex = source.poseIndex;
    kind = source.kind;
    interval = source.interval;
    std::memcpy(processNoise, source.processNoise, sizeof(processNoise));

    measuredFeatures.assign(source.measuredFeatures);
    slotSuccesses.assign(source.slotSuccesses);
    anchorIndices.assign(source.anchorIndices);
    depthForms.assign(source.depthForms);
    itemFeatures.assign(source.itemFeatures);
    observationCounts.assign(source.observationCounts);
    itemAnchorIndices.assign(source.itemAnchorIndices);
    itemStateIndices.assign(source.itemStateIndices);
    itemDepthForms.assign(source.itemDepthForms);

    // The matrix copies into a non-empty destination only what fits its own
    // shape: it takes the source's first.
    resizePredictedValues(source.predictedValues.rows(), source.predictedValues.columns());
    predictedValues.assign(source.predictedValues);
    return *this;
}

void StepRecord::resizePredictedValues(uint32_t rows, uint32_t columns)
{
    if (predictedValues.rows() == rows && predictedValues.columns() == columns)
        return;
    // The matrix keeps its shape for good: a new one in its place.
    predictedValues.~DynamicMatrix();
    new (&predictedValues) DynamicMatrix(rows, columns);
}
}
