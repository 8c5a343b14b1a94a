#pragma once
#include <cstddef>
#include <cstdint>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Math/Vector4.h"

struct GIPixelMask;

// The meta pass: a GI system's albedo and emission as small RGBA8 images
// laid out like its real-time lightmap. Each object is drawn with its
// materials' "META" pass, whose vertex program puts every vertex at its
// real-time lightmap coordinate; the pixels are read back, holes filled by
// a mask-aware dilation and the result box-filtered down. Main thread (it
// drives the graphics device).

// The class of the terrain component, whose chunks the records name (the
// terrain module is reached only through its manager).
constexpr int kGIMetaTerrainClassID = 218;

// One object to draw.
struct GIMetaObject
{
    InstanceID instanceID = 0;  // a MeshRenderer or a Terrain
    Vector4f lightmapST = Vector4f(1.0f, 1.0f, 0.0f, 0.0f);
    float chunkScale[2] = {1.0f, 1.0f};
    float chunkOffset[2] = {0.0f, 0.0f};
};

enum GIMetaFlags
{
    kGIMetaAlbedo = 1,
    kGIMetaRealtimeEmission = 2,
    kGIMetaBakedEmission = 4,
    kGIMetaVertexControl0 = 8
};

// Renders width x height and post-processes into destination ((width >>
// downsample) x (height >> downsample) pixels, R G B A bytes). False, the
// destination untouched, without a usable device ("Error: Global
// Illumination requires a graphics device to render albedo." for albedo),
// without a temporary target or when the read-back fails.
bool RenderGIAlbedo(int width, int height, const GIMetaObject* objects, size_t count, uint8_t* destination,
                    int downsampleCount, int dilateCount, uint32_t flags, bool postProcess, const GIPixelMask* mask);
bool RenderGIEmission(int width, int height, const GIMetaObject* objects, size_t count, uint8_t* destination,
                      int downsampleCount, int dilateCount, uint32_t flags, bool postProcess,
                      const GIPixelMask* mask);

// The CPU half, on R G B A pixels. Transparent pixels take the mix of their
// opaque neighbours (only those of their own mask word when a mask of the
// image's size is given); the others are copied.
void DilateGIImage(const uint8_t* source, uint8_t* destination, int width, int height, const uint32_t* maskWords);
// In place to half width and height, each pixel the truncated mean of its
// 2 x 2 block.
void DownsampleGIImage(uint8_t* pixels, int& width, int& height);
// Post-processing of a width x height image into destination.
void PostProcessGIImage(const uint8_t* image, int width, int height, uint8_t* destination, int downsampleCount,
                        int dilateCount, const GIPixelMask* mask);
