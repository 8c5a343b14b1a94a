#pragma once
#include <cstdint>

#include "Tracking/Base/KitVector.h"

namespace VRIX
{
// Lens-distortion models; the record's model field holds the code. Any other
// code behaves as None in both directions.
enum DistortionModel : int32_t
{
    kDistortionNone = 0,
    kDistortionFieldOfView = 1,        // w = the first coefficient
    kDistortionRadial2 = 2,            // k1, k2
    kDistortionRadial2Tangential = 3,  // k1, k2, p1, p2
    kDistortionRadial3 = 4,            // k1, k2, k3
    kDistortionRadial3Tangential = 5,  // k1, k2, k3, p1, p2
    kDistortionRational = 6,           // k1 to k6
    kDistortionRationalTangential = 7  // all eight
};

struct Vec2
{
    float x;
    float y;
};

// A 4 x 4 matrix, row by row: element (row, column) at 4 * row + column.
struct ProjectionMatrix
{
    float m[16];
};

// The camera model every tracking node holds: size, focal length, principal
// point, up to eight distortion coefficients, values derived from them and
// two radius lookup tables. Plain data: copies duplicate the distortion table.
//
// undistort and distort work in normalised camera coordinates
// (x = (u - cx) / fx, y = (v - cy) / fy); they only read the record, so
// several threads may use one record while nobody changes it.
struct CameraCalibration
{
    static constexpr int kTableSize = 2048;
    static constexpr float kTableStep = 1.0f / 1024.0f;

    float width = 0, height = 0;
    float invWidth = 0, invHeight = 0;
    float focalX = 0, focalY = 0;
    float invFocalX = 0, invFocalY = 0;
    float principalX = 0, principalY = 0;
    // k1, k2, p1, p2, k3, k4, k5, k6; in model 1 the first is w.
    float distortion[8] = {};
    float intrinsic[9] = {};         // K, row by row
    float inverseIntrinsic[9] = {};  // K^-1, row by row
    float fovX = 0, fovY = 0;        // opening angles in radians
    bool valid = false;
    int32_t model = kDistortionNone;
    // Held at 2 while the tables of models 2 to 7 are built; read by nothing.
    int32_t iterationMethod = 0;
    uint64_t maxIterations = 5;        // most factor evaluations of an inverse iteration
    uint64_t secondaryIterations = 2;  // steps of undistortPair's second point
    float convergenceLow = 0.9995f;
    float convergenceHigh = 1.0005f;
    // Ratio undistorted / distorted radius at distorted radius i/1024; entry 0
    // is -1 while not built, 0 once built. Entries 1.. are unset until built.
    float undistortTable[kTableSize];
    // Ratio distorted / undistorted radius at undistorted radius i/1024; 2048
    // entries in model 1, empty otherwise; entry 0 marks built the same way.
    KitVector<float> distortTable;

    CameraCalibration() { undistortTable[0] = -1.0f; }
    CameraCalibration(const CameraCalibration& other) { assign(other); }
    CameraCalibration& operator=(const CameraCalibration& other) { return assign(other); }

    // Copies every field; the distortion table gets an allocation of exactly
    // the source's entry count (none when the source's is empty).
    CameraCalibration& assign(const CameraCalibration& other);
    // The same copy into a record that is assigned again and again: the
    // distortion table keeps its storage unless that is too small for the
    // source's entries. False (the table emptied, every other field copied)
    // when it cannot grow.
    bool assignReusingStorage(const CameraCalibration& other);

    // Stores the inputs, chooses the model from which coefficients are
    // non-zero, sizes the distortion table (2048 entries in model 1, none
    // otherwise), builds the tables, updates the derived values, sets valid.
    void setParameters(Vec2 size, Vec2 focalLength, Vec2 principalPoint, const float coefficients[8]);
    void buildLookupTables();
    void updateDerived();

    Vec2 undistort(Vec2 distorted) const;
    Vec2 distort(Vec2 undistorted) const;
    // Two nearby normalised points (a pixel and its neighbour, whose
    // directions span a patch): the first exactly as undistort gives it; in
    // the iterated models (2 to 7) the second starts from the first's final
    // correction (radial factor, and tangential offset where the model has
    // one) and takes exactly secondaryIterations steps, with no convergence
    // test (0: the first's correction as it is). Model 1 undistorts both
    // alone; any other model copies both.
    void undistortPair(Vec2 first, Vec2& firstOut, Vec2 second, Vec2& secondOut) const;

    // The OpenGL-style projection of the calibration's camera for a screen
    // turned by 90, 180 or 270 degrees (any other value: 0). The camera looks
    // along +z with y down, so the result's w is the point's z; depth maps
    // near to -1 and far to +1.
    static ProjectionMatrix getProjectionMatrix(const CameraCalibration& calibration, float nearPlane, float farPlane,
                                                int32_t rotationDegrees);

    bool undistortTableBuilt() const { return undistortTable[0] >= 0.0f; }
    bool distortTableBuilt() const { return !distortTable.empty() && distortTable[0] >= 0.0f; }

private:
    // Every field but the distortion table.
    void copyFixedPart(const CameraCalibration& other);
};

// The calibration of the same camera at another image size (a pyramid level,
// a tiny image): the principal point scaled per axis, both focal lengths by
// the wider side's factor, the derived values recomputed. Nothing for a size
// that is not positive or a calibration without one.
void ScaleCalibrationTo(CameraCalibration& calibration, int32_t width, int32_t height);

// A node's calibration taken to the image size it asked for (width × height;
// a zero side keeps it as it is): the camera's size must be that size or
// twice it on each side, else false and the calibration is left unscaled.
bool FitCalibrationToRequestedSize(CameraCalibration& calibration, int32_t width, int32_t height);
}
