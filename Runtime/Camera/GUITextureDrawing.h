#pragma once
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Rect.h"

class Texture;
namespace Orvex
{
class Material;
}

// Draws texture into rect, in the pixel space the current projection sets
// up, tinted by color (the vertex colour): texture coordinate v 1 at rect.y
// and 0 at rect.y + rect.height, so a negative height draws it upright in
// y-up pixel space. Through immediate mode with the first pass of the
// material's shader, or of the built-in "Internal-GUITexture.shader" without
// one, the texture bound as _MainTex. Nothing without a device, a texture or
// a shader.
void DrawGUITexture(const Rectf& rect, Texture* texture, const ColorRGBA32& color,
                    Orvex::Material* material = nullptr);
