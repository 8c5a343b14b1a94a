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
#include "Platform/Media/Capture.h"
#include "Platform/Services/Device.h"
#include "Platform/Services/Image.h"
#include "tools/PlayerData/BuiltinResourceFiles.h"
#include "tools/LightVolumeMeshes/LightVolumeMeshes.h"
#include "tools/PlayerData/MeshBuilding.h"
#include "tools/PlayerData/SerializedFileWriter.h"
#include "tools/BundleBuilder/BundleBuilder.h"
#include "tools/DatasetBuilder/DatasetBuilder.h"
#include "tools/DeviceProfileTool/DeviceProfileTool.h"

namespace orvex::demo
{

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

}
