/*
 * Renders a camera and compares the recorded calls, to pin down the order of script messages and
 * managed events, with a replacement shader and with a handler that destroys the camera. The
 * handlers are native functions described as static methods of a managed class and installed as
 * delegates in the camera class's static fields. They share one call list with the Watcher script,
 * so the list shows how the two kinds of call interleave.
 */
#include <gtest/gtest.h>

#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Mono/ScriptingObjects.h"
#include "Runtime/Shaders/Shader.h"
#include "Scripting/OrvexEngine/CameraDisplay.h"
#include "tests/Runtime/Mono/components/ComponentFixture.h"
#include "tests/support/SceneBuilder.h"

// A camera's render reaches the managed camera events (Camera.onPreCull,
// onPreRender, onPostRender) with its wrapper, each after the game object's
// message of the same step.
namespace component_tests
{
namespace
{
namespace oe = OrvexEngine;

// Lets the handlers, which are given only the managed camera, compare it with the native one under
// test.
Camera* g_Camera = nullptr;
bool g_DestroyOnPreRender = false;

void Heard(const char* step, oe::Camera* cam)
{
    // Comparing pointers is enough because an engine object keeps one wrapper. A different camera
    // adds a suffix to the entry, which makes the comparison of the lists fail.
    const bool own = g_Camera != nullptr && cam == GetScriptingWrapper(g_Camera);
    Calls().push_back(std::string(step) + (own ? "" : " (another camera)"));
}
void OnPreCull(oe::Camera* cam)
{
    Heard("managed pre-cull", cam);
}
void OnPreRender(oe::Camera* cam)
{
    Heard("managed pre-render", cam);
    // Comes after the recording, so the call is in the list even when it ends the camera.
    // Destroying the game object takes its camera component along.
    if (g_DestroyOnPreRender)
        DestroyObjectChecked(g_Camera->GetGameObjectPtr());
}
void OnPostRender(oe::Camera* cam)
{
    Heard("managed post-render", cam);
}

// The handlers as compiled script code.
struct Handlers : mrt::Object
{
    static const mrt::ClassDef kClassDef;
};
// Handler finds the methods by these names, so a name changed here has to change in SetUp too.
const mrt::MethodDef kHandlerMethods[] = {
    mrt::StaticMethod<&OnPreCull>("OnPreCull"),
    mrt::StaticMethod<&OnPreRender>("OnPreRender"),
    mrt::StaticMethod<&OnPostRender>("OnPostRender"),
};
const mrt::ClassDef Handlers::kClassDef = {.nameSpace = "Game",
                                           .name = "CameraHandlers",
                                           .parent = &mrt::kObjectClass,
                                           .elementType = mrt::kTypeClass,
                                           .instanceSize = sizeof(mrt::Object),
                                           .methods = kHandlerMethods,
                                           .methodCount = MRT_COUNT(kHandlerMethods)};

// The delegate gets a null target because the methods are static.
oe::Camera::CameraCallback* Handler(const char* name)
{
    return static_cast<oe::Camera::CameraCallback*>(mrt::DelegateNew(
        &oe::Camera::CameraCallback::kClassDef, mrt::ClassFindMethod(&Handlers::kClassDef, name, -1, 2), nullptr));
}

class CameraEventTest : public ScriptComponentTest
{
protected:
    void SetUp() override
    {
        // Has to come first: it starts the runtime and installs the null device and the managers,
        // which the statics and the camera below rely on.
        ScriptComponentTest::SetUp();
        oe::Camera::Statics& statics = oe::Camera::GetStatics();
        statics.onPreCull = Handler("OnPreCull");
        statics.onPreRender = Handler("OnPreRender");
        statics.onPostRender = Handler("OnPostRender");
        Camera& camera = orvex::test::MakeCamera("eye");
        g_Camera = &camera;
        AddScript(camera.GetGameObject(), Script("Watcher", {MethodSpec{"OnPreCull"}, MethodSpec{"OnPreRender"},
                                                             MethodSpec{"OnPostRender"}}));
        // Drops whatever was recorded while the camera and its script were being set up, so a test
        // sees only its own render.
        Calls().clear();
    }
    void TearDown() override
    {
        oe::Camera::Statics& statics = oe::Camera::GetStatics();
        // The fields are static and would otherwise fire these handlers in renders of later tests.
        statics.onPreCull = statics.onPreRender = statics.onPostRender = nullptr;
        g_Camera = nullptr;
        g_DestroyOnPreRender = false;
        // Comes last because it destroys the scene that g_Camera points into.
        ScriptComponentTest::TearDown();
    }
};

TEST_F(CameraEventTest, ARenderFiresTheManagedEventsAfterTheMessages)
{
    GetCameraRegistry()->RenderCameras();
    EXPECT_EQ((std::vector<std::string>{"Watcher.OnPreCull", "managed pre-cull", "Watcher.OnPreRender",
                                        "managed pre-render", "Watcher.OnPostRender", "managed post-render"}),
              Calls());

    // A replacement-shader render (0x20) culls with the callbacks but renders without.
    Shader* replacement = static_cast<Shader*>(Object::Produce(Shader::kClassID, 0, kMemBaseObject, kCreateDefault));
    replacement->SetScript("Shader \"Test/Flat\" { SubShader { Pass { Color (1, 0, 0, 1) } } }");
    Calls().clear();
    g_Camera->RenderImmediately(0, replacement, nullptr);
    EXPECT_EQ((std::vector<std::string>{"Watcher.OnPreCull", "managed pre-cull"}), Calls());
}

TEST_F(CameraEventTest, AManagedHandlerThatDestroysTheCameraEndsItsRender)
{
    g_DestroyOnPreRender = true;
    GetCameraRegistry()->RenderCameras();
    // The list stops at the handler that destroyed the camera: neither the post-render message nor
    // its managed event follows.
    EXPECT_EQ((std::vector<std::string>{"Watcher.OnPreCull", "managed pre-cull", "Watcher.OnPreRender",
                                        "managed pre-render"}),
              Calls());
    // The registry must not go on naming the destroyed camera as the current one.
    EXPECT_EQ(nullptr, GetCameraRegistry()->GetCurrentCamera());
}
}
}
