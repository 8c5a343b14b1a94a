#pragma once
// Drawn grey textures for the natural-feature detector: seeded shapes
// (rectangles, discs, triangles) over a gradient with noise, and rotated,
// noisy copies of them. Header only: the tests, the benchmark and the
// vocabulary builder (which trains the built-in vocabulary on them) share it.
#include <cmath>
#include <cstdint>
#include <vector>

namespace orvex::test
{
// A small seeded generator (the same numbers for the same seed everywhere).
struct TextureRandom
{
    explicit TextureRandom(uint32_t seed) : state(seed * 2654435761u + 0x9E3779B9u) {}
    uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    int32_t below(int32_t n) { return n <= 0 ? 0 : static_cast<int32_t>(next() % static_cast<uint32_t>(n)); }
    uint32_t state;
};

// width x height pixels, rows packed.
inline std::vector<uint8_t> DrawTexture(int32_t width, int32_t height, uint32_t seed)
{
    TextureRandom random(seed);
    std::vector<int32_t> value(static_cast<size_t>(width) * height);
    const int32_t gx = random.below(61) - 30, gy = random.below(61) - 30, base = 90 + random.below(60);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            value[static_cast<size_t>(y) * width + x] = base + gx * x / (width > 0 ? width : 1) + gy * y / (height > 0 ? height : 1);
    // Each shape its own shading: a slope and, for half of them, stripes.
    struct Shape
    {
        int32_t kind, shade, cx, cy, size;
        double slopeX, slopeY;
        bool striped;
        double sx, sy;
    };
    std::vector<Shape> shapes(static_cast<size_t>(12 + width * height / 1500));
    for (Shape& shape : shapes)
    {
        shape.kind = random.below(3);
        shape.shade = random.below(256);
        shape.cx = random.below(width);
        shape.cy = random.below(height);
        shape.size = 4 + random.below(width / 8 + 8);
        shape.slopeX = (random.below(41) - 20) / 10.0;
        shape.slopeY = (random.below(41) - 20) / 10.0;
        shape.striped = random.below(2) == 0;
        const double stripeAngle = random.below(628) / 100.0, period = 4.0 + random.below(12);
        shape.sx = std::cos(stripeAngle) * 6.283185307 / period;
        shape.sy = std::sin(stripeAngle) * 6.283185307 / period;
    }
    // Later shapes cover earlier ones: painted from the last, each pixel
    // takes the first shade that reaches it (the shading, stripes above all,
    // is computed once per pixel instead of once per shape over it).
    std::vector<uint8_t> painted(value.size(), 0);
    for (size_t s = shapes.size(); s-- > 0;)
    {
        const Shape& shape = shapes[s];
        const int32_t size = shape.size, half = size / 2 + 1;
        const int32_t x0 = shape.cx - size, x1 = shape.cx + size, y0 = shape.cy - size, y1 = shape.cy + size;
        for (int32_t y = y0 < 0 ? 0 : y0; y <= y1 && y < height; ++y)
        {
            for (int32_t x = x0 < 0 ? 0 : x0; x <= x1 && x < width; ++x)
            {
                const size_t at = static_cast<size_t>(y) * width + x;
                if (painted[at])
                    continue;
                const int32_t dx = x - shape.cx, dy = y - shape.cy;
                bool inside = false;
                if (shape.kind == 0)
                    inside = dx >= -size && dx <= size && dy >= -half && dy <= half;
                else if (shape.kind == 1)
                    inside = dx * dx + dy * dy <= size * size;
                else
                    inside = dy >= -size && dy <= size && std::abs(dx) <= (dy + size) / 2;
                if (!inside)
                    continue;
                value[at] = shape.shade +
                            static_cast<int32_t>(shape.slopeX * dx + shape.slopeY * dy +
                                                 (shape.striped ? 30.0 * std::sin(shape.sx * x + shape.sy * y) : 0.0));
                painted[at] = 1;
            }
        }
    }
    std::vector<uint8_t> pixels(value.size());
    for (size_t i = 0; i < value.size(); ++i)
    {
        const int32_t v = value[i] + random.below(9) - 4;
        pixels[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
    return pixels;
}

// The texture turned by the angle (radians, counter-clockwise on screen)
// about its centre and scaled, bilinear; outside pixels take the value
// outside; noise of +-noise grey levels is added.
inline std::vector<uint8_t> RotateTexture(const std::vector<uint8_t>& source, int32_t width, int32_t height,
                                          double angle, double scale, int32_t noise, uint32_t seed,
                                          uint8_t outside = 128)
{
    TextureRandom random(seed);
    std::vector<uint8_t> out(static_cast<size_t>(width) * height);
    const double c = std::cos(angle) / scale, s = std::sin(angle) / scale;
    const double mx = (width - 1) / 2.0, my = (height - 1) / 2.0;
    for (int32_t y = 0; y < height; ++y)
    {
        for (int32_t x = 0; x < width; ++x)
        {
            const double dx = x - mx, dy = y - my;
            const double sx = mx + c * dx - s * dy, sy = my + s * dx + c * dy;
            int32_t v = outside;
            if (sx >= 0 && sy >= 0 && sx < width - 1 && sy < height - 1)
            {
                const int32_t ix = static_cast<int32_t>(sx), iy = static_cast<int32_t>(sy);
                const double fx = sx - ix, fy = sy - iy;
                const uint8_t* p = source.data() + static_cast<size_t>(iy) * width + ix;
                const double top = p[0] + (p[1] - p[0]) * fx, bottom = p[width] + (p[width + 1] - p[width]) * fx;
                v = static_cast<int32_t>(top + (bottom - top) * fy + 0.5);
            }
            if (noise > 0)
                v += random.below(2 * noise + 1) - noise;
            out[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
    }
    return out;
}
}
