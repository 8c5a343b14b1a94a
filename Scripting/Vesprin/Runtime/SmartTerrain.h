#pragma once
#include <cstdint>

#include "Platform/ManagedRuntime/MrtCollections.h"
#include "Platform/ManagedRuntime/MrtDispatch.h"
#include "Platform/ManagedRuntime/MrtTypes.h"
#include "Scripting/OrvexEngine/MathTypes.h"
#include "Scripting/Vesprin/Bridge/VRIXRecords.h"
#include "Scripting/Vesprin/Runtime/KitSingleton.h"
#include "Scripting/Vesprin/Runtime/Trackables.h"
#include "Scripting/Vesprin/Runtime/VRIXRuntimeUtilities.h"

namespace OrvexEngine
{
struct Mesh;
}

// Smart terrain's runtime objects: reconstructions over the kit's handles
// (the one kind this system makes starts from a known target with an
// occluder box around it), the hook a premium factory would fill, and the
// surfaces and props the kit reports, kept as a parent/child tree with
// their latest engine meshes. The builder that holds the reconstruction
// behaviour is in Trackers.h. Main thread only.
namespace Vesprin
{
struct CylinderTargetImpl;
struct ImageTargetImpl;
struct MultiTargetImpl;

// ---- reconstructions

struct Reconstruction
{
    static const mrt::ClassDef kClassDef;
};
struct ReconstructionFromTarget
{
    static const mrt::ClassDef kClassDef;
};

// A reconstruction the kit made: the maximum area as last accepted, the
// navigation-mesh padding and switch (the switch is ours alone: it decides
// whether the reconstruction behaviour converts navigation meshes).
struct ReconstructionImpl : mrt::Object
{
    void* mNativeReconstructionPtr;
    bool mMaximumAreaIsSet;
    OrvexEngine::Rect mMaximumArea;
    float mNavMeshPadding;
    bool mNavMeshUpdatesEnabled;

    static const mrt::ClassDef kClassDef;
    static ReconstructionImpl* New(void* nativeReconstructionPtr);
    static void* get_NativePtr(ReconstructionImpl* self) { return self->mNativeReconstructionPtr; }
    // False (and the stored area kept) when the kit refuses.
    static bool SetMaximumArea(ReconstructionImpl* self, OrvexEngine::Rect maximumArea);
    static bool GetMaximumArea(ReconstructionImpl* self, OrvexEngine::Rect* rect);
    static bool Stop(ReconstructionImpl* self);
    static bool Start(ReconstructionImpl* self);
    static bool IsReconstructing(ReconstructionImpl* self);
    static void SetNavMeshPadding(ReconstructionImpl* self, float padding);
    static float get_NavMeshPadding(ReconstructionImpl* self) { return self->mNavMeshPadding; }
    static void StartNavMeshUpdates(ReconstructionImpl* self) { self->mNavMeshUpdatesEnabled = true; }
    static void StopNavMeshUpdates(ReconstructionImpl* self) { self->mNavMeshUpdatesEnabled = false; }
    static bool IsNavMeshUpdating(ReconstructionImpl* self) { return self->mNavMeshUpdatesEnabled; }
    // Refused while the smart-terrain tracker runs; a reset clears every
    // behaviour bound to this reconstruction.
    static bool Reset(ReconstructionImpl* self);

    // The virtual Start and Reset (a reconstruction from a target adds its
    // flag's changes).
    static bool StartVirtual(ReconstructionImpl* self);
    static bool ResetVirtual(ReconstructionImpl* self);

protected:
    static void Construct(ReconstructionImpl* self, void* nativeReconstructionPtr);
};

// A reconstruction that starts from a target: the target and its occluder
// box as last set (kept also when the kit refuses them), and whether the
// target may still be set automatically (until the reconstruction is added
// or started; again after a reset while not reconstructing).
struct ReconstructionFromTargetImpl : ReconstructionImpl
{
    OrvexEngine::Vector3 mOccluderMin;
    OrvexEngine::Vector3 mOccluderMax;
    OrvexEngine::Vector3 mOccluderOffset;
    OrvexEngine::Quaternion mOccluderRotation;
    TrackableImpl* mInitializationTarget;
    bool mCanAutoSetInitializationTarget;

    static const mrt::ClassDef kClassDef;
    static ReconstructionFromTargetImpl* New(void* nativeReconstructionPtr);
    static bool Start(ReconstructionFromTargetImpl* self);
    static bool Reset(ReconstructionFromTargetImpl* self);
    static bool get_CanAutoSetInitializationTarget(ReconstructionFromTargetImpl* self)
    {
        return self->mCanAutoSetInitializationTarget;
    }
    static void set_CanAutoSetInitializationTarget(ReconstructionFromTargetImpl* self, bool value)
    {
        self->mCanAutoSetInitializationTarget = value;
    }
    // The three-argument forms use no offset and no turn. A null target, or
    // a cylinder or multi target without a data set, is refused: false,
    // nothing stored, no kit call.
    static bool SetInitializationTarget(ReconstructionFromTargetImpl* self, CylinderTargetImpl* cylinderTarget,
                                        OrvexEngine::Vector3 occluderMin, OrvexEngine::Vector3 occluderMax);
    static bool SetInitializationTarget(ReconstructionFromTargetImpl* self, CylinderTargetImpl* cylinderTarget,
                                        OrvexEngine::Vector3 occluderMin, OrvexEngine::Vector3 occluderMax,
                                        OrvexEngine::Vector3 offsetToOccluderOrigin,
                                        OrvexEngine::Quaternion rotationToOccluderOrigin);
    static bool SetInitializationTarget(ReconstructionFromTargetImpl* self, ImageTargetImpl* imageTarget,
                                        OrvexEngine::Vector3 occluderMin, OrvexEngine::Vector3 occluderMax);
    static bool SetInitializationTarget(ReconstructionFromTargetImpl* self, ImageTargetImpl* imageTarget,
                                        OrvexEngine::Vector3 occluderMin, OrvexEngine::Vector3 occluderMax,
                                        OrvexEngine::Vector3 offsetToOccluderOrigin,
                                        OrvexEngine::Quaternion rotationToOccluderOrigin);
    static bool SetInitializationTarget(ReconstructionFromTargetImpl* self, MultiTargetImpl* multiTarget,
                                        OrvexEngine::Vector3 occluderMin, OrvexEngine::Vector3 occluderMax);
    static bool SetInitializationTarget(ReconstructionFromTargetImpl* self, MultiTargetImpl* multiTarget,
                                        OrvexEngine::Vector3 occluderMin, OrvexEngine::Vector3 occluderMax,
                                        OrvexEngine::Vector3 offsetToOccluderOrigin,
                                        OrvexEngine::Quaternion rotationToOccluderOrigin);
    static TrackableImpl* GetInitializationTarget(ReconstructionFromTargetImpl* self, OrvexEngine::Vector3* occluderMin,
                                                  OrvexEngine::Vector3* occluderMax);
    static TrackableImpl* GetInitializationTarget(ReconstructionFromTargetImpl* self, OrvexEngine::Vector3* occluderMin,
                                                  OrvexEngine::Vector3* occluderMax,
                                                  OrvexEngine::Vector3* offsetToOccluderOrigin,
                                                  OrvexEngine::Quaternion* rotationToOccluderOrigin);
};

// What would make other kinds of reconstruction; none exists in this
// system, so the holder answers the null factory.
struct IPremiumObjectFactory
{
    struct Slots
    {
        // CreateReconstruction<T>(): T as its class.
        mrt::Object* (*CreateReconstruction)(mrt::Object* self, const mrt::ClassDef* type);
    };
    static const mrt::ClassDef kClassDef;
};
struct NullPremiumObjectFactory : mrt::Object
{
    static const mrt::ClassDef kClassDef;
};
struct PremiumObjectFactory : NullDefaultHolder<PremiumObjectFactory, &NullPremiumObjectFactory::kClassDef>
{
    static const mrt::ClassDef kClassDef;
};

// ---- surfaces and props

struct SmartTerrainTrackable
{
    static const mrt::ClassDef kClassDef;
};
struct Surface
{
    static const mrt::ClassDef kClassDef;
};
struct Prop
{
    static const mrt::ClassDef kClassDef;
};

struct SmartTerrainTrackableImpl : TrackableImpl
{
    mrt::ListObject* mChildren;  // SmartTerrainTrackable, each at most once
    OrvexEngine::Mesh* mMesh;
    int32_t mMeshRevision;
    PoseData mLocalPose;
    SmartTerrainTrackableImpl* mParent;

    static const mrt::ClassDef kClassDef;
    static int32_t get_MeshRevision(SmartTerrainTrackableImpl* self) { return self->mMeshRevision; }
    static OrvexEngine::Mesh* GetMesh(SmartTerrainTrackableImpl* self) { return self->mMesh; }
    // The kit's position in the engine's axes: (x, z, -y).
    static OrvexEngine::Vector3 get_LocalPosition(SmartTerrainTrackableImpl* self);
    static SmartTerrainTrackableImpl* get_Parent(SmartTerrainTrackableImpl* self) { return self->mParent; }
    static mrt::ListObject* get_Children(SmartTerrainTrackableImpl* self) { return self->mChildren; }
    static void SetLocalPose(SmartTerrainTrackableImpl* self, PoseData localPose) { self->mLocalPose = localPose; }
    // Destroys the engine mesh; the field keeps its (now dead) reference.
    static void DestroyMesh(SmartTerrainTrackableImpl* self);
    static void AddChild(SmartTerrainTrackableImpl* self, SmartTerrainTrackableImpl* newChild);
    static void RemoveChild(SmartTerrainTrackableImpl* self, SmartTerrainTrackableImpl* removedChild);

protected:
    static void Construct(SmartTerrainTrackableImpl* self, mrt::String* name, int32_t id,
                          SmartTerrainTrackableImpl* parent);
};

// A flat area: its mesh with the boundary's vertex indices, an optional
// navigation mesh, the bounding rectangle in the mesh's x/z plane and the
// area the boundary encloses (computed on demand, cached until the next
// mesh).
struct SurfaceImpl : SmartTerrainTrackableImpl
{
    OrvexEngine::Mesh* mNavMesh;
    mrt::Array* mMeshBoundaries;  // int[]
    OrvexEngine::Rect mBoundingBox;
    float mSurfaceArea;
    bool mAreaNeedsUpdate;

    static const mrt::ClassDef kClassDef;
    static SurfaceImpl* New(int32_t id, SmartTerrainTrackableImpl* parent);
    static void SetID(SurfaceImpl* self, int32_t trackableID) { self->mID = trackableID; }
    static void SetMesh(SurfaceImpl* self, int32_t meshRev, OrvexEngine::Mesh* mesh, OrvexEngine::Mesh* navMesh,
                        mrt::Array* meshBoundaries);
    // With a live mesh the rectangle comes from the boundary vertices
    // instead; boundary indices outside the vertex array are not read.
    static void SetBoundingBox(SurfaceImpl* self, OrvexEngine::Rect boundingBox);
    static OrvexEngine::Mesh* GetNavMesh(SurfaceImpl* self) { return self->mNavMesh; }
    static mrt::Array* GetMeshBoundaries(SurfaceImpl* self) { return self->mMeshBoundaries; }
    static OrvexEngine::Rect get_BoundingBox(SurfaceImpl* self) { return self->mBoundingBox; }
    static float GetArea(SurfaceImpl* self);
};

// An object standing on a surface: its mesh and oriented 3D box.
struct PropImpl : SmartTerrainTrackableImpl
{
    OrientedBoundingBox3D mOrientedBoundingBox3D;

    static const mrt::ClassDef kClassDef;
    static PropImpl* New(int32_t id, SmartTerrainTrackableImpl* parent);
    static void SetMesh(PropImpl* self, int32_t meshRev, OrvexEngine::Mesh* mesh)
    {
        self->mMesh = mesh;
        self->mMeshRevision = meshRev;
    }
    static void SetObb(PropImpl* self, OrientedBoundingBox3D obb3D) { self->mOrientedBoundingBox3D = obb3D; }
    static OrientedBoundingBox3D get_BoundingBox(PropImpl* self) { return self->mOrientedBoundingBox3D; }
};

// The kit's mesh records as engine meshes (the reconstruction behaviour's
// conversions). A record is read only after its counts check out: vertex
// values and indices non-negative, the index count a multiple of 3 and
// every index inside the vertex array; any other record gives no mesh and
// leaves oldMesh as it was.
struct SmartTerrainMeshes
{
    // The kit's y and z exchanged, each triangle's second and third index
    // swapped, every UV (0.5, 0.5); normals copied, recalculated, or all up.
    static OrvexEngine::Mesh* UpdateMesh(const MeshData& meshData, OrvexEngine::Mesh* oldMesh, bool setNormalsUpwards);
    // numBoundaries 16-bit indices as int[]; none for a count below 1.
    static mrt::Array* ReadMeshBoundaries(int32_t numBoundaries, const void* boundaryArray);
    // Whether the record converts: false for the ones UpdateMesh refuses,
    // also those without vertices or indices.
    static bool RecordFits(const MeshData& meshData);
    // Whether every boundary index lies inside a mesh of vertexCount vertices.
    static bool BoundariesFit(mrt::Array* boundaries, int64_t vertexCount);
};
}
