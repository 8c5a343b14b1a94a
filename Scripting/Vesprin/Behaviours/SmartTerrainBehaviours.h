#pragma once
#include <cstdint>

#include "Platform/ManagedRuntime/MrtDelegate.h"
#include "Scripting/OrvexEngine/Components.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/Vesprin/Behaviours/TrackableBehaviours.h"
#include "Scripting/Vesprin/Runtime/SmartTerrain.h"

namespace OrvexEngine
{
struct MeshCollider;
struct BoxCollider;
}

// Smart terrain in a scene: the surface and prop behaviours that show their
// trackable's latest mesh in a mesh filter and a mesh collider (a prop also
// fits a box collider's object to its box); the tracker behaviour that
// follows the AR camera's life cycle (made when the kit initialises, started
// when it starts, stopped and restarted around pauses and disabling); and
// the behaviour that makes the reconstruction from a target once the
// tracker runs and binds it to the reconstruction behaviour beside it.
namespace Vesprin
{
struct ReconstructionAbstractBehaviour;

struct SmartTerrainTrackableBehaviour : TrackableBehaviour
{
    SmartTerrainTrackableImpl* mSmartTerrainTrackable;  // none on a template
    bool mDisableAutomaticUpdates;
    OrvexEngine::MeshFilter* mMeshFilterToUpdate;
    OrvexEngine::MeshCollider* mMeshColliderToUpdate;

    // The class's own overridable operations, after TrackableBehaviour's.
    struct Slots
    {
        void (*UpdateMeshAndColliders)(SmartTerrainTrackableBehaviour* self);
        void (*Start)(SmartTerrainTrackableBehaviour* self);
    };

    static const mrt::ClassDef kClassDef;
    static SmartTerrainTrackableImpl* get_SmartTerrainTrackable(SmartTerrainTrackableBehaviour* self)
    {
        return self->mSmartTerrainTrackable;
    }
    static bool get_AutomaticUpdatesDisabled(SmartTerrainTrackableBehaviour* self)
    {
        return self->mDisableAutomaticUpdates;
    }
    // The virtual update (the prop's fits its box too).
    static void UpdateMeshAndColliders(SmartTerrainTrackableBehaviour* self);
    // Switching from disabled to enabled applies the latest mesh at once.
    static void SetAutomaticUpdatesDisabled(SmartTerrainTrackableBehaviour* self, bool disabled);
    // The engine's start message (the virtual one).
    static void Start(SmartTerrainTrackableBehaviour* self);

    // The base forms.
    static void BaseUpdateMeshAndColliders(SmartTerrainTrackableBehaviour* self);
    static void BaseStart(SmartTerrainTrackableBehaviour* self);
};

struct SurfaceAbstractBehaviour : SmartTerrainTrackableBehaviour
{
    SurfaceImpl* mSurface;
    static const mrt::ClassDef kClassDef;
    static SurfaceImpl* get_Surface(SurfaceAbstractBehaviour* self) { return self->mSurface; }
    static void InitializeSurface(SurfaceAbstractBehaviour* self, SurfaceImpl* surface);
};

struct PropAbstractBehaviour : SmartTerrainTrackableBehaviour
{
    PropImpl* mProp;
    OrvexEngine::BoxCollider* mBoxColliderToUpdate;
    static const mrt::ClassDef kClassDef;
    static PropImpl* get_Prop(PropAbstractBehaviour* self) { return self->mProp; }
    static void InitializeProp(PropAbstractBehaviour* self, PropImpl* prop);
};

// The editor faces of the two, in slot order.
struct IEditorSurfaceBehaviour
{
    struct Slots
    {
        void (*InitializeSurface)(mrt::Object* self, SurfaceImpl* surface);
        void (*SetMeshFilterToUpdate)(mrt::Object* self, OrvexEngine::MeshFilter* meshFilterToUpdate);
        OrvexEngine::MeshFilter* (*get_MeshFilterToUpdate)(mrt::Object* self);
        void (*SetMeshColliderToUpdate)(mrt::Object* self, OrvexEngine::MeshCollider* meshColliderToUpdate);
        OrvexEngine::MeshCollider* (*get_MeshColliderToUpdate)(mrt::Object* self);
    };
    static const mrt::ClassDef kClassDef;
};
struct IEditorPropBehaviour
{
    struct Slots
    {
        void (*InitializeProp)(mrt::Object* self, PropImpl* prop);
        void (*SetMeshFilterToUpdate)(mrt::Object* self, OrvexEngine::MeshFilter* meshFilterToUpdate);
        OrvexEngine::MeshFilter* (*get_MeshFilterToUpdate)(mrt::Object* self);
        void (*SetMeshColliderToUpdate)(mrt::Object* self, OrvexEngine::MeshCollider* meshColliderToUpdate);
        OrvexEngine::MeshCollider* (*get_MeshColliderToUpdate)(mrt::Object* self);
        void (*SetBoxColliderToUpdate)(mrt::Object* self, OrvexEngine::BoxCollider* boxColliderToUpdate);
        OrvexEngine::BoxCollider* (*get_BoxColliderToUpdate)(mrt::Object* self);
    };
    static const mrt::ClassDef kClassDef;
};
struct IEditorSmartTerrainTrackerBehaviour
{
    struct Slots
    {
        void (*SetAutomaticStart)(mrt::Object* self, bool autoStart);
        bool (*get_AutomaticStart)(mrt::Object* self);
        void (*SetSmartTerrainScaleToMM)(mrt::Object* self, float scaleToMM);
        float (*get_ScaleToMM)(mrt::Object* self);
    };
    static const mrt::ClassDef kClassDef;
};

// System.Action callbacks the tracker behaviour invokes once the tracker
// has been started (VRIXAction's class).
struct VRIXAction;

struct SmartTerrainTrackerAbstractBehaviour : OrvexEngine::MonoBehaviour
{
    bool mAutoInitTracker;
    bool mAutoStartTracker;
    bool mAutoInitBuilder;
    float mSceneUnitsToMillimeter;
    VRIXAction* mTrackerStarted;
    bool mTrackerWasActiveBeforePause;
    bool mTrackerWasActiveBeforeDisabling;

    static const mrt::ClassDef kClassDef;
    // Called at once when the tracker runs.
    static void RegisterTrackerStartedCallback(SmartTerrainTrackerAbstractBehaviour* self, VRIXAction* callback);
    static void UnregisterTrackerStartedCallback(SmartTerrainTrackerAbstractBehaviour* self, VRIXAction* callback);
    // The three start flags together.
    static void SetAutomaticStart(SmartTerrainTrackerAbstractBehaviour* self, bool autoStart);
    static bool get_AutomaticStart(SmartTerrainTrackerAbstractBehaviour* self);

    // The engine's messages and the AR camera's callbacks.
    static void Awake(SmartTerrainTrackerAbstractBehaviour* self);
    static void OnEnable(SmartTerrainTrackerAbstractBehaviour* self);
    static void OnDisable(SmartTerrainTrackerAbstractBehaviour* self);
    static void OnDestroy(SmartTerrainTrackerAbstractBehaviour* self);
    static void OnVRIXInitialized(SmartTerrainTrackerAbstractBehaviour* self);
    static void OnVRIXStarted(SmartTerrainTrackerAbstractBehaviour* self);
    static void OnPause(SmartTerrainTrackerAbstractBehaviour* self, bool pause);
};

// Makes the reconstruction from a target at the tracker's first start (one
// for the component's life) and binds it to the reconstruction behaviour on
// the same object when a data-set target becomes its initialisation target.
struct ReconstructionFromTargetAbstractBehaviour : OrvexEngine::MonoBehaviour
{
    ReconstructionFromTargetImpl* mReconstructionFromTarget;
    ReconstructionAbstractBehaviour* mReconstructionBehaviour;

    static const mrt::ClassDef kClassDef;
    static ReconstructionFromTargetImpl* get_ReconstructionFromTarget(ReconstructionFromTargetAbstractBehaviour* self)
    {
        return self->mReconstructionFromTarget;
    }
    static ReconstructionAbstractBehaviour* get_ReconstructionBehaviour(ReconstructionFromTargetAbstractBehaviour* self)
    {
        return self->mReconstructionBehaviour;
    }
    static void Awake(ReconstructionFromTargetAbstractBehaviour* self);
    static void OnTrackerStarted(ReconstructionFromTargetAbstractBehaviour* self);
    static void Initialize(ReconstructionFromTargetAbstractBehaviour* self);
    static void OnDestroy(ReconstructionFromTargetAbstractBehaviour* self);
};
}
