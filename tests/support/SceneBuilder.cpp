/*
 * Builds scenes for renderer, culling and light tests out of real engine objects. The Make
 * functions create a game object through MakeGameObject, place it and then add the camera, light
 * or test renderer to it. TestRenderer draws nothing itself: its overrides append text to the
 * shared log behind SceneEvents() and fill counters and lists for the test to read. A static
 * object's constructor swaps the class in for its placeholder, so that AddComponent can create it
 * by class ID.
 */
#include "tests/support/SceneBuilder.h"

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/DrawBatcher.h"
#include "Runtime/Lighting/CameraRegistry.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/SceneFixtures.h"

namespace orvex::test
{
TestRenderer::TestRenderer(MemLabelId label, ObjectCreationMode mode) : Renderer(label, mode, kRendererBillboard)
{
}

void TestRenderer::RendererBecameVisible()
{
    ++becameVisible;
    Renderer::RendererBecameVisible();
}

void TestRenderer::RendererBecameInvisible()
{
    ++becameInvisible;
    Renderer::RendererBecameInvisible();
}

void TestRenderer::Render(int subsetIndex, const ChannelAssignments&)
{
    // The event is logged before onRender runs, so whatever the hook logs comes after it.
    const GameObject* gameObject = GetGameObjectPtr();
    SceneEvents().push_back(std::string(gameObject != nullptr ? gameObject->GetName() : "?") + ".Render(" +
                            std::to_string(subsetIndex) + ")");
    if (onRender)
        onRender(*this, subsetIndex);
}

void TestRenderer::RenderMultiple(const BatchedDraw* draws, int count, const ChannelAssignments&, bool dynamicBatching)
{
    const GameObject* gameObject = GetGameObjectPtr();
    // One event per call, however many draws it holds: a call on object a with two draws and
    // dynamic batching gives "a.RenderMultiple(2+dynamic)". Unlike Render, this runs no hook.
    SceneEvents().push_back(std::string(gameObject != nullptr ? gameObject->GetName() : "?") + ".RenderMultiple(" +
                            std::to_string(count) + (dynamicBatching ? "+dynamic" : "") + ")");
    // Names keep the order of the draws, and a call with none still adds an empty list, so batches
    // has one entry per call.
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i)
    {
        const Renderer* renderer = static_cast<const Renderer*>(draws[i].renderer);
        const GameObject* owner = renderer->GetGameObjectPtr();
        names.push_back(owner != nullptr ? owner->GetName() : "?");
    }
    batches.push_back(names);
}

IMPLEMENT_REGISTER_CLASS(TestRenderer, nullptr, nullptr, nullptr)

namespace
{
// The test renderer takes its placeholder's place before the classes register.
struct RegisterTestRenderer
{
    RegisterTestRenderer() { ReplacePlaceholderClass(TestRenderer::kClassID, &RegisterClass_TestRenderer); }
} g_RegisterTestRenderer;
}

Camera& MakeCamera(const char* name, const Vector3f& position)
{
    GameObject& gameObject = MakeGameObject(name);
    gameObject.GetComponentTransform().SetLocalPosition(position);
    return *static_cast<Camera*>(AddComponent(gameObject, Camera::kClassID));
}

TestRenderer& MakeRenderer(const char* name, const Vector3f& position, const AABB& localBounds, int layer, bool addNow)
{
    GameObject& gameObject = MakeGameObject(name);
    gameObject.GetComponentTransform().SetLocalPosition(position);
    gameObject.SetLayer(layer);
    TestRenderer& renderer = *static_cast<TestRenderer*>(AddComponent(gameObject, TestRenderer::kClassID));
    renderer.SetLocalAABB(localBounds);
    // Comes last so that the scene takes the renderer with its position, layer and bounds already
    // set.
    if (addNow)
        UpdateAllRenderers();
    return renderer;
}

Light& MakeLight(const char* name, int type, const Vector3f& position, float range)
{
    GameObject& gameObject = MakeGameObject(name);
    gameObject.GetComponentTransform().SetLocalPosition(position);
    Light& light = *static_cast<Light*>(AddComponent(gameObject, Light::kClassID));
    light.SetType(type);
    light.SetRange(range);
    return light;
}
}
