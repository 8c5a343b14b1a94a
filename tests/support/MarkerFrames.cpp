/*
 * Paints marker textures, renders them at given poses and reports where their outline corners fall
 * in the image. Each texture starts in Blank as a black square on a white margin, and the code or
 * pattern is then painted inside it. blackMin and blackMax tie the steps together: MarkerPose
 * scales and centres by them, and ProjectMarkerCorners projects them. RenderMarkers leaves the
 * drawing to RenderTargets, then applies light and noise itself and projects the corners from the
 * same poses. InPixelFormat turns the finished grey image into the bytes of one pixel format.
 */
#include "tests/support/MarkerFrames.h"

#include <algorithm>
#include <cmath>

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/FrameMarkers/MarkerDetectors.h"

namespace orvex::test
{
namespace
{
constexpr int32_t kMargin = 24;

MarkerTexture Blank(int32_t black)
{
    MarkerTexture texture;
    texture.side = black + 2 * kMargin;
    texture.pixels.assign(static_cast<size_t>(texture.side) * texture.side, kMarkerWhite);
    for (int32_t y = 0; y < black; ++y)
        for (int32_t x = 0; x < black; ++x)
            texture.pixels[static_cast<size_t>(y + kMargin) * texture.side + x + kMargin] = kMarkerBlack;
    // Texel centres sit on whole coordinates, so an edge lies half way between two of them. For
    // black = 184 the side is 232, the black texels run from 24 to 207 and the edges are 23.5 and
    // 207.5.
    texture.blackMin = kMargin - 0.5;
    texture.blackMax = kMargin + black - 0.5;
    return texture;
}

// Fills a cell (row, column) of size texels at the offset inside the black square.
void Cell(MarkerTexture& texture, int32_t offset, int32_t size, int32_t row, int32_t column, uint8_t value)
{
    for (int32_t y = 0; y < size; ++y)
        for (int32_t x = 0; x < size; ++x)
            texture.pixels[static_cast<size_t>(kMargin + offset + row * size + y) * texture.side + kMargin + offset +
                           column * size + x] = value;
}

// Sample 0 is bit 35 and sample 35 is bit 0; sample must stay within 0 to 35 or the shift count
// leaves the word's range.
bool Bright(uint64_t word, int32_t sample)
{
    return ((word >> (35 - sample)) & 1u) != 0;
}
}

MarkerTexture FrameMarkerTexture(uint64_t word)
{
    // The sizes must add up to the black square: 20 cells of 8 plus two borders of 12 make 184.
    constexpr int32_t kBlack = 184, kBorder = 12, kCell = 8, kCells = 20;
    MarkerTexture texture = Blank(kBlack);
    // The inside of the ring is white; the ring's cells are black but for
    // the sampled ones of bright bits.
    for (int32_t row = 1; row < kCells - 1; ++row)
        for (int32_t column = 1; column < kCells - 1; ++column)
            Cell(texture, kBorder, kCell, row, column, kMarkerWhite);
    for (int32_t k = 0; k < 9; ++k)
    {
        // Samples take every second cell, so a black cell separates neighbours and the ring's
        // corners stay black. For k = 1, along is 3: samples 1, 10, 19 and 28 go to top column 3,
        // right row 3, bottom column 16 and left row 16.
        const int32_t along = 1 + 2 * k;
        const uint8_t sides[4] = {Bright(word, k) ? kMarkerWhite : kMarkerBlack,
                                  Bright(word, 9 + k) ? kMarkerWhite : kMarkerBlack,
                                  Bright(word, 18 + k) ? kMarkerWhite : kMarkerBlack,
                                  Bright(word, 27 + k) ? kMarkerWhite : kMarkerBlack};
        Cell(texture, kBorder, kCell, 0, along, sides[0]);                          // rightward along the top
        Cell(texture, kBorder, kCell, along, kCells - 1, sides[1]);                 // down the right side
        Cell(texture, kBorder, kCell, kCells - 1, kCells - 1 - along, sides[2]);    // leftward along the bottom
        Cell(texture, kBorder, kCell, kCells - 1 - along, 0, sides[3]);             // up the left side
    }
    return texture;
}

MarkerTexture SimpleIdMarkerTexture(uint64_t word)
{
    constexpr int32_t kBlack = 128, kBorder = 16, kCell = 16;
    MarkerTexture texture = Blank(kBlack);
    // Six cells of 16 plus two borders of 16 fill the 128 texels. Sample 8, for example, is bit 27
    // and lands in row 1, column 2.
    for (int32_t n = 0; n < 36; ++n)
        Cell(texture, kBorder, kCell, n / 6, n % 6, Bright(word, n) ? kMarkerWhite : kMarkerBlack);
    return texture;
}

MarkerTexture FrameMarkerTextureOfId(int32_t id)
{
    return FrameMarkerTexture(VRIX::FrameMarkers::EncodeMarkerId(id));
}

MarkerTexture SimpleIdMarkerTextureOfId(int32_t id)
{
    return SimpleIdMarkerTexture(VRIX::FrameMarkers::EncodeMarkerId(id));
}

MarkerTexture TemplateMarkerTexture(const std::vector<uint8_t>& pattern, int32_t width, int32_t height)
{
    constexpr int32_t kBlack = 128, kBorder = 16, kInside = 96;
    MarkerTexture texture = Blank(kBlack);
    for (int32_t y = 0; y < kInside; ++y)
        for (int32_t x = 0; x < kInside; ++x)
        {
            // Nearest-neighbour scaling by integer division: with width 32, texels 0 to 2 read
            // pattern column 0 and texel 95 reads column 31. The pattern must hold width x height
            // bytes, and its greys are copied unchanged.
            const int32_t px = x * width / kInside, py = y * height / kInside;
            texture.pixels[static_cast<size_t>(kMargin + kBorder + y) * texture.side + kMargin + kBorder + x] =
                pattern[static_cast<size_t>(py) * width + px];
        }
    return texture;
}

WarpPose MarkerPose(const MarkerTexture& texture, const WarpCamera& camera, float widthPixels, float inPlaneDegrees,
                    float tiltDegrees, float centreX, float centreY)
{
    // The target's unit is the texture's side; the black square is part of it.
    const double black = (texture.blackMax - texture.blackMin) / texture.side;
    // Pinhole relation solved for depth: with fx = 600, a black share of 184 / 232 and 100 pixels
    // wanted, the distance is about 4.76 texture sides. A tilted marker therefore does not keep
    // exactly this width.
    const double distance = camera.fx * black / widthPixels;
    // The square's centre sits off the texture's centre by half a texel.
    WarpPose pose = TargetPose(inPlaneDegrees, tiltDegrees, static_cast<float>(distance));
    // For a side of 232 the black centre is 115.5 against 116, so mid is -0.5 / 232. Y takes the
    // opposite sign because texture rows run down while the target's y runs up.
    const double mid = ((texture.blackMin + texture.blackMax) / 2 - texture.side / 2.0) / texture.side;
    const double X = mid, Y = -mid;
    // The depth of the black centre after rotation. It has to be known before the sideways shift
    // is solved, since the wanted image point is scaled back by it; changing only m[9] and m[10]
    // afterwards leaves that depth as it was.
    const double cz = pose.m[6] * X + pose.m[7] * Y + distance;
    const double wantX = (centreX - camera.cx) / camera.fx * cz, wantY = (centreY - camera.cy) / camera.fy * cz;
    pose.m[9] = static_cast<float>(wantX - (pose.m[0] * X + pose.m[1] * Y));
    pose.m[10] = static_cast<float>(wantY - (pose.m[3] * X + pose.m[4] * Y));
    return pose;
}

std::array<double, 8> ProjectMarkerCorners(const MarkerTexture& texture, const float pose[12], const WarpCamera& camera)
{
    const double lo = texture.blackMin, hi = texture.blackMax, half = texture.side / 2.0;
    const double texel[4][2] = {{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}};
    std::array<double, 8> corners{};
    for (int k = 0; k < 4; ++k)
    {
        // Same target units as in MarkerPose: origin at the texture's middle, one unit per side.
        // The marker is flat (Z = 0), so the third rotation column, pose[2], pose[5] and pose[8],
        // plays no part.
        const double X = (texel[k][0] - half) / texture.side, Y = (half - texel[k][1]) / texture.side;
        const double cx = pose[0] * X + pose[1] * Y + pose[9];
        const double cy = pose[3] * X + pose[4] * Y + pose[10];
        const double cz = pose[6] * X + pose[7] * Y + pose[11];
        corners[2 * k] = camera.fx * cx / cz + camera.cx;
        corners[2 * k + 1] = camera.fy * cy / cz + camera.cy;
    }
    return corners;
}

MarkerFrame RenderMarkers(const std::vector<PlacedMarker>& markers, const WarpCamera& camera,
                          const MarkerFrameOptions& options)
{
    std::vector<PlacedTarget> placed;
    // Holds a pointer to each texture's pixels, not a copy, so the textures must stay alive
    // through the rendering.
    for (const PlacedMarker& marker : markers)
        placed.push_back({&marker.texture->pixels, marker.texture->side, marker.texture->side, marker.pose});
    WarpOptions warp;
    // Noise is left out here because it has to come after the light falloff below; otherwise the
    // darker side would get weaker noise.
    warp.noise = 0;
    warp.blur = options.blur;
    warp.occlusion = options.occlusion;
    warp.clutter = false;
    warp.seed = options.seed;
    MarkerFrame frame;
    frame.grey = RenderTargets(placed, camera, warp);
    // The light falls off across the frame, then the sensor's noise.
    uint32_t state = options.seed * 2654435761u + 1;
    for (int32_t y = 0; y < frame.grey.height; ++y)
        for (int32_t x = 0; x < frame.grey.width; ++x)
        {
            // With gradient 2 the factor runs from 1.0 in the first column to 0.5 in the last;
            // gradient 1 leaves the image unchanged.
            const double light = 1.0 - (1.0 - 1.0 / options.gradient) * x / (frame.grey.width - 1);
            double v = frame.grey.pixels[static_cast<size_t>(y) * frame.grey.width + x] * light;
            if (options.noise > 0)
            {
                // The state advances once per pixel in row order, so a seed repeats its frame
                // exactly. The shift drops the low bits, which vary least in such a generator.
                // Noise 3 takes the remainder by 7 and yields -3 to 3.
                state = state * 1664525u + 1013904223u;
                v += static_cast<int32_t>((state >> 8) % static_cast<uint32_t>(2 * options.noise + 1)) - options.noise;
            }
            frame.grey.pixels[static_cast<size_t>(y) * frame.grey.width + x] =
                static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
        }
    // Corners are computed from the pose alone, so they are given even where a marker is occluded
    // or runs out of the frame.
    for (const PlacedMarker& marker : markers)
        frame.corners.push_back(ProjectMarkerCorners(*marker.texture, marker.pose.m, camera));
    return frame;
}

std::vector<uint8_t> InPixelFormat(const GreyFrame& frame, uint32_t format, int32_t padding, int32_t& stride)
{
    const int32_t bytes = static_cast<int32_t>(VRIX::KitPixelFormatBitsPerPixel(format) / 8);
    stride = frame.width * bytes + padding;
    // The loops write width x bytes of each row, so the padding keeps this fill value.
    std::vector<uint8_t> out(static_cast<size_t>(stride) * frame.height, 0xA5);
    for (int32_t y = 0; y < frame.height; ++y)
        for (int32_t x = 0; x < frame.width; ++x)
        {
            const uint8_t g = frame.pixels[static_cast<size_t>(y) * frame.width + x];
            uint8_t* p = out.data() + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * bytes;
            if (format == VRIX::kPixelFormatRGB565)
            {
                // Low byte first: grey 200 gives 25, 50 and 25 for the three fields, 0xCE59
                // together, stored as 0x59 and then 0xCE.
                const uint16_t pixel = static_cast<uint16_t>(((g >> 3) << 11) | ((g >> 2) << 5) | (g >> 3));
                p[0] = static_cast<uint8_t>(pixel & 0xFF);
                p[1] = static_cast<uint8_t>(pixel >> 8);
            }
            else
                for (int32_t b = 0; b < bytes; ++b)
                    p[b] = g;
        }
    return out;
}

const std::vector<uint32_t>& MarkerPixelFormats()
{
    static const std::vector<uint32_t> formats = {
        VRIX::kPixelFormatGrayscale, VRIX::kPixelFormatRGB565,   VRIX::kPixelFormatRGB888,
        VRIX::kPixelFormatUnnamed24, VRIX::kPixelFormatRGB8888,  VRIX::kPixelFormatBGRA8888,
        VRIX::kPixelFormatARGB8888,  VRIX::kPixelFormatABGR8888};
    return formats;
}
}
