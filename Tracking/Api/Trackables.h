#pragma once
#include <cstdint>

#include "Tracking/Api/Frame.h"
#include "Tracking/Api/Geometry.h"
#include "Tracking/Api/Trackable.h"
#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitSharedString.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Base/KitWideString.h"

namespace VRIX
{
class DataSetImpl;
class TrackableUserDataRegistry;

namespace ImageTargets
{
class ImageTargetImpl;
class MultiTargetImpl;
class CylinderTargetImpl;
class RigidBodyTargetImpl;
class VirtualButtonImpl;
class ImageTargetResult;
class MultiTargetResult;
class CylinderTargetResult;
class RigidBodyTargetResult;
struct VirtualButtonRecord;
}
namespace FrameMarkers
{
class FrameMarkerImpl;
class MarkerResult;
}
namespace TextDetection
{
class WordResult;
}
namespace SmartTerrain
{
class SmartTerrainResult;
class ObjectTargetRawResult;
}

// ---- common parts ------------------------------------------------------------------

// What every live trackable keeps: its id and the run's user-data registry,
// whose entry it erases when it goes.
template<class Interface>
class LiveTrackable : public Interface
{
public:
    LiveTrackable(int32_t id, TrackableUserDataRegistry* userData) : m_Id(id), m_UserData(userData) {}
    ~LiveTrackable() override;
    LiveTrackable(const LiveTrackable&) = delete;
    LiveTrackable& operator=(const LiveTrackable&) = delete;
    int32_t getId() const override { return m_Id; }
    bool setUserData(void* data) override;
    void* getUserData() const override;
    TrackableUserDataRegistry* userDataRegistry() const { return m_UserData; }

protected:
    int32_t m_Id;
    TrackableUserDataRegistry* m_UserData;
};

// What the targets of a dataset share: the internal target, the dataset,
// the origin (1 read from a dataset file, 2 from a cloud search result, 3
// from the user-defined target builder; 0 none) and the extended-tracking
// flag.
template<class Interface, class Impl>
class DataSetTargetLive : public LiveTrackable<Interface>
{
public:
    DataSetTargetLive(Impl* target, int32_t id, DataSetImpl* dataSet, TrackableUserDataRegistry* userData,
                      int32_t origin)
        : LiveTrackable<Interface>(id, userData), m_Target(target), m_DataSet(dataSet), m_Origin(origin)
    {
    }

    const char* getName() const override;
    // Refused (with a message) while smart terrain runs.
    bool startExtendedTracking() override;
    bool stopExtendedTracking() override;
    bool isExtendedTrackingStarted() const override { return m_ExtendedTracking; }
    const char* getUniqueTargetId() const override;

    Impl* target() const { return m_Target; }
    DataSetImpl* dataSet() const { return m_DataSet; }
    int32_t origin() const { return m_Origin; }

protected:
    Impl* m_Target;
    DataSetImpl* m_DataSet;
    int32_t m_Origin;
    bool m_ExtendedTracking = false;
};

// What every snapshot keeps: id, name and the registry pointer. Snapshots
// refuse every change.
template<class Interface>
class TrackableSnapshot : public Interface
{
public:
    int32_t getId() const override { return m_Id; }
    const char* getName() const override { return m_Name.c_str(); }
    bool setUserData(void*) override { return false; }
    // The registry's entry of the id, or null without a registry.
    void* getUserData() const override;
    bool startExtendedTracking() override { return false; }
    bool stopExtendedTracking() override { return false; }
    bool isExtendedTrackingStarted() const override { return false; }
    // Back to the default values; owned snapshots return to the pool.
    virtual void reset()
    {
        m_Id = 0;
        m_Name.assign("", 0);
        m_UserData = nullptr;
    }

protected:
    void copyCommon(const Trackable& live, TrackableUserDataRegistry* userData);

    int32_t m_Id = 0;
    KitString m_Name;
    TrackableUserDataRegistry* m_UserData = nullptr;
};

// ---- virtual buttons ---------------------------------------------------------------------

// The live wrapper of one of the tracker's buttons, owned by its image
// target. Its lock orders the setters against snapshots.
class VirtualButtonLive : public VirtualButton
{
public:
    // Takes the area from the internal button when that is the tracker's
    // rectangle.
    VirtualButtonLive(ImageTargets::VirtualButtonImpl* button, int32_t id);
    ~VirtualButtonLive() override;
    VirtualButtonLive(const VirtualButtonLive&) = delete;
    VirtualButtonLive& operator=(const VirtualButtonLive&) = delete;

    bool setArea(const Area& area) override;
    const Area* getArea() const override { return m_Area; }
    // 0..2 (HIGH, MEDIUM, LOW) passed through; anything else refused.
    bool setSensitivity(int32_t sensitivity) override;
    bool setEnabled(bool enabled) override;
    bool isEnabled() const override;
    const char* getName() const override;
    int32_t getId() const override { return m_Id; }

    ImageTargets::VirtualButtonImpl* button() const { return m_Button; }
    KitMutex& lock() { return m_Lock; }

private:
    Rectangle* m_Area = nullptr;
    ImageTargets::VirtualButtonImpl* m_Button;
    int32_t m_Id;
    KitMutex m_Lock;
};

class VirtualButtonState : public VirtualButton
{
public:
    VirtualButtonState() = default;
    explicit VirtualButtonState(VirtualButtonLive& live) { copyFrom(live); }
    ~VirtualButtonState() override { delete m_Area; }
    VirtualButtonState(const VirtualButtonState&) = delete;
    VirtualButtonState& operator=(const VirtualButtonState&) = delete;

    bool setArea(const Area&) override { return false; }
    const Area* getArea() const override { return m_Area; }
    bool setSensitivity(int32_t) override { return false; }
    bool setEnabled(bool) override { return false; }
    bool isEnabled() const override { return m_Enabled; }
    const char* getName() const override { return m_Name.c_str(); }
    int32_t getId() const override { return m_Id; }

    // Under the live button's lock: id, a copy of the area, enabled, name.
    void copyFrom(VirtualButtonLive& live);
    void reset();

private:
    Rectangle* m_Area = nullptr;
    int32_t m_Id = 0;
    bool m_Enabled = false;
    KitString m_Name;
};

class VirtualButtonResult
{
public:
    // The snapshot; an empty one when none is stored.
    const VirtualButtonState& getVirtualButton() const;
    bool isPressed() const { return m_Pressed; }
    virtual ~VirtualButtonResult() = default;

    void set(const VirtualButtonState* button, bool pressed)
    {
        m_Button = button;
        m_Pressed = pressed;
    }
    void clear() { set(nullptr, false); }
    void reset() { clear(); }

private:
    bool m_Pressed = false;
    const VirtualButtonState* m_Button = nullptr;
};

// ---- live trackables -------------------------------------------------------------------

class ImageTargetLive : public DataSetTargetLive<ImageTarget, ImageTargets::ImageTargetImpl>
{
    VRIX_PUBLIC_TYPE(ImageTargetLive)

public:
    ImageTargetLive(ImageTargets::ImageTargetImpl* target, int32_t id, DataSetImpl* dataSet,
                    TrackableUserDataRegistry* userData, int32_t origin);
    ~ImageTargetLive() override;

    // Wraps each of the internal target's buttons with a fresh id (the
    // dataset does so right after making the target).
    void wrapVirtualButtons();

    // Width and height of the internal target; the third component is 0.
    Vec3F getSize() const override;
    // Inside the dataset's modify bracket (false when it cannot be opened).
    bool setSize(const Vec3F& size) override;
    int32_t getNumVirtualButtons() const override { return static_cast<int32_t>(m_Buttons.size()); }
    VirtualButton* getVirtualButton(int32_t index) override;
    const VirtualButton* getVirtualButton(int32_t index) const override;
    VirtualButton* getVirtualButton(const char* name) override;
    const VirtualButton* getVirtualButton(const char* name) const override;
    VirtualButton* createVirtualButton(const char* name, const Area& area) override;
    bool destroyVirtualButton(VirtualButton* button) override;
    const char* getMetaData() const override;

    SharedString* metaDataHolder() const { return m_MetaData.get(); }
    VirtualButtonLive* buttonAt(int32_t index) const;

private:
    KitVector<VirtualButtonLive*> m_Buttons;
    SmartPtr<SharedString> m_MetaData;
};

class MultiTargetLive : public DataSetTargetLive<MultiTarget, ImageTargets::MultiTargetImpl>
{
    VRIX_PUBLIC_TYPE(MultiTargetLive)

public:
    MultiTargetLive(ImageTargets::MultiTargetImpl* target, int32_t id, DataSetImpl* dataSet,
                    TrackableUserDataRegistry* userData);

    // Appends without checks (the dataset building a multi target from its
    // file).
    void attachPart(ImageTargetLive* part) { m_Parts.pushBack(part); }

    const char* getUniqueTargetId() const override { return ""; }
    Vec3F getSize() const override { return Vec3F{{0, 0, 0}}; }
    bool setSize(const Vec3F&) override { return false; }
    int32_t getNumParts() const override { return static_cast<int32_t>(m_Parts.size()); }
    Trackable* getPart(int32_t index) override { return partAt(index); }
    const Trackable* getPart(int32_t index) const override { return partAt(index); }
    Trackable* getPart(const char* name) override { return partNamed(name); }
    const Trackable* getPart(const char* name) const override { return partNamed(name); }
    int32_t addPart(Trackable* part) override;
    bool removePart(int32_t index) override;
    bool setPartOffset(int32_t index, const Matrix34F& offset) override;
    bool getPartOffset(int32_t index, Matrix34F& offset) const override;

    ImageTargetLive* partAt(int32_t index) const;

private:
    ImageTargetLive* partNamed(const char* name) const;

    KitVector<ImageTargetLive*> m_Parts;
};

class CylinderTargetLive : public DataSetTargetLive<CylinderTarget, ImageTargets::CylinderTargetImpl>
{
    VRIX_PUBLIC_TYPE(CylinderTargetLive)

public:
    using DataSetTargetLive::DataSetTargetLive;

    // (width, height, width): the larger diameter, and the frustum's height
    // from its slant side.
    Vec3F getSize() const override;
    // Scales by size.x over the current width through the bottom diameter.
    bool setSize(const Vec3F& size) override;
    float getSideLength() const override;
    bool setSideLength(float sideLength) override;
    float getTopDiameter() const override;
    bool setTopDiameter(float diameter) override;
    float getBottomDiameter() const override;
    bool setBottomDiameter(float diameter) override;
};

class ObjectTargetLive : public DataSetTargetLive<ObjectTarget, ImageTargets::RigidBodyTargetImpl>
{
    VRIX_PUBLIC_TYPE(ObjectTargetLive)

public:
    using DataSetTargetLive::DataSetTargetLive;

    Vec3F getSize() const override;
    // Passed on with no modify bracket: it works while the dataset is active.
    bool setSize(const Vec3F& size) override;

};

class MarkerLive : public LiveTrackable<Marker>
{
    VRIX_PUBLIC_TYPE(MarkerLive)

public:
    // Forwards to the implementation's record (null: the empty answers).
    MarkerLive(FrameMarkers::FrameMarkerImpl* marker, int32_t id, TrackableUserDataRegistry* userData);

    const char* getName() const override;
    bool startExtendedTracking() override { return false; }
    bool stopExtendedTracking() override { return false; }
    bool isExtendedTrackingStarted() const override { return false; }
    Vec2F getSize() const override;
    bool setSize(const Vec2F& size) override;
    int32_t getMarkerId() const override;
    int32_t getMarkerType() const override { return 1; }

    FrameMarkers::FrameMarkerImpl* marker() const { return m_Marker; }

private:
    FrameMarkers::FrameMarkerImpl* m_Marker;
};

// ---- snapshots ----------------------------------------------------------------------------

// What the snapshots of dataset targets copy alike: size, unique id, origin
// and (unless the kind always answers false) the extended-tracking flag.
template<class Interface, bool KeepsFlag = true>
class TargetSnapshot : public TrackableSnapshot<Interface>
{
public:
    bool isExtendedTrackingStarted() const override { return m_ExtendedTracking; }
    const char* getUniqueTargetId() const override { return m_UniqueTargetId.c_str(); }
    Vec3F getSize() const override { return m_Size; }
    bool setSize(const Vec3F&) override { return false; }
    int32_t origin() const { return m_Origin; }

    void reset() override
    {
        TrackableSnapshot<Interface>::reset();
        m_Size = Vec3F{};
        m_UniqueTargetId.assign("", 0);
        m_ExtendedTracking = false;
        m_Origin = 0;
    }

protected:
    template<class Live>
    void copyTarget(const Live& live)
    {
        this->copyCommon(live, live.userDataRegistry());
        m_Size = live.getSize();
        m_UniqueTargetId = live.getUniqueTargetId();
        if constexpr (KeepsFlag)
            m_ExtendedTracking = live.isExtendedTrackingStarted();
        m_Origin = live.origin();
    }

    Vec3F m_Size{};
    KitString m_UniqueTargetId;
    bool m_ExtendedTracking = false;
    int32_t m_Origin = 0;
};

class ImageTargetState : public TargetSnapshot<ImageTarget>
{
    VRIX_PUBLIC_TYPE(ImageTargetState)

public:
    ImageTargetState() = default;
    explicit ImageTargetState(const ImageTargetLive& live) { copyFrom(live); }
    ~ImageTargetState() override { reset(); }
    ImageTargetState(const ImageTargetState&) = delete;
    ImageTargetState& operator=(const ImageTargetState&) = delete;

    // Size, id, name, unique id, the shared meta data, the flag, one button
    // snapshot per live button (from the pool), origin and registry.
    void copyFrom(const ImageTargetLive& live);
    void reset() override;

    int32_t getNumVirtualButtons() const override { return static_cast<int32_t>(m_Buttons.size()); }
    VirtualButton* getVirtualButton(int32_t index) override { return buttonAt(index); }
    const VirtualButton* getVirtualButton(int32_t index) const override { return buttonAt(index); }
    VirtualButton* getVirtualButton(const char* name) override { return buttonNamed(name); }
    const VirtualButton* getVirtualButton(const char* name) const override { return buttonNamed(name); }
    VirtualButton* createVirtualButton(const char*, const Area&) override { return nullptr; }
    bool destroyVirtualButton(VirtualButton*) override { return false; }
    const char* getMetaData() const override { return m_MetaData ? m_MetaData->text().c_str() : ""; }

    VirtualButtonState* buttonAt(int32_t index) const;
    VirtualButtonState* buttonNamed(const char* name) const;

private:
    SmartPtr<SharedString> m_MetaData;
    KitVector<VirtualButtonState*> m_Buttons;
};

class MultiTargetState : public TargetSnapshot<MultiTarget>
{
    VRIX_PUBLIC_TYPE(MultiTargetState)

public:
    MultiTargetState() = default;
    explicit MultiTargetState(const MultiTargetLive& live) { copyFrom(live); }
    ~MultiTargetState() override { reset(); }
    MultiTargetState(const MultiTargetState&) = delete;
    MultiTargetState& operator=(const MultiTargetState&) = delete;

    // Id, name, unique id, registry and flag; the updater adds the parts.
    void copyFrom(const MultiTargetLive& live);
    void reset() override;
    // A part snapshot (from the pool) with its offset.
    void addPart(ImageTargetState* part, const Matrix34F& offset);

    int32_t getNumParts() const override { return static_cast<int32_t>(m_Parts.size()); }
    Trackable* getPart(int32_t index) override { return partAt(index); }
    const Trackable* getPart(int32_t index) const override { return partAt(index); }
    Trackable* getPart(const char* name) override { return partNamed(name); }
    const Trackable* getPart(const char* name) const override { return partNamed(name); }
    int32_t addPart(Trackable*) override { return 0; }
    bool removePart(int32_t) override { return false; }
    bool setPartOffset(int32_t, const Matrix34F&) override { return false; }
    bool getPartOffset(int32_t index, Matrix34F& offset) const override;

private:
    ImageTargetState* partAt(int32_t index) const;
    ImageTargetState* partNamed(const char* name) const;

    KitVector<ImageTargetState*> m_Parts;
    KitVector<Matrix34F> m_Offsets;
};

class CylinderTargetState : public TargetSnapshot<CylinderTarget>
{
    VRIX_PUBLIC_TYPE(CylinderTargetState)

public:
    CylinderTargetState() = default;
    explicit CylinderTargetState(const CylinderTargetLive& live) { copyFrom(live); }
    void copyFrom(const CylinderTargetLive& live);
    void reset() override;

    float getSideLength() const override { return m_SideLength; }
    bool setSideLength(float) override { return false; }
    float getTopDiameter() const override { return m_TopDiameter; }
    bool setTopDiameter(float) override { return false; }
    float getBottomDiameter() const override { return m_BottomDiameter; }
    bool setBottomDiameter(float) override { return false; }

private:
    float m_SideLength = 0;
    float m_TopDiameter = 0;
    float m_BottomDiameter = 0;
};

// Answers false for extended tracking whatever the live target did.
class ObjectTargetState : public TargetSnapshot<ObjectTarget, false>
{
    VRIX_PUBLIC_TYPE(ObjectTargetState)

public:
    ObjectTargetState() = default;
    explicit ObjectTargetState(const ObjectTargetLive& live) { copyFrom(live); }
    void copyFrom(const ObjectTargetLive& live) { copyTarget(live); }
};

class MarkerState : public TrackableSnapshot<Marker>
{
    VRIX_PUBLIC_TYPE(MarkerState)

public:
    MarkerState() = default;
    explicit MarkerState(const MarkerLive& live) { copyFrom(live); }
    void copyFrom(const MarkerLive& live);
    void reset() override;

    Vec2F getSize() const override { return m_Size; }
    bool setSize(const Vec2F&) override { return false; }
    int32_t getMarkerId() const override { return m_MarkerId; }
    int32_t getMarkerType() const override { return m_MarkerType; }

private:
    int32_t m_MarkerId = 0;
    int32_t m_MarkerType = 0;
    Vec2F m_Size{};
};

// A word of one frame. Words carry no user data and no name.
class WordState : public TrackableSnapshot<Word>
{
    VRIX_PUBLIC_TYPE(WordState)

public:
    WordState() = default;
    WordState(const WordState&) = delete;
    WordState& operator=(const WordState&) = delete;

    const char* getName() const override { return ""; }
    void* getUserData() const override { return nullptr; }
    const char16_t* getStringU() const override { return m_Text.units(); }
    int32_t getLength() const override { return static_cast<int32_t>(m_Text.length()); }
    int32_t getNumCodeUnits() const override { return getLength(); }
    Vec2F getSize() const override { return m_Size; }
    const Image* getMask() const override { return m_Mask ? &m_Mask->image() : nullptr; }
    const Rectangle* getLetterBoundingBox(int32_t index) const override;
    const Obb2D& getObb() const { return m_Obb; }
    int32_t getOrientation() const { return m_Orientation; }
    int32_t getWordId() const { return m_WordId; }

    // A new word: its ids, size, text and the mask all its copies share.
    void fill(int32_t id, int32_t wordId, const Vec2F& size, const KitWideString& text, SharedImageView* mask);
    // The same word in the next frame: everything, the same id included.
    void copyFrom(const WordState& previous);
    void addLetterBox(const Rectangle& box) { m_LetterBoxes.pushBack(box); }
    void setObb(const Obb2D& obb) { m_Obb = obb; }
    void setOrientation(int32_t orientation) { m_Orientation = orientation; }
    // Ids, size, mask and letter boxes cleared; the text keeps its storage.
    void reset() override;

private:
    int32_t m_WordId = 0;
    Vec2F m_Size{};
    KitWideString m_Text;
    SmartPtr<SharedImageView> m_Mask;
    KitVector<Rectangle> m_LetterBoxes;
    Obb2D m_Obb;
    int32_t m_Orientation = 0;
};

// The common part of surface and prop snapshots: mesh, revision, local pose.
// They carry no user data.
template<class Interface>
class TerrainSnapshot : public TrackableSnapshot<Interface>
{
public:
    void* getUserData() const override { return nullptr; }
    const Mesh* getMesh() const override { return m_Mesh.get(); }
    int32_t getRevision() const override { return m_Revision; }
    const Matrix34F& getLocalPose() const override { return m_LocalPose; }

    void setId(int32_t id) { this->m_Id = id; }
    void setRevision(int32_t revision) { m_Revision = revision; }
    // The new mesh retained, the old one released.
    void setMesh(Mesh* mesh) { m_Mesh = mesh; }
    void setLocalPose(const Matrix34F& pose) { m_LocalPose = pose; }

protected:
    // Id, revision and mesh (shared) of the previous frame's copy.
    void copyTerrain(const TerrainSnapshot& previous)
    {
        this->m_Id = previous.m_Id;
        m_Revision = previous.m_Revision;
        m_Mesh = previous.m_Mesh;
    }

    SmartPtr<Mesh> m_Mesh;
    int32_t m_Revision = -1;
    Matrix34F m_LocalPose{};
};

class PropState;

class SurfaceState : public TerrainSnapshot<Surface>
{
    VRIX_PUBLIC_TYPE(SurfaceState)

public:
    SurfaceState() { reset(); }
    SurfaceState(const SurfaceState&) = delete;
    SurfaceState& operator=(const SurfaceState&) = delete;

    const char* getName() const override { return "Surface"; }
    const SmartTerrainTrackable* getParent() const override { return nullptr; }
    int32_t getNumChildren() const override { return static_cast<int32_t>(m_Children.size()); }
    const SmartTerrainTrackable* getChild(int32_t index) const override;
    const Mesh* getNavMesh() const override { return m_NavMesh.get(); }
    const Rectangle& getBoundingBox() const override { return m_BoundingBox; }
    int32_t getNumMeshBoundaries() const override { return m_Mesh ? m_Mesh->boundaryCount() : 0; }
    const Vec2F* getMeshBoundaries() const override { return m_Mesh ? m_Mesh->boundaries() : nullptr; }

    // Id, revision, both meshes (shared) and the rectangle of the previous
    // frame's copy; local pose and children untouched.
    void copyFrom(const SurfaceState& previous);
    void setNavMesh(Mesh* mesh) { m_NavMesh = mesh; }
    void setBoundingBox(const Rectangle& box) { m_BoundingBox = box; }
    // The child belongs to the same State.
    void addChild(PropState* prop) { m_Children.pushBack(prop); }
    // Id 0, revision -1, meshes released, a zero rectangle, the identity
    // pose, no children.
    void reset() override;

private:
    SmartPtr<Mesh> m_NavMesh;
    Rectangle m_BoundingBox;
    KitVector<PropState*> m_Children;
};

class PropState : public TerrainSnapshot<Prop>
{
    VRIX_PUBLIC_TYPE(PropState)

public:
    PropState() = default;
    PropState(const PropState&) = delete;
    PropState& operator=(const PropState&) = delete;

    const SmartTerrainTrackable* getParent() const override { return m_Parent; }
    int32_t getNumChildren() const override { return 0; }
    const SmartTerrainTrackable* getChild(int32_t) const override { return nullptr; }
    const Obb3D& getBoundingBox() const override { return m_BoundingBox; }
    const Vec2F& getLocalPosition() const override { return m_LocalPosition; }

    void setName(const char* name) { m_Name = name != nullptr ? name : ""; }
    // Id, name, revision, mesh (shared), box, local pose, position and parent
    // of the previous frame's copy.
    void copyFrom(const PropState& previous);
    // Centre from the record's first three floats, half extents from the
    // next three, rotation from the ninth.
    void setBoundingBox(const float* record);
    void setLocalPosition(const Vec2F& position) { m_LocalPosition = position; }
    void setParent(const SurfaceState* parent) { m_Parent = parent; }
    // Id 0, name empty, revision -1, mesh released, a zero box, no parent
    // (pose and position kept until the next fill).
    void reset() override;

private:
    Obb3D m_BoundingBox;
    Vec2F m_LocalPosition{};
    const SurfaceState* m_Parent = nullptr;
};

// The object scan of one frame: camera poses and points in the scan box.
class ObjectTargetRawState : public TrackableSnapshot<ObjectTargetRaw>
{
    VRIX_PUBLIC_TYPE(ObjectTargetRawState)

public:
    ObjectTargetRawState() { reset(); }
    ObjectTargetRawState(const ObjectTargetRawState&) = delete;
    ObjectTargetRawState& operator=(const ObjectTargetRawState&) = delete;

    bool setName(const char* name) override;
    int32_t getNumPoses() const override { return static_cast<int32_t>(m_Poses.size()); }
    const Matrix34F& getPose(int32_t index) const override;
    int32_t getNumPoints() const override { return static_cast<int32_t>(m_Points.size()); }
    const Point& getPoint(int32_t index) const override;
    const Box3D& getBox() const override { return m_Box; }
    int32_t getTag() const { return m_Tag; }

    // Empty, with room for 200 poses (5000 points) when there was less.
    void clearPoses();
    void addPose(const Matrix34F& pose) { m_Poses.pushBack(pose); }
    void clearPoints();
    void addPoint(const Point& point) { m_Points.pushBack(point); }
    // Id 0, no registry, name empty, tag -1, the box (0, 0, 0)-(20, 20, 20);
    // the lists keep their contents until the next fill.
    void reset() override;

private:
    int32_t m_Tag = -1;
    Box3D m_Box;
    KitVector<Matrix34F> m_Poses;
    KitVector<Point> m_Points;
};

// ---- results ---------------------------------------------------------------------------------

// A result of one kind: its snapshot (a default one of the kind when none is
// stored) and the tracker's record, whose pose it takes as TRACKED, or as
// EXTENDED_TRACKED when the kind reports it and the record says so.
template<class Base, class Snapshot, class Record, bool Extended = false>
class ResultOf : public Base
{
public:
    const Trackable& getTrackable() const override;
    void set(const Snapshot* snapshot, const Record& record);
};

// The object target's result (always TRACKED), and the base of the image,
// multi and cylinder target results.
class ObjectTargetResult
    : public ResultOf<TrackableResult, ObjectTargetState, ImageTargets::RigidBodyTargetResult>
{
    VRIX_PUBLIC_TYPE(ObjectTargetResult)
};

class ImageTargetResult
    : public ResultOf<ObjectTargetResult, ImageTargetState, ImageTargets::ImageTargetResult, true>
{
    VRIX_PUBLIC_TYPE(ImageTargetResult)

public:
    ~ImageTargetResult() override { clear(); }
    // One button result (from the pool) per button only when the snapshot's
    // count equals the record's.
    void set(const ImageTargetState* snapshot, const ImageTargets::ImageTargetResult& record);
    void clear() override;
    int32_t getNumVirtualButtons() const { return static_cast<int32_t>(m_Buttons.size()); }
    const VirtualButtonResult* getVirtualButtonResult(int32_t index) const;
    const VirtualButtonResult* getVirtualButtonResult(const char* name) const;

private:
    KitVector<VirtualButtonResult*> m_Buttons;
};

class MultiTargetResult
    : public ResultOf<ObjectTargetResult, MultiTargetState, ImageTargets::MultiTargetResult, true>
{
    VRIX_PUBLIC_TYPE(MultiTargetResult)

public:
    ~MultiTargetResult() override { clear(); }
    // Null is ignored.
    void addPartResult(ImageTargetResult* part);
    void clear() override;
    int32_t getNumPartResults() const { return static_cast<int32_t>(m_Parts.size()); }
    const TrackableResult* getPartResult(int32_t index) const;
    const TrackableResult* getPartResult(const char* name) const;

private:
    KitVector<ImageTargetResult*> m_Parts;
};

class CylinderTargetResult
    : public ResultOf<ObjectTargetResult, CylinderTargetState, ImageTargets::CylinderTargetResult, true>
{
    VRIX_PUBLIC_TYPE(CylinderTargetResult)
};

class MarkerResult : public ResultOf<TrackableResult, MarkerState, FrameMarkers::MarkerResult>
{
    VRIX_PUBLIC_TYPE(MarkerResult)
};

class WordResult : public ResultOf<TrackableResult, WordState, TextDetection::WordResult>
{
    VRIX_PUBLIC_TYPE(WordResult)

public:
    const Obb2D& getObb() const { return m_Obb; }
    // The record's box becomes the word's oriented box.
    void set(const WordState* snapshot, const TextDetection::WordResult& record);

private:
    Obb2D m_Obb{};
};

class SurfaceResult : public ResultOf<TrackableResult, SurfaceState, SmartTerrain::SmartTerrainResult>
{
    VRIX_PUBLIC_TYPE(SurfaceResult)
};

class PropResult : public ResultOf<TrackableResult, PropState, SmartTerrain::SmartTerrainResult>
{
    VRIX_PUBLIC_TYPE(PropResult)
};

class ObjectTargetRawResult
    : public ResultOf<TrackableResult, ObjectTargetRawState, SmartTerrain::ObjectTargetRawResult>
{
    VRIX_PUBLIC_TYPE(ObjectTargetRawResult)
};
}
