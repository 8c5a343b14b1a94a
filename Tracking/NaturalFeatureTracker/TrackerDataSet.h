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

// The natural-feature tracker's side of a data set: the description (kept
// after a load) and, when it names targets, "config.info" and the per-target
// members of its checked archive, read into a TrackingTargetSet of image
// targets (with their virtual buttons), multi targets of them and cylinder
// targets, which the tracker node reads every frame while the data set is
// in use. Targets are their own handles. Targets are added from a camera
// image at run time and removed by name, under the same change guard as the
// detector's side. Keypoints, edgels and part files load with the tracking
// core (until then a target's data loads as "no data").
class TiXmlDocument;
class TiXmlElement;

namespace VRIX
{
class DuridazAZO5_DataSet;
class KitInputFile;
struct CameraCalibration;

// A virtual button of an image target.
class TrackerButtonRecord : public VirtualButtonRecord
{
public:
    TrackerButtonRecord(const KitString& name, const float rectangle[4]) : m_Name(name)
    {
        for (int i = 0; i < 4; ++i)
            m_Rectangle[i] = rectangle[i];
    }
    const KitString& getName() const override { return m_Name; }
    void getRectangle(float rectangle[4]) const override;
    // False for a rectangle whose right bottom is not right of and below
    // its left top.
    bool setArea(const float rectangle[4]) override;
    bool setSensitivity(int32_t sensitivity) override;
    int32_t getSensitivity() const override { return m_Sensitivity; }
    bool setEnabled(bool enabled) override
    {
        m_Enabled = enabled;
        return true;
    }
    bool isEnabled() const override { return m_Enabled; }

private:
    KitString m_Name;
    float m_Rectangle[4];
    int32_t m_Sensitivity = 0;
    bool m_Enabled = true;
};

class TrackerButtonList : public VirtualButtonList
{
public:
    ~TrackerButtonList() override;
    int32_t getCount() const override { return static_cast<int32_t>(m_Records.size()); }
    VirtualButtonRecord* getRecord(int32_t index) override;
    VirtualButtonRecord* createRecord(const KitString& name, const float rectangle[4]) override;
    bool destroyRecord(VirtualButtonRecord* record) override;

private:
    KitVector<TrackerButtonRecord*> m_Records;  // owned
};

struct TrackingTargetSet;

// A pose a target is handed for its next frame, with its source's name.
struct PoseHypothesis
{
    float pose[12];
    KitString source;
};

// What every tracked target carries: its key (the data set's id and the
// name), its target set and the pose hypotheses of the coming frame, whose
// slots are reused from frame to frame.
class TrackedTargetBase
{
public:
    const TaggedByteArray& key() const { return m_Key; }
    void setKey(const TaggedByteArray& key) { m_Key = key; }
    TrackingTargetSet* targetSet() const { return m_Set; }
    void setTargetSet(TrackingTargetSet* set) { m_Set = set; }
    void addPrior(const float pose[12], const KitString& source);
    uint64_t priorCount() const { return m_PriorCount; }
    const PoseHypothesis& prior(uint64_t index) const { return m_Priors[index]; }
    void clearPriors() { m_PriorCount = 0; }
    // Starts the tracking state afresh (the hypotheses are kept).
    void resetTracking() { ++m_TrackingResets; }
    uint32_t trackingResets() const { return m_TrackingResets; }
    // The state's one-shot dense-search request: the level, -1 for none.
    void requestDenseSearch(int32_t level) { m_DenseSearchLevel = level; }
    int32_t denseSearchLevel() const { return m_DenseSearchLevel; }

private:
    int32_t m_DenseSearchLevel = -1;
    TaggedByteArray m_Key;
    TrackingTargetSet* m_Set = nullptr;
    KitVector<PoseHypothesis> m_Priors;
    uint64_t m_PriorCount = 0;
    uint32_t m_TrackingResets = 0;
};

// The tracker side's image target (an ImageTargetHandle).
class TrackerImageTarget : public ImageTargetHandle, public TrackedTargetBase
{
public:
    TrackerImageTarget(DuridazAZO5_DataSet* dataSet, const KitString& name, float width, float height)
        : m_DataSet(dataSet), m_Name(name), m_Size{width, height}
    {
    }
    const KitString& getName() const override { return m_Name; }
    // Under the change guard.
    bool setName(const KitString& name) override;
    void getSize(float size[2]) const override;
    // Positive sizes only (no guard: the trackable brackets the change).
    bool setSize(float width, float height) override;
    bool setEnabled(bool enabled) override;
    bool getEnabled() const override { return m_Enabled.load(std::memory_order_relaxed); }
    const KitString& getUniqueId() const override { return m_Identifier; }
    bool isMultiTargetPart() const override { return m_PartCount > 0; }

    // The target id of "config.info" (the information string).
    void setIdentifier(const KitString& identifier) { m_Identifier = identifier; }
    // Also the node's time windows, on its frames.
    void setEnabledFlag(bool enabled) { m_Enabled.store(enabled, std::memory_order_relaxed); }
    TrackerButtonList& buttons() { return m_Buttons; }
    void addPartUse(int32_t change) { m_PartCount += change; }
    void setUnpaddedSize(int32_t width, int32_t height)
    {
        m_Unpadded[0] = width;
        m_Unpadded[1] = height;
    }
    int32_t unpaddedWidth() const { return m_Unpadded[0]; }
    int32_t unpaddedHeight() const { return m_Unpadded[1]; }
    bool registeredForRecovery() const { return m_RecoveryRegistered; }
    void setRegisteredForRecovery(bool on) { m_RecoveryRegistered = on; }

private:
    DuridazAZO5_DataSet* m_DataSet;
    KitString m_Name;
    float m_Size[2];
    KitString m_Identifier;
    // Read by the application while the node's frames apply the windows.
    std::atomic<bool> m_Enabled{true};
    int32_t m_PartCount = 0;
    int32_t m_Unpadded[2] = {-1, -1};
    bool m_RecoveryRegistered = false;
    TrackerButtonList m_Buttons;
};

// The tracker side's multi target (17.203's multi-target handle).
class TrackerMultiTarget : public MultiTargetHandle, public TrackedTargetBase
{
public:
    TrackerMultiTarget(DuridazAZO5_DataSet* dataSet, const KitString& name) : m_DataSet(dataSet), m_Name(name) {}
    ~TrackerMultiTarget() override;
    const KitString& getName() const override { return m_Name; }
    bool setName(const KitString& name) override;
    int32_t getPartCount() const override { return static_cast<int32_t>(m_Parts.size()); }
    const char* getPartName(int32_t index) const override;
    // A part must be an image target of the data set and not yet a part of
    // this multi target.
    int32_t addPart(const char* name) override;
    bool removePart(int32_t index) override;
    bool setPartOffset(int32_t index, const float pose[12]) override;
    bool getPartOffset(int32_t index, float pose[12]) const override;
    // The part's image target (null outside the parts).
    TrackerImageTarget* partTarget(int32_t index) const;
    // The index of the part over that target, or -1.
    int32_t partOf(const TrackerImageTarget* target) const;

private:
    struct Part
    {
        TrackerImageTarget* target;
        float pose[12];
    };
    DuridazAZO5_DataSet* m_DataSet;
    KitString m_Name;
    KitVector<Part> m_Parts;
};

// The tracker side's object (cylinder) target with its handle's operations.
class TrackerObjectTarget : public DataSetObjectTarget<DuridazAZO5_DataSet>, public TrackedTargetBase
{
public:
    using DataSetObjectTarget::DataSetObjectTarget;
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
// A member of the mounted archive as the readers see it.
class ArchiveMembers
{
public:
    virtual ~ArchiveMembers() = default;
    // A new file, or null.
    virtual KitInputFile* open(const KitString& name) = 0;
};
// An image target's data (keypoints, features and edgels) from its decoded
// texture and its keypoint member (null when absent). Until the tracking
// core reads them the data is "no data": true for any decoded texture.
bool loadImageTargetData(TrackerImageTarget& target, const ImageBuffer& texture, KitInputFile* keypoints);
// A target's features from a camera image; false until the tracking core's
// extraction builds them.
bool buildTargetFromImage(TrackerImageTarget& target, const float size[2], const ImageBuffer& image,
                          KitSize imageSize, const CameraCalibration* calibration);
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
    // A target made from a camera image (its features built from it); false
    // (nothing changed) when it cannot be built.
    bool createImageTarget(const char* name, const char* targetId, const float size[2], const ImageBuffer& image,
                           KitSize imageSize, const CameraCalibration* calibration);
    // A run-time target of the image without features (the adapter's form
    // until targets are built from images).
    bool createTarget(const KitString& name, const KitString& identifier, const float size[2],
                      const ImageBuffer& image, KitSize imageSize, int32_t parameter);
    // Removes the image targets of the name (not multi-target parts) from
    // the tracked lists and the set; false when none was removed.
    bool destroyTargetsNamed(const char* name);
    bool removeTarget(const char* name) { return destroyTargetsNamed(name); }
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
