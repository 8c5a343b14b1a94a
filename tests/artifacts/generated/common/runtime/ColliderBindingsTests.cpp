// The application's main road through the colliders' call: a tracked
// model's three box colliders switched on from managed code catch a falling
// body on their top faces; switched off, their shapes leave at once and the
// body falls through.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Runtime/Dynamics/RaycastHit.h"
#include "Runtime/Geometry/Ray.h"
#include "Runtime/Misc/PhysicsHelpers.h"
#include "Runtime/Animation/AnimatorMoveData.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Physics/CharacterController.h"
#include "Runtime/Physics/Cloth.h"
#include "Runtime/SkinnedMesh/SkinnedMeshRenderer.h"
#include "Runtime/Physics/Joint.h"
#include "Runtime/Physics/MeshCollider.h"
#include "tests/artifacts/generated/common/runtime/BindingsFixture.h"
#include "tests/support/PhysicsMeshes.h"
#include "Runtime/Player/TimeManager.h"
#include "tests/support/PhysicsScenes.h"
#include "tests/support/SceneBuilder.h"

namespace binding_tests
{
namespace
{
class ColliderCallsTest : public BindingsTest
{
protected:
    void SetUp() override
    {
        BindingsTest::SetUp();
        orvex::test::InstallPhysicsManager(0.02f);
    }
    void TearDown() override
    {
        BindingsTest::TearDown();
        SetManagerInContext(kPhysicsManager, nullptr);
    }
    void (*const setEnabled)(ScriptingObjectPtr, ScriptingBool) =
        Bound<void (*)(ScriptingObjectPtr, ScriptingBool)>("OrvexEngine.Collider::set_enabled(System.Boolean)");
};

TEST_F(ColliderCallsTest, FoundAndLostTogglesCatchAndDropABody)
{
    GameObject& model = orvex::test::MakeGameObject("model");
    Transform* modelTransform = model.QueryComponent<Transform>();
    std::vector<BoxCollider*> boxes;
    for (float x : {-1.0f, 0.0f, 1.0f})
    {
        GameObject& part = orvex::test::MakeGameObject("part", modelTransform);
        part.QueryComponent<Transform>()->SetPosition(Vector3f(x, 0, 0));
        BoxCollider& box = *static_cast<BoxCollider*>(AddComponent(part, BoxCollider::kClassID));
        setEnabled(WrapperOf(box), 0);  // the handler's start: target not found
        ASSERT_EQ(nullptr, box.GetShape());
        boxes.push_back(&box);
    }
    GameObject& ball = orvex::test::MakeGameObject("ball");
    ball.QueryComponent<Transform>()->SetPosition(Vector3f(0.2f, 3.0f, 0));
    AddComponent(ball, SphereCollider::kClassID);
    AddComponent(ball, Rigidbody::kClassID);

    for (BoxCollider* box : boxes)
        setEnabled(WrapperOf(*box), 1);
    for (BoxCollider* box : boxes)
        EXPECT_NE(nullptr, box->GetShape());
    orvex::test::StepPhysics(150);
    const Vector3f rested = ball.QueryComponent<Transform>()->GetPosition();
    EXPECT_NEAR(1.0f, rested.y, 0.02f) << "on the top face (0.5) by its radius (0.5)";

    for (BoxCollider* box : boxes)
        setEnabled(WrapperOf(*box), 0);
    for (BoxCollider* box : boxes)
        EXPECT_EQ(nullptr, box->GetShape()) << "gone at once";
    orvex::test::StepPhysics(30);
    EXPECT_LT(ball.QueryComponent<Transform>()->GetPosition().y, 0.0f) << "nothing holds it now";

    // A destroyed collider's wrapper raises before anything happens.
    ScriptingObjectPtr gone = WrapperOf(*boxes[0]);
    DestroyObjectChecked(boxes[0]);
    EXPECT_EQ(kNullReference, Raised([&] { setEnabled(gone, 1); }));
}

// A script hands a mesh collider its mesh: the shape is built from it at once
// (a disabled collider only keeps it), and no mesh means no shape.
TEST_F(ColliderCallsTest, ASharedMeshFromAScriptBuildsTheMeshShape)
{
    auto setSharedMesh = Bound<void (*)(ScriptingObjectPtr, ScriptingObjectPtr)>(
        "OrvexEngine.MeshCollider::set_sharedMesh(OrvexEngine.Mesh)");
    Mesh& cube = orvex::test::MakeCubeMesh();
    GameObject& crate = orvex::test::MakeGameObject("crate");
    auto& collider = *static_cast<MeshCollider*>(AddComponent(crate, MeshCollider::kClassID));
    EXPECT_EQ(nullptr, collider.GetShape()) << "no mesh yet";
    setSharedMesh(WrapperOf(collider), WrapperOf(cube));
    ASSERT_NE(nullptr, collider.GetShape());
    RaycastHit hit;
    ASSERT_TRUE(GetPhysicsManager().Raycast(Ray(Vector3f(0.1f, 5, 0.2f), Vector3f(0, -1, 0)), 10.0f, ~0u, hit));
    EXPECT_NEAR(0.5f, hit.point.y, 1e-4f);
    EXPECT_EQ(&collider, hit.collider);

    setSharedMesh(WrapperOf(collider), nullptr);
    EXPECT_EQ(nullptr, collider.GetShape());
    collider.SetEnabled(false);
    setSharedMesh(WrapperOf(collider), WrapperOf(cube));
    EXPECT_EQ(nullptr, collider.GetShape()) << "disabled: only kept";
    collider.SetEnabled(true);
    EXPECT_NE(nullptr, collider.GetShape());
}

// The main road's mouse ray: a body fallen onto the tracked model's
// colliders rests there, and the camera's mouse cast ("OrvexEngine.Camera::
// INTERNAL_CALL_RaycastTry") through the engine's own ray-cast service
// answers the body's game object, not its collider's child.
TEST_F(ColliderCallsTest, TheMouseRayFindsTheRestedBody)
{
    typedef ScriptingObjectPtr (*CameraCast)(ScriptingObjectPtr, const Ray*, float, int32_t);
    const auto cast = Bound<CameraCast>(
        "OrvexEngine.Camera::INTERNAL_CALL_RaycastTry(OrvexEngine.Camera,OrvexEngine.Ray&,System.Single,System.Int32)");
    ASSERT_NE(nullptr, GetIRaycast()) << "the physics module's ray casts";
    GameObject& model = orvex::test::MakeGameObject("model");
    BoxCollider& floor = *static_cast<BoxCollider*>(AddComponent(model, BoxCollider::kClassID));
    floor.SetSize(Vector3f(4, 1, 4));
    setEnabled(WrapperOf(floor), 0);
    setEnabled(WrapperOf(floor), 1);  // the target found
    GameObject& body = orvex::test::MakeGameObject("body");
    body.QueryComponent<Transform>()->SetPosition(Vector3f(0.3f, 3.0f, 0));
    AddComponent(body, Rigidbody::kClassID);
    GameObject& shell = orvex::test::MakeGameObject("shell", body.QueryComponent<Transform>());
    AddComponent(shell, SphereCollider::kClassID);
    orvex::test::StepPhysics(150);
    EXPECT_NEAR(1.0f, body.QueryComponent<Transform>()->GetPosition().y, 0.02f) << "rested on the top face";

    Camera& camera = orvex::test::MakeCamera("camera");
    camera.SetCullingMask(~0u);
    camera.SetEventMask(~0u);
    const Vector3f rested = body.QueryComponent<Transform>()->GetPosition();
    const Ray mouse(Vector3f(rested.x, 10, rested.z), Vector3f(0, -1, 0));
    EXPECT_EQ(WrapperOf(body), cast(WrapperOf(camera), &mouse, 100.0f, -1));
    const Ray beside(Vector3f(rested.x + 1.5f, 10, rested.z), Vector3f(0, -1, 0));
    EXPECT_EQ(WrapperOf(model), cast(WrapperOf(camera), &beside, 100.0f, -1)) << "the floor beside it";
}

// The main road's messages, heard by scripts through the physics module: a
// body falls through a trigger volume onto the tracked model's colliders
// (switched on from managed code). The volume and the body each hear the
// trigger's enter, stays and exit with the other's collider; the landing
// sends "OnCollisionEnter" to both sides, one after the other, each with the
// other side's collider and the contact normal as seen from its own side;
// stays follow while it rests. Switched off, the colliders' shapes leave
// without an exit and the body falls.
TEST_F(ColliderCallsTest, ScriptsHearTheTriggerTheLandingAndTheRest)
{
    // Records "Class.Method" and then "<other's object> <normal's y sign>".
    const auto collision = [](MonoBehaviour*, const ScriptingArguments& arguments) -> ScriptingObjectPtr {
        const auto& fields = *ScriptingObjectGetDataAs<ScriptingCollision>(arguments.GetObject(0));
        const Object* other = ScriptingObjectGetCachedPtr(fields.second);
        std::string text = other != nullptr ? other->GetName() : "null";
        if (ScriptingArrayLength(fields.contacts) != 0)
            text += ScriptingArrayElement<ScriptingContactPoint>(fields.contacts, 0)->normal.y > 0 ? " up" : " down";
        Calls().push_back(text);
        return nullptr;
    };
    const auto trigger = [](MonoBehaviour*, const ScriptingArguments& arguments) -> ScriptingObjectPtr {
        const Object* other = ScriptingObjectGetCachedPtr(arguments.GetObject(0));
        Calls().push_back(other != nullptr ? other->GetName() : "null");
        return nullptr;
    };
    const ScriptingClassPtr collisionClass = EngineClass("Collision");
    const ScriptingClassPtr colliderClass = EngineClass("Collider");
    const ScriptingClassPtr listener =
        Script("Listener", {MethodSpec{"OnCollisionEnter", collision, {collisionClass}},
                            MethodSpec{"OnCollisionStay", collision, {collisionClass}},
                            MethodSpec{"OnCollisionExit", collision, {collisionClass}},
                            MethodSpec{"OnTriggerEnter", trigger, {colliderClass}},
                            MethodSpec{"OnTriggerStay", trigger, {colliderClass}},
                            MethodSpec{"OnTriggerExit", trigger, {colliderClass}}});

    GameObject& model = orvex::test::MakeGameObject("model");
    BoxCollider& floor = *static_cast<BoxCollider*>(AddComponent(model, BoxCollider::kClassID));
    floor.SetSize(Vector3f(4, 1, 4));
    AddScript(model, listener);
    setEnabled(WrapperOf(floor), 0);  // the handler's start: target not found
    GameObject& volume = orvex::test::MakeGameObject("volume");
    volume.QueryComponent<Transform>()->SetPosition(Vector3f(0, 2.5f, 0));
    BoxCollider& zone = *static_cast<BoxCollider*>(AddComponent(volume, BoxCollider::kClassID));
    zone.SetSize(Vector3f(4, 1, 4));
    zone.SetIsTrigger(true);
    AddScript(volume, listener);
    GameObject& ball = orvex::test::MakeGameObject("ball");
    ball.QueryComponent<Transform>()->SetPosition(Vector3f(0.2f, 4.0f, 0));
    AddComponent(ball, SphereCollider::kClassID);
    AddComponent(ball, Rigidbody::kClassID);
    AddScript(ball, listener);
    setEnabled(WrapperOf(floor), 1);  // the target found

    // Each step's calls, paired as (method, what it heard).
    const auto step = [] {
        Calls().clear();
        orvex::test::StepPhysics(1);
        std::vector<std::pair<std::string, std::string>> heard;
        for (size_t i = 0; i + 1 < Calls().size(); i += 2)
            heard.emplace_back(Calls()[i], Calls()[i + 1]);
        return heard;
    };
    typedef std::vector<std::pair<std::string, std::string>> Heard;
    std::vector<Heard> steps;
    for (int i = 0; i < 120; ++i)
        steps.push_back(step());
    const auto count = [&](const std::string& method, const std::string& other) {
        int n = 0;
        for (const Heard& heard : steps)
            n += int(std::count(heard.begin(), heard.end(), std::make_pair("Listener." + method, other)));
        return n;
    };
    // Each of the two objects hears the trigger once per step: enter, stays, exit.
    EXPECT_EQ(1, count("OnTriggerEnter", "ball"));
    EXPECT_EQ(1, count("OnTriggerEnter", "volume"));
    EXPECT_EQ(1, count("OnTriggerExit", "ball"));
    EXPECT_EQ(1, count("OnTriggerExit", "volume"));
    EXPECT_GE(count("OnTriggerStay", "ball"), 2) << "a pair that entered hears a stay in the same step";
    EXPECT_EQ(count("OnTriggerStay", "ball"), count("OnTriggerStay", "volume"));

    size_t landing = 0;
    while (landing < steps.size() &&
           std::none_of(steps[landing].begin(), steps[landing].end(),
                        [](const auto& call) { return call.first == "Listener.OnCollisionEnter"; }))
        ++landing;
    ASSERT_LT(landing, steps.size()) << "the ball lands";
    const Heard& enter = steps[landing];
    ASSERT_EQ(2u, enter.size()) << "one enter for each side, nothing else in that step";
    EXPECT_EQ("Listener.OnCollisionEnter", enter[1].first);
    EXPECT_EQ((std::set<std::string>{enter[0].second, enter[1].second}), (std::set<std::string>{"model up", "ball down"}))
        << "the ball hears the floor's normal pushing it up, the floor the ball's pressing down";
    EXPECT_EQ(1, count("OnCollisionEnter", "model up"));
    EXPECT_EQ(1, count("OnCollisionEnter", "ball down"));
    const Heard& resting = steps.back();
    ASSERT_EQ(2u, resting.size());
    EXPECT_EQ("Listener.OnCollisionStay", resting[0].first);
    EXPECT_EQ("Listener.OnCollisionStay", resting[1].first);
    EXPECT_NEAR(1.0f, ball.QueryComponent<Transform>()->GetPosition().y, 0.02f) << "rests on the top face";

    setEnabled(WrapperOf(floor), 0);  // the target lost
    for (int i = 0; i < 30; ++i)
        for (const auto& call : step())
            EXPECT_EQ(std::string::npos, call.first.find("OnCollision")) << "the floor's shape left: no report";
    EXPECT_LT(ball.QueryComponent<Transform>()->GetPosition().y, 0.0f) << "nothing holds it now";
}

// The road of a joint's break: a rope of four hinged links with a heavy body
// at its end, let go at 45 degrees, swings; at the bottom its tension passes
// the top joint's break force, the top link's script hears "OnJointBreak"
// with the force, the joint is gone and the rope falls free.
TEST_F(ColliderCallsTest, ARopeOfHingesSwingsAndItsTopJointBreaksWithTheForce)
{
    std::vector<float> heard;
    static std::vector<float>* listening = nullptr;
    listening = &heard;
    const ScriptingClassPtr rope = Script(
        "Rope", {MethodSpec{"OnJointBreak",
                            [](MonoBehaviour*, const ScriptingArguments& arguments) -> ScriptingObjectPtr {
                                listening->push_back(*static_cast<const float*>(arguments.GetPointer(0)));
                                return nullptr;
                            },
                            {&mrt::kSingleClass}}});
    const Vector3f pivot(0, 10, 0), down(0.70710678f, -0.70710678f, 0);
    std::vector<GameObject*> links;
    for (int i = 0; i < 5; ++i)
    {
        GameObject& link = orvex::test::MakeGameObject(i < 4 ? "link" : "weight");
        const Vector3f at = pivot + down * float(i + 1);
        link.QueryComponent<Transform>()->SetPosition(at);
        static_cast<BoxCollider*>(AddComponent(link, BoxCollider::kClassID))->SetSize(Vector3f(0.2f, 0.2f, 0.2f));
        auto& body = *static_cast<Rigidbody*>(AddComponent(link, Rigidbody::kClassID));
        body.SetMass(i < 4 ? 1.0f : 5.0f);
        auto& hinge = *static_cast<HingeJoint*>(AddComponent(link, HingeJoint::kClassID));
        hinge.SetAxis(Vector3f(0, 0, 1));
        if (i > 0)
            hinge.SetConnectedBody(links.back()->QueryComponent<Rigidbody>());
        else
            hinge.SetBreakForce(120);  // the rope hangs with 88 N; at the bottom of the swing it pulls about 140
        hinge.SetAnchor((i > 0 ? links.back()->QueryComponent<Transform>()->GetPosition() : pivot) - at);
        hinge.OnAfterLoad(0);
        links.push_back(&link);
    }
    AddScript(*links[0], rope);
    GameObject& weight = *links.back();

    float lowest = 100;
    int broke = -1;
    for (int i = 0; i < 150 && broke < 0; ++i)
    {
        orvex::test::StepPhysics(1);
        lowest = std::min(lowest, weight.QueryComponent<Transform>()->GetPosition().y);
        if (!heard.empty())
            broke = i;
    }
    ASSERT_EQ(1u, heard.size()) << "the top joint broke once";
    EXPECT_GT(heard[0], 120.0f) << "past its threshold";
    EXPECT_LT(heard[0], 160.0f);
    EXPECT_LT(weight.QueryComponent<Transform>()->GetPosition().x, 3.0f) << "it swung down before breaking";
    EXPECT_EQ(nullptr, links[0]->QueryComponent<HingeJoint>()) << "the broken joint is destroyed";
    EXPECT_NE(nullptr, links[1]->QueryComponent<HingeJoint>()) << "the other links hold";
    orvex::test::StepPhysics(50);
    EXPECT_LT(weight.QueryComponent<Transform>()->GetPosition().y, lowest - 2.0f) << "the rope falls free";
    EXPECT_EQ(1u, heard.size());
    listening = nullptr;
}
// Root motion as the animator hands it ("OnAnimatorMoveBuiltin", gravity
// weight 1) walks a character controller across the floor, up a low step
// and into a wall, where it stops; its script hears "OnControllerColliderHit"
// with the floor, the step and the wall and the wall's normal facing back.
TEST_F(ColliderCallsTest, RootMotionWalksAControllerUpAStepIntoAWallAndItsScriptHearsTheHits)
{
    static std::set<std::string>* touched = nullptr;
    static float wallNormalX = 0;
    std::set<std::string> names;
    touched = &names;
    const ScriptingClassPtr hitClass = EngineClass("ControllerColliderHit");
    ASSERT_NE(nullptr, hitClass);
    const ScriptingClassPtr walker = Script(
        "Walker", {MethodSpec{"OnControllerColliderHit",
                              [](MonoBehaviour*, const ScriptingArguments& arguments) -> ScriptingObjectPtr {
                                  const auto& hit =
                                      *ScriptingObjectGetDataAs<ScriptingControllerColliderHit>(arguments.GetObject(0));
                                  const Object* other = ScriptingObjectGetCachedPtr(hit.collider);
                                  const std::string name = other != nullptr ? other->GetName() : "null";
                                  touched->insert(name);
                                  if (name == "wall")
                                      wallNormalX = hit.normal.x;
                                  return nullptr;
                              },
                              {hitClass}}});
    const auto block = [](const char* name, const Vector3f& at, const Vector3f& size) {
        GameObject& object = orvex::test::MakeGameObject(name);
        object.QueryComponent<Transform>()->SetPosition(at);
        static_cast<BoxCollider*>(AddComponent(object, BoxCollider::kClassID))->SetSize(size);
    };
    block("floor", Vector3f(0, -0.5f, 0), Vector3f(40, 1, 40));
    block("step", Vector3f(3, 0.1f, 0), Vector3f(2, 0.2f, 4));
    block("wall", Vector3f(6.5f, 1, 0), Vector3f(1, 4, 4));
    GameObject& character = orvex::test::MakeGameObject("character");
    character.QueryComponent<Transform>()->SetPosition(Vector3f(0, 1.2f, 0));
    auto& controller = *static_cast<CharacterController*>(AddComponent(character, CharacterController::kClassID));
    controller.SetRadius(0.3f);
    controller.Create(nullptr);
    AddScript(character, walker);

    TimeManager& time = GetTimeManager();
    time.SetCaptureFramerate(50);
    time.Update();
    time.Update();
    AnimatorMoveData move;
    move.gravityWeight = 1;
    move.deltaPosition = Vector3f(0.06f, 0, 0);
    MessageData data;
    data.SetData(&move, MessageIdentifier::kParameterAnimatorMove);
    float highest = 0;
    for (int i = 0; i < 150; ++i)
    {
        move.applied = false;
        character.SendMessageToComponents(kMessageOnAnimatorMoveBuiltin, data);
        ASSERT_TRUE(move.applied);
        if (std::abs(character.QueryComponent<Transform>()->GetPosition().x - 3) < 0.5f)
            highest = std::max(highest, character.QueryComponent<Transform>()->GetPosition().y);
    }
    time.SetCaptureFramerate(0);
    EXPECT_NEAR(1.28f, highest, 0.01f) << "on the step: 0.2 up, standing on its skin";
    EXPECT_NEAR(6.0f - 0.3f - 0.08f, character.QueryComponent<Transform>()->GetPosition().x, 2e-3f) << "at the wall";
    EXPECT_EQ((std::set<std::string>{"floor", "step", "wall"}), names);
    EXPECT_LT(wallNormalX, -0.99f) << "the wall faces back along the walk";
    touched = nullptr;
}

// A cape skinned to a character's shoulders bone, its top row pinned: the
// player loop's cloth slot simulates it from the skin and writes it back
// into the renderer's vertices and bounds; carried forwards, it trails
// behind the shoulders but no further than its maxDistance.
TEST_F(ColliderCallsTest, ASkinnedCapeIsSimulatedAndWrittenBackIntoItsRenderer)
{
    constexpr int kSide = 6;
    std::vector<Vector3f> vertices;
    for (int r = 0; r < kSide; ++r)
        for (int c = 0; c < kSide; ++c)
            vertices.emplace_back(c * 0.2f - 0.5f, -r * 0.2f, 0);
    std::vector<uint16_t> indices;
    for (int r = 0; r + 1 < kSide; ++r)
        for (int c = 0; c + 1 < kSide; ++c)
        {
            const uint16_t a = static_cast<uint16_t>(r * kSide + c), b = static_cast<uint16_t>(a + 1),
                           d = static_cast<uint16_t>(a + kSide), e = static_cast<uint16_t>(d + 1);
            indices.insert(indices.end(), {a, d, b, b, d, e});
        }
    Mesh& mesh = orvex::test::MakeMesh("cape", vertices, {{0, indices}});
    SharedMeshData& shared = mesh.GetWritableSharedMeshData();
    Matrix4x4f identity;
    identity.SetIdentity();
    shared.bindPoses.push_back(identity);
    mesh.m_BoneNameHashes.resize_initialized(1, 0u);
    shared.skin.resize_initialized(vertices.size(), BoneInfluence{{1, 0, 0, 0}, {0, 0, 0, 0}});

    GameObject& character = orvex::test::MakeGameObject("character");
    character.QueryComponent<Transform>()->SetPosition(Vector3f(0, 2, 0));
    GameObject& shoulders = orvex::test::MakeGameObject("shoulders", character.QueryComponent<Transform>());
    auto& renderer = *static_cast<SkinnedMeshRenderer*>(AddComponent(character, SkinnedMeshRenderer::kClassID));
    renderer.GetBones().push_back(PPtr<Transform>(shoulders.QueryComponent<Transform>()));
    renderer.SetRootBone(PPtr<Transform>(shoulders.QueryComponent<Transform>()));
    renderer.SetQuality(1);
    renderer.SetSharedMesh(PPtr<Mesh>(&mesh));
    renderer.RendererBecameVisible();
    auto& cloth = *static_cast<Cloth*>(AddComponent(character, Cloth::kClassID));
    ASSERT_EQ(uint32_t(kSide * kSide), cloth.GetParticleCount());
    cloth.m_Coefficients.assign(cloth.GetParticleCount(), ClothConstrainCoefficients{0.5f, 3.4028235e38f});
    for (int c = 0; c < kSide; ++c)
        cloth.m_Coefficients[c].maxDistance = 0;
    cloth.m_Damping = 0.05f;  // so the swing settles
    cloth.Initialize();
    ASSERT_NE(nullptr, cloth.GetKitCloth());

    TimeManager& time = GetTimeManager();
    time.SetCaptureFramerate(50);
    time.Update();
    time.Update();
    const auto written = [&](int vertex) {
        const auto& bytes = renderer.GetSkinnedVertices();
        Vector3f v;
        std::memcpy(&v, bytes.data() + vertex * (bytes.size() / vertices.size()), sizeof(v));
        return v;
    };
    for (int frame = 0; frame < 150; ++frame)
    {
        // Carried forwards (+z, across the cape) at 2 m/s.
        character.QueryComponent<Transform>()->SetPosition(Vector3f(0, 2, 0.04f * frame));
        GetLateBehaviourManager().Update();
        GetPlayerLoopCallbacks().Run(kPhysicsClothUpdate);
    }
    time.SetCaptureFramerate(0);
    ASSERT_FALSE(renderer.GetSkinnedVertices().empty());
    EXPECT_EQ(vertices[2], written(2)) << "pinned: the skin exactly";
    const int bottom = (kSide - 1) * kSide + 2;
    const Vector3f trail = written(bottom) - vertices[bottom];
    EXPECT_LT(trail.z, -0.1f) << "the hem trails behind the shoulders";
    EXPECT_LE(Magnitude(trail), 0.5f + 1e-3f);
    EXPECT_NEAR(cloth.GetBoundsCenter().z - 0.04f * 149, renderer.GetStoredAABB().GetCenter().z, 1e-3f)
        << "the renderer's box is the cloth's, about the shoulders";
}
}
}
