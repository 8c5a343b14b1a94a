#pragma once
#include <cstdint>

#include "Tracking/Base/KitVector.h"

// The filter's rotation arithmetic. Matrices are row-major (entry (r, c) is
// element 3r + c), [w]x is the skew matrix with [w]x v = w x v, and a matrix
// named XY maps coordinates of frame Y into frame X (Rsb: body into world,
// Rbc: camera into body). A rotation vector's angle is its length.
//
// Derivatives are dense arrays of 27 doubles:
// - matrix by vector (RotationFromVector): 9 rows by 3 columns, element
//   3k + i = dR_k / dw_i, k the row-major index of the matrix entry;
// - vector by matrix (RotationToVector): 3 rows by 9 columns, element
//   9i + k = dv_i / dR_k;
// - transposed: the 9 x 3 layout, element 3k + i = -d(R^T)_k / dw_i (the
//   derivative of the inverse rotation by its own vector, taken at -w).
// The derivative of [w]x by w, the constant pattern that both derivatives
// of a zero vector equal, is RotationFromVector's at w = 0.
namespace VRIX::SensorFusion
{
struct Matrix33d
{
    double m[9];
};

struct Vector3d
{
    double v[3];
};

struct RotationDerivative
{
    double d[27];
};

// c = a b.
Matrix33d Multiply(const Matrix33d& a, const Matrix33d& b);
// The inverse of a 3 x 3 matrix from its cofactors over its determinant,
// and the determinant; false (the inverse not written) when the
// determinant's magnitude is below 1e-12 or not a number: the calibration's
// gain matrices, which stay near the identity unless an estimate has gone
// wild.
bool InvertGainMatrix(const double matrix[9], double inverse[9], double* determinant = nullptr);

// R = I + (sin t / t)[w]x + ((1 - cos t) / t^2)[w]x^2 with t = |w|, and its
// exact derivatives when their outputs are given (either may be null). A
// vector whose squared length is not above 0 gives I and the constant
// pattern for both; there is no small-angle series.
Matrix33d RotationFromVector(const double vector[3], double* jacobian, double* transposedJacobian);

// The rotation vector of a rotation matrix, (t / (2 sin t)) (R21 - R12, R02 -
// R20, R10 - R01) with t the acos of the cosine (trace - 1) / 2, and its
// derivative by the nine entries when the output is given (may be null).
// Where 1 - cos^2 is below 1e-20 (single precision, widened) the factor is
// the series 0.5 / (1 - t^2 / 6) and the derivative only its skew term.
// Within about 1e-3 of a half turn (cosine below 0, 1 - cos^2 below 1e-6)
// the vector is the axis of the symmetric part times t: the skew part
// vanishes there, and the factor's sine keeps too few digits.
Vector3d RotationToVector(const double rotation[9], double* jacobian);

// The calibration block in the filter core's order: the gyroscope's
// rotation vector, the accelerometer and gyroscope gain matrices, the
// camera position in the body frame and the camera-body rotation vector.
struct CalibrationBlock
{
    double ombg[3];
    double Ka[9];
    double Kg[9];
    double tbc[3];
    double ombc[3];
};

// The rotations the filter derives from its state and calibration, in the
// core's order; the last three lists hold one entry per augmented pose.
struct RotationCache
{
    Matrix33d Rbc;
    Matrix33d Rbg;
    // Rbg Kg^-1: raw gyroscope readings into body rates.
    Matrix33d gyroscopeMap;
    RotationDerivative RbcTransposedJacobian;
    RotationDerivative RbcJacobian;
    Matrix33d Rsb;
    RotationDerivative RsbTransposedJacobian;
    RotationDerivative RsbJacobian;
    KitVector<Matrix33d> poseRotations;
    KitVector<RotationDerivative> poseJacobians;
    KitVector<RotationDerivative> poseTransposedJacobians;
};

// Rbc with both derivatives, Rbg and the gyroscope map from the block; Rsb
// back to I with the constant pattern for its derivatives; the per-pose
// lists emptied, their storage kept. A gyroscope gain matrix whose
// determinant is below 1e-12 in magnitude keeps the previous map, which
// its inverse would fill with infinities.
void RefreshCalibrationRotations(RotationCache& cache, const CalibrationBlock& calibration);

// The world-to-camera pose of the camera (x_c = R X + t) from the body pose
// and the camera-body calibration: R = (Rsb Rbc)^T, narrowed to floats, and
// t = -Rbc^T tbc - R Tsb, the product with the narrowed R. The body position
// Tsb is state[9..11] once the filter is initialised; before that the body
// sits at the origin with Rsb = I (state may then be null).
void ComputeCameraPose(const RotationCache& cache, const CalibrationBlock& calibration, const double* state,
                       bool initialised, float rotation[9], double translation[3]);
}
