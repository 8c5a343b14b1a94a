#pragma once
#include <cstdint>

// The marker pipeline's shared geometry: quaternions, model corners, the
// square-to-quadrilateral maps in float and fixed point, the pose from such a
// map, and 32.32 products and quotients. Matrices are row-major; a pose is
// 3 x 4 [R | t]; a quaternion is (x, y, z, w); quadrilateral corners run
// clockwise in the image (y down). Stateless.
namespace VRIX::FrameMarkers
{
bool rotationToQuaternion(const float rotation[9], float quaternion[4]);
void quaternionToRotation(const float quaternion[4], float rotation[9], bool normalise);

// Marker corners (-w/2, h/2), (w/2, h/2), (w/2, -h/2), (-w/2, -h/2) at z.
void makeMarkerCorners(float width, float height, float out[12], float z);
// The same in 16.16 with z = 0; the size is halved in place first.
void makeMarkerCornersFixed(int32_t size[2], int32_t out[12]);

// Whether every (x, y) lies within [minimum, maximum] (inclusive).
bool pointsInRange(const float* points, uint64_t count, const float minimum[2], const float maximum[2]);

// The centred unit square (-0.5, 0.5), (-0.5, -0.5), (0.5, -0.5), (0.5, 0.5)
// to the corners; false when degenerate.
bool homographyFromSquare(const float corners[8], float out[9]);
// source quadrilateral to destination quadrilateral; false when degenerate.
bool quadToQuadHomography(const float source[8], const float destination[8], float out[9]);
// The camera pose of a marker of the size from homographyFromSquare's map.
bool poseFromHomography(float pose[12], const float homography[9], const float inverseIntrinsics[9], float width,
                        float height);

// The unit square (0,0), (1,0), (1,1), (0,1) to the 32.32 quadrilateral;
// nothing written for a degenerate one.
void squareToQuadFixed(const int64_t quad[8], int64_t out[9]);
// The centred square to the 16.16 corners, normalised to out[8] = 1.0; all
// zeros for a degenerate quadrilateral.
bool homographyFromCornersFixed(const int32_t corners[8], int32_t out[9]);

void fixedToFloatMatrix3(float out[9], const int32_t in[9]);
void floatToFixedMatrix3(int32_t out[9], const float in[9]);

// 32.32 product over the full 128-bit range, truncated toward zero.
int64_t fixedMul64(int64_t a, int64_t b);
// 32.32 quotient: exact for |a| <= 0x7FFFFFFE (0 for b = 0), else through
// the 32.32 reciprocal of b.
int64_t fixedDiv64(int64_t a, int64_t b);
// 32.32 sum and difference, wrapping in two's complement: a hostile
// calibration or point may overflow them, which must not be undefined.
inline int64_t fixedAdd64(int64_t a, int64_t b)
{
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline int64_t fixedSub64(int64_t a, int64_t b)
{
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
}
