#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Scripting/App/Vesprin/AppImage.h"
#include "Scripting/Vesprin/Behaviours/BehaviourComponentFactory.h"
#include "Scripting/Vesprin/Behaviours/ReconstructionBehaviour.h"
#include "Scripting/Vesprin/Behaviours/TrackableBehaviours.h"
#include "Scripting/Vesprin/Bridge/Native/VRIXNativeIosWrapper.h"
#include "Scripting/Vesprin/Runtime/SmartTerrain.h"
#include "Scripting/Vesprin/Runtime/TextRecognition.h"
#include "Scripting/Vesprin/Runtime/TrackerManager.h"
#include "Scripting/Vesprin/Runtime/Trackers.h"
#include "Tracking/Api/Entry/CInterface.h"
#include "Tracking/Api/StateHolder.h"
#include "tests/Scripting/Vesprin/VesprinFixture.h"
#include "tests/support/KitStateBuilder.h"
#include "tests/support/TrackingFakes.h"
#include "tests/support/SceneBuilder.h"

namespace vesprin_tests
{
namespace
{
using OrvexEngine::ScreenOrientation;
using Vesprin::CameraDeviceImpl;
using Vesprin::VRIXManagerImpl;
using PIXEL_FORMAT = Vesprin::Image::PIXEL_FORMAT;

// The kit's own C interface behind the phone's wrapper, chosen as the
// product chooses it: the kit manager's frame state comes from the kit's
// state holder, filled by updateVRIX from states the kit's pool makes.
using VesprinNativeKit = VesprinTest;

TEST_F(VesprinNativeKit, FrameStatesComeThroughThePhonesWrapperAndTheKit)
{
    Vesprin::VRIXWrapper::SetImplementation(nullptr);
    ASSERT_EQ(Vesprin::VRIXWrapper::get_Instance()->klass, &Vesprin::VRIXNativeIosWrapper::kClassDef);
    VRIXManagerImpl* manager = Manager();
    ASSERT_TRUE(VRIXManagerImpl::Init(manager));
    VRIX::StateHolder* holder = VRIX::capi::frameStateHolder();
    ASSERT_NE(holder, nullptr);
    EXPECT_FALSE(VRIXManagerImpl::Update(manager, ScreenOrientation::LandscapeLeft));

    // A grey copy of every frame wanted. The kit's camera takes format
    // requests once the kit has started it (the start-up road's tests): the
    // image is put where a granted request puts it.
    CameraDeviceImpl* camera = Camera();
    Vesprin::ImageImpl* grey = Vesprin::ImageImpl::New();
    grey->mPixelFormat = PIXEL_FORMAT::GRAYSCALE;
    PIXEL_FORMAT key = PIXEL_FORMAT::GRAYSCALE;
    mrt::DictionaryAdd(CameraDeviceImpl::GetAllImages(camera), mrt::Box(&Vesprin::Image::kPixelFormatClass, &key), grey);

    orvex::test::KitStateBuilder builder;
    VRIX::ImageTargetLive& toy = builder.target("toy", 1);
    auto frame = [&](int32_t index) {
        // As the image tracker records a pose: the rotation's rows, then the translation.
        builder.imageResult(toy, VRIX::Matrix34F{{1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3}}, {true});
        builder.image(VRIX::kPixelFormatGrayscale, 8, 4, uint8_t(index));
        holder->pushState(builder.build(index));
        return VRIXManagerImpl::Update(manager, ScreenOrientation::LandscapeLeft);
    };
    ASSERT_TRUE(frame(1));
    EXPECT_EQ(VRIXManagerImpl::get_VRIXFrameIndex(manager), 1);
    ASSERT_EQ(mrt::ArrayLength(manager->mTrackableResultDataArray), 1u);
    const auto* result = reinterpret_cast<const Vesprin::TrackableResultData*>(mrt::ArrayData(manager->mTrackableResultDataArray));
    EXPECT_EQ(result->id, toy.getId());
    EXPECT_EQ(result->status, 3);
    // Landscape left keeps the pose; the engine's axes negate y.
    EXPECT_FLOAT_EQ(result->pose.position.x, 1);
    EXPECT_FLOAT_EQ(result->pose.position.y, -2);
    EXPECT_FLOAT_EQ(result->pose.position.z, 3);
    EXPECT_EQ(manager->mFrameState.numVirtualButtonResults, 1);
    EXPECT_EQ(mrt::LinkedList<int32_t>::First(manager->mTrackableFoundQueue)->item, toy.getId());

    // The first frame sized the image's buffers, the second fills them.
    mrt::DictionaryEnumerator images(CameraDeviceImpl::GetAllImages(camera));
    ASSERT_TRUE(images.MoveNext());
    auto* image = static_cast<Vesprin::ImageImpl*>(images.Value());
    EXPECT_EQ(image->mBufferWidth, 8);
    EXPECT_EQ(image->mUnmanagedSize, 32);
    EXPECT_FALSE(image->mDataSet);
    ASSERT_TRUE(frame(2));
    EXPECT_TRUE(image->mDataSet);
    EXPECT_EQ(mrt::ArrayData(image->mData)[31], 2);
    EXPECT_EQ(CameraDeviceImpl::GetCameraImage(camera, PIXEL_FORMAT::GRAYSCALE), image);

    // Nothing new: the last state stays.
    EXPECT_FALSE(VRIXManagerImpl::Update(manager, ScreenOrientation::LandscapeLeft));
    EXPECT_EQ(VRIXManagerImpl::get_VRIXFrameIndex(manager), 2);

    VRIXManagerImpl::Deinit(manager);
    EXPECT_EQ(VRIX::capi::frameStateHolder(), nullptr);
}

// Words of the kit's own states reach the managed side through the real
// updateVRIX: a new word with its UTF-16 text and size, bound to the
// scene's word template, its letter mask (one pixel larger than its size,
// as the kit holds it) and letter boxes from the kit's word queries, then
// lost when a state no longer has it.
TEST_F(VesprinNativeKit, WordsOfTheKitsStatesBecomeManagedWordsWithMasksAndBoxes)
{
    Vesprin::VRIXWrapper::SetImplementation(nullptr);
    VRIXManagerImpl* manager = Manager();
    ASSERT_TRUE(VRIXManagerImpl::Init(manager));
    VRIX::StateHolder* holder = VRIX::capi::frameStateHolder();
    ASSERT_NE(holder, nullptr);
    RegisterAppImage();
    auto* any = static_cast<Vesprin::WordAbstractBehaviour*>(
        AddScript(orvex::test::MakeGameObject("AnyWord"), &Vesprin::App::kWordBehaviourClass).GetInstance());
    auto* words = Vesprin::StateManagerImpl::GetWordManager(static_cast<Vesprin::StateManagerImpl*>(
        Vesprin::TrackerManager::GetStateManager(Vesprin::TrackerManager::get_Instance())));
    Vesprin::WordManagerImpl::InitializeWordBehaviourTemplates(words, Vesprin::WordPrefabCreationMode::DUPLICATE, 1);

    orvex::test::KitStateBuilder builder;
    builder.word(5, u"Tee", VRIX::Vec2F{{10.7f, 3.2f}}, VRIX::KitSize{11, 4}, 3);
    holder->pushState(builder.build(1));
    ASSERT_TRUE(VRIXManagerImpl::Update(manager, ScreenOrientation::LandscapeLeft));
    mrt::ListObject* found = Vesprin::WordManagerImpl::GetNewWords(words);
    ASSERT_EQ(mrt::ListCount(found), 1);
    Vesprin::WordImpl* word = Vesprin::WordResultImpl::get_Word(static_cast<Vesprin::WordResultImpl*>(mrt::ListGet(found, 0)));
    EXPECT_EQ(mrt::StringToUtf8(Vesprin::WordImpl::get_StringValue(word)), "Tee");
    EXPECT_EQ(Vesprin::TrackableImpl::get_ID(word), 5);
    EXPECT_FLOAT_EQ(Vesprin::WordImpl::get_Size(word).x, 10.7f);
    EXPECT_EQ(Vesprin::WordAbstractBehaviour::get_Word(any), word);

    Vesprin::ImageImpl* mask = Vesprin::WordImpl::GetLetterMask(word);
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->mWidth, 11);
    EXPECT_EQ(mask->mHeight, 4);
    ASSERT_NE(mask->mData, nullptr);
    ASSERT_EQ(mrt::ArrayLength(mask->mData), 44u);
    EXPECT_EQ(mrt::ArrayData(mask->mData)[43], 5);  // the kit's mask holds the id's low byte
    mrt::Array* boxes = Vesprin::WordImpl::GetLetterBoundingBoxes(word);
    ASSERT_EQ(mrt::ArrayLength(boxes), 3u);
    const auto* box = reinterpret_cast<const Vesprin::RectangleData*>(mrt::ArrayData(boxes));
    EXPECT_FLOAT_EQ(box[2].leftTopX, 2);
    EXPECT_FLOAT_EQ(box[2].rightBottomX, 3);

    // The next state without it: lost, its behaviour free again.
    holder->pushState(builder.build(2));
    ASSERT_TRUE(VRIXManagerImpl::Update(manager, ScreenOrientation::LandscapeLeft));
    ASSERT_EQ(mrt::ListCount(Vesprin::WordManagerImpl::GetLostWords(words)), 1);
    EXPECT_EQ(Vesprin::WordAbstractBehaviour::get_Word(any), nullptr);
    VRIXManagerImpl::Deinit(manager);
    ClearScene();
}

// Surfaces and props of the kit's own states reach the reconstruction
// behaviour through the real updateVRIX: the kit's smart-terrain tracker
// and builder (made through the managed tracker, builder and
// reconstruction), a surface with its mesh and a prop standing on it become
// managed trackables with engine meshes, in one tree; a state without them
// deletes them. The kit's tracker factories are registered as its own
// tests do (the kit's initialisation, which also does so, needs a platform).
TEST_F(VesprinNativeKit, SurfacesAndPropsOfTheKitsStatesBecomeManagedTrackablesWithMeshes)
{
    using namespace Vesprin;
    ASSERT_TRUE(orvex::test::ResetTrackingApi());
    VRIXWrapper::SetImplementation(nullptr);
    VRIXManagerImpl* manager = Manager();
    ASSERT_TRUE(VRIXManagerImpl::Init(manager));
    VRIX::StateHolder* holder = VRIX::capi::frameStateHolder();
    ASSERT_NE(holder, nullptr);
    RegisterAppImage();
    auto* tracker = static_cast<SmartTerrainTrackerImpl*>(
        TrackerManager::InitTracker<SmartTerrainTracker>(TrackerManager::get_Instance()));
    ASSERT_NE(tracker, nullptr);
    // The kit's interim builder has no working state to initialise; it
    // makes and holds reconstructions without.
    SmartTerrainBuilderImpl* builder = SmartTerrainTrackerImpl::get_SmartTerrainBuilder(tracker);
    auto* reconstruction = static_cast<ReconstructionFromTargetImpl*>(
        SmartTerrainBuilderImpl::CreateReconstruction(builder, &ReconstructionFromTarget::kClassDef));
    ASSERT_NE(reconstruction, nullptr);
    auto* behaviour = static_cast<ReconstructionAbstractBehaviour*>(
        AddScript(orvex::test::MakeGameObject("Reconstruction"), &App::kReconstructionBehaviourClass).GetInstance());
    behaviour->mAutomaticStart = true;
    ReconstructionAbstractBehaviour::Initialize(behaviour, reconstruction);
    ASSERT_EQ(mrt::ListCount(SmartTerrainBuilderImpl::GetReconstructions(builder)), 1);

    orvex::test::KitStateBuilder states;
    VRIX::SurfaceState& floor = states.surface(3, 1);
    states.prop(4, 2, &floor);
    holder->pushState(states.build(1));
    ASSERT_TRUE(VRIXManagerImpl::Update(manager, ScreenOrientation::LandscapeLeft));
    ASSERT_EQ(mrt::DictionaryCount(behaviour->mSurfaces), 1);
    ASSERT_EQ(mrt::DictionaryCount(behaviour->mProps), 1);
    auto* surface = static_cast<SurfaceImpl*>(mrt::ListGet(ReconstructionAbstractBehaviour::GetActiveSurfaces(behaviour), 0));
    auto* prop = static_cast<PropImpl*>(mrt::ListGet(ReconstructionAbstractBehaviour::GetActiveProps(behaviour), 0));
    EXPECT_EQ(TrackableImpl::get_ID(surface), 3);
    EXPECT_EQ(SmartTerrainTrackableImpl::get_MeshRevision(surface), 1);
    ASSERT_NE(SmartTerrainTrackableImpl::GetMesh(surface), nullptr);
    EXPECT_EQ(mrt::ArrayLength(OrvexEngine::Mesh::get_vertices(SmartTerrainTrackableImpl::GetMesh(surface))), 3u);
    EXPECT_EQ(SmartTerrainTrackableImpl::get_Parent(prop), surface);
    EXPECT_EQ(mrt::ListGet(SmartTerrainTrackableImpl::get_Children(surface), 0), prop);
    ASSERT_NE(SmartTerrainTrackableImpl::GetMesh(prop), nullptr);
    EXPECT_NEAR(PropImpl::get_BoundingBox(prop).RotationY, 0.25f * 57.29578f, 1e-4f);
    EXPECT_EQ(PropImpl::get_BoundingBox(prop).Center.y, 3);  // the kit's z

    holder->pushState(states.build(2));
    ASSERT_TRUE(VRIXManagerImpl::Update(manager, ScreenOrientation::LandscapeLeft));
    EXPECT_EQ(mrt::DictionaryCount(behaviour->mSurfaces), 0);
    EXPECT_EQ(mrt::DictionaryCount(behaviour->mProps), 0);
    EXPECT_TRUE(SmartTerrainBuilderImpl::RemoveReconstruction(builder, behaviour));
    EXPECT_TRUE(SmartTerrainBuilderImpl::DestroyReconstruction(builder, reconstruction));
    VRIXManagerImpl::Deinit(manager);
    ClearScene();
    orvex::test::ResetTrackingApi();
}
}
}
