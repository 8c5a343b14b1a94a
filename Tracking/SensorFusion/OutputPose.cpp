// The pose the sensor-fusion nodes publish: the camera's pose relative to a
// levelled frame of the output world (or the external reference), its
// origin at the first stable point when wanted, else the output world's,
// which stays put across resets.
#include <cmath>
#include <cstring>

#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/SensorFusion/PoseBlocks.h"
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
    // The origin: the first stable point when wanted and found (the
    // reference's origin while one is set), else the output world frame's,
    // which a reset leaves where the run before it had it: -W^T w in this
    // run's spatial frame (W, w the world offset).
    const float* W = core.worldOffsetRotation;
    const float* w = core.worldOffsetTranslation;
    double origin[3];
    const double* U = core.firstStablePoint;
    if (core.parameters != nullptr && core.parameters->augmentOnFirstStablePoint && U[0] != -100000.0)
        Copy3(origin, U);
    else
        for (int r = 0; r < 3; ++r)
            origin[r] = -(static_cast<double>(W[r]) * w[0] + static_cast<double>(W[3 + r]) * w[1] +
                          static_cast<double>(W[6 + r]) * w[2]);
    for (int r = 0; r < 3; ++r)
        out[9 + r] = static_cast<float>(tcw[r] + static_cast<double>(Rcw[3 * r]) * origin[0] +
                                        static_cast<double>(Rcw[3 * r + 1]) * origin[1] +
                                        static_cast<double>(Rcw[3 * r + 2]) * origin[2]);
    if (core.externalReference)
    {
        Multiply(Rcw, core.externalPose.spatialOrientation, out);
        OrthonormalizeRotation(out);
        return;
    }
    // The camera against the output world frame, R W^T, levelled there: the
    // frame Q = Mx My takes the world's gravity W g onto -z, Q^T W g = (0,
    // 0, -|g|). The first run's W levels its gravity at initialisation, so
    // there Q is the half turn about x (up to the drift of the estimate
    // since); after a reset W also carries the heading over.
    const double* gs = core.state.X.items + 15;
    double g[3];
    for (int r = 0; r < 3; ++r)
        g[r] = static_cast<double>(W[3 * r]) * gs[0] + static_cast<double>(W[3 * r + 1]) * gs[1] +
               static_cast<double>(W[3 * r + 2]) * gs[2];
    float RcwWt[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            RcwWt[3 * r + c] = Rcw[3 * r] * W[3 * c] + Rcw[3 * r + 1] * W[3 * c + 1] + Rcw[3 * r + 2] * W[3 * c + 2];
    const float roll = static_cast<float>(std::atan2(-g[1], -g[2]));
    const float pitch = static_cast<float>(std::atan2(g[0], std::sqrt(g[1] * g[1] + g[2] * g[2])));
    const float cr = std::cos(roll), sr = std::sin(roll), cp = std::cos(pitch), sp = std::sin(pitch);
    const float Mx[9] = {1, 0, 0, 0, cr, sr, 0, -sr, cr};
    const float My[9] = {cp, 0, -sp, 0, 1, 0, sp, 0, cp};
    float rolled[9];
    Multiply(RcwWt, Mx, rolled);
    OrthonormalizeRotation(rolled);
    Multiply(rolled, My, out);
    OrthonormalizeRotation(out);
}
}
