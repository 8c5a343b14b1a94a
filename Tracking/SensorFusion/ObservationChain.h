#pragma once
// The chain of a feature point from its anchor camera into an observing
// camera, and its derivatives, shared by the observation model, the
// re-anchoring and the feature prediction.
#include "Tracking/SensorFusion/RotationHelpers.h"

namespace VRIX::SensorFusion
{
// A pose of the chain: rotation (body into world) and position; the
// derivative of R (9 x 3) and the negated one of R^T. An absent anchor is
// the identity at the origin.
struct ChainPose
{
    const double* R;
    const double* t;
    const double* jacobian;
    const double* transposedJacobian;
};

// The point of feature (u, v, q) anchored at `anchor` (null: the world) as
// seen by `observer`: the anchor-camera point pf, anchor-body point pa,
// world point w, observer-body point po and observer-camera point c.
struct FeatureChain
{
    double s;   // depth along the anchor camera's axis
    double ds;  // ds / dq
    double pf[3];
    double pa[3];
    double w[3];
    double po[3];
    double c[3];
    double RoTRa[9];  // R_O^T R_A
};

void ChainFeature(const ChainPose& observer, const ChainPose* anchor, const RotationCache& cache,
                  const CalibrationBlock& calibration, const double feature[3], bool inverseDepth, FeatureChain& out);

// The derivatives of po (the "body" blocks) and of c by each block of three
// state entries, 3 x 3 row-major with a column per entry.
struct ChainDerivatives
{
    double observerRotationBody[9];
    double observerPositionBody[9];
    double anchorRotationBody[9];
    double featureBody[9];
    double observerRotation[9];
    double observerPosition[9];
    double anchorPosition[9];
    double anchorRotation[9];
    double feature[9];
    double cameraRotation[9];
    double cameraTranslation[9];
};

void DifferentiateChain(const ChainPose& observer, const ChainPose* anchor, const RotationCache& cache,
                        const double feature[3], const FeatureChain& chain, bool withCalibration,
                        ChainDerivatives& out);
}
