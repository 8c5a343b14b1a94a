/*
 * Turns the scene's lighting into input for the kit: the environment as six RGBA float faces,
 * lights as input records, and materials as a system's albedo and emission bytes. The environment
 * is either the sky drawn and read back or the ambient colours written directly; sky and trilight
 * faces share one conversion routine. The material functions write into buffers owned by the
 * system's RadiosityData, so its core has to be loaded first.
 */
#include "Runtime/GI/GIInputLighting.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "Platform/Enlighten/EnlightenMaterialAlbedo.h"
#include "Runtime/Camera/CameraRenderServices.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/GI/EnlightenRuntimeManager.h"
#include "Runtime/GI/GICommands.h"
#include "Runtime/GI/GIMetaPass.h"
#include "Runtime/GI/GIDataFiles.h"
#include "Runtime/Image/ImageRef.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/Lighting/Skybox.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Textures/RenderBufferManager.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Textures/EnlightenSceneMapping.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Shaders/OrvexPropertySheet.h"

// Converts one square ARGB face to linear RGBA floats at its place in the cube: with r = 4, face 2
// starts at float 2 * 4 * 4 * 4 = 128. Another format, unequal sides or a face outside 0 to 5
// writes nothing, and the caller is not told.
void WriteEnvironmentFace(const GIEnvironmentTarget& target, const ImageRef& image, int face)
{
    const int format = image.GetFormat();
    const int r = image.GetWidth();
    if ((format != kTexFormatARGB32 && format != kTexFormatARGBFloat) || target.output == nullptr ||
        image.GetImageData() == nullptr || r < 1 || image.GetHeight() != r || face < 0 || face > 5)
        return;
    const float k = GammaToLinearSpace(target.intensity);
    // Only float pixels in colour space 1 count as linear already; bytes are converted in either
    // space. The intensity is a gamma value too and is converted on its own.
    const bool convert = !(format == kTexFormatARGBFloat && GetActiveColorSpace() == 1);
    float* out = target.output + size_t(face) * size_t(r) * size_t(r) * 4;
    for (int y = 0; y < r; ++y)
    {
        const uint8_t* row = image.GetRowPtr(y);
        for (int x = 0; x < r; ++x, out += 4)
        {
            for (int c = 0; c < 3; ++c)
            {
                // Alpha comes first in both layouts, hence the + 1: green of pixel 3 is at byte 3
                // * 16 + 2 * 4 = 56 in floats and at 3 * 4 + 2 = 14 in bytes.
                float v;
                if (format == kTexFormatARGBFloat)
                    std::memcpy(&v, row + size_t(x) * 16 + size_t(c + 1) * 4, 4);
                else
                    v = float(row[size_t(x) * 4 + size_t(c) + 1]) * 0.003921569f;
                out[c] = (convert ? GammaToLinearSpace(v) : v) * k;
            }
            out[3] = 1.0f;
        }
    }
}

namespace
{
// Face f's view: the rows of its rotation, and the six-sided sky's pass it sees.
struct CaptureFace
{
    // The third row is the negated view direction: face 2 has (0, -1, 0) and looks along +y, the
    // face the trilight gives its sky colour.
    float rows[3][3];
    int skyPass;
};
const CaptureFace kCaptureFaces[6] = {
    {{{0, 0, -1}, {0, -1, 0}, {-1, 0, 0}}, 2}, {{{0, 0, 1}, {0, -1, 0}, {1, 0, 0}}, 3},
    {{{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}, 4},   {{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, 5},
    {{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}, 0},  {{{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}, 1},
};

// The sky drawn into an r x r target once per face and read back.
bool CaptureSkyFaces(int resolution, float* output, Orvex::Material& sky, float intensity)
{
    GfxDevice* device = GetGfxDevicePtr();
    TempBufferManager* pool = GetTempBufferManager();
    if (!RenderTexture::IsEnabled() || device == nullptr || pool == nullptr)
        return false;
    // A frame is opened only when none is running, and each return below closes it only if it was
    // opened here, so a caller's own frame stays open.
    const bool beganFrame = !device->IsInsideFrame();
    if (beganFrame)
        device->BeginFrame();
    if (!device->IsValidState())
    {
        if (beganFrame)
            device->EndFrame();
        return false;
    }
    // Half floats where the device renders them (read back as floats, alpha
    // first), else bytes.
    RenderTexture* target = nullptr;
    if (GetGraphicsCaps().renderTextureFormatSupported[RenderTexture::kFormatARGBHalf])
        target = pool->GetTempBuffer(resolution, resolution, 1, RenderTexture::kFormatARGBHalf, 0, 0, 1);
    const bool floats = target != nullptr;
    if (target == nullptr)
        target = pool->GetTempBuffer(resolution, resolution, 1, RenderTexture::kFormatARGB32, 0, 0, 1);
    if (target == nullptr)
    {
        if (beganFrame)
            device->EndFrame();
        return false;
    }
    // The current camera, target, viewport and matrices come back afterwards.
    DeviceStateSnapshot snapshot;
    snapshot.Save(*device);
    {
        const bool winding = device->GetUserBackfaceMode();
        RenderTexture::SetActive(target, 0, -1);
        device->SetUserBackfaceMode(true);
        Matrix4x4f projection;
        // 90 degrees at aspect 1 makes a view cover exactly one cube face.
        projection.SetPerspective(90.0f, 1.0f, 0.1f, 10.0f);
        device->SetProjectionMatrix(projection);
        // A light shines along its local +z, so local -z turned to world space points back at the
        // sun. Without a sun light the vector stays (0, 0, -1).
        Vector3f sun(0.0f, 0.0f, -1.0f);
        if (const Light* light = GetRenderSettings().GetSunLight())
            if (const Transform* transform = light->GetTransformPtr())
                sun = transform->TransformDirection(sun);
        const size_t texels = size_t(resolution) * size_t(resolution);
        // Half floats are read back as four full floats, 16 bytes a texel, so a 64 x 64 face takes
        // 65536 bytes. The memory is reused for all six faces.
        const int texelBytes = floats ? 16 : 4;
        std::vector<uint8_t> pixels(texels * size_t(texelBytes));
        ImageRef image(resolution, resolution, resolution * texelBytes, floats ? kTexFormatARGBFloat : kTexFormatARGB32,
                       pixels.data());
        const GIEnvironmentTarget environment{output, intensity};
        for (int f = 0; f < 6; ++f)
        {
            Matrix4x4f view;
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    view[c * 4 + r] = kCaptureFaces[f].rows[r][c];
            device->SetViewMatrix(view);
            device->SetWorldMatrix(Matrix4x4f());
            device->Clear(7, ColorRGBAf(0, 0, 0, 0), 1.0f, 0);
            Skybox::DrawSkyForCapture(&sky, sun, kCaptureFaces[f].skyPass);
            if (device->ReadbackImage(image, 0, 0, resolution, resolution, 0, 0))
                WriteEnvironmentFace(environment, image, f);
        }
        device->SetUserBackfaceMode(winding);
    }
    // Restored before the target goes back to the pool, so the device no longer points at a buffer
    // that another user may get.
    snapshot.Restore(*device);
    pool->ReleaseTempBuffer(target);
    if (beganFrame)
        device->EndFrame();
    return true;
}
}

// Fills 6 x resolution x resolution RGBA floats, 6144 floats for a resolution of 16. Skybox mode
// without a material ends in the flat sky colour; a sky that cannot be captured returns false and
// does not fall back to it.
bool CaptureEnvironmentCube(int resolution, float* output)
{
    if (output == nullptr || resolution < 1)
        return false;
    RenderSettings& settings = GetRenderSettings();
    const int mode = settings.GetAmbientMode();
    if (mode == kAmbientSkybox)
        if (Orvex::Material* sky = settings.GetSkyboxMaterial())
            return CaptureSkyFaces(resolution, output, *sky, settings.GetAmbientIntensity());
    const size_t faceTexels = size_t(resolution) * size_t(resolution);
    const float scale = settings.GetAmbientIntensity();
    if (mode == kAmbientTrilight)
    {
        const ColorRGBAf sky = settings.GetAmbientSkyColor() * scale;
        const ColorRGBAf equator = settings.GetAmbientEquatorColor() * scale;
        const ColorRGBAf ground = settings.GetAmbientGroundColor() * scale;
        std::vector<uint8_t> pixels(faceTexels * 4);
        for (int f = 0; f < 6; ++f)
        {
            // Quantised to 8 bits, as a captured face would be.
            const ColorRGBA32 c(f == 2 ? sky : f == 3 ? ground : equator);
            for (size_t t = 0; t < faceTexels; ++t)
            {
                pixels[t * 4] = c.a;
                pixels[t * 4 + 1] = c.r;
                pixels[t * 4 + 2] = c.g;
                pixels[t * 4 + 3] = c.b;
            }
            // The colours already carry the ambient intensity, so 1 is passed; the scale would
            // otherwise be applied twice.
            WriteEnvironmentFace(GIEnvironmentTarget{output, 1.0f},
                                 ImageRef(resolution, resolution, resolution * 4, kTexFormatARGB32, pixels.data()), f);
        }
        return true;
    }
    const ColorRGBAf c = settings.GetAmbientSkyColor() * scale;
    const float flat[4] = {GammaToLinearSpace(c.r), GammaToLinearSpace(c.g), GammaToLinearSpace(c.b), c.a};
    for (size_t t = 0; t < faceTexels * 6; ++t)
        std::memcpy(output + t * 4, flat, sizeof(flat));
    return true;
}

namespace
{
// t is the squared distance as a fraction of the range. The curve holds up to 0.8 of the range (t
// = 0.64), then fades to 0 at its end: t = 0.81 gives 1 / 21.25 = 0.047, times 0.528, about 0.025.
float Attenuation(float t)
{
    const float base = 1.0f / (1.0f + 25.0f * t);
    if (t < 0.64000005f)
        return base;
    if (t > 1.0f)
        return 0.0f;
    return base * (1.0f - (t - 0.64000005f) / 0.35999995f);
}
}

const float* GetGIFalloffTable()
{
    static const std::vector<float> table = [] {
        // Ordered from the range's end to the light: entries 0 and 1 are at distance 1, where the
        // fade reaches 0, entry 8 at 0.25 gets 1 / (1 + 25 * 0.0625) = 0.39, and entry 15 at 0
        // gets 1. The table is built once and stays in place, as light records keep its raw
        // pointer.
        static const float kDistances[16] = {1.0f,       1.0f,       0.68138516f, 0.5345225f,  0.44320264f, 0.37796447f,
                                             0.32732683f, 0.2857143f, 0.25f,       0.2182179f,  0.18898223f, 0.1611646f,
                                             0.13363062f, 0.10482848f, 0.071428575f, 0.0f};
        std::vector<float> values(16);
        for (int i = 0; i < 16; ++i)
            values[size_t(i)] = Attenuation(kDistances[i] * kDistances[i]);
        return values;
    }();
    return table.data();
}

// Fills the kit's record for a spot, directional or point light. On false the record is
// incomplete: an unsupported type sets only type -1, and a bounce intensity of 0 leaves a valid
// type with the other fields unwritten.
bool ConvertLightToInputLight(const Light& light, Enlighten::InputLight& record)
{
    const int type = light.GetType();
    if (type < 0 || type >= kLightArea)
    {
        record.type = -1;
        return false;
    }
    record.type = type == kLightSpot ? 0 : type == kLightDirectional ? 2 : 1;
    if (light.GetBounceIntensity() == 0.0f)
        return false;
    const Vector3f position = light.GetWorldPosition();
    record.position[0] = position.x;
    record.position[1] = position.y;
    record.position[2] = position.z;
    record.position[3] = 1.0f;
    const Vector3f direction =
        type == kLightPoint ? Vector3f(0, 0, 0) : light.GetWorldMatrix().MultiplyVector3(Vector3f(0, 0, 1));
    record.direction[0] = direction.x;
    record.direction[1] = direction.y;
    record.direction[2] = direction.z;
    record.direction[3] = 0.0f;
    // Intensity multiplies the gamma colour before the conversion: intensity 2, bounce 1 and red
    // 0.5 give linear 1.0, where converting first would give about 0.43. Alpha is scaled but not
    // converted.
    const float s = light.GetIntensity() * light.GetBounceIntensity();
    const ColorRGBAf& colour = light.GetColor();
    record.color[0] = GammaToLinearSpace(s * colour.r);
    record.color[1] = GammaToLinearSpace(s * colour.g);
    record.color[2] = GammaToLinearSpace(s * colour.b);
    record.color[3] = s * colour.a;
    record.reserved = 0;
    record.range = light.GetRange();
    if (type == kLightSpot)
    {
        // Degrees become radians: 60 gives 1.047. The inner cone narrows the tangent of the half
        // angle, not the angle: tan 30 degrees = 0.577, times 0.71875 = 0.415, whose arctangent
        // doubled is 0.787, about 45 degrees.
        const double angle = double(light.GetSpotAngle());
        record.spotAngle = float(angle / 360.0 * 2.0 * 3.1415927);
        record.innerSpotAngle = float(2.0 * std::atan(std::tan(angle * 0.5 / 360.0 * 2.0 * 3.1415927) * 0.71875));
    }
    else
        record.spotAngle = record.innerSpotAngle = 0.0f;
    record.falloffTable = GetGIFalloffTable();
    return true;
}

// Hands the kit one instance's emission colour, made linear, for the system's emission bytes,
// without rendering anything. No albedo buffer is passed, so the albedo bytes stay as they were.
bool UpdateMaterialEmission(const Hash128& instanceHash, RadiosityData* data, const ColorRGBAf& colour)
{
    int32_t width = 0, height = 0;
    if (data == nullptr || !data->GetAlbedoSize(width, height))
        return false;
    uint8_t* emissive = data->GetEmissiveBuffer();
    if (emissive == nullptr || data->albedoWorkspace == nullptr)
        return false;
    const Enlighten::MaterialColour linear{GammaToLinearSpace(colour.r), GammaToLinearSpace(colour.g),
                                           GammaToLinearSpace(colour.b), colour.a};
    const Enlighten::MaterialColour zero, scale{kGIEmissiveScale, kGIEmissiveScale, kGIEmissiveScale, kGIEmissiveScale};
    // Scratch in 8-byte words.
    std::vector<uint64_t> scratch((Enlighten::CalcMaterialGuidsLookupWorkspaceSize(data->albedoWorkspace) + 7) / 8 + 1);
    return Enlighten::UpdateMaterialInAlbedoTextures(data->albedoWorkspace, nullptr, emissive, width, height,
                                                     ToGeoGuid(instanceHash), ~0ull, ~0ull, zero, zero, linear, scale,
                                                     scale, scratch.data());
}

// Draws the system's renderers into its albedo and emission bytes. The GUID is used in two ways:
// turned into a data hash it finds the loaded data, and as it stands it finds the renderers in the
// scene mapping. A system without mapped renderers is still drawn, with an empty object list.
bool RenderSystemAlbedoAndEmission(const Hash128& systemGuid, bool realtimeLightmapsOn, bool emissionForAllLighting)
{
    EnlightenRuntimeManager* runtime = GetEnlightenRuntimeManagerPtr();
    if (runtime == nullptr)
        return false;
    RadiosityData* data = runtime->GetRepository().FindSystem(runtime->GetDataHash(systemGuid));
    if (data == nullptr)
        return false;
    uint8_t* albedo = data->GetAlbedoBuffer();
    uint8_t* emissive = data->GetEmissiveBuffer();
    int32_t width = 0, height = 0;
    if (albedo == nullptr || emissive == nullptr || !data->GetAlbedoSize(width, height))
        return false;
    // Both passes render into this scratch and are copied out only on success, so a failed pass
    // leaves its own bytes as they were. When emission fails, the new albedo is already in place.
    std::vector<uint8_t> buffer(size_t(width) * size_t(height) * 4);
    std::vector<GIMetaObject> objects;
    const LightmapSettings* settings = GetLightmapSettingsPtr();
    if (settings != nullptr)
    {
        const EnlightenSceneMapping& mapping = settings->GetEnlightenSceneMapping();
        const int system = mapping.FindSystemIndex(systemGuid);
        const EnlightenRendererInformation* first = system >= 0 ? mapping.GetRenderersOfSystem(system) : nullptr;
        const uint32_t count = first != nullptr ? mapping.GetRendererCountOfSystem(system) : 0;
        for (uint32_t i = 0; i < count; ++i)
        {
            GIMetaObject object;
            object.instanceID = first[i].renderer;
            Object* target = FindLoadedObject(first[i].renderer);
            // A statically batched mesh's UVs already carry the renderer's
            // own real-time tiling: its scale-offset in the system undoes it.
            object.lightmapST = CalculateLightmapSTInSystem(dynamic_cast<const MeshRenderer*>(target), first[i]);
            Vector4f chunk;
            if (target != nullptr && target->GetClassID() == kGIMetaTerrainClassID &&
                mapping.GetTerrainChunkScaleOffset(chunk, object.instanceID, systemGuid))
            {
                // This system is one chunk of the terrain: the chunk's part of
                // its textures, placed through the terrain's own real-time
                // lightmap scale-offset.
                object.chunkScale[0] = chunk.x, object.chunkScale[1] = chunk.y;
                object.chunkOffset[0] = chunk.z, object.chunkOffset[1] = chunk.w;
                ITerrainManager* terrains = GetITerrainManager();
                const Vector4f t = terrains != nullptr ? terrains->GetRealtimeLightmapST(*target)
                                                       : Vector4f(1.0f, 1.0f, 0.0f, 0.0f);
                // The terrain's transform applies first, the system's after it: s.x = 0.5, s.z =
                // 0.25, t.x = 2 and t.z = 0.1 give scale 1 and offset 0.25 + 0.5 * 0.1 = 0.3. The
                // default t of (1, 1, 0, 0) leaves s unchanged.
                const Vector4f s = object.lightmapST;
                object.lightmapST = Vector4f(s.x * t.x, s.y * t.y, s.z + s.x * t.z, s.w + s.y * t.w);
            }
            objects.push_back(object);
        }
    }
    const size_t bytes = buffer.size();
    if (!RenderGIAlbedo(2 * width, 2 * height, objects.data(), objects.size(), buffer.data(), 1, 1, kGIMetaAlbedo,
                        true, data->pixelMask))
        return false;
    std::memcpy(albedo, buffer.data(), bytes);
    // Emission is cleared rather than left, so that bytes from an earlier call do not stay in the
    // system; this counts as success.
    if (!realtimeLightmapsOn)
    {
        std::memset(emissive, 0, bytes);
        return true;
    }
    const uint32_t flags = emissionForAllLighting ? kGIMetaRealtimeEmission | kGIMetaBakedEmission : kGIMetaRealtimeEmission;
    if (!RenderGIEmission(2 * width, 2 * height, objects.data(), objects.size(), buffer.data(), 1, 1, flags, true,
                          data->pixelMask))
        return false;
    std::memcpy(emissive, buffer.data(), bytes);
    return true;
}
