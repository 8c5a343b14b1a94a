// The pose the sensor-fusion nodes publish: the camera's pose relative to a
// levelled frame (or the external reference), its origin at the first
// stable point when wanted.
#include <cmath>
#include <cstring>

#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/SensorFusion/SensorFusionCore.h"

namespace VRIX::SensorFusion
{
namespace
{
void Multiply(const float* a, const float* b, float* out)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[3 * r + c] = a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
}
}

void ComputeOutputPose(SensorFusionCore& core)
{
    float Rcw[9];
    double tcw[3];
    ComputeCameraPose(core.state.rotations, core.state.calibration, core.state.X.items, core.stateInitialised, Rcw,
                      tcw);
    float* out = core.outputPose;
    double offset[3] = {0.0, 0.0, 0.0};
    const double* U = core.firstStablePoint;
    if (core.parameters != nullptr && core.parameters->augmentOnFirstStablePoint && U[0] != -100000.0)
        for (int r = 0; r < 3; ++r)
            offset[r] = static_cast<double>(Rcw[3 * r]) * U[0] + static_cast<double>(Rcw[3 * r + 1]) * U[1] +
                        static_cast<double>(Rcw[3 * r + 2]) * U[2];
    for (int r = 0; r < 3; ++r)
        out[9 + r] = static_cast<float>(tcw[r] + offset[r]);
    if (core.externalReference)
    {
        Multiply(Rcw, core.externalPose.spatialOrientation, out);
        OrthonormalizeRotation(out);
        return;
    }
    // The levelled frame Q = Mx My takes gravity onto -z: Q^T g = (0, 0, -|g|).
    const double* g = core.state.X.items + 15;
    const float roll = static_cast<float>(std::atan2(-g[1], -g[2]));
    const float pitch = static_cast<float>(std::atan2(g[0], std::sqrt(g[1] * g[1] + g[2] * g[2])));
    const float cr = std::cos(roll), sr = std::sin(roll), cp = std::cos(pitch), sp = std::sin(pitch);
    const float Mx[9] = {1, 0, 0, 0, cr, sr, 0, -sr, cr};
    const float My[9] = {cp, 0, -sp, 0, 1, 0, sp, 0, cp};
    float rolled[9];
    Multiply(Rcw, Mx, rolled);
    OrthonormalizeRotation(rolled);
    Multiply(rolled, My, out);
    OrthonormalizeRotation(out);
}
}
