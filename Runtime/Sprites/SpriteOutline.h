#pragma once
#include <cstdint>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Utilities/dynamic_array.h"

class Sprite;
class Texture2D;

typedef dynamic_array<dynamic_array<Vector2f>> SpriteOutlinePaths;

// Outlines of the opaque pixels of a rectangle of a texture, in units of
// pixelsToUnits around the pivot (pivotOffset pixels from the rectangle's
// centre). The rectangle is widened to whole pixels and may reach one pixel
// past the texture. extrude 0 is taken as 1 and at most 32 is used; detail
// in [0, 1] keeps that share of the points, a negative detail chooses by
// area. Nothing changes in paths without a texture or for a rectangle
// outside it; a texture whose pixels cannot be read logs an error.
void GenerateSpriteOutline(PPtr<Texture2D> texture, const Rectf& rect, const Vector2f& pivotOffset,
                           uint32_t alphaTolerance, int holeDetection, uint32_t extrude, float pixelsToUnits,
                           float detail, SpriteOutlinePaths& paths);

// The 2D polygon collider's shape of a sprite: its outline without extra
// growth, shifted by offset (sprite units).
void GetSpriteOutlineForCollider(SpriteOutlinePaths& paths, const Sprite& sprite, const Vector2f& offset,
                                 uint32_t alphaTolerance, int holeDetection, float detail);
