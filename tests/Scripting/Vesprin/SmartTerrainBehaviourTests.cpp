// Smart terrain in an AR scene over the scripted kit: the tracker behaviour
// makes and starts the tracker with the kit, the reconstruction from a
// target is made once and bound when a data-set target is found, and each
// frame's records become surfaces and props with scene objects copied from
// the templates under the reconstruction (meshes in their filters and
// colliders, the prop's box fitted), deleted with the right notifications.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Platform/ManagedRuntime/MrtDispatch.h"
#include "Runtime/Transform/Transform.h"
#include "Scripting/App/Vesprin/AppImage.h"
#include "Scripting/OrvexEngine/EngineClassShells.h"
#include "Scripting/OrvexEngine/EngineServices.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/Vesprin/Behaviours/ReconstructionBehaviour.h"
#include "Scripting/Vesprin/Behaviours/SmartTerrainBehaviours.h"
#include "Scripting/Vesprin/Behaviours/TrackableBehaviours.h"
#include "Scripting/Vesprin/Runtime/DataSet.h"
#include "Scripting/Vesprin/Runtime/SmartTerrain.h"
#include "Scripting/Vesprin/Runtime/TrackerManager.h"
#include "Scripting/Vesprin/Runtime/Trackers.h"
#include "tests/Scripting/Vesprin/ArSceneFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SceneFixtures.h"

namespace vesprin_tests::terrain_scene
{
namespace
{
using namespace Vesprin;
using OrvexEngine::Component;
using OrvexEngine::Quaternion;
using OrvexEngine::Transform;
using OrvexEngine::Vector3;
using Log = std::vector<std::string>;
using Status = TrackableBehaviour::Status;
using RB = ReconstructionAbstractBehaviour;
constexpr char kMeshFilterName[] = "MeshFilter";
constexpr char kMeshColliderName[] = "MeshCollider";
constexpr char kBoxColliderName[] = "BoxCollider";

// The collider natives wait for the physics module: the test's records
// "collider <mesh id or null>" into the kit's log.
void SharedMeshNative(mrt::Object*, mrt::Object* mesh)
{
    RecordInKit(mesh != nullptr
                    ? "collider mesh " + std::to_string(OrvexEngine::Object::GetInstanceID(
                                             static_cast<OrvexEngine::Object*>(mesh)))
                    : std::string("collider null"));
}

// What the handler hears, in the kit's log: "created surface 1",
// "updated behaviour 1", "created prop 2", "updated prop 2", "deleted prop 2".
struct TerrainHandler : mrt::Object
{
    static const mrt::ClassDef kClassDef;
};
std::string Id(TrackableImpl* trackable)
{
    return std::to_string(TrackableImpl::get_ID(trackable));
}
const ISmartTerrainEventHandler::Slots kHandlerSlots = {
    [](mrt::Object*, SmartTerrainInitializationInfo) { RecordInKit("initialized"); },
    [](mrt::Object*, PropImpl* prop) { RecordInKit("created prop " + Id(prop)); },
    [](mrt::Object*, PropImpl* prop) { RecordInKit("updated prop " + Id(prop)); },
    [](mrt::Object*, PropImpl* prop) { RecordInKit("deleted prop " + Id(prop)); },
    [](mrt::Object*, SurfaceImpl* surface) { RecordInKit("created surface " + Id(surface)); },
    [](mrt::Object*, SurfaceAbstractBehaviour* behaviour) {
        RecordInKit("updated behaviour " + Id(SurfaceAbstractBehaviour::get_Surface(behaviour)));
    },
};
const mrt::DispatchTable kHandlerTables[] = {{&ISmartTerrainEventHandler::kClassDef, &kHandlerSlots}, {nullptr, nullptr}};
const mrt::ClassDef* const kHandlerInterfaces[] = {&ISmartTerrainEventHandler::kClassDef, nullptr};
const mrt::ClassDef TerrainHandler::kClassDef = {.nameSpace = "Game",
                                                 .name = "TerrainHandler",
                                                 .parent = &mrt::kObjectClass,
                                                 .elementType = mrt::kTypeClass,
                                                 .instanceSize = sizeof(TerrainHandler),
                                                 .interfaces = kHandlerInterfaces,
                                                 .dispatchTables = kHandlerTables};

// The callbacks record "callback <kind> <id>" (a static method as target-less
// delegate).
struct Callbacks
{
    static void SurfaceDeleted(SurfaceImpl* surface) { RecordInKit("callback surface deleted " + Id(surface)); }
    static void SurfaceUpdated(SurfaceImpl* surface) { RecordInKit("callback surface updated " + Id(surface)); }
    static void PropDeleted(PropImpl* prop) { RecordInKit("callback prop deleted " + Id(prop)); }
    static const mrt::ClassDef kClassDef;
};
const mrt::MethodDef kCallbackMethods[] = {
    mrt::StaticMethod<&Callbacks::SurfaceDeleted>("SurfaceDeleted"),
    mrt::StaticMethod<&Callbacks::SurfaceUpdated>("SurfaceUpdated"),
    mrt::StaticMethod<&Callbacks::PropDeleted>("PropDeleted"),
};
const mrt::ClassDef Callbacks::kClassDef = {.nameSpace = "Game",
                                            .name = "TerrainCallbacks",
                                            .parent = &mrt::kObjectClass,
                                            .elementType = mrt::kTypeClass,
                                            .methods = kCallbackMethods,
                                            .methodCount = MRT_COUNT(kCallbackMethods)};
template<class D>
D* StaticCallback(const char* name)
{
    return static_cast<D*>(mrt::DelegateNew(&D::kClassDef, mrt::ClassFindMethod(&Callbacks::kClassDef, name, 1, 2), nullptr));
}

// A kit mesh record over arrays the test keeps: the unit square in the
// kit's x/y plane, its boundary 0..3.
struct KitMesh
{
    std::vector<float> positions = {0.5f, 0.5f, 0, -0.5f, 0.5f, 0, -0.5f, -0.5f, 0, 0.5f, -0.5f, 0};
    std::vector<uint16_t> indices = {0, 1, 2, 0, 2, 3};
    std::vector<uint16_t> boundary = {0, 1, 2, 3};
    MeshData Data()
    {
        MeshData data{};
        data.positionsArray = positions.data();
        data.triangleIdxArray = indices.data();
        data.numVertexValues = int32_t(positions.size());
        data.numTriangleIndices = int32_t(indices.size());
        return data;
    }
};

class VesprinTerrainScene : public ArSceneTest
{
protected:
    void SetUp() override
    {
        ArSceneTest::SetUp();
        RegisterAppImage();
        AddInternalCall("OrvexEngine.MeshCollider::set_sharedMesh(OrvexEngine.Mesh)",
                        reinterpret_cast<const void*>(&SharedMeshNative));
        for (Operation operation :
             {Operation::SmartTerrainBuilderAddReconstruction, Operation::SmartTerrainBuilderRemoveReconstruction,
              Operation::SmartTerrainBuilderDestroyReconstruction, Operation::ReconstructionReset,
              Operation::ReconstructionStart, Operation::SmartTerrainTrackerSetScaleToMillimeter,
              Operation::ReconstructionFromTargetSetInitializationTarget})
            fake->SetAnswer(operation, 1);
        handler = mrt::ObjectNew(&TerrainHandler::kClassDef);
        handlerHandle = mrt::HandleNew(handler);
        MakeARCamera();
    }
    void TearDown() override
    {
        mrt::HandleFree(handlerHandle);
        ArSceneTest::TearDown();
    }

    static OrvexEngine::GameObject* Managed(GameObject& object)
    {
        return static_cast<OrvexEngine::GameObject*>(WrapperOf(object));
    }
    template<const char* Name>
    static Component* AddEngine(GameObject& object)
    {
        return OrvexEngine::GameObject::AddComponentOfClass(Managed(object), OrvexEngine::EngineClassShell<Name>());
    }
    static Transform* TransformOf(mrt::Object* component) { return Component::get_transform(static_cast<Component*>(component)); }

    // The tracker behaviour (all flags, 10 mm a unit), the reconstruction
    // object with its two behaviours, the default handler and the two
    // templates (surface: filter and collider; prop: filter, a "Box" child
    // with a box collider).
    void MakeScene()
    {
        GameObject& trackerObject = orvex::test::MakeGameObject("SmartTerrain");
        tracker = static_cast<SmartTerrainTrackerAbstractBehaviour*>(
            AddScript(trackerObject, &App::kSmartTerrainTrackerBehaviourClass).GetInstance());
        SmartTerrainTrackerAbstractBehaviour::SetAutomaticStart(tracker, true);
        tracker->mSceneUnitsToMillimeter = 10;
        reconstructionObject = &orvex::test::MakeGameObject("Reconstruction");
        reconstruction = static_cast<RB*>(AddScript(*reconstructionObject, &App::kReconstructionBehaviourClass).GetInstance());
        reconstruction->mAutomaticStart = true;
        fromTarget = static_cast<ReconstructionFromTargetAbstractBehaviour*>(
            AddScript(*reconstructionObject, &App::kReconstructionFromTargetBehaviourClass).GetInstance());
        auto* own = static_cast<::Transform*>(OrvexEngine::Object::GetCachedPtr(TransformOf(reconstruction)));
        GameObject& surfaceObject = orvex::test::MakeGameObject("Floor", own);
        surfaceTemplate = static_cast<SurfaceAbstractBehaviour*>(AddScript(surfaceObject, &App::kSurfaceBehaviourClass).GetInstance());
        surfaceTemplate->mMeshFilterToUpdate = static_cast<OrvexEngine::MeshFilter*>(AddEngine<kMeshFilterName>(surfaceObject));
        surfaceTemplate->mMeshColliderToUpdate =
            static_cast<OrvexEngine::MeshCollider*>(AddEngine<kMeshColliderName>(surfaceObject));
        GameObject& propObject = orvex::test::MakeGameObject("Cup", own);
        propTemplate = static_cast<PropAbstractBehaviour*>(AddScript(propObject, &App::kPropBehaviourClass).GetInstance());
        propTemplate->mMeshFilterToUpdate = static_cast<OrvexEngine::MeshFilter*>(AddEngine<kMeshFilterName>(propObject));
        GameObject& box = orvex::test::MakeGameObject(
            "Box", static_cast<::Transform*>(OrvexEngine::Object::GetCachedPtr(TransformOf(propTemplate))));
        propTemplate->mBoxColliderToUpdate = static_cast<OrvexEngine::BoxCollider*>(AddEngine<kBoxColliderName>(box));
        auto* handlerBehaviour = AddScript(*reconstructionObject, &App::kDefaultSmartTerrainEventHandlerClass).GetInstance();
        SetField(handlerBehaviour, "PropTemplate", propTemplate);
        SetField(handlerBehaviour, "SurfaceTemplate", surfaceTemplate);
    }
    // A scene setting of an application class, by its field's name.
    static void SetField(mrt::Object* object, const char* name, mrt::Object* value)
    {
        for (const mrt::ClassDef* klass = object->klass; klass != nullptr; klass = klass->parent)
            for (int32_t i = 0; i < klass->fieldCount; ++i)
                if (std::string(klass->fields[i].name) == name)
                {
                    *reinterpret_cast<mrt::Object**>(reinterpret_cast<char*>(object) + klass->fields[i].offset) = value;
                    return;
                }
        ADD_FAILURE() << "no field " << name;
    }
    // The first frame starts the kit, the tracker and the reconstruction.
    void Start()
    {
        fake->QueueAnswer(Operation::SmartTerrainBuilderCreateReconstructionFromTarget, static_cast<void*>(&handles[0]));
        Frame();
    }
    SmartTerrainTrackerImpl* Tracker() const { return TheSmartTerrainTracker(); }
    SmartTerrainBuilderImpl* Builder() const { return SmartTerrainTrackerImpl::get_SmartTerrainBuilder(Tracker()); }
    void Bind() { ReconstructionFromTargetAbstractBehaviour::Initialize(fromTarget); }

    // One kit frame with the revision list and records.
    void TerrainFrame(std::vector<SmartTerrainRevisionData> revisions, std::vector<SurfaceData> surfaces,
                      std::vector<PropData> props)
    {
        fake->QueueFrame({.frameIndex = ++frameIndex, .revisions = revisions, .surfaces = surfaces, .propRecords = props});
        Frame();
    }
    SurfaceData SurfaceRecord(int32_t id, int32_t revision, int32_t parent = -1)
    {
        SurfaceData record{};
        record.id = id;
        record.parentID = parent;
        record.revision = revision;
        record.meshData = square.Data();
        record.meshBoundaryArray = square.boundary.data();
        record.numBoundaryIndices = 4;
        record.boundingBox = RectangleData{0, 0, 2, 2};
        record.localPose.orientation = Quaternion::identity();
        return record;
    }
    PropData PropRecord(int32_t id, int32_t revision, int32_t parent)
    {
        PropData record{};
        record.id = id;
        record.parentID = parent;
        record.revision = revision;
        record.meshData = square.Data();
        record.boundingBox = Obb3D{Vector3{0, 0.1f, 0}, Vector3{0.05f, 0.1f, 0.05f}, 1.5707964f, 0};
        record.localPose.orientation = Quaternion::identity();
        return record;
    }
    template<class T>
    T* BehaviourOf(mrt::DictionaryObject* behaviours, int32_t id)
    {
        mrt::Object* value = nullptr;
        return mrt::DictionaryTryGetValue(behaviours, mrt::Box(&mrt::kInt32Class, &id), &value) ? static_cast<T*>(value)
                                                                                              : nullptr;
    }

    mrt::Object* handler = nullptr;
    uint32_t handlerHandle = 0;
    int handles[2] = {};
    int32_t frameIndex = 0;
    KitMesh square;
    SmartTerrainTrackerAbstractBehaviour* tracker = nullptr;
    GameObject* reconstructionObject = nullptr;
    RB* reconstruction = nullptr;
    ReconstructionFromTargetAbstractBehaviour* fromTarget = nullptr;
    SurfaceAbstractBehaviour* surfaceTemplate = nullptr;
    PropAbstractBehaviour* propTemplate = nullptr;
};

// The kit's start makes the tracker (its scale, its builder) and starts it;
// the reconstruction is made then; a found target of the data set becomes
// the initialisation target and binds the reconstruction, which adds
// itself and switches its templates off; found again, nothing repeats.
TEST_F(VesprinTerrainScene, TheKitsStartMakesTheTrackerAndAFoundTargetStartsTheReconstruction)
{
    MakeScene();
    Start();
    ASSERT_NE(Tracker(), nullptr);
    EXPECT_TRUE(Vesprin::Tracker::get_IsActive(Tracker()));
    EXPECT_EQ(KitLog({"SmartTerrain"}),
              (Log{"SmartTerrainTrackerSetScaleToMillimeter(10)", "SmartTerrainTrackerInitBuilder()",
                   "SmartTerrainTrackerStart()", "SmartTerrainBuilderCreateReconstructionFromTarget()"}));
    ASSERT_NE(fromTarget->mReconstructionFromTarget, nullptr);

    GameObject& cardObject = orvex::test::MakeGameObject("card");
    auto* card = static_cast<ImageTargetAbstractBehaviour*>(AddScript(cardObject, &App::kImageTargetBehaviourClass).GetInstance());
    DataSetImpl* dataSet = DataSetImpl::New(&handles[1]);
    card->mImageTarget = ImageTargetImpl::New(mrt::StringNew("card"), 11, ImageTargetType::PREDEFINED, dataSet);
    card->mTrackable = card->mImageTarget;
    card->mInitializeSmartTerrain = true;
    card->mReconstructionToInitialize = fromTarget;
    card->mSmartTerrainOccluderBoundsMax = Vector3{1, 1, 1};
    RB::RegisterSmartTerrainEventHandler(reconstruction, handler);
    ClearKitLog();
    orvex::test::LogCapture log;
    TrackableBehaviour::OnTrackerUpdate(card, Status::TRACKED);
    EXPECT_TRUE(log.Contains("card set as Smart Terrain initialization target."));
    EXPECT_EQ(KitLog({"Reconstruction", "SmartTerrainBuilder", "initialized"}),
              (Log{"ReconstructionFromTargetSetInitializationTarget(ptr, ptr, 11, (0,0,0), (1,1,1), (0,0,0), (1,0,0), 360)",
                   "SmartTerrainBuilderAddReconstruction(ptr)", "initialized"}));
    EXPECT_FALSE(OrvexEngine::GameObject::get_activeInHierarchy(Component::get_gameObject(surfaceTemplate)));
    EXPECT_FALSE(OrvexEngine::GameObject::get_activeInHierarchy(Component::get_gameObject(propTemplate)));
    // A handler registered now hears OnInitialized at once.
    ClearKitLog();
    mrt::Object* late = mrt::ObjectNew(&TerrainHandler::kClassDef);
    RB::RegisterSmartTerrainEventHandler(reconstruction, late);
    EXPECT_EQ(KitLog({"initialized"}), Log{"initialized"});
    EXPECT_TRUE(RB::UnregisterSmartTerrainEventHandler(reconstruction, late));
    // Added, the target is no longer set automatically.
    ClearKitLog();
    TrackableBehaviour::OnTrackerUpdate(card, Status::DETECTED);
    EXPECT_EQ(KitLog({"Reconstruction", "SmartTerrainBuilder"}), Log{});
}

// New surfaces and props: created, then updated in the same frame with the
// copies' meshes and box filled; the prop's copy under its surface's copy.
TEST_F(VesprinTerrainScene, NewTrackablesGetCopiesOfTheTemplatesWithTheirMeshes)
{
    MakeScene();
    Start();
    RB::RegisterSmartTerrainEventHandler(reconstruction, handler);
    RB::RegisterSurfaceUpdatedCallback(reconstruction, StaticCallback<SurfaceAction>("SurfaceUpdated"));
    Bind();
    ClearKitLog();
    TerrainFrame({{1, 1}, {2, 1}}, {SurfaceRecord(1, 1)}, {PropRecord(2, 1, 1)});
    EXPECT_EQ(KitLog({"created", "updated", "callback"}),
              (Log{"created surface 1", "updated behaviour 1", "callback surface updated 1", "created prop 2",
                   "updated prop 2"}));
    auto* floor = BehaviourOf<SurfaceAbstractBehaviour>(reconstruction->mActiveSurfaceBehaviours, 1);
    auto* cup = BehaviourOf<PropAbstractBehaviour>(reconstruction->mActivePropBehaviours, 2);
    ASSERT_NE(floor, nullptr);
    ASSERT_NE(cup, nullptr);
    SurfaceImpl* surface = SurfaceAbstractBehaviour::get_Surface(floor);
    EXPECT_FLOAT_EQ(SurfaceImpl::GetArea(surface), 1);
    EXPECT_EQ(SurfaceImpl::get_BoundingBox(surface).width(), 1);  // from the boundary, not the record's 2
    EXPECT_EQ(OrvexEngine::MeshFilter::get_sharedMesh(floor->mMeshFilterToUpdate), SmartTerrainTrackableImpl::GetMesh(surface));
    const std::string meshId = std::to_string(OrvexEngine::Object::GetInstanceID(SmartTerrainTrackableImpl::GetMesh(surface)));
    EXPECT_EQ(KitLog({"collider"}), (Log{"collider null", "collider mesh " + meshId}));
    EXPECT_TRUE(OrvexEngine::Object::op_Equality(Transform::get_parent(TransformOf(floor)), TransformOf(reconstruction)));
    EXPECT_TRUE(OrvexEngine::Object::op_Equality(Transform::get_parent(TransformOf(cup)), TransformOf(floor)));
    EXPECT_TRUE(OrvexEngine::GameObject::get_activeInHierarchy(Component::get_gameObject(cup)));
    EXPECT_EQ(mrt::ListCount(SmartTerrainTrackableImpl::get_Children(surface)), 1);
    EXPECT_EQ(StateManagerImpl::BehaviourFor(static_cast<StateManagerImpl*>(TrackerManager::GetStateManager(TrackerManager::get_Instance())), 2), cup);
    // The prop's box: its object at the centre, turned 90 degrees about up,
    // scaled to the full extents (the copy's start put the box child in the
    // prop's frame after the frame's update, so the next update fits it).
    Transform* box = TransformOf(cup->mBoxColliderToUpdate);
    EXPECT_TRUE(OrvexEngine::Object::op_Equality(Transform::get_parent(box), TransformOf(cup)));
    SmartTerrainTrackableBehaviour::UpdateMeshAndColliders(cup);
    const Vector3 at = Transform::get_localPosition(box), scale = Transform::get_localScale(box);
    EXPECT_NEAR(at.y, 0.1f, 1e-6f);
    EXPECT_NEAR(scale.x, 0.1f, 1e-6f);
    EXPECT_NEAR(scale.y, 0.2f, 1e-6f);
    const Quaternion turn = Transform::get_localRotation(box), expected = Quaternion::AngleAxis(90, Vector3{0, 1, 0});
    EXPECT_NEAR(std::fabs(turn.x * expected.x + turn.y * expected.y + turn.z * expected.z + turn.w * expected.w), 1, 1e-5f);
}

// An unchanged revision is an inconsistency that keeps the surface; an
// empty revision list deletes everything: deleted surfaces reach only the
// callbacks, deleted props the handlers too; their objects are destroyed
// after NOT_FOUND and the state manager forgets them.
TEST_F(VesprinTerrainScene, TheRevisionListDecidesWhatStays)
{
    MakeScene();
    Start();
    Bind();
    TerrainFrame({{1, 1}, {2, 1}}, {SurfaceRecord(1, 1)}, {PropRecord(2, 1, 1)});
    RB::RegisterSmartTerrainEventHandler(reconstruction, handler);
    RB::RegisterSurfaceDeletedCallback(reconstruction, StaticCallback<SurfaceAction>("SurfaceDeleted"));
    RB::RegisterPropDeletedCallback(reconstruction, StaticCallback<PropAction>("PropDeleted"));
    auto* floor = BehaviourOf<SurfaceAbstractBehaviour>(reconstruction->mActiveSurfaceBehaviours, 1);
    OrvexEngine::Mesh* mesh = SmartTerrainTrackableImpl::GetMesh(SurfaceAbstractBehaviour::get_Surface(floor));
    orvex::test::LogCapture log;
    ClearKitLog();
    TerrainFrame({{1, 1}, {2, 1}}, {SurfaceRecord(1, 1)}, {});
    EXPECT_TRUE(log.Contains("Inconsistency: received updated Surface, but mesh revision is unchanged!"));
    EXPECT_EQ(KitLog({"created", "updated", "deleted", "callback"}), Log{});
    EXPECT_EQ(mrt::ListCount(RB::GetActiveSurfaces(reconstruction)), 1);

    TerrainFrame({}, {}, {});
    EXPECT_EQ(KitLog({"created", "updated", "deleted", "callback"}),
              (Log{"callback surface deleted 1", "deleted prop 2", "callback prop deleted 2"}));
    EXPECT_EQ(mrt::DictionaryCount(reconstruction->mSurfaces), 0);
    EXPECT_EQ(mrt::DictionaryCount(reconstruction->mActivePropBehaviours), 0);
    EXPECT_EQ(TrackableBehaviour::get_CurrentStatus(floor), Status::NOT_FOUND);
    EXPECT_FALSE(OrvexEngine::Object::op_Implicit(floor));
    EXPECT_FALSE(OrvexEngine::Object::op_Implicit(mesh));
    EXPECT_EQ(StateManagerImpl::BehaviourFor(static_cast<StateManagerImpl*>(TrackerManager::GetStateManager(TrackerManager::get_Instance())), 1), nullptr);
}

// A surface record that does not convert keeps the surface's mesh and
// revision (its rectangle is replaced); a reset clears all and skips one
// frame, the frame after rebuilds.
TEST_F(VesprinTerrainScene, ABadRecordKeepsTheMeshAndAResetSkipsOneFrame)
{
    MakeScene();
    Start();
    Bind();
    TerrainFrame({{1, 1}}, {SurfaceRecord(1, 1)}, {});
    SurfaceImpl* surface = BehaviourOf<SurfaceImpl>(reconstruction->mSurfaces, 1);
    OrvexEngine::Mesh* mesh = SmartTerrainTrackableImpl::GetMesh(surface);
    SurfaceData bad = SurfaceRecord(1, 2);
    square.boundary[2] = 400;  // outside the four vertices
    bad.boundingBox = RectangleData{0, 0, 3, 3};
    TerrainFrame({{1, 2}}, {bad}, {});
    EXPECT_EQ(SmartTerrainTrackableImpl::GetMesh(surface), mesh);
    EXPECT_EQ(SmartTerrainTrackableImpl::get_MeshRevision(surface), 1);
    EXPECT_EQ(mrt::ArrayLength(OrvexEngine::Mesh::get_vertices(mesh)), 4u);
    EXPECT_FLOAT_EQ(SurfaceImpl::GetArea(surface), 1);
    square.boundary[2] = 2;

    Tracker()->Stop();
    ASSERT_TRUE(ReconstructionImpl::ResetVirtual(fromTarget->mReconstructionFromTarget));
    EXPECT_EQ(mrt::DictionaryCount(reconstruction->mSurfaces), 0);
    TerrainFrame({{1, 3}}, {SurfaceRecord(1, 3)}, {});
    EXPECT_EQ(mrt::DictionaryCount(reconstruction->mSurfaces), 0);
    TerrainFrame({{1, 3}}, {SurfaceRecord(1, 3)}, {});
    EXPECT_EQ(mrt::DictionaryCount(reconstruction->mSurfaces), 1);
}

// Templates must be direct children; a second association is refused; an
// unknown parent leaves the prop a root under the reconstruction, a parent
// without behaviour leaves the copy without parent.
TEST_F(VesprinTerrainScene, AssociationRefusesWhatItCannotPlace)
{
    MakeScene();
    Start();
    Bind();
    surfaceTemplate->mMeshFilterToUpdate = nullptr;
    SetField(static_cast<mrt::Object*>(Component::GetComponentOfClass(reconstruction, &App::kDefaultSmartTerrainEventHandlerClass)),
             "SurfaceTemplate", nullptr);
    orvex::test::LogCapture log;
    TerrainFrame({{1, 1}, {2, 1}, {3, 1}}, {SurfaceRecord(1, 1)}, {PropRecord(2, 1, 1), PropRecord(3, 1, 77)});
    EXPECT_TRUE(log.Contains("Parent Surface with id 1 could not be found"));
    auto* orphan = BehaviourOf<PropAbstractBehaviour>(reconstruction->mActivePropBehaviours, 2);
    auto* root = BehaviourOf<PropAbstractBehaviour>(reconstruction->mActivePropBehaviours, 3);
    ASSERT_NE(orphan, nullptr);
    EXPECT_FALSE(OrvexEngine::Object::op_Implicit(Transform::get_parent(TransformOf(orphan))));
    EXPECT_TRUE(OrvexEngine::Object::op_Equality(Transform::get_parent(TransformOf(root)), TransformOf(reconstruction)));

    PropImpl* prop = BehaviourOf<PropImpl>(reconstruction->mProps, 2);
    EXPECT_EQ(RB::AssociateProp(reconstruction, propTemplate, prop), nullptr);
    EXPECT_TRUE(log.Contains("Prop has already an associated behaviour"));
    // A grandchild template, and one elsewhere.
    GameObject& far = orvex::test::MakeGameObject("Far");
    auto* stray = static_cast<SurfaceAbstractBehaviour*>(AddScript(far, &App::kSurfaceBehaviourClass).GetInstance());
    GameObject& deep = orvex::test::MakeGameObject(
        "Deep", static_cast<::Transform*>(OrvexEngine::Object::GetCachedPtr(TransformOf(root))));
    auto* grandchild = static_cast<SurfaceAbstractBehaviour*>(AddScript(deep, &App::kSurfaceBehaviourClass).GetInstance());
    SurfaceImpl* surface = BehaviourOf<SurfaceImpl>(reconstruction->mSurfaces, 1);
    for (SurfaceAbstractBehaviour* wrong : {stray, grandchild})
        EXPECT_EQ(RB::AssociateSurface(reconstruction, wrong, surface), nullptr);
    EXPECT_EQ(log.CountContaining(
                  "ReconstructionBehaviour.AssociateSurface: provided template needs to be a child of the Reconstruction object."),
              2u);
    EXPECT_EQ(RB::AssociateSurface(reconstruction, nullptr, surface), nullptr);
}

// With the world centre on a surface template, its first copy takes the
// role and, once destroyed, the next copy of the same template; copies of
// another template never do.
TEST_F(VesprinTerrainScene, TheWorldCentreGoesFromTheTemplateToItsCopies)
{
    MakeScene();
    auto* manager = static_cast<VRIXManagerImpl*>(VRIXManager::get_Instance());
    Start();
    VRIXManagerImpl::set_WorldCenterMode(manager, VRIXManager::WorldCenterMode::SPECIFIC_TARGET);
    VRIXManagerImpl::set_WorldCenter(manager, surfaceTemplate);
    Bind();
    TerrainFrame({{1, 1}}, {SurfaceRecord(1, 1)}, {});
    auto* first = BehaviourOf<SurfaceAbstractBehaviour>(reconstruction->mActiveSurfaceBehaviours, 1);
    EXPECT_EQ(VRIXManagerImpl::get_WorldCenter(manager), first);
    TerrainFrame({{1, 1}, {2, 1}}, {SurfaceRecord(2, 1)}, {});
    EXPECT_EQ(VRIXManagerImpl::get_WorldCenter(manager), first);
    TerrainFrame({{2, 1}}, {}, {});
    Frame();  // the destroyed copy is gone at the frame's end
    TerrainFrame({{2, 1}, {3, 1}}, {SurfaceRecord(3, 1)}, {});
    EXPECT_EQ(VRIXManagerImpl::get_WorldCenter(manager),
              BehaviourOf<SurfaceAbstractBehaviour>(reconstruction->mActiveSurfaceBehaviours, 3));

    // Another template's copy does not take the role.
    GameObject& other = orvex::test::MakeGameObject(
        "Other", static_cast<::Transform*>(OrvexEngine::Object::GetCachedPtr(TransformOf(reconstruction))));
    auto* otherTemplate = static_cast<SurfaceAbstractBehaviour*>(AddScript(other, &App::kSurfaceBehaviourClass).GetInstance());
    TerrainFrame({{2, 1}}, {}, {});
    Frame();
    RB::AssociateSurface(reconstruction, otherTemplate, BehaviourOf<SurfaceImpl>(reconstruction->mSurfaces, 2));
    EXPECT_FALSE(OrvexEngine::Object::op_Implicit(VRIXManagerImpl::get_WorldCenter(manager)));
}

// 20.139: disabled updates leave filter, collider and box alone and the
// switch back applies them; a filter showing the mesh is left alone while
// the collider is still reset; a misplaced filter is reported by id.
TEST_F(VesprinTerrainScene, SurfaceAndPropBehavioursShowTheLatestMesh)
{
    MakeScene();
    Start();
    Bind();
    TerrainFrame({{1, 1}, {2, 1}}, {SurfaceRecord(1, 1)}, {PropRecord(2, 1, -1)});
    auto* floor = BehaviourOf<SurfaceAbstractBehaviour>(reconstruction->mActiveSurfaceBehaviours, 1);
    auto* cup = BehaviourOf<PropAbstractBehaviour>(reconstruction->mActivePropBehaviours, 2);
    ClearKitLog();
    SmartTerrainTrackableBehaviour::UpdateMeshAndColliders(floor);  // the filter has the mesh already
    EXPECT_EQ(KitLog({"collider"}).size(), 2u);

    SmartTerrainTrackableBehaviour::SetAutomaticUpdatesDisabled(cup, true);
    Transform* box = TransformOf(cup->mBoxColliderToUpdate);
    Transform::set_localScale(box, Vector3{1, 1, 1});
    PropData moved = PropRecord(2, 2, -1);
    moved.boundingBox.halfExtents = Vector3{1, 1, 1};
    TerrainFrame({{1, 1}, {2, 2}}, {}, {moved});
    EXPECT_EQ(Transform::get_localScale(box).x, 1);
    SmartTerrainTrackableBehaviour::SetAutomaticUpdatesDisabled(cup, false);
    EXPECT_EQ(Transform::get_localScale(box).x, 2);
    Transform::set_localScale(box, Vector3{1, 1, 1});
    SmartTerrainTrackableBehaviour::SetAutomaticUpdatesDisabled(cup, false);  // already enabled: nothing
    EXPECT_EQ(Transform::get_localScale(box).x, 1);

    // A filter on a grandchild: reported, its transform left.
    GameObject& child = orvex::test::MakeGameObject(
        "Child", static_cast<::Transform*>(OrvexEngine::Object::GetCachedPtr(TransformOf(floor))));
    GameObject& grandchild =
        orvex::test::MakeGameObject("Grandchild", static_cast<::Transform*>(OrvexEngine::Object::GetCachedPtr(
                                                      OrvexEngine::GameObject::get_transform(Managed(child)))));
    floor->mMeshFilterToUpdate = static_cast<OrvexEngine::MeshFilter*>(AddEngine<kMeshFilterName>(grandchild));
    Transform* placed = TransformOf(floor->mMeshFilterToUpdate);
    Transform::set_localPosition(placed, Vector3{0, 5, 0});
    orvex::test::LogCapture log;
    SmartTerrainTrackableBehaviour::Start(floor);
    EXPECT_TRUE(log.Contains("SmartTerrainTrackable id=1: mesh filter to update needs to be a component of the same "
                             "game object or a child object!"));
    EXPECT_EQ(Transform::get_localPosition(placed).y, 5);
    // A direct child is put in the behaviour's frame.
    floor->mMeshFilterToUpdate = static_cast<OrvexEngine::MeshFilter*>(AddEngine<kMeshFilterName>(child));
    Transform::set_localPosition(TransformOf(floor->mMeshFilterToUpdate), Vector3{0, 5, 0});
    SmartTerrainTrackableBehaviour::Start(floor);
    EXPECT_EQ(Transform::get_localPosition(TransformOf(floor->mMeshFilterToUpdate)).y, 0);
    // The box collider on the prop's own object is refused.
    cup->mBoxColliderToUpdate = static_cast<OrvexEngine::BoxCollider*>(
        AddEngine<kBoxColliderName>(*static_cast<GameObject*>(OrvexEngine::Object::GetCachedPtr(Component::get_gameObject(cup)))));
    SmartTerrainTrackableBehaviour::Start(cup);
    EXPECT_TRUE(log.Contains("Prop: box collider to update needs to be a child game object!"));
}

// 20.140: the flags, pause and disable memories, one reconstruction across
// restarts, and the clean-up when the reconstruction-from-target goes.
TEST_F(VesprinTerrainScene, TheTrackerFollowsPausesAndDisablingAndTheReconstructionIsMadeOnce)
{
    MakeScene();
    tracker->mAutoInitBuilder = false;
    EXPECT_FALSE(SmartTerrainTrackerAbstractBehaviour::get_AutomaticStart(tracker));
    Start();
    EXPECT_EQ(fake->CountOf("SmartTerrainTrackerInitBuilder"), 0u);
    ASSERT_TRUE(Vesprin::Tracker::get_IsActive(Tracker()));
    // A started-callback registered while the tracker runs is called at once.
    ClearKitLog();
    SmartTerrainTrackerAbstractBehaviour::RegisterTrackerStartedCallback(
        tracker, static_cast<VRIXAction*>(mrt::DelegateNew(&VRIXAction::kClassDef,
                                                           mrt::ClassFindMethod(&ReconstructionFromTargetAbstractBehaviour::kClassDef, "OnTrackerStarted", 0, 1),
                                                           fromTarget)));

    ReconstructionFromTargetImpl* made = fromTarget->mReconstructionFromTarget;
    SendPause(true);
    EXPECT_FALSE(Vesprin::Tracker::get_IsActive(Tracker()));
    SendPause(false);
    EXPECT_TRUE(Vesprin::Tracker::get_IsActive(Tracker()));
    EXPECT_EQ(fromTarget->mReconstructionFromTarget, made);  // no second one
    OrvexEngine::Behaviour::set_enabled(tracker, false);
    EXPECT_FALSE(Vesprin::Tracker::get_IsActive(Tracker()));
    OrvexEngine::Behaviour::set_enabled(tracker, true);
    EXPECT_TRUE(Vesprin::Tracker::get_IsActive(Tracker()));
    // Stopped, a pause and a disabling leave it stopped.
    Tracker()->Stop();
    SendPause(true);
    SendPause(false);
    OrvexEngine::Behaviour::set_enabled(tracker, false);
    OrvexEngine::Behaviour::set_enabled(tracker, true);
    EXPECT_FALSE(Vesprin::Tracker::get_IsActive(Tracker()));
    EXPECT_EQ(fake->CountOf("SmartTerrainBuilderCreateReconstructionFromTarget"), 0u);

    Bind();
    ASSERT_EQ(mrt::ListCount(SmartTerrainBuilderImpl::GetReconstructions(Builder())), 1);
    ClearKitLog();
    OrvexEngine::Object::Destroy(fromTarget);
    Frame();
    EXPECT_EQ(KitLog({"SmartTerrainBuilder"}),
              (Log{"SmartTerrainBuilderRemoveReconstruction(ptr)", "SmartTerrainBuilderDestroyReconstruction(ptr)"}));
    EXPECT_EQ(RB::get_Reconstruction(reconstruction), nullptr);
    EXPECT_EQ(mrt::ListCount(SmartTerrainBuilderImpl::GetReconstructions(Builder())), 0);
}
}
}

namespace vesprin_tests::terrain_scene
{
namespace
{
// A handler that leaves inside its call: the walk goes on over the list as
// it was, the next notification skips it.
struct LeavingHandler : mrt::Object
{
    RB* reconstruction;
    static const mrt::ClassDef kClassDef;
};
const ISmartTerrainEventHandler::Slots kLeavingSlots = {
    [](mrt::Object*, SmartTerrainInitializationInfo) {},
    [](mrt::Object*, PropImpl*) {},
    [](mrt::Object*, PropImpl*) {},
    [](mrt::Object*, PropImpl*) {},
    [](mrt::Object* self, SurfaceImpl* surface) {
        RecordInKit("leaving at surface " + Id(surface));
        RB::UnregisterSmartTerrainEventHandler(static_cast<LeavingHandler*>(self)->reconstruction, self);
    },
    [](mrt::Object*, SurfaceAbstractBehaviour*) {},
};
const mrt::DispatchTable kLeavingTables[] = {{&ISmartTerrainEventHandler::kClassDef, &kLeavingSlots}, {nullptr, nullptr}};
const mrt::ClassDef LeavingHandler::kClassDef = {.nameSpace = "Game",
                                                 .name = "LeavingHandler",
                                                 .parent = &mrt::kObjectClass,
                                                 .flags = mrt::kTypeAttrScanUndescribedData,
                                                 .elementType = mrt::kTypeClass,
                                                 .instanceSize = sizeof(LeavingHandler),
                                                 .interfaces = kHandlerInterfaces,
                                                 .dispatchTables = kLeavingTables};

TEST_F(VesprinTerrainScene, AHandlerLeavingInsideItsCallSkipsNobody)
{
    MakeScene();
    Start();
    Bind();
    auto* leaving = static_cast<LeavingHandler*>(mrt::ObjectNew(&LeavingHandler::kClassDef));
    const uint32_t held = mrt::HandleNew(leaving);
    leaving->reconstruction = reconstruction;
    RB::RegisterSmartTerrainEventHandler(reconstruction, leaving);
    RB::RegisterSmartTerrainEventHandler(reconstruction, handler);
    ClearKitLog();
    TerrainFrame({{1, 1}, {2, 1}}, {SurfaceRecord(1, 1), SurfaceRecord(2, 1)}, {});
    EXPECT_EQ(KitLog({"leaving", "created"}),
              (Log{"leaving at surface 1", "created surface 1", "created surface 2"}));
    mrt::HandleFree(held);
}

// The tracker manager refusing the tracker: its message, and nothing set on
// a tracker that was not made.
TEST_F(VesprinTerrainScene, NoTrackerMeansNoScaleAndNoBuilder)
{
    MakeScene();
    fake->SetAnswer(Operation::TrackerManagerInitTracker, 0);
    orvex::test::LogCapture log;
    Start();
    EXPECT_EQ(Tracker(), nullptr);
    EXPECT_EQ(KitLog({"SmartTerrainTrackerSetScale", "SmartTerrainTrackerInitBuilder"}), Log{});
    EXPECT_TRUE(log.Contains("Starting Smart Terrain Tracker"));
    EXPECT_EQ(fromTarget->mReconstructionFromTarget, nullptr);
    // Without a tracker the reconstruction behaviour is not initialised.
    RB::Initialize(reconstruction, ReconstructionImpl::New(&handles[0]));
    EXPECT_TRUE(log.Contains("SmartTerrainTrackerBehaviour.Initialize: SmartTerrainTracker is null, aborting."));
    EXPECT_FALSE(reconstruction->mHasInitialized);
}
}
}

namespace vesprin_tests::terrain_scene
{
namespace
{
// The kit initialised again after the AR camera has started: the camera is
// switched off around the tracker's creation and on again.
TEST_F(VesprinTerrainScene, AStartedARCameraIsSwitchedOffAroundTheTrackersCreation)
{
    MakeScene();
    Start();
    ASSERT_TRUE(TrackerManager::DeinitTracker<SmartTerrainTracker>(TrackerManager::get_Instance()));
    ClearKitLog();
    SmartTerrainTrackerAbstractBehaviour::OnVRIXInitialized(tracker);
    EXPECT_EQ(KitLog({"CameraDeviceStopCamera", "TrackerManagerInitTracker", "CameraDeviceStartCamera"}),
              (Log{"CameraDeviceStopCamera()", "TrackerManagerInitTracker(10)", "CameraDeviceStartCamera()"}));
    EXPECT_NE(Tracker(), nullptr);
}
}
}
