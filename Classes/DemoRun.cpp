/*
 * Plays one run through the engine's content path and prints its stages to a stream. RunDemo takes
 * the stages in a fixed order, and where it has to wait it turns frames through one lambda, which
 * fits the background, calls the shell's frame, counts it and says whether to go on. Two helpers
 * work by lifetime: one shows the camera image and gives the scene's cameras their settings back
 * at its end, the other listens to the canvases' event. The content's web request is held until
 * its bundle is unloaded, so the ways out before that release it themselves.
 */
#include "Classes/DemoRun.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <memory>
#include <vector>

#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtDelegate.h"
#include "Runtime/AssetBundles/AssetBundle.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/CloneObject.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Network/WWW.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Preload/LoadOperation.h"
#include "Runtime/Preload/UnloadUnusedAssets.h"
#include "Runtime/Renderers/MeshFilter.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/Texture.h"
#include "Runtime/Transform/Transform.h"
#include "Scripting/OrvexEngine/TextGeneration.h"

namespace orvex::demo
{
// The camera image on its quad, unlit, for either level of the device.
std::string CameraImageProgram()
{
    // One source for both stages: VERTEX or FRAGMENT has to be defined when it is compiled. uv is
    // declared outside both parts so that the two stages agree on it. Alpha is written as 1
    // whatever the texture holds.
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

namespace
{

std::string CameraImageShaderText()
{
    // Both subprograms carry the same source, each under its own header. The quad passes the depth
    // test everywhere and writes no depth, and with culling off the winding of its triangles does
    // not matter.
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
    // Used as a bit, 1u << 30, in the culling masks: cleared in the scene's cameras and the only
    // one set in the image's camera. A scene object on this layer would vanish from the scene and
    // show up in the background.
    static constexpr int kLayer = 30;
    // Fit works the quad's size out from this distance, so a change moves and scales the quad
    // together. It has to lie between the near and far planes of the image's camera.
    static constexpr float kDistance = 10.0f;

    // Only a reference to image is kept, so the texture must outlive this object. The cameras on
    // screen now are the ones taken over; a camera added later keeps its own clear and mask.
    explicit CameraBackground(Texture& image) : m_Image(image)
    {
        float firstDepth = 0.0f;
        // Taken before the image's own camera is made, so that camera is not in the list and does
        // not get its layer masked out.
        const CameraRegistry::CameraList listed = GetCameraRegistry()->GetOnscreenCameras();
        for (InstanceID id : listed)
            if (Camera* camera = CameraRegistry::ResolveCamera(id))
            {
                m_SceneCameras.push_back(SceneCamera{id, camera->GetClearFlags(), camera->GetCullingMask()});
                camera->SetClearFlags(Camera::kClearDepthOnly);
                camera->SetCullingMask(camera->GetCullingMask() & ~(1u << kLayer));
                // The search starts from 0, so the image's camera ends up at -1 or lower: scene
                // depths 0 and -2 give it -3, depths 1 and 2 give it -1.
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
        const Vector3f corners[4] = {Vector3f(-1, -1, 0), Vector3f(1, -1, 0), Vector3f(1, 1, 0), Vector3f(-1, 1, 0)};
        const Vector2f uv[4] = {Vector2f(0, 1), Vector2f(1, 1), Vector2f(1, 0), Vector2f(0, 0)};
        const int32_t triangles[6] = {0, 1, 2, 0, 2, 3};
        m_Mesh->SetVertices(corners, 4);
        m_Mesh->SetUv(0, &uv[0].x, 2, 4);
        m_Mesh->SetSubMeshCount(1, false);
        m_Mesh->SetTriangles(triangles, 6, 0, kPrimitiveTriangles);
        m_Material = Orvex::Material::CreateMaterialFromShaderText(CameraImageShaderText(), 0);
        m_Material->SetTexture(FastPropertyName::FromText("_MainTex"), &m_Image);
        m_Quad = CreateGameObjectWithComponents("Camera Image Quad", "Transform", "MeshFilter", "MeshRenderer", nullptr);
        m_Quad->SetLayer(kLayer);
        // As a child of the camera the quad moves and turns with it, so only its scale has to
        // follow the view.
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
        // The game objects that use the mesh and the material go before them. The shader is asked
        // for while its material still exists, since the material is the only way to it here.
        DestroyObjectChecked(m_Quad);
        DestroyObjectChecked(m_Eye);
        Shader* shader = m_Material->GetShader();
        DestroySingleObject(m_Material);
        if (shader != nullptr)
            DestroySingleObject(shader);
        DestroySingleObject(m_Mesh);
        // Looked up again by id: a camera destroyed while the image showed no longer resolves and
        // is skipped.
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
        // The field of view is a full vertical angle in degrees, so pi / 360 gives half of it in
        // radians: 60 degrees at distance 10 makes 10 * tan(30 degrees) = 5.77.
        const float halfHeight = kDistance * std::tan(eye.GetFieldOfView() * 3.14159265f / 360.0f);
        const float halfWidth = halfHeight * (eye.GetAspect() > 0.0f ? eye.GetAspect() : 1.0f);
        const float width = float(m_Image.GetDataWidth()), height = float(m_Image.GetDataHeight());
        // An image without a size counts as 4:3, which keeps zero out of the division below.
        const float imageAspect = width > 0.0f && height > 0.0f ? width / height : 4.0f / 3.0f;
        // The mesh runs from -1 to 1, so the scale is half the quad's size. A 16:9 view of half
        // height 5.77 has half width 10.26; a 4:3 image fitted to that width has half height 7.70,
        // and its top and bottom are cut. A square view is narrower than the image, so the height
        // is matched instead, the half width becomes 7.70 and the sides are cut.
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
}

namespace
{
// start has to stay declared before secondStart, which is initialized from it.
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
        // The line comes with the first frame that ends a second or more after the last one, so
        // the rate divides by the time measured: 90 frames in 1.50 s give 60.0 fps. One long frame
        // makes one late line, not several.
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

// A script of the demo's own on the canvases' will-render event, which the
// player loop raises every frame through the managed SendWillRenderCanvases:
// subscribed while the demo runs, it counts the frames it heard. Measured
// against the player loop's own frames: a demo frame whose wait for the
// display link timed out under load ran no loop pass.
int g_WillRenderCanvasesHeard = 0;
void HearWillRenderCanvases()
{
    ++g_WillRenderCanvasesHeard;
}
const mrt::MethodDef kHearWillRenderCanvases = mrt::StaticMethod<&HearWillRenderCanvases>("HearWillRenderCanvases");

// Subscribed for as long as it lives. The one handler object is kept for both the add and the
// remove, and copying is barred because a copy's destructor would unsubscribe a second time.
struct WillRenderCanvasesListener
{
    OrvexEngine::Canvas::WillRenderCanvases* handler =
        static_cast<OrvexEngine::Canvas::WillRenderCanvases*>(mrt::DelegateNew(
            &OrvexEngine::Canvas::WillRenderCanvases::kClassDef, &kHearWillRenderCanvases, nullptr));
    const int32_t loopFramesAtStart = GetTimeManager().GetFrameCount();
    WillRenderCanvasesListener()
    {
        // The counter is global because the static handler has no object to count in. It is reset
        // before subscribing, so that a second run in the same process starts from 0.
        g_WillRenderCanvasesHeard = 0;
        OrvexEngine::Canvas::add_willRenderCanvases(handler);
    }
    ~WillRenderCanvasesListener() { OrvexEngine::Canvas::remove_willRenderCanvases(handler); }
    WillRenderCanvasesListener(const WillRenderCanvasesListener&) = delete;
    WillRenderCanvasesListener& operator=(const WillRenderCanvasesListener&) = delete;
    int32_t LoopFrames() const { return GetTimeManager().GetFrameCount() - loopFramesAtStart; }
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
    // A missing bundle without an error text does not count as refused. Running out of frames
    // gives false as well; the caller words the two cases by its frame limit.
    const bool refused = bundle == nullptr && error != nullptr;
    if (refused)
        out << "bundle requested with CRC " << std::hex << std::setw(8) << std::setfill('0') << wrongCRC
            << std::dec << std::setfill(' ') << " refused: " << error << "\n";
    // error was obtained from the request, so it is printed before the request is released.
    WWW::Release(request);
    return refused;
}
}

int RunDemo(const DemoOptions& options, const DemoFrame& frame, std::ostream& out)
{
    const std::string& url = options.contentURL;

    // The camera image behind the scene for the whole run.
    std::unique_ptr<CameraBackground> background;
    // As a local of RunDemo the background ends with the function, so the cameras get their
    // settings back on every return.
    if (options.cameraImage != nullptr)
    {
        background = std::make_unique<CameraBackground>(*options.cameraImage);
        out << "showing the camera image behind the scene\n";
    }

    const WillRenderCanvasesListener listener;
    FrameCounter frames;
    bool atLimit = false;
    const auto runFrame = [&]() {
        // Fitted before the frame runs, so that a view whose aspect has changed is covered in the
        // same frame.
        if (background)
            background->Fit();
        const bool running = frame();
        frames.Count(out);
        // The frame that reaches the limit has run and been counted, yet the result is false: with
        // maximumFrames 100 the 100th call ends the wait. When the shell itself stopped, atLimit
        // stays false, and the lambda below relies on that to tell the two apart.
        atLimit = running && frames.totalFrames >= options.maximumFrames;
        return running && !atLimit;
    };
    // A step that ran out of frames: at the run's frame limit the demo says
    // it stopped there; otherwise the step failed.
    const auto stopped = [&](const std::string& reason) {
        // The status is 1 either way and only the wording differs. Reaching the limit while
        // frameLimitGiven is 0 is reported as a failure.
        if (!atLimit || options.frameLimitGiven == 0)
            return Fail(out, reason);
        out << "demo stopped at its limit of " << options.frameLimitGiven << " frames: " << reason << "\n";
        return 1;
    };

    // The complement differs from the right CRC in all 32 bits, so the two can never be equal:
    // 0x0000ABCD becomes 0xFFFF5432.
    if (!ShowRefusedCRC(options.checkedContentURL, ~options.contentCRC, runFrame, out))
        return stopped("a download with a wrong CRC was not refused");

    WWW* request = WWW::Create(url.c_str(), nullptr, -1, WWWHeaders());
    int lastPercent = -1;
    int readyFrame = -1;
    // Two things must have happened before the loop ends: the stream is ready and the download is
    // finished. The stream may be ready with percent still below 100, and frames then go on
    // turning until the rest is in.
    while (readyFrame < 0 || !request->IsDownloadFinished())
    {
        if (!runFrame())
        {
            WWW::Release(request);
            return stopped("the download did not finish");
        }
        const int percent = static_cast<int>(request->GetProgress() * 100.0f);
        // Prints when the tens change. -1 / 10 is 0 in integer division, so a first value of 0 to
        // 9 prints nothing; 12 prints, 19 after it does not, and 23 prints again.
        if (percent / 10 != lastPercent / 10)
        {
            out << "download progress: " << percent << "% at frame " << frames.totalFrames << "\n";
            lastPercent = percent;
        }
        if (readyFrame < 0 && WWW::IsDone(request))
        {
            readyFrame = frames.totalFrames;
            out << "stream ready at frame " << readyFrame << " (" << percent << "% of " << options.contentBytes
                << " bytes received)\n";
        }
        if (const char* error = request->GetErrorText())
        {
            // Copied first, because the request that gave the pointer is released before the
            // message is put together.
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
    // hum is null for a missing asset and also for one that is no AudioClip. The speaker can exist
    // although its source does not, so it has a test of its own before it is destroyed.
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
        // A reference to RunDemo's own pointer: Stop sets it to null, so the destructor does
        // nothing after an explicit Stop.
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

    // The operation is released on both ways out of the wait. It serves only to tell when the load
    // is done; the model is then fetched from the bundle by name and class.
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
    // Counted once DemoParent exists, so that the two totals printed below differ by what cloning
    // added and not by the parent.
    const size_t beforeClone = GetLoadedObjectCount();
    GameObject* clone = static_cast<GameObject*>(CloneObject(prefab));
    // The order of the tests matters: the clone must exist before its transform is asked for, and
    // the transform before it is given a parent.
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
    // The angle is set from this count and not added to the bone's rotation, so the bone's own
    // local rotation is replaced: the 10th turn sets 0.05 * 10 = 0.5 about z. A model without a
    // child has no bone to turn, and its frames run all the same.
    int turnedFrames = 0;
    const DemoFrame turningFrame = [&]() {
        if (hullBone != nullptr)
            hullBone->SetLocalRotation(AxisAngleToQuaternion(Vector3f(0, 0, 1), 0.05f * float(++turnedFrames)));
        return runFrame();
    };
    // An empty callback skips this stage. turningFrame goes through runFrame, so the frames the
    // callback turns count towards the limit and appear in the statistics.
    if (options.whileModelShows && !options.whileModelShows(turningFrame))
    {
        DestroyObjectChecked(&parent);
        WWW::Release(request);
        return stopped("the frames while the model showed failed");
    }
    // The clone goes by itself first, so that the parent is still there to be asked how many
    // children it has left.
    DestroyObjectChecked(clone);
    out << "destroyed the clone: 'DemoParent' has " << parentTransform->GetChildrenCount() << " children ("
        << GetLoadedObjectCount() << " objects)\n";
    DestroyObjectChecked(&parent);

    const size_t before = GetLoadedObjectCount();
    // false keeps the objects loaded from the bundle, among them the clip that is still set on the
    // speaker. The bundle was obtained from the request, so it is unloaded while the request is
    // still held.
    UnloadBundle(*bundle, false);
    out << "unloaded bundle 'demo' keeping its loaded objects (" << before << " -> " << GetLoadedObjectCount()
        << " objects)\n";
    WWW::Release(request);

    UnloadUnusedAssetsOperation* collection = UnloadUnusedAssetsOperation::Create(true);
    // The collection takes its time over frames like the load did, and its operation too is
    // released whether it finishes or the frames run out.
    while (!collection->IsDone())
        if (!runFrame())
        {
            collection->Release();
            return stopped("the collection did not finish");
        }
    collection->Release();
    out << "unused assets collected: " << GetLoadedObjectCount() << " objects loaded\n";
    // Left until the collection is over, so that the source still refers to the clip while unused
    // objects are looked for; the clip's name is read once more just below.
    speakerStop.Stop();
    out << "stopped '" << hum->GetName() << "'\n";
    const double seconds = std::chrono::duration<double>(FrameCounter::Clock::now() - frames.start).count();
    out << "canvases' will-render event heard in " << g_WillRenderCanvasesHeard << " of " << listener.LoopFrames()
        << " frames the player loop ran\n";
    out << "demo finished after " << frames.totalFrames << " frames in " << std::fixed << std::setprecision(2)
        << seconds << " s\n"
        << std::defaultfloat;
    return 0;
}
}
