#pragma once
#include <cstdint>

// A quadrilateral's corner moved to the sub-pixel crossing of the two marker
// edges that meet there, measured on the camera image: edge points sampled
// along both sides (16.16 search), a line fitted to each side, the lines
// intersected. The float form serves the id stages and the follower, the
// 16.16 form the template candidates.
namespace VRIX
{
class SharedImage;
}

namespace VRIX::FrameMarkers
{
class ConversionHelper;

// p the corner, q the vector to the previous corner, r to the next one;
// threshold the intensity of the edge (0..255). On success p is the
// refined corner; on failure it is left as it was. Sides whose lines cross
// outside the 16.16 range (nearly parallel) fail like parallel ones.
bool refineCorner(float p[2], const float q[2], const float r[2], const SharedImage& image,
                  ConversionHelper* helper, int32_t threshold);
bool refineCornerFixed(int32_t p[2], const int32_t q[2], const int32_t r[2], const SharedImage& image,
                       ConversionHelper* helper, int32_t threshold);
// The four integer corners refined in 16.16 into `refined` (a failed corner
// keeps its own position); the last corner's result.
bool refineQuadCornersFixed(const int32_t corners[4][2], int32_t refined[4][2], const SharedImage& image,
                            ConversionHelper* helper, int32_t threshold);

// n edge points (16.16) along a side from start, stepping across it until
// the intensity crosses the threshold; false when a sample or step leaves
// the image or no crossing comes within six steps.
bool searchEdgeAlong(const int32_t start[2], const int32_t side[2], const int32_t across[2],
                     const SharedImage& image, ConversionHelper* helper, int32_t threshold, int32_t (*out)[2],
                     int32_t n);
// The line a x + b y + c = 0 (16.16, (a, b) of unit length) of n >= 2 points.
void fitLineFixed(const int32_t (*points)[2], int32_t n, int32_t line[3]);
// Bilinear intensity at a 16.16 position (the pixel itself on the last row
// or column); 0 for a format without a grey rule.
int32_t sampleIntensityFixed(const SharedImage& image, const int32_t position[2], ConversionHelper* helper);
}
