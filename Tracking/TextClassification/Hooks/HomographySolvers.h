#pragma once
// The least of the text classification's homography and pose solvers that
// the relocaliser uses: a homography fitted to point correspondences by
// Gauss-Newton steps, and the pose solver's observation set-up.
#include <cstdint>

#include "Tracking/Base/KitVector.h"

namespace VRIX
{
// Correspondences are five floats each: the keyframe point (x, y), the
// current point (u, v), and the squared residual the last error wrote.
class HomographyFit
{
public:
    static constexpr int32_t kCorrespondenceFloats = 5;

    // Maps each (x, y) through the 3 x 3 homography (row-major) and divides
    // by the third coordinate; keeps the residuals (u, v) - mapped, writes
    // each squared residual as the fifth float; answers the root mean
    // square of the residual lengths (0 for no correspondence).
    static float error(HomographyFit& fit, const float homography[9], float* correspondences, int32_t count);
    // One Gauss-Newton step of the first eight entries (the ninth kept)
    // from the residuals the last error kept; non-zero on success, 0 (the
    // homography unchanged) without them or for a singular system.
    static int32_t refineStep(HomographyFit& fit, float homography[9]);

private:
    const float* m_Correspondences = nullptr;
    int32_t m_Count = 0;
    KitVector<float> m_Residuals;  // two per correspondence
};

// Observations are six floats each: the world point (3), the observed
// normalised point (2) and one unused.
class PoseSolver
{
public:
    static constexpr int32_t kObservationFloats = 6;
    static constexpr int32_t kMinObservations = 6;

    // 0 below six observations; otherwise sizes the work arrays to the
    // count, clears the state and answers 1.
    int32_t setObservations(const KitVector<float>& observations);

    int32_t observationCount() const { return m_Count; }
    const KitVector<float>& weights() const { return m_Weights; }

private:
    int32_t m_Count = 0;
    KitVector<float> m_Weights;
    KitVector<float> m_Residuals;
    float m_Error = 0.0f;
};
}
