#pragma once
// The unit square around the origin (uv 0..1) that sprite tests and
// benchmarks draw; the index list is each caller's own.
#include "Runtime/Sprites/Sprite.h"

namespace orvex::test
{
inline void AddUnitSquareVertices(SpriteRenderData& data)
{
    const float corners[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
    for (const auto& c : corners)
    {
        SpriteVertex v;
        v.pos = Vector3f(c[0], c[1], 0);
        v.uv = Vector2f(c[0] + 0.5f, c[1] + 0.5f);
        data.vertices.push_back(v);
    }
}
} // namespace orvex::test
