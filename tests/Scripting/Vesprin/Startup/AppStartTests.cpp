// The AR camera behaviour in a scene over the real kit: the platform player
// makes the phone player's calls (the platform, then the native
// initialisation), the behaviour's start brings up the trackers and the
// camera, and a data set from the application's resources gives the
// trackables the kit loaded.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Folders.h"
#include "Platform/Media/Capture.h"
#include "Platform/Services/Image.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Mono/InternalCalls.h"
#include "Runtime/Player/RenderingPlugins.h"
#include "Scripting/App/Vesprin/AppImage.h"
#include "Scripting/OrvexEngine/CameraDisplay.h"
#include "Scripting/Vesprin/Behaviours/VRIXAbstractBehaviour.h"
#include "Scripting/Vesprin/Bridge/Native/VRIXNativeIosWrapper.h"
#include "Scripting/Vesprin/Bridge/VRIXWrapper.h"
#include "Scripting/Vesprin/Runtime/CameraDevice.h"
#include "Scripting/Vesprin/Runtime/DataSet.h"
#include "Scripting/Vesprin/Runtime/OrvexPlayer.h"
#include "Scripting/Vesprin/Runtime/SurfaceUtilities.h"
#include "Scripting/Vesprin/Runtime/Trackables.h"
#include "Scripting/Vesprin/Runtime/TrackerManager.h"
#include "Scripting/Vesprin/Runtime/Trackers.h"
#include "Scripting/Vesprin/VesprinImage.h"
#include "Tracking/Api/Entry/CInterface.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "tests/Scripting/Vesprin/ARCameraScript.h"
#include "tests/artifacts/generated/common/runtime/BindingsFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneBuilder.h"
#include "tests/support/TrackingSequences.h"
#include "tools/DatasetBuilder/DatasetBuilder.h"

namespace
{
using namespace Vesprin;
namespace App = Vesprin::App;
namespace media = orvex::media;

// The phone player's start-up calls: the platform, then the kit in the
// screen's orientation; its destruction ends the kit.
struct PhonePlayer : IOrvexPlayer
{
    static const mrt::ClassDef kClassDef;
};
const IOrvexPlayer::Slots kPhonePlayerSlots = {
    [](IOrvexPlayer*) {},
    [](IOrvexPlayer*) { ::setPlatFormNative(); },
    [](IOrvexPlayer*) { return static_cast<InitError>(::initVRIXiOS(1)); },
    [](IOrvexPlayer*) {},
    [](IOrvexPlayer*) {},
    [](IOrvexPlayer*) {},
    [](IOrvexPlayer*) { VRIXWrapper::get_Instance()->VrixDeinit(); },
    [](IOrvexPlayer*) {},
};
const mrt::DispatchTable kPhonePlayerTables[] = {{&IOrvexPlayer::kClassDef, &kPhonePlayerSlots}, {nullptr, nullptr}};
const mrt::ClassDef* const kPhonePlayerInterfaces[] = {&IOrvexPlayer::kClassDef, nullptr};
const mrt::ClassDef PhonePlayer::kClassDef = {.nameSpace = "Game",
                                              .name = "PhonePlayer",
                                              .parent = &mrt::kObjectClass,
                                              .elementType = mrt::kTypeClass,
                                              .instanceSize = sizeof(PhonePlayer),
                                              .interfaces = kPhonePlayerInterfaces,
                                              .dispatchTables = kPhonePlayerTables};

class VesprinAppStart : public binding_tests::BindingsTest
{
protected:
    void SetUp() override
    {
        BindingsTest::SetUp();
        RegisterVesprinImage();
        vesprin_tests::UseDiffuseShaderMap();
        root = std::filesystem::temp_directory_path() / ("vesprin-start-" + std::to_string(::getpid()));
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "bundle" / "VRIX");
        std::filesystem::create_directories(root / "caches" / "VRIX" / "keys");
        SetBundlePath((root / "bundle").c_str());
        SetCachesPath((root / "caches").c_str());
        frames = std::make_shared<media::InjectedFrameSource>();
        camera = std::make_shared<media::CaptureDevice>("Back Camera", media::CaptureDevicePosition::kBack);
        camera->SetFrameSource(frames);
        media::SetVideoCaptureDevices({camera});
        media::SetCameraAccessReply(media::CameraAccessReply::kGrant);
    }
    void TearDown() override
    {
        ClearScene();
        media::WaitForCameraAccessAnswers();
        media::SetVideoCaptureDevices({});
        vesprin_tests::StopUsingDiffuseShaderMap();
        std::filesystem::remove_all(root);
        BindingsTest::TearDown();
    }

    // A signed data set of the two targets in the application's "VRIX/"
    // resources, its key in the kit's key folder.
    void WriteDataSet(const std::string& name)
    {
        std::vector<orvex::tools::BuiltTarget> built;
        const struct
        {
            const char* name;
            int seed;
            float printedWidth;
        } targets[] = {{"card", 57, 0.25f}, {"poster", 58, 0.5f}};
        for (const auto& target : targets)
        {
            orvex::test::SequenceTarget drawn;
            drawn.build(target.seed);
            orvex::tools::DataSetImage image;
            image.name = target.name;
            image.width = drawn.width;
            image.height = drawn.height;
            image.grey = drawn.texture;
            image.printedWidth = target.printedWidth;
            std::string error;
            built.emplace_back();
            ASSERT_TRUE(orvex::tools::BuildTarget(image, orvex::tools::DataSetBuildOptions(), built.back(), error))
                << error;
        }
        const std::unique_ptr<orvex::tools::DataSetSigner> signer = orvex::tools::DataSetSigner::Generate();
        std::string error;
        ASSERT_TRUE(orvex::tools::WriteDataSet((root / "bundle" / "VRIX").string(), name, built,
                                               orvex::tools::DataSetBuildOptions(), *signer, error))
            << error;
        ASSERT_TRUE(orvex::ui::WriteFileAtomically((root / "caches" / "VRIX" / "keys" / "key1.der").string(),
                                                   signer->PublicKeyDer()));
    }

    std::filesystem::path root;
    std::shared_ptr<media::InjectedFrameSource> frames;
    media::CaptureDeviceRef camera;
};

TEST_F(VesprinAppStart, TheSceneStartsTheKitAndLoadsADataSetFromTheApplication)
{
    WriteDataSet("toys");
    GameObject& gameObject = orvex::test::MakeGameObject("ARCamera");
    MonoBehaviour& component = AddScript(gameObject, vesprin_tests::ARCameraScriptClass());
    auto* behaviour = static_cast<VRIXAbstractBehaviour*>(component.GetInstance());
    VRIXAbstractBehaviour::SetOrvexPlayerImplementation(behaviour, mrt::ObjectNew(&PhonePlayer::kClassDef));

    orvex::test::LogCapture log;
    Frame();
    EXPECT_TRUE(log.Contains("VRIX initialization successful")) << log.AllText();
    EXPECT_FALSE(log.Contains("VRIX initialization failed"));
    // The kit's own wrapper, chosen by linking the kit in.
    EXPECT_EQ(VRIXWrapper::get_Instance()->klass, &VRIXNativeIosWrapper::kClassDef);
    EXPECT_TRUE(VRIXAbstractBehaviour::get_HasStarted(behaviour));
    auto* device = static_cast<CameraDeviceImpl*>(CameraDevice::get_Instance());
    EXPECT_TRUE(CameraDeviceImpl::get_CameraReady(device));
    TrackerManager* trackers = TrackerManager::get_Instance();
    auto* objects = static_cast<ObjectTrackerImpl*>(TrackerManager::GetTracker<ObjectTracker>(trackers));
    ASSERT_NE(objects, nullptr);
    EXPECT_TRUE(Tracker::get_IsActive(objects));
    EXPECT_NE(TrackerManager::GetTracker<MarkerTracker>(trackers), nullptr);

    ASSERT_TRUE(DataSet::Exists(mrt::StringNew("toys")));
    DataSetImpl* dataSet = ObjectTrackerImpl::CreateDataSet(objects);
    ASSERT_NE(dataSet, nullptr);
    ASSERT_TRUE(DataSetImpl::Load(dataSet, mrt::StringNew("toys"))) << log.AllText();
    mrt::ListObject* trackables = DataSetImpl::GetTrackables(dataSet);
    ASSERT_EQ(mrt::ListCount(trackables), 2);
    std::vector<std::string> names;
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < 2; ++i)
    {
        auto* target = static_cast<ImageTargetImpl*>(mrt::ListGet(trackables, i));
        ASSERT_EQ(target->klass, &ImageTargetImpl::kClassDef);
        names.push_back(mrt::StringToUtf8(TrackableImpl::get_Name(target)));
        ids.push_back(TrackableImpl::get_ID(target));
        const float width = ObjectTargetImpl::GetSize(target).x;
        EXPECT_FLOAT_EQ(width, names.back() == "card" ? 0.25f : 0.5f) << names.back();
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"card", "poster"}));
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_GT(ids[0], 0);
    EXPECT_TRUE(ObjectTrackerImpl::ActivateDataSet(objects, dataSet));

    // The scene ends: the kit goes down with it.
    ClearScene();
    EXPECT_EQ(TrackerManager::GetTracker<ObjectTracker>(trackers), nullptr);
}

// The AR camera's projection is the kit's pinhole of the device's lens (not
// zeros), stretched by the share of the view the background covers.
TEST_F(VesprinAppStart, TheARCamerasProjectionIsTheKitsPinholeFittedToTheView)
{
    GameObject& gameObject = orvex::test::MakeGameObject("ARCamera");
    MonoBehaviour& component = AddScript(gameObject, vesprin_tests::ARCameraScriptClass());
    auto* behaviour = static_cast<VRIXAbstractBehaviour*>(component.GetInstance());
    VRIXAbstractBehaviour::SetOrvexPlayerImplementation(behaviour, mrt::ObjectNew(&PhonePlayer::kClassDef));
    ::Camera& eye = orvex::test::MakeCamera("eye");
    behaviour->mPrimaryCamera = static_cast<OrvexEngine::Object*>(GetScriptingWrapper(&eye));
    for (int i = 0; i < 3; ++i)
        Frame();
    auto* primary = static_cast<OrvexEngine::Camera*>(behaviour->mPrimaryCamera);
    const OrvexEngine::Matrix4x4 m = OrvexEngine::Camera::get_projectionMatrix(primary);
    float kit[16] = {};
    getProjectionGL(OrvexEngine::Camera::get_nearClipPlane(primary), OrvexEngine::Camera::get_farClipPlane(primary), kit,
                    static_cast<int32_t>(behaviour->mProjectionOrientation));
    ASSERT_GT(kit[0], 0.0f);
    const OrvexEngine::Rect placed = VRIXAbstractBehaviour::GetViewportRectangle(behaviour);
    ASSERT_GT(behaviour->mViewPortWidth, 0);
    EXPECT_FLOAT_EQ(m.Get(0), kit[0] * placed.width() / float(behaviour->mViewPortWidth));
    EXPECT_FLOAT_EQ(m.Get(5), kit[5] * placed.height() / float(behaviour->mViewPortHeight));
    for (int i = 0; i < 16; ++i)
    {
        if (i != 0 && i != 5)
        {
            EXPECT_EQ(m.Get(i), kit[i]) << i;
        }
    }
}
}

namespace
{
using namespace Vesprin;
namespace App = Vesprin::App;
namespace media = orvex::media;

// The application's AR camera as the phone runs it: its wake installs the
// phone's player, which starts the kit with the screen's orientation,
// announces the surface and tells each later turn once.
std::vector<int32_t> g_SurfaceEvents;
void RecordSurfaceEvent(int32_t eventId)
{
    if (eventId == 101)
        g_SurfaceEvents.push_back(eventId);
}
int32_t g_ScreenOrientation = 1;
int32_t ScreenOrientationNative()
{
    return g_ScreenOrientation;
}

TEST_F(VesprinAppStart, ThePhonesPlayerAnnouncesTheSurfaceAndFollowsTurns)
{
    RegisterAppImage();
    RegisterRenderingPlugin(nullptr, &RecordSurfaceEvent);
    AddInternalCall("OrvexEngine.Screen::get_orientation", reinterpret_cast<const void*>(&ScreenOrientationNative));
    GameObject& gameObject = orvex::test::MakeGameObject("ARCamera");
    auto* behaviour =
        static_cast<VRIXAbstractBehaviour*>(AddScript(gameObject, &App::kVRIXBehaviourClass).GetInstance());
    ASSERT_EQ(OrvexPlayer::get_Instance()->klass, &App::kIOSOrvexPlayerClass);
    orvex::test::LogCapture log;
    Frame();
    ASSERT_TRUE(VRIXAbstractBehaviour::get_HasStarted(behaviour)) << log.AllText();
    EXPECT_EQ(g_SurfaceEvents, std::vector<int32_t>{101});
    EXPECT_EQ(SurfaceUtilities::GetSurfaceOrientation(), OrvexEngine::ScreenOrientation::Portrait);
    const int32_t portrait = PLGetSurfaceOrientation();

    g_ScreenOrientation = 4;  // turned to landscape right
    Frame();
    EXPECT_EQ(SurfaceUtilities::GetSurfaceOrientation(), OrvexEngine::ScreenOrientation::LandscapeRight);
    EXPECT_NE(PLGetSurfaceOrientation(), portrait);
    EXPECT_EQ(g_SurfaceEvents.size(), 1u);
}

// A refused camera: the kit's start answers INIT_NO_CAMERA_ACCESS and the
// surface is never announced.
TEST_F(VesprinAppStart, ARefusedCameraFailsTheStartWithoutASurface)
{
    RegisterAppImage();
    RegisterRenderingPlugin(nullptr, &RecordSurfaceEvent);
    media::SetCameraAccessReply(media::CameraAccessReply::kRefuse);
    GameObject& gameObject = orvex::test::MakeGameObject("ARCamera");
    auto* behaviour =
        static_cast<VRIXAbstractBehaviour*>(AddScript(gameObject, &App::kVRIXBehaviourClass).GetInstance());
    orvex::test::LogCapture log;
    Frame();
    EXPECT_TRUE(behaviour->mFailedToInitialize);
    EXPECT_EQ(behaviour->mInitError, int32_t(InitError::INIT_NO_CAMERA_ACCESS)) << log.AllText();
    EXPECT_TRUE(g_SurfaceEvents.empty());
}
}
