/*
 * Converts between rotation vectors and matrices with their derivatives, and builds the filter's
 * calibration rotations and the camera pose from them. RefreshCalibrationRotations fills a
 * RotationCache from a calibration block, using RotationFromVector for the rotations and
 * InvertGainMatrix and Multiply for the gyroscope map. ComputeCameraPose later reads Rbc and Rsb
 * back from that cache, so the cache must have been refreshed for the same calibration block
 * first. Nothing here keeps state of its own: results go to return values, output arrays or the
 * caller's cache.
 */
#include "Tracking/SensorFusion/RotationHelpers.h"

#include <cmath>
#include <cstring>

#include "Tracking/Geometry/PoseMath.h"

namespace VRIX::SensorFusion
{
namespace
{
// d[w]x / dw in the 9 x 3 layout.
constexpr double kSkewPattern[27] = {
    0, 0, 0,   // R00
    0, 0, -1,  // R01 = -wz
    0, 1, 0,   // R02 = wy
    0, 0, 1,   // R10 = wz
    0, 0, 0,   // R11
    -1, 0, 0,  // R12 = -wx
    0, -1, 0,  // R20 = -wy
    1, 0, 0,   // R21 = wx
    0, 0, 0,   // R22
};

// The filter's threshold is the single-precision 1e-20, widened. In double
// precision 1 - c^2 passes below it only for c = +-1 exactly.
constexpr double kHalfTurnOrZero = static_cast<double>(1e-20f);
// Within about 1e-3 of a half turn (sin^2 below 1e-6) the rounding of the
// trace costs (t / (2 sin t)) d more than 1e-10 of its length (it grows as
// 1 / (pi - t)^2); the symmetric part's axis loses nothing there.
constexpr double kNearHalfTurn = 1e-6;

constexpr Matrix33d kIdentity{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
}

Matrix33d Multiply(const Matrix33d& a, const Matrix33d& b)
{
    // The product is built in a local and returned by value, so the caller may assign it over
    // either operand.
    Matrix33d c;
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            c.m[3 * r + k] = a.m[3 * r] * b.m[k] + a.m[3 * r + 1] * b.m[3 + k] + a.m[3 * r + 2] * b.m[6 + k];
    return c;
}

// The determinant is handed out before the threshold test, so a caller can read it even when the
// result is false. All cofactors are computed before the first write, so the inverse may overwrite
// K itself.
bool InvertGainMatrix(const double K[9], double inverse[9], double* determinantOut)
{
    const double cofactor[9] = {K[4] * K[8] - K[5] * K[7], K[5] * K[6] - K[3] * K[8], K[3] * K[7] - K[4] * K[6],
                                K[2] * K[7] - K[1] * K[8], K[0] * K[8] - K[2] * K[6], K[1] * K[6] - K[0] * K[7],
                                K[1] * K[5] - K[2] * K[4], K[2] * K[3] - K[0] * K[5], K[0] * K[4] - K[1] * K[3]};
    const double determinant = K[0] * cofactor[0] + K[1] * cofactor[1] + K[2] * cofactor[2];
    if (determinantOut != nullptr)
        *determinantOut = determinant;
    // Not "< 1e-12": a NaN determinant fails too.
    if (!(std::fabs(determinant) >= 1e-12))
        return false;
    // The indices are swapped because the inverse takes the transposed cofactors. With K the
    // identity except K[1] = 0.1, cofactor[3] is -0.1 and lands in inverse[1], which cancels the
    // 0.1.
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            inverse[3 * r + k] = cofactor[3 * k + r] / determinant;
    return true;
}

Matrix33d RotationFromVector(const double vector[3], double* jacobian, double* transposedJacobian)
{
    const double wx = vector[0], wy = vector[1], wz = vector[2];
    const double squared = ((wx * wx + 0.0) + wy * wy) + wz * wz;
    // This also catches vectors so short that their squares underflow to 0, and keeps the
    // divisions by theta and squared below from dividing by zero. Both outputs get the same
    // pattern because transposing [w]x negates it and the transposed layout negates it again.
    if (squared <= 0.0)
    {
        if (jacobian != nullptr)
            std::memcpy(jacobian, kSkewPattern, sizeof(kSkewPattern));
        if (transposedJacobian != nullptr)
            std::memcpy(transposedJacobian, kSkewPattern, sizeof(kSkewPattern));
        return kIdentity;
    }
    const double theta = std::sqrt(squared);
    const double s = std::sin(theta), c = std::cos(theta);
    // For w = (0, 0, pi/2), a is about 0.637 and b about 0.405, so R[1] = -a wz = -1 and R[0] = 1
    // - b wz^2 = 0: a quarter turn about z.
    const double a = s / theta, b = (1.0 - c) / squared;
    const double S[9] = {0, -wz, wy, wz, 0, -wx, -wy, wx, 0};
    const double Q[9] = {-(wy * wy + wz * wz), wx * wy, wx * wz, wx * wy, -(wx * wx + wz * wz),
                         wy * wz, wx * wz, wy * wz, -(wx * wx + wy * wy)};
    Matrix33d R;
    for (int k = 0; k < 9; ++k)
        R.m[k] = kIdentity.m[k] + a * S[k] + b * Q[k];
    if (jacobian == nullptr && transposedJacobian == nullptr)
        return R;

    // The derivatives of a and b by theta. The chain rule multiplies them by u, the derivative of
    // theta by w, which is the unit axis.
    const double da = (c - a) / theta, db = (a - 2.0 * b) / theta;
    const double u[3] = {wx / theta, wy / theta, wz / theta};
    // d([w]x^2)_k / dw_i, a row per entry k.
    const double dQ[27] = {0,       -2 * wy, -2 * wz,  //
                           wy,      wx,      0,        //
                           wz,      0,       wx,       //
                           wy,      wx,      0,        //
                           -2 * wx, 0,       -2 * wz,  //
                           0,       wz,      wy,       //
                           wz,      0,       wx,       //
                           0,       wz,      wy,       //
                           -2 * wx, -2 * wy, 0};
    double local[27];
    // The transposed derivative is made from the plain one, so J needs somewhere to live even when
    // the caller wants only the transposed output.
    double* J = jacobian != nullptr ? jacobian : local;
    for (int k = 0; k < 9; ++k)
        for (int i = 0; i < 3; ++i)
            J[3 * k + i] = a * kSkewPattern[3 * k + i] + da * u[i] * S[k] + db * u[i] * Q[k] + b * dQ[3 * k + i];
    if (transposedJacobian != nullptr)
    {
        // Row k takes the negated row of the transposed entry.
        constexpr int kTransposed[9] = {0, 3, 6, 1, 4, 7, 2, 5, 8};
        // J is still being read while this output is written, so the two output arrays must not
        // overlap.
        for (int k = 0; k < 9; ++k)
            for (int i = 0; i < 3; ++i)
                transposedJacobian[3 * k + i] = -J[3 * kTransposed[k] + i];
    }
    return R;
}

Vector3d RotationToVector(const double R[9], double* jacobian)
{
    const double c = ((R[0] + R[4]) + R[8] - 1.0) * 0.5;
    // For a rotation by t about a unit axis, d is 2 sin t times that axis, hence the factor h = t
    // / (2 sin t). A quarter turn about z has c = 0 and d = (0, 0, 2), so h = pi/4 and the vector
    // is (0, 0, pi/2).
    const double d[3] = {R[7] - R[5], R[2] - R[6], R[3] - R[1]};
    const double sinSquared = 1.0 - c * c;
    double h, dh = 0.0, g = 0.0;
    double theta;
    const bool general = sinSquared >= kHalfTurnOrZero;
    if (general)
    {
        theta = std::acos(c);
        const double twoSine = 2.0 * std::sin(theta);
        h = theta / twoSine;
        // dh is the derivative of h by theta and g that of theta by the trace. Their product
        // carries a change of a diagonal entry into h. In the other branch both stay 0, which
        // drops that term from the derivative.
        dh = (twoSine - 2.0 * theta * std::cos(theta)) / (twoSine * twoSine);
        g = -0.5 / std::sqrt(sinSquared);
    }
    else
    {
        // Rounding can push c just past 1, where acos gives NaN; theta is then 0 and h is 0.5, the
        // limit of t / (2 sin t) at zero.
        theta = c >= -1.0 && c <= 1.0 ? std::acos(c) : 0.0;
        h = 0.5 / (1.0 - theta * theta / 6.0);
    }
    Vector3d v;
    if (c < 0.0 && sinSquared < kNearHalfTurn)
    {
        // By a half turn the skew part d vanishes and sin t, which h divides
        // by, is left with few digits: the axis comes from the symmetric
        // part instead, signed by what is left of d.
        double axis[3], angle = 0.0;
        RotationToAxisAngleD(R, axis, angle);
        // The angle is taken from c, not from the helper's output. Only the lower end needs
        // clamping because c is negative here.
        const double halfTurn = std::acos(c < -1.0 ? -1.0 : c);
        v = Vector3d{{axis[0] * halfTurn, axis[1] * halfTurn, axis[2] * halfTurn}};
    }
    else
        v = Vector3d{{h * d[0], h * d[1], h * d[2]}};
    if (jacobian != nullptr)
    {
        double skew[27] = {};
        skew[9 * 0 + 7] = h, skew[9 * 0 + 5] = -h;
        skew[9 * 1 + 2] = h, skew[9 * 1 + 6] = -h;
        skew[9 * 2 + 3] = h, skew[9 * 2 + 1] = -h;
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 9; ++k)
            {
                // The trace moves only with entries 0, 4 and 8, so only these columns get the term
                // through h; the off-diagonal columns hold the plus or minus h of d.
                const double trace = k == 0 || k == 4 || k == 8 ? dh * g * d[i] : 0.0;
                jacobian[9 * i + k] = trace + skew[9 * i + k];
            }
    }
    return v;
}

void RefreshCalibrationRotations(RotationCache& cache, const CalibrationBlock& calibration)
{
    cache.Rbc = RotationFromVector(calibration.ombc, cache.RbcJacobian.d, cache.RbcTransposedJacobian.d);
    cache.Rbg = RotationFromVector(calibration.ombg, nullptr, nullptr);

    // Rbg must be up to date by now, since the map is its product with the inverse. The inverse
    // goes to a local first, so a rejected gain matrix leaves the cached map untouched.
    Matrix33d inverse;
    if (InvertGainMatrix(calibration.Kg, inverse.m))
        cache.gyroscopeMap = Multiply(cache.Rbg, inverse);

    const double zero[3] = {0, 0, 0};
    cache.Rsb = RotationFromVector(zero, cache.RsbJacobian.d, cache.RsbTransposedJacobian.d);
    cache.poseRotations.truncate(0);
    cache.poseJacobians.truncate(0);
    cache.poseTransposedJacobians.truncate(0);
}

void ComputeCameraPose(const RotationCache& cache, const CalibrationBlock& calibration, const double* state,
                       bool initialised, float rotation[9], double translation[3])
{
    // The orientation comes from the cache but the position from the state vector, so the caller
    // must keep cache.Rsb in step with the state it passes.
    const bool fromState = initialised && state != nullptr;
    const double zero[3] = {-0.0, -0.0, -0.0};
    const Matrix33d Rsb = fromState ? cache.Rsb : RotationFromVector(zero, nullptr, nullptr);
    const double Tsb[3] = {fromState ? state[9] : 0.0, fromState ? state[10] : 0.0, fromState ? state[11] : 0.0};

    const Matrix33d Rwc = Multiply(Rsb, cache.Rbc);
    // Rwc maps camera to world; swapping the indices writes its transpose, the world-to-camera
    // rotation.
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            rotation[3 * r + k] = static_cast<float>(Rwc.m[3 * k + r]);
    const double* Rbc = cache.Rbc.m;
    const double* tbc = calibration.tbc;
    for (int r = 0; r < 3; ++r)
    {
        // Rbc is read by columns here, which applies its transpose. With both rotations the
        // identity, tbc = (0.1, 0, 0) and Tsb = (1, 0, 0), offset is -0.1 and moved is 1, so the
        // translation is -1.1: the camera centre at 1.1 maps to the origin.
        const double offset = -(Rbc[r] * tbc[0] + Rbc[3 + r] * tbc[1] + Rbc[6 + r] * tbc[2]);
        const double moved = static_cast<double>(rotation[3 * r]) * Tsb[0] +
                             static_cast<double>(rotation[3 * r + 1]) * Tsb[1] +
                             static_cast<double>(rotation[3 * r + 2]) * Tsb[2];
        translation[r] = offset - moved;
    }
}
}
