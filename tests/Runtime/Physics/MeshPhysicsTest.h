#pragma once
// Physics scenes with meshes: meshes upload their vertices when they are
// made, so a recording device takes them; mesh colliders made from them.
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Physics/MeshCollider.h"
#include "tests/support/PhysicsScenes.h"
#include "tests/support/RecordingGfxDevice.h"

namespace orvex::test
{
class MeshPhysicsTest : public PhysicsTest
{
protected:
    void SetUp() override
    {
        SetGfxDevice(&device);
        PhysicsTest::SetUp();
    }
    void TearDown() override
    {
        PhysicsTest::TearDown();
        SetGfxDevice(nullptr);
    }
    MeshCollider& AddMeshCollider(GameObject& object, Mesh& mesh, bool convex = false)
    {
        MeshCollider& collider = Add<MeshCollider>(object);
        collider.SetConvex(convex);
        collider.SetSharedMesh(&mesh);
        return collider;
    }
    RecordingGfxDevice device;
};
}  // namespace orvex::test
