#pragma once
// Camera frames of printed markers for the frame-marker pipeline: the three
// kinds printed as textures (a frame marker: a black square whose ring of
// 20 x 20 cells carries 36 sampled cells of a 36-bit word; a simple-id
// marker: a 6 x 6 grid of a word inside a black border; a template marker:
// a grey pattern inside a black border), each on a white margin, rendered
// through WarpedFrames at known poses (640 x 480) with noise, blur, a
// lighting gradient and occlusion, and written in every pixel format the
// thresholder reads. The independent fact: each marker's outline corners
// projected with the true pose and calibration in double precision.
//
// Word bit i is the cell the pipeline samples as byte 35 - i: set means
// bright. The texture's top-left is the marker's model corner 0: the
// frame marker's ring runs clockwise from it (along the top, down the right
// side, back along the bottom, up the left side), the simple-id grid row by
// row from the top.
#include <array>
#include <cstdint>
#include <vector>

#include "tests/support/WarpedFrames.h"

namespace orvex::test
{
struct MarkerTexture
{
    std::vector<uint8_t> pixels;  // side x side texels, y down
    int32_t side = 0;
    // The black square's outer edges in texture coordinates (where the
    // bilinear texture crosses half way between black and white).
    double blackMin = 0, blackMax = 0;
};

constexpr uint8_t kMarkerBlack = 30;
constexpr uint8_t kMarkerWhite = 230;

// A frame marker: black square of 184 texels (border 12, cells of 8).
MarkerTexture FrameMarkerTexture(uint64_t word);
// The markers of an id as the pipeline reads them: its word printed with
// the kit's code mask.
MarkerTexture FrameMarkerTextureOfId(int32_t id);
MarkerTexture SimpleIdMarkerTextureOfId(int32_t id);
// A simple-id marker: black square of 128 texels (border 16, cells of 16).
MarkerTexture SimpleIdMarkerTexture(uint64_t word);
// A template marker: the pattern (width x height, scaled to the 96 texels
// inside a 16-texel border of a 128-texel black square).
MarkerTexture TemplateMarkerTexture(const std::vector<uint8_t>& pattern, int32_t width, int32_t height);

// The pose that shows the texture's black square widthPixels wide (facing
// the camera) with its centre at the image point, turned in its plane and
// tilted about its x axis.
WarpPose MarkerPose(const MarkerTexture& texture, const WarpCamera& camera, float widthPixels, float inPlaneDegrees,
                    float tiltDegrees, float centreX, float centreY);

struct PlacedMarker
{
    const MarkerTexture* texture;
    WarpPose pose;
};

struct MarkerFrameOptions
{
    int32_t noise = 3;
    bool blur = false;
    // Light falling off from the left edge to the right: the right edge
    // gets 1 / gradient of the left's light.
    float gradient = 1.0f;
    float occlusion = 0.0f;
    uint32_t seed = 1;
};

struct MarkerFrame
{
    GreyFrame grey;
    // Per marker, its black square's corners in the image: the top-left of
    // the texture first, then clockwise in the texture (x, y pairs).
    std::vector<std::array<double, 8>> corners;
};

// The black square's corners in the image under a pose (rotation rows, then
// translation), in MarkerFrame's order, in double precision.
std::array<double, 8> ProjectMarkerCorners(const MarkerTexture& texture, const float pose[12], const WarpCamera& camera);

MarkerFrame RenderMarkers(const std::vector<PlacedMarker>& markers, const WarpCamera& camera,
                          const MarkerFrameOptions& options);

// The frame's pixels in a kit pixel format (grey as R = G = B); the row
// stride in bytes is width x bytes per pixel plus padding bytes.
std::vector<uint8_t> InPixelFormat(const GreyFrame& frame, uint32_t format, int32_t padding, int32_t& stride);
// Every pixel format the thresholder reads.
const std::vector<uint32_t>& MarkerPixelFormats();
}
