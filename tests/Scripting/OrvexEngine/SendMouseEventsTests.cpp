// Mouse events to scripts: a scripted pointer and cameras over test natives
// under the exact signatures (what each camera sees, the hits of its ray
// casts and of its GUI layer), and target objects whose scripts record each
// message they get, frame by frame.
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Transform/Transform.h"
#include "Scripting/OrvexEngine/CameraDisplay.h"
#include "Scripting/OrvexEngine/SendMouseEvents.h"
#include "tests/artifacts/generated/common/runtime/BindingsFixture.h"

namespace send_mouse_events_tests
{
namespace oe = OrvexEngine;
using component_tests::Calls;
using component_tests::MethodSpec;

struct Pointer
{
    oe::Vector3 position{10, 10, 0};
    bool down = false;
    bool held = false;
} g_Pointer;

// What one camera sees this frame.
struct View
{
    oe::Rect pixelRect{0, 0, 100, 100};
    int32_t eventMask = -1;
    oe::CameraClearFlags clear = oe::CameraClearFlags::Skybox;
    oe::Vector3 direction{0, 0, 1};
    GameObject* hit3D = nullptr;
    GameObject* hit2D = nullptr;
    Component* element = nullptr;  // what its GUI layer hits
};
// Keyed by native camera; the cameras' wrappers are held by their objects.
std::map<Object*, View> g_Views;
std::vector<Object*> g_CameraOrder;
std::vector<float> g_Distances;

View& ViewOf(oe::Camera* camera)
{
    return g_Views.at(ScriptingObjectGetCachedPtr(camera));
}

oe::Vector3 MousePositionNative()
{
    return g_Pointer.position;
}
int32_t MouseButtonNative(int32_t button)
{
    return button == 0 && (g_Pointer.held || g_Pointer.down) ? 1 : 0;
}
int32_t MouseButtonDownNative(int32_t button)
{
    return button == 0 && g_Pointer.down ? 1 : 0;
}
int32_t CameraCountNative()
{
    return static_cast<int32_t>(g_CameraOrder.size());
}
int32_t AllCamerasNative(mrt::Array* cameras)
{
    for (size_t i = 0; i < g_CameraOrder.size(); ++i)
        reinterpret_cast<ScriptingObjectPtr*>(mrt::ArrayData(cameras))[i] = GetScriptingWrapper(g_CameraOrder[i]);
    return static_cast<int32_t>(g_CameraOrder.size());
}
mrt::Object* TargetTextureNative(oe::Camera*)
{
    return nullptr;
}
void PixelRectNative(oe::Camera* camera, oe::Rect* rect)
{
    *rect = ViewOf(camera).pixelRect;
}
int32_t EventMaskNative(oe::Camera* camera)
{
    return ViewOf(camera).eventMask;
}
int32_t CullingMaskNative(oe::Camera*)
{
    return -1;
}
int32_t ClearFlagsNative(oe::Camera* camera)
{
    return static_cast<int32_t>(ViewOf(camera).clear);
}
float NearNative(oe::Camera*)
{
    return 1;
}
float FarNative(oe::Camera*)
{
    return 21;
}
oe::Ray ScreenPointToRayNative(oe::Camera* camera, oe::Vector3* position)
{
    return oe::Ray{{position->x, position->y, 0}, ViewOf(camera).direction};
}
mrt::Object* RaycastNative(oe::Camera* camera, oe::Ray*, float distance, int32_t)
{
    g_Distances.push_back(distance);
    GameObject* hit = ViewOf(camera).hit3D;
    return hit != nullptr ? GetScriptingWrapper(hit) : nullptr;
}
mrt::Object* Raycast2DNative(oe::Camera* camera, oe::Ray*, float, int32_t)
{
    GameObject* hit = ViewOf(camera).hit2D;
    return hit != nullptr ? GetScriptingWrapper(hit) : nullptr;
}
mrt::Object* HitTestNative(mrt::Object* layer, oe::Vector3*)
{
    Component* owner = static_cast<Component*>(ScriptingObjectGetCachedPtr(layer));
    for (auto& [camera, view] : g_Views)
    {
        if (static_cast<Component*>(camera)->GetGameObjectPtr() == owner->GetGameObjectPtr())
            return view.element != nullptr ? GetScriptingWrapper(view.element) : nullptr;
    }
    return nullptr;
}

class SendMouseEventsTest : public binding_tests::BindingsTest
{
protected:
    void SetUp() override
    {
        BindingsTest::SetUp();
        // What earlier tests left: their cameras (destroyed with their scenes),
        // the pointer, and the hits the class keeps from frame to frame.
        g_Pointer = Pointer{};
        g_Views.clear();
        g_CameraOrder.clear();
        g_Distances.clear();
        binding_tests::ResetClassStatics(oe::SendMouseEvents::kClassDef);
        const std::pair<const char*, const void*> natives[] = {
            {"OrvexEngine.Input::get_mousePosition()", reinterpret_cast<const void*>(&MousePositionNative)},
            {"OrvexEngine.Input::GetMouseButton(System.Int32)", reinterpret_cast<const void*>(&MouseButtonNative)},
            {"OrvexEngine.Input::GetMouseButtonDown(System.Int32)",
             reinterpret_cast<const void*>(&MouseButtonDownNative)},
            {"OrvexEngine.Camera::get_allCamerasCount()", reinterpret_cast<const void*>(&CameraCountNative)},
            {"OrvexEngine.Camera::GetAllCameras(OrvexEngine.Camera[])", reinterpret_cast<const void*>(&AllCamerasNative)},
            {"OrvexEngine.Camera::get_targetTexture()", reinterpret_cast<const void*>(&TargetTextureNative)},
            {"OrvexEngine.Camera::INTERNAL_get_pixelRect(OrvexEngine.Rect&)",
             reinterpret_cast<const void*>(&PixelRectNative)},
            {"OrvexEngine.Camera::get_eventMask()", reinterpret_cast<const void*>(&EventMaskNative)},
            {"OrvexEngine.Camera::get_cullingMask()", reinterpret_cast<const void*>(&CullingMaskNative)},
            {"OrvexEngine.Camera::get_clearFlags()", reinterpret_cast<const void*>(&ClearFlagsNative)},
            {"OrvexEngine.Camera::get_nearClipPlane()", reinterpret_cast<const void*>(&NearNative)},
            {"OrvexEngine.Camera::get_farClipPlane()", reinterpret_cast<const void*>(&FarNative)},
            {"OrvexEngine.Camera::INTERNAL_CALL_ScreenPointToRay(OrvexEngine.Camera,OrvexEngine.Vector3&)",
             reinterpret_cast<const void*>(&ScreenPointToRayNative)},
            {"OrvexEngine.Camera::INTERNAL_CALL_RaycastTry(OrvexEngine.Camera,OrvexEngine.Ray&,System.Single,"
             "System.Int32)",
             reinterpret_cast<const void*>(&RaycastNative)},
            {"OrvexEngine.Camera::INTERNAL_CALL_RaycastTry2D(OrvexEngine.Camera,OrvexEngine.Ray&,System.Single,"
             "System.Int32)",
             reinterpret_cast<const void*>(&Raycast2DNative)},
            {"OrvexEngine.GUILayer::INTERNAL_CALL_HitTest(OrvexEngine.GUILayer,OrvexEngine.Vector3&)",
             reinterpret_cast<const void*>(&HitTestNative)},
        };
        for (const auto& [signature, function] : natives)
            AddInternalCall(signature, function);
    }

    // A camera last in the list, seeing what view says.
    View& AddCamera(bool guiLayer = false)
    {
        GameObject& holder = orvex::test::MakeGameObject("camera");
        std::string error;
        Component* camera = AddComponent(holder, ClassNameToID("Camera"), nullptr, &error);
        EXPECT_NE(nullptr, camera) << error;
        if (guiLayer)
        {
            EXPECT_NE(nullptr, AddComponent(holder, ClassNameToID("GUILayer"), nullptr, &error)) << error;
        }
        g_CameraOrder.push_back(camera);
        return g_Views[camera];
    }
    // An object whose script records the seven messages as "<name>.<message>".
    static GameObject& Target(const char* name)
    {
        std::vector<MethodSpec> methods;
        for (const char* message : {"OnMouseEnter", "OnMouseOver", "OnMouseExit", "OnMouseDown", "OnMouseDrag",
                                    "OnMouseUp", "OnMouseUpAsButton"})
            methods.push_back(MethodSpec{message});
        GameObject& object = orvex::test::MakeGameObject(name);
        AddScript(object, Script(name, methods));
        return object;
    }
    // One frame: the pointer as given, then what the scripts heard.
    static std::vector<std::string> Frame(bool down, bool held, int32_t mouseUsed = 0)
    {
        g_Pointer.down = down;
        g_Pointer.held = held;
        Calls().clear();
        oe::SendMouseEvents::DoSendMouseEvents(mouseUsed, 1);
        return Calls();
    }
};
using Heard = std::vector<std::string>;

TEST_F(SendMouseEventsTest, PressAndReleaseOverOneObjectIsAButtonPressADragElsewhereIsNot)
{
    GameObject& a = Target("A");
    GameObject& b = Target("B");
    View& view = AddCamera();
    view.hit3D = &a;
    EXPECT_EQ((Heard{"A.OnMouseEnter", "A.OnMouseOver"}), Frame(false, false));
    EXPECT_EQ((Heard{"A.OnMouseDown", "A.OnMouseOver"}), Frame(true, true));
    EXPECT_EQ((Heard{"A.OnMouseUpAsButton", "A.OnMouseUp", "A.OnMouseOver"}), Frame(false, false));

    // Pressed on A, dragged to B, released there.
    EXPECT_EQ((Heard{"A.OnMouseDown", "A.OnMouseOver"}), Frame(true, true));
    view.hit3D = &b;
    EXPECT_EQ((Heard{"A.OnMouseDrag", "A.OnMouseExit", "B.OnMouseEnter", "B.OnMouseOver"}), Frame(false, true));
    EXPECT_EQ((Heard{"A.OnMouseUp", "B.OnMouseOver"}), Frame(false, false));
    view.hit3D = nullptr;
    EXPECT_EQ((Heard{"B.OnMouseExit"}), Frame(false, false));
    EXPECT_EQ(Heard{}, Frame(false, false));
}

// The last camera in list order that sees the pointer decides each channel;
// a depth-only one lets an earlier camera's hit stand, one clearing to a
// colour hides it. A camera the pointer is outside of takes no part.
TEST_F(SendMouseEventsTest, LaterCamerasDecideUnlessTheyClearOnlyDepth)
{
    GameObject& a = Target("A");
    GameObject& b = Target("B");
    AddCamera().hit2D = &a;
    View& later = AddCamera();
    later.clear = oe::CameraClearFlags::Depth;
    EXPECT_EQ((Heard{"A.OnMouseEnter", "A.OnMouseOver"}), Frame(false, false));
    later.clear = oe::CameraClearFlags::SolidColor;
    EXPECT_EQ((Heard{"A.OnMouseExit"}), Frame(false, false));
    later.hit2D = &b;
    later.pixelRect = oe::Rect{50, 50, 10, 10};
    EXPECT_EQ((Heard{"A.OnMouseEnter", "A.OnMouseOver"}), Frame(false, false));
    later.pixelRect = oe::Rect{0, 0, 100, 100};
    EXPECT_EQ((Heard{"A.OnMouseExit", "B.OnMouseEnter", "B.OnMouseOver"}), Frame(false, false));
}

// When the GUI took the pointer every channel is empty: the hovered object
// is left and a held press ends without counting as a button press.
TEST_F(SendMouseEventsTest, APointerTheGUIUsedHitsNothing)
{
    GameObject& a = Target("A");
    AddCamera().hit3D = &a;
    Frame(true, true);
    EXPECT_EQ((Heard{"A.OnMouseDrag", "A.OnMouseExit"}), Frame(false, true, 1));
    EXPECT_EQ((Heard{"A.OnMouseUp"}), Frame(false, false, 1));
}

// A camera with event mask 0 casts no rays but its GUI layer still hits; a
// ray parallel to the screen searches without limit, else as far as the
// clip planes reach along it.
TEST_F(SendMouseEventsTest, TheGUIChannelIgnoresTheEventMaskAndRayLengthsFollowTheDirection)
{
    GameObject& a = Target("A");
    GameObject& b = Target("B");
    View& layered = AddCamera(true);
    layered.eventMask = 0;
    layered.hit3D = &a;
    layered.element = b.GetTransformComponent();
    EXPECT_EQ((Heard{"B.OnMouseEnter", "B.OnMouseOver"}), Frame(false, false));
    EXPECT_TRUE(g_Distances.empty());

    layered.eventMask = -1;
    layered.direction = oe::Vector3{1, 0, 0};
    Frame(false, false);
    layered.direction = oe::Vector3{0, 0.6f, -0.5f};
    Frame(false, false);
    ASSERT_EQ(2u, g_Distances.size());
    EXPECT_EQ(std::numeric_limits<float>::infinity(), g_Distances[0]);
    EXPECT_FLOAT_EQ(40.0f, g_Distances[1]);
}

TEST_F(SendMouseEventsTest, HitsCompareAsEngineObjectsSoADestroyedTargetIsNone)
{
    GameObject& a = Target("A");
    View& view = AddCamera();
    view.hit3D = &a;
    Frame(false, false);
    const oe::SendMouseEvents::HitInfo last =
        reinterpret_cast<oe::SendMouseEvents::HitInfo*>(mrt::ArrayData(oe::SendMouseEvents::GetStatics().m_LastHit))[1];
    EXPECT_TRUE(oe::SendMouseEvents::HitInfo::op_Implicit(last));
    EXPECT_FALSE(oe::SendMouseEvents::HitInfo::op_Implicit(oe::SendMouseEvents::HitInfo{}));
    view.hit3D = nullptr;
    DestroyObjectChecked(&a);
    // The stored hit now has no target: no exit goes to a destroyed object.
    EXPECT_FALSE(oe::SendMouseEvents::HitInfo::op_Implicit(last));
    EXPECT_TRUE(oe::SendMouseEvents::HitInfo::Compare(last, oe::SendMouseEvents::HitInfo{nullptr, last.camera}));
    EXPECT_FALSE(oe::SendMouseEvents::HitInfo::Compare(last, oe::SendMouseEvents::HitInfo{}));
    EXPECT_EQ(Heard{}, Frame(false, false));
    EXPECT_NE("", binding_tests::Raised([] { oe::SendMouseEvents::HitInfo{}.SendMessage(mrt::StringNew("OnMouseUp")); }));
}
}
