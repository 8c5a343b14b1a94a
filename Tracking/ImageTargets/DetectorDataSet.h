#pragma once
#include <atomic>
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Graph/BaseDataSet.h"
#include "Tracking/Graph/TargetHandles.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/ImageTargets/DetectionEngine.h"
#include "Tracking/NaturalFeatureTracker/TargetInfo.h"

class TiXmlDocument;
class TiXmlElement;

// The detector's side of a natural-feature data set: its description and
// checked ".dat" archive read into a DetectorDatabase of image, object and
// cylinder targets, handles through which the trackables read and change
// them, targets made at run time from a camera image and removed by name,
// all under a change guard that excludes activation. DetectorState is the
// detector node's working state that its data sets point to: the detection
// engine with its two verifiers, its calibration and one timed detection.
//
// Locks: a data set's change lock guards its active count and changing
// flag only (taken alone). The engine lock (DetectionEngine::lock) guards
// slot registration and every engine call.
namespace VRIX
{
class DetectorDatabase;
class DetectorNFT5_DataSet;
class DetectorTarget;
class ZipStorage;

class DetectorState
{
public:
    DetectorState() = default;
    ~DetectorState();
    DetectorState(const DetectorState&) = delete;
    DetectorState& operator=(const DetectorState&) = delete;

    // The engine with a homography and a pose verifier (true when built
    // already), given the calibration set before.
    bool buildEngine();
    // False while the engine is not built.
    bool setCalibration(const CameraCalibration& calibration);
    // The caller holds the engine lock; false while the engine is not built.
    bool setSlot(DetectorDatabase* database, int32_t index);
    // One detection of the frame's levels (time-sliced with the budget, or
    // at once), timed; always true.
    bool runDetection(const ImageBuffer* const* levels, int32_t levelCount, BitMask* mask, float budgetSeconds);
    void releaseEngine();

    DetectionEngine* engine() const { return m_Engine; }
    KitVector<PackedTargetId>& exclusions() { return m_Exclusions; }
    const CameraCalibration& calibration() const { return m_Calibration; }

    // Set from the owner's thread while the worker detects.
    std::atomic<int32_t> maxSimultaneousTargets{1};
    std::atomic<bool> timeSliced{false};
    bool engineBuilt = false;
    bool calibrationSet = false;
    bool detectionRan = false;
    float lastRunTime = 0.0f;
    int64_t lastResultCount = 0;

private:
    CameraCalibration m_Calibration;
    DetectionEngine* m_Engine = nullptr;
    KitVector<PackedTargetId> m_Exclusions;
};

// The handle of an image target (one per target, stored in it).
class DetectorImageTargetHandle : public ImageTargetHandle
{
public:
    DetectorImageTargetHandle(DetectorTarget* target, DetectorNFT5_DataSet* dataSet)
        : m_Target(target), m_DataSet(dataSet)
    {
    }
    const KitString& getName() const override;
    bool setName(const KitString& name) override;
    // Zeros for a three-dimensional target.
    void getSize(float size[2]) const override;
    bool setSize(float width, float height) override;
    bool setEnabled(bool enabled) override;
    bool getEnabled() const override;
    const KitString& getUniqueId() const override;
    DetectorTarget* target() const { return m_Target; }

private:
    DetectorTarget* m_Target;
    DetectorNFT5_DataSet* m_DataSet;
};

// The handle of an object or cylinder target.
class DetectorObjectTargetHandle : public ObjectTargetHandle
{
public:
    DetectorObjectTargetHandle(DetectorTarget* target, DetectorNFT5_DataSet* dataSet)
        : m_Target(target), m_DataSet(dataSet)
    {
    }
    const KitString& getName() const override;
    bool setName(const KitString& name) override;
    bool setScale(float scale) override;
    // Both the handle's own three floats (zero).
    void getExtent(float extent[3]) const override;
    void getSecondExtent(float extent[3]) const override { getExtent(extent); }
    bool setEnabled(int32_t enabled) override;
    int32_t getEnabled() const override;
    const KitString& getUniqueId() const override;
    const SortedStringMap<KitString>& getProperties() const override;
    DetectorTarget* target() const { return m_Target; }

private:
    DetectorTarget* m_Target;
    DetectorNFT5_DataSet* m_DataSet;
    float m_Extent[3] = {};
};

class DetectorNFT5_DataSet : public BaseDataSet
{
    VRIX_TYPE(DetectorNFT5_DataSet, BaseDataSet)

public:
    explicit DetectorNFT5_DataSet(DetectorState* state = nullptr);
    ~DetectorNFT5_DataSet() override;

    // The description, then (with targets) its checked archive mounted from
    // the verified bytes: "config.info", then the database. Under the change
    // guard only through the IDataSet interface.
    bool load(const StoragePath& description);
    // Parses the description: "VRIXConfig"/"Tracking", its target count and
    // the archive's name ("file", else the description's base name + ".dat").
    bool readDescription(const StoragePath& description);
    // The database from the description's "Tracking" element (keepName: no
    // base name; useFolder: files beside the description, else in the
    // archive), built unless it holds features already.
    bool buildDatabase(bool keepName, bool useFolder);
    int32_t createTarget(const KitString& name, const KitString& identifier, const float size[2],
                         const ImageBuffer& image, const ImageBuffer* mask, int32_t levelCount, int32_t levelParameter,
                         bool userDefined);
    bool removeTarget(const char* name);
    // Makes the database (with the engine's shared tree when there is an
    // engine) when there is none.
    DetectorDatabase* ensureDatabase();

    bool beginChange();
    void endChange();
    bool activate();
    void deactivate();

    DetectorDatabase* database() const { return m_Database; }
    int32_t targetCount() const { return m_TargetCount; }
    int32_t activeCount();
    const KitString& archiveName() const { return m_ArchiveName; }
    const StoragePath& archivePath() const { return m_ArchivePath; }
    const TargetInfoTable& targetInfos() const { return m_TargetInfos; }
    DetectorState* state() const { return m_State; }
    int32_t slotIndex() const;
    void setSlotIndex(int32_t slot);

private:
    void createHandles();
    void dropDocument();

    class DataSetFace;
    class ImageTargetsFace;
    class ObjectTargetsFace;
    class DetectorFace;
    DataSetFace* m_DataSetFace;
    ImageTargetsFace* m_ImageFace;
    ObjectTargetsFace* m_ObjectFace;
    DetectorFace* m_DetectorFace;
    DetectorDatabase* m_Database = nullptr;
    TiXmlDocument* m_Document = nullptr;
    const TiXmlElement* m_Tracking = nullptr;
    StoragePath m_DescriptionPath;
    StoragePath m_ArchivePath;
    KitString m_ArchiveName;
    ZipStorage* m_Archive = nullptr;  // while a load reads the archive
    int32_t m_TargetCount = 0;
    int32_t m_ActiveCount = 0;  // under m_ChangeLock
    bool m_Changing = false;    // under m_ChangeLock
    KitMutex m_ChangeLock;
    TargetInfoTable m_TargetInfos;
    DetectorState* m_State;
};

// Rebuilds a detector side's index as the image tracker's data set asks
// (its database's build; else a new kd-tree searcher attached at once).
bool RebuildDetectorIndex(IDetectorNFT5_DataSet* detector);
// Installs RebuildDetectorIndex for the image tracker's data sets, the
// image tracker's three node classes (the detector, the natural-feature
// tracker, the object-tracking controller) and the data sets' target check
// (CheckDataSetTargets); whoever starts the kit calls it.
void InstallImageTargetHooks();
}
