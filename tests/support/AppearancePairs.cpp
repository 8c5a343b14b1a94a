/*
 * Draws a random texture once, when the scene is built, and then turns it into small grey images
 * for the poses a test passes in. render() reads the texture and the camera and changes neither,
 * so two calls differ only through their poses. A pair is made by rendering one pose and then the
 * pose MovedPose() derives from it, while corners() gives the target's outline at a width of 1.
 */
#include "tests/support/AppearancePairs.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace orvex::test
{
AppearanceScene::AppearanceScene(uint32_t seed)
{
    // Blobs of 5-10 texels (2-5 pixels at the warp level), light and dark, over mid grey.
    std::vector<double> value(static_cast<size_t>(textureWidth) * textureHeight, 128.0);
    // The + 1 keeps seed 0 from starting at state 0. Unsigned arithmetic wraps at 2^32, and next()
    // returns the top 24 bits over 2^24, so a draw lies in [0, 1) and never reaches 1.
    uint32_t state = seed * 2654435761u + 1u;
    auto next = [&state]() {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / 16777216.0;
    };
    for (int32_t b = 0; b < 30; ++b)
    {
        const double bx = next() * textureWidth, by = next() * textureHeight;
        const double radius = 5.0 + 5.0 * next();
        const double amplitude = (next() < 0.5 ? -1.0 : 1.0) * (60.0 + 60.0 * next());
        for (int32_t y = 0; y < textureHeight; ++y)
            for (int32_t x = 0; x < textureWidth; ++x)
            {
                const double d2 = (x - bx) * (x - bx) + (y - by) * (y - by);
                value[static_cast<size_t>(y) * textureWidth + x] += amplitude * std::exp(-d2 / (2 * radius * radius));
            }
    }
    texture.resize(value.size());
    // Overlapping blobs can add up past the byte range (128 + 110 + 110 = 348), so values are
    // clamped before the cast, which would otherwise wrap.
    for (size_t i = 0; i < value.size(); ++i)
        texture[i] = static_cast<uint8_t>(std::lround(std::fmin(std::fmax(value[i], 0.0), 255.0)));
}

void AppearanceScene::render(const WarpPose& pose, VRIX::ImageBuffer& image) const
{
    // Rendered at four times the size and averaged over 4 x 4 blocks, so a
    // small image is an area sample of the texture (no aliasing between two
    // views of it).
    constexpr int32_t kFactor = 4;
    WarpOptions options;
    options.noise = 0;
    options.clutter = false;
    // Pixel centres lie on whole coordinates, so the principal point is moved to the pixel's edge,
    // scaled and moved back: 19.53125 becomes 20.03125 * 4 - 0.5 = 79.625. Scaling cx alone would
    // give 78.125 and shift the image by 1.5 fine pixels.
    WarpCamera fine{camera.width * kFactor, camera.height * kFactor, camera.fx * kFactor, camera.fy * kFactor,
                    (camera.cx + 0.5f) * kFactor - 0.5f, (camera.cy + 0.5f) * kFactor - 0.5f};
    const GreyFrame frame = RenderTargets({PlacedTarget{&texture, textureWidth, textureHeight, pose}}, fine, options);
    image.resize(VRIX::KitSize{camera.width, camera.height}, 16);
    for (int32_t y = 0; y < camera.height; ++y)
        for (int32_t x = 0; x < camera.width; ++x)
        {
            int32_t sum = 0;
            for (int32_t v = 0; v < kFactor; ++v)
                for (int32_t u = 0; u < kFactor; ++u)
                    sum += frame.pixels[static_cast<size_t>(y * kFactor + v) * frame.width + x * kFactor + u];
            // Adding half the divisor rounds to nearest: a sum of 2040 gives 2048 / 16 = 128. The
            // largest sum, 16 * 255, still gives 255.
            image.row(y)[x] = static_cast<uint8_t>((sum + kFactor * kFactor / 2) / (kFactor * kFactor));
        }
}

void AppearanceScene::corners(float out[12]) const
{
    const float hx = 0.5f, hy = 0.5f * static_cast<float>(textureHeight) / static_cast<float>(textureWidth);
    const float c[12] = {-hx, -hy, 0, hx, -hy, 0, hx, hy, 0, -hx, hy, 0};
    std::memcpy(out, c, sizeof(c));
}

WarpPose MovedPose(const WarpPose& pose, int32_t axis, float degrees, float dx, float dy, float dz)
{
    const double a = degrees * 3.14159265358979 / 180.0, c = std::cos(a), s = std::sin(a);
    double r[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // The two axes that turn, taken in cyclic order so the sign is right-handed for x, y and z
    // alike: axis 1 gives i = 2 and j = 0, which puts the sine in r[2] and its negative in r[6].
    const int32_t i = (axis + 1) % 3, j = (axis + 2) % 3;
    r[3 * i + i] = c;
    r[3 * i + j] = -s;
    r[3 * j + i] = s;
    r[3 * j + j] = c;
    WarpPose out;
    // X' = D (R X + t - t) + t + shift: turned about the target centre.
    for (int32_t row = 0; row < 3; ++row)
    {
        for (int32_t col = 0; col < 3; ++col)
            out.m[3 * row + col] = static_cast<float>(r[3 * row] * pose.m[col] + r[3 * row + 1] * pose.m[3 + col] +
                                                      r[3 * row + 2] * pose.m[6 + col]);
    }
    out.m[9] = pose.m[9] + dx;
    out.m[10] = pose.m[10] + dy;
    out.m[11] = pose.m[11] + dz;
    return out;
}
}
