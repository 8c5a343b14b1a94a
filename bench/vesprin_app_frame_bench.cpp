// The application's AR frame over the real kit, end to end: a 640 x 480
// camera frame of a tracked card reaches the capture stand-in, the kit
// tracks it on its own threads, the scene's frame takes the kit's state
// (camera and card poses, status events to a handler) through the
// application's own classes, and the kit draws the camera image as the video
// background on OpenGL ES (Mesa's llvmpipe), finished with glFinish. Its
// time per frame, from the camera taking the frame to the frame drawn,
// against a 33 ms budget (a spinning baseline).
#include <GLES2/gl2.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Folders.h"
#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/Media/Capture.h"
#include "Platform/Services/Device.h"
#include "Platform/Services/Image.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Mono/InternalCalls.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/ScriptingAPI.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/BuiltinCameraShaders.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/ScreenManager.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Scripting/App/Vesprin/AppImage.h"
#include "Scripting/Vesprin/Behaviours/SceneBehaviours.h"
#include "Scripting/Vesprin/Behaviours/TrackableBehaviours.h"
#include "Scripting/Vesprin/Behaviours/VRIXAbstractBehaviour.h"
#include "Scripting/Vesprin/Runtime/VRIXManager.h"
#include "Scripting/Vesprin/VesprinImage.h"
#include "Tracking/Api/Base/TrackerRegistry.h"
#include "Tracking/Api/CameraDevice.h"
#include "Tracking/Api/Entry/CInterface.h"
#include "Tracking/Api/Renderer.h"
#include "Tracking/ImageTargets/Hooks/ImageTrackerImpl.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"
#include "artifacts/generated/common/runtime/ShellBindings.h"
#include "bench/support/BenchTargets.h"
#include "bench/support/EngineBench.h"
#include "bench/support/PlayerBench.h"
#include "tests/support/GLTestContext.h"
#include "tests/support/KitRoadFrames.h"
#include "tests/support/TrackingSequences.h"
#include "tools/DatasetBuilder/DatasetBuilder.h"
#include "tools/DeviceProfileTool/DeviceProfileTool.h"

namespace
{
using namespace Vesprin;
namespace App = Vesprin::App;
namespace media = orvex::media;
const char* const kAssembly = "VesprinAppFrameBench.dll";
constexpr int kWidth = 640, kHeight = 480;

int32_t NotTheEditor()
{
    return 0;
}
int32_t Portrait()
{
    return 1;
}

// The status changes the card's handler heard.
int g_StatusChanges = 0;
struct StatusCounter : mrt::Object
{
    static const mrt::ClassDef kClassDef;
};
const ITrackableEventHandler::Slots kCounterSlots = {[](mrt::Object*, int32_t, int32_t) { ++g_StatusChanges; }};
const mrt::DispatchTable kCounterTables[] = {{&ITrackableEventHandler::kClassDef, &kCounterSlots}, {nullptr, nullptr}};
const mrt::ClassDef* const kCounterInterfaces[] = {&ITrackableEventHandler::kClassDef, nullptr};
const mrt::ClassDef StatusCounter::kClassDef = {.nameSpace = "Bench",
                                                .name = "StatusCounter",
                                                .parent = &mrt::kObjectClass,
                                                .elementType = mrt::kTypeClass,
                                                .instanceSize = sizeof(StatusCounter),
                                                .interfaces = kCounterInterfaces,
                                                .dispatchTables = kCounterTables};

bool Found(TrackableBehaviour* target)
{
    const auto status = TrackableBehaviour::get_CurrentStatus(target);
    return status == TrackableBehaviour::Status::DETECTED || status == TrackableBehaviour::Status::TRACKED;
}

// The application started over the real kit with a signed set of one drawn
// card in its resources, the stand-in phone's back camera fed frames of the
// card moving slowly in front of it, and the card found.
struct ARFrame
{
    std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("vesprin-app-frame-" + std::to_string(::getpid()));
    orvex::bench::ScriptedPlayer player{kAssembly};
    std::shared_ptr<media::InjectedFrameSource> frames = std::make_shared<media::InjectedFrameSource>();
    orvex::test::SequenceTarget drawn;
    std::unique_ptr<orvex::test::TrackingSequence> sequence;
    std::unique_ptr<orvex::test::TestFramebuffer> screen;
    ImageTargetAbstractBehaviour* target = nullptr;
    VRIXManagerImpl* manager = nullptr;
    int32_t last = -1, next = 0;  // the kit's last frame index; frames pushed
    std::string error;

    ARFrame()
    {
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(
                std::filesystem::temp_directory_path() / ("vesprin-app-frame-" + std::to_string(::getpid())), ignored);
        });
        if (!orvex::test::MakeTestGLContextCurrent())
        {
            error = "no GL context";
            return;
        }
        screen = std::make_unique<orvex::test::TestFramebuffer>(kWidth, kHeight);
        InitScreenManager();
        OrvexUpdateSurfaceSize(kWidth, kHeight, kPortrait);
        RegisterRuntimeBindings();
        RegisterShellBindings();
        RegisterVesprinImage();
        ::RegisterAppImage();
        AddInternalCall("OrvexEngine.Application::get_isEditor", reinterpret_cast<const void*>(&NotTheEditor));
        AddInternalCall("OrvexEngine.Screen::get_orientation", reinterpret_cast<const void*>(&Portrait));
        // The project's shader map with the built-in diffuse shader, as a
        // player's data carries it: the AR camera's start makes its clear
        // material on "Diffuse".
        Shader* diffuse = Orvex::Material::CreateMaterialFromShaderText(GetDiffuseShaderText(), 0)->GetShader();
        auto* mapper = static_cast<ScriptMapper*>(Object::Produce(ScriptMapper::kClassID, 0, kMemBaseObject, kCreateDefault));
        mapper->GetShaders().Add(diffuse, diffuse->GetDeclaredName());
        SetManagerInContext(kScriptMapper, mapper);
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "bundle" / "VRIX");
        std::filesystem::create_directories(root / "caches" / "VRIX" / "keys");
        SetBundlePath((root / "bundle").c_str());
        SetCachesPath((root / "caches").c_str());
        drawn.build(57);
        orvex::test::SequenceOptions options;
        options.frames = 40;
        options.span = 0.02f;
        options.noise = 0;
        sequence = std::make_unique<orvex::test::TrackingSequence>(drawn, options);
        auto camera = std::make_shared<media::CaptureDevice>("Back Camera", media::CaptureDevicePosition::kBack);
        camera->SetFrameSource(frames);
        media::SetVideoCaptureDevices({camera});
        media::SetCameraAccessReply(media::CameraAccessReply::kGrant);
        if (!WriteDataSet() || !ShipLens(*camera))
            return;

        GameObject& loaderObject = *CreateGameObjectWithComponents("DataSets", "Transform", nullptr);
        auto* loader = static_cast<DataSetLoadAbstractBehaviour*>(
            static_cast<MonoBehaviour*>(AddComponent(loaderObject, MonoBehaviour::kClassID, &App::kDataSetLoadBehaviourClass))
                ->GetInstance());
        mrt::ListAdd(loader->mDataSetsToLoad, mrt::StringNew("card"));
        mrt::ListAdd(loader->mDataSetsToActivate, mrt::StringNew("card"));
        GameObject& targetObject = *CreateGameObjectWithComponents("card", "Transform", nullptr);
        target = static_cast<ImageTargetAbstractBehaviour*>(
            static_cast<MonoBehaviour*>(AddComponent(targetObject, MonoBehaviour::kClassID, &App::kImageTargetBehaviourClass))
                ->GetInstance());
        target->mTrackableName = mrt::StringNew("card");
        target->mDataSetPath = mrt::StringNew("VRIX/card.xml");
        TrackableBehaviour::RegisterTrackableEventHandler(target, mrt::ObjectNew(&StatusCounter::kClassDef));
        GameObject& cameraObject = *CreateGameObjectWithComponents("ARCamera", "Transform", nullptr);
        auto* behaviour = static_cast<VRIXAbstractBehaviour*>(
            static_cast<MonoBehaviour*>(AddComponent(cameraObject, MonoBehaviour::kClassID, &App::kVRIXBehaviourClass))
                ->GetInstance());
        GameObject& eyeObject = *CreateGameObjectWithComponents("eye", "Transform", "Camera", nullptr);
        behaviour->mPrimaryCamera = static_cast<OrvexEngine::Object*>(GetScriptingWrapper(eyeObject.QueryComponent<::Camera>()));
        for (int i = 0; i < 3; ++i)
            PlayerLoop(false, true, nullptr);
        if (!VRIXAbstractBehaviour::get_HasStarted(behaviour) || !loader->mDatasetsLoaded)
        {
            error = "the kit did not start or the set did not load";
            return;
        }
        // The shell's rendering plug-in tells the kit its surface was made
        // (the GL context is current here).
        vrixRenderEvent(VRIX::capi::kSurfaceCreated);
        manager = static_cast<VRIXManagerImpl*>(VRIXManager::get_Instance());
        // Frames until the card is found. The detector works on its own
        // thread against a time budget: each next frame waits for it to be
        // idle, so a crowded machine does not make it skip the card.
        VRIX::CameraTrackingContext* context = VRIX::TrackerRegistry::instance().existingContext(
            VRIX::CameraDeviceRegistry::instance().deviceForCamera(0));
        auto* bridge = context == nullptr ? nullptr
                                          : VRIX::TypeCast<VRIX::ImageTargets::ImageTrackerBridge>(context->findTrackerByType(
                                                VRIX::ImageTargets::ImageTrackerBridge::typeId()));
        if (bridge == nullptr)
        {
            error = "the kit has no image tracker";
            return;
        }
        VRIX::SmartPtr<VRIX::INode> detector(bridge->tracker()->slotNode(VRIX::ImageTargets::ImageTrackerImpl::kSlotDetector));
        for (int i = 0; i < 60 && !Found(target); ++i)
        {
            if (!Step(false))
                return;
            detector->waitUntilIdle();
        }
        if (!Found(target))
            error = "the card was not found";
    }

    bool WriteDataSet()
    {
        orvex::tools::DataSetImage image;
        image.name = "card";
        image.width = drawn.width;
        image.height = drawn.height;
        image.grey = drawn.texture;
        image.printedWidth = drawn.size[0];
        std::vector<orvex::tools::BuiltTarget> built(1);
        const std::unique_ptr<orvex::tools::DataSetSigner> signer = orvex::tools::DataSetSigner::Generate();
        if (!orvex::tools::BuildTarget(image, orvex::tools::DataSetBuildOptions(), built[0], error) ||
            !orvex::tools::WriteDataSet((root / "bundle" / "VRIX").string(), "card", built,
                                        orvex::tools::DataSetBuildOptions(), *signer, error) ||
            !orvex::ui::WriteFileAtomically((root / "caches" / "VRIX" / "keys" / "key1.der").string(),
                                            signer->PublicKeyDer()))
        {
            error = "the data set was not written: " + error;
            return false;
        }
        return true;
    }

    // The sequence's lens, as the camera and the shipped device-profile
    // database give it.
    bool ShipLens(media::CaptureDevice& camera)
    {
        media::CaptureCalibration lens;
        lens.width = sequence->camera().width;
        lens.height = sequence->camera().height;
        lens.focalX = sequence->camera().fx;
        lens.focalY = sequence->camera().fy;
        lens.centreX = sequence->camera().cx;
        lens.centreY = sequence->camera().cy;
        camera.SetCalibration(lens);
        const orvex::ui::DeviceSettings& device = orvex::ui::GetDeviceSettings();
        const media::CaptureCalibration reported = camera.GetCalibration(kWidth, kHeight);
        const std::unique_ptr<orvex::tools::DataSetSigner> signer = orvex::tools::DataSetSigner::Generate();
        const std::vector<uint8_t> archive = orvex::tools::SingleDeviceDatabaseArchive(
            orvex::tools::IosDeviceRecord(device.model, device.systemVersion),
            orvex::tools::PinholeCalibration(reported.width, reported.height, reported.focalX, reported.focalY,
                                             reported.centreX, reported.centreY),
            *signer);
        if (archive.empty() ||
            !orvex::ui::WriteFileAtomically((root / "bundle" / "VRIX" / "DeviceProfiles.zip").string(), archive) ||
            !orvex::ui::WriteFileAtomically((root / "caches" / "VRIX" / "keys" / "key0.der").string(),
                                            signer->PublicKeyDer()))
        {
            error = "the lens was not shipped";
            return false;
        }
        return true;
    }

    // One camera frame (the sequence's frames back and forth, so the card
    // never leaves), scene frames until the kit has handed it on, then the
    // kit's draw of the video background, finished. (Index 0 is also the
    // index before the kit's first frame: the first step may draw nothing.)
    // The camera takes frames at its own 30 Hz: the wait for its next tick
    // is not the frame's cost, and the timing (when given) pauses for it.
    bool Step(bool mustDraw = true, benchmark::State* timing = nullptr)
    {
        const int32_t count = sequence->frameCount();
        const int32_t i = next % (2 * count - 2);
        ++next;
        if (timing != nullptr)
            timing->PauseTiming();
        frames->Push(orvex::test::SequenceCameraFrame(*sequence, i < count ? i : 2 * count - 2 - i));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (frames->PendingCount() != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        if (timing != nullptr)
            timing->ResumeTiming();
        // The kit numbers its frames from 0 (also the index before the
        // first), one per frame the camera took.
        while (VRIXManagerImpl::get_VRIXFrameIndex(manager) <= last && std::chrono::steady_clock::now() < deadline)
            PlayerLoop(false, true, nullptr);
        if (VRIXManagerImpl::get_VRIXFrameIndex(manager) <= last)
        {
            error = "the kit handed on no frame";
            return false;
        }
        last = VRIXManagerImpl::get_VRIXFrameIndex(manager);
        // The render events the video background issues around its draw
        // take the state the scene's frame read.
        vrixRenderEvent(VRIX::capi::kRendererBegin);
        const bool drawn = VRIX::Renderer::getInstance().drawVideoBackground();
        vrixRenderEvent(VRIX::capi::kRendererEnd);
        glFinish();
        if (!drawn && mustDraw)
        {
            error = "the kit drew no video background";
            return false;
        }
        return true;
    }
};

ARFrame& TheFrame()
{
    static ARFrame* made = new ARFrame();
    return *made;
}

void BM_ARFrameEndToEnd(benchmark::State& state)
{
    ARFrame& scene = TheFrame();
    if (!scene.error.empty())
    {
        state.SkipWithError(scene.error.c_str());
        return;
    }
    int lost = 0;
    for (auto _ : state)
    {
        if (!scene.Step(true, &state))
        {
            state.SkipWithError(scene.error.c_str());
            return;
        }
        lost += Found(scene.target) ? 0 : 1;
    }
    state.counters["lost_frames"] = lost;
    state.counters["status_changes"] = g_StatusChanges;
}
// Iterations, not time: each waits (untimed) for the camera's 30 Hz tick.
BENCHMARK(BM_ARFrameEndToEnd)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::MeasureIterations<90, 3>);

void BM_Spin33ms(benchmark::State& state)
{
    for (auto _ : state)
        orvex::bench::SpinFor(std::chrono::milliseconds(33));
}
BENCHMARK(BM_Spin33ms)->Unit(benchmark::kMillisecond)->Apply(orvex::bench::MeasureIterations<30, 3>);
}

ORVEX_BENCH_TARGET_WITHIN("BM_ARFrameEndToEnd", "BM_Spin33ms", 1.0);
