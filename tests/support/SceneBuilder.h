#pragma once
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Renderers/Renderer.h"

class Camera;
class GameObject;
class Light;

// Scenes for tests of cameras, renderers, the renderer scene, culling and
// lights: game objects with cameras and lights, and a test renderer whose
// local bounds and layer the test sets.
namespace orvex::test
{
// A renderer component with an ID of its own (293, no engine class's) that
// records its visibility calls and its draws: each
// Render as "name.Render(submesh)" and each RenderMultiple as
// "name.RenderMultiple(count)" (with "+dynamic" when dynamic batching is
// allowed) in the scene events; onRender runs inside each Render.
class TestRenderer : public Renderer
{
    REGISTER_DERIVED_CLASS(TestRenderer, Renderer, 293)
public:
    TestRenderer(MemLabelId label, ObjectCreationMode mode);
    void RendererBecameVisible() override;
    void RendererBecameInvisible() override;
    void Render(int subsetIndex, const ChannelAssignments& channels) override;
    bool CanRenderMultiple() const override { return canBatch; }
    void RenderMultiple(const BatchedDraw* draws, int count, const ChannelAssignments& channels,
                        bool dynamicBatching) override;
    int GetStaticBatchIndex() const override { return staticBatchIndex; }
    float GetSortingFudge() const override { return sortingFudge; }
    int becameVisible = 0;
    int becameInvisible = 0;
    bool canBatch = false;
    int staticBatchIndex = 0;
    float sortingFudge = 0.0f;
    std::function<void(TestRenderer&, int)> onRender;
    // The draws of RenderMultiple calls: each call's renderers' names.
    std::vector<std::vector<std::string>> batches;
};

// An object of class T outside the class registry's factories (test
// subclasses), with an instance ID of its own; destroyed with the holder.
template<class T>
struct OwnedObject
{
    T* object;
    template<class... Args>
    explicit OwnedObject(Args&&... args)
    {
        void* memory = AllocateWithLabel(sizeof(T), alignof(T), kMemBaseObject, kAllocateOptionNone, "", __LINE__);
        object = new (memory) T(std::forward<Args>(args)...);
        AllocateAndAssignInstanceID(object);
    }
    ~OwnedObject()
    {
        if (object != nullptr)
            DestroySingleObject(object);
    }
    OwnedObject(const OwnedObject&) = delete;
    OwnedObject& operator=(const OwnedObject&) = delete;
    T* operator->() const { return object; }
    T& operator*() const { return *object; }
};

// An active game object at position with a camera looking down +z.
Camera& MakeCamera(const char* name, const Vector3f& position = Vector3f::zero);
// An active game object at position with a test renderer of the given local
// bounds on the given layer; added to the renderer scene by the next
// renderer update (or at once with addNow).
TestRenderer& MakeRenderer(const char* name, const Vector3f& position, const AABB& localBounds, int layer = 0,
                           bool addNow = true);
// An active game object at position with a light of the given type.
Light& MakeLight(const char* name, int type, const Vector3f& position = Vector3f::zero, float range = 10.0f);
}
