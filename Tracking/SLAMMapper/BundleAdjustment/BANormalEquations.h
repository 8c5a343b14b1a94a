#pragma once
// The block-sparse normal equations of one bundle-adjustment solve: a
// P x P block U per free camera, a 3 x 3 block V per free point and a
// P x 3 block W per (camera, point) pair; vectors hold every camera part
// (column order) before every point part. Solved for a damping by
// eliminating the points into a dense camera system (the Schur complement)
// factored by LDL^T; the covariance recovery inverts that system.
#include <cstdint>

#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/FloatMatrix.h"
#include "Tracking/SLAMMapper/BundleAdjustment/BundleAdjustStats.h"
#include "Tracking/SLAMMapper/BundleAdjustment/DenseLDLT.h"

namespace VRIX
{
// The free points one camera observes (column indices) and their W blocks
// in the same order.
struct BACameraBlocks
{
    KitVector<int32_t> points;
    KitVector<float> blocks;
};

class BANormalEquations
{
public:
    // P is 6 or 7. A reduced system wider than maxReducedColumns (counted
    // in 64 bits) is not allocated: its solves and recovery fail.
    BANormalEquations(int32_t cameraCount, int32_t pointCount, int32_t cameraParameters, int32_t maxReducedColumns);
    BANormalEquations(const BANormalEquations&) = delete;
    BANormalEquations& operator=(const BANormalEquations&) = delete;

    // Zeroes every block, the gradient and the solution; unless
    // keepStructure, empties the camera lists (and the pair structure is
    // rebuilt by the next solve).
    void clear(bool keepStructure);
    // One weighted observation of k residual rows; jc is k x P, jp k x 3,
    // both row-major.
    void addCameraPointTerm(int32_t camera, int32_t point, const float* jc, const float* jp, const float* r, float w,
                            int32_t k);
    void addCameraTerm(int32_t camera, const float* jc, const float* r, float w, int32_t k);
    void addPointTerm(int32_t point, const float* jp, const float* r, float w, int32_t k);
    // H x (undamped), into `product`.
    const DenseVectorF& multiply(const float* x);
    // (H + lambda I) solution = gradient; false when a damped point block is
    // nearly singular, the reduced system has a zero pivot or is too wide.
    bool solve(float lambda, BundleAdjustStats* stats);
    // The marginal covariances of the free cameras (cameraCovariance) and
    // points (pointCovariance, 3 x 3 blocks side by side) from the blocks
    // of the last build, times scale. With no free point the camera part is
    // the inverse of the camera blocks.
    bool computeCovariances(float scale);
    bool oversized() const { return m_Oversized; }
    int32_t cameraParameters() const { return P; }
    // Point p's 3 x 3 covariance after computeCovariances.
    void pointCovarianceBlock(int32_t p, float out[9]) const;

    int32_t cameraCount = 0, pointCount = 0;
    KitStopwatch phaseTimer, productTimer;
    KitVector<float> cameraBlocks;  // nc P x P
    KitVector<BACameraBlocks> cameraPoints;
    KitVector<float> pointBlocks;  // np 3 x 3
    bool structureReady = false;
    DenseVectorF gradient;
    DenseVectorF solution;
    KitVector<const float*> pairLeft, pairRight;
    KitVector<int32_t> pairCounts;
    KitVector<float> pointInverses;
    KitVector<int32_t> rowPoints;
    KitVector<float> rowProducts;
    FloatMatrix reduced;
    FloatMatrix cameraCovariance;
    DenseVectorF reducedRhs;
    FloatMatrix pointCovariance;
    DenseVectorF reducedSolution;
    LDLTFactorF factor;
    DenseVectorF product;

private:
    void setUpStructure();
    bool invertPoints(float lambda);
    // reduced = U + lambda I - W V^-1 W^T (upper triangle, then mirrored),
    // reducedRhs = g_c - W V^-1 g_p.
    void reduceCameraSystem(float lambda, BundleAdjustStats* stats);
    float* cameraBlock(int32_t c) { return cameraBlocks.data() + static_cast<int64_t>(c) * P * P; }
    float* pointBlock(int32_t p) { return pointBlocks.data() + static_cast<int64_t>(p) * 9; }

    int32_t P = 6;
    bool m_Oversized = false;
    int64_t m_Columns = 0;  // nc P
    KitVector<const float*> m_Left, m_Middle;
    KitVector<float*> m_Out;
};
}
