/*
 * Converts poses between the tracking core's units and the published ones, refusing those whose
 * rotation or translation cannot be used. Both directions share one path: the input conversion
 * passes the reciprocal of the scale to the publication conversion, which repairs the rotation
 * rows and then scales the translation. No state is kept between calls.
 */
#include "Tracking/SLAMTracking/SLAMTrackerPoses.h"

#include <cmath>

namespace VRIX
{
namespace
{
bool NormaliseInPlace(float* row)
{
    const float length = std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2]);
    if (!std::isfinite(length) || length < 1e-6f)
        return false;
    for (int k = 0; k < 3; ++k)
        row[k] /= length;
    return true;
}

float RowDot(const float* a, const float* b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
}

bool OrthonormalisedRows(const float in[9], float out[9])
{
    for (int i = 0; i < 9; ++i)
    {
        if (!std::isfinite(in[i]))
            return false;
        out[i] = in[i];
    }
    if (!NormaliseInPlace(out))
        return false;
    const float d = RowDot(out + 3, out);
    for (int k = 0; k < 3; ++k)
        out[3 + k] -= d * out[k];
    // The first row's share is removed before this length test, so a parallel second row is
    // refused: (1, 0, 0) and (2, 0, 0) leave (0, 0, 0).
    if (!NormaliseInPlace(out + 3))
        return false;
    const float d0 = RowDot(out + 6, out), d1 = RowDot(out + 6, out + 3);
    for (int k = 0; k < 3; ++k)
        out[6 + k] -= d0 * out[k] + d1 * out[3 + k];
    return NormaliseInPlace(out + 6);
}

bool PoseForPublication(const float in[12], float scale, float out[12])
{
    if (!OrthonormalisedRows(in, out))
        return false;
    for (int k = 9; k < 12; ++k)
    {
        // The product is tested rather than the input, because a finite translation can still
        // overflow when scaled.
        out[k] = in[k] * scale;
        if (!std::isfinite(out[k]))
            return false;
    }
    return true;
}

bool PoseForInput(const float in[12], float scale, float out[12])
{
    if (!(std::isfinite(scale) && scale > 0.0f))
        return false;
    return PoseForPublication(in, 1.0f / scale, out);
}
}
