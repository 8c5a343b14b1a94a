#pragma once
#include <cstdint>

#include "Runtime/Utilities/dynamic_array.h"

class Camera;
class Object;
class RenderSurfaceBase;
class RenderTexture;
class Texture;
namespace Orvex
{
class Material;
}

// One image effect: a script component's "OnRenderImage" invoker, called with
// the picture so far (null: the back buffer) and the texture to write into
// (null: the back buffer).
struct ImageFilter
{
    typedef void (*Callback)(Object* behaviour, Object* source, Object* destination);
    Object* behaviour;
    Callback callback;
    bool transformsToLDR;
    bool opaque;
};

// A camera's image effects in two chains, each in component order: the opaque
// chain runs after the opaque queue, the regular chain at the end of the
// camera's render. The chains run through two temporary targets from the pool
// (the scene with its depth, and the opaque chain's output) and alternate
// between two intermediates. Main thread; process-wide state (the in-filter
// flag, the redirect pair) is saved and restored by every chain, so a chain run
// from inside an effect leaves the outer one as it was.
class ImageFilters
{
public:
    typedef ImageFilter::Callback Callback;
    typedef ImageFilter Filter;

    explicit ImageFilters(Camera* owner = nullptr);
    // Targets still held go back to the pool.
    ~ImageFilters();
    ImageFilters(const ImageFilters&) = delete;
    ImageFilters& operator=(const ImageFilters&) = delete;

    // Into the opaque or the regular list, after the last entry whose
    // component index (in the behaviour's game object) is not above the new
    // one's; a second add of the same behaviour and callback changes nothing.
    void AddImageFilter(const ImageFilter& filter);
    // Every entry of that behaviour and callback, from both lists.
    void RemoveImageFilter(Object* behaviour, Callback callback);
    void Add(Object* behaviour, Callback callback, bool transformsToLDR, bool opaque)
    {
        AddImageFilter(ImageFilter{behaviour, callback, transformsToLDR, opaque});
    }
    void Remove(Object* behaviour, Callback callback) { RemoveImageFilter(behaviour, callback); }
    // Both lists emptied; held targets back to the pool.
    void Clear();
    const dynamic_array<ImageFilter>& GetOpaqueFilters() const { return m_Opaque; }
    const dynamic_array<ImageFilter>& GetRegularFilters() const { return m_Regular; }
    // Opaque entries first, then regular ones.
    dynamic_array<ImageFilter> GetAll() const;
    bool HasFilters(bool opaque) const { return !(opaque ? m_Opaque : m_Regular).empty(); }
    bool IsEmpty() const { return m_Opaque.empty() && m_Regular.empty(); }

    RenderTexture* GetFirstTarget() const { return m_FirstTarget; }
    RenderTexture* GetSecondTarget() const { return m_SecondTarget; }
    RenderTexture* GetLastDestination() const { return m_LastDestination; }
    // Where the scene lies for a chain: the first target, else the second.
    RenderTexture* GetSourceTarget(bool hasImageEffects, int direct) const;

    // Takes the two targets from the pool for this render (see the .cpp).
    void Prepare(bool hasImageEffects, bool hdr, int sampleCount);
    // Runs the opaque or the regular chain into destination (null: the back
    // buffer). False when an effect destroyed the owning camera: nothing of
    // this object (gone with it) may be touched afterwards.
    bool DoRender(RenderTexture* destination, bool hasImageEffects, bool opaquePass, bool bypassesIntermediateTarget,
                  bool hdr);

    // Draws source (null: no texture bound) into destination (null: the back
    // buffer) through the material: pass -1 draws every pass.
    static void Blit(Texture* source, RenderTexture* destination, Orvex::Material* material, int pass,
                     bool setRenderTarget, int cubeFace);
    // Copies with the built-in copy material, or grabs the back buffer into
    // destination when source is null.
    static void BlitCopy(Texture* source, RenderTexture* destination);

private:
    RenderTexture* SwitchToLDRTarget(RenderTexture* target);
    void ReleaseTarget(RenderTexture*& target);
    void ReleaseHeldTargets();
    void RememberHeldTargets();

    Camera* m_Owner;
    dynamic_array<ImageFilter> m_Opaque;
    dynamic_array<ImageFilter> m_Regular;
    RenderTexture* m_FirstTarget = nullptr;
    RenderTexture* m_SecondTarget = nullptr;
    RenderTexture* m_LastDestination = nullptr;
    // The two targets' instance IDs, to know them alive when given back
    // outside a render.
    int32_t m_HeldIDs[2] = {};
};

// The "Hidden/BlitCopy" material, made on first use (hide flags 61); null,
// with "Unable to use Blit. Shader is not yet initialized!", while the shader
// cannot be found.
Orvex::Material* GetBlitCopyMaterial();
// The text of the built-in "Hidden/BlitCopy" ("Internal-BlitCopy.shader" of
// the built-in resources): _MainTex copied as it is, depth test and writes
// off, both faces drawn. The built-in resources writers store it.
const char* GetBlitCopyShaderText();
// Forgets the cached material (shutdown and tests; the object is the object
// system's).
void ForgetBlitCopyMaterial();
// The colour and depth surfaces a blit into the texture draws into (the back
// buffer's for null); inside a chain, the chain's final destination gets the
// scene's depth. False when the texture cannot be created.
bool GetRenderTargetSurfaces(RenderTexture* texture, RenderSurfaceBase*& color, RenderSurfaceBase*& depth);
void SetRenderTargetForBlit(RenderTexture* destination, unsigned flags, int cubeFace);
// Whether an effect callback is running (process-wide, main thread).
bool IsInsideImageFilter();
// The "can't use image filters" error was logged (tests reset it).
void ResetImageFilterWarning();
