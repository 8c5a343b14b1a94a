// The calls of Camera: settings, conversions, the listed, main and current
// cameras, a render on demand, the mouse-event ray casts; and the GUI
// layer's hit test.
#include <cmath>
#include <functional>
#include <iterator>
#include <vector>

#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/Dynamics/RaycastHit.h"
#include "Runtime/Geometry/Ray.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Player/ModuleInterfaceRegistry.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture2D.h"
#include "tests/artifacts/generated/common/runtime/BindingsFixture.h"
#include "tests/support/SceneBuilder.h"
#include "tests/support/TransferRoundTrip.h"

namespace binding_tests
{
namespace
{
// The comma expression runs the registration during static initialization, before any test body
// starts; two of the tests below make RenderTexture objects.
const bool g_CameraTextureClassesRegistered = (RegisterTextureClasses(), true);

// Both mouse casts share this shape, 3D and 2D: camera wrapper, ray by pointer, distance, layer
// argument. The result is a game object's wrapper or null.
typedef ScriptingObjectPtr (*CameraCast)(ScriptingObjectPtr, const Ray*, float, int32_t);

// A physics module of both kinds that records its casts and, when told to,
// hits a collider whose object is another game object (as a collider under
// a rigid body would be).
struct RecordingPhysics : IRaycast, IPhysics2D
{
    // Record fills hit.collider in place here, so on a miss the caller's value stays as it was.
    bool Raycast(const Ray& ray, float distance, uint32_t layers, RaycastHit& hit) override
    {
        return Record(ray, distance, layers, hit.collider);
    }
    // The distance comes last in the 2D interface but second in Record, so the arguments are
    // reordered.
    bool IntersectRay(const Ray& ray, uint32_t layers, RaycastHit2D& hit, float distance) override
    {
        // The hit names the collider object by the 2D hit's own type.
        Object* hitCollider = nullptr;
        // Record takes an Object*&, which cannot bind to the hit's Collider2D* field, hence the
        // local. It starts null, so a 2D miss stores null in the hit.
        const bool hitOne = Record(ray, distance, layers, hitCollider);
        // The pointer need not be a real Collider2D; the tests use a game object. This module does
        // not dereference it, and GetHitGameObject casts it back to Object* before comparing.
        hit.collider = reinterpret_cast<Collider2D*>(hitCollider);
        return hitOne;
    }
    // A hit on the configured collider is answered with body, a separate object, so a test can
    // tell which of the two a cast returned.
    GameObject* GetHitGameObject(const RaycastHit& hit) override { return hit.collider == collider ? body : nullptr; }
    GameObject* GetHitGameObject(const RaycastHit2D& hit) override
    {
        return reinterpret_cast<Object*>(hit.collider) == collider ? body : nullptr;
    }

    // Shared by both interfaces, so one set of fields serves either module. The ray itself does
    // not decide the outcome: with a collider set each cast hits, without one each misses.
    bool Record(const Ray& ray, float distance, uint32_t layers, Object*& hitCollider)
    {
        // Counted before the outcome is known, so misses count too and zero means that the module
        // was not asked.
        ++casts;
        lastRay = ray;
        lastDistance = distance;
        lastLayers = layers;
        if (collider != nullptr)
            hitCollider = collider;
        return collider != nullptr;
    }

    int casts = 0;
    Ray lastRay;
    float lastDistance = 0.0f;
    uint32_t lastLayers = 0;
    // Neither this nor body is owned; the test keeps the objects alive while it casts.
    Object* collider = nullptr;
    GameObject* body = nullptr;
};

// A camera off any game object that records how it was drawn.
class RecordingCamera : public Camera
{
public:
    // Draws nothing. It keeps the flags of each call, so the vector's length also tells how often
    // the camera was rendered.
    void Render(CameraCullOutput&, int renderFlags) override
    {
        renders.push_back(renderFlags);
        // Has to be read inside the call: once the render returns, the registry names the previous
        // camera again.
        currentWhileRendering = GetCameraRegistry()->GetCurrentCamera();
    }
    std::vector<int> renders;
    Camera* currentWhileRendering = nullptr;
};

// Tests replace the process-wide ray-cast modules with ones on their own stack, so the fixture
// saves both pointers and puts them back.
class CameraCallsTest : public BindingsTest
{
protected:
    // The process's own ray-cast modules (the physics module's, when linked) come back after each test.
    void SetUp() override
    {
        BindingsTest::SetUp();
        previousRaycast = GetIRaycast();
        previousPhysics2D = GetIPhysics2D();
    }
    void TearDown() override
    {
        // TearDown also runs when a failed ASSERT has left the test early. Restoring first means
        // the scene's clean-up does not run with a pointer to a module that died with the test's
        // stack frame.
        SetIRaycast(previousRaycast);
        SetIPhysics2D(previousPhysics2D);
        BindingsTest::TearDown();
    }
    IRaycast* previousRaycast = nullptr;
    IPhysics2D* previousPhysics2D = nullptr;
    // Makes a managed Camera[] with each element set to fill. A non-null fill lets a test see
    // which elements a call overwrote and which it left.
    static ScriptingArrayPtr CameraArray(size_t length, ScriptingObjectPtr fill)
    {
        ScriptingArrayPtr array = ScriptingArrayNew(EngineClass("Camera"), sizeof(void*), static_cast<int64_t>(length));
        for (size_t i = 0; i < length; ++i)
            ScriptingArraySetRef(array, i, fill);
        return array;
    }
    // Copies the references out, so arrays compare by the identity and order of their wrappers.
    static std::vector<ScriptingObjectPtr> Elements(ScriptingArrayPtr array)
    {
        std::vector<ScriptingObjectPtr> elements;
        for (uint32_t i = 0; i < ScriptingArrayLength(array); ++i)
            elements.push_back(ScriptingArrayGetRef(array, i));
        return elements;
    }
};

// Bound throws for a signature with no registered call, so a missing binding fails the test before
// the camera is made. The INTERNAL_ calls pass structs by pointer, the others pass plain values.
TEST_F(CameraCallsTest, SettingsRoundTripAndMarkTheProjection)
{
    const auto getNear = Bound<float (*)(ScriptingObjectPtr)>("OrvexEngine.Camera::get_nearClipPlane()");
    const auto setNear = Bound<void (*)(ScriptingObjectPtr, float)>("OrvexEngine.Camera::set_nearClipPlane(System.Single)");
    const auto getFar = Bound<float (*)(ScriptingObjectPtr)>("OrvexEngine.Camera::get_farClipPlane()");
    const auto setFar = Bound<void (*)(ScriptingObjectPtr, float)>("OrvexEngine.Camera::set_farClipPlane(System.Single)");
    const auto getMask = Bound<int32_t (*)(ScriptingObjectPtr)>("OrvexEngine.Camera::get_cullingMask()");
    const auto setMask = Bound<void (*)(ScriptingObjectPtr, int32_t)>("OrvexEngine.Camera::set_cullingMask(System.Int32)");
    const auto getEventMask = Bound<int32_t (*)(ScriptingObjectPtr)>("OrvexEngine.Camera::get_eventMask()");
    const auto getClear = Bound<int32_t (*)(ScriptingObjectPtr)>("OrvexEngine.Camera::get_clearFlags()");
    const auto setOrtho = Bound<void (*)(ScriptingObjectPtr, ScriptingBool)>(
        "OrvexEngine.Camera::set_orthographic(System.Boolean)");
    const auto setSize = Bound<void (*)(ScriptingObjectPtr, float)>(
        "OrvexEngine.Camera::set_orthographicSize(System.Single)");
    const auto setAspect = Bound<void (*)(ScriptingObjectPtr, float)>("OrvexEngine.Camera::set_aspect(System.Single)");
    const auto getRect = Bound<void (*)(ScriptingObjectPtr, Rectf*)>("OrvexEngine.Camera::INTERNAL_get_rect(OrvexEngine.Rect&)");
    const auto setRect = Bound<void (*)(ScriptingObjectPtr, const Rectf*)>(
        "OrvexEngine.Camera::INTERNAL_set_rect(OrvexEngine.Rect&)");
    const auto getPixelRect = Bound<void (*)(ScriptingObjectPtr, Rectf*)>(
        "OrvexEngine.Camera::INTERNAL_get_pixelRect(OrvexEngine.Rect&)");
    const auto getProjection = Bound<void (*)(ScriptingObjectPtr, Matrix4x4f*)>(
        "OrvexEngine.Camera::INTERNAL_get_projectionMatrix(OrvexEngine.Matrix4x4&)");
    const auto setProjection = Bound<void (*)(ScriptingObjectPtr, const Matrix4x4f*)>(
        "OrvexEngine.Camera::INTERNAL_set_projectionMatrix(OrvexEngine.Matrix4x4&)");

    Camera& camera = orvex::test::MakeCamera("camera");
    ScriptingObjectPtr self = WrapperOf(camera);
    ASSERT_NE(nullptr, self);

    // Both values are exact in binary floating point, so plain equality is enough after the round
    // trip.
    setNear(self, 0.5f);
    setFar(self, 250.0f);
    EXPECT_EQ(0.5f, getNear(self));
    EXPECT_EQ(250.0f, getFar(self));
    // All bits set crosses the boundary as signed -1 and has to come back unchanged. The next mask
    // is checked on the native side, where it is unsigned.
    setMask(self, -1);
    EXPECT_EQ(-1, getMask(self));
    setMask(self, 0x0F);
    EXPECT_EQ(0x0Fu, camera.GetCullingMask());
    // The event mask and the clear flags are set natively, so here the getters are tested without
    // their setters.
    camera.SetEventMask(0x30);
    EXPECT_EQ(0x30, getEventMask(self));
    camera.SetClearFlags(Camera::kClearDepthOnly);
    EXPECT_EQ(3, getClear(self));

    // The viewport re-derives an implicit aspect, but not one set by hand.
    const Rectf window = GetCameraRegistry()->GetWindowRect();
    // The expected aspect below divides by this height.
    ASSERT_GT(window.height, 0.0f);
    const Rectf half(0.0f, 0.0f, 0.5f, 1.0f);
    setRect(self, &half);
    Rectf rect;
    getRect(self, &rect);
    EXPECT_EQ(half, rect);
    // With an 800 by 600 window, half the width gives 400 / 600, about 0.667.
    EXPECT_FLOAT_EQ(window.width * 0.5f / window.height, camera.GetAspect());
    Rectf pixels;
    getPixelRect(self, &pixels);
    EXPECT_EQ(Rectf(0.0f, 0.0f, window.width * 0.5f, window.height), pixels);
    setAspect(self, 2.0f);
    const Rectf full(0.0f, 0.0f, 1.0f, 1.0f);
    setRect(self, &full);
    // Had the aspect still been implicit, the full viewport would have made it the window's width
    // over height.
    EXPECT_EQ(2.0f, camera.GetAspect());

    // Each setter marks the projection, which the getter recomputes.
    setOrtho(self, 1);
    // The size is half the view's height, so the vertical scale is 1 / 2. The horizontal one also
    // divides by the aspect of 2 set above: 1 / (2 * 2) = 0.25.
    setSize(self, 2.0f);
    Matrix4x4f projection;
    getProjection(self, &projection);
    EXPECT_FLOAT_EQ(1.0f / (2.0f * 2.0f), projection.Get(0, 0));
    EXPECT_FLOAT_EQ(1.0f / 2.0f, projection.Get(1, 1));
    // With aspect 1 the horizontal scale becomes 1 / (2 * 1) = 0.5. A matrix kept from the
    // previous read would still show 0.25.
    setAspect(self, 1.0f);
    getProjection(self, &projection);
    EXPECT_FLOAT_EQ(1.0f / 2.0f, projection.Get(0, 0));

    // A custom projection stays through later parameter changes.
    Matrix4x4f custom;
    custom.SetIdentity();
    custom.Get(0, 0) = 3.0f;
    // An entry off the diagonal, so a copy that swapped rows and columns would not match.
    custom.Get(1, 3) = 0.25f;
    setProjection(self, &custom);
    // A near plane change would alter a derived matrix; the comparison below expects all sixteen
    // entries of the custom one.
    setNear(self, 1.0f);
    getProjection(self, &projection);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(custom[i], projection[i]) << i;
}

TEST_F(CameraCallsTest, ConversionsBetweenWorldAndScreenMeet)
{
    const auto toScreen = Bound<Vector3f (*)(ScriptingObjectPtr, const Vector3f*)>(
        "OrvexEngine.Camera::INTERNAL_CALL_WorldToScreenPoint(OrvexEngine.Camera,OrvexEngine.Vector3&)");
    const auto toRay = Bound<Ray (*)(ScriptingObjectPtr, const Vector3f*)>(
        "OrvexEngine.Camera::INTERNAL_CALL_ScreenPointToRay(OrvexEngine.Camera,OrvexEngine.Vector3&)");
    // The camera stands at z = -5 and the point at z = 10, so the screen point's z is the distance
    // along the view: 10 - (-5) = 15.
    ScriptingObjectPtr self = WrapperOf(orvex::test::MakeCamera("camera", Vector3f(1.0f, 0.0f, -5.0f)));
    const Vector3f world(2.0f, 1.5f, 10.0f);
    const Vector3f screen = toScreen(self, &world);
    EXPECT_FLOAT_EQ(15.0f, screen.z) << "depth in front of the camera";
    const Ray ray = toRay(self, &screen);
    // The ray from that screen point passes through the world point.
    const Vector3f toPoint = world - ray.m_Origin;
    EXPECT_NEAR(1.0f, Magnitude(ray.m_Direction), 1e-5f);
    // For a unit direction the cross product's length is the point's distance from the ray's line.
    // Dividing by the distance from the origin gives the sine of the angle between them, so the
    // tolerance does not depend on scale.
    EXPECT_NEAR(0.0f, Magnitude(Cross(toPoint, ray.m_Direction)) / Magnitude(toPoint), 1e-4f);
}

TEST_F(CameraCallsTest, TargetTextureRoundTripsAndMovesTheCameraOffScreen)
{
    const auto getTarget = Bound<ScriptingObjectPtr (*)(ScriptingObjectPtr)>("OrvexEngine.Camera::get_targetTexture()");
    const auto setTarget = Bound<void (*)(ScriptingObjectPtr, ScriptingObjectPtr)>(
        "OrvexEngine.Camera::set_targetTexture(OrvexEngine.RenderTexture)");
    Camera& camera = orvex::test::MakeCamera("camera");
    ScriptingObjectPtr self = WrapperOf(camera);
    orvex::test::ScopedObject<RenderTexture> texture;
    ScriptingObjectPtr textureWrapper = WrapperOf(texture.object);
    // With a null wrapper the round trip below would look the same as clearing the target.
    ASSERT_NE(nullptr, textureWrapper);

    EXPECT_EQ(nullptr, getTarget(self));
    setTarget(self, textureWrapper);
    EXPECT_EQ(textureWrapper, getTarget(self));
    EXPECT_EQ(texture.object, camera.GetTargetTexture());
    // Setting a target moves the camera between the registry's two lists. It is the scene's sole
    // camera, so a count of one shows which list holds it.
    EXPECT_EQ(1u, GetCameraRegistry()->GetOffscreenCameras().size());
    setTarget(self, nullptr);
    EXPECT_EQ(nullptr, getTarget(self));
    EXPECT_EQ(1u, GetCameraRegistry()->GetOnscreenCameras().size());
}

TEST_F(CameraCallsTest, AllCamerasOnScreenFirstThenOffScreenThenNulls)
{
    const auto count = Bound<int32_t (*)()>("OrvexEngine.Camera::get_allCamerasCount()");
    const auto fill = Bound<int32_t (*)(ScriptingArrayPtr)>("OrvexEngine.Camera::GetAllCameras(OrvexEngine.Camera[])");
    EXPECT_EQ(0, count());
    // With no cameras an empty array is long enough, so nothing is raised.
    EXPECT_EQ(0, fill(CameraArray(0, nullptr)));

    // The cameras are made in the order later, offscreen, earlier, so creation order cannot pass
    // for the expected one: on-screen by rising depth (-1, then 1), then off-screen.
    Camera& later = orvex::test::MakeCamera("later");
    later.SetDepth(1.0f);
    Camera& offscreen = orvex::test::MakeCamera("offscreen");
    orvex::test::ScopedObject<RenderTexture> texture;
    offscreen.SetTargetTexture(texture.object);
    Camera& earlier = orvex::test::MakeCamera("earlier");
    earlier.SetDepth(-1.0f);
    const std::vector<ScriptingObjectPtr> listed = {WrapperOf(earlier), WrapperOf(later), WrapperOf(offscreen)};
    ASSERT_EQ(3, count());

    // Exactly long enough, and longer: the tail is cleared.
    ScriptingObjectPtr stale = WrapperOf(earlier);
    ScriptingArrayPtr exact = CameraArray(3, nullptr);
    EXPECT_EQ(3, fill(exact));
    EXPECT_EQ(listed, Elements(exact));
    // The five elements start as a live wrapper. The last two (5 - 3) can read null afterwards
    // only if the call wrote them.
    ScriptingArrayPtr longer = CameraArray(5, stale);
    EXPECT_EQ(3, fill(longer));
    std::vector<ScriptingObjectPtr> expected = listed;
    expected.insert(expected.end(), {nullptr, nullptr});
    EXPECT_EQ(expected, Elements(longer));

    // Refused arrays are left as they were.
    ScriptingArrayPtr shorter = CameraArray(2, stale);
    // Two elements for three cameras. Raised returns class and message together, so the wording is
    // part of the check.
    EXPECT_EQ("System.ArgumentException: Passed in array to fill with cameras is to small to hold the number of "
              "cameras. Use Camera.allCamerasCount to get the needed size.",
              Raised([&] { fill(shorter); }));
    // The outer parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ((std::vector<ScriptingObjectPtr>{stale, stale}), Elements(shorter));
    // The message here is "(null)", unlike kNullReference, whose message is empty.
    EXPECT_EQ("System.NullReferenceException: (null)", Raised([&] { fill(nullptr); }));
}

TEST_F(CameraCallsTest, MainIsTheFirstEnabledTaggedCameraAndCurrentIsTheRegistrys)
{
    const auto getMain = Bound<ScriptingObjectPtr (*)()>("OrvexEngine.Camera::get_main()");
    const auto getCurrent = Bound<ScriptingObjectPtr (*)()>("OrvexEngine.Camera::get_current()");
    Camera& untagged = orvex::test::MakeCamera("untagged");
    Camera& tagged = orvex::test::MakeCamera("tagged");
    // This tag makes the camera the answer of get_main, although the untagged one was made first.
    tagged.GetGameObject().SetTag(5);
    tagged.GetGameObject().OnAfterLoad(0);
    EXPECT_EQ(WrapperOf(tagged), getMain());
    tagged.SetEnabled(false);
    // The untagged camera is still enabled, but it is no fallback.
    EXPECT_EQ(nullptr, getMain());

    // The current camera is whatever the registry holds; nothing has to be rendering.
    GetCameraRegistry()->SetCurrentCamera(&untagged);
    EXPECT_EQ(WrapperOf(untagged), getCurrent());
    GetCameraRegistry()->SetCurrentCamera(nullptr);
    EXPECT_EQ(nullptr, getCurrent());
}

TEST_F(CameraCallsTest, RenderDrawsEvenADisabledCameraAsTheCurrentOne)
{
    const auto render = Bound<void (*)(ScriptingObjectPtr)>("OrvexEngine.Camera::Render()");
    Camera& previous = orvex::test::MakeCamera("previous");
    // Gives the registry a current camera beforehand, so the last check can tell restoring it from
    // merely clearing it.
    GetCameraRegistry()->SetCurrentCamera(&previous);
    orvex::test::OwnedObject<RecordingCamera> camera;
    camera->SetEnabled(false);
    render(WrapperOf(camera.object));
    // One element means one render, and its flags are 2 | 1 = 3.
    EXPECT_EQ((std::vector<int>{2 | 1}), camera->renders) << "the target set up, explicitly";
    EXPECT_EQ(camera.object, camera->currentWhileRendering);
    EXPECT_EQ(&previous, GetCameraRegistry()->GetCurrentCamera());
}

// Both casts: null without their module and for casts that cannot hit,
// without asking it; else a unit ray on the camera's event layers.
TEST_F(CameraCallsTest, MouseRaycastsThroughEachPhysicsModule)
{
    // Pairs each signature with the module slot it asks, so the same checks run for 3D and 2D.
    struct Case
    {
        const char* signature;
        std::function<void(RecordingPhysics*)> install;
    };
    const Case cases[] = {
        {"OrvexEngine.Camera::INTERNAL_CALL_RaycastTry(OrvexEngine.Camera,OrvexEngine.Ray&,System.Single,System.Int32)",
         [](RecordingPhysics* physics) { SetIRaycast(physics); }},
        {"OrvexEngine.Camera::INTERNAL_CALL_RaycastTry2D(OrvexEngine.Camera,OrvexEngine.Ray&,System.Single,System.Int32)",
         [](RecordingPhysics* physics) { SetIPhysics2D(physics); }},
    };
    Camera& camera = orvex::test::MakeCamera("camera");
    camera.SetCullingMask(0xFF);
    camera.SetEventMask(0x0F);
    ScriptingObjectPtr self = WrapperOf(camera);
    GameObject& colliderObject = orvex::test::MakeGameObject("collider");
    GameObject& body = orvex::test::MakeGameObject("body");

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.signature);
        // Both slots are emptied on each pass, so a linked physics module, or the one for the
        // other dimension, cannot answer.
        SetIRaycast(nullptr);
        SetIPhysics2D(nullptr);
        const auto cast = Bound<CameraCast>(c.signature);
        // The direction has length 2 on purpose, so the recorded ray shows whether it was
        // normalized.
        const Ray ray(Vector3f(1.0f, 2.0f, 3.0f), Vector3f(0.0f, 0.0f, 2.0f));
        EXPECT_EQ(nullptr, cast(self, &ray, 50.0f, -1)) << "no module";

        // A new module for each pass starts its count at zero.
        RecordingPhysics physics;
        c.install(&physics);
        // A direction of length 1e-6 is too short to count as one; the distances 0 and 1e-7 below
        // are refused in the same way.
        const Ray flat(Vector3f(1.0f, 2.0f, 3.0f), Vector3f(0.0f, 1e-6f, 0.0f));
        EXPECT_EQ(nullptr, cast(self, &ray, 0.0f, -1));
        EXPECT_EQ(nullptr, cast(self, &ray, 1e-7f, -1));
        EXPECT_EQ(nullptr, cast(self, &flat, 50.0f, -1));
        EXPECT_EQ(0, physics.casts);

        EXPECT_EQ(nullptr, cast(self, &ray, 50.0f, 0)) << "nothing hit";
        // The recorded fields mean something only after a cast, so the test stops here if none was
        // made.
        ASSERT_EQ(1, physics.casts);
        EXPECT_EQ(Vector3f(1.0f, 2.0f, 3.0f), physics.lastRay.m_Origin);
        EXPECT_EQ(Vector3f(0.0f, 0.0f, 1.0f), physics.lastRay.m_Direction);
        // The distance arrives as given: shortening the direction from 2 to 1 does not rescale it.
        EXPECT_EQ(50.0f, physics.lastDistance);
        // 0xFF & 0x0F is 0x0F, and clearing bit 2 (value 4) leaves 0x0B. The call passed 0 as its
        // layers, which would have left nothing.
        EXPECT_EQ(0x0Bu, physics.lastLayers) << "culling and event layers without layer 2; the argument is ignored";

        // From here the same module hits, with a collider and a body that are different game
        // objects.
        physics.collider = &colliderObject;
        physics.body = &body;
        EXPECT_EQ(WrapperOf(body), cast(self, &ray, 50.0f, 0)) << "the hit's object, not the collider";
        // The module dies at the end of this pass, so its pointer must leave the registry first.
        SetIRaycast(nullptr);
        SetIPhysics2D(nullptr);
    }
}

TEST_F(CameraCallsTest, AMissingCameraOrLayerRaisesNullReference)
{
    RecordingPhysics physics;
    SetIRaycast(&physics);
    Camera& camera = orvex::test::MakeCamera("gone");
    // The wrapper is taken while the camera lives. Destroying the game object then leaves a
    // managed object with no native camera behind it.
    ScriptingObjectPtr self = WrapperOf(camera);
    DestroyObjectChecked(&camera.GetGameObject());
    const Ray ray(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 1.0f));
    const Vector3f point(1.0f, 1.0f, 1.0f);
    Rectf rect;
    // One call of each kind: plain getter and setter, struct filled through a pointer, object
    // result, struct result, render, ray cast and the GUI layer's hit test.
    const std::function<void(ScriptingObjectPtr)> calls[] = {
        [](ScriptingObjectPtr c) { Bound<float (*)(ScriptingObjectPtr)>("OrvexEngine.Camera::get_nearClipPlane()")(c); },
        [](ScriptingObjectPtr c) {
            Bound<void (*)(ScriptingObjectPtr, int32_t)>("OrvexEngine.Camera::set_cullingMask(System.Int32)")(c, 1);
        },
        [&](ScriptingObjectPtr c) {
            Bound<void (*)(ScriptingObjectPtr, Rectf*)>("OrvexEngine.Camera::INTERNAL_get_pixelRect(OrvexEngine.Rect&)")(
                c, &rect);
        },
        [](ScriptingObjectPtr c) {
            Bound<ScriptingObjectPtr (*)(ScriptingObjectPtr)>("OrvexEngine.Camera::get_targetTexture()")(c);
        },
        [&](ScriptingObjectPtr c) {
            Bound<Vector3f (*)(ScriptingObjectPtr, const Vector3f*)>(
                "OrvexEngine.Camera::INTERNAL_CALL_WorldToScreenPoint(OrvexEngine.Camera,OrvexEngine.Vector3&)")(c, &point);
        },
        [](ScriptingObjectPtr c) { Bound<void (*)(ScriptingObjectPtr)>("OrvexEngine.Camera::Render()")(c); },
        [&](ScriptingObjectPtr c) {
            // The ray and distance are ones the module would be asked about, so the zero count at
            // the end shows that the camera is checked first.
            Bound<CameraCast>("OrvexEngine.Camera::INTERNAL_CALL_RaycastTry(OrvexEngine.Camera,OrvexEngine.Ray&,"
                              "System.Single,System.Int32)")(c, &ray, 10.0f, -1);
        },
        [&](ScriptingObjectPtr c) {
            // The hit test gets the same wrapper, although it belongs to a camera and not to a GUI
            // layer; what matters here is that no native object is behind it.
            Bound<ScriptingObjectPtr (*)(ScriptingObjectPtr, const Vector3f*)>(
                "OrvexEngine.GUILayer::INTERNAL_CALL_HitTest(OrvexEngine.GUILayer,OrvexEngine.Vector3&)")(c, &point);
        },
    };
    for (size_t i = 0; i < std::size(calls); ++i)
    {
        // A destroyed camera and a null reference must raise the same exception, with an empty
        // message.
        EXPECT_EQ(kNullReference, Raised([&] { calls[i](self); })) << i;
        EXPECT_EQ(kNullReference, Raised([&] { calls[i](nullptr); })) << i;
    }
    EXPECT_EQ(0, physics.casts);
}
}
}
