#pragma once
// The vertex of the geometry the camera library builds per draw into the
// device's dynamic buffer (GUI quads, halos, flares): position, packed colour
// and one texture coordinate, 24 bytes in one stream (channel mask 13).
#include <cstdint>

#include "Runtime/Math/Color.h"

class GfxDevice;
namespace Orvex
{
class Material;
}
class VertexDeclaration;
struct ChannelAssignments;

struct OverlayVertex
{
    float x, y, z;
    ColorRGBA32 color;
    float u, v;
};
static_assert(sizeof(OverlayVertex) == 24, "the dynamic geometry's stride");

enum : uint32_t
{
    kOverlayVertexChannels = 13  // position, colour, first texture coordinate
};

// The device's declaration of the overlay layout for the channels a pass
// reads (those it reads and the layout lacks stay unfed); null without one.
VertexDeclaration* GetOverlayVertexDeclaration(GfxDevice& device, const ChannelAssignments& channels);

// The colour as drawn: in linear colour space red, green and blue go from
// gamma to linear space (the vertex colours are given in gamma space).
ColorRGBA32 ToActiveColorSpace(ColorRGBA32 color);

// A material of a hidden built-in shader, made (hide flags 61) on first use
// and kept by instance ID in cache: the shader found by name in the name map,
// else the built-in file's entry; null while neither has it.
Orvex::Material* GetHiddenShaderMaterial(int32_t& cache, const char* shaderName, const char* builtinName);
