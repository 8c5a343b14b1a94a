#pragma once
#include <cmath>
#include <cstdint>

#include "Runtime/Math/Color.h"
#include "Runtime/Math/Rect.h"

class Texture;
class Shader;
namespace Orvex
{
class Material;
}
namespace Prismel
{
class PropertySheet;
}
struct OverlayVertex;

// Textured quads in pixel space, shared by the GUI texture elements, the
// immediate-mode GUI and the splash screen.

// The immediate-mode quad (y grows downwards): rect is rounded to whole
// pixels; source is the texture's rectangle in UV (v measured upwards), its
// top at rect.y; the borders, in pixels, nine-slice the quad (16 vertices,
// 54 indices) when any is not 0, else it is one quad (4 and 6). Every vertex
// carries color. Drawn with every pass of material, else of the shared
// material of "Internal-GUITexture.shader", whose _MainTex becomes the
// texture. A null texture logs "DrawGUITexture: texture is null".
void DrawGUITexture(const Rectf& rect, Texture* texture, const Rectf& source, int left, int right, int top,
                    int bottom, const ColorRGBA32& color, Orvex::Material* material = nullptr);
// The whole texture with borders (the immediate-mode GUI).
void DrawGUITexture(const Rectf& rect, Texture* texture, int left, int right, int top, int bottom,
                    const ColorRGBA32& color, Orvex::Material* material = nullptr);
// The whole texture without borders (the splash screen); a negative height
// draws it upright in y-up pixel space.
void DrawGUITexture(const Rectf& rect, Texture* texture, const ColorRGBA32& color,
                    Orvex::Material* material = nullptr);

// The shared material made from the built-in "Internal-GUITexture.shader"
// (hide flags 61) on first use; null while the shader is missing. Forgotten
// (and made again on the next use) by ForgetGUITextureMaterial.
Orvex::Material* GetGUITextureMaterial();
void ForgetGUITextureMaterial();

// _MainTex of sheet := texture, its scale and offset (1, 1, 0, 0), or (UV
// scale, 0, 0) with keepUVScale; except for a 2D texture of a size not a
// power of two (width, height) the device cannot sample at that size, not a
// lightmap of format 6: then the share of its storage the data covers (at
// the mip shift), times the UV scale, with the texel size to match.
void SetGUITextureProperty(Prismel::PropertySheet& sheet, Texture& texture, int width, int height, bool keepUVScale);

// The nearest whole pixel, halves rounded up.
inline float RoundGUICoordinate(float value)
{
    return std::floor(value + 0.5f);
}

// The 54 indices of a 4 x 4 vertex grid (vertex = row x 4 + column): two
// triangles per cell, cells in row order.
void WriteNineSliceIndices(uint16_t* indices);
