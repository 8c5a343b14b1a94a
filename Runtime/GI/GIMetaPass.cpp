/*
 * Draws objects with their materials' meta pass into a temporary target, reads the pixels back and
 * turns them into an R G B A image of albedo or emission. Both public render calls share one
 * routine that differs by a mode, 0 for albedo and 1 for emission. It saves the device's matrices,
 * draws everything twice, restores them and then hands the pixels to the CPU half. That half works
 * on plain byte buffers without the device: first the dilation rounds, then the halvings. Shader
 * inputs travel through global properties and built-in vectors, which must be set before the draws
 * that read them.
 */
#include "Runtime/GI/GIMetaPass.h"

#include <cstring>
#include <utility>
#include <vector>

#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/GI/GIDataFiles.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Image/ImageRef.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Prismel/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/DrawingHelpers.h"
#include "Runtime/Textures/RenderBufferManager.h"
#include "Runtime/Textures/RenderTexture.h"

namespace
{
// The lightMode value by which FindMetaPass recognises a pass.
constexpr int kMetaLightMode = 11;
// Twice the largest albedo side the kit accepts.
constexpr int kMaxMetaSide = 4096;
constexpr int kDeviceRendererNull = 4;

// Property indices looked up once by name, so that SetMetaGlobals does no text lookup per call.
struct MetaPropertyNames
{
    int vertexControl = FastPropertyName::FromText("orvex_MetaVertexControl");
    int fragmentControl = FastPropertyName::FromText("orvex_MetaFragmentControl");
    int oneOverOutputBoost = FastPropertyName::FromText("orvex_OneOverOutputBoost");
    int maxOutputValue = FastPropertyName::FromText("orvex_MaxOutputValue");
    int useLinearSpace = FastPropertyName::FromText("orvex_UseLinearSpace");
};

const MetaPropertyNames& PropertyNames()
{
    // Built on the first call rather than at program start, so the name lookup runs only once
    // something is rendered.
    static const MetaPropertyNames names;
    return names;
}

// The last META pass of the active subshader, or -1.
int FindMetaPass(Orvex::Material& material, int& subShader)
{
    // The active subshader's index also goes out through subShader, because SetPass needs it
    // beside the pass index. It is -1 without a shader, and the range check below keeps a bad
    // index from reaching the subshader array.
    const Shader* shader = material.GetShader();
    const Prismel::RuntimeShader* runtime = shader != nullptr ? shader->GetRuntimeShader() : nullptr;
    subShader = shader != nullptr ? shader->GetActiveSubShaderIndex() : -1;
    if (runtime == nullptr || subShader < 0 || size_t(subShader) >= runtime->subshaders.size())
        return -1;
    const Prismel::SubShader& sub = *runtime->subshaders[size_t(subShader)];
    // Counts down from the end, so the first match is the last such pass; the test before the
    // decrement stops the unsigned index at 0.
    for (size_t i = sub.passes.size(); i-- > 0;)
        if (sub.passes[i]->kind == Prismel::kParserPassNormal && sub.passes[i]->lightMode == kMetaLightMode)
            return int(i);
    return -1;
}

// Sets the inputs shared by all draws of one DrawObjects call. For example, mode 1 with flags 10
// (realtime emission and vertex control 0) gives vertex control (1, 0, 0, 0) and fragment control
// (0, 1, 0, 0).
void SetMetaGlobals(int mode, uint32_t flags)
{
    const MetaPropertyNames& names = PropertyNames();
    Prismel::PropertySheet& globals = GetGlobalShaderState().globalProperties;
    globals.SetVector(names.vertexControl, (flags & kGIMetaVertexControl0) != 0 ? Vector4f(1, 0, 0, 0)
                                                                                  : Vector4f(0, 1, 0, 0));
    // Mode 0 turns albedo on whatever the flags say, while emission depends on the flags alone in
    // both modes.
    const float albedo = ((flags & kGIMetaAlbedo) != 0 || mode == 0) ? 1.0f : 0.0f;
    const float emission = (flags & (kGIMetaRealtimeEmission | kGIMetaBakedEmission)) != 0 ? 1.0f : 0.0f;
    globals.SetVector(names.fragmentControl, Vector4f(albedo, emission, 0, 0));
    const LightmapSettings* settings = GetLightmapSettingsPtr();
    const float boost = settings != nullptr ? settings->GetGISettings().m_AlbedoBoost : 1.0f;
    // The reciprocal is stored, so a boost of 2 arrives as 0.5; without lightmap settings the
    // factor is 1.
    globals.SetFloat(names.oneOverOutputBoost, 1.0f / boost);
    globals.SetFloat(names.maxOutputValue, 0.97f);
    globals.SetFloat(names.useLinearSpace, GetActiveColorSpace() == 1 ? 1.0f : 0.0f);
}

// Whether a material takes part in an emission image. Bit 4 of its lightmap flags vetoes it
// outright. Otherwise one requested kind must match, and the two sets number their bits
// differently: a realtime request is 2 in flags but 1 in lightmapFlags. With flags 2, lightmap
// flags 1 and 3 are drawn, 2 and 5 are not.
bool DrawnInEmission(uint32_t flags, uint32_t lightmapFlags)
{
    if ((lightmapFlags & 4) != 0)
        return false;
    const bool realtime = (flags & kGIMetaRealtimeEmission) != 0 && (lightmapFlags & 1) != 0;
    const bool baked = (flags & kGIMetaBakedEmission) != 0 && (lightmapFlags & 2) != 0;
    return realtime || baked;
}

// One material of an object's draw and its submesh.
struct MetaDraw
{
    Orvex::Material* material;
    int subMesh;
};

// Draws each material's submesh in turn. A null material or one without a meta pass is replaced by
// the default material, so its surface still covers texels; only when that fails too is the single
// draw skipped with a message.
void DrawMaterials(const MetaDraw* draws, size_t drawCount, Mesh& mesh, Mesh* extra, int mode, uint32_t flags)
{
    GlobalShaderState& state = GetGlobalShaderState();
    for (size_t d = 0; d < drawCount; ++d)
    {
        Orvex::Material* material = draws[d].material;
        int subShader = -1;
        int pass = material != nullptr ? FindMetaPass(*material, subShader) : -1;
        if (pass < 0)
        {
            material = Orvex::Material::GetDefaultMaterial();
            // Overwrites subShader as well, so that pass and subshader index both belong to the
            // replacement.
            pass = material != nullptr ? FindMetaPass(*material, subShader) : -1;
        }
        if (pass < 0)
        {
            PrintConsole("GI: material does not have Meta pass, and could not find default material. Object "
                         "will not be affecting GI.\n");
            continue;
        }
        // Tested after the replacement, so the flags are those of the material really drawn.
        // Albedo images skip this filter.
        if (mode == 1 && !DrawnInEmission(flags, material->GetLightmapFlags()))
            continue;
        // SetPass comes last because it picks up the properties set so far; without channel
        // assignments nothing is drawn.
        if (const ChannelAssignments* channels = material->SetPass(pass, state, subShader))
            DrawMeshWithChannels(*channels, mesh, draws[d].subMesh, extra);
    }
}

// Resolves each record to a mesh and a list of material draws, from either a mesh renderer or a
// terrain chunk. An object that is not loaded, is of another kind or has no mesh is passed over,
// and the rest are still drawn.
void DrawObjects(GfxDevice& device, int mode, const GIMetaObject* objects, size_t count, uint32_t flags)
{
    SetMetaGlobals(mode, flags);
    BuiltinParamValues& builtins = device.GetBuiltinParamValues();
    std::vector<MetaDraw> draws;
    for (size_t o = 0; o < count; ++o)
    {
        const GIMetaObject& object = objects[o];
        Object* target = FindLoadedObject(object.instanceID);
        draws.clear();
        Mesh* mesh = nullptr;
        Mesh* extra = nullptr;
        Orvex::Material* chunkMaterial = nullptr;
        int chunkProperty = -1;
        if (MeshRenderer* renderer = dynamic_cast<MeshRenderer*>(target))
        {
            // Empty slots are kept as null materials, which DrawMaterials replaces with the
            // default one.
            for (int slot = 0; slot < renderer->GetMaterialCount(); ++slot)
                draws.push_back({renderer->GetMaterialID(slot).Dereference(), renderer->GetSubsetIndex(slot)});
            mesh = renderer->GetSharedMesh().Dereference();
            // The extra vertex streams exist only on this path; a terrain chunk draws with none.
            extra = renderer->GetAdditionalVertexStreamsMesh();
        }
        else if (ITerrainManager* terrains = target != nullptr && target->GetClassID() == kGIMetaTerrainClassID
                                                 ? GetITerrainManager()
                                                 : nullptr)
        {
            // The chunk's part of the terrain's textures, on the terrain's own material.
            chunkMaterial = terrains->GetTerrainMaterial(*target);
            // Every chunk of a terrain shares this material, so scale and offset must be set
            // before its draw and reset before the next object.
            if (chunkMaterial != nullptr)
            {
                chunkProperty = terrains->GetMainTexProperty().index;
                if (chunkProperty != -1)
                {
                    chunkMaterial->SetTextureScale(chunkProperty, Vector2f(object.chunkScale[0], object.chunkScale[1]));
                    chunkMaterial->SetTextureOffset(chunkProperty,
                                                    Vector2f(object.chunkOffset[0], object.chunkOffset[1]));
                }
                draws.push_back({chunkMaterial, 0});
                mesh = terrains->GetLightmapQuadMesh(*target);
            }
        }
        if (mesh != nullptr && !draws.empty())
        {
            // Both neighbouring vectors get the same value, set per object because each has its
            // own place in the lightmap.
            builtins.GetVector(kShaderVecLightmapST) = object.lightmapST;
            builtins.GetVector(kShaderVecLightmapST + 1) = object.lightmapST;
            DrawMaterials(draws.data(), draws.size(), *mesh, extra, mode, flags);
        }
        // Put back even when nothing was drawn: the material is the terrain's own.
        if (chunkMaterial != nullptr && chunkProperty != -1)
        {
            chunkMaterial->SetTextureScale(chunkProperty, Vector2f(1.0f, 1.0f));
            chunkMaterial->SetTextureOffset(chunkProperty, Vector2f(0.0f, 0.0f));
        }
    }
}

// The whole path from objects to destination. Failures return before destination is written, and
// device state changed on the way is put back before the result of the read-back is examined.
bool RenderMeta(int mode, int width, int height, const GIMetaObject* objects, size_t count, uint8_t* destination,
                int downsampleCount, int dilateCount, uint32_t flags, bool postProcess, const GIPixelMask* mask)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (mode == 0 && (device == nullptr || device->GetRenderer() == kDeviceRendererNull))
    {
        ORVEX_LOG_ERROR("Error: Global Illumination requires a graphics device to render albedo.");
        return false;
    }
    // Twelve halvings take the largest allowed side, 4096, down to 1. The bounds also keep the
    // buffer at 64 MB at most.
    if (device == nullptr || destination == nullptr || width < 1 || height < 1 || width > kMaxMetaSide ||
        height > kMaxMetaSide || downsampleCount < 0 || downsampleCount > 12 || dilateCount < 0)
        return false;
    TempBufferManager* pool = GetTempBufferManager();
    if (pool == nullptr)
        return false;
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
    ImageRef image(width, height, width * 4, kTexFormatARGB32, pixels.data());

    // A frame is opened only when none is running, and only a frame opened here is closed, on the
    // early exit as well as at the end.
    const bool beganFrame = !device->IsInsideFrame();
    if (beganFrame)
        device->BeginFrame();
    RenderTexture* target = pool->GetTempBuffer(width, height, 0, 0, 0, mode == 1 ? 1 : 0, 1);
    if (target == nullptr)
    {
        if (beganFrame)
            device->EndFrame();
        return false;
    }
    RenderTexture::SetActive(target, 0, -1);
    device->Clear(7, ColorRGBAf(0, 0, 0, 0), 1.0f, 0);
    // Taken before anything is overridden, so the caller's matrices can be restored after the
    // read-back.
    const Matrix4x4f projection = device->GetProjectionMatrix(), view = device->GetViewMatrix(),
                     world = device->GetWorldMatrix();
    const bool inverted = device->GetInvertProjectionMatrix();
    device->SetInvertProjectionMatrix(false);
    // Maps x and y from 0 to 1 onto the whole target, so a vertex the meta pass puts at (0.5, 0.5)
    // lands in the middle.
    Matrix4x4f ortho;
    ortho.SetOrtho(0.0f, 1.0f, 0.0f, 1.0f, -1.0f, 1.0f);
    device->SetProjectionMatrix(ortho);
    device->SetViewMatrix(Matrix4x4f());
    device->SetWorldMatrix(Matrix4x4f());
    // Solid, then wireframe, so that thin triangles cover texels too.
    DrawObjects(*device, mode, objects, count, flags);
    const bool wireframe = device->GetWireframe();
    device->SetWireframe(true);
    DrawObjects(*device, mode, objects, count, flags);
    device->SetWireframe(wireframe);
    // Must come before the target goes back to the pool; the result is only checked once all state
    // is restored.
    const bool read = device->ReadbackImage(image, 0, 0, width, height, 0, 0);
    device->SetProjectionMatrix(projection);
    device->SetViewMatrix(view);
    device->SetWorldMatrix(world);
    device->SetInvertProjectionMatrix(inverted);
    pool->ReleaseTempBuffer(target);
    if (beganFrame)
        device->EndFrame();
    // Read back alpha first: R G B A.
    for (size_t i = 0; i < pixels.size(); i += 4)
    {
        // Rotates each pixel by one byte: 255, 10, 20, 30 becomes 10, 20, 30, 255. DilateGIImage
        // relies on alpha being the fourth byte.
        const uint8_t a = pixels[i];
        pixels[i] = pixels[i + 1];
        pixels[i + 1] = pixels[i + 2];
        pixels[i + 2] = pixels[i + 3];
        pixels[i + 3] = a;
    }
    RenderTexture::SetActive(nullptr, 0, -1);
    if (!read)
        return false;
    // Without post-processing the image is copied at full size and downsampleCount has no effect,
    // so destination needs width x height x 4 bytes.
    if (!postProcess)
    {
        std::memcpy(destination, pixels.data(), pixels.size());
        return true;
    }
    PostProcessGIImage(pixels.data(), width, height, destination, downsampleCount, dilateCount, mask);
    return true;
}
}

bool RenderGIAlbedo(int width, int height, const GIMetaObject* objects, size_t count, uint8_t* destination,
                    int downsampleCount, int dilateCount, uint32_t flags, bool postProcess, const GIPixelMask* mask)
{
    return RenderMeta(0, width, height, objects, count, destination, downsampleCount, dilateCount, flags,
                      postProcess, mask);
}

// With neither emission flag set, DrawnInEmission refuses every material; the call can still
// succeed, with the cleared image as its result.
bool RenderGIEmission(int width, int height, const GIMetaObject* objects, size_t count, uint8_t* destination,
                      int downsampleCount, int dilateCount, uint32_t flags, bool postProcess, const GIPixelMask* mask)
{
    return RenderMeta(1, width, height, objects, count, destination, downsampleCount, dilateCount, flags,
                      postProcess, mask);
}

// One round grows the covered area by one texel. Source and destination must be separate buffers,
// or texels filled in this round would feed their neighbours.
void DilateGIImage(const uint8_t* source, uint8_t* destination, int width, int height, const uint32_t* maskWords)
{
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const size_t at = (size_t(y) * size_t(width) + size_t(x)) * 4;
            if (source[at + 3] != 0)
            {
                std::memcpy(destination + at, source + at, 4);
                continue;
            }
            // A texel takes only from neighbours with the same mask word, which stops colour from
            // crossing between differently marked areas.
            const uint32_t own = maskWords != nullptr ? maskWords[at / 4] : 0;
            float alphaSum = 0.0f, colour[3] = {0.0f, 0.0f, 0.0f};
            int taking = 0;
            for (int ny = y - 1; ny <= y + 1; ++ny)
                for (int nx = x - 1; nx <= x + 1; ++nx)
                {
                    if (nx < 0 || ny < 0 || nx >= width || ny >= height)
                        continue;
                    const size_t n = (size_t(ny) * size_t(width) + size_t(nx)) * 4;
                    if (maskWords != nullptr && maskWords[n / 4] != own)
                        continue;
                    if (source[n + 3] == 0)
                        continue;
                    const float alpha = float(source[n + 3]) / 255.0f;
                    alphaSum += alpha;
                    // Weighted by alpha, so faint neighbours count less. Red 200 at alpha 255 and
                    // red 100 at alpha 128 give 166, not 150.
                    for (int c = 0; c < 3; ++c)
                        colour[c] += float(source[n + size_t(c)]) / 255.0f * alpha;
                    ++taking;
                }
            // Nothing to take from: the destination texel keeps what it held, and the division by
            // alphaSum below is never reached with zero.
            if (taking == 0)
                continue;
            for (int c = 0; c < 3; ++c)
                destination[at + size_t(c)] = uint8_t(colour[c] / alphaSum * 255.0f);
            // Alpha is the plain mean of the neighbours used, so 255 and 128 give 191.
            destination[at + 3] = uint8_t(alphaSum / float(taking) * 255.0f);
        }
}

void DownsampleGIImage(uint8_t* pixels, int& width, int& height)
{
    // An odd side loses its last column or row: a width of 5 becomes 2 and column 4 is never read.
    // A side of 1 becomes 0.
    const int w = width / 2, h = height / 2;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c)
            {
                auto at = [&](int sx, int sy) { return unsigned(pixels[(size_t(sy) * size_t(width) + size_t(sx)) * 4 + size_t(c)]); };
                // Four bytes sum to at most 1020, so nothing overflows before the shift; 10, 11,
                // 11, 11 sum to 43 and give 10.
                const unsigned sum = at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) +
                                     at(2 * x + 1, 2 * y + 1);
                // Row y of the result lies before row 2y of the source: safe in place.
                pixels[(size_t(y) * size_t(w) + size_t(x)) * 4 + size_t(c)] = uint8_t(sum >> 2);
            }
    // Updated only after the loops, because the reads above still step by the old width.
    width = w;
    height = h;
}

// Dilation runs first, at full size, since the mask has one word per full-size pixel and the
// halving would otherwise mix empty texels into the edges.
void PostProcessGIImage(const uint8_t* image, int width, int height, uint8_t* destination, int downsampleCount,
                        int dilateCount, const GIPixelMask* mask)
{
    const size_t bytes = size_t(width) * size_t(height) * 4;
    // Works on copies, so image stays unchanged; b starts as zeros because a dilation round can
    // leave texels unwritten.
    std::vector<uint8_t> a(image, image + bytes), b(bytes, 0);
    // The mask is outside data: used only when it covers the image exactly.
    const uint32_t* words = mask != nullptr && mask->words != nullptr && mask->width == width &&
                                    mask->height == height
                                ? mask->words
                                : nullptr;
    for (int i = 0; i < dilateCount; ++i)
    {
        DilateGIImage(a.data(), b.data(), width, height, words);
        // The newest result is in a after each round, and with no rounds a is still the input
        // copy.
        std::swap(a, b);
    }
    int w = width, h = height;
    for (int i = 0; i < downsampleCount; ++i)
        DownsampleGIImage(a.data(), w, h);
    // Only the reduced image is copied: 64 x 32 with two halvings is 16 x 8, or 512 bytes.
    std::memcpy(destination, a.data(), size_t(w) * size_t(h) * 4);
}
