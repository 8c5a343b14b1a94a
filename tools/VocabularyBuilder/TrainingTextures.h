#pragma once
// Drawn grey textures for the natural-feature detector: seeded shapes
// (rectangles, discs, triangles) over a gradient with noise, and rotated,
// noisy copies of them. Header only: the vocabulary builder trains the
// built-in vocabulary on them, and the tests and benchmarks detect in the
// same textures.
#include <cmath>
#include <cstdint>
#include <vector>

namespace orvex::training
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

// A card with little texture, as a toy box's printed side may be: soft
// gradients, blurred blobs, three flat shapes (a disc, a triangle, a
// rectangle) and two lines of blocky text, softened by a blur of a few
// pixels. width x height pixels, rows packed.
inline std::vector<uint8_t> DrawLowTextureCard(int32_t width, int32_t height, uint32_t seed)
{
    TextureRandom random(seed);
    std::vector<double> value(static_cast<size_t>(width) * height);
    const double gx = (random.below(61) - 30) / 1.0, gy = (random.below(61) - 30) / 1.0, base = 120 + random.below(30);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            value[static_cast<size_t>(y) * width + x] = base + gx * x / width + gy * y / height;
    // Blobs: wide Gaussian bumps and dents.
    for (int32_t b = 0; b < 5; ++b)
    {
        const double cx = random.below(width), cy = random.below(height);
        const double radius = width * (0.08 + random.below(10) / 100.0), amplitude = random.below(61) - 30;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
            {
                const double d2 = ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (radius * radius);
                value[static_cast<size_t>(y) * width + x] += amplitude * std::exp(-d2);
            }
    }
    // Three flat shapes.
    const auto fill = [&](auto inside, double shade) {
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                if (inside(x / static_cast<double>(width), y / static_cast<double>(height)))
                    value[static_cast<size_t>(y) * width + x] = shade;
    };
    const double aspect = static_cast<double>(width) / height;
    fill([&](double u, double v) { return (u - 0.2) * (u - 0.2) * aspect * aspect + (v - 0.3) * (v - 0.3) < 0.018; },
         60 + random.below(20));
    fill([](double u, double v) { return v > 0.12 && v < 0.5 && std::fabs(u - 0.5) < (v - 0.12) * 0.4; },
         210 + random.below(20));
    fill([](double u, double v) { return u > 0.68 && u < 0.9 && v > 0.15 && v < 0.42; }, 90 + random.below(20));
    // Two lines of text in a 5 x 7 font of blocks: "TOY BOX" and "PLAY 123".
    static const char* const kGlyphs[][7] = {
        {"11111", "00100", "00100", "00100", "00100", "00100", "00100"},  // T
        {"01110", "10001", "10001", "10001", "10001", "10001", "01110"},  // O
        {"10001", "10001", "01010", "00100", "00100", "00100", "00100"},  // Y
        {"11110", "10001", "10001", "11110", "10001", "10001", "11110"},  // B
        {"10001", "01010", "00100", "00100", "00100", "01010", "10001"},  // X
        {"11110", "10001", "10001", "11110", "10000", "10000", "10000"},  // P
        {"10000", "10000", "10000", "10000", "10000", "10000", "11111"},  // L
        {"01110", "10001", "10001", "11111", "10001", "10001", "10001"},  // A
        {"00100", "01100", "00100", "00100", "00100", "00100", "01110"},  // 1
        {"01110", "10001", "00001", "00110", "01000", "10000", "11111"},  // 2
        {"11110", "00001", "00001", "01110", "00001", "00001", "11110"},  // 3
    };
    const int32_t lines[2][8] = {{0, 1, 2, -1, 3, 1, 4, -2}, {5, 6, 7, 2, -1, 8, 9, 10}};
    const int32_t cell = width / 64 > 1 ? width / 64 : 1;
    for (int32_t line = 0; line < 2; ++line)
    {
        const int32_t top = static_cast<int32_t>(height * (0.62 + 0.18 * line));
        const int32_t left = static_cast<int32_t>(width * 0.12);
        for (int32_t c = 0; c < 8 && lines[line][c] != -2; ++c)
        {
            if (lines[line][c] < 0)
                continue;
            for (int32_t gyRow = 0; gyRow < 7; ++gyRow)
                for (int32_t gxCol = 0; gxCol < 5; ++gxCol)
                    if (kGlyphs[lines[line][c]][gyRow][gxCol] == '1')
                        for (int32_t dy = 0; dy < cell; ++dy)
                            for (int32_t dx = 0; dx < cell; ++dx)
                            {
                                const int32_t x = left + (c * 6 + gxCol) * cell + dx, y = top + gyRow * cell + dy;
                                if (x >= 0 && x < width && y >= 0 && y < height)
                                    value[static_cast<size_t>(y) * width + x] = 35;
                            }
        }
    }
    // Softened: a box blur of about a hundredth of the width, twice.
    const int32_t r = width / 100 > 1 ? width / 100 : 1;
    std::vector<double> blurred(value.size());
    // One pass along x or along y, clamped at the edges.
    const auto boxPass = [&](const std::vector<double>& from, std::vector<double>& to, bool alongX) {
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
            {
                double sum = 0;
                for (int32_t d = -r; d <= r; ++d)
                {
                    const int32_t at = (alongX ? x : y) + d, last = (alongX ? width : height) - 1;
                    const int32_t c = at < 0 ? 0 : at > last ? last : at;
                    sum += from[alongX ? static_cast<size_t>(y) * width + c : static_cast<size_t>(c) * width + x];
                }
                to[static_cast<size_t>(y) * width + x] = sum / (2 * r + 1);
            }
    };
    for (int pass = 0; pass < 2; ++pass)
    {
        boxPass(value, blurred, true);
        boxPass(blurred, value, false);
    }
    std::vector<uint8_t> pixels(value.size());
    for (size_t i = 0; i < value.size(); ++i)
    {
        const double v = value[i] + random.below(3) - 1;
        pixels[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v + 0.5));
    }
    return pixels;
}
}
