/*
 * Runs a camera's image effects as a chain of callbacks, each reading one render texture and
 * writing another, and supplies the blits that draw a texture into a target. Prepare takes two
 * held targets from the temporary pool, DoRender runs either the opaque or the regular list over
 * them, and the regular run gives them back. While an effect runs, file-level state lets
 * GetRenderTargetSurfaces pair the chain's destination with the depth surface of its source. A
 * callback may destroy the camera and this object with it, so DoRender keeps what it needs in
 * locals.
 */
#include "Runtime/Camera/ImageFilters.h"

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraRenderServices.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Resources/BuiltinResourceManager.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/DrawingHelpers.h"
#include "Runtime/Textures/RenderBufferManager.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Utilities/InitCleanup.h"

#include <cstdio>

namespace
{
// Process-wide, main thread only. Each chain saves and restores the three
// chain fields around its run.
bool g_InFilter = false;
// The source of the running chain; its depth surface stands in for that of the destination when
// both have the same size.
RenderTexture* g_RedirectSource = nullptr;
// Compared by pointer in GetRenderTargetSurfaces, so intermediate targets keep their own depth
// surface.
RenderTexture* g_RedirectDestination = nullptr;
// Limits the error in Prepare to one message until ResetImageFilterWarning clears it.
bool g_Warned = false;
// Held by instance ID: the object system may destroy the material.
InstanceID g_BlitMaterialID = 0;
const char* const kBlitCopyBuiltinName = "Internal-BlitCopy.shader";

constexpr uint32_t kHideFlagsEngine = 61;
constexpr int kPaddedImageUsage = 6;

FastPropertyName g_MainTex;

int MainTexID()
{
    // Interned here too, so a blit made before the start-up hook has run still finds the property.
    if (!g_MainTex.IsValid())
        g_MainTex.Init("_MainTex");
    return g_MainTex.index;
}

// "_MainTex" interned at start-up; the cached material forgotten at shutdown
// (the object itself is the object system's).
void InitImageFilters(void*)
{
    g_MainTex.Init("_MainTex");
}
void CleanupImageFilters(void*)
{
    g_BlitMaterialID = 0;
}
InitCleanupRegistration g_ImageFiltersRegistration(&InitImageFilters, &CleanupImageFilters, 1);

// Gives -1 for null, for an object that is no component and for a component without a game object;
// AddImageFilter therefore sorts these first.
int ComponentIndex(Object* behaviour)
{
    Component* component = behaviour != nullptr ? dynamic_cast<Component*>(behaviour) : nullptr;
    GameObject* gameObject = component != nullptr ? component->GetGameObjectPtr() : nullptr;
    return gameObject != nullptr ? gameObject->GetComponentIndex(component) : -1;
}

bool IsAlive(Object* object, InstanceID id)
{
    // The pointer is compared and not followed, so it may be stale. An ID of 0 can't be looked up,
    // and a non-null pointer is then accepted as it is.
    return object != nullptr && (id == 0 || FindLoadedObject(id) == object);
}

// Returns null without a pool or a device, or when the pool has nothing to give, so callers must
// cope with null.
RenderTexture* GetTemporaryTarget(bool withDepth, bool hdr, int sampleCount)
{
    TempBufferManager* pool = GetTempBufferManager();
    GfxDevice* device = GetGfxDevicePtr();
    if (pool == nullptr || device == nullptr)
        return nullptr;
    const int format = hdr ? device->GetDefaultHDRRTFormat() : device->GetDefaultRTFormat();
    RenderTexture* texture = pool->GetTempBuffer(-1, -1, withDepth ? RenderTexture::kDepth24 : RenderTexture::kDepthNone,
                                                 format, 0, TempBufferManager::kReadWriteDefault, sampleCount);
    if (texture != nullptr)
    {
        // Blit flips the picture by the sign of the source's vertical texel size, so this is set
        // before the texture enters a chain.
        texture->CorrectVerticalTexelSize(true);
        texture->SetName("ImageEffects Temp");
    }
    return texture;
}

void ReleaseToPool(RenderTexture* texture)
{
    if (texture == nullptr)
        return;
    if (TempBufferManager* pool = GetTempBufferManager())
        pool->ReleaseTempBuffer(texture);
}

// The chain fields of the outer chain come back on every way out.
struct ChainStateScope
{
    // The initialisers copy the globals when the scope is declared, so it has to stand before
    // DoRender overwrites them. If an effect renders another camera, the inner chain puts the
    // outer one's redirection back when it ends.
    bool inFilter = g_InFilter;
    RenderTexture* source = g_RedirectSource;
    RenderTexture* destination = g_RedirectDestination;
    ~ChainStateScope()
    {
        g_InFilter = inFilter;
        g_RedirectSource = source;
        g_RedirectDestination = destination;
    }
};
}

ImageFilters::ImageFilters(Camera* owner) : m_Owner(owner), m_Opaque(kMemRenderer), m_Regular(kMemRenderer) {}

ImageFilters::~ImageFilters()
{
    ReleaseHeldTargets();
}

void ImageFilters::AddImageFilter(const ImageFilter& filter)
{
    // Both lists are searched, so a behaviour and callback pair is held once: adding it again with
    // the other opaque flag changes nothing.
    for (const dynamic_array<ImageFilter>* list : {&m_Opaque, &m_Regular})
        for (const ImageFilter& entry : *list)
            if (entry.behaviour == filter.behaviour && entry.callback == filter.callback)
                return;
    dynamic_array<ImageFilter>& list = filter.opaque ? m_Opaque : m_Regular;
    const int index = ComponentIndex(filter.behaviour);
    size_t at = 0;
    // Searches from the back for the last entry whose index is not above the new one. With indices
    // 1, 3, 3 a new 3 goes to the end and a new 2 goes to position 1; a new 0 finds no match and
    // goes to the front. Equal indices keep the order in which they were added.
    for (size_t i = list.size(); i > 0; --i)
        if (ComponentIndex(list[i - 1].behaviour) <= index)
        {
            at = i;
            break;
        }
    list.insert(list.begin() + at, filter);
}

void ImageFilters::RemoveImageFilter(Object* behaviour, Callback callback)
{
    for (dynamic_array<ImageFilter>* list : {&m_Opaque, &m_Regular})
        for (size_t i = list->size(); i > 0; --i)
            if ((*list)[i - 1].behaviour == behaviour && (*list)[i - 1].callback == callback)
                list->erase(list->begin() + (i - 1));
}

void ImageFilters::Clear()
{
    m_Opaque.clear();
    m_Regular.clear();
    ReleaseHeldTargets();
}

dynamic_array<ImageFilter> ImageFilters::GetAll() const
{
    dynamic_array<ImageFilter> all(m_Opaque, kMemTempAlloc);
    for (const ImageFilter& filter : m_Regular)
        all.push_back(filter);
    return all;
}

RenderTexture* ImageFilters::GetSourceTarget(bool hasImageEffects, int direct) const
{
    // Mirrors the choice of dst in DoRender's opaque pass, and the two must change together. The
    // second target holds the picture only if an opaque effect ran and something followed it. With
    // one opaque and one regular effect and direct 0, the regular pass reads the second target;
    // with no opaque effect it reads the first.
    if (m_Opaque.empty() || (m_Regular.empty() && !hasImageEffects) || (direct == 1 && !hasImageEffects))
        return m_FirstTarget;
    return m_SecondTarget;
}

void ImageFilters::RememberHeldTargets()
{
    // The IDs let ReleaseHeldTargets tell a live texture from a stale pointer, so they must be
    // refreshed once the two fields have changed.
    m_HeldIDs[0] = m_FirstTarget != nullptr ? m_FirstTarget->GetInstanceID() : 0;
    m_HeldIDs[1] = m_SecondTarget != nullptr ? m_SecondTarget->GetInstanceID() : 0;
}

void ImageFilters::ReleaseHeldTargets()
{
    // At shutdown the pool may have destroyed them already: only live ones
    // go back.
    RenderTexture* const held[2] = {m_FirstTarget, m_SecondTarget};
    // When both fields hold the same texture it goes back once. The lookup by ID compares
    // addresses without touching a texture that may be gone.
    for (int i = 0; i < 2; ++i)
        if (held[i] != nullptr && (i == 0 || held[1] != held[0]) && m_HeldIDs[i] != 0 &&
            FindLoadedObject(m_HeldIDs[i]) == held[i])
            ReleaseToPool(held[i]);
    m_FirstTarget = m_SecondTarget = nullptr;
    m_LastDestination = nullptr;
    RememberHeldTargets();
}

void ImageFilters::Prepare(bool hasImageEffects, bool hdr, int sampleCount)
{
    // Image effects need the targets even when no filter is listed, because DoRender then copies
    // the source to the destination.
    if (IsEmpty() && !hasImageEffects)
        return;
    if (RenderTexture::IsEnabled())
    {
        // A render whose regular chain never ran left its targets here.
        ReleaseHeldTargets();
        // The first target is the one with a depth buffer; the second has none and borrows this
        // one through the redirection.
        m_FirstTarget = GetTemporaryTarget(true, hdr, sampleCount);
        bool hdr2 = hdr;
        // The second target takes the output of the opaque effects, so a single one that converts
        // to low range is enough to make it a low range texture. With hdr set and such an effect
        // listed, the first target is HDR and the second is not.
        for (const ImageFilter& filter : m_Opaque)
            if (filter.transformsToLDR)
                hdr2 = false;
        m_SecondTarget = GetTemporaryTarget(false, hdr2, sampleCount);
        RememberHeldTargets();
    }
    else if (!g_Warned)
    {
        LogMessage("can't use image filters (npot-RT are not supported or RT are disabled completely)", 0, "",
                   __LINE__, kLogModeError);
        g_Warned = true;
    }
}

RenderTexture* ImageFilters::SwitchToLDRTarget(RenderTexture* target)
{
    if (target == nullptr)
        return nullptr;
    // Requested before the old texture goes back to the pool. The replacement may be null, which
    // DoRender handles by asking for a target again.
    RenderTexture* replacement = GetTemporaryTarget(false, false, 1);
    ReleaseToPool(target);
    // If the texture was a held target, the field follows the replacement, so the released one is
    // not given back a second time.
    if (target == m_FirstTarget)
        m_FirstTarget = replacement;
    else if (target == m_SecondTarget)
        m_SecondTarget = replacement;
    return replacement;
}

void ImageFilters::ReleaseTarget(RenderTexture*& target)
{
    if (target == nullptr)
        return;
    // Clears the caller's variable and any field that names the texture, so no later clean-up step
    // releases it again.
    ReleaseToPool(target);
    if (m_FirstTarget == target)
        m_FirstTarget = nullptr;
    if (m_SecondTarget == target)
        m_SecondTarget = nullptr;
    target = nullptr;
}

bool ImageFilters::DoRender(RenderTexture* destination, bool hasImageEffects, bool opaquePass,
                            bool bypassesIntermediateTarget, bool hdr)
{
    if (!RenderTexture::IsEnabled())
        return true;
    // Stands as the last destination if the run writes nothing; otherwise dst replaces it near the
    // end.
    m_LastDestination = RenderTexture::GetActive();
    ChainStateScope saved;

    RenderTexture* dst = destination;
    RenderTexture* src;
    if (opaquePass)
    {
        src = m_FirstTarget;
        // The opaque result stays in the second target when a regular effect or image effect will
        // read it; otherwise it goes straight to the destination.
        if ((!m_Regular.empty() && !bypassesIntermediateTarget) || hasImageEffects)
            dst = m_SecondTarget;
    }
    else
        src = GetSourceTarget(hasImageEffects, bypassesIntermediateTarget ? 1 : 0);
    // Stays off between effects, so targets set outside a callback are not redirected.
    g_InFilter = false;
    g_RedirectSource = src;
    g_RedirectDestination = dst;

    // Effects may add or remove effects, destroy behaviours or the camera:
    // the chain walks a copy and looks each behaviour up again.
    dynamic_array<ImageFilter> list(opaquePass ? m_Opaque : m_Regular, kMemTempAlloc);
    dynamic_array<InstanceID> ids(kMemTempAlloc);
    for (const ImageFilter& filter : list)
        ids.push_back(filter.behaviour != nullptr ? filter.behaviour->GetInstanceID() : 0);
    // Read before any effect runs: afterwards this object may be gone.
    Camera* const owner = m_Owner;
    const InstanceID ownerID = owner != nullptr ? owner->GetInstanceID() : 0;

    // The textures are used in turn. With effects A, B and C at one range, A reads src and writes
    // a new texture T, B reads T and writes back into src, and C reads src and writes dst. One
    // extra texture is thus enough for a chain of such effects.
    RenderTexture* cur = src;
    RenderTexture* spare = nullptr;
    bool hdrNow = hdr;
    for (size_t k = 0; k < list.size(); ++k)
    {
        const ImageFilter& entry = list[k];
        RenderTexture* out = spare;
        RenderTexture* to = dst;
        // Every effect but the last writes an intermediate texture; the last one writes dst,
        // whatever its format.
        if (k + 1 < list.size())
        {
            // From this effect on low range is enough, so the spare HDR texture is exchanged and
            // later intermediates are requested without HDR.
            if (entry.transformsToLDR && hdrNow)
            {
                out = SwitchToLDRTarget(out);
                hdrNow = false;
            }
            if (out == nullptr)
                out = GetTemporaryTarget(false, hdrNow, 1);
            to = out;
        }
        g_InFilter = true;
        RenderSurfaceBase* color = nullptr;
        RenderSurfaceBase* depth = nullptr;
        if (GetRenderTargetSurfaces(to, color, depth))
        {
            GfxDevice* device = GetGfxDevicePtr();
            // Old contents need not be loaded, since the effect is about to draw the target anew.
            // An effect must therefore not count on what its destination held before.
            if (device != nullptr && color != nullptr && !color->isBackBuffer)
                device->DiscardContents(color);
            // The scene's depth must outlive the chain for later effects and drawing, so a depth
            // surface is not discarded when it is the source's own.
            const RenderSurfaceBase* sceneDepth = g_RedirectSource != nullptr ? g_RedirectSource->GetDepthSurface() : nullptr;
            if (device != nullptr && depth != nullptr &&
                (g_RedirectSource == nullptr || (depth != sceneDepth && !depth->isBackBuffer)))
                device->DiscardContents(depth);
            if (IsAlive(entry.behaviour, ids[k]))
            {
                // Copied before the callback because the fields can't be read once this object is
                // destroyed.
                RenderTexture* first = m_FirstTarget;
                RenderTexture* second = m_SecondTarget;
                entry.callback(entry.behaviour, cur, to);
                // Until this test has passed, just locals and globals may be used. The returned
                // false tells the caller that the object is gone; the saved chain state still
                // comes back, as it lives in globals.
                if (owner != nullptr && ownerID != 0 && FindLoadedObject(ownerID) != owner)
                {
                    // This object went with the camera: only the pool's
                    // textures are given back.
                    for (RenderTexture* texture : {cur, out, spare})
                        if (texture != nullptr && texture != first && texture != second)
                            ReleaseToPool(texture);
                    ReleaseToPool(first);
                    if (second != first)
                        ReleaseToPool(second);
                    return false;
                }
            }
        }
        g_InFilter = false;
        if (entry.transformsToLDR && hdr && cur != nullptr && !hdrNow)
            ReleaseTarget(cur);
        else if (cur != nullptr)
            cur->CorrectVerticalTexelSize(true);
        // What was just read becomes the next effect's output, and what was just written its
        // input.
        spare = cur;
        cur = out;
    }

    bool copied = false;
    // With no regular effect to carry the picture over, it is copied so that the destination is
    // filled all the same.
    if (!opaquePass && hasImageEffects && list.empty())
    {
        BlitCopy(cur, dst);
        copied = true;
    }

    // The chain may leave another depth surface bound. The scene's depth is bound again beside the
    // current colour surface, provided that size and sample count agree, so later drawing can test
    // against it.
    if (g_RedirectSource != nullptr && g_RedirectDestination != nullptr && g_RedirectSource->GetDepthSurface() != nullptr)
        if (GfxDevice* device = GetGfxDevicePtr())
        {
            RenderSurfaceBase* active = device->GetActiveRenderDepthSurface();
            RenderSurfaceBase* scene = g_RedirectSource->GetDepthSurface();
            const int width = active != nullptr ? active->width : 0;
            const int height = active != nullptr ? active->height : 0;
            const int samples = active != nullptr ? active->samples : 1;
            if (active != scene && width == scene->width && height == scene->height && samples == scene->samples)
            {
                RenderSurfaceBase* firstColor = device->GetActiveRenderColorSurface(0);
                RenderTexture::SetActiveMRT(1, &firstColor, scene, RenderTexture::GetActive(), 0, -1, 0);
            }
        }

    if (!list.empty() || copied)
        m_LastDestination = dst;
    // Held targets are left alone here, and the comparison of cur with spare below keeps one
    // texture from going back twice.
    if (spare != nullptr && spare != m_FirstTarget && spare != m_SecondTarget)
        ReleaseToPool(spare);
    if (cur != nullptr && cur != spare && cur != m_FirstTarget && cur != m_SecondTarget)
        ReleaseToPool(cur);
    // The opaque pass keeps the held targets for the regular pass, which is their last user.
    if (!opaquePass)
    {
        ReleaseToPool(m_FirstTarget);
        if (m_SecondTarget != m_FirstTarget)
            ReleaseToPool(m_SecondTarget);
        m_FirstTarget = nullptr;
        // Tested before the field is cleared, so the last destination does not name a texture that
        // went back to the pool.
        if (m_LastDestination == m_SecondTarget)
            m_LastDestination = nullptr;
        m_SecondTarget = nullptr;
    }
    RememberHeldTargets();
    return true;
}

// ---- blits

bool GetRenderTargetSurfaces(RenderTexture* texture, RenderSurfaceBase*& color, RenderSurfaceBase*& depth)
{
    // Cleared first, so a failed Create or a missing device leaves both null.
    color = depth = nullptr;
    if (texture != nullptr && !texture->Create())
        return false;
    if (texture != nullptr && texture == g_RedirectDestination && g_InFilter && g_RedirectSource != nullptr &&
        texture->GetWidth() == g_RedirectSource->GetWidth() && texture->GetHeight() == g_RedirectSource->GetHeight())
    {
        // The source's surfaces must exist before its depth surface is read.
        g_RedirectSource->Create();
        color = texture->GetColorSurface();
        depth = g_RedirectSource->GetDepthSurface();
    }
    else if (texture != nullptr)
    {
        color = texture->GetColorSurface();
        depth = texture->GetDepthSurface();
    }
    else if (GfxDevice* device = GetGfxDevicePtr())
    {
        // A null texture stands for the back buffer.
        color = device->GetBackBufferColorSurface();
        depth = device->GetBackBufferDepthSurface();
    }
    return true;
}

void SetRenderTargetForBlit(RenderTexture* destination, unsigned flags, int cubeFace)
{
    RenderSurfaceBase* color = nullptr;
    RenderSurfaceBase* depth = nullptr;
    // On failure the target bound before stays bound.
    if (!GetRenderTargetSurfaces(destination, color, depth))
        return;
    RenderTexture::SetActiveMRT(1, &color, depth, destination, 0, cubeFace, flags);
}

void ImageFilters::Blit(Texture* source, RenderTexture* destination, Orvex::Material* material, int pass,
                        bool setRenderTarget, int cubeFace)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return;
    const RenderTexture* active = RenderTexture::GetActive();
    const bool multisampled = active != nullptr && active->GetAntiAliasing() > 1;
    // With a multisampled target active, the destination is set even if the caller asked for no
    // change of target.
    if (multisampled || setRenderTarget)
        SetRenderTargetForBlit(destination, multisampled ? RenderTexture::kActiveDeviceFlag : 0, cubeFace);
    // Comes after the target is set, so a call without a material still switches the target.
    if (material == nullptr)
        return;

    const int mainTex = MainTexID();
    bool setMainTex = false;
    bool flip = false;
    float u = 1.0f;
    float v = 1.0f;
    if (source != nullptr)
    {
        if (material->HasProperty(mainTex))
        {
            material->SetTexture(mainTex, source);
            setMainTex = true;
        }
        flip = source->GetTexelSizeY() < 0.0f;
        // The picture fills part of a larger texture, so the quad's coordinates stop at its edge:
        // 640 by 480 pixels in a 1024 by 512 texture give u = 0.625 and v = 0.9375.
        if (source->GetLightmapFormat() == kPaddedImageUsage && source->GetGLWidth() > 0 && source->GetGLHeight() > 0)
        {
            u = static_cast<float>(source->GetDataWidth()) / static_cast<float>(source->GetGLWidth());
            v = static_cast<float>(source->GetDataHeight()) / static_cast<float>(source->GetGLHeight());
        }
    }
    {
        DeviceMatrixScope matrices(*device);
        device->SetWorldMatrix(Matrix4x4f());
        LoadPixelOrthoMatrix(0, *device, -1.0f, 100.0f);
        Shader* shader = material->GetShader();
        const int subShader = shader != nullptr ? shader->GetActiveSubShaderIndex() : 0;
        GlobalShaderState& globals = GetGlobalShaderState();
        const int passCount = material->GetPassCount();
        auto drawPass = [&](int index) {
            if (const ChannelAssignments* channels = material->SetPass(index, globals, subShader))
                DrawTexturedQuad(*device, channels, flip, u, v);
        };
        // -1 draws every pass in order. Any other value must be an index: with three passes 2 is
        // the last valid one, and 3 logs the error and draws nothing.
        if (pass == -1)
            for (int i = 0; i < passCount; ++i)
                drawPass(i);
        else if (pass < 0 || pass >= passCount)
        {
            char text[512];
            std::snprintf(text, sizeof(text), "Invalid pass number (%d) for Graphics.Blit. Material=%s, npasses=%d", pass,
                          material->GetName(), passCount);
            LogMessage(text, 0, "", __LINE__, kLogModeError, material->GetInstanceID());
        }
        else
            drawPass(pass);
    }
    // The material outlives the blit, while the source may be a pooled texture, so the reference
    // is dropped.
    if (setMainTex)
        material->SetTexture(mainTex, nullptr);
}

void ImageFilters::BlitCopy(Texture* source, RenderTexture* destination)
{
    // Just a null source with a real destination takes the framebuffer path below; both null still
    // goes through the material.
    if (source != nullptr || destination == nullptr)
    {
        if (Orvex::Material* material = GetBlitCopyMaterial())
            Blit(source, destination, material, -1, true, -1);
        return;
    }
    // The back buffer into a render texture: a copy of the camera's part of
    // the framebuffer.
    Rectf rect(0.0f, 0.0f, static_cast<float>(destination->GetWidth()), static_cast<float>(destination->GetHeight()));
    // Without a current camera the region keeps the destination's full size from the origin.
    if (const CameraRegistry* registry = GetCameraRegistry())
        if (const Camera* camera = registry->GetCurrentCamera())
            rect = camera->GetCurrentTargetRect();
    const RectInt pixels = RoundRectToInt(rect);
    destination->GrabPixels(pixels.x, pixels.y, pixels.width, pixels.height);
}

Orvex::Material* GetBlitCopyMaterial()
{
    // The ID is looked up on each call, so a material destroyed since the last blit is noticed and
    // made again.
    if (g_BlitMaterialID != 0)
        if (Object* cached = FindLoadedObject(g_BlitMaterialID))
            if (Orvex::Material* material = dynamic_cast<Orvex::Material*>(cached))
                return material;
    // Cleared before the search, so a missing shader leaves no stale ID and the next call tries
    // afresh.
    g_BlitMaterialID = 0;
    const ScriptMapper* mapper = GetScriptMapperPtr();
    Shader* shader = mapper != nullptr ? mapper->FindShader("Hidden/BlitCopy") : nullptr;
    // A player's name map lists only the game's shaders: the built-in file's
    // copy shader serves there (asked only when the file has the row, so a
    // missing one gives the one text below).
    BuiltinResourceManager& builtins = GetBuiltinResourceManager();
    if (shader == nullptr && builtins.FindResourceInstanceID(Shader::kClassID, kBlitCopyBuiltinName) != 0)
        shader = builtins.GetResource<Shader>(kBlitCopyBuiltinName);
    if (shader == nullptr)
    {
        LogMessage("Unable to use Blit. Shader is not yet initialized!", 0, "", __LINE__, kLogModeError);
        return nullptr;
    }
    Orvex::Material* material = Orvex::Material::CreateMaterial(shader, kHideFlagsEngine);
    if (material != nullptr)
        g_BlitMaterialID = material->GetInstanceID();
    return material;
}

const char* GetBlitCopyShaderText()
{
    // A string literal, so the pointer stays valid and must not be freed. The pass ignores depth,
    // writes none and culls nothing, so the quad covers its target whatever was drawn before.
    return "Shader \"Hidden/BlitCopy\" {\n"
           "  Properties { _MainTex (\"Texture\", 2D) = \"white\" {} }\n"
           "  SubShader {\n"
           "    Pass { ZTest Always Cull Off ZWrite Off Fog { Mode Off }\n"
           "      SetTexture [_MainTex] { combine texture } }\n"
           "  }\n"
           "  Fallback Off\n"
           "}\n";
}

void ForgetBlitCopyMaterial()
{
    // The material is not destroyed; the next GetBlitCopyMaterial makes another.
    g_BlitMaterialID = 0;
}

bool IsInsideImageFilter()
{
    // True during an effect's step in DoRender; a nested chain restores the outer value when it
    // ends.
    return g_InFilter;
}

void ResetImageFilterWarning()
{
    g_Warned = false;
}
