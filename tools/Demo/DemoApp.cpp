#include "tools/Demo/DemoApp.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <memory>
#include <vector>

#include "Platform/FMOD/SoundData.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtDelegate.h"
#include "Runtime/AssetBundles/AssetBundle.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/AssetBundles/FileStream.h"
#include "Runtime/AssetBundles/WebStreamDecompressor.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/CloneObject.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/ImageFilters.h"
#include "Runtime/Image/TextureFormat.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Renderers/MeshFilter.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/SkinnedMesh/SkinnedMeshRenderer.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/Files/PathNameUtility.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Network/WWW.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Preload/LoadOperation.h"
#include "Runtime/Preload/PreloadData.h"
#include "Runtime/Preload/UnloadUnusedAssets.h"
#include "Runtime/Transform/Transform.h"
#include "Scripting/OrvexEngine/TextGeneration.h"
#include "Platform/Media/Capture.h"
#include "Platform/Services/Device.h"
#include "Platform/Services/Image.h"
#include "tools/PlayerData/BuiltinResourceFiles.h"
#include "tools/LightVolumeMeshes/LightVolumeMeshes.h"
#include "tools/LoopbackServer/LoopbackHttpServer.h"
#include "tools/PlayerData/MeshBuilding.h"
#include "tools/PlayerData/SerializedFileWriter.h"
#include "tools/BundleBuilder/BundleBuilder.h"
#include "tools/DatasetBuilder/DatasetBuilder.h"
#include "tools/DeviceProfileTool/DeviceProfileTool.h"

namespace orvex::demo
{
const char* const kDemoContentFile = "content.orvex3d";
const char* const kDemoContentCRCFile = "content.orvex3d.crc";
const char* const kDemoDataSetFolder = "VRIX";
const char* const kDemoDataSetName = "Toys";

std::vector<float> DemoHumSamples()
{
    // A tenth of a second of a low hum (110 Hz with its octave): whole
    // periods of both, so that the loop joins without a click.
    std::vector<float> samples(kDemoHumRate / 10);
    for (size_t i = 0; i < samples.size(); ++i)
    {
        const double t = static_cast<double>(i) / kDemoHumRate;
        samples[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 110 * t) + 0.1 * std::sin(2 * M_PI * 220 * t));
    }
    return samples;
}

namespace
{
const char* const kDemoSoundsFile = "CAB-orvexdemo.sounds";

Object& MakeNamed(const char* className, const char* name)
{
    Object* object = Object::Produce(ClassNameToID(className), 0, kMemBaseObject, kCreateDefault);
    object->SetName(name);
    return *object;
}

bool WriteText(const std::string& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary);
    file << text;
    return static_cast<bool>(file);
}

// The hull's material: the texture lit by the main directional light plus
// the ambient constant, for either level of the device.
std::string HullProgram()
{
    return "varying vec2 uv;\n"
           "varying vec3 normal;\n"
           "#ifdef VERTEX\n"
           "uniform mat4 glstate_matrix_mvp;\n"
           "uniform mat4 _Object2World;\n"
           "attribute vec4 _glesVertex;\n"
           "attribute vec3 _glesNormal;\n"
           "attribute vec4 _glesMultiTexCoord0;\n"
           "void main() {\n"
           "  gl_Position = glstate_matrix_mvp * _glesVertex;\n"
           "  normal = (_Object2World * vec4(_glesNormal, 0.0)).xyz;\n"
           "  uv = _glesMultiTexCoord0.xy;\n"
           "}\n"
           "#endif\n"
           "#ifdef FRAGMENT\n"
           "precision highp float;\n"
           "uniform sampler2D _MainTex;\n"
           "uniform vec4 _LightColor0;\n"
           "uniform vec4 _WorldSpaceLightPos0;\n"
           "uniform vec4 orvex_SHAr;\n"
           "void main() {\n"
           "  vec3 albedo = texture2D(_MainTex, uv).rgb;\n"
           "  float ndotl = max(0.0, dot(normalize(normal), _WorldSpaceLightPos0.xyz));\n"
           "  gl_FragColor = vec4(albedo * (_LightColor0.rgb * ndotl + vec3(orvex_SHAr.w)), 1.0);\n"
           "}\n"
           "#endif\n";
}

std::string HullShaderText()
{
    return "Shader \"Demo/Hull\" { Properties { _MainTex (\"Hull\", 2D) = \"white\" {} } SubShader { Pass { "
           "Tags { \"LightMode\" = \"ForwardBase\" } ZWrite On ZTest LEqual Cull Off Program \"vp\" { "
           "SubProgram \"gles \" { \"!!GLES\n" +
           HullProgram() + "\" } SubProgram \"gles3 \" { \"!!GLES3\n" + HullProgram() + "\" } } } } }";
}

// The checkered cube, skinned by two bones: the lower half follows bone 0
// (the model's own transform), the upper half bone 1 (its "Hull" child),
// the middle ring of each side both; bind poses at the model's origin.
void MakeSkinnedCube(Mesh& mesh)
{
    orvex::tools::BuildCube(mesh);
    const uint32_t count = mesh.GetVertexCount();
    std::vector<Vector3f> positions(count);
    mesh.GetVertices(positions.data());
    SharedMeshData& shared = mesh.GetWritableSharedMeshData();
    shared.skin.resize_initialized(count, BoneInfluence{});
    for (uint32_t v = 0; v < count; ++v)
    {
        const float upper = positions[v].y > 0.0f ? 0.85f : 0.15f;
        shared.skin[v] = BoneInfluence{{1.0f - upper, upper, 0, 0}, {0, 1, 0, 0}};
    }
    shared.bindPoses.assign(2, Matrix4x4f::identity);
    mesh.m_BoneNameHashes.resize_initialized(2, 0u);
}

// The camera image on its quad, unlit, for either level of the device.
std::string CameraImageProgram()
{
    return "varying vec2 uv;\n"
           "#ifdef VERTEX\n"
           "uniform mat4 glstate_matrix_mvp;\n"
           "attribute vec4 _glesVertex;\n"
           "attribute vec4 _glesMultiTexCoord0;\n"
           "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; uv = _glesMultiTexCoord0.xy; }\n"
           "#endif\n"
           "#ifdef FRAGMENT\n"
           "precision highp float;\n"
           "uniform sampler2D _MainTex;\n"
           "void main() { gl_FragColor = vec4(texture2D(_MainTex, uv).rgb, 1.0); }\n"
           "#endif\n";
}

std::string CameraImageShaderText()
{
    return "Shader \"Demo/CameraImage\" { Properties { _MainTex (\"Image\", 2D) = \"black\" {} } SubShader { Pass { "
           "Cull Off ZWrite Off ZTest Always Program \"vp\" { SubProgram \"gles \" { \"!!GLES\n" +
           CameraImageProgram() + "\" } SubProgram \"gles3 \" { \"!!GLES3\n" + CameraImageProgram() + "\" } } } } }";
}

// The camera image behind the scene: a camera of its own, drawn before the
// scene's, sees only its layer, where a quad at a fixed distance shows the
// image filling the view (its aspect kept, the overhang cut). The scene's
// cameras clear depth only and leave that layer out; they get their clear
// and mask back when it goes.
class CameraBackground
{
public:
    static constexpr int kLayer = 30;
    static constexpr float kDistance = 10.0f;

    explicit CameraBackground(Texture& image) : m_Image(image)
    {
        float firstDepth = 0.0f;
        const CameraRegistry::CameraList listed = GetCameraRegistry()->GetOnscreenCameras();
        for (InstanceID id : listed)
            if (Camera* camera = CameraRegistry::ResolveCamera(id))
            {
                m_SceneCameras.push_back(SceneCamera{id, camera->GetClearFlags(), camera->GetCullingMask()});
                camera->SetClearFlags(Camera::kClearDepthOnly);
                camera->SetCullingMask(camera->GetCullingMask() & ~(1u << kLayer));
                firstDepth = std::min(firstDepth, camera->GetDepth());
            }
        m_Eye = CreateGameObjectWithComponents("Camera Image", "Transform", "Camera", nullptr);
        Camera& eye = *m_Eye->QueryComponent<Camera>();
        eye.SetClearFlags(Camera::kClearSolidColor);
        eye.SetBackgroundColor(ColorRGBAf(0, 0, 0, 1));
        eye.SetCullingMask(1u << kLayer);
        eye.SetDepth(firstDepth - 1.0f);

        m_Mesh = static_cast<Mesh*>(Object::Produce(Mesh::kClassID, 0, kMemBaseObject, kCreateDefault));
        // A camera's first row is its top, and the texture's first row: v runs down.
        orvex::tools::BuildMesh(*m_Mesh, {Vector3f(-1, -1, 0), Vector3f(1, -1, 0), Vector3f(1, 1, 0), Vector3f(-1, 1, 0)},
                               {0, 1, 2, 0, 2, 3}, {},
                               {Vector2f(0, 1), Vector2f(1, 1), Vector2f(1, 0), Vector2f(0, 0)});
        m_Material = Orvex::Material::CreateMaterialFromShaderText(CameraImageShaderText(), 0);
        m_Material->SetTexture(FastPropertyName::FromText("_MainTex"), &m_Image);
        m_Quad = CreateGameObjectWithComponents("Camera Image Quad", "Transform", "MeshFilter", "MeshRenderer", nullptr);
        m_Quad->SetLayer(kLayer);
        m_Quad->GetTransformComponent()->SetParent(m_Eye->GetTransformComponent());
        m_Quad->GetTransformComponent()->SetLocalPosition(Vector3f(0, 0, kDistance));
        m_Quad->QueryComponent<MeshFilter>()->SetSharedMesh(PPtr<Mesh>(m_Mesh));
        MeshRenderer& renderer = *m_Quad->QueryComponent<MeshRenderer>();
        renderer.SetMaterialCount(1);
        renderer.SetMaterial(m_Material, 0);
        Fit();
    }
    ~CameraBackground()
    {
        DestroyObjectChecked(m_Quad);
        DestroyObjectChecked(m_Eye);
        Shader* shader = m_Material->GetShader();
        DestroySingleObject(m_Material);
        if (shader != nullptr)
            DestroySingleObject(shader);
        DestroySingleObject(m_Mesh);
        for (const SceneCamera& scene : m_SceneCameras)
            if (Camera* camera = CameraRegistry::ResolveCamera(scene.id))
            {
                camera->SetClearFlags(scene.clearFlags);
                camera->SetCullingMask(scene.cullingMask);
            }
    }
    CameraBackground(const CameraBackground&) = delete;
    CameraBackground& operator=(const CameraBackground&) = delete;

    // The quad's size for the view's aspect now (the screen may turn).
    void Fit()
    {
        const Camera& eye = *m_Eye->QueryComponent<Camera>();
        const float halfHeight = kDistance * std::tan(eye.GetFieldOfView() * 3.14159265f / 360.0f);
        const float halfWidth = halfHeight * (eye.GetAspect() > 0.0f ? eye.GetAspect() : 1.0f);
        const float width = float(m_Image.GetDataWidth()), height = float(m_Image.GetDataHeight());
        const float imageAspect = width > 0.0f && height > 0.0f ? width / height : 4.0f / 3.0f;
        Vector3f scale(halfWidth, halfWidth / imageAspect, 1.0f);
        if (halfWidth / halfHeight < imageAspect)
            scale = Vector3f(halfHeight * imageAspect, halfHeight, 1.0f);
        m_Quad->GetTransformComponent()->SetLocalScale(scale);
    }

private:
    struct SceneCamera
    {
        InstanceID id;
        uint32_t clearFlags;
        uint32_t cullingMask;
    };
    Texture& m_Image;
    std::vector<SceneCamera> m_SceneCameras;
    GameObject* m_Eye = nullptr;
    GameObject* m_Quad = nullptr;
    Mesh* m_Mesh = nullptr;
    Orvex::Material* m_Material = nullptr;
};

const char* const kInfoPlist =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n<dict>\n"
    "\t<key>CFBundleIdentifier</key>\n\t<string>com.orvex.demo</string>\n"
    "\t<key>CFBundleName</key>\n\t<string>OrvexDemo</string>\n"
    "\t<key>CFBundleShortVersionString</key>\n\t<string>1.0</string>\n"
    "\t<key>CFBundleVersion</key>\n\t<string>1</string>\n"
    "</dict>\n</plist>\n";
}

namespace
{
// The toy's printed card as the camera sees it in grey: a ground of soft
// bands, the cube's checker in a block, and discs and bars around it.
std::vector<uint8_t> DrawToyCard(int32_t width, int32_t height)
{
    std::vector<uint8_t> card(static_cast<size_t>(width) * static_cast<size_t>(height));
    uint32_t random = 12345u;
    const auto next = [&random](int32_t n) {
        random = random * 1664525u + 1013904223u;
        return static_cast<int32_t>((random >> 8) % static_cast<uint32_t>(n));
    };
    struct Disc
    {
        int32_t x, y, r, shade;
    };
    std::vector<Disc> discs;
    for (int i = 0; i < 14; ++i)
        discs.push_back({next(width), next(height), 6 + next(width / 10), 20 + next(215)});
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
        {
            int32_t shade = 110 + (x * 60) / width + ((y / 12) % 2) * 18;
            const bool checker = x > width / 3 && x < 2 * width / 3 && y > height / 4 && y < 3 * height / 4;
            if (checker)
                shade = ((x / 16) + (y / 16)) % 2 == 0 ? 235 : 60;
            for (const Disc& d : discs)
                if ((x - d.x) * (x - d.x) + (y - d.y) * (y - d.y) < d.r * d.r)
                    shade = d.shade;
            card[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
                static_cast<uint8_t>(shade);
        }
    return card;
}

// The toy's tracking data set, written as the data-set tool writes one: its
// card (10 cm wide), signed with a key made for the app, whose public half
// goes beside it as the kit's key folder holds it ("keys/key1.der").
bool WriteToyDataSet(const std::string& folder)
{
    orvex::tools::DataSetImage image;
    image.name = "ToyCard";
    image.width = 320;
    image.height = 240;
    image.grey = DrawToyCard(image.width, image.height);
    image.printedWidth = 0.1f;
    const orvex::tools::DataSetBuildOptions options;
    orvex::tools::BuiltTarget target;
    std::string error;
    std::unique_ptr<orvex::tools::DataSetSigner> signer = orvex::tools::DataSetSigner::Generate();
    std::error_code failed;
    std::filesystem::create_directories(AppendPathName(folder, "keys"), failed);
    return signer != nullptr && !failed &&
           orvex::tools::BuildTarget(image, options, target, error) &&
           orvex::tools::WriteDataSet(folder, kDemoDataSetName, {target}, options, *signer, error) &&
           orvex::ui::WriteFileAtomically(AppendPathName(folder, "keys/key1.der"), signer->PublicKeyDer());
}

// The device-profile database the app ships ("VRIX/DeviceProfiles.zip" of
// the bundle) with the stand-in phone's record: its maker, model and OS
// version, and the back camera's calibration as the capture stand-in
// reports it at 640 x 480; signed with a key made for the app, whose public
// half goes into the kit's key folder as "keys/key0.der".
bool WriteDeviceProfileDatabase(const std::string& folder)
{
    const orvex::ui::DeviceSettings& device = orvex::ui::GetDeviceSettings();
    // The stand-in's "arigm" answers "Apple".
    const orvex::tools::DatabaseRecord record = orvex::tools::IosDeviceRecord(device.model, device.systemVersion);
    const orvex::media::CaptureCalibration lens =
        orvex::media::CaptureDevice("Back Camera", orvex::media::CaptureDevicePosition::kBack).GetCalibration(640, 480);
    const orvex::tools::ProfileCalibration calibration = orvex::tools::PinholeCalibration(
        lens.width, lens.height, lens.focalX, lens.focalY, lens.centreX, lens.centreY);
    std::unique_ptr<orvex::tools::DataSetSigner> signer = orvex::tools::DataSetSigner::Generate();
    if (signer == nullptr)
        return false;
    const std::vector<uint8_t> archive = orvex::tools::SingleDeviceDatabaseArchive(record, calibration, *signer);
    std::error_code failed;
    std::filesystem::create_directories(AppendPathName(folder, "keys"), failed);
    return !archive.empty() && !failed &&
           orvex::ui::WriteFileAtomically(AppendPathName(folder, "DeviceProfiles.zip"), archive) &&
           orvex::ui::WriteFileAtomically(AppendPathName(folder, "keys/key0.der"), signer->PublicKeyDer());
}
}

bool MakeDemoApp(const std::string& folder)
{
    // The classes written must be the real ones, not placeholders.
    for (int classID : {PreloadData::kClassID, AssetBundle::kClassID, Mesh::kClassID, Texture2D::kClassID,
                        MeshRenderer::kClassID, SkinnedMeshRenderer::kClassID, Camera::kClassID, Light::kClassID})
        if (IsPlaceholderClass(classID))
            return false;
    const std::string data = AppendPathName(folder, "Data");
    // The first scene (in the main data, after the managers): a camera
    // looking down +z at the origin, where the model appears, and a
    // directional light.
    bool ok = true;
    {
        GameObject& eye = *CreateGameObjectWithComponents("Main Camera", "Transform", "Camera", nullptr);
        eye.GetTransformComponent()->SetLocalPosition(Vector3f(0.0f, 0.0f, -3.0f));
        Camera& camera = *eye.QueryComponent<Camera>();
        camera.SetClearFlags(Camera::kClearSolidColor);
        camera.SetBackgroundColor(ColorRGBAf(0.08f, 0.1f, 0.16f, 1.0f));
        GameObject& sun = *CreateGameObjectWithComponents("Sun", "Transform", "Light", nullptr);
        sun.GetTransformComponent()->SetLocalRotation(
            AxisAngleToQuaternion(Vector3f(0, 1, 0), 0.5f) * AxisAngleToQuaternion(Vector3f(1, 0, 0), 0.7f));
        Light& light = *sun.QueryComponent<Light>();
        light.SetType(kLightDirectional);
        light.SetColor(ColorRGBAf(1.0f, 0.95f, 0.85f, 1.0f));
        std::vector<Object*> scene;
        for (GameObject* object : {&eye, &sun})
        {
            scene.push_back(object);
            for (int i = 0; i < object->GetComponentCount(); ++i)
                scene.push_back(object->GetComponentPtrAtIndex(i));
        }
        // Every global manager, as a built player's main data holds them.
        ok = orvex::tools::WriteMainData(AppendPathName(data, "mainData"), orvex::tools::GlobalManagerClassIDs(), {},
                                         scene);
        for (GameObject* object : {&eye, &sun})
            DestroyObjectChecked(object);
    }

    // The scene file "level0": one game object with its transform.
    {
        orvex::tools::SerializedFileWriter level(15, false);
        level.typeTrees = false;
        GameObject& root = *CreateGameObjectWithComponents("DemoRoot", "Transform", nullptr);
        level.AddObject(root, 1);
        level.AddObject(*root.GetComponentPtrAtIndex(0), 2);
        ok = level.WriteTo(AppendPathName(data, "level0")) && ok;
        DestroyObjectChecked(&root);
    }
    // Its shared assets: the preload list and the asset it names.
    {
        orvex::tools::SerializedFileWriter shared(15, false);
        shared.typeTrees = false;
        Object& texture = MakeNamed("Texture2D", "DemoSplash");
        PreloadData& preload =
            static_cast<PreloadData&>(*Object::Produce(PreloadData::kClassID, 0, kMemBaseObject, kCreateDefault));
        preload.m_Assets.push_back(PPtr<Object>(&texture));
        shared.AddObject(preload, 1);
        shared.AddObject(texture, 2);
        ok = shared.WriteTo(AppendPathName(data, "sharedassets0.assets")) && ok;
        DestroySingleObject(&preload);
        DestroySingleObject(&texture);
    }
    {
        const std::vector<orvex::tools::BuiltinObject> builtins = orvex::tools::PlayerBuiltinObjects();
        ok = orvex::tools::WriteBuiltinResourcesFile(AppendPathName(data, "orvex default resources"), builtins) && ok;
    }
    ok = WriteText(AppendPathName(folder, "Info.plist"), kInfoPlist) && ok;

    // The content: a model with its material and texture, and a sound clip,
    // the bundle file in the first level and a resource file in the second.
    orvex::tools::BundleBuilder bundle("CAB-orvexdemo");
    bundle.bundleName = "demo";
    bundle.writer.typeTrees = true;
    Object& model = MakeNamed("Mesh", "Spaceship");
    MakeSkinnedCube(static_cast<Mesh&>(model));
    Object& material = MakeNamed("Material", "SpaceshipHull");
    Object& texture = MakeNamed("Texture2D", "SpaceshipHullTexture");
    {
        // An 8 x 8 checker of hull white and stripe orange, not filtered.
        Texture2D& hullTexture = static_cast<Texture2D&>(texture);
        hullTexture.InitTexture(8, 8, kTexFormatRGBA32);
        std::vector<ColorRGBAf> colors(64);
        for (int i = 0; i < 64; ++i)
            colors[size_t(i)] = (i % 8 + i / 8) % 2 == 0 ? ColorRGBAf(0.9f, 0.9f, 0.92f, 1) : ColorRGBAf(0.95f, 0.45f, 0.1f, 1);
        hullTexture.SetPixels(0, 0, 8, 8, 64, colors.data());
        hullTexture.SetFilterMode(kTexFilterNearest);
    }
    Object& shader = MakeNamed("Shader", "Demo/Hull");
    // The text only: it parses when the player loads it, for its device
    // (here, without one, no pass would run).
    static_cast<Shader&>(shader).SetScriptText(HullShaderText(), false);
    static_cast<Orvex::Material&>(material).SetShader(&static_cast<Shader&>(shader));
    // Stored straight in the saved properties: without a device the shader
    // does not parse here, so the material knows no "_MainTex" of its own.
    static_cast<Orvex::Material&>(material).GetSavedProperties().GetTexEnv(FastPropertyName(FastPropertyName::FromText("_MainTex"))).m_Texture =
        PPtr<Texture>(&static_cast<Texture2D&>(texture));
    Object& clip = MakeNamed("AudioClip", "EngineHum");
    // Its samples: a bank as the sound-bank writer makes it, in a resource
    // file of the bundle, opened as it loads.
    FMOD::data::BankEntry hum;
    hum.format = 5;
    hum.rate = kDemoHumRate;
    hum.samples = DemoHumSamples();
    const std::vector<uint8_t> soundBank = FMOD::data::EncodeBank({hum});
    if (AudioClip* humClip = dynamic_cast<AudioClip*>(&clip))
    {
        humClip->m_Frequency = kDemoHumRate;
        humClip->m_Channels = 1;
        humClip->m_BitsPerSample = 32;
        humClip->m_Length = static_cast<float>(hum.samples.size()) / kDemoHumRate;
        humClip->m_Resource = StreamedResource{orvex::tools::BundleBuilder::ArchivePath("CAB-orvexdemo", kDemoSoundsFile),
                                               0, soundBank.size()};
    }
    bundle.Add(model);
    bundle.Add(material);
    bundle.Add(texture);
    bundle.Add(shader);
    bundle.Add(clip);
    // The model as a scene would use it: a game object drawing the mesh
    // skinned by its own transform and its child's, the "Hull" bone that
    // moves the upper half; turned to show three faces.
    GameObject& ship = *CreateGameObjectWithComponents("Spaceship", "Transform", "SkinnedMeshRenderer", nullptr);
    ship.GetTransformComponent()->SetLocalRotation(AxisAngleToQuaternion(Vector3f(0, 1, 0), 0.6f) *
                                                   AxisAngleToQuaternion(Vector3f(1, 0, 0), -0.45f));
    GameObject& hull = *CreateGameObjectWithComponents("Hull", "Transform", nullptr);
    hull.GetTransformComponent()->SetParent(ship.GetTransformComponent());
    SkinnedMeshRenderer& shipRenderer = *ship.QueryComponent<SkinnedMeshRenderer>();
    shipRenderer.GetBones().push_back(PPtr<Transform>(ship.GetTransformComponent()));
    shipRenderer.GetBones().push_back(PPtr<Transform>(hull.GetTransformComponent()));
    shipRenderer.SetQuality(2);
    shipRenderer.SetSharedMesh(PPtr<Mesh>(&static_cast<Mesh&>(model)));
    shipRenderer.SetMaterialCount(1);
    shipRenderer.SetMaterial(&static_cast<Orvex::Material&>(material), 0);
    std::vector<Object*> prefab;
    for (GameObject* part : {&ship, &hull})
    {
        prefab.push_back(part);
        bundle.Add(*part);
        for (int i = 0; i < part->GetComponentCount(); ++i)
        {
            prefab.push_back(part->GetComponentPtrAtIndex(i));
            bundle.Add(*part->GetComponentPtrAtIndex(i));
        }
    }
    for (Object* dependency : {&model, &material, &texture, &shader})
        prefab.push_back(dependency);
    bundle.AddAsset("assets/models/spaceship.fbx", model, {&texture, &material, &model, &shader});
    bundle.AddAsset("assets/models/spaceship.prefab", ship, prefab);
    bundle.AddAsset("assets/materials/spaceshiphull.mat", material, {&texture, &material, &shader});
    bundle.AddAsset("assets/sounds/enginehum.wav", clip, {&clip});
    bundle.SetMainAsset(model, {&texture, &material, &model, &shader});
    bundle.extraFiles.push_back(
        orvex::tools::WebStreamFile{"CAB-orvexdemo.resource", orvex::tools::MakePatternData(1 << 20, 7, false)});
    bundle.extraFiles.push_back(orvex::tools::WebStreamFile{kDemoSoundsFile, soundBank});
    orvex::tools::WebStreamWriterOptions options;
    options.levelFileCounts = {1, 2};
    const orvex::tools::WebStreamContainer container = bundle.BuildContainer(options);
    ok = orvex::tools::WriteBytesFile(AppendPathName(folder, kDemoContentFile), container.bytes) && ok;
    // The check value a request may ask for (the engine CRC of the files).
    char crc[16];
    std::snprintf(crc, sizeof(crc), "%08x\n", container.crc);
    ok = WriteText(AppendPathName(folder, kDemoContentCRCFile), crc) && ok;
    ok = WriteToyDataSet(AppendPathName(folder, kDemoDataSetFolder)) && ok;
    ok = WriteDeviceProfileDatabase(AppendPathName(folder, kDemoDataSetFolder)) && ok;
    return ok;
}

bool MakeDemoAppWithOwnObjectModel(const std::string& folder)
{
    // The player's own start-up, so that the managers written to the main
    // data are the classes the player reads back, not placeholders.
    RuntimeInitialize(0, nullptr);
    InitializeEngine();
    const bool written = MakeDemoApp(folder);
    CleanupEngine();
    RuntimeCleanup();
    return written;
}

namespace
{
struct FrameCounter
{
    typedef std::chrono::steady_clock Clock;
    Clock::time_point start = Clock::now();
    Clock::time_point secondStart = start;
    int framesThisSecond = 0;
    int totalFrames = 0;

    void Count(std::ostream& out)
    {
        ++totalFrames;
        ++framesThisSecond;
        const double elapsed = std::chrono::duration<double>(Clock::now() - secondStart).count();
        if (elapsed >= 1.0)
        {
            out << "frame statistics: " << framesThisSecond << " frames in " << std::fixed << std::setprecision(2)
                << elapsed << " s (" << std::setprecision(1) << framesThisSecond / elapsed << " fps), "
                << totalFrames << " frames in all\n"
                << std::defaultfloat;
            secondStart = Clock::now();
            framesThisSecond = 0;
        }
    }
};

std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A script of the demo's own on the canvases' will-render event, which the
// player loop raises every frame through the managed SendWillRenderCanvases:
// subscribed while the demo runs, it counts the frames it heard.
int g_WillRenderCanvasesHeard = 0;
void HearWillRenderCanvases()
{
    ++g_WillRenderCanvasesHeard;
}
const mrt::MethodDef kHearWillRenderCanvases = mrt::StaticMethod<&HearWillRenderCanvases>("HearWillRenderCanvases");

struct WillRenderCanvasesListener
{
    OrvexEngine::Canvas::WillRenderCanvases* handler =
        static_cast<OrvexEngine::Canvas::WillRenderCanvases*>(mrt::DelegateNew(
            &OrvexEngine::Canvas::WillRenderCanvases::kClassDef, &kHearWillRenderCanvases, nullptr));
    WillRenderCanvasesListener()
    {
        g_WillRenderCanvasesHeard = 0;
        OrvexEngine::Canvas::add_willRenderCanvases(handler);
    }
    ~WillRenderCanvasesListener() { OrvexEngine::Canvas::remove_willRenderCanvases(handler); }
    WillRenderCanvasesListener(const WillRenderCanvasesListener&) = delete;
    WillRenderCanvasesListener& operator=(const WillRenderCanvasesListener&) = delete;
};

int Fail(std::ostream& out, const std::string& reason)
{
    out << "demo failed: " << reason << "\n";
    return 1;
}

// Asks for the content with a check value it does not have: the download
// ends, no bundle opens and the request says why.
bool ShowRefusedCRC(const std::string& url, uint32_t wrongCRC, const std::function<bool()>& runFrame,
                    std::ostream& out)
{
    WWW* request = WWW::Create(url.c_str(), nullptr, -1, WWWHeaders(), false, 0, 0, wrongCRC);
    while (!WWW::IsDone(request))
        if (!runFrame())
        {
            WWW::Release(request);
            return false;
        }
    const char* error = request->GetErrorText();
    const AssetBundle* bundle = WWW::GetAssetBundle(request);
    const bool refused = bundle == nullptr && error != nullptr;
    if (refused)
        out << "bundle requested with CRC " << std::hex << std::setw(8) << std::setfill('0') << wrongCRC
            << std::dec << std::setfill(' ') << " refused: " << error << "\n";
    WWW::Release(request);
    return refused;
}
}

int RunDemo(const DemoOptions& options, const DemoFrame& frame, std::ostream& out)
{
    const std::vector<uint8_t> content = ReadAll(AppendPathName(options.appFolder, kDemoContentFile));
    if (content.empty())
        return Fail(out, std::string("no content at ") + AppendPathName(options.appFolder, kDemoContentFile));

    std::string crcText;
    if (!ReadStringFromFile(&crcText, AppendPathName(options.appFolder, kDemoContentCRCFile)) || crcText.empty())
        return Fail(out, std::string("no content CRC at ") + AppendPathName(options.appFolder, kDemoContentCRCFile));
    const uint32_t crc = static_cast<uint32_t>(std::strtoul(crcText.c_str(), nullptr, 16));

    orvex::tools::LoopbackHttpServer server(600);
    if (!server.Start())
        return Fail(out, "the loopback server did not start");
    orvex::tools::HttpRoute route = orvex::tools::HttpRoute::Bytes(content);
    server.SetRoute("/checked/content.orvex3d", route);
    route.pieceSize = options.pieceSize;
    route.pieceDelayMilliseconds = options.pieceDelayMilliseconds;
    server.SetRoute("/content.orvex3d", route);
    const std::string url = server.URL("/content.orvex3d");
    out << "serving " << content.size() << " bytes of content at " << url << "\n";

    // The camera image behind the scene for the whole run.
    std::unique_ptr<CameraBackground> background;
    if (options.cameraImage != nullptr)
    {
        background = std::make_unique<CameraBackground>(*options.cameraImage);
        out << "showing the camera image behind the scene\n";
    }

    const WillRenderCanvasesListener listener;
    FrameCounter frames;
    bool atLimit = false;
    const auto runFrame = [&]() {
        if (background)
            background->Fit();
        const bool running = frame();
        frames.Count(out);
        atLimit = running && frames.totalFrames >= options.maximumFrames;
        return running && !atLimit;
    };
    // A step that ran out of frames: at the run's frame limit the demo says
    // it stopped there; otherwise the step failed.
    const auto stopped = [&](const std::string& reason) {
        if (!atLimit || options.frameLimitGiven == 0)
            return Fail(out, reason);
        out << "demo stopped at its limit of " << options.frameLimitGiven << " frames: " << reason << "\n";
        return 1;
    };

    if (!ShowRefusedCRC(server.URL("/checked/content.orvex3d"), ~crc, runFrame, out))
        return stopped("a download with a wrong CRC was not refused");
    const uint64_t sentBefore = server.BytesSent();

    WWW* request = WWW::Create(url.c_str(), nullptr, -1, WWWHeaders());
    int lastPercent = -1;
    int readyFrame = -1;
    while (readyFrame < 0 || !request->IsDownloadFinished())
    {
        if (!runFrame())
        {
            WWW::Release(request);
            return stopped("the download did not finish");
        }
        const int percent = static_cast<int>(request->GetProgress() * 100.0f);
        if (percent / 10 != lastPercent / 10)
        {
            out << "download progress: " << percent << "% at frame " << frames.totalFrames << "\n";
            lastPercent = percent;
        }
        if (readyFrame < 0 && WWW::IsDone(request))
        {
            readyFrame = frames.totalFrames;
            out << "stream ready at frame " << readyFrame << " (" << server.BytesSent() - sentBefore << " of "
                << content.size() << " bytes sent)\n";
        }
        if (const char* error = request->GetErrorText())
        {
            const std::string text = error;
            WWW::Release(request);
            return Fail(out, "download error: " + text);
        }
    }
    out << "download complete at frame " << frames.totalFrames << "\n";

    AssetBundle* bundle = WWW::GetAssetBundle(request);
    if (bundle == nullptr)
    {
        WWW::Release(request);
        return Fail(out, "the bundle did not open");
    }
    out << "bundle '" << bundle->m_AssetBundleName.c_str() << "' opened with " << bundle->m_Container.size()
        << " assets:\n";
    for (const auto& entry : bundle->m_Container)
        out << "  " << entry.first << "\n";

    // The content's sound loops from a speaker while the frames run.
    AudioClip* hum = dynamic_cast<AudioClip*>(
        bundle->LoadAsset("enginehum", GetScriptingClassForClassID(ClassNameToID("AudioClip"))));
    GameObject* speaker = CreateGameObjectWithComponents("DemoSpeaker", "Transform", "AudioSource", nullptr);
    AudioSource* source = speaker != nullptr ? speaker->QueryComponent<AudioSource>() : nullptr;
    if (hum == nullptr || source == nullptr)
    {
        if (speaker != nullptr)
            DestroyObjectChecked(speaker);
        WWW::Release(request);
        return Fail(out, "the content's sound could not be played");
    }
    source->SetAudioClip(hum);
    source->SetLoop(true);
    source->SetVolume(kDemoHumVolume);
    source->Play();
    if (!source->IsPlaying())
    {
        DestroyObjectChecked(speaker);
        WWW::Release(request);
        return Fail(out, "the clip 'EngineHum' did not play");
    }
    out << "playing '" << hum->GetName() << "' looped at volume " << kDemoHumVolume << "\n";
    // Stopped before the bundle unloads, and on every way out before that.
    struct SpeakerStop
    {
        GameObject*& speaker;
        AudioSource* source;
        void Stop()
        {
            if (speaker == nullptr)
                return;
            source->Stop();
            DestroyObjectChecked(speaker);
            speaker = nullptr;
        }
        ~SpeakerStop() { Stop(); }
    } speakerStop{speaker, source};

    LoadAssetBundleOperation* operation = bundle->LoadAssetAsync("spaceship", false);
    const int loadStart = frames.totalFrames;
    while (!operation->IsDone())
        if (!runFrame())
        {
            operation->Release();
            WWW::Release(request);
            return stopped("the asynchronous load did not finish");
        }
    operation->Release();
    Object* model = bundle->LoadAsset("spaceship", GetScriptingClassForClassID(ClassNameToID("Mesh")));
    if (model == nullptr)
    {
        WWW::Release(request);
        return Fail(out, "the loaded asset was not found");
    }
    out << "loaded asset '" << model->GetName() << "' (" << model->GetClassName() << ") asynchronously in "
        << frames.totalFrames - loadStart << " frames\n";

    // The model's game object, instantiated under a parent in the scene and
    // destroyed again.
    Object* prefab = bundle->LoadAsset("spaceship.prefab", GetScriptingClassForClassID(GameObject::kClassID));
    if (prefab == nullptr)
    {
        WWW::Release(request);
        return Fail(out, "the model's game object was not found");
    }
    GameObject& parent = *CreateGameObjectWithComponents("DemoParent", "Transform", nullptr);
    Transform* parentTransform = parent.GetTransformComponent();
    const size_t beforeClone = GetLoadedObjectCount();
    GameObject* clone = static_cast<GameObject*>(CloneObject(prefab));
    if (clone == nullptr || clone->GetTransformComponent() == nullptr ||
        !clone->GetTransformComponent()->SetParent(parentTransform))
    {
        DestroyObjectChecked(&parent);
        WWW::Release(request);
        return Fail(out, "the model could not be instantiated under DemoParent");
    }
    out << "instantiated '" << clone->GetName() << "' under '" << parent.GetName() << "' with "
        << clone->GetTransformComponent()->GetChildrenCount() << " child, "
        << (clone->IsActive() ? "active" : "inactive") << " (" << beforeClone << " -> " << GetLoadedObjectCount()
        << " objects)\n";
    // The model's hull bone turns a little every frame while it shows.
    Transform* hullBone = clone->GetTransformComponent()->GetChildrenCount() > 0
                              ? &clone->GetTransformComponent()->GetChild(0)
                              : nullptr;
    int turnedFrames = 0;
    const DemoFrame turningFrame = [&]() {
        if (hullBone != nullptr)
            hullBone->SetLocalRotation(AxisAngleToQuaternion(Vector3f(0, 0, 1), 0.05f * float(++turnedFrames)));
        return runFrame();
    };
    if (options.whileModelShows && !options.whileModelShows(turningFrame))
    {
        DestroyObjectChecked(&parent);
        WWW::Release(request);
        return stopped("the frames while the model showed failed");
    }
    DestroyObjectChecked(clone);
    out << "destroyed the clone: 'DemoParent' has " << parentTransform->GetChildrenCount() << " children ("
        << GetLoadedObjectCount() << " objects)\n";
    DestroyObjectChecked(&parent);

    const size_t before = GetLoadedObjectCount();
    UnloadBundle(*bundle, false);
    out << "unloaded bundle 'demo' keeping its loaded objects (" << before << " -> " << GetLoadedObjectCount()
        << " objects)\n";
    WWW::Release(request);

    UnloadUnusedAssetsOperation* collection = UnloadUnusedAssetsOperation::Create(true);
    while (!collection->IsDone())
        if (!runFrame())
        {
            collection->Release();
            return stopped("the collection did not finish");
        }
    collection->Release();
    out << "unused assets collected: " << GetLoadedObjectCount() << " objects loaded\n";
    speakerStop.Stop();
    out << "stopped '" << hum->GetName() << "'\n";
    const double seconds = std::chrono::duration<double>(FrameCounter::Clock::now() - frames.start).count();
    out << "canvases' will-render event heard in " << g_WillRenderCanvasesHeard << " of " << frames.totalFrames
        << " frames\n";
    out << "demo finished after " << frames.totalFrames << " frames in " << std::fixed << std::setprecision(2)
        << seconds << " s\n"
        << std::defaultfloat;
    return 0;
}
}
