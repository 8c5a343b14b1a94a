#pragma once
#include <cstdint>

#include "Runtime/Camera/CullResults.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/SphericalHarmonics.h"
#include "Runtime/Utilities/dynamic_array.h"

class Camera;
class GfxDevice;
class RenderTexture;
struct ShadowCullData;
struct ActiveLight;
struct GlobalShaderState;

// How the forward loops light one object: the main directional light of its
// base pass, the per-pixel lights of its additive passes, up to four
// per-vertex lights of the base pass and everything else folded into its
// spherical harmonics, with cross-fades where a light moves from one group
// to the next. Blocks are appended to a byte buffer the loop owns, the light
// pointers right after the fixed part. Main thread.
struct ObjectLightList
{
    float sh[SphericalHarmonicsL2::kFloatCount];
    const ActiveLight* mainLight;
    int32_t additiveLightCount;
    int32_t vertexLightCount;
    float lastAdditiveLightFade;
    float lastVertexLightFade;

    // The additive lights, then the vertex lights.
    const ActiveLight* const* GetLights() const { return reinterpret_cast<const ActiveLight* const*>(this + 1); }
    size_t GetByteSize() const
    {
        return sizeof(ObjectLightList) + sizeof(const ActiveLight*) * size_t(additiveLightCount + vertexLightCount);
    }
};
static_assert(sizeof(ObjectLightList) % sizeof(void*) == 0, "light pointers follow aligned");

// The loop's buffer of blocks: aligned for the pointers in them.
typedef dynamic_array<uint8_t, 16> LightBlockBuffer;

enum ForwardLightFlags
{
    kForwardLightLightmapped = 1 << 0,  // baked lights reach it through its lightmap: no vertex or SH lights
    kForwardLightLightmapMode = 1 << 1,  // the probe rule of the main light does not apply
    kForwardLightVertexLit = 1 << 2,    // a vertex-lit subshader: every light a vertex light
    kForwardLightNoAdditive = 1 << 3,   // no additive pass: no pixel lights besides the main one
};

struct ForwardLightParams
{
    uint32_t flags = 0;
    int pixelLightCount = 4;
    const SphericalHarmonicsL2* ambientProbe = nullptr;  // null: zero
};

// Appends the object's block for its light list (pairs sorted by decreasing
// importance, indices into the active lights; out-of-range indices skipped).
// Returns the block's additive light count (what decides a walk's additive
// passes, without reading the block back).
int BuildObjectLightList(LightBlockBuffer& bytes, const PerObjectLightPair* lights, int count,
                         const ActiveLights& activeLights, const VisibleRendererEntry& entry,
                         const ForwardLightParams& params);
// Appends min(count, the device's vertex lights, 8) as an int32, then as many
// light pointers in list order.
void AppendVertexLitLights(LightBlockBuffer& bytes, const PerObjectLightPair* lights, int count,
                          const ActiveLights& activeLights);

// ---- light set-up on the current device and the global shader state
// "_WorldSpaceLightPos0", "_LightMatrix0", the light keyword, "_LightColor0"
// and "_LightTexture0" of the block's main light ("_LightColor0" zero
// without one), and the four vertex lights with "VERTEXLIGHT_ON".
void SetupMainLightAndVertexLights(const ObjectLightList& block);
// One additive light: its position or direction, matrix, keyword, colour
// times fade and texture.
void SetupPixelLight(const Light& light, float fade);
// Fixed-function lights 0..n-1 of the list (n at most the device's count).
void SetupDeviceLights(int count, const ActiveLight* const* lights);
// Exactly one of "SPOT", "DIRECTIONAL", "DIRECTIONAL_COOKIE", "POINT" and
// "POINT_COOKIE".
void SetLightKeyword(const Light& light);
// "_LightColor0" = final colour times fade; "_LightTexture0" when the light
// has a texture.
void SetLightColorAndTexture(const Light& light, float fade);
// The light's matrix as "_LightMatrix0" (texture mode 3 writes nothing).
void ComputeLightMatrix(const Light& light, Matrix4x4f& out);
// The device's scissor rectangle: the light's normalised screen rectangle over
// the target rectangle, rounded to whole pixels, scissoring on. The previous
// state is what ClearLightScissor puts back.
struct SavedScissor
{
    bool enabled = false;
    RectInt rect;
};
SavedScissor SetLightScissor(const Rectf& screenRect, const Rectf& targetRect);
void ClearLightScissor(const SavedScissor& saved);

// ---- shader values of the lighting passes
// A global vector or matrix by name: the device's built-in store for
// built-in names, the global property sheet otherwise.
void SetShaderVector(const char* name, const Vector4f& value);
void SetShaderMatrix(const char* name, const Matrix4x4f& value);

// ---- probes and lightmaps
// A reflection-probe blend record: per probe a box, cube texture, HDR decode
// vector and position, and the blend weight of the first.
struct ReflectionProbeBlend
{
    struct Probe
    {
        Vector3f center;
        Vector3f extents;
        TextureID texture;
        Vector4f hdr;
        Vector4f position;
    };
    Probe probes[2];
    float weight;
};
// The default record without a probe manager: the sky's (black) cube at an
// unbounded box, weight 1.
const ReflectionProbeBlend& GetDefaultReflectionProbeRecord();
