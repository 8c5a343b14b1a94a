/*
 * Draws visible renderers with substituted passes: either a replacement shader picked through a
 * material tag, or shadow caster passes that fill a depth texture. Each entry point turns a
 * visible list or node queue into temporary records, one for each renderer and material pair that
 * passes the filters, then sorts the records and draws them. Records point into the caller's list,
 * so it must stay unchanged until the call returns. RenderDepthTextures sits on top: it binds a
 * target, runs one of these paths and has the camera prepare the device again.
 */
#include "Runtime/Camera/ReplacementRenderLoop.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/Camera/DrawBatcher.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Lighting/DrawSetup.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Lighting/ForwardLights.h"
#include "Runtime/Lighting/ShadowMaps.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Renderers/BaseRenderer.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Prismel/RuntimeShader.h"
#include "Runtime/Shaders/Prismel/ShaderTags.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/RenderTexture.h"

// Packs the sort key from the top bit down: 5 bits of subshader, 8 of static batch index, 10 of
// distance and 5 of material ID, with the low 4 bits zero. Higher fields win, so records group by
// subshader and batch before distance counts. The masks drop high bits: batch indices 1 and 257
// give the same field, so equal keys do not prove equal state.
uint32_t MakeReplacementKey(int subShader, int32_t staticBatchIndex, float distance, int32_t materialID)
{
    uint32_t bits;
    std::memcpy(&bits, &distance, sizeof(bits));
    // The top 10 bits of the float are its sign, exponent and first mantissa bit, which makes
    // coarse distance steps: 1.0 gives 254, 1.5 gives 255 and 2.0 gives 256, so 1.0 and 1.4 tie.
    // Negative distances sort after positive ones and by growing magnitude: -1.0 gives 766, -2.0
    // gives 768.
    return (uint32_t(subShader & 0x1F) << 27) | ((uint32_t(staticBatchIndex) & 0xFF) << 19) | ((bits >> 22) << 9) |
           (((uint32_t(materialID) >> 1) & 0x1F) << 4);
}

namespace
{
typedef dynamic_array<ReplacementRecord> RecordList;

int MaterialReplacementSubShader(Orvex::Material& material, Shader& replacement, int tagID)
{
    // The material's own tags come before its shader's.
    const Shader* own = material.GetShader();
    // A material without a shader is matched through the error shader; -1 comes back only if that
    // is missing too or the lookup itself finds no subshader.
    if (own == nullptr)
        own = GetErrorShader();
    if (own == nullptr)
        return -1;
    return GetReplacementSubShaderIndex(*own, &replacement, tagID, tagID >= 0 ? material.GetTagID(tagID, true) : -1);
}

Matrix4x4f CurrentWorldToCamera()
{
    const CameraRegistry* registry = GetCameraRegistry();
    const Camera* camera = registry != nullptr ? registry->GetCurrentCamera() : nullptr;
    return camera != nullptr ? camera->GetWorldToCameraMatrix() : Matrix4x4f();
}

// Applies just the third row of the column-major matrix to the bounds' center, as only depth is
// needed for sorting. With a row of (0, 0, -1, 5) and a center of (1, 2, 3) the result is -3 + 5 =
// 2.
float CameraSpaceZ(const Matrix4x4f& w, const VisibleRendererEntry& entry)
{
    const Vector3f c = entry.transformInfo.worldAABB.GetCenter();
    return w[2] * c.x + w[6] * c.y + w[10] * c.z + w[14];
}

// One replacement pair: none when the replacement shader has no subshader
// for the material's tag value.
void AddReplacementRecord(RecordList& records, const VisibleRendererEntry& entry, Orvex::Material* material,
                          int materialIndex, float distance, Shader& shader, int tagID)
{
    // An empty material slot is drawn with the default material here, whereas the depth path drops
    // it.
    if (material == nullptr)
        material = Orvex::Material::GetDefaultMaterial();
    if (material == nullptr)
        return;
    const int subShader = MaterialReplacementSubShader(*material, shader, tagID);
    if (subShader < 0)
        return;
    const BaseRenderer& renderer = *entry.renderer;
    ReplacementRecord record;
    record.packedKey =
        MakeReplacementKey(subShader, renderer.GetStaticBatchIndex(), distance, material->GetInstanceID());
    record.subShaderIndex = subShader;
    record.material = material;
    record.visibleEntry = &entry;
    record.shader = &shader;
    record.materialIndex = materialIndex;
    record.sortingKey = renderer.GetSortingKey();
    record.sortingOrder = static_cast<uint16_t>(renderer.GetDistanceSortingOrder());
    records.push_back(record);
}

void DrawReplacementRecords(RecordList& records, GlobalShaderState& state, const Matrix4x4f& worldToCamera)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return;
    // The renderer's sorting key outranks the packed key, and the sorting order, highest first,
    // only settles ties between the two. Records equal in all three may come out in either order,
    // because std::sort is not stable.
    std::sort(records.begin(), records.end(), [](const ReplacementRecord& a, const ReplacementRecord& b) {
        if (a.sortingKey != b.sortingKey)
            return a.sortingKey < b.sortingKey;
        if (a.packedKey != b.packedKey)
            return a.packedKey < b.packedKey;
        return a.sortingOrder > b.sortingOrder;
    });
    device->SetViewMatrix(worldToCamera);
    for (const ReplacementRecord& record : records)
    {
        const VisibleRendererEntry& entry = *record.visibleEntry;
        SetObjectLODFade(*device, state, entry.lodFade);
        const Prismel::RuntimeShader* runtime = record.shader->GetRuntimeShader();
        if (runtime == nullptr || static_cast<size_t>(record.subShaderIndex) >= runtime->subshaders.size())
            continue;
        const size_t passCount = runtime->subshaders[static_cast<size_t>(record.subShaderIndex)]->passes.size();
        // All passes of one record are drawn before the next record starts. A pass that yields no
        // channels is skipped alone, and the later passes still run.
        for (size_t pass = 0; pass < passCount; ++pass)
        {
            const ChannelAssignments* channels =
                record.material->SetPassWithShader(static_cast<int>(pass), record.shader, state, record.subShaderIndex);
            if (channels == nullptr)
                continue;
            device->SetWorldMatrixAndType(entry.transformInfo.worldMatrix, static_cast<int>(entry.transformInfo.transformType));
            entry.renderer->Render(entry.renderer->GetSubsetIndex(record.materialIndex), *channels);
        }
    }
}

int TagOf(const char* tagName)
{
    return tagName != nullptr && *tagName != '\0' ? Prismel::GetShaderTagID(tagName) : -1;
}

// One depth pair, or none: empty materials, transparent queues and
// subshaders without a shadow caster draw nothing.
void AddDepthRecord(RecordList& records, const VisibleRendererEntry& entry, Orvex::Material* material,
                    int materialIndex, float distance, const ReplacementShaderSpec& spec)
{
    // The queue test uses the material's own render queue even when the spec supplies another
    // shader, so a transparent material stays out of the depth texture whatever it is drawn with.
    if (material == nullptr || material->GetActualRenderQueue() > kLastOpaqueQueue)
        return;
    Shader* shader = spec.shader != nullptr ? spec.shader : material->GetShader();
    if (shader == nullptr)
        return;
    int subShader;
    if (spec.shader != nullptr)
        subShader = MaterialReplacementSubShader(*material, *spec.shader, spec.tagID);
    else
        subShader = GetReplacementSubShaderIndex(*shader, nullptr, -1, -1);
    // The negative index must be ruled out first, since the caster lookup takes the subshader as
    // its argument.
    if (subShader < 0 || shader->GetShadowCasterPassToUse(subShader, nullptr) == nullptr)
        return;
    ReplacementRecord record;
    record.packedKey =
        MakeReplacementKey(subShader, entry.renderer->GetStaticBatchIndex(), distance, material->GetInstanceID());
    record.subShaderIndex = subShader;
    record.material = material;
    record.visibleEntry = &entry;
    record.shader = shader;
    record.materialIndex = materialIndex;
    record.sortingKey = entry.renderer->GetSortingKey();
    record.sortingOrder = 0;
    records.push_back(record);
}

// What must match between neighboring records for them to share one applied pass. A renderer
// without a property block has stamp 0; otherwise the stamp is the block's hash, so separate
// blocks with equal hashes do not split a batch.
struct DepthStateKey
{
    float lodFade = 0.0f;
    const Orvex::Material* material = nullptr;
    const Shader* shader = nullptr;
    int subShader = -1;
    int32_t propertyBlockStamp = 0;
};

bool DepthKeysDiffer(const DepthStateKey& a, const DepthStateKey& b)
{
    if (a.material != b.material || a.shader != b.shader || a.subShader != b.subShader ||
        a.propertyBlockStamp != b.propertyBlockStamp)
        return true;
    // Both keys are left at their defaults except for the fade, so the fade alone decides, under
    // the same comparison rule that PassStateKey uses.
    PassStateKey ka, kb;
    ka.lodFade = a.lodFade;
    kb.lodFade = b.lodFade;
    return PassStateKey::Differs(ka, kb);
}

void DrawDepthRecords(RecordList& records, bool noBatching, GlobalShaderState& state, const Matrix4x4f& worldToCamera)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return;
    std::sort(records.begin(), records.end(),
              [](const ReplacementRecord& a, const ReplacementRecord& b) { return a.packedKey < b.packedKey; });
    DrawBatcher batcher(*device, state);
    device->SetViewMatrix(worldToCamera);
    // Replaces a bias set earlier with zero, and must precede the pass applications below, as must
    // the keywords. SetShadowsOff at the end undoes the shadow state once the last batch is out.
    SetShaderVector("orvex_LightShadowBias", Vector4f(0, 0, 0, 0));
    SetShadowKeywords(state, kLightDirectional, 1, true, false);
    DepthStateKey last;
    bool haveLast = false;
    const ChannelAssignments* pass = nullptr;
    for (const ReplacementRecord& record : records)
    {
        const VisibleRendererEntry& entry = *record.visibleEntry;
        DepthStateKey key;
        key.lodFade = entry.lodFade;
        key.material = record.material;
        key.shader = record.shader;
        key.subShader = record.subShaderIndex;
        const ShaderPropertyBlock* block = entry.renderer->GetPropertyBlock();
        key.propertyBlockStamp = block != nullptr ? static_cast<int32_t>(block->GetHash()) : 0;
        // The first record always applies its pass. On a change, the flush has to come before the
        // new state, or draws queued for the old pass would be issued with the new one. When the
        // key is unchanged, noBatching still flushes between renderers with static batch index 0,
        // while statically batched ones may go on merging.
        if (!haveLast || DepthKeysDiffer(key, last))
        {
            batcher.Flush();
            last = key;
            haveLast = true;
            SetObjectLODFade(*device, state, entry.lodFade);
            pass = record.material->SetShadowCasterPassWithShader(record.shader, state, record.subShaderIndex);
        }
        else if (noBatching && entry.renderer->GetStaticBatchIndex() == 0)
            batcher.Flush();
        // A null pass stays in force until the key changes, so the records that share that key are
        // skipped without trying the pass again.
        if (pass != nullptr)
            batcher.Add(entry.renderer, entry, entry.renderer->GetSubsetIndex(record.materialIndex), pass);
    }
    batcher.Flush();
    SetShadowsOff(state);
}
}

void RenderWithReplacementShader(const dynamic_array<VisibleRendererEntry>& visibleList, Shader* shader,
                                 const char* tagName, GlobalShaderState& state)
{
    if (shader == nullptr)
        return;
    const int tag = TagOf(tagName);
    const Matrix4x4f w = CurrentWorldToCamera();
    // The reserve is only a first guess, and the list grows past it when renderers have several
    // materials.
    RecordList records(kMemTempAlloc);
    records.reserve(visibleList.size() / 4);
    for (const VisibleRendererEntry& entry : visibleList)
    {
        if (entry.renderer == nullptr)
            continue;
        const float z = CameraSpaceZ(w, entry);
        const int count = entry.renderer->GetMaterialCount();
        for (int i = 0; i < count; ++i)
            AddReplacementRecord(records, entry, entry.renderer->GetMaterialID(i).Dereference(), i, z, *shader, tag);
    }
    DrawReplacementRecords(records, state, w);
}

void RenderWithReplacementShader(const RenderNodeQueue& queue, Shader* shader, const char* tagName,
                                 GlobalShaderState& state)
{
    if (shader == nullptr)
        return;
    const int tag = TagOf(tagName);
    RecordList records(kMemTempAlloc);
    records.reserve(queue.size() / 4);
    for (const RenderNode& node : queue)
    {
        const VisibleRendererEntry& entry = *node.visibleEntry;
        if (entry.renderer == nullptr)
            continue;
        // A node stands for a single material slot and brings its own sort distance, so no
        // camera-space depth is computed here; the camera matrix is fetched only for drawing.
        AddReplacementRecord(records, entry, entry.renderer->GetMaterialID(node.materialIndex).Dereference(),
                             node.materialIndex, node.sortDistance, *shader, tag);
    }
    DrawReplacementRecords(records, state, CurrentWorldToCamera());
}

void RenderDepthWithShadowCasters(const dynamic_array<VisibleRendererEntry>& visibleList,
                                  const ReplacementShaderSpec& spec, bool noBatching, GlobalShaderState& state)
{
    const Matrix4x4f w = CurrentWorldToCamera();
    RecordList records(kMemTempAlloc);
    records.reserve(visibleList.size() / 2);
    for (const VisibleRendererEntry& entry : visibleList)
    {
        // The shadow casting mode is tested in this overload only; the queue overload takes its
        // nodes without that test.
        if (entry.renderer == nullptr || entry.renderer->GetCastShadows() == 3)
            continue;
        const float z = CameraSpaceZ(w, entry);
        const int count = entry.renderer->GetMaterialCount();
        for (int i = 0; i < count; ++i)
            AddDepthRecord(records, entry, entry.renderer->GetMaterialID(i).Dereference(), i, z, spec);
    }
    DrawDepthRecords(records, noBatching, state, w);
}

void RenderDepthWithShadowCasters(const RenderNodeQueue& queue, const ReplacementShaderSpec& spec, bool noBatching,
                                  GlobalShaderState& state)
{
    RecordList records(kMemTempAlloc);
    records.reserve(queue.size() / 2);
    for (const RenderNode& node : queue)
    {
        const VisibleRendererEntry& entry = *node.visibleEntry;
        if (entry.renderer == nullptr)
            continue;
        AddDepthRecord(records, entry, entry.renderer->GetMaterialID(node.materialIndex).Dereference(),
                       node.materialIndex, node.sortDistance, spec);
    }
    DrawDepthRecords(records, noBatching, state, CurrentWorldToCamera());
}

// Returns null when the mapper, the shader or support for it is missing, and the caller then
// leaves the depth-normals texture undrawn.
Shader* GetDepthNormalsShader()
{
    const ScriptMapper* mapper = GetScriptMapperPtr();
    Shader* shader = mapper != nullptr ? mapper->FindShader("Hidden/Camera-DepthNormalTexture") : nullptr;
    return shader != nullptr && shader->IsSupported() ? shader : nullptr;
}

// Needs a depth texture and a non-empty queue even when only depth-normals are wanted. The depth
// step is also skipped after leftovers or without hardware support, but neither condition holds
// back the depth-normals step.
void RenderLoop::RenderDepthTextures(Camera& camera, RenderTexture* depthTexture, RenderTexture* depthNormalsTexture,
                                     const RenderNodeQueue& queue, const ReplacementShaderSpec& spec, bool ownDepth,
                                     bool afterLeftovers, bool fromLeftovers, GlobalShaderState& state)
{
    if (depthTexture == nullptr || queue.empty())
        return;
    RenderTexture* current = camera.GetCurrentTargetTexture();
    RenderSurfaceBase* targetDepth = current != nullptr ? current->GetDepthSurface() : nullptr;
    GfxDevice* device = GetGfxDevicePtr();
    // When the camera has no target texture, or that target has no depth surface, the back
    // buffer's depth is shared instead.
    if (device != nullptr && targetDepth == nullptr)
        targetDepth = device->GetBackBufferDepthSurface();
    const int prepare = fromLeftovers ? kRenderSetupTarget : (kRenderSetupTarget | kRenderIntoEffectTarget);
    const uint32_t mode = camera.GetDepthTextureMode();
    if (GetGraphicsCaps().hasDepthRenderTextures && !afterLeftovers && (mode & Camera::kDepthTextureDepthBit) != 0)
    {
        if (ownDepth)
            RenderTexture::SetActive(depthTexture);
        else
        {
            RenderSurfaceBase* color = depthTexture->GetColorSurface();
            // Without its own depth, the texture takes only the color output while depth testing
            // runs against the camera's depth surface.
            RenderTexture::SetActiveMRT(1, &color, targetDepth, depthTexture, 0, -1, 0);
        }
        RenderDepthWithShadowCasters(queue, spec, false, state);
        // Drawing above left another target bound, so the camera's setup is restored before the
        // next step or the caller continues.
        camera.PrepareDeviceForRender(state, prepare);
    }
    if (depthNormalsTexture != nullptr && (mode & Camera::kDepthTextureDepthNormalsBit) != 0)
        if (Shader* shader = GetDepthNormalsShader())
        {
            RenderSurfaceBase* color = depthNormalsTexture->GetColorSurface();
            RenderTexture::SetActiveMRT(1, &color, targetDepth, depthNormalsTexture, 0, -1, 0);
            RenderWithReplacementShader(queue, shader, "RenderType", state);
            camera.PrepareDeviceForRender(state, prepare);
        }
}
