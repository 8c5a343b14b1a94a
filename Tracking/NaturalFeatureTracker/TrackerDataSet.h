#pragma once
#include <atomic>
#include <cstdint>

#include "Tracking/Base/KitByteArray.h"
#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Base/SortedStringMap.h"
#include "Tracking/Graph/BaseDataSet.h"
#include "Tracking/Graph/TargetHandles.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/NaturalFeatureTracker/TargetInfo.h"
#include "Tracking/NaturalFeatureTracker/TrackingTarget.h"

// The natural-feature tracker's side of a data set: the description (kept
// after a load) and, when it names targets, "config.info" and the per-target
// members of its checked archive, read into a TrackingTargetSet of image
// targets (with their virtual buttons), multi targets of them and cylinder
// targets, which the tracker node reads every frame while the data set is
// in use. Targets are their own handles. Targets are added from a camera
// image at run time and removed by name, under the same change guard as the
// detector's side. Keypoints, edgels and part files load with the tracking
// core: texture pyramids, keypoints into features, edgels, button grids,
// multi-target part poses and cylinder parts from their part files.
class TiXmlDocument;
class TiXmlElement;

namespace VRIX
{
class DuridazAZO5_DataSet;
class KitInputFile;
struct CameraCalibration;

// A virtual button of an image target: its handle over the tracker's
// button (sample grid and corners on the target), which it holds.
class TrackerButtonRecord : public VirtualButtonHandle
{
public:
    TrackerButtonRecord(const KitString& name, const float rectangle[4]) : m_Name(name)
    {
        for (int i = 0; i < 4; ++i)
            m_Rectangle[i] = rectangle[i];
        m_Button.setName(name);
        m_Button.handle = this;
        m_Button.enabled = true;
    }
    bool setName(const KitString& name) override
    {
        m_Name = name;
        return m_Button.setName(name);
    }
    const KitString& getName() const override { return m_Name; }
    // False for a rectangle whose right bottom is not right of and below
    // its left top, or that the tracker's button refuses (no target, no
    // texture, no size, outside the keypoint range).
    bool setRectangle(const float rectangle[4]) override;
    bool getRectangle(float rectangle[4]) const override;
    bool setSensitivity(int32_t sensitivity) override;
    bool setEnabled(bool enabled) override
    {
        m_Enabled = enabled;
        m_Button.enabled = enabled;
        return true;
    }
    bool isEnabled() const override { return m_Enabled; }
    int32_t getSensitivity() const override { return m_Sensitivity; }
    NaturalFeatures::TrackerVirtualButton& tracker() { return m_Button; }
    const NaturalFeatures::TrackerVirtualButton& tracker() const { return m_Button; }

private:
    KitString m_Name;
    float m_Rectangle[4];
    int32_t m_Sensitivity = 2;
    bool m_Enabled = true;
    NaturalFeatures::TrackerVirtualButton m_Button;
};

class TrackerButtonList : public ImageTargetButtonsHandle
{
public:
    ~TrackerButtonList() override;
    int32_t getVirtualButtonCount() const override { return static_cast<int32_t>(m_Records.size()); }
    VirtualButtonHandle* getVirtualButton(int32_t index) override;
    // Under the data set's change guard.
    VirtualButtonHandle* createVirtualButton(const KitString& name, const float rectangle[4]) override;
    bool destroyVirtualButton(VirtualButtonHandle* button) override;
    // The owner's own form (a load holds the guard already): a name used
    // already is refused; the grid is made when the target has a texture
    // (a target without one keeps none).
    TrackerButtonRecord* addButton(const KitString& name, const float rectangle[4]);
    void setOwner(NaturalFeatures::TrackingTarget* target, DuridazAZO5_DataSet* dataSet)
    {
        m_Target = target;
        m_DataSet = dataSet;
    }

private:
    bool enrol(TrackerButtonRecord* record);
    bool removeButton(VirtualButtonHandle* button);

    NaturalFeatures::TrackingTarget* m_Target = nullptr;
    DuridazAZO5_DataSet* m_DataSet = nullptr;
    KitVector<TrackerButtonRecord*> m_Records;  // owned
};

struct TrackingTargetSet;

// The tracker side's image target (an ImageTargetHandle) over the
// tracker's target.
class TrackerImageTarget : public ImageTargetHandle, public NaturalFeatures::TrackingTarget
{
public:
    TrackerImageTarget(DuridazAZO5_DataSet* dataSet, const KitString& name, float width, float height)
        : TrackingTarget(name.c_str(), width, height), m_DataSet(dataSet)
    {
        m_Buttons.setOwner(this, dataSet);
        handles = this;
    }
    const KitString& getName() const override { return name(); }
    // Under the change guard.
    bool setName(const KitString& name) override;
    void getSize(float size[2]) const override;
    // Under the change guard; positive finite sizes only; the features and
    // edgels follow.
    bool setSize(float width, float height) override;
    using TrackingTarget::setSize;
    bool setEnabled(bool enabled) override;
    bool getEnabled() const override { return enabled(); }
    const KitString& getUniqueId() const override { return information(); }
    // Counted over every multi target that holds it, so a target that is a
    // part of two stays one when the other lets it go.
    bool isMultiTargetPart() const override { return m_PartCount > 0; }

    // The target id of "config.info" (the information string).
    void setIdentifier(const KitString& identifier) { setInformation(identifier); }
    TrackerButtonList& buttons() { return m_Buttons; }
    void addPartUse(int32_t change) { m_PartCount += change; }

private:
    DuridazAZO5_DataSet* m_DataSet;
    int32_t m_PartCount = 0;
    TrackerButtonList m_Buttons;
};

// The tracker side's multi target (17.203's multi-target handle) over the
// tracker's multi target.
class TrackerMultiTarget : public MultiTargetHandle, public NaturalFeatures::TrackingMultiTarget
{
public:
    TrackerMultiTarget(DuridazAZO5_DataSet* dataSet, const KitString& name) : m_DataSet(dataSet)
    {
        setMultiName(name);
        handle = this;
    }
    ~TrackerMultiTarget() override;
    const KitString& getName() const override { return multiName(); }
    bool setName(const KitString& name) override;
    int32_t getPartCount() const override { return static_cast<int32_t>(partCount()); }
    const char* getPartName(int32_t index) const override;
    // Under the change guard: the first image target of the target set with
    // the name, when no part carries that name yet.
    int32_t addPart(const char* name) override;
    using TrackingMultiTarget::addPart;
    bool removePart(int32_t index) override;
    // Under the change guard: the rotation's rows made orthonormal in order
    // (Gram-Schmidt), the translation kept; false for a pose that is not
    // finite or whose rotation has no three independent rows.
    bool setPartOffset(int32_t index, const float pose[12]) override;
    bool getPartOffset(int32_t index, float pose[12]) const override;
    bool setEnabled(bool enabled) override;
    bool isEnabled() const override { return enabled; }
    // The part's image target (null outside the parts).
    TrackerImageTarget* partTarget(int32_t index) const;
    // The index of the part over that target, or -1.
    int32_t partOf(const TrackerImageTarget* target) const;

private:
    DuridazAZO5_DataSet* m_DataSet;
};

// The tracker side's object (cylinder) target with its handle's operations.
// Its parts (a cylinder's side and caps) come from the keyframes' part
// files; the size it shows is the feature box's.
class TrackerObjectTarget : public DataSetObjectTarget<DuridazAZO5_DataSet>,
                            public TrackedTargetBase,
                            public NaturalFeatures::TrackingObjectTarget
{
public:
    using DataSetObjectTarget::DataSetObjectTarget;
    bool trackingEnabled() const override { return getEnabled() != 0; }
    // The extents and the parts' features and edgels scale together.
    bool setScale(float scale) override
    {
        return DataSetObjectTarget::setScale(scale) && setSize(scale);
    }
};

// The targets of a loaded data set as the tracker reads them: the three
// owned lists in description order and, per kind, the targets tracked in
// the current frame ([0]) and in the previous one ([1]), which the tracker
// exchanges at the start of every frame. Its id is the data set's.
struct TrackingTargetSet
{
    explicit TrackingTargetSet(int32_t id = -1) : dataSetId(id) {}
    ~TrackingTargetSet();
    TrackingTargetSet(const TrackingTargetSet&) = delete;
    TrackingTargetSet& operator=(const TrackingTargetSet&) = delete;

    // Deletes every owned target (multi targets first: they hold their
    // parts) and empties all nine lists.
    void clear();
    // Empties the tracked lists and starts every target's tracking afresh.
    void resetTracking();
    KitVector<TrackerImageTarget*>& currentImages() { return imageTracked[0]; }
    KitVector<TrackerMultiTarget*>& currentMultis() { return multiTracked[0]; }
    KitVector<TrackerObjectTarget*>& currentObjects() { return objectTracked[0]; }

    KitVector<TrackerImageTarget*> imageTargets;  // owned
    KitVector<TrackerImageTarget*> imageTracked[2];
    KitVector<TrackerMultiTarget*> multiTargets;  // owned
    KitVector<TrackerMultiTarget*> multiTracked[2];
    KitVector<TrackerObjectTarget*> objectTargets;  // owned
    KitVector<TrackerObjectTarget*> objectTracked[2];
    int32_t dataSetId;
};

// "config.info" from an open archive member: the table emptied, then
// filled (see DataSetInfo.h).
bool readTargetInfoFile(KitInputFile* file, TargetInfoTable& table);
// A rotation text as a unit quaternion (x, y, z, w) into q, which the caller
// presets to the identity: "AD:"/"AR:" and ";"-separated segments "x y z
// angle" (degrees or radians; the first segment applies first), else four
// numbers of a quaternion. False (q as preset) for a text too short; false
// for a segment with fewer than four numbers or any value not finite.
bool parseRotationText(const char* text, float q[4]);
// The four passes over "Tracking" into the set: image targets, object and
// cylinder targets (false at the first failing element of either pass),
// multi targets, virtual buttons.
bool readTrackingSection(TrackingTargetSet& set, DuridazAZO5_DataSet* owner, const TiXmlElement& tracking,
                         ArchiveMembers& members, TargetInfoTable& infos);

class DuridazAZO5_DataSet : public BaseDataSet
{
    VRIX_TYPE(DuridazAZO5_DataSet, BaseDataSet)

public:
    DuridazAZO5_DataSet();
    ~DuridazAZO5_DataSet() override;

    // The description and, when it has an image, object or cylinder
    // target, its checked archive's "config.info" and members read into a
    // new target set. A load on a loaded data set unloads first. A failure
    // leaves the targets built before it (unload removes them) and no
    // archive mounted. Guarded only through IDataSet.
    bool load(const StoragePath& description);
    // Releases the targets and deletes the target set.
    void unload();
    // The description at the path into the kept document: false (no
    // document) without a "VRIXConfig" root holding "Tracking".
    bool readDescription(const StoragePath& path);
    // A target made from a camera image (up to 1000 keypoints, features and
    // edgels built from it); false (nothing changed) without a name, a
    // positive size and an image with pixels, or when it cannot be built.
    bool createImageTarget(const char* name, const char* targetId, const float size[2], const ImageBuffer& image,
                           KitSize imageSize, const CameraCalibration* calibration);
    // Removes the image targets of the name (not multi-target parts) from
    // the tracked lists and the set; false when none was removed.
    bool destroyTargetsNamed(const char* name);
    bool removeTarget(const char* name) { return destroyTargetsNamed(name); }
    // Null without a target set or when a multi target has the name; the
    // adapter takes the change guard around both.
    TrackerMultiTarget* createMultiTarget(const char* name);
    bool destroyMultiTarget(MultiTargetHandle* target);

    bool beginChange();
    void endChange();
    // The tracker's use count: beginUse is refused while a change runs.
    bool beginUse();
    void endUse();
    bool activate() { return beginUse(); }
    void deactivate() { endUse(); }
    int32_t activeCount();

    // The id the creating tracker gave (the IDataSet adapter's slot).
    int32_t dataSetId() const;
    TrackingTargetSet* targetSet() const { return m_TargetSet; }
    const KitVector<TrackerImageTarget*>& imageTargets() const;
    const KitVector<TrackerMultiTarget*>& multiTargets() const;
    const KitVector<TrackerObjectTarget*>& objectTargets() const;
    const TargetInfoTable& targetInfos() const { return m_TargetInfos; }
    TrackerImageTarget* imageTargetNamed(const char* name) const;
    uint64_t imageTargetElementCount() const { return m_ImageElements; }
    uint64_t objectTargetElementCount() const { return m_ObjectElements; }
    const KitString& archiveFileName() const { return m_ArchiveName; }
    const TiXmlDocument* description() const { return m_Description; }

private:
    TrackingTargetSet& ensureTargetSet();
    bool enrolImageTarget(TrackingTargetSet& set, TrackerImageTarget* target, const KitString& name);
    bool buildTargets(ArchiveMembers& members);
    class DataSetFace;
    class ImagesFace;
    class ButtonsFace;
    class MultisFace;
    class ObjectsFace;
    class TrackerFace;
    DataSetFace* m_DataSetFace;
    ImagesFace* m_ImagesFace;
    ButtonsFace* m_ButtonsFace;
    MultisFace* m_MultisFace;
    ObjectsFace* m_ObjectsFace;
    TrackerFace* m_TrackerFace;
    TrackingTargetSet* m_TargetSet = nullptr;  // owned
    uint64_t m_ImageElements = 0;
    uint64_t m_ObjectElements = 0;
    TiXmlDocument* m_Description = nullptr;  // owned
    StoragePath m_DescriptionPath;
    KitString m_ArchiveName;
    TargetInfoTable m_TargetInfos;
    int32_t m_ActiveCount = 0;  // under m_ChangeLock
    bool m_Changing = false;    // under m_ChangeLock
    KitMutex m_ChangeLock;
};
}
