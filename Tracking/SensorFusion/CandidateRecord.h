#pragma once
#include <cstdint>

#include "Tracking/SensorFusion/StepRecord.h"

namespace VRIX::SensorFusion
{
// A delay-line or batch candidate: a tracked point scored against the
// earlier pose clones, with its predicted values and clone list. Copies
// are deep (the arrays with them), so the candidate arrays' resize and
// sort move whole records.
struct CandidateRecord
{
    CandidateRecord() = default;
    CandidateRecord(const CandidateRecord& other) { *this = other; }
    CandidateRecord& operator=(const CandidateRecord& other)
    {
        if (this == &other)
            return *this;
        track = other.track;
        score = other.score;
        u = other.u;
        v = other.v;
        rho = other.rho;
        depthDeviation = other.depthDeviation;
        earlierObservations = other.earlierObservations;
        firstObservation = other.firstObservation;
        predictedValues.assign(other.predictedValues);
        clones.assign(other.clones);
        return *this;
    }

    int32_t track = 0;
    double score = 0.0;
    double u = 0.0;
    double v = 0.0;
    double rho = 0.0;
    double depthDeviation = 0.0;
    int32_t earlierObservations = 0;  // n
    int32_t firstObservation = 0;
    CountedArray<double> predictedValues;  // m values
    CountedArray<int32_t> clones;
};
}
