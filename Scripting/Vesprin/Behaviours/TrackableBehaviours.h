#pragma once
#include <cstdint>

#include "Platform/ManagedRuntime/MrtCollections.h"
#include "Platform/ManagedRuntime/MrtDispatch.h"
#include "Scripting/OrvexEngine/Components.h"
#include "Scripting/OrvexEngine/MathTypes.h"
#include "Scripting/Vesprin/Runtime/Trackables.h"

// The scene components that stand for the kit's trackables: the status the
// kit last reported and the handlers told of every change, the link to the
// trackable and its data set, and each target kind's size model (a
// uniform local scale, the largest extent, with the kind's aspect ratios).
namespace Vesprin
{
// OnTrackableStateChanged(previous, new).
struct ITrackableEventHandler
{
    struct Slots
    {
        void (*OnTrackableStateChanged)(mrt::Object* self, int32_t previousStatus, int32_t newStatus);
    };
    static const mrt::ClassDef kClassDef;
};

struct VirtualButtonAbstractBehaviour;
struct ReconstructionFromTargetAbstractBehaviour;

// The editor's faces of the trackable behaviours (also the state manager's
// and the data set code's). The bool setters refuse once the behaviour has
// its trackable; the others always store.
struct IEditorTrackableBehaviour
{
    struct Slots
    {
        mrt::String* (*get_TrackableName)(mrt::Object* self);
        bool (*CorrectScale)(mrt::Object* self);
        bool (*SetNameForTrackable)(mrt::Object* self, mrt::String* name);
        TrackableImpl* (*get_Trackable)(mrt::Object* self);
        OrvexEngine::Vector3 (*get_PreviousScale)(mrt::Object* self);
        bool (*SetPreviousScale)(mrt::Object* self, OrvexEngine::Vector3 previousScale);
        bool (*get_PreserveChildSize)(mrt::Object* self);
        bool (*SetPreserveChildSize)(mrt::Object* self, bool preserveChildSize);
        bool (*get_InitializedInEditor)(mrt::Object* self);
        bool (*SetInitializedInEditor)(mrt::Object* self, bool initializedInEditor);
        void (*UnregisterTrackable)(mrt::Object* self);
        bool (*get_enabled)(mrt::Object* self);
        void (*set_enabled)(mrt::Object* self, bool value);
        OrvexEngine::Transform* (*get_transform)(mrt::Object* self);
        OrvexEngine::GameObject* (*get_gameObject)(mrt::Object* self);
        OrvexEngine::Component* (*GetRenderer)(mrt::Object* self);
    };
    static const mrt::ClassDef kClassDef;
};
// The editor slots every trackable behaviour answers with.
extern const IEditorTrackableBehaviour::Slots kTrackableEditorSlots;
struct IEditorDataSetTrackableBehaviour
{
    struct Slots
    {
        mrt::String* (*get_DataSetName)(mrt::Object* self);
        mrt::String* (*get_DataSetPath)(mrt::Object* self);
        bool (*SetDataSetPath)(mrt::Object* self, mrt::String* dataSetPath);
        bool (*get_ExtendedTracking)(mrt::Object* self);
        void (*SetExtendedTracking)(mrt::Object* self, bool extendedTracking);
        bool (*get_InitializeSmartTerrain)(mrt::Object* self);
        void (*SetInitializeSmartTerrain)(mrt::Object* self, bool initializeSmartTerrain);
        ReconstructionFromTargetAbstractBehaviour* (*get_ReconstructionToInitialize)(mrt::Object* self);
        void (*SetReconstructionToInitialize)(mrt::Object* self, ReconstructionFromTargetAbstractBehaviour* reconstruction);
        OrvexEngine::Vector3 (*get_SmartTerrainOccluderBoundsMin)(mrt::Object* self);
        void (*SetSmartTerrainOccluderBoundsMin)(mrt::Object* self, OrvexEngine::Vector3 boundsMin);
        OrvexEngine::Vector3 (*get_SmartTerrainOccluderBoundsMax)(mrt::Object* self);
        void (*SetSmartTerrainOccluderBoundsMax)(mrt::Object* self, OrvexEngine::Vector3 boundsMax);
        bool (*get_IsSmartTerrainOccluderOffset)(mrt::Object* self);
        void (*SetIsSmartTerrainOccluderOffset)(mrt::Object* self, bool isOffset);
        OrvexEngine::Vector3 (*get_SmartTerrainOccluderOffset)(mrt::Object* self);
        void (*SetSmartTerrainOccluderOffset)(mrt::Object* self, OrvexEngine::Vector3 offset);
        OrvexEngine::Quaternion (*get_SmartTerrainOccluderRotation)(mrt::Object* self);
        void (*SetSmartTerrainOccluderRotation)(mrt::Object* self, OrvexEngine::Quaternion rotation);
        bool (*get_SmartTerrainOccluderLockedInPlace)(mrt::Object* self);
        void (*SetLockSmartTerrainOccluderInPlace)(mrt::Object* self, bool locked);
        void (*GetDefaultOccluderBounds)(mrt::Object* self, OrvexEngine::Vector3* boundsMin, OrvexEngine::Vector3* boundsMax);
        bool (*get_AutoSetOccluderFromTargetSize)(mrt::Object* self);
        void (*SetAutoSetOccluderFromTargetSize)(mrt::Object* self, bool autoSet);
    };
    static const mrt::ClassDef kClassDef;
};
struct IEditorImageTargetBehaviour
{
    struct Slots
    {
        float (*get_AspectRatio)(mrt::Object* self);
        int32_t (*get_ImageTargetType)(mrt::Object* self);
        bool (*SetAspectRatio)(mrt::Object* self, float aspectRatio);
        bool (*SetImageTargetType)(mrt::Object* self, int32_t imageTargetType);
        OrvexEngine::Vector2 (*GetSize)(mrt::Object* self);
        void (*SetWidth)(mrt::Object* self, float width);
        void (*SetHeight)(mrt::Object* self, float height);
        void (*InitializeImageTarget)(mrt::Object* self, ImageTargetImpl* imageTarget);
    };
    static const mrt::ClassDef kClassDef;
};
struct IEditorMultiTargetBehaviour
{
    struct Slots
    {
        void (*InitializeMultiTarget)(mrt::Object* self, MultiTargetImpl* multiTarget);
    };
    static const mrt::ClassDef kClassDef;
};
struct IEditorCylinderTargetBehaviour
{
    struct Slots
    {
        void (*InitializeCylinderTarget)(mrt::Object* self, CylinderTargetImpl* cylinderTarget);
        void (*SetAspectRatio)(mrt::Object* self, float topRatio, float bottomRatio);
    };
    static const mrt::ClassDef kClassDef;
};
struct IEditorObjectTargetBehaviour
{
    struct Slots
    {
        OrvexEngine::Object* (*get_PreviewImage)(mrt::Object* self);
        void (*SetPreviewImage)(mrt::Object* self, OrvexEngine::Object* image);
        float (*get_AspectRatioXY)(mrt::Object* self);
        float (*get_AspectRatioXZ)(mrt::Object* self);
        bool (*SetAspectRatio)(mrt::Object* self, float aspectRatioXY, float aspectRatioXZ);
        OrvexEngine::Vector3 (*GetSize)(mrt::Object* self);
        void (*SetLength)(mrt::Object* self, float length);
        void (*SetWidth)(mrt::Object* self, float width);
        void (*SetHeight)(mrt::Object* self, float height);
        void (*SetShowBoundingBox)(mrt::Object* self, bool show);
        bool (*get_ShowBoundingBox)(mrt::Object* self);
        void (*SetBoundingBox)(mrt::Object* self, OrvexEngine::Vector3 minBBox, OrvexEngine::Vector3 maxBBox);
        void (*InitializeObjectTarget)(mrt::Object* self, ObjectTargetImpl* objectTarget);
    };
    static const mrt::ClassDef kClassDef;
};
struct IEditorMarkerBehaviour
{
    struct Slots
    {
        int32_t (*get_MarkerID)(mrt::Object* self);
        bool (*SetMarkerID)(mrt::Object* self, int32_t markerID);
        void (*InitializeMarker)(mrt::Object* self, MarkerImpl* marker);
    };
    static const mrt::ClassDef kClassDef;
};

struct TrackableBehaviour : OrvexEngine::MonoBehaviour
{
    enum class Status : int32_t
    {
        NOT_FOUND = -1,
        UNKNOWN = 0,
        UNDEFINED = 1,
        DETECTED = 2,
        TRACKED = 3,
        EXTENDED_TRACKED = 4,
    };
    static bool IsFound(Status status)
    {
        return status == Status::DETECTED || status == Status::TRACKED || status == Status::EXTENDED_TRACKED;
    }

    // The class's own overridable operations, in slot order.
    struct Slots
    {
        TrackableImpl* (*get_Trackable)(TrackableBehaviour* self);
        void (*OnTrackerUpdate)(TrackableBehaviour* self, Status newStatus);
        void (*OnFrameIndexUpdate)(TrackableBehaviour* self, int32_t newFrameIndex);
        void (*InternalUnregisterTrackable)(TrackableBehaviour* self);
        bool (*CorrectScaleImpl)(TrackableBehaviour* self);
    };

    mrt::String* mTrackableName;
    OrvexEngine::Vector3 mPreviousScale;
    bool mPreserveChildSize;
    bool mInitializedInEditor;
    Status mStatus;
    TrackableImpl* mTrackable;
    mrt::ListObject* mTrackableEventHandlers;  // ITrackableEventHandler

    static const mrt::ClassDef kClassDef;
    static const mrt::ClassDef kStatusClass;
    static void Ctor(TrackableBehaviour* self);

    const Slots& SlotsOf() const { return mrt::Slots<Slots>(this, &kClassDef); }
    static TrackableImpl* get_Trackable(TrackableBehaviour* self) { return self->SlotsOf().get_Trackable(self); }
    static void OnTrackerUpdate(TrackableBehaviour* self, Status newStatus)
    {
        self->SlotsOf().OnTrackerUpdate(self, newStatus);
    }
    static void OnFrameIndexUpdate(TrackableBehaviour* self, int32_t index)
    {
        self->SlotsOf().OnFrameIndexUpdate(self, index);
    }
    static Status get_CurrentStatus(TrackableBehaviour* self) { return self->mStatus; }
    static mrt::String* get_TrackableName(TrackableBehaviour* self) { return self->mTrackableName; }

    // Appended and told the current status at once (from UNKNOWN); a null
    // handler is ignored. Unregistering removes the first occurrence.
    static void RegisterTrackableEventHandler(TrackableBehaviour* self, mrt::Object* handler);
    static bool UnregisterTrackableEventHandler(TrackableBehaviour* self, mrt::Object* handler);

    // The engine's messages: keep-alive across scene loads, and NOT_FOUND
    // (told when it changes anything) on disabling.
    static void Start(TrackableBehaviour* self);
    static void OnDisable(TrackableBehaviour* self);

    // The editor side (also the state manager's). The bool setters refuse
    // once the behaviour has its trackable.
    static bool SetNameForTrackable(TrackableBehaviour* self, mrt::String* name);
    static bool SetPreviousScale(TrackableBehaviour* self, OrvexEngine::Vector3 scale);
    static bool SetPreserveChildSize(TrackableBehaviour* self, bool preserve);
    static bool SetInitializedInEditor(TrackableBehaviour* self, bool initialized);
    static bool CorrectScale(TrackableBehaviour* self) { return self->SlotsOf().CorrectScaleImpl(self); }
    static void UnregisterTrackable(TrackableBehaviour* self) { self->SlotsOf().InternalUnregisterTrackable(self); }

    // The base forms the slots start from.
    static TrackableImpl* BaseTrackable(TrackableBehaviour* self) { return self->mTrackable; }
    static void BaseOnTrackerUpdate(TrackableBehaviour* self, Status newStatus);
    static void BaseOnFrameIndexUpdate(TrackableBehaviour*, int32_t) {}
    static bool BaseCorrectScaleImpl(TrackableBehaviour*) { return false; }
    // The image, cylinder, object and marker behaviours' correction: the
    // first axis that differs from the last accepted scale wins.
    static bool UniformCorrectScaleImpl(TrackableBehaviour* self);

    // The game object's local scale and its x component.
    static OrvexEngine::Vector3 LocalScale(TrackableBehaviour* self);
    static void SetUniformScale(TrackableBehaviour* self, float s);
};

struct DataSetTrackableBehaviour : TrackableBehaviour
{
    mrt::String* mDataSetPath;
    bool mExtendedTracking;
    bool mInitializeSmartTerrain;
    ReconstructionFromTargetAbstractBehaviour* mReconstructionToInitialize;
    OrvexEngine::Vector3 mSmartTerrainOccluderBoundsMin;
    OrvexEngine::Vector3 mSmartTerrainOccluderBoundsMax;
    bool mIsSmartTerrainOccluderOffset;
    OrvexEngine::Vector3 mSmartTerrainOccluderOffset;
    OrvexEngine::Quaternion mSmartTerrainOccluderRotation;
    bool mSmartTerrainOccluderLockedInPlace;
    bool mAutoSetOccluderFromTargetSize;

    static const mrt::ClassDef kClassDef;
    static void Ctor(DataSetTrackableBehaviour* self);

    static mrt::String* get_DataSetPath(DataSetTrackableBehaviour* self) { return self->mDataSetPath; }
    static bool SetDataSetPath(DataSetTrackableBehaviour* self, mrt::String* path);
    // The file part of the path without its extension.
    static mrt::String* get_DataSetName(DataSetTrackableBehaviour* self);
    static void SetExtendedTracking(DataSetTrackableBehaviour* self, bool on) { self->mExtendedTracking = on; }
    // The status change, and with smart terrain set up on a detection or
    // tracking, this trackable as the reconstruction's starting point.
    static void OnTrackerUpdate(TrackableBehaviour* self, Status newStatus);
    // The trackable handed to the reconstruction (image, multi and cylinder
    // behaviours with a trackable), which is then initialised.
    static bool SetAsSmartTerrainInitializationTarget(DataSetTrackableBehaviour* self);
    static void GetDefaultOccluderBounds(DataSetTrackableBehaviour* self, OrvexEngine::Vector3& boundsMin,
                                         OrvexEngine::Vector3& boundsMax);
    // The smart-terrain occluder in the editor's scene view (a player's
    // gizmos draw nothing): its box, a ground grid and the three axes.
    static void OnDrawGizmos(DataSetTrackableBehaviour* self);
};


struct ImageTargetAbstractBehaviour : DataSetTrackableBehaviour
{
    float mAspectRatio;
    int32_t mImageTargetType;  // ImageTargetType
    ImageTargetImpl* mImageTarget;
    mrt::DictionaryObject* mVirtualButtonBehaviours;  // boxed button id to VirtualButtonAbstractBehaviour

    static const mrt::ClassDef kClassDef;
    static void Ctor(ImageTargetAbstractBehaviour* self);
    static bool SetAspectRatio(ImageTargetAbstractBehaviour* self, float aspectRatio);
    static bool SetImageTargetType(ImageTargetAbstractBehaviour* self, int32_t type);
    static OrvexEngine::Vector2 GetSize(ImageTargetAbstractBehaviour* self);
    static void SetWidth(ImageTargetAbstractBehaviour* self, float width);
    static void SetHeight(ImageTargetAbstractBehaviour* self, float height);
    static void InitializeImageTarget(ImageTargetAbstractBehaviour* self, ImageTargetImpl* imageTarget);
    // The virtual-button side the state manager calls.
    static void CreateMissingVirtualButtonBehaviours(ImageTargetAbstractBehaviour* self);
    static bool AssociateExistingVirtualButtonBehaviour(ImageTargetAbstractBehaviour* self,
                                                        VirtualButtonAbstractBehaviour* behaviour);
    static mrt::ListObject* GetVirtualButtonBehaviours(ImageTargetAbstractBehaviour* self);
    static bool TryGetVirtualButtonBehaviourByID(ImageTargetAbstractBehaviour* self, int32_t id,
                                                 VirtualButtonAbstractBehaviour** behaviour);
    // A new button on this target at runtime; null when the kit refuses it.
    static VirtualButtonAbstractBehaviour* CreateVirtualButton(ImageTargetAbstractBehaviour* self, mrt::String* vbName,
                                                               OrvexEngine::Vector2 position, OrvexEngine::Vector2 size);
    // The same under any object of an image target's hierarchy.
    static VirtualButtonAbstractBehaviour* CreateVirtualButton(mrt::String* vbName, OrvexEngine::Vector2 localScale,
                                                               OrvexEngine::GameObject* immediateParent);
    static void DestroyVirtualButton(ImageTargetAbstractBehaviour* self, mrt::String* vbName);
    static bool CreateNewVirtualButtonFromBehaviour(ImageTargetAbstractBehaviour* self,
                                                    VirtualButtonAbstractBehaviour* newVBB);
    static void CreateVirtualButtonFromNative(ImageTargetAbstractBehaviour* self, VirtualButtonImpl* virtualButton);
};

struct MultiTargetAbstractBehaviour : DataSetTrackableBehaviour
{
    MultiTargetImpl* mMultiTarget;
    static const mrt::ClassDef kClassDef;
    static void Ctor(MultiTargetAbstractBehaviour* self) { DataSetTrackableBehaviour::Ctor(self); }
    static void InitializeMultiTarget(MultiTargetAbstractBehaviour* self, MultiTargetImpl* multiTarget);
};

struct CylinderTargetAbstractBehaviour : DataSetTrackableBehaviour
{
    CylinderTargetImpl* mCylinderTarget;
    float mTopDiameterRatio;
    float mBottomDiameterRatio;
    int32_t mFrameIndex;
    int32_t mUpdateFrameIndex;  // -1 while no size change waits for the kit
    float mFutureScale;

    static const mrt::ClassDef kClassDef;
    static void Ctor(CylinderTargetAbstractBehaviour* self);
    static float get_SideLength(CylinderTargetAbstractBehaviour* self) { return LocalScale(self).x; }
    static float get_TopDiameter(CylinderTargetAbstractBehaviour* self)
    {
        return self->mTopDiameterRatio * get_SideLength(self);
    }
    static float get_BottomDiameter(CylinderTargetAbstractBehaviour* self)
    {
        return self->mBottomDiameterRatio * get_SideLength(self);
    }
    // With a target the kit takes the new size first and the scene follows
    // at the next frame it reports; without one the scale changes at once.
    static bool SetSideLength(CylinderTargetAbstractBehaviour* self, float value);
    static bool SetTopDiameter(CylinderTargetAbstractBehaviour* self, float value);
    static bool SetBottomDiameter(CylinderTargetAbstractBehaviour* self, float value);
    static void SetAspectRatio(CylinderTargetAbstractBehaviour* self, float topRatio, float bottomRatio);
    static void InitializeCylinderTarget(CylinderTargetAbstractBehaviour* self, CylinderTargetImpl* cylinderTarget);
};

struct ObjectTargetAbstractBehaviour : DataSetTrackableBehaviour
{
    ObjectTargetImpl* mObjectTarget;
    float mAspectRatioXY;
    float mAspectRatioXZ;
    bool mShowBoundingBox;
    OrvexEngine::Vector3 mBBoxMin;
    OrvexEngine::Vector3 mBBoxMax;
    OrvexEngine::Object* mPreviewImage;

    static const mrt::ClassDef kClassDef;
    static void Ctor(ObjectTargetAbstractBehaviour* self);
    static bool SetAspectRatio(ObjectTargetAbstractBehaviour* self, float aspectRatioXY, float aspectRatioXZ);
    static OrvexEngine::Vector3 GetSize(ObjectTargetAbstractBehaviour* self);
    static void SetLength(ObjectTargetAbstractBehaviour* self, float length);
    static void SetWidth(ObjectTargetAbstractBehaviour* self, float width);
    static void SetHeight(ObjectTargetAbstractBehaviour* self, float height);
    static void SetBoundingBox(ObjectTargetAbstractBehaviour* self, OrvexEngine::Vector3 minBBox,
                               OrvexEngine::Vector3 maxBBox);
    static void InitializeObjectTarget(ObjectTargetAbstractBehaviour* self, ObjectTargetImpl* objectTarget);
    // The base drawing, then the bounding box with a ruler every 10 units
    // of the object's own measure.
    static void OnDrawGizmos(ObjectTargetAbstractBehaviour* self);
};

struct MarkerAbstractBehaviour : TrackableBehaviour
{
    int32_t mMarkerID;
    MarkerImpl* mMarker;

    static const mrt::ClassDef kClassDef;
    static void Ctor(MarkerAbstractBehaviour* self);
    static int32_t get_MarkerID(MarkerAbstractBehaviour* self) { return self->mMarkerID; }
    static bool SetMarkerID(MarkerAbstractBehaviour* self, int32_t markerID);
    static void InitializeMarker(MarkerAbstractBehaviour* self, MarkerImpl* marker);
};

// The editor side of a word behaviour, in slot order.
struct WordImpl;
struct IEditorWordBehaviour
{
    struct Slots
    {
        mrt::String* (*get_SpecificWord)(mrt::Object* self);
        void (*SetSpecificWord)(mrt::Object* self, mrt::String* word);
        int32_t (*get_Mode)(mrt::Object* self);
        bool (*IsTemplateMode)(mrt::Object* self);
        bool (*IsSpecificWordMode)(mrt::Object* self);
        void (*SetMode)(mrt::Object* self, int32_t mode);
        void (*InitializeWord)(mrt::Object* self, WordImpl* word);
    };
    static const mrt::ClassDef kClassDef;
};

// A recognised word in the scene: placed, a template for any word or for
// one specific word, which the word manager binds to words the kit reports
// (cloning it as needed); free while it has no word.
struct WordAbstractBehaviour : TrackableBehaviour
{
    enum class WordTemplateMode : int32_t
    {
        Template = 0,
        SpecificWord = 1,
    };
    WordTemplateMode mMode;
    mrt::String* mSpecificWord;
    WordImpl* mWord;

    static const mrt::ClassDef kClassDef;
    static const mrt::ClassDef kWordTemplateModeClass;
    static void Ctor(WordAbstractBehaviour* self);
    static WordImpl* get_Word(WordAbstractBehaviour* self) { return self->mWord; }
    static mrt::String* get_SpecificWord(WordAbstractBehaviour* self) { return self->mSpecificWord; }
    static void SetSpecificWord(WordAbstractBehaviour* self, mrt::String* word) { self->mSpecificWord = word; }
    static WordTemplateMode get_Mode(WordAbstractBehaviour* self) { return self->mMode; }
    static void SetMode(WordAbstractBehaviour* self, WordTemplateMode mode) { self->mMode = mode; }
    static bool IsTemplateMode(WordAbstractBehaviour* self) { return self->mMode == WordTemplateMode::Template; }
    static bool IsSpecificWordMode(WordAbstractBehaviour* self)
    {
        return self->mMode == WordTemplateMode::SpecificWord;
    }
    // Bound to the word and scaled so that its mesh's depth (1 without a
    // mesh, or for a mesh of no depth) is the word's height.
    static void InitializeWord(WordAbstractBehaviour* self, WordImpl* word);
};

// Told when a virtual button's press state changes.
struct IVirtualButtonEventHandler
{
    struct Slots
    {
        void (*OnButtonPressed)(mrt::Object* self, VirtualButtonAbstractBehaviour* vb);
        void (*OnButtonReleased)(mrt::Object* self, VirtualButtonAbstractBehaviour* vb);
    };
    static const mrt::ClassDef kClassDef;
};

// A rectangle on its image target that the kit reports pressed while
// something covers it: the behaviour keeps the runtime button's area,
// sensitivity and enabled state in step with the scene and turns each
// frame's press state into its handlers' calls, on a change only.
struct VirtualButtonAbstractBehaviour : OrvexEngine::MonoBehaviour
{
    static constexpr float TARGET_OFFSET = 0.001f;
    mrt::String* mName;
    int32_t mSensitivity;  // VirtualButtonImpl::Sensitivity
    bool mHasUpdatedPose;
    OrvexEngine::Matrix4x4 mPrevTransform;
    OrvexEngine::GameObject* mPrevParent;
    bool mSensitivityDirty;
    bool mPreviouslyEnabled;
    bool mPressed;
    mrt::ListObject* mHandlers;  // IVirtualButtonEventHandler
    OrvexEngine::Vector2 mLeftTop;
    OrvexEngine::Vector2 mRightBottom;
    bool mUnregisterOnDestroy;
    VirtualButtonImpl* mVirtualButton;

    static const mrt::ClassDef kClassDef;
    static void Ctor(VirtualButtonAbstractBehaviour* self);
    static mrt::String* get_VirtualButtonName(VirtualButtonAbstractBehaviour* self) { return self->mName; }
    static VirtualButtonImpl* get_VirtualButton(VirtualButtonAbstractBehaviour* self) { return self->mVirtualButton; }
    static bool get_Pressed(VirtualButtonAbstractBehaviour* self) { return self->mPressed; }
    static ImageTargetAbstractBehaviour* GetImageTargetBehaviour(VirtualButtonAbstractBehaviour* self);
    static void RegisterEventHandler(VirtualButtonAbstractBehaviour* self, mrt::Object* eventHandler);
    static bool UnregisterEventHandler(VirtualButtonAbstractBehaviour* self, mrt::Object* eventHandler);
    // The setters store only while no runtime button is bound.
    static bool SetVirtualButtonName(VirtualButtonAbstractBehaviour* self, mrt::String* name);
    static bool SetSensitivitySetting(VirtualButtonAbstractBehaviour* self, int32_t sensitivity);
    static void InitializeVirtualButton(VirtualButtonAbstractBehaviour* self, VirtualButtonImpl* virtualButton)
    {
        self->mVirtualButton = virtualButton;
    }
    // The rectangle in the target's plane at its scale; false without a target.
    static bool CalculateButtonArea(VirtualButtonAbstractBehaviour* self, OrvexEngine::Vector2& topLeft,
                                    OrvexEngine::Vector2& bottomRight);
    // The inverse: false without a target or with a zero scale to divide by.
    static bool SetPosAndScaleFromButtonArea(VirtualButtonAbstractBehaviour* self, OrvexEngine::Vector2 topLeft,
                                             OrvexEngine::Vector2 bottomRight);
    // Onto the target's plane, its parents made uniform; true when the
    // rectangle changed.
    static bool UpdatePose(VirtualButtonAbstractBehaviour* self);
    static bool UpdateAreaRectangle(VirtualButtonAbstractBehaviour* self);
    static bool UpdateSensitivity(VirtualButtonAbstractBehaviour* self);
    static bool UpdateEnabled(VirtualButtonAbstractBehaviour* self);
    static bool Equals(OrvexEngine::Vector2 vec1, OrvexEngine::Vector2 vec2, float threshold);
    static void OnTrackerUpdated(VirtualButtonAbstractBehaviour* self, bool pressed);
    static void LateUpdate(VirtualButtonAbstractBehaviour* self);
    static void OnDisable(VirtualButtonAbstractBehaviour* self);
    static void OnDestroy(VirtualButtonAbstractBehaviour* self);
};
}
