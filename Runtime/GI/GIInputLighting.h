#pragma once
#include <cstdint>

#include "Platform/Enlighten/EnlightenUpdateManager.h"
#include "Runtime/Utilities/Hash128.h"

class ImageRef;
class Light;
struct ColorRGBAf;
struct RadiosityData;

// What the kit bounces, as the engine describes it on the main thread: the
// environment (a small linear float cube of what the scene's sky or ambient
// looks like), one kit light record per light, and a system's emission per
// material.

// The environment buffer: 6 x r x r RGBA floats, face after face, row after
// row (no flip).
struct GIEnvironmentTarget
{
    float* output = nullptr;
    float intensity = 1.0f;
};

// One face image (format 5, ARGB bytes, or 6, ARGB floats; others are
// ignored) into face `face` of the buffer of that image's side: each channel
// to linear (not for a float image in a linear project) times the
// intensity converted to linear; alpha 1.
void WriteEnvironmentFace(const GIEnvironmentTarget& target, const ImageRef& image, int face);

// The environment by the render settings' ambient mode: the skybox drawn
// into a small target once per face and read back (mode 0 with a skybox
// material; false when the device cannot render it), the trilight faces
// (mode 1), or the flat ambient sky colour (mode 0 without a skybox
// material, and every mode but 0 and 1). False without output.
bool CaptureEnvironmentCube(int resolution, float* output);

// 16 samples of the engine's attenuation curve at the kit's distances,
// made once and shared by every record.
const float* GetGIFalloffTable();

// The light's record (the caller pre-fills it): false, type -1, for an area
// light; false with only the type written when it does not bounce.
bool ConvertLightToInputLight(const Light& light, Enlighten::InputLight& record);

// One renderer's emission (gamma colour) into the system's emissive bytes
// through its albedo workspace, the instance hash as the material GUID.
bool UpdateMaterialEmission(const Hash128& instanceHash, RadiosityData* data, const ColorRGBAf& colour);

// A system's albedo and emission regenerated from its renderers by the meta
// pass (the system by its GUID in the runtime's records); false when the
// runtime, the system's data or a rasteriser fails.
bool RenderSystemAlbedoAndEmission(const Hash128& systemGuid, bool realtimeLightmapsOn, bool emissionForAllLighting);
