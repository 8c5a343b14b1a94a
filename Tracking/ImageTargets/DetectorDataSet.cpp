/*
 * Runs natural-feature detection and manages the data sets it searches. DetectorState owns the
 * engine and runs it on camera images; a DetectorNFT5_DataSet loads a description and its archive
 * into a DetectorDatabase, which is tied to the engine's shared vocabulary tree when there is an
 * engine. Callers reach a data set through four small interface adapters, and the targets through
 * handles that refer back to the data set. Changes and activations exclude each other through
 * beginChange and activate. The last part supplies the image tracker with function tables that act
 * on graph nodes, registered by InstallImageTargetHooks.
 */
#include "Tracking/ImageTargets/DetectorDataSet.h"

#include "Tracking/Geometry/Graph/MotionModelConstantVelocity.h"
#include "Tracking/ImageTargets/Hooks/ImageTrackerImpl.h"
#include "Tracking/ImageTargets/KdTreeSearcher.h"
#include "Tracking/ImageTargets/PlaneFinder.h"

#include <cstring>

#include <tinyxml.h>

#include "Tracking/Api/Base/DataSetFiles.h"
#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Base/KitByteArray.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitXml.h"
#include "Tracking/Base/KitZipStorage.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/ImageTargets/DetectorDatabase.h"
#include "Tracking/ImageTargets/DetectorNode.h"
#include "Tracking/ImageTargets/TargetFeatures.h"
#include "Tracking/ImageTargets/TargetVerifiers.h"
#include "Tracking/ImageTargets/VocabularyTree.h"
#include "Tracking/NaturalFeatureTracker/DataSetInfo.h"
#include "Tracking/NaturalFeatureTracker/TrackerNode.h"
#include "Tracking/SLAMTracking/SLAMModule.h"
#include "Tracking/SLAMTracking/SLAMTrackingNodes.h"
#include "Tracking/Services/VisualSearchNode.h"

namespace VRIX
{
// ---- the detector state

DetectorState::~DetectorState()
{
    // Goes through releaseEngine, which does nothing when the engine was already released by hand.
    releaseEngine();
}

// Can be called repeatedly: a second call keeps the existing engine. A calibration stored earlier
// is applied again, so it survives a releaseEngine followed by a new buildEngine.
bool DetectorState::buildEngine()
{
    if (engineBuilt && m_Engine != nullptr)
        return true;
    m_Engine = new DetectionEngine();
    // The verifiers belong to this state, not to the engine: releaseEngine deletes them one by
    // one.
    m_Engine->addVerifier(new HomographyVerifier());
    m_Engine->addVerifier(new PoseVerifier());
    if (calibrationSet)
        m_Engine->calibration() = m_Calibration;
    engineBuilt = true;
    return true;
}

// Needs a built engine. Before buildEngine the call returns false and the calibration is not
// remembered, so it has to be passed again later.
bool DetectorState::setCalibration(const CameraCalibration& calibration)
{
    if (!engineBuilt || m_Engine == nullptr)
        return false;
    m_Calibration = calibration;
    m_Engine->calibration() = m_Calibration;
    calibrationSet = true;
    return true;
}

// Slots are handed straight to the engine and no copy is kept here. Unlike the calibration, they
// must be set again after the engine was released and rebuilt.
bool DetectorState::setSlot(DetectorDatabase* database, int32_t index)
{
    if (!engineBuilt || m_Engine == nullptr)
        return false;
    m_Engine->setSlot(database, index);
    return true;
}

// Reports through the last... fields and returns true in each case, even without an engine;
// detectionRan tells whether the run got past the engine check. With timeSliced on and a budget of
// 0, detectionRan becomes true with a result count of 0. Without time slicing the budget is
// ignored.
bool DetectorState::runDetection(const ImageBuffer* const* levels, int32_t levelCount, BitMask* mask,
                                 float budgetSeconds)
{
    // Reset before the engine check, so a call without an engine does not leave the figures of an
    // earlier run behind.
    lastRunTime = 0.0f;
    lastResultCount = 0;
    detectionRan = false;
    if (m_Engine == nullptr)
        return true;
    // Started before the lock is taken, so lastRunTime includes the time spent waiting for another
    // holder of the engine's lock.
    KitStopwatch watch;
    watch.start(true);
    int64_t results = 0;
    // A slice without budget runs nothing and counts no result. The results
    // are counted under the lock: a slot change empties them.
    if (!timeSliced || budgetSeconds > 0.0f)
    {
        KitLockGuard<KitMutex> guard(m_Engine->lock());
        if (timeSliced)
            m_Engine->detectSliced(levels, levelCount, m_Exclusions, mask, budgetSeconds);
        else
            m_Engine->detect(levels, levelCount, m_Exclusions, mask);
        results = static_cast<int64_t>(m_Engine->results().size());
    }
    watch.stop();
    detectionRan = true;
    lastResultCount = results;
    lastRunTime = watch.elapsedSeconds();
    return true;
}

void DetectorState::releaseEngine()
{
    if (m_Engine != nullptr)
    {
        // The verifier list is read from the engine, so this loop has to come before the engine is
        // deleted.
        for (CandidateVerifier* verifier : m_Engine->verifiers())
            delete verifier;
        delete m_Engine;
    }
    // Clearing the pointer and the flag makes a second release harmless and lets buildEngine start
    // afresh.
    m_Engine = nullptr;
    engineBuilt = false;
}

// ---- the adapters

class DetectorNFT5_DataSet::DataSetFace final : public IDataSet
{
public:
    explicit DataSetFace(DetectorNFT5_DataSet* owner) : IDataSet(owner, owner->interfaces()), m_Owner(*owner) {}
    // The data set's own load does not take the change guard, so it is taken here. While the data
    // set is active or another change is running, the call returns false at once instead of
    // waiting.
    bool load(const StoragePath& description) override
    {
        if (!m_Owner.beginChange())
            return false;
        const bool loaded = m_Owner.load(description);
        m_Owner.endChange();
        return loaded;
    }
    bool unload() override
    {
        if (!m_Owner.beginChange())
            return false;
        m_Owner.endChange();
        return true;
    }
    BaseDataSet* getDataSet() override { return &m_Owner; }

private:
    DetectorNFT5_DataSet& m_Owner;
};

class DetectorNFT5_DataSet::ImageTargetsFace final : public IImageTargetDataSet
{
public:
    explicit ImageTargetsFace(DetectorNFT5_DataSet* owner)
        : IImageTargetDataSet(owner, owner->interfaces()), m_Owner(*owner)
    {
    }
    int32_t getImageTargetCount() override
    {
        return m_Owner.m_Database != nullptr ? static_cast<int32_t>(m_Owner.m_Database->planarTargets().size()) : 0;
    }
    ImageTargetHandle* getImageTarget(int32_t index) override
    {
        // The count is 0 without a database, so index 0 is refused then too and the database
        // pointer below is not null.
        if (index < 0 || index >= getImageTargetCount())
            return nullptr;
        // The stored pointer is first cast back to the concrete class it was created as and only
        // then to the interface. Going straight to the interface could miss a base-class offset.
        return static_cast<ImageTargetHandle*>(
            static_cast<DetectorImageTargetHandle*>(m_Owner.m_Database->planarTargets()[static_cast<uint64_t>(index)]->handle));
    }

private:
    DetectorNFT5_DataSet& m_Owner;
};

class DetectorNFT5_DataSet::ObjectTargetsFace final : public IObjectTargetDataSet
{
public:
    explicit ObjectTargetsFace(DetectorNFT5_DataSet* owner)
        : IObjectTargetDataSet(owner, owner->interfaces()), m_Owner(*owner)
    {
    }
    int32_t getObjectTargetCount() override
    {
        return m_Owner.m_Database != nullptr ? static_cast<int32_t>(m_Owner.m_Database->objectTargets().size()) : 0;
    }
    ObjectTargetHandle* getObjectTarget(int32_t index) override
    {
        // Same bounds rule as for image targets: the count of 0 without a database keeps the
        // access below from running.
        if (index < 0 || index >= getObjectTargetCount())
            return nullptr;
        return static_cast<ObjectTargetHandle*>(static_cast<DetectorObjectTargetHandle*>(
            m_Owner.m_Database->objectTargets()[static_cast<uint64_t>(index)]->handle));
    }

private:
    DetectorNFT5_DataSet& m_Owner;
};

class DetectorNFT5_DataSet::DetectorFace final : public IDetectorNFT5_DataSet
{
public:
    explicit DetectorFace(DetectorNFT5_DataSet* owner)
        : IDetectorNFT5_DataSet(owner, owner->interfaces()), m_Owner(*owner)
    {
    }
    DetectorDatabase* getDatabase() override { return m_Owner.m_Database; }
    // Wraps the unguarded createTarget of the data set in the change guard, which keeps the data
    // set from being activated while the target lists are changing.
    int32_t createTarget(const KitString& name, const KitString& identifier, const float size[2],
                         const ImageBuffer& image, const ImageBuffer* mask, int32_t levelCount, int32_t levelParameter,
                         bool userDefined) override
    {
        if (!m_Owner.beginChange())
            return 0;
        const int32_t slot =
            m_Owner.createTarget(name, identifier, size, image, mask, levelCount, levelParameter, userDefined);
        m_Owner.endChange();
        return slot;
    }
    bool removeTarget(const char* name) override
    {
        if (!m_Owner.beginChange())
            return false;
        const bool removed = m_Owner.removeTarget(name);
        m_Owner.endChange();
        return removed;
    }

private:
    DetectorNFT5_DataSet& m_Owner;
};

// ---- the handles

namespace
{
const SortedStringMap<KitString>& EmptyProperties()
{
    // Allocated once and never deleted, so references handed out by getProperties stay valid
    // during static destruction as well.
    static const SortedStringMap<KitString>* empty = new SortedStringMap<KitString>();
    return *empty;
}

// The change guard around one handle change.
template<class Change>
bool Guarded(DetectorNFT5_DataSet* dataSet, Change change)
{
    if (dataSet == nullptr || !dataSet->beginChange())
        return false;
    change();
    dataSet->endChange();
    return true;
}
}

const KitString& DetectorImageTargetHandle::getName() const
{
    return m_Target->name;
}

bool DetectorImageTargetHandle::setName(const KitString& name)
{
    return Guarded(m_DataSet, [&] { m_Target->name = name; });
}

// Writes 0 for both sides when the target is not planar, so the output array is filled in either
// case.
void DetectorImageTargetHandle::getSize(float size[2]) const
{
    const auto* planar = m_Target->targetKind() == 0 ? static_cast<const PlanarDetectorTarget*>(m_Target) : nullptr;
    size[0] = planar != nullptr ? planar->width : 0.0f;
    size[1] = planar != nullptr ? planar->height : 0.0f;
}

bool DetectorImageTargetHandle::setSize(float width, float height)
{
    // Kind 1 is an object target, which has no width and height; the check has to precede the cast
    // to the planar type.
    if (m_Target->targetKind() == 1)
        return false;
    auto* planar = static_cast<PlanarDetectorTarget*>(m_Target);
    return Guarded(m_DataSet, [&] {
        planar->width = width;
        planar->height = height;
    });
}

bool DetectorImageTargetHandle::setEnabled(bool enabled)
{
    return Guarded(m_DataSet, [&] { m_Target->enabled = enabled ? 1 : 0; });
}

bool DetectorImageTargetHandle::getEnabled() const
{
    return m_Target->enabled != 0;
}

const KitString& DetectorImageTargetHandle::getUniqueId() const
{
    return m_Target->identifier;
}

const KitString& DetectorObjectTargetHandle::getName() const
{
    return m_Target->name;
}

bool DetectorObjectTargetHandle::setName(const KitString& name)
{
    return Guarded(m_DataSet, [&] { m_Target->name = name; });
}

bool DetectorObjectTargetHandle::setScale(float scale)
{
    // Only object targets carry a scale. The kind is tested before the cast, and before the change
    // guard is taken.
    if (m_Target->targetKind() != 1)
        return false;
    auto* object = static_cast<ObjectDetectorTarget*>(m_Target);
    return Guarded(m_DataSet, [&] { object->scale = scale; });
}

void DetectorObjectTargetHandle::getExtent(float extent[3]) const
{
    for (int i = 0; i < 3; ++i)
        extent[i] = m_Extent[i];
}

bool DetectorObjectTargetHandle::setEnabled(int32_t enabled)
{
    // Any non-zero value is stored as 1, for example 5 becomes 1, so getEnabled returns 0 or 1
    // after this call.
    return Guarded(m_DataSet, [&] { m_Target->enabled = enabled != 0 ? 1 : 0; });
}

int32_t DetectorObjectTargetHandle::getEnabled() const
{
    return m_Target->enabled;
}

const KitString& DetectorObjectTargetHandle::getUniqueId() const
{
    return m_Target->identifier;
}

// Returns a reference into the target for object targets and the shared empty map for other kinds,
// so a caller needs no null check.
const SortedStringMap<KitString>& DetectorObjectTargetHandle::getProperties() const
{
    return m_Target->targetKind() == 1 ? static_cast<const ObjectDetectorTarget*>(m_Target)->properties
                                       : EmptyProperties();
}

// ---- the data set

VRIX_DEFINE_TYPE(DetectorNFT5_DataSet, "DetectorNFT5_DataSet")

DetectorNFT5_DataSet::DetectorNFT5_DataSet(DetectorState* state)
    : m_DataSetFace(new DataSetFace(this)), m_ImageFace(new ImageTargetsFace(this)),
      m_ObjectFace(new ObjectTargetsFace(this)), m_DetectorFace(new DetectorFace(this)), m_State(state)
{
    // Each adapter is registered under its name and type id, which is how callers find it. The
    // adapters are owned by the data set and deleted in its destructor; the DetectorState is only
    // borrowed.
    registerInterface(IDataSet::interfaceName(), IDataSet::typeId(), m_DataSetFace);
    registerInterface(IImageTargetDataSet::interfaceName(), IImageTargetDataSet::typeId(), m_ImageFace);
    registerInterface(IObjectTargetDataSet::interfaceName(), IObjectTargetDataSet::typeId(), m_ObjectFace);
    registerInterface(IDetectorNFT5_DataSet::interfaceName(), IDetectorNFT5_DataSet::typeId(), m_DetectorFace);
}

DetectorNFT5_DataSet::~DetectorNFT5_DataSet()
{
    delete m_DetectorFace;
    delete m_ObjectFace;
    delete m_ImageFace;
    delete m_DataSetFace;
    if (m_Database != nullptr)
    {
        // The engine's shared tree forgets this database's store.
        DetectionEngine* engine = m_State != nullptr ? m_State->engine() : nullptr;
        // Only a database that uses the engine's shared tree has to be taken out of it. This must
        // happen first, while the store and the slot number still exist; otherwise the tree would
        // keep a pointer into a deleted database.
        if (engine != nullptr && engine->vocabulary() != nullptr &&
            m_Database->searcher() == engine->vocabulary())
        {
            m_Database->unindexAll();
            engine->vocabulary()->attach(nullptr, nullptr, m_Database->dataSetSlot());
        }
        // The handles are found through the database's target lists, so they are deleted before
        // the database. The list a target is in decides the type its handle is deleted as.
        for (DetectorTarget* target : m_Database->planarTargets())
            delete static_cast<DetectorImageTargetHandle*>(target->handle);
        for (DetectorTarget* target : m_Database->objectTargets())
            delete static_cast<DetectorObjectTargetHandle*>(target->handle);
        delete m_Database;
    }
    dropDocument();
    delete m_Archive;
}

int32_t DetectorNFT5_DataSet::slotIndex() const
{
    return m_DataSetFace->slotIndex();
}

// The slot number is kept in the data set adapter. An existing database is told at once; one
// created later reads it through slotIndex in ensureDatabase.
void DetectorNFT5_DataSet::setSlotIndex(int32_t slot)
{
    m_DataSetFace->setSlotIndex(slot);
    if (m_Database != nullptr)
        m_Database->setDataSetSlot(slot);
}

// m_Tracking points into the document, so both are cleared together; otherwise it would dangle
// after the document is gone.
void DetectorNFT5_DataSet::dropDocument()
{
    DeleteXmlDocument(&m_Document);
    m_Tracking = nullptr;
}

// Parses the description, counts its targets and works out the archive name. Requires a VRIXConfig
// root with a Tracking child and returns false otherwise.
bool DetectorNFT5_DataSet::readDescription(const StoragePath& description)
{
    m_TargetCount = 0;
    dropDocument();
    m_DescriptionPath = description;
    m_Document = LoadXmlDocument(description, 0);
    if (m_Document == nullptr)
        return false;
    const TiXmlElement* root = m_Document->RootElement();
    if (root == nullptr || std::strcmp(root->Value(), "VRIXConfig") != 0)
    {
        dropDocument();
        return false;
    }
    m_Tracking = root->FirstChildElement("Tracking");
    if (m_Tracking == nullptr)
        return false;
    // Counts direct children of Tracking of these three kinds only: two ImageTarget and one
    // CylinderTarget elements give 3. Elements of another kind do not count, so a description with
    // nothing else gives 0.
    for (const char* kind : {"ImageTarget", "ObjectTarget", "CylinderTarget"})
        for (const TiXmlElement* e = m_Tracking->FirstChildElement(kind); e != nullptr; e = e->NextSiblingElement(kind))
            ++m_TargetCount;
    // An explicit "file" attribute wins. Without it the name is derived from the description, so a
    // base name of "stones" gives "stones.dat".
    if (const char* file = m_Tracking->Attribute("file"))
        m_ArchiveName = file;
    else
    {
        KitString base;
        description.getBaseName(base);
        m_ArchiveName = base;
        m_ArchiveName.append(KitString(".dat"));
    }
    return true;
}

// Works in a fixed order: read the description, check the files, mount the archive in memory, read
// the target infos, build the database, create the handles. The archive exists only during this
// call.
bool DetectorNFT5_DataSet::load(const StoragePath& description)
{
    if (!StorageManager::instance().fileExists(description) || !readDescription(description))
        return false;
    // A description without counted targets is a valid load: it succeeds without opening an
    // archive or creating a database.
    if (m_TargetCount == 0)
        return true;
    KitString folder;
    description.getDirectory(folder, true);
    m_ArchivePath = StoragePath(folder, description.getStorageType());
    m_ArchivePath.append(m_ArchiveName);
    // The archive is read only after its signature was checked, from the
    // checked bytes, with the description checked with it: a "file" naming
    // anything but the description's own ".dat" is refused.
    DataSetFiles files;
    if (CheckDataSetFiles(description, files) != DataSetCheck::Verified || files.document() == nullptr)
        return false;
    // The document parsed from disk is replaced by the one that was checked together with the
    // archive, so the database is built from the same content that passed the check. It is copied
    // because files is local to this call.
    dropDocument();
    m_Document = new TiXmlDocument(*files.document());
    const TiXmlElement* root = m_Document->RootElement();
    m_Tracking = root != nullptr ? root->FirstChildElement("Tracking") : nullptr;
    if (m_Tracking == nullptr)
        return false;
    delete m_Archive;
    m_Archive = new ZipStorage();
    // The mount reads from the bytes held by files. That object lives until the function returns,
    // which is after the archive has been deleted below.
    bool loaded = m_Archive->mountArchiveFile(
        new KitMemoryFile(files.bytes(), files.archiveLength()),
        ZipStorage::kMountReadOnly | ZipStorage::kMountKeepOpen | ZipStorage::kMountVerified);
    if (loaded)
    {
        KitInputFile* info = m_Archive->openFile(StoragePath("config.info", kStorageFull), 0);
        // Infos of an earlier load are removed first, so they cannot be matched with the targets
        // of this description.
        m_TargetInfos.clear();
        loaded = ReadDataSetInfo(info, m_TargetInfos);
        // The entry may be absent from the archive, in which case there is no stream to destroy.
        if (info != nullptr)
            KitInputFile::destroy(info);
    }
    loaded = loaded && buildDatabase(false, false);
    if (loaded)
        createHandles();
    // Unmounted on every path.
    delete m_Archive;
    m_Archive = nullptr;
    // buildDatabase pointed the database at m_Archive. The pointer is cleared here because the
    // archive was just deleted and the database lives on.
    if (m_Database != nullptr)
        m_Database->setFileSource(nullptr);
    return loaded;
}

// Creates the database on first use and afterwards returns the same one. With an engine, the new
// database searches through the engine's vocabulary tree and its store is attached there under
// this data set's slot, which the destructor later undoes.
DetectorDatabase* DetectorNFT5_DataSet::ensureDatabase()
{
    if (m_Database == nullptr)
    {
        DetectionEngine* engine = m_State != nullptr ? m_State->engine() : nullptr;
        m_Database = new DetectorDatabase(engine != nullptr ? engine->vocabulary() : nullptr);
        m_Database->setDataSetSlot(slotIndex());
        if (engine != nullptr && engine->vocabulary() != nullptr)
            engine->vocabulary()->attach(&m_Database->store(), nullptr, slotIndex());
    }
    return m_Database;
}

// With keepName the database is given an empty name instead of the description's base name. With
// useFolder it is given the description's directory and no archive; otherwise it reads from
// m_Archive, which load mounts beforehand.
bool DetectorNFT5_DataSet::buildDatabase(bool keepName, bool useFolder)
{
    if (m_Document == nullptr || m_Tracking == nullptr)
        return false;
    StoragePath folder("", kStorageInvalid);
    if (useFolder)
    {
        KitString directory;
        m_DescriptionPath.getDirectory(directory, true);
        folder = StoragePath(directory, m_DescriptionPath.getStorageType());
    }
    KitString name;
    if (!keepName)
        m_DescriptionPath.getBaseName(name);
    // This runs before ensureDatabase so that the call below finds a database already there and
    // does not create one with a null searcher.
    if (m_Database == nullptr && (m_State == nullptr || m_State->engine() == nullptr))
    {
        // Without the engine's tree the targets are searched linearly.
        LinearSearcher linear;
        m_Database = new DetectorDatabase(&linear);
        m_Database->setDataSetSlot(slotIndex());
    }
    ensureDatabase();
    // Files come from the mounted archive only, never from the file system.
    m_Database->setFileSource(useFolder ? nullptr : m_Archive);
    if (m_Database->load(m_Tracking, name, folder, m_TargetInfos) == 0)
        return false;
    // When the first feature list already has entries after loading, the index build is skipped.
    // With an empty store hasFeatures is false, and the result depends on build returning 1.
    const bool hasFeatures = !m_Database->store().lists.empty() && !m_Database->store().lists[0].empty();
    return hasFeatures || m_Database->build() == 1;
}

// Fills in missing handles only. It can therefore run after each added target without replacing
// handles that callers already hold.
void DetectorNFT5_DataSet::createHandles()
{
    if (m_Database == nullptr)
        return;
    for (DetectorTarget* target : m_Database->planarTargets())
        if (target->handle == nullptr)
            target->handle = new DetectorImageTargetHandle(target, this);
    for (DetectorTarget* target : m_Database->objectTargets())
        if (target->handle == nullptr)
            target->handle = new DetectorObjectTargetHandle(target, this);
}

// Returns the new target's slot, or 0xFFFF (65535) when there is no engine, feature extraction
// fails or the database has no room for it. A null size is stored as 0 by 0.
int32_t DetectorNFT5_DataSet::createTarget(const KitString& name, const KitString& identifier, const float size[2],
                                           const ImageBuffer& image, const ImageBuffer* mask, int32_t levelCount,
                                           int32_t levelParameter, bool userDefined)
{
    KitVector<DetectorFeature> features;
    const bool extracted = ExtractTargetFeatures(image, mask, levelCount, levelParameter, features);
    // Without the engine's shared tree the database cannot file the target.
    if (m_State == nullptr || m_State->engine() == nullptr || !extracted)
    {
        // Even when extraction fails, the database is created as long as there is an engine, so
        // getDatabase is not null afterwards.
        if (m_State != nullptr && m_State->engine() != nullptr)
            ensureDatabase();
        return 0xFFFF;
    }
    auto* target = new PlanarDetectorTarget();
    target->width = size != nullptr ? size[0] : 0.0f;
    target->height = size != nullptr ? size[1] : 0.0f;
    target->name = name;
    target->identifier = identifier;
    target->featureCount = features.size();
    target->origin = userDefined ? 1 : 2;
    target->enabled = 1;
    // The database has to exist before the key is set, because the key combines the target name
    // with the data set slot read from it.
    DetectorDatabase* database = ensureDatabase();
    target->key.set(name, static_cast<uint16_t>(database->dataSetSlot()));
    const uint64_t slot = database->addTarget(target, features.data(), 0, features.size(), 1);
    if (slot == DetectorDatabase::kNoSlot)
    {
        // A target that got no slot was not taken over by the database, so it is deleted here.
        delete target;
        return 0xFFFF;
    }
    // Gives the new target its handle before returning, so getImageTarget can hand it out right
    // away.
    createHandles();
    return static_cast<int32_t>(slot);
}

// Removes every target with this name that the database lets go, and returns true if at least one
// went. After a removal the index stays put because another target may have moved into that place:
// with A, B, B, C, both B are removed at index 1 and C is then tested at index 1.
bool DetectorNFT5_DataSet::removeTarget(const char* name)
{
    if (m_Database == nullptr || name == nullptr)
        return false;
    bool removed = false;
    const KitVector<DetectorTarget*>& targets = m_Database->targets();
    for (uint64_t i = 0; i < targets.size();)
    {
        DetectorTarget* target = targets[i];
        if (!target->name.equals(name))
        {
            ++i;
            continue;
        }
        // Handle and kind are saved first, since the target must not be read after the database
        // has removed it.
        void* handle = target->handle;
        const bool planar = target->targetKind() == 0;
        if (!m_Database->removeTarget(target->targetId & kPackedIndexMask))
        {
            // A target the database refuses to remove is stepped over; without this the loop would
            // test it forever.
            ++i;
            continue;
        }
        if (planar)
            delete static_cast<DetectorImageTargetHandle*>(handle);
        else
            delete static_cast<DetectorObjectTargetHandle*>(handle);
        removed = true;
    }
    return removed;
}

// Claims the data set for one change. It fails while the data set is active or already changing.
// The mutex protects only the flag and the counter, not the change itself, so each successful call
// needs a matching endChange or all later changes and activations are refused.
bool DetectorNFT5_DataSet::beginChange()
{
    KitLockGuard<KitMutex> guard(m_ChangeLock);
    if (m_ActiveCount > 0 || m_Changing)
        return false;
    m_Changing = true;
    return true;
}

void DetectorNFT5_DataSet::endChange()
{
    KitLockGuard<KitMutex> guard(m_ChangeLock);
    if (m_Changing && m_ActiveCount <= 0)
        m_Changing = false;
}

// The counterpart of beginChange: refused while a change is running. Activations are counted, so
// two calls need two deactivate calls before a change is allowed again.
bool DetectorNFT5_DataSet::activate()
{
    KitLockGuard<KitMutex> guard(m_ChangeLock);
    if (m_Changing)
        return false;
    ++m_ActiveCount;
    return true;
}

void DetectorNFT5_DataSet::deactivate()
{
    KitLockGuard<KitMutex> guard(m_ChangeLock);
    // A surplus deactivate is ignored, so the counter does not drop below zero.
    if (m_ActiveCount > 0 && !m_Changing)
        --m_ActiveCount;
}

int32_t DetectorNFT5_DataSet::activeCount()
{
    KitLockGuard<KitMutex> guard(m_ChangeLock);
    return m_ActiveCount;
}

// Tries the database's current index first. If that build does not return 1, it switches the
// database to a k-d tree searcher and reports whether that worked.
bool RebuildDetectorIndex(IDetectorNFT5_DataSet* detector)
{
    DetectorDatabase* database = detector != nullptr ? detector->getDatabase() : nullptr;
    if (database == nullptr)
        return false;
    if (database->build() == 1)
        return true;
    SmartPtr<FeatureSearcher> searcher(new KdTreeSearcher());
    return database->setSearcher(searcher.get(), true, nullptr) == 1;
}

namespace
{
// The image tracker's own modules (plane finder, visual search, natural
// features), then the SLAM module's table.
NodeFactory* ImageTrackerNodeType(int32_t index)
{
    switch (index)
    {
        case 0:
            return MakePlaneFinderNodeFactory(0);
        case 1:
            return MakeVisualSearchNodeFactory();
        case 2:
            return MakeNaturalFeatureNodeFactory(0);
        case 3:
            return MakeNaturalFeatureNodeFactory(1);
        default:
            // Indices from 4 on are shifted into the SLAM module's own numbering, so 4 becomes 0
            // and 6 becomes 2. A negative index gives null.
            return index >= 4 ? SLAMModule::createNodeFactory(index - 4) : nullptr;
    }
}
}

namespace
{
// Gives null for a null node and for a node of another type. The functions below rely on this to
// test a node's type and to ignore nodes they do not apply to.
template<class Node>
Node* NodeObject(INode* node)
{
    return node != nullptr ? TypeCast<Node>(node->node()) : nullptr;
}

ISLAMTracker* SlamTrackerOf(INode* node)
{
    return node != nullptr ? node->node()->findInterface<ISLAMTracker>() : nullptr;
}

bool PairDetector(INode* detector, INode* tracker)
{
    IDetectorNFT5* face = detector != nullptr ? detector->node()->findInterface<IDetectorNFT5>() : nullptr;
    return face != nullptr && face->setTracker(tracker);
}

void UnpairDetector(INode* detector)
{
    if (IDetectorNFT5* face = detector != nullptr ? detector->node()->findInterface<IDetectorNFT5>() : nullptr)
        face->clearTracker();
}

// The tracker list is sorted completely before the map manager is touched, so a node without the
// SLAM tracker interface makes the call fail with the old setup intact. A list of tracker,
// coupler, tracker ends up as two trackers and one coupler.
bool SetMapNodes(INode* controller, INode* mapper, INode* relocator, INode* const* trackers, int32_t trackerCount)
{
    auto* node = NodeObject<SLAMController>(controller);
    if (node == nullptr || mapper == nullptr || relocator == nullptr)
        return false;
    // Couplers are not lent maps: they follow the trackers' own ones.
    KitVector<ISLAMTracker*> faces, couplers;
    for (int32_t i = 0; i < trackerCount; ++i)
    {
        ISLAMTracker* face = SlamTrackerOf(trackers[i]);
        if (face == nullptr)
            return false;
        (NodeObject<SLAMCoupler>(trackers[i]) != nullptr ? couplers : faces).pushBack(face);
    }
    node->mapManager().setMapper(mapper->node());
    node->mapManager().setRelocator(relocator->node());
    node->mapManager().setTrackers(faces);
    node->mapManager().setCouplers(couplers);
    return true;
}

void SetMapParameter(INode* controller, double value)
{
    if (auto* node = NodeObject<SLAMController>(controller))
        node->mapManager().setMapParameter(value);
}

// The graph is set in any case. Without a tracker that is all and the call succeeds; with one, the
// map is created only if no map of that name exists, so repeated calls keep the existing map.
bool PrepareMaps(INode* controller, NodeGraph* graph, INode* tracker, const char* map)
{
    auto* node = NodeObject<SLAMController>(controller);
    if (node == nullptr)
        return false;
    node->mapManager().setGraph(graph);
    if (tracker == nullptr)
        return true;
    ISLAMTracker* face = SlamTrackerOf(tracker);
    return face != nullptr && (node->mapManager().hasMap(map) || node->mapManager().createMap(map, face));
}

bool ActivateMap(INode* controller, const char* map, bool bind)
{
    auto* node = NodeObject<SLAMController>(controller);
    return node != nullptr && node->mapManager().activateMap(map, bind);
}

void DeactivateMap(INode* controller, const char* map)
{
    if (auto* node = NodeObject<SLAMController>(controller))
        node->mapManager().deactivateMap(map);
}

void DestroyMap(INode* controller, const char* map)
{
    if (auto* node = NodeObject<SLAMController>(controller))
        node->mapManager().destroyMap(map);
}

// A missing node, or one that is not a Relocator, counts as off.
bool RelocatorOff(INode* relocator)
{
    auto* node = NodeObject<Relocator>(relocator);
    return node == nullptr || node->isOff();
}

void SetTrackerSwitches(INode* tracker, bool timeBudget, int32_t countLimit)
{
    if (auto* node = NodeObject<DuridazAZO5>(tracker))
    {
        node->timeBudgetSwitch = timeBudget;
        node->countLimit = countLimit;
    }
}

// The active check keeps a running map from being activated and bound a second time.
void ActivateMapIfInactive(INode* controller, const char* map)
{
    if (auto* node = NodeObject<SLAMController>(controller); node && !node->mapManager().isMapActive(map))
        node->mapManager().activateMap(map, true);
}

bool ResetMap(INode* controller, const char* map)
{
    auto* node = NodeObject<SLAMController>(controller);
    return node != nullptr && node->mapManager().resetMap(map, true);
}

void SetExtendedTargets(INode* slamTracker, const KitVector<TaggedByteArray>& keys)
{
    if (ISLAMTracker* face = SlamTrackerOf(slamTracker))
        face->setExtendedTargets(keys);
}

IDetectorNFT5* DetectorFaceOf(INode* node)
{
    return node != nullptr ? node->node()->findInterface<IDetectorNFT5>() : nullptr;
}

IDuridazAZO5* TrackerFaceOf(INode* node)
{
    return node != nullptr ? node->node()->findInterface<IDuridazAZO5>() : nullptr;
}

// Both interfaces must be present before either limit is set. The two calls are kept apart from
// the return so that the tracker gets its limit even when the detector refuses; a direct && would
// skip it.
bool SetTargetLimits(INode* detector, INode* tracker, int32_t count)
{
    IDetectorNFT5* detectorFace = DetectorFaceOf(detector);
    IDuridazAZO5* trackerFace = TrackerFaceOf(tracker);
    if (detectorFace == nullptr || trackerFace == nullptr)
        return false;
    const bool detected = detectorFace->setMaxSimultaneousTargets(count);
    const bool tracked = trackerFace->setMaxTrackedTargets(count);
    return detected && tracked;
}

bool SetDetectorInterval(INode* detector, float milliseconds)
{
    IDetectorNFT5* face = DetectorFaceOf(detector);
    return face != nullptr && face->setMinInterval(milliseconds);
}

bool SetTrackingMask(INode* tracker, bool on)
{
    IDuridazAZO5* face = TrackerFaceOf(tracker);
    return face != nullptr && face->setTrackingMaskOutput(on);
}

// The count is passed on unchanged as the relocator's mode.
void SetRelocatorTargets(INode* relocator, int32_t count)
{
    if (auto* node = NodeObject<Relocator>(relocator))
        node->setMode(count);
}

// The entries are matched to the table's fields by position, so their order must follow the
// structure's declaration. Several share a signature, for example DeactivateMap and DestroyMap,
// and swapping those would still compile.
const ImageTargets::TrackerChainOperations kChainOperations = {
    &PairDetector,       &UnpairDetector,  &SetMapNodes,         &SetMapParameter,
    &PrepareMaps,        &ActivateMap,     &DeactivateMap,       &DestroyMap,
    &RelocatorOff,       &SetTrackerSwitches, &ActivateMapIfInactive, &ResetMap,
    &SetExtendedTargets, &SetTargetLimits, &SetDetectorInterval, &SetTrackingMask,
    &SetRelocatorTargets};

bool SetDetectorTimeSliced(INode* detector, bool on)
{
    IDetectorNFT5* face = DetectorFaceOf(detector);
    return face != nullptr && face->setTimeSliced(on);
}

bool SetDetectorBudget(INode* detector, int32_t milliseconds)
{
    IDetectorNFT5* face = DetectorFaceOf(detector);
    return face != nullptr && face->setBudget(milliseconds);
}

bool SetDelayedLoading(INode* controller, bool on)
{
    auto* node = NodeObject<SLAMController>(controller);
    return node != nullptr && node->mapManager().setDelayedLoading(on);
}

// Positional like the table above: the first and third entries have the same signature, so the
// compiler would not notice a swap.
const ImageTargets::TrackerNodeSettings kNodeSettings = {&SetDetectorTimeSliced, &SetDetectorBudget,
                                                         &SetDelayedLoading};
}

void InstallImageTargetHooks()
{
    // The tracker's chain starts with the motion model.
    InstallGeometryGraphNodes();
    // Only the addresses of the tables are passed on. Both are constants with static storage, so
    // they remain valid for as long as the program runs.
    ImageTargets::SetTrackerChainOperations(&kChainOperations);
    ImageTargets::SetTrackerNodeSettings(&kNodeSettings);
    ImageTargets::SetDetectorIndexRebuild(&RebuildDetectorIndex);
    ImageTargets::SetTrackerNodeTypes(&ImageTrackerNodeType);
    // Every load of a data set, with a camera or before one, checks its
    // description's targets against the verified archive.
    SetDataSetTargetCheck(&CheckDataSetTargets);
}
}
