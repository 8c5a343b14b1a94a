// Masks and parameters into the outline generator: bytes 0-6 give the block
// size (1-40 each way), the alpha tolerance, hole detection, extrusion (0-7),
// tolerance (-0.1 to 1.1) and offset (0-2); the rest are the pixels' alpha
// values, repeated to fill the block. Small blocks also go through the plain
// simplifier, which must remove the same points as the indexed one. Every
// outer path lies within the block once clipped.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Runtime/Sprites/SpriteOutlineGenerator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 8)
        return 0;
    const int w = data[0] % 40 + 1, h = data[1] % 40 + 1;
    const uint32_t alphaTolerance = data[2];
    const int holes = data[3];
    const uint32_t extrude = data[4] % 8;
    const float tolerance = static_cast<float>(data[5]) / 255.0f * 1.2f - 0.1f;
    const float offset = static_cast<float>(data[6]) / 127.0f;
    std::vector<uint8_t> pixels(static_cast<size_t>(w * h * 4), 0);
    for (size_t i = 0; i < static_cast<size_t>(w * h); ++i)
        pixels[i * 4 + 3] = data[7 + i % (size - 7)];
    SpriteOutlineGenerator indexed(SpriteOutlineGenerator::Search::Indexed);
    indexed.Generate(pixels.data(), w, h, alphaTolerance, holes, extrude, tolerance, offset);
    for (const OutlinePath& path : indexed.GetPaths())
    {
        if (path.sign != '+')
            continue;
        for (const OutlinePoint& p : path.points)
            if (p.x < 0.0f || p.y < 0.0f || p.x > static_cast<float>(w) || p.y > static_cast<float>(h))
                __builtin_trap();
    }
    if (w * h <= 400)
    {
        SpriteOutlineGenerator plain(SpriteOutlineGenerator::Search::Plain);
        plain.Generate(pixels.data(), w, h, alphaTolerance, holes, extrude, tolerance, offset);
        if (plain.GetPaths().size() != indexed.GetPaths().size())
            __builtin_trap();
        for (size_t i = 0; i < plain.GetPaths().size(); ++i)
        {
            const std::vector<OutlinePoint>& a = plain.GetPaths()[i].points;
            const std::vector<OutlinePoint>& b = indexed.GetPaths()[i].points;
            if (a.size() != b.size())
                __builtin_trap();
            for (size_t j = 0; j < a.size(); ++j)
                if (a[j].x != b[j].x || a[j].y != b[j].y)
                    __builtin_trap();
        }
    }
    return 0;
}
