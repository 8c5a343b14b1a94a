#include "tools/Demo/DemoApp.h"

#include "Classes/DemoRun.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <memory>
#include <system_error>
#include <vector>

#include "Platform/FMOD/SoundData.h"
#include "Runtime/Animation/Animation.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationState.h"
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
#include "Runtime/Camera/BuiltinCameraShaders.h"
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
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/Files/PathNameUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Mono/InternalCalls.h"
#include "Runtime/Mono/ManagedRuntime.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Network/WWW.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Preload/LoadOperation.h"
#include "Runtime/Preload/PreloadData.h"
#include "Runtime/Preload/UnloadUnusedAssets.h"
#include "Runtime/Transform/Transform.h"
#include "Platform/Media/Capture.h"
#include "Platform/Services/Device.h"
#include "Platform/Services/Image.h"
#include "Platform/ManagedRuntime/MrtCollections.h"
#include "Platform/ManagedRuntime/Mrt.h"
#include "Scripting/App/Content/ContentScripts.h"
#include "Scripting/App/Vesprin/AppImage.h"
#include "Scripting/OrvexEngine/OrvexEngineImage.h"
#include "Scripting/Vesprin/Behaviours/SceneBehaviours.h"
#include "Scripting/Vesprin/Behaviours/TrackableBehaviours.h"
#include "Scripting/Vesprin/Behaviours/VRIXAbstractBehaviour.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"
#include "tools/PlayerData/BuiltinResourceFiles.h"
#include "tools/LightVolumeMeshes/LightVolumeMeshes.h"
#include "tools/PlayerData/MeshBuilding.h"
#include "tools/PlayerData/SerializedFileWriter.h"
#include "tools/AppResources/AppResources.h"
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
           "uniform vec4 _Color;\n"
           "uniform vec4 _LightColor0;\n"
           "uniform vec4 _WorldSpaceLightPos0;\n"
           "uniform vec4 orvex_SHAr;\n"
           "void main() {\n"
           "  vec3 albedo = texture2D(_MainTex, uv).rgb * _Color.rgb;\n"
           "  float ndotl = max(0.0, dot(normalize(normal), _WorldSpaceLightPos0.xyz));\n"
           "  gl_FragColor = vec4(albedo * (_LightColor0.rgb * ndotl + vec3(orvex_SHAr.w)), 1.0);\n"
           "}\n"
           "#endif\n";
}

// The camera image on the background plane: the video texture, unlit.
std::string VideoBackgroundShaderText()
{
    const std::string program = CameraImageProgram();
    return "Shader \"Demo/VideoBackground\" { Properties { _MainTex (\"Camera\", 2D) = \"black\" {} } SubShader { "
           "Tags { \"Queue\" = \"Background\" } Pass { Cull Off ZWrite Off ZTest Always Program \"vp\" { "
           "SubProgram \"gles \" { \"!!GLES\n" + program + "\" } SubProgram \"gles3 \" { \"!!GLES3\n" + program +
           "\" } } } } }";
}

std::string HullShaderText()
{
    return "Shader \"Demo/Hull\" { Properties { _MainTex (\"Hull\", 2D) = \"white\" {} _Color (\"Tint\", Color) = (1,1,1,1) } SubShader { Pass { "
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

// The model's legacy clip: over kHoverSeconds, looped, it bobs up and
// sways (its own position: the clip places it, over where its parent put
// it), turns once about its upright axis keeping its tilt, and its hull
// warms from white to orange and back (the material's tint). Keys with
// flat slopes: each stretch eases in and out.
constexpr float kHoverSeconds = 4.0f;
void MakeHoverClip(AnimationClip& clip)
{
    clip.m_Legacy = true;
    clip.m_WrapMode = kWrapLoop;
    clip.m_SampleRate = 30.0f;
    const Quaternionf tilt = AxisAngleToQuaternion(Vector3f(1, 0, 0), -0.45f);
    Vector3Curve position;
    QuaternionCurve rotation;
    FloatCurve tint[3];
    const char* const tintAttributes[3] = {"_Color.r", "_Color.g", "_Color.b"};
    const float warm[3] = {1.0f, 0.55f, 0.3f};
    for (int i = 0; i < 3; ++i)
    {
        tint[i].attribute = tintAttributes[i];
        tint[i].classID = Orvex::Material::kClassID;
    }
    for (int key = 0; key <= 4; ++key)
    {
        const float time = kHoverSeconds * float(key) / 4.0f;
        const float sway[5] = {0.0f, 0.2f, 0.0f, -0.2f, 0.0f};
        position.curve.AddKey(KeyframeTpl<Vector3f>(time, Vector3f(sway[key], key % 2 == 1 ? 0.3f : 0.0f, 0.0f)));
        rotation.curve.AddKey(KeyframeTpl<Quaternionf>(
            time, AxisAngleToQuaternion(Vector3f(0, 1, 0), 0.6f + float(key) * float(M_PI) / 2.0f) * tilt));
        // White at the ends, warmest half-way.
        const float warmth = key == 2 ? 1.0f : key % 2 == 1 ? 0.5f : 0.0f;
        for (int i = 0; i < 3; ++i)
            tint[i].curve.AddKey(Keyframe(time, 1.0f + (warm[i] - 1.0f) * warmth));
    }
    clip.m_PositionCurves.push_back(position);
    clip.m_RotationCurves.push_back(rotation);
    for (const FloatCurve& curve : tint)
        clip.m_FloatCurves.push_back(curve);
    clip.OnAfterLoad(0);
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

// The phone the demo app describes in its device settings: a 375 x 667
// point screen at scale 2, its back camera a 640 x 480 pinhole lens (about
// 60 degrees across) playing the app's frame folder, its microphone the
// app's WAV. The device-profile database carries the same model and lens.
const char* const kDemoDeviceModel = "iPhone7,2";
const char* const kDemoSystemVersion = "8.4";
constexpr int kCameraWidth = kDemoCameraWidth, kCameraHeight = kDemoCameraHeight;
constexpr double kCameraFocal = kDemoCameraFocal, kCameraCentreX = kDemoCameraCentreX, kCameraCentreY = kDemoCameraCentreY;
// The toy card's printed width (metres) and its texture's size.
constexpr float kCardPrintedWidth = 0.1f;
constexpr int32_t kCardWidth = 320, kCardHeight = 240;

// Where the camera sees the card in one frame: the card's centre offset
// sideways and up from the optical axis and its distance (metres), its tilt
// about its horizontal axis and its turn in its own plane (degrees).
struct CardPose
{
    double offsetX, offsetY, distance, tilt, turn;
};

// The card's way through the frames: out of view on the left, entering,
// held (rocking a little), leaving to the right, out of view, entering again
// and held to the end; at 25 cm, so the card is about 220 pixels wide.
CardPose CardPoseAt(int frame)
{
    const auto ease = [](double from, double to, int at, int first, int count) {
        const double t = std::clamp(double(at - first) / double(count), 0.0, 1.0);
        return from + (to - from) * t * t * (3 - 2 * t);
    };
    const double rock = std::sin(frame * 0.15);
    CardPose pose{0, 0.01, 0.25, 18 + 6 * rock, 6 * rock};
    if (frame < 10)
        pose.offsetX = -0.3;
    else if (frame < 25)
        pose.offsetX = ease(-0.22, 0, frame, 10, 15);
    else if (frame < 55)
        pose.offsetX = 0;
    else if (frame < 70)
        pose.offsetX = ease(0, 0.22, frame, 55, 15);
    else if (frame < 80)
        pose.offsetX = 0.3;
    else if (frame < 95)
        pose.offsetX = ease(-0.22, 0, frame, 80, 15);
    return pose;
}

// The card at a pose in the camera's frame (x right, y down, z forward):
// its right (u) and down (v) axes, turned in its plane, then tilted back
// about x; its normal (away from the camera) and centre.
struct CardPlacement
{
    double u[3], v[3], normal[3], centre[3];
    double planeDistance;

    explicit CardPlacement(const CardPose& pose)
    {
        const double tilt = pose.tilt * M_PI / 180, turn = pose.turn * M_PI / 180;
        const double u0[3] = {std::cos(turn), std::sin(turn), 0}, v0[3] = {-std::sin(turn), std::cos(turn), 0};
        const auto tiltAboutX = [&](const double in[3], double out[3]) {
            out[0] = in[0];
            out[1] = in[1] * std::cos(tilt) - in[2] * std::sin(tilt);
            out[2] = in[1] * std::sin(tilt) + in[2] * std::cos(tilt);
        };
        tiltAboutX(u0, u);
        tiltAboutX(v0, v);
        normal[0] = u[1] * v[2] - u[2] * v[1];
        normal[1] = u[2] * v[0] - u[0] * v[2];
        normal[2] = u[0] * v[1] - u[1] * v[0];
        centre[0] = pose.offsetX;
        centre[1] = -pose.offsetY;
        centre[2] = pose.distance;
        planeDistance = normal[0] * centre[0] + normal[1] * centre[1] + normal[2] * centre[2];
    }

    // The grey of the camera's pixel (x, y): the card bilinear where the
    // pixel's ray meets it, else a plain ground of soft bands.
    double Shade(const std::vector<uint8_t>& card, int x, int y) const
    {
        const double printedHeight = double(kCardPrintedWidth) * kCardHeight / kCardWidth;
        double shade = 96 + 24.0 * y / kCameraHeight + ((x / 40 + y / 40) % 2) * 6;
        const double ray[3] = {(x + 0.5 - kCameraCentreX) / kCameraFocal, (y + 0.5 - kCameraCentreY) / kCameraFocal, 1};
        const double facing = normal[0] * ray[0] + normal[1] * ray[1] + normal[2] * ray[2];
        if (std::fabs(facing) > 1e-9)
        {
            const double t = planeDistance / facing;
            const double hit[3] = {t * ray[0] - centre[0], t * ray[1] - centre[1], t * ray[2] - centre[2]};
            const double a = (hit[0] * u[0] + hit[1] * u[1] + hit[2] * u[2]) / kCardPrintedWidth + 0.5;
            const double b = (hit[0] * v[0] + hit[1] * v[1] + hit[2] * v[2]) / printedHeight + 0.5;
            if (t > 0 && a >= 0 && a < 1 && b >= 0 && b < 1)
            {
                const double tx = std::clamp(a * kCardWidth - 0.5, 0.0, kCardWidth - 1.0);
                const double ty = std::clamp(b * kCardHeight - 0.5, 0.0, kCardHeight - 1.0);
                const int x0 = int(tx), y0 = int(ty);
                const int x1 = std::min(x0 + 1, kCardWidth - 1), y1 = std::min(y0 + 1, kCardHeight - 1);
                const double fx = tx - x0, fy = ty - y0;
                const auto at = [&](int cx, int cy) { return double(card[size_t(cy) * kCardWidth + size_t(cx)]); };
                shade = (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) + (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
            }
        }
        return shade;
    }
};

// One camera frame (RGB, grey): the card at the pose over the ground.
std::vector<uint8_t> RenderCardFrame(const std::vector<uint8_t>& card, const CardPose& pose)
{
    const CardPlacement placement(pose);
    std::vector<uint8_t> frame(size_t(kCameraWidth) * kCameraHeight * 3);
    for (int y = 0; y < kCameraHeight; ++y)
        for (int x = 0; x < kCameraWidth; ++x)
        {
            const uint8_t value = uint8_t(std::lround(std::clamp(placement.Shade(card, x, y), 0.0, 255.0)));
            uint8_t* pixel = frame.data() + (size_t(y) * kCameraWidth + size_t(x)) * 3;
            pixel[0] = pixel[1] = pixel[2] = value;
        }
    return frame;
}

// The back camera's frames ("frame-NNNN.png" in the camera folder).
bool WriteCameraFrames(const std::string& folder)
{
    std::error_code failed;
    std::filesystem::create_directories(folder, failed);
    if (failed)
        return false;
    const std::vector<uint8_t> card = DrawToyCard(kCardWidth, kCardHeight);
    for (int n = 0; n < kDemoCameraFrameCount; ++n)
    {
        std::vector<uint8_t> png;
        const std::vector<uint8_t> frame = RenderCardFrame(card, CardPoseAt(n));
        char name[32];
        std::snprintf(name, sizeof(name), "frame-%04d.png", n);
        if (!orvex::ui::EncodePng24(frame.data(), kCameraWidth, kCameraHeight, size_t(kCameraWidth) * 3, png) ||
            !orvex::ui::WriteFileAtomically(AppendPathName(folder, name), png))
            return false;
    }
    return true;
}

// The microphone's sound: two seconds of a soft two-note chime, 44.1 kHz
// mono, 16-bit.
bool WriteMicrophoneSound(const std::string& path)
{
    constexpr int kRate = 44100;
    std::vector<float> samples(size_t(kRate) * 2);
    for (size_t i = 0; i < samples.size(); ++i)
    {
        const double t = double(i) / kRate;
        const double note = t < 1 ? 523.25 : 659.25;
        const double fade = std::exp(-3 * std::fmod(t, 1.0));
        samples[i] = float(0.25 * fade * std::sin(2 * M_PI * note * t));
    }
    return orvex::ui::WriteFileAtomically(path, FMOD::data::EncodeWav16(samples, 1, kRate));
}

// The device settings file, relative paths from the app folder.
std::string DeviceSettingsText()
{
    char text[1024];
    std::snprintf(text, sizeof(text),
                  "# The phone the demo app runs on: the player reads this file from the app folder\n"
                  "# unless ORVEX_DEVICE_SETTINGS names another.\n"
                  "model = %s\nhardwareModel = N61AP\nsystemName = iPhone OS\nsystemVersion = %s\nidiom = phone\n"
                  "screenWidth = 375\nscreenHeight = 667\nscreenScale = 2\nmicrophone = %s\n"
                  "backCameraFrames = %s\nbackCameraCalibration = %d %d %g %g %g %g\n",
                  kDemoDeviceModel, kDemoSystemVersion, kDemoMicrophoneFile, kDemoCameraFolder, kCameraWidth,
                  kCameraHeight, kCameraFocal, kCameraFocal, kCameraCentreX, kCameraCentreY);
    return text;
}

// The toy's tracking data set, written as the data-set tool writes one: its
// card (10 cm wide), signed with a key made for the app, whose public half
// goes into the kit's key folder as "key1.der".
bool WriteToyDataSet(const std::string& folder, const std::string& keyFolder)
{
    orvex::tools::DataSetImage image;
    image.name = "ToyCard";
    image.width = kCardWidth;
    image.height = kCardHeight;
    image.grey = DrawToyCard(image.width, image.height);
    image.printedWidth = kCardPrintedWidth;
    const orvex::tools::DataSetBuildOptions options;
    orvex::tools::BuiltTarget target;
    std::string error;
    std::unique_ptr<orvex::tools::DataSetSigner> signer = orvex::tools::DataSetSigner::Generate();
    std::error_code failed;
    std::filesystem::create_directories(folder, failed);
    if (!failed)
        std::filesystem::create_directories(keyFolder, failed);
    return signer != nullptr && !failed &&
           orvex::tools::BuildTarget(image, options, target, error) &&
           orvex::tools::WriteDataSet(folder, kDemoDataSetName, {target}, options, *signer, error) &&
           orvex::ui::WriteFileAtomically(AppendPathName(keyFolder, "key1.der"), signer->PublicKeyDer());
}

// The device-profile database the app ships ("VRIX/DeviceProfiles.zip" of
// the bundle) with the demo phone's record: its maker, model and OS
// version, and its back camera's calibration at 640 x 480, as its device
// settings give them; signed with a key made for the app, whose public
// half goes into the kit's key folder as "key0.der".
bool WriteDeviceProfileDatabase(const std::string& folder, const std::string& keyFolder)
{
    // The stand-in's "arigm" answers "Apple".
    const orvex::tools::DatabaseRecord record = orvex::tools::IosDeviceRecord(kDemoDeviceModel, kDemoSystemVersion);
    const orvex::tools::ProfileCalibration calibration = orvex::tools::PinholeCalibration(
        kCameraWidth, kCameraHeight, kCameraFocal, kCameraFocal, kCameraCentreX, kCameraCentreY);
    std::unique_ptr<orvex::tools::DataSetSigner> signer = orvex::tools::DataSetSigner::Generate();
    if (signer == nullptr)
        return false;
    const std::vector<uint8_t> archive = orvex::tools::SingleDeviceDatabaseArchive(record, calibration, *signer);
    std::error_code failed;
    std::filesystem::create_directories(keyFolder, failed);
    return !archive.empty() && !failed &&
           orvex::ui::WriteFileAtomically(AppendPathName(folder, "DeviceProfiles.zip"), archive) &&
           orvex::ui::WriteFileAtomically(AppendPathName(keyFolder, "key0.der"), signer->PublicKeyDer());
}
}

namespace
{
// The scene's light: the sun, from above and the side.
GameObject& MakeSun()
{
    GameObject& sun = *CreateGameObjectWithComponents("Sun", "Transform", "Light", nullptr);
    sun.GetTransformComponent()->SetLocalRotation(
        AxisAngleToQuaternion(Vector3f(0, 1, 0), 0.5f) * AxisAngleToQuaternion(Vector3f(1, 0, 0), 0.7f));
    Light& light = *sun.QueryComponent<Light>();
    light.SetType(kLightDirectional);
    light.SetColor(ColorRGBAf(1.0f, 0.95f, 0.85f, 1.0f));
    return sun;
}

const char* const kDiffuseShaderName = "Legacy Shaders/Diffuse";

// The first scene's objects as the main data stores them: its game objects
// with their components and children, then the script assets their script
// components name (registered with the script manager being written).
struct FirstScene
{
    std::vector<GameObject*> roots;
    std::vector<Object*> objects;
    std::vector<MonoScript*> scripts;
    // Shaders the scene's scripts find by name, stored in the main data:
    // the shader name map lists them under kDiffuseShaderName (the only one
    // today; a shader's own name is its parsed one, empty until it parses).
    std::vector<Shader*> shaders;
    // Other assets the scene's objects use (materials, their shaders).
    std::vector<Object*> assets;

    void AddHierarchy(GameObject& object)
    {
        objects.push_back(&object);
        for (int i = 0; i < object.GetComponentCount(); ++i)
        {
            Component* component = object.GetComponentPtrAtIndex(i);
            objects.push_back(component);
            if (MonoBehaviour* behaviour = dynamic_cast<MonoBehaviour*>(component))
                if (MonoScript* script = behaviour->GetScript().Dereference())
                    if (std::find(scripts.begin(), scripts.end(), script) == scripts.end())
                        scripts.push_back(script);
        }
        Transform* transform = object.GetTransformComponent();
        for (int i = 0; transform != nullptr && i < transform->GetChildrenCount(); ++i)
            AddHierarchy(*transform->GetChild(i).GetGameObjectPtr());
    }
    // Script components last: a reference field reads as null when its
    // object comes later in the file than the component that holds it.
    std::vector<Object*> Stored() const
    {
        std::vector<Object*> stored;
        for (Object* object : objects)
            if (dynamic_cast<MonoBehaviour*>(object) == nullptr)
                stored.push_back(object);
        stored.insert(stored.end(), scripts.begin(), scripts.end());
        stored.insert(stored.end(), shaders.begin(), shaders.end());
        stored.insert(stored.end(), assets.begin(), assets.end());
        for (Object* object : objects)
            if (dynamic_cast<MonoBehaviour*>(object) != nullptr)
                stored.push_back(object);
        return stored;
    }
};

// A camera looking down +z at the origin, where the demo run puts the
// model, and the sun.
void MakePlainScene(FirstScene& scene)
{
    GameObject& eye = *CreateGameObjectWithComponents("Main Camera", "Transform", "Camera", nullptr);
    eye.GetTransformComponent()->SetLocalPosition(Vector3f(0.0f, 0.0f, -3.0f));
    Camera& camera = *eye.QueryComponent<Camera>();
    camera.SetClearFlags(Camera::kClearSolidColor);
    camera.SetBackgroundColor(ColorRGBAf(0.08f, 0.1f, 0.16f, 1.0f));
    scene.roots = {&eye, &MakeSun()};
}

// The script component of the class on the object, its script asset made
// first (the component names it, and the main data stores it).
template<class T>
T* AddScriptComponent(GameObject& object, const mrt::ClassDef& klass)
{
    MonoManager* scripts = GetMonoManager();
    if (scripts != nullptr && scripts->FindScriptForClass(&klass) == nullptr)
        CreateMonoScriptForClass(&klass);
    std::string error;
    Component* component = AddComponent(object, MonoBehaviour::kClassID, &klass, &error);
    MonoBehaviour* behaviour = dynamic_cast<MonoBehaviour*>(component);
    if (behaviour == nullptr || behaviour->GetInstance() == nullptr)
    {
        std::fprintf(stderr, "make-demo-app: cannot add %s: %s\n", klass.name, error.c_str());
        return nullptr;
    }
    return static_cast<T*>(behaviour->GetInstance());
}

// The camera view. Its objects are made under a holder that is never active
// and never written (their transforms store no parent), so that no script
// wakes while the tool makes them: the player wakes them as the scene loads.
bool MakeCameraViewScene(FirstScene& scene, GameObject& holder)
{
    using namespace Vesprin;
    Transform& held = *holder.GetTransformComponent();
    const auto make = [&](const char* name) -> GameObject& {
        GameObject& object = *CreateGameObjectWithComponents(name, "Transform", nullptr);
        object.GetTransformComponent()->SetParent(&held);
        scene.roots.push_back(&object);
        return object;
    };
    // The AR camera at the origin: the kit places it against the target
    // (the world's centre); its camera, a child, gets the kit's projection
    // of the lens, and the video background beside it (which finds the AR
    // camera as its parent) draws the camera image behind the scene.
    GameObject& arCamera = make("ARCamera");
    auto* behaviour = AddScriptComponent<VRIXAbstractBehaviour>(arCamera, App::kVRIXBehaviourClass);
    auto* loader = AddScriptComponent<DataSetLoadAbstractBehaviour>(arCamera, App::kDataSetLoadBehaviourClass);
    GameObject& eyeObject = *CreateGameObjectWithComponents("Camera", "Transform", "Camera", nullptr);
    eyeObject.GetTransformComponent()->SetParent(arCamera.GetTransformComponent());
    Camera& eye = *eyeObject.QueryComponent<Camera>();
    eye.SetClearFlags(Camera::kClearSolidColor);
    eye.SetBackgroundColor(ColorRGBAf(0, 0, 0, 1));
    eye.SetNearClipPlane(0.05f);
    eye.SetFarClipPlane(20.0f);
    const bool videoBackground = AddScriptComponent<mrt::Object>(eyeObject, App::kVideoBackgroundBehaviourClass) != nullptr &&
                                 AddScriptComponent<mrt::Object>(eyeObject, App::kVideoTextureRendererClass) != nullptr;
    // The plane the kit's video texture is shown on, in front of the camera
    // (its behaviour builds the mesh and places it at the far end of the
    // view), unlit.
    GameObject& plane = *CreateGameObjectWithComponents("BackgroundPlane", "Transform", "MeshFilter", "MeshRenderer", nullptr);
    plane.GetTransformComponent()->SetParent(eyeObject.GetTransformComponent());
    Shader& unlit = static_cast<Shader&>(MakeNamed("Shader", "Demo/VideoBackground"));
    unlit.SetScriptText(VideoBackgroundShaderText(), false);
    Orvex::Material& planeMaterial = static_cast<Orvex::Material&>(MakeNamed("Material", "VideoBackground"));
    planeMaterial.SetShader(&unlit);
    MeshRenderer& planeRenderer = *plane.QueryComponent<MeshRenderer>();
    planeRenderer.SetMaterialCount(1);
    planeRenderer.SetMaterial(&planeMaterial, 0);
    scene.assets.push_back(&unlit);
    scene.assets.push_back(&planeMaterial);
    const bool backgroundPlane =
        AddScriptComponent<mrt::Object>(plane, App::kBackgroundPlaneBehaviourClass) != nullptr;
    if (behaviour == nullptr || loader == nullptr || !videoBackground || !backgroundPlane)
        return false;
    behaviour->mPrimaryCamera = static_cast<OrvexEngine::Object*>(GetScriptingWrapper(&eye));
    mrt::ListAdd(loader->mDataSetsToLoad, mrt::StringNew(kDemoDataSetName));
    mrt::ListAdd(loader->mDataSetsToActivate, mrt::StringNew(kDemoDataSetName));

    // The toy card, as the data set has it (10 cm wide, 3:4), and the
    // content the application puts on it while it is found.
    GameObject& card = make("ToyCard");
    card.GetTransformComponent()->SetLocalScale(Vector3f(kCardPrintedWidth, kCardPrintedWidth, kCardPrintedWidth));
    auto* target = AddScriptComponent<ImageTargetAbstractBehaviour>(card, App::kImageTargetBehaviourClass);
    auto* content = AddScriptComponent<AppContent::AssetAttachScript>(card, AppContent::kAssetAttachScriptClass);
    const bool recorder =
        AddScriptComponent<AppContent::ContentEventRecorder>(card, AppContent::kContentEventRecorderClass) != nullptr;
    if (target == nullptr || content == nullptr || !recorder)
        return false;
    target->mTrackableName = mrt::StringNew("ToyCard");
    target->mDataSetPath = mrt::StringNew((std::string(kDemoDataSetFolder) + "/" + kDemoDataSetName + ".xml").c_str());
    target->mAspectRatio = float(kCardHeight) / float(kCardWidth);
    target->mPreviousScale = OrvexEngine::Vector3{kCardPrintedWidth, kCardPrintedWidth, kCardPrintedWidth};
    content->BundleURL = mrt::StringNew(kDemoContentURL);
    content->Version = kDemoContentVersion;
    content->AssetName_prefab = mrt::StringNew("spaceship.prefab");
    content->AssetName_audio = mrt::StringNew("enginehum");
    // Half the card's width, standing on it (in the card's units: its width is 1).
    content->scaleX = content->scaleY = content->scaleZ = 0.5f;
    content->positionX = content->positionZ = 0.0f;
    content->positionY = 0.25f;

    GameObject& sun = MakeSun();
    sun.GetTransformComponent()->SetParent(&held);
    scene.roots.push_back(&sun);

    // The AR camera's start finds "Diffuse" for its clearing material.
    Shader& diffuse = static_cast<Shader&>(MakeNamed("Shader", kDiffuseShaderName));
    diffuse.SetScriptText(GetDiffuseShaderText(), false);
    scene.shaders.push_back(&diffuse);
    return true;
}
}

bool MakeDemoApp(const std::string& folder, DemoScene sceneKind)
{
    // The classes written must be the real ones, not placeholders.
    for (int classID : {PreloadData::kClassID, AssetBundle::kClassID, Mesh::kClassID, Texture2D::kClassID,
                        MeshRenderer::kClassID, SkinnedMeshRenderer::kClassID, Camera::kClassID, Light::kClassID,
                        Animation::kClassID, AnimationClip::kClassID})
        if (IsPlaceholderClass(classID))
            return false;
    const std::string data = AppendPathName(folder, "Data");
    // The first scene, in the main data after the managers.
    bool ok = true;
    {
        FirstScene scene;
        GameObject* holder = nullptr;
        if (sceneKind == DemoScene::kCameraView)
        {
            holder = CreateGameObjectWithHideFlags("Held", false, 0, "Transform", nullptr);
            ok = holder != nullptr && MakeCameraViewScene(scene, *holder);
        }
        else
            MakePlainScene(scene);
        for (GameObject* root : scene.roots)
            scene.AddHierarchy(*root);
        // Every global manager, as a built player's main data holds them;
        // the script manager names the engine's, the kit's and the
        // application's assemblies, as the player's build does, and the
        // scene's scripts.
        ok = ok &&
             orvex::tools::WriteMainData(
                 AppendPathName(data, "mainData"), orvex::tools::GlobalManagerClassIDs(),
                 [&scene](Object& manager) {
                     if (ScriptMapper* mapper = dynamic_cast<ScriptMapper*>(&manager))
                         for (Shader* shader : scene.shaders)
                             mapper->GetShaders().Add(shader, kDiffuseShaderName);
                     if (manager.GetClassID() != MonoManager::kClassID || IsPlaceholderClass(MonoManager::kClassID))
                         return;
                     MonoManager& scripts = static_cast<MonoManager&>(manager);
                     scripts.SetAssemblyNames({"OrvexEngine.dll", "Vesprin.dll", "App.dll"});
                     for (MonoScript* script : scene.scripts)
                         scripts.RegisterScript(*script);
                 },
                 scene.Stored());
        for (GameObject* root : scene.roots)
            DestroyObjectChecked(root);
        for (Shader* shader : scene.shaders)
            DestroySingleObject(shader);
        for (Object* asset : scene.assets)
            DestroySingleObject(asset);
        if (holder != nullptr)
            DestroyObjectChecked(holder);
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
    // The tint the model's clip animates, white until it plays.
    static_cast<Orvex::Material&>(material).GetSavedProperties().m_Colors[FastPropertyName(FastPropertyName::FromText("_Color"))] =
        ColorRGBAf(1, 1, 1, 1);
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
    // Its hover, a legacy clip its Animation loops; the content script
    // plays it while the model is shown (not on its own as it loads).
    Object& hover = MakeNamed("AnimationClip", "SpaceshipHover");
    MakeHoverClip(static_cast<AnimationClip&>(hover));
    bundle.Add(hover);
    GameObject& ship =
        *CreateGameObjectWithComponents("Spaceship", "Transform", "SkinnedMeshRenderer", "Animation", nullptr);
    {
        Animation& animation = *ship.QueryComponent<Animation>();
        animation.m_Animation = PPtr<AnimationClip>(&static_cast<AnimationClip&>(hover));
        animation.m_Animations.push_back(PPtr<AnimationClip>(&static_cast<AnimationClip&>(hover)));
        animation.m_WrapMode = kWrapLoop;
        animation.m_PlayAutomatically = false;
    }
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
    for (Object* dependency : {&model, &material, &texture, &shader, &hover})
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
    const std::string keyFolder = AppendPathName(folder, kDemoKitKeyFolder);
    ok = WriteToyDataSet(AppendPathName(folder, kDemoDataSetFolder), keyFolder) && ok;
    ok = WriteDeviceProfileDatabase(AppendPathName(folder, kDemoDataSetFolder), keyFolder) && ok;
    ok = WriteCameraFrames(AppendPathName(folder, kDemoCameraFolder)) && ok;
    ok = WriteMicrophoneSound(AppendPathName(folder, kDemoMicrophoneFile)) && ok;
    ok = WriteText(AppendPathName(folder, kDemoDeviceSettingsFile), DeviceSettingsText()) && ok;
    // The native screens' pictures and movies, looked up by name in the
    // bundle: the camera view's toolbar and dialog show their buttons.
    std::string resourcesError;
    if (!orvex::tools::WriteAppResources(folder, &resourcesError))
    {
        std::fprintf(stderr, "%s\n", resourcesError.c_str());
        ok = false;
    }
    return ok;
}

double DemoCameraGrey(int frame, int x, int y)
{
    static const std::vector<uint8_t> card = DrawToyCard(kCardWidth, kCardHeight);
    if (x < 0 || y < 0 || x >= kCameraWidth || y >= kCameraHeight)
        return -1;
    return std::clamp(CardPlacement(CardPoseAt(frame)).Shade(card, x, y), 0.0, 255.0);
}

bool CardPointInCameraFrame(int frame, double x, double up, double z, double& px, double& py)
{
    const CardPlacement card(CardPoseAt(frame));
    // Right along u, up out of the face (towards the camera, against the
    // normal), towards the top (against v); the card's width is 1.
    double point[3];
    for (int i = 0; i < 3; ++i)
        point[i] = card.centre[i] + kCardPrintedWidth * (x * card.u[i] - up * card.normal[i] - z * card.v[i]);
    if (!(point[2] > 1e-6))
        return false;
    px = kCameraCentreX + kCameraFocal * point[0] / point[2];
    py = kCameraCentreY + kCameraFocal * point[1] / point[2];
    return true;
}

bool MakeDemoAppWithOwnObjectModel(const std::string& folder, DemoScene scene)
{
    // The player's own start-up, so that the managers written to the main
    // data are the classes the player reads back, not placeholders, and the
    // scene's script components are of the classes the player's images
    // hold, their fields stored by the same serializer.
    InitializeScriptingCollector();
    AddInternalCallRegistration(&RegisterPlayerInternalCalls);
    AddInternalCallRegistration(&RegisterRuntimeBindings);
    RegisterOrvexEngineImage();
    RegisterAppImage();
    InitializeScriptingRuntime();
    RuntimeInitialize(0, nullptr);
    InitializeEngine();
    bool written = false;
    if (MonoManager* scripts = static_cast<MonoManager*>(Object::Produce(MonoManager::kClassID, 0, kMemBaseObject,
                                                                         kCreateDefault)))
    {
        // The script manager the player loads from the main data, made here
        // from code: the script assets of the scene's components register
        // with it.
        scripts->Reset();
        scripts->SetAssemblyNames({"OrvexEngine.dll", "Vesprin.dll", "App.dll"});
        SetManagerInContext(kMonoManager, scripts);
        scripts->OnAfterLoad(0);
        written = MakeDemoApp(folder, scene);
    }
    CleanupEngine();
    RuntimeCleanup();
    return written;
}

}
