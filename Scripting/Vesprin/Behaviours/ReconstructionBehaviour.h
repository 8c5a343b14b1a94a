#pragma once
#include <cstdint>

#include "Platform/ManagedRuntime/MrtCollections.h"
#include "Platform/ManagedRuntime/MrtDelegate.h"
#include "Scripting/OrvexEngine/Components.h"
#include "Scripting/OrvexEngine/MathTypes.h"
#include "Scripting/Vesprin/Runtime/SmartTerrain.h"

// The scene component of one smart-terrain reconstruction: its settings as
// stored with the scene, the reconstruction it is bound to, and every frame
// the surfaces and props the kit reports, kept by id in step with the
// frame's records (surfaces first): new ids make runtime objects, a new
// mesh revision refills their meshes, ids missing from the revision list
// are deleted with their scene objects. Scene objects are copies of
// template objects placed directly under the reconstruction; handlers and
// callbacks hear of initialisation and of every created, updated and
// deleted surface and prop.
namespace Vesprin
{
struct SurfaceAbstractBehaviour;
struct PropAbstractBehaviour;

// Passed as its default value; it carries nothing.
struct SmartTerrainInitializationInfo
{
    static const mrt::ClassDef kClassDef;
};

// What the application hears of a reconstruction, in slot order. Deleted
// surfaces reach only the surface-deleted callbacks.
struct ISmartTerrainEventHandler
{
    struct Slots
    {
        void (*OnInitialized)(mrt::Object* self, SmartTerrainInitializationInfo initializationInfo);
        void (*OnPropCreated)(mrt::Object* self, PropImpl* prop);
        void (*OnPropUpdated)(mrt::Object* self, PropImpl* prop);
        void (*OnPropDeleted)(mrt::Object* self, PropImpl* prop);
        void (*OnSurfaceCreated)(mrt::Object* self, SurfaceImpl* surface);
        void (*OnSurfaceUpdated)(mrt::Object* self, SurfaceAbstractBehaviour* surfaceBehaviour);
    };
    static const mrt::ClassDef kClassDef;
};

// The callbacks' types: Action<SmartTerrainInitializationInfo>,
// Action<Prop>, Action<Surface>.
struct InitializedAction : mrt::DelegateObject
{
    static const mrt::ClassDef kClassDef;
    static void Invoke(InitializedAction* self);
};
struct PropAction : mrt::DelegateObject
{
    static const mrt::ClassDef kClassDef;
    static void Invoke(PropAction* self, PropImpl* prop);
};
struct SurfaceAction : mrt::DelegateObject
{
    static const mrt::ClassDef kClassDef;
    static void Invoke(SurfaceAction* self, SurfaceImpl* surface);
};

// The editor's face of the settings, in slot order.
struct IEditorReconstructionBehaviour
{
    struct Slots
    {
        bool (*get_InitializedInEditor)(mrt::Object* self);
        void (*SetInitializedInEditor)(mrt::Object* self, bool initializedInEditor);
        void (*SetMaximumExtentEnabled)(mrt::Object* self, bool maxExtendEnabled);
        bool (*get_MaximumExtentEnabled)(mrt::Object* self);
        void (*SetMaximumExtent)(mrt::Object* self, OrvexEngine::Rect rectangle);
        OrvexEngine::Rect (*get_MaximumExtent)(mrt::Object* self);
        void (*SetAutomaticStart)(mrt::Object* self, bool autoStart);
        bool (*get_AutomaticStart)(mrt::Object* self);
        void (*SetNavMeshUpdates)(mrt::Object* self, bool navMeshUpdates);
        bool (*get_NavMeshUpdates)(mrt::Object* self);
        void (*SetNavMeshPadding)(mrt::Object* self, float navMeshPadding);
        float (*get_NavMeshPadding)(mrt::Object* self);
        void (*ScaleEditorMeshesByFactor)(mrt::Object* self, float scaleFactor);
        void (*ScaleEditorPropPositionsByFactor)(mrt::Object* self, float scaleFactor);
    };
    static const mrt::ClassDef kClassDef;
};

struct ReconstructionAbstractBehaviour : OrvexEngine::MonoBehaviour
{
    bool mHasInitialized;
    mrt::ListObject* mSmartTerrainEventHandlers;  // ISmartTerrainEventHandler
    InitializedAction* mOnInitialized;
    PropAction* mOnPropCreated;
    PropAction* mOnPropUpdated;
    PropAction* mOnPropDeleted;
    SurfaceAction* mOnSurfaceCreated;
    SurfaceAction* mOnSurfaceUpdated;
    SurfaceAction* mOnSurfaceDeleted;
    // The scene settings.
    bool mInitializedInEditor;
    bool mMaximumExtentEnabled;
    OrvexEngine::Rect mMaximumExtent;  // x and y are the scene's x and z
    bool mAutomaticStart;
    bool mNavMeshUpdates;
    float mNavMeshPadding;
    // The run.
    ReconstructionImpl* mReconstruction;
    mrt::DictionaryObject* mSurfaces;                  // boxed id to SurfaceImpl
    mrt::DictionaryObject* mActiveSurfaceBehaviours;   // boxed id to SurfaceAbstractBehaviour
    mrt::DictionaryObject* mProps;                     // boxed id to PropImpl
    mrt::DictionaryObject* mActivePropBehaviours;      // boxed id to PropAbstractBehaviour
    SurfaceAbstractBehaviour* mPreviouslySetWorldCenterSurfaceTemplate;
    bool mIgnoreNextUpdate;

    static const mrt::ClassDef kClassDef;
    static void Ctor(ReconstructionAbstractBehaviour* self);

    static ReconstructionImpl* get_Reconstruction(ReconstructionAbstractBehaviour* self) { return self->mReconstruction; }
    // Told OnInitialized at once when already initialised.
    static void RegisterSmartTerrainEventHandler(ReconstructionAbstractBehaviour* self, mrt::Object* trackableEventHandler);
    static bool UnregisterSmartTerrainEventHandler(ReconstructionAbstractBehaviour* self,
                                                   mrt::Object* trackableEventHandler);
    static void RegisterInitializedCallback(ReconstructionAbstractBehaviour* self, InitializedAction* callback);
    static void UnregisterInitializedCallback(ReconstructionAbstractBehaviour* self, InitializedAction* callback);
    static void RegisterPropCreatedCallback(ReconstructionAbstractBehaviour* self, PropAction* callback);
    static void UnregisterPropCreatedCallback(ReconstructionAbstractBehaviour* self, PropAction* callback);
    static void RegisterPropUpdatedCallback(ReconstructionAbstractBehaviour* self, PropAction* callback);
    static void UnregisterPropUpdatedCallback(ReconstructionAbstractBehaviour* self, PropAction* callback);
    static void RegisterPropDeletedCallback(ReconstructionAbstractBehaviour* self, PropAction* callback);
    static void UnregisterPropDeletedCallback(ReconstructionAbstractBehaviour* self, PropAction* callback);
    static void RegisterSurfaceCreatedCallback(ReconstructionAbstractBehaviour* self, SurfaceAction* callback);
    static void UnregisterSurfaceCreatedCallback(ReconstructionAbstractBehaviour* self, SurfaceAction* callback);
    static void RegisterSurfaceUpdatedCallback(ReconstructionAbstractBehaviour* self, SurfaceAction* callback);
    static void UnregisterSurfaceUpdatedCallback(ReconstructionAbstractBehaviour* self, SurfaceAction* callback);
    static void RegisterSurfaceDeletedCallback(ReconstructionAbstractBehaviour* self, SurfaceAction* callback);
    static void UnregisterSurfaceDeletedCallback(ReconstructionAbstractBehaviour* self, SurfaceAction* callback);

    // A scene object for the trackable, copied from a template that is a
    // direct child of this component's object; null when refused.
    static PropAbstractBehaviour* AssociateProp(ReconstructionAbstractBehaviour* self,
                                                PropAbstractBehaviour* templateBehaviour, PropImpl* newProp);
    static SurfaceAbstractBehaviour* AssociateSurface(ReconstructionAbstractBehaviour* self,
                                                      SurfaceAbstractBehaviour* templateBehaviour,
                                                      SurfaceImpl* newSurface);
    // Every reported prop or surface (a new list of the values).
    static mrt::ListObject* GetActiveProps(ReconstructionAbstractBehaviour* self);
    static mrt::ListObject* GetActiveSurfaces(ReconstructionAbstractBehaviour* self);
    static bool TryGetPropBehaviour(ReconstructionAbstractBehaviour* self, PropImpl* prop,
                                    PropAbstractBehaviour** behaviour);
    static bool TryGetSurfaceBehaviour(ReconstructionAbstractBehaviour* self, SurfaceImpl* surface,
                                       SurfaceAbstractBehaviour** behaviour);
    static void Initialize(ReconstructionAbstractBehaviour* self, ReconstructionImpl* reconstruction);
    static void Deinitialize(ReconstructionAbstractBehaviour* self);

    // The builder's and the tracker's calls.
    static void UpdateSmartTerrainData(ReconstructionAbstractBehaviour* self, mrt::Array* smartTerrainRevisions,
                                       mrt::Array* updatedSurfaces, mrt::Array* updatedProps);
    static void ClearOnReset(ReconstructionAbstractBehaviour* self);
    static void SetBehavioursToNotFound(ReconstructionAbstractBehaviour* self);
    static void OnReconstructionRemoved(ReconstructionAbstractBehaviour* self);

    // The editor side (AutomaticStart is also the data-set behaviours').
    static bool get_AutomaticStart(ReconstructionAbstractBehaviour* self) { return self->mAutomaticStart; }
    static void ScaleEditorMeshesByFactor(ReconstructionAbstractBehaviour* self, float scaleFactor);
    static void ScaleEditorPropPositionsByFactor(ReconstructionAbstractBehaviour* self, float scaleFactor);

    // The engine's messages.
    static void Start(ReconstructionAbstractBehaviour* self);
    static void OnDrawGizmos(ReconstructionAbstractBehaviour* self);
};
}
