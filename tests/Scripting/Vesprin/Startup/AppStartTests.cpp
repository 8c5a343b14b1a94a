// The AR camera behaviour in a scene over the real kit: the platform player
// makes the phone player's calls (the platform, then the native
// initialisation), the behaviour's start brings up the trackers and the
// camera, and a data set from the application's resources gives the
// trackables the kit loaded.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Folders.h"
#include "Platform/Media/Capture.h"
#include "Platform/Services/Device.h"
#include "Platform/Services/Image.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Mono/InternalCalls.h"
#include "Runtime/Player/RenderingPlugins.h"
#include "Classes/ShellEnvironment.h"
#include "Classes/Vesprin/VesprinNativeRendererController.h"
#include "Platform/Services/UIKit.h"
#include "Scripting/App/Vesprin/AppImage.h"
#include "Scripting/Vesprin/Behaviours/SceneBehaviours.h"
#include "Scripting/Vesprin/Behaviours/TextRecoBehaviour.h"
#include "Scripting/OrvexEngine/CameraDisplay.h"
#include "Scripting/Vesprin/Behaviours/TrackableBehaviours.h"
#include "Scripting/Vesprin/Behaviours/VRIXAbstractBehaviour.h"
#include "Scripting/Vesprin/Bridge/Native/VRIXNativeIosWrapper.h"
#include "Scripting/Vesprin/Bridge/VRIXWrapper.h"
#include "Scripting/Vesprin/Runtime/CameraDevice.h"
#include "Scripting/Vesprin/Runtime/DataSet.h"
#include "Scripting/Vesprin/Runtime/OrvexPlayer.h"
#include "Scripting/Vesprin/Runtime/SurfaceUtilities.h"
#include "Scripting/Vesprin/Runtime/TextRecognition.h"
#include "Scripting/Vesprin/Runtime/Trackables.h"
#include "Scripting/Vesprin/Runtime/TrackerManager.h"
#include "Scripting/Vesprin/Runtime/VRIXManager.h"
#include "Scripting/Vesprin/Runtime/Trackers.h"
#include "Scripting/Vesprin/VesprinImage.h"
#include "Tracking/Api/Base/TrackerRegistry.h"
#include "Tracking/Api/CameraDevice.h"
#include "Tracking/Api/Entry/CInterface.h"
#include "Tracking/Api/Renderer.h"
#include "Tracking/Api/StateHolder.h"
#include "Tracking/Api/VideoBackgroundRenderer.h"
#include "Tracking/ImageTargets/Hooks/ImageTrackerImpl.h"
#include "Tracking/Platform/CameraModule.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "tests/Scripting/Vesprin/ARCameraScript.h"
#include "tests/artifacts/generated/common/runtime/BindingsFixture.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/GLTestContext.h"
#include "tests/support/KitRoadFrames.h"
#include "tests/support/KitZipFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneBuilder.h"
#include "tests/support/SignedFiles.h"
#include "tests/support/TestPaths.h"
#include "tests/support/TrackingSequences.h"
#include "tools/DatasetBuilder/DatasetBuilder.h"
#include "tools/Demo/DemoApp.h"
#include "tools/DeviceProfileTool/DeviceProfileTool.h"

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

    // The back camera's lens, and the device-profile database the
    // application ships with the stand-in phone's record and that lens as
    // the camera reports it at 640 x 480, its key in the kit's key folder.
    void ShipLens(const media::CaptureCalibration& lens)
    {
        camera->SetCalibration(lens);
        const orvex::ui::DeviceSettings& device = orvex::ui::GetDeviceSettings();
        const orvex::tools::DatabaseRecord record = orvex::tools::IosDeviceRecord(device.model, device.systemVersion);
        const media::CaptureCalibration reported = camera->GetCalibration(640, 480);
        const orvex::tools::ProfileCalibration calibration = orvex::tools::PinholeCalibration(
            reported.width, reported.height, reported.focalX, reported.focalY, reported.centreX, reported.centreY);
        const std::unique_ptr<orvex::tools::DataSetSigner> signer = orvex::tools::DataSetSigner::Generate();
        const std::vector<uint8_t> archive = orvex::tools::SingleDeviceDatabaseArchive(record, calibration, *signer);
        ASSERT_FALSE(archive.empty());
        ASSERT_TRUE(orvex::ui::WriteFileAtomically((root / "bundle" / "VRIX" / "DeviceProfiles.zip").string(), archive));
        ASSERT_TRUE(orvex::ui::WriteFileAtomically((root / "caches" / "VRIX" / "keys" / "key0.der").string(),
                                                   signer->PublicKeyDer()));
    }

    // The AR camera with an eye camera as its primary one, started by the
    // phone's player and run three frames; what else the scene needs is
    // made after the camera, before its start.
    // The application's scene classes: the loader loading and activating a
    // data set; a target's behaviour on the object for a trackable of a
    // set's file, its statuses told to handler; the AR camera with an eye camera as its
    // primary one (not yet started).
    DataSetLoadAbstractBehaviour* MakeDataSetLoader(const char* dataSet)
    {
        GameObject& object = orvex::test::MakeGameObject("DataSets");
        auto* loader =
            static_cast<DataSetLoadAbstractBehaviour*>(AddScript(object, &App::kDataSetLoadBehaviourClass).GetInstance());
        mrt::ListAdd(loader->mDataSetsToLoad, mrt::StringNew(dataSet));
        mrt::ListAdd(loader->mDataSetsToActivate, mrt::StringNew(dataSet));
        return loader;
    }
    ImageTargetAbstractBehaviour* MakeImageTarget(GameObject& object, const char* trackable, const char* dataSetPath,
                                                  mrt::Object* handler)
    {
        auto* target =
            static_cast<ImageTargetAbstractBehaviour*>(AddScript(object, &App::kImageTargetBehaviourClass).GetInstance());
        target->mTrackableName = mrt::StringNew(trackable);
        target->mDataSetPath = mrt::StringNew(dataSetPath);
        TrackableBehaviour::RegisterTrackableEventHandler(target, handler);
        return target;
    }
    VRIXAbstractBehaviour* MakeARCamera()
    {
        GameObject& object = orvex::test::MakeGameObject("ARCamera");
        auto* behaviour = static_cast<VRIXAbstractBehaviour*>(AddScript(object, &App::kVRIXBehaviourClass).GetInstance());
        ::Camera& eye = orvex::test::MakeCamera("eye");
        behaviour->mPrimaryCamera = static_cast<OrvexEngine::Object*>(GetScriptingWrapper(&eye));
        return behaviour;
    }

    VRIXAbstractBehaviour* StartWithEyeCamera(const std::function<void()>& alsoMake = {})
    {
        GameObject& gameObject = orvex::test::MakeGameObject("ARCamera");
        MonoBehaviour& component = AddScript(gameObject, vesprin_tests::ARCameraScriptClass());
        auto* behaviour = static_cast<VRIXAbstractBehaviour*>(component.GetInstance());
        VRIXAbstractBehaviour::SetOrvexPlayerImplementation(behaviour, mrt::ObjectNew(&PhonePlayer::kClassDef));
        ::Camera& eye = orvex::test::MakeCamera("eye");
        behaviour->mPrimaryCamera = static_cast<OrvexEngine::Object*>(GetScriptingWrapper(&eye));
        if (alsoMake)
            alsoMake();
        for (int i = 0; i < 3; ++i)
            Frame();
        return behaviour;
    }

    std::filesystem::path root;
    TextRecoAbstractBehaviour* reco = nullptr;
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

// A set the tool built, one byte of its data file changed afterwards: the
// kit's signature check refuses it, and the unchanged set still loads.
TEST_F(VesprinAppStart, ABuiltSetWithOneChangedByteIsRefused)
{
    WriteDataSet("toys");
    const std::filesystem::path sets = root / "bundle" / "VRIX";
    std::filesystem::copy_file(sets / "toys.xml", sets / "broken.xml");
    const std::string data = (sets / "broken.dat").string();
    std::vector<uint8_t> bytes = orvex::test::ReadBytes((sets / "toys.dat").string());
    ASSERT_GT(bytes.size(), 1000u);
    bytes[bytes.size() / 2] ^= 0x01;
    ASSERT_TRUE(orvex::ui::WriteFileAtomically(data, bytes));
    VRIXAbstractBehaviour* behaviour = StartWithEyeCamera();
    ASSERT_TRUE(VRIXAbstractBehaviour::get_HasStarted(behaviour));
    auto* objects = static_cast<ObjectTrackerImpl*>(TrackerManager::GetTracker<ObjectTracker>(TrackerManager::get_Instance()));
    ASSERT_NE(objects, nullptr);
    orvex::test::LogCapture log;
    EXPECT_FALSE(DataSetImpl::Load(ObjectTrackerImpl::CreateDataSet(objects), mrt::StringNew("broken")));
    EXPECT_TRUE(DataSetImpl::Load(ObjectTrackerImpl::CreateDataSet(objects), mrt::StringNew("toys"))) << log.AllText();
}

// Text recognition over the real kit: the scene's text-recognition
// behaviour makes the kit's text tracker when the kit initialises and
// starts it; its word list takes a list file only when the list's
// signature verifies, and single words and filter words reach the kit.
TEST_F(VesprinAppStart, TextRecognitionStartsWithTheKitAndItsListsReachIt)
{
    RegisterAppImage();
    VRIXAbstractBehaviour* behaviour = StartWithEyeCamera([this] {
        GameObject& recoObject = orvex::test::MakeGameObject("TextRecognition");
        reco = static_cast<TextRecoAbstractBehaviour*>(AddScript(recoObject, &App::kTextRecoBehaviourClass).GetInstance());
        reco->mWordListFile = mrt::StringNew("Vesprin-English.vwl");
        reco->mCustomWordListFile = mrt::StringNew("");
        reco->mFilterListFile = mrt::StringNew("");
        reco->mMaximumWordInstances = 1;
    });
    ASSERT_TRUE(VRIXAbstractBehaviour::get_HasStarted(behaviour));
    ASSERT_TRUE(TextRecoAbstractBehaviour::get_IsInitialized(reco));
    auto* text = static_cast<TextTrackerImpl*>(TrackerManager::GetTracker<TextTracker>(TrackerManager::get_Instance()));
    ASSERT_NE(text, nullptr);
    // The scene's list file is not in the bundle: without a loaded list the
    // kit's start is refused.
    EXPECT_FALSE(Tracker::get_IsActive(text));

    WordListImpl* list = TextTrackerOperations::get_WordList(text);
    orvex::test::SignedDataSetFolder folder;
    ASSERT_TRUE(orvex::test::InstallDataSetKey());
    const std::string good = folder.writeWordList("good", {u"alpha", u"beta"});
    const std::string wrong = folder.writeWordList("wrong", {u"alpha", u"beta"}, true);
    using Storage = WordListImpl::StorageType;
    EXPECT_FALSE(WordListImpl::LoadWordListFile(list, mrt::StringNew(wrong.c_str()), Storage::STORAGE_ABSOLUTE));
    EXPECT_TRUE(WordListImpl::LoadWordListFile(list, mrt::StringNew(good.c_str()), Storage::STORAGE_ABSOLUTE));
    // With a list it starts; the lists change only while it is stopped.
    ASSERT_TRUE(text->Start());
    EXPECT_TRUE(Tracker::get_IsActive(text));
    EXPECT_FALSE(WordListImpl::AddWord(list, mrt::StringNew("Harbour")));
    text->Stop();
    ASSERT_FALSE(Tracker::get_IsActive(text));
    orvex::test::RemoveDataSetKey();
    EXPECT_TRUE(WordListImpl::AddWord(list, mrt::StringNew("Harbour")));
    EXPECT_TRUE(WordListImpl::ContainsWord(list, mrt::StringNew("harbour")));
    EXPECT_TRUE(WordListImpl::SetFilterMode(list, WordFilterMode::BLACK_LIST));
    EXPECT_EQ(WordListImpl::GetFilterMode(list), WordFilterMode::BLACK_LIST);
    EXPECT_TRUE(WordListImpl::AddWordToFilterList(list, mrt::StringNew("Quay")));
    ASSERT_EQ(WordListImpl::GetFilterListWordCount(list), 1);
    EXPECT_EQ(mrt::StringToUtf8(WordListImpl::GetFilterListWord(list, 0)), "quay");
    EXPECT_TRUE(WordListImpl::UnloadAllLists(list));
}

// The AR camera's projection is the kit's pinhole of the device's lens (not
// zeros), stretched by the share of the view the background covers.
TEST_F(VesprinAppStart, TheARCamerasProjectionIsTheKitsPinholeFittedToTheView)
{
    VRIXAbstractBehaviour* behaviour = StartWithEyeCamera();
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
    const int32_t landscape = PLGetSurfaceOrientation();
    EXPECT_NE(landscape, portrait);
    EXPECT_EQ(g_SurfaceEvents.size(), 1u);

    // The surface recreated and the phone turned back on one frame: the
    // surface is announced again, which sends the new orientation too.
    setSurfaceRecreated();
    g_ScreenOrientation = 1;
    Frame();
    EXPECT_EQ(g_SurfaceEvents.size(), 2u);
    EXPECT_EQ(SurfaceUtilities::GetSurfaceOrientation(), OrvexEngine::ScreenOrientation::Portrait);
    EXPECT_EQ(PLGetSurfaceOrientation(), portrait);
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

namespace
{
using namespace Vesprin;
namespace media = orvex::media;

// The AR camera's projection worked out here from the lens for the 640 x 480
// frames the camera runs at: the lens scaled to them, the principal point's
// row offset by one pixel (the kit aligns its overlay so), a GL depth range,
// and the frustum widened by the share of the view the background covers.
void ExpectPinholeOfLens(VRIXAbstractBehaviour* behaviour, const media::CaptureCalibration& lens)
{
    auto* primary = static_cast<OrvexEngine::Camera*>(behaviour->mPrimaryCamera);
    const OrvexEngine::Matrix4x4 m = OrvexEngine::Camera::get_projectionMatrix(primary);
    const double w = 640, h = 480, sx = w / lens.width, sy = h / lens.height;
    const double fx = lens.focalX * sx, fy = lens.focalY * sy, cx = lens.centreX * sx, cy = lens.centreY * sy;
    const double n = OrvexEngine::Camera::get_nearClipPlane(primary);
    const double f = OrvexEngine::Camera::get_farClipPlane(primary);
    const OrvexEngine::Rect placed = VRIXAbstractBehaviour::GetViewportRectangle(behaviour);
    ASSERT_GT(behaviour->mViewPortWidth, 0);
    ASSERT_GT(behaviour->mViewPortHeight, 0);
    double expected[16] = {};
    expected[0] = 2 * fx / w * placed.width() / behaviour->mViewPortWidth;
    expected[5] = 2 * fy / h * placed.height() / behaviour->mViewPortHeight;
    expected[8] = (w - 2 * cx) / w;
    expected[9] = (2 * cy - h + 2) / h;
    expected[10] = -(f + n) / (f - n);
    expected[11] = -1;
    expected[14] = -2 * f * n / (f - n);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(m.Get(i), expected[i], 1e-5 * std::max(1.0, std::fabs(expected[i]))) << i;
}

media::CaptureCalibration PinholeLens(int width, int height, double fx, double fy, double cx, double cy)
{
    media::CaptureCalibration lens;
    lens.width = width;
    lens.height = height;
    lens.focalX = fx;
    lens.focalY = fy;
    lens.centreX = cx;
    lens.centreY = cy;
    return lens;
}

// f = 500 on 640 x 480, centred: 2f/w = 1.5625 and 2f/h = 2.0833 before the
// view's share, no offset but the kit's one pixel.
TEST_F(VesprinAppStart, TheProjectionIsThePinholeOfTheDevicesLens)
{
    const media::CaptureCalibration lens = PinholeLens(640, 480, 500, 500, 320, 240);
    ShipLens(lens);
    VRIXAbstractBehaviour* behaviour = StartWithEyeCamera();
    ASSERT_TRUE(VRIXAbstractBehaviour::get_HasStarted(behaviour));
    ExpectPinholeOfLens(behaviour, lens);
}

// Another device: a lens given at 1280 x 960, off centre and with unequal
// focal lengths, reaches the projection scaled to the frames.
TEST_F(VesprinAppStart, TheProjectionFollowsAnotherDevicesLens)
{
    const media::CaptureCalibration lens = PinholeLens(1280, 960, 1200, 1120, 600, 500);
    ShipLens(lens);
    VRIXAbstractBehaviour* behaviour = StartWithEyeCamera();
    ASSERT_TRUE(VRIXAbstractBehaviour::get_HasStarted(behaviour));
    ExpectPinholeOfLens(behaviour, lens);
}
}

namespace
{
using namespace Vesprin;
namespace App = Vesprin::App;
namespace media = orvex::media;

// The statuses a trackable behaviour tells its handler and the presses and
// releases a virtual button's handler hears, with the injected frame each
// arrived in.
std::vector<std::pair<int32_t, int32_t>> g_Statuses;
std::vector<std::pair<int32_t, bool>> g_Presses;
int32_t g_InjectedFrame = -1;
struct StatusRecorder : mrt::Object
{
    static const mrt::ClassDef kClassDef;
};
const ITrackableEventHandler::Slots kRecorderSlots = {
    [](mrt::Object*, int32_t, int32_t now) { g_Statuses.emplace_back(g_InjectedFrame, now); }};
const IVirtualButtonEventHandler::Slots kButtonRecorderSlots = {
    [](mrt::Object*, VirtualButtonAbstractBehaviour*) { g_Presses.emplace_back(g_InjectedFrame, true); },
    [](mrt::Object*, VirtualButtonAbstractBehaviour*) { g_Presses.emplace_back(g_InjectedFrame, false); }};
const mrt::DispatchTable kRecorderTables[] = {{&ITrackableEventHandler::kClassDef, &kRecorderSlots},
                                              {&IVirtualButtonEventHandler::kClassDef, &kButtonRecorderSlots},
                                              {nullptr, nullptr}};
const mrt::ClassDef* const kRecorderInterfaces[] = {&ITrackableEventHandler::kClassDef,
                                                    &IVirtualButtonEventHandler::kClassDef, nullptr};
const mrt::ClassDef StatusRecorder::kClassDef = {.nameSpace = "Game",
                                                 .name = "StatusRecorder",
                                                 .parent = &mrt::kObjectClass,
                                                 .elementType = mrt::kTypeClass,
                                                 .instanceSize = sizeof(StatusRecorder),
                                                 .interfaces = kRecorderInterfaces,
                                                 .dispatchTables = kRecorderTables};

int32_t PortraitNative()
{
    return 1;
}

// The angle in degrees of a rotation given as a quaternion.
double AngleOf(OrvexEngine::Quaternion q)
{
    const double w = std::min(1.0, std::fabs(double(q.w)));
    return 2.0 * std::acos(w) * 180.0 / M_PI;
}

// The angle in degrees of the turn from one warping pose to another.
double TurnBetween(const orvex::test::WarpPose& a, const orvex::test::WarpPose& b)
{
    double trace = 0;
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
            trace += double(a.m[k * 3 + i]) * b.m[k * 3 + i];
    return std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0)) * 180.0 / M_PI;
}

// A drawn card before the phone's camera for a while, then gone, a finger
// over its button for some frames, in a scene of the application's own
// classes: the AR camera whose wake installs the phone's player, the data
// set the loader names (written by the data-set tool from the card's image
// file, its key in the kit's key folder), the card's behaviour with its
// button. Over the real kit's tracking of the injected frames, the card is
// found soon after it came and lost soon after it went, at the frames'
// distance and turn; the covered button is pressed once; a surface the
// shell recreated reaches the kit through the kit's own render delegate
// and plug-in.
TEST_F(VesprinAppStart, ACardInFrontOfTheCameraIsFoundAndLostAndItsButtonPressed)
{
    RegisterAppImage();
    AddInternalCall("OrvexEngine.Screen::get_orientation", reinterpret_cast<const void*>(&PortraitNative));
    orvex::test::SequenceTarget drawn;
    drawn.build(57);
    const float button[4] = {-0.3f, 0.0f, -0.12f, -0.18f};
    {
        std::vector<uint8_t> rgb;
        for (uint8_t grey : drawn.texture)
            rgb.insert(rgb.end(), {grey, grey, grey});
        std::vector<uint8_t> png;
        ASSERT_TRUE(orvex::ui::EncodePng24(rgb.data(), drawn.width, drawn.height, size_t(drawn.width) * 3, png));
        const std::string image = (root / "card.png").string();
        ASSERT_TRUE(orvex::ui::WriteFileAtomically(image, png));
        const std::string said = (root / "said.txt").string();
        char width[32];
        std::snprintf(width, sizeof width, "%g", double(drawn.size[0]));
        std::vector<std::string> arguments = {"--out", (root / "bundle" / "VRIX").string(), "--name", "toys",
                                              "--make-key", (root / "key.pem").string(), "--public-key",
                                              (root / "caches" / "VRIX" / "keys" / "key1.der").string(),
                                              "--target", image, width, "--button", "press"};
        for (float side : button)
            arguments.push_back(std::to_string(side));
        arguments.insert(arguments.end(), {"--sensitivity", "HIGH"});
        ASSERT_EQ(orvex::test::RunChildProgram(orvex::test::DatasetBuilderProgram(orvex::test::SupportBuildDir()),
                                               arguments, said),
                  0);
    }
    orvex::test::SequenceOptions options;
    options.frames = 20;
    options.span = 0.02f;
    options.noise = 0;
    options.finger.rectangle[0] = button[0];
    options.finger.rectangle[1] = button[1];
    options.finger.rectangle[2] = button[2];
    options.finger.rectangle[3] = button[3];
    options.finger.firstFrame = 10;
    options.finger.frames = 6;
    const orvex::test::TrackingSequence sequence(drawn, options);
    media::CaptureCalibration lens;
    lens.width = sequence.camera().width;
    lens.height = sequence.camera().height;
    lens.focalX = sequence.camera().fx;
    lens.focalY = sequence.camera().fy;
    lens.centreX = sequence.camera().cx;
    lens.centreY = sequence.camera().cy;
    ShipLens(lens);

    // The shell's part: the kit's controller attaches its delegate and
    // registers the kit's render-event function.
    std::shared_ptr<orvex::ui::ApplicationDelegate> made =
        orvex::ui::CreateApplicationDelegate(GetOrvexControllerClassName());
    auto controller = std::dynamic_pointer_cast<VesprinNativeRendererController>(made);
    ASSERT_NE(controller, nullptr);
    const int plugins = GetRenderingPluginCount();
    controller->ShouldAttachRenderDelegate();
    ASSERT_EQ(GetRenderingPluginCount(), plugins + 1);

    mrt::Object* recorder = mrt::ObjectNew(&StatusRecorder::kClassDef);
    auto* loader = MakeDataSetLoader("toys");
    GameObject& targetObject = orvex::test::MakeGameObject("card");
    auto* target = MakeImageTarget(targetObject, "card", "VRIX/toys.xml", recorder);
    GameObject& buttonObject = orvex::test::MakeGameObject("press", targetObject.QueryComponent<::Transform>());
    auto* pressButton = static_cast<VirtualButtonAbstractBehaviour*>(
        AddScript(buttonObject, &App::kVirtualButtonBehaviourClass).GetInstance());
    VirtualButtonAbstractBehaviour::SetVirtualButtonName(pressButton, mrt::StringNew("press"));
    VirtualButtonAbstractBehaviour::SetSensitivitySetting(pressButton, 0);  // HIGH, as in the data set
    // Placed on the card over its rectangle, as the editor places it.
    ASSERT_TRUE(VirtualButtonAbstractBehaviour::SetPosAndScaleFromButtonArea(
        pressButton, OrvexEngine::Vector2{button[0], button[1]}, OrvexEngine::Vector2{button[2], button[3]}));
    VirtualButtonAbstractBehaviour::RegisterEventHandler(pressButton, recorder);
    g_Statuses.clear();
    g_Presses.clear();

    auto* behaviour = MakeARCamera();
    orvex::test::LogCapture log;
    for (int i = 0; i < 3; ++i)
        Frame();
    ASSERT_TRUE(VRIXAbstractBehaviour::get_HasStarted(behaviour)) << log.AllText();
    ASSERT_TRUE(loader->mDatasetsLoaded) << log.AllText();
    ASSERT_NE(TrackableBehaviour::get_Trackable(target), nullptr);
    ASSERT_NE(VirtualButtonAbstractBehaviour::get_VirtualButton(pressButton), nullptr) << log.AllText();

    // Grey frames without the card, the card's frames, grey frames again;
    // one scene frame per frame the kit has handed on. The shell recreates
    // its surface during the grey frames before the card.
    constexpr int32_t kAbsent = 5, kGone = 8, kRecreated = 2;
    const int32_t shown = std::min(sequence.frameCount(), 20);
    const std::vector<uint8_t> grey(640 * 480, 128);
    auto* manager = static_cast<VRIXManagerImpl*>(VRIXManager::get_Instance());
    int32_t last = -1, firstTracked = -1;
    double distance = 0, trueDistance = 0, turn = 0, trueTurn = 0;
    OrvexEngine::Quaternion firstPose{};
    const auto found = [](int32_t status) {
        return status == int32_t(TrackableBehaviour::Status::DETECTED) ||
               status == int32_t(TrackableBehaviour::Status::TRACKED);
    };
    VRIX::CameraTrackingContext* context = VRIX::TrackerRegistry::instance().existingContext(
        VRIX::CameraDeviceRegistry::instance().deviceForCamera(0));
    ASSERT_NE(context, nullptr);
    auto* bridge = VRIX::TypeCast<VRIX::ImageTargets::ImageTrackerBridge>(
        context->findTrackerByType(VRIX::ImageTargets::ImageTrackerBridge::typeId()));
    ASSERT_NE(bridge, nullptr);
    VRIX::SmartPtr<VRIX::INode> detectorNode(bridge->tracker()->slotNode(VRIX::ImageTargets::ImageTrackerImpl::kSlotDetector));
    const int32_t total = kAbsent + shown + kGone;
    for (g_InjectedFrame = 0; g_InjectedFrame < total; ++g_InjectedFrame)
    {
        if (g_InjectedFrame == kRecreated)
        {
            ASSERT_EQ(hasSurfaceBeenRecreated(), 0);
            controller->GetRenderDelegate()->OnAfterMainDisplaySurfaceRecreate();
            EXPECT_NE(hasSurfaceBeenRecreated(), 0);
        }
        if (g_InjectedFrame == kRecreated + 1)
        {
            EXPECT_EQ(hasSurfaceBeenRecreated(), 0) << "SURFACE_CREATED did not reach the kit";
        }
        const int32_t inSequence = g_InjectedFrame - kAbsent;
        frames->Push(inSequence >= 0 && inSequence < shown
                         ? orvex::test::SequenceCameraFrame(sequence, inSequence)
                         : orvex::test::GreyCameraFrame(grey.data(), 640, 640, 480));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (VRIXManagerImpl::get_VRIXFrameIndex(manager) == last && std::chrono::steady_clock::now() < deadline)
            Frame();
        ASSERT_NE(VRIXManagerImpl::get_VRIXFrameIndex(manager), last) << g_InjectedFrame;
        last = VRIXManagerImpl::get_VRIXFrameIndex(manager);
        // The detector works against a time budget on its own thread: the
        // next frame comes once it is idle, so a crowded machine does not
        // make it skip frames.
        detectorNode->waitUntilIdle();
        if (inSequence < 0 || inSequence >= shown || !found(int32_t(TrackableBehaviour::get_CurrentStatus(target))))
            continue;
        // The card's pose relative to the AR camera.
        OrvexEngine::Transform* card = OrvexEngine::Component::get_transform(target);
        OrvexEngine::Transform* camera = OrvexEngine::Component::get_transform(behaviour);
        const OrvexEngine::Quaternion relative = OrvexEngine::Quaternion::Inverse(OrvexEngine::Transform::get_rotation(camera)) *
                                                 OrvexEngine::Transform::get_rotation(card);
        if (firstTracked < 0)
        {
            firstTracked = inSequence;
            firstPose = relative;
        }
        if (inSequence == options.finger.firstFrame - 1)
        {
            const OrvexEngine::Vector3 a = OrvexEngine::Transform::get_position(card);
            const OrvexEngine::Vector3 b = OrvexEngine::Transform::get_position(camera);
            distance = std::sqrt(double(a.x - b.x) * (a.x - b.x) + double(a.y - b.y) * (a.y - b.y) + double(a.z - b.z) * (a.z - b.z));
            const float* t = sequence.truth(inSequence).m + 9;
            trueDistance = std::sqrt(double(t[0]) * t[0] + double(t[1]) * t[1] + double(t[2]) * t[2]);
            turn = AngleOf(OrvexEngine::Quaternion::Inverse(firstPose) * relative);
            trueTurn = TurnBetween(sequence.truth(firstTracked), sequence.truth(inSequence));
        }
    }
    // Found within five frames of the card's coming, held while it stays,
    // lost within five frames of its going; nothing found before it came.
    ASSERT_FALSE(g_Statuses.empty());
    EXPECT_EQ(std::count_if(g_Statuses.begin(), g_Statuses.end(),
                            [](const std::pair<int32_t, int32_t>& change) { return change.first >= kAbsent; }),
              2);
    int32_t firstFound = -1;
    for (const auto& change : g_Statuses)
        if (found(change.second))
        {
            firstFound = change.first;
            break;
        }
    EXPECT_GE(firstFound, kAbsent);
    EXPECT_LT(firstFound, kAbsent + 5);
    EXPECT_EQ(g_Statuses.back().second, int32_t(TrackableBehaviour::Status::NOT_FOUND));
    EXPECT_GE(g_Statuses.back().first, kAbsent + shown);
    EXPECT_LT(g_Statuses.back().first, kAbsent + shown + 5);
    // At the last frame before the finger came, the card's distance from
    // the AR camera is the frames' own (within the kit's 5% at this range),
    // and it turned as the frames turned it since it was first tracked (the
    // turn between two poses does not depend on the axes either is written
    // in).
    ASSERT_GT(trueDistance, 0.0) << "the card was not tracked before the finger came";
    EXPECT_NEAR(distance, trueDistance, 0.05 * trueDistance);
    EXPECT_GT(trueTurn, 0.5);
    EXPECT_NEAR(turn, trueTurn, 2.0);
    // The finger over the button presses it once and lifting it releases
    // it. (Once the card has gone, the kit still holds it for a few grey
    // frames and may see its button covered: those presses are not
    // counted.)
    const int32_t covered = kAbsent + options.finger.firstFrame;
    std::vector<std::pair<int32_t, bool>> presses;
    for (const auto& press : g_Presses)
        if (press.first < kAbsent + shown)
            presses.push_back(press);
    ASSERT_EQ(presses.size(), 2u);
    EXPECT_TRUE(presses[0].second);
    EXPECT_GE(presses[0].first, covered);
    EXPECT_LT(presses[0].first, covered + options.finger.frames);
    EXPECT_FALSE(presses[1].second);
    EXPECT_GE(presses[1].first, covered + options.finger.frames);
    RenderingPluginRegistry::TruncateForTests(plugins);
}

// The demo app as make-demo-app writes it: the phone's device settings name
// the back camera's frames of the toy card and its lens, the data set and
// the device-profile database (the same phone and lens) come with it. With
// the settings' camera, nothing injected, lock-stepped with a fixed-step
// loop, the real kit finds the card as it enters, loses it as it leaves and
// finds it again when it comes back.
TEST_F(VesprinAppStart, TheDemoAppsOwnCameraShowsItsCardFoundLostAndFoundAgain)
{
    RegisterAppImage();
    AddInternalCall("OrvexEngine.Screen::get_orientation", reinterpret_cast<const void*>(&PortraitNative));
    const std::filesystem::path app = root / "bundle";
    // make-demo-app writes only into a new or empty folder: the fixture's
    // bundle (its empty VRIX folder) goes first.
    std::filesystem::remove_all(app);
    ASSERT_EQ(orvex::test::RunChildProgram(std::string(orvex::test::SupportBuildDir()) + "/../../tools/make-demo-app",
                                           {app.string()}, (root / "made.txt").string()),
              0);
    for (const char* key : {"key0.der", "key1.der"})
        std::filesystem::copy_file(app / orvex::demo::kDemoKitKeyFolder / key, root / "caches" / "VRIX" / "keys" / key,
                                   std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(orvex::ui::LoadDeviceSettings((app / orvex::demo::kDemoDeviceSettingsFile).c_str()));
    media::SetVideoCaptureDevices({});
    ASSERT_EQ(media::VideoCaptureDevices().size(), 1u);
    EXPECT_DOUBLE_EQ(media::VideoCaptureDevices()[0]->GetCalibration(640, 480).focalX, 560);

    mrt::Object* recorder = mrt::ObjectNew(&StatusRecorder::kClassDef);
    auto* loader = MakeDataSetLoader(orvex::demo::kDemoDataSetName);
    auto* target = MakeImageTarget(orvex::test::MakeGameObject("ToyCard"), "ToyCard", "VRIX/Toys.xml", recorder);
    g_Statuses.clear();
    auto* behaviour = MakeARCamera();
    // Lock-stepped, as the player's --fixed-step runs: each step turns the
    // loop once, waits for the camera's frames of its time and the kit's
    // State of the newest, then runs the engine's frame.
    orvex::ui::RunLoop& loop = orvex::ui::RunLoop::Main();
    loop.SetFixedStep(true);
    int waitsTimedOut = 0;
    const auto step = [&] {
        loop.RunOnce();
        if (!WaitForCameraFrameState())
            ++waitsTimedOut;
        g_InjectedFrame = VRIX::NewestCameraFrameIndex();
        Frame();
    };
    orvex::test::LogCapture log;
    for (int i = 0; i < 3; ++i)
        step();
    ASSERT_TRUE(VRIXAbstractBehaviour::get_HasStarted(behaviour)) << log.AllText();
    ASSERT_TRUE(loader->mDatasetsLoaded) << log.AllText();
    ASSERT_NE(TrackableBehaviour::get_Trackable(target), nullptr);

    // One pass of the folder: the card out of view (frames 0-9), entering
    // (10-24), held (25-54), leaving (55-69), out of view (70-79), entering
    // again (80-94) and held (95-119). Found while it comes in, lost as it
    // goes, found again when it comes back. (The detector keeps a time
    // budget on a thread of its own: the frame it first finds the card in
    // still varies by a few from run to run.)
    for (int turn = 0; turn < 2000 && VRIX::NewestCameraFrameIndex() < orvex::demo::kDemoCameraFrameCount - 1; ++turn)
        step();
    loop.SetFixedStep(false);
    EXPECT_EQ(waitsTimedOut, 0);
    const auto found = [](int32_t status) {
        return status == int32_t(TrackableBehaviour::Status::DETECTED) ||
               status == int32_t(TrackableBehaviour::Status::TRACKED) ||
               status == int32_t(TrackableBehaviour::Status::EXTENDED_TRACKED);
    };
    std::vector<std::pair<int32_t, bool>> changes;  // camera frame, found
    for (const auto& change : g_Statuses)
        if (changes.empty() ? found(change.second) : changes.back().second != found(change.second))
            changes.emplace_back(change.first, found(change.second));
    std::string text;
    for (const auto& change : changes)
        text += std::to_string(change.first) + (change.second ? " found\n" : " lost\n");
    // A loss of a few frames while the card is in view (the tracker letting
    // go near the frame's edge as it comes back, and the detector taking it
    // again) is no leaving: the card left only when it stayed lost.
    constexpr int32_t kBriefLoss = 5;
    for (size_t i = 1; i + 1 < changes.size();)
        if (!changes[i].second && changes[i + 1].first - changes[i].first < kBriefLoss)
            changes.erase(changes.begin() + long(i), changes.begin() + long(i) + 2);
        else
            ++i;
    ASSERT_EQ(changes.size(), 3u) << text << log.AllText();
    EXPECT_GE(changes[0].first, 10) << text;
    EXPECT_LT(changes[0].first, 40) << text;
    EXPECT_GE(changes[1].first, 55) << text;
    EXPECT_LT(changes[1].first, 85) << text;
    EXPECT_GE(changes[2].first, 80) << text;
    EXPECT_LT(changes[2].first, 110) << text;
    ClearScene();
    orvex::ui::SetDeviceSettings(orvex::ui::DeviceSettings());
}
}

namespace
{
using namespace Vesprin;
namespace media = orvex::media;

// The camera image on the screen over the real kit: a frame of four flat
// quarters (their luma known) taken by the back camera, handed on by the
// kit to the scene's frame, then drawn by the kit's video background
// between the render events the video background issues, after the
// shell's plug-in told the kit its surface was made. Read back from the
// display, four points show the image's four quarters where the view maps
// them, their luma within 8 levels of the camera's.
TEST_F(VesprinAppStart, TheKitDrawsTheCameraImageOnTheScreen)
{
    constexpr int kWidth = 640, kHeight = 480;
    ASSERT_TRUE(orvex::test::MakeTestGLContextCurrent());
    ShipLens(PinholeLens(640, 480, 500, 500, 320, 240));
    VRIXAbstractBehaviour* behaviour = StartWithEyeCamera();
    ASSERT_TRUE(VRIXAbstractBehaviour::get_HasStarted(behaviour));
    vrixRenderEvent(VRIX::capi::kSurfaceCreated);
    const int32_t surfaceWidth = VRIX::VideoBackgroundRenderer::instance().surfaceWidth();
    const int32_t surfaceHeight = VRIX::VideoBackgroundRenderer::instance().surfaceHeight();
    ASSERT_GT(surfaceWidth, 0);
    ASSERT_GT(surfaceHeight, 0);
    orvex::test::TestFramebuffer screen(surfaceWidth, surfaceHeight);
    ASSERT_TRUE(screen.IsComplete());

    const uint8_t lumas[4] = {40, 100, 160, 220};  // top left, top right, bottom left, bottom right
    std::vector<uint8_t> quarters(size_t(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            quarters[size_t(y) * kWidth + x] = lumas[(y >= kHeight / 2 ? 2 : 0) + (x >= kWidth / 2 ? 1 : 0)];
    auto* manager = static_cast<VRIXManagerImpl*>(VRIXManager::get_Instance());
    VRIX::StateHolder* holder = VRIX::capi::frameStateHolder();
    ASSERT_NE(holder, nullptr);
    bool drawn = false;
    for (int frame = 0; frame < 3 && !drawn; ++frame)
    {
        // Index 0 is also the index before the kit's first frame: the first
        // is known by the kit's current state.
        const int32_t last = VRIXManagerImpl::get_VRIXFrameIndex(manager);
        const bool hadState = holder->hasCurrentState();
        frames->Push(orvex::test::GreyCameraFrame(quarters.data(), kWidth, kWidth, kHeight));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while ((hadState ? VRIXManagerImpl::get_VRIXFrameIndex(manager) == last : !holder->hasCurrentState()) &&
               std::chrono::steady_clock::now() < deadline)
            Frame();
        screen.Clear(0, 0, 0, 1);
        vrixRenderEvent(VRIX::capi::kRendererBegin);
        drawn = VRIX::Renderer::getInstance().drawVideoBackground();
        vrixRenderEvent(VRIX::capi::kRendererEnd);
    }
    ASSERT_TRUE(drawn);
    // The camera's luma is video range (16 to 235): the screen shows it
    // stretched to full range. The image stands upright on the square view
    // (filled, its sides cut): each point a quarter in from the view's
    // corners shows the image's quarter at that corner. Read-back rows count
    // from the bottom.
    const auto shown = [](int y) { return std::clamp((y - 16) * 255 / 219, 0, 255); };
    for (int qy = 0; qy < 2; ++qy)
        for (int qx = 0; qx < 2; ++qx)
        {
            const std::vector<uint8_t> rgba =
                screen.Read(surfaceWidth * (1 + 2 * qx) / 4, surfaceHeight * (1 + 2 * qy) / 4, 1, 1);
            ASSERT_EQ(rgba.size(), 4u);
            const int luma = (299 * rgba[0] + 587 * rgba[1] + 114 * rgba[2] + 500) / 1000;
            EXPECT_NEAR(luma, shown(lumas[(1 - qy) * 2 + qx]), 8) << "quarter " << qx << "," << qy;
        }
}
}
