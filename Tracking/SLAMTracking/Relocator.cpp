// The relocaliser node: its saved maps read from the configuration, the
// newest frame collected on the upstream thread while its worker is idle,
// and the frame relocalised against the active maps on the worker.
#include <algorithm>
#include <cstring>

#include <tinyxml.h>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/CameraFrameData.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/SensorFusion/ImagePyramid.h"
#include "Tracking/SLAMTracking/Relocalisation/MapRelocaliser.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMPackages/Formats/MapFileFormat.h"
#include "Tracking/SLAMMapper/Keyframes/KeyframeDatabase.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/SLAMMapperNodes.h"
#include "Tracking/SLAMTracking/MapperChoice.h"
#include "Tracking/SLAMTracking/RelocaliserEngineAdapter.h"
#include "Tracking/SLAMTracking/SLAMTrackerPoses.h"
#include "Tracking/SLAMTracking/SLAMTrackingNodes.h"

namespace VRIX
{
// Searches camera frames for saved maps and publishes a pose for each one found. The upstream call
// to enqueue decides whether a frame is worth taking, and process searches it afterwards;
// m_FrameReady and m_FrameData carry the frame between them under m_FrameLock. A frame is taken
// when the node is enabled, some map is active, the camera is calibrated and too few active maps
// are tracked already. Applying a calibration sets the pyramid depth, the frame data and the
// adapter's camera model together, so all of them change under that same lock.
VRIX_DEFINE_TYPE(Relocator, "Relocator")

namespace
{
// The map file types a configured entry is read as: object-target map
// archives for "dat", else the text map file (which holds no
// relocalisation records, so such an entry always fails).
constexpr int32_t kTextMapFile = 0;
constexpr int32_t kObjectTargetMaps = SLAMMapManager::kObjectTargetMaps;
// The generation of the configured maps' handles (their ids are the
// entries' indices).
constexpr uint16_t kConfiguredGeneration = 0xFFFF;

// Whether a tracked pose's key is one of the active maps' keys.
bool TracksActiveMap(const KitByteArray& key, const KitVector<TaggedByteArray>& active)
{
    for (const TaggedByteArray& map : active)
        if (key == map)
            return true;
    return false;
}
}

Relocator::Relocator()
    : BaseNode(1, 1, "Relocator"), m_Camera(new VisionTrackerFace<Relocator>(this)),
      m_Adapter(new RelocaliserEngineAdapter(nullptr)), m_FrameData(new CameraFrameData())
{
    registerInterface(IVisionTracker::interfaceName(), IVisionTracker::typeId(), m_Camera);
}

Relocator::~Relocator()
{
    delete m_Camera;
}

bool Relocator::attachToGraph(NodeGraph* graph, const char* group)
{
    // The base attaches first, because the holder then joins with getGroup() and not with the
    // argument.
    BaseNode::attachToGraph(graph, group);
    m_Holder.join(graph, getGroup());
    // The constructor gave the adapter a null owner; its settings come from here on.
    m_Adapter->setConfigurationOwner(m_Holder.get());
    return true;
}

MapRelocaliser& Relocator::relocaliser()
{
    return m_Adapter->engine();
}

bool Relocator::registerWith(SLAMMapStore* store)
{
    return store != nullptr && store->addMapListener(&m_Adapter->engine());
}

bool Relocator::enabled() const
{
    // Without a settings holder the node counts as enabled.
    SlamContext* holder = m_Holder.get();
    return holder == nullptr || holder->configuration().relocalisation.enabled != 0;
}

// ---- the configured maps

bool Relocator::initialize(const XmlElement* element)
{
    // No configuration element means no saved maps, which is a success.
    if (element == nullptr)
        return true;
    uint16_t index = 0;
    for (const TiXmlElement* entry = element->FirstChildElement("Config"); entry != nullptr;
         entry = entry->NextSiblingElement("Config"))
    {
        // An entry without a file is passed over and uses up no index: for "a.dat", an empty one
        // and "b.dat", the ids are 0 and 1.
        const char* file = entry->Attribute("file");
        if (file == nullptr || file[0] == '\0')
            continue;
        const MapHandle requested = MakeMapHandle(index, kConfiguredGeneration);
        ++index;
        // The first entry that fails ends the reading; the maps loaded before it stay.
        if (!loadMapFile(StoragePath(file, kStorageFull), requested))
            return false;
    }
    return true;
}

bool Relocator::loadMapFile(const StoragePath& path, MapHandle requested, const char* name, int32_t kind)
{
    KitString extension, base, absolute;
    // A given name goes before the file's base name, and a kind of zero or more before the
    // extension. With a negative kind, "room.DAT" is read as object-target maps, since case is
    // ignored.
    path.getExtension(extension);
    if (name != nullptr)
        base = name;
    else
        path.getBaseName(base);
    const int32_t type = kind >= 0 ? kind : extension.equalsIgnoreCase(KitString("dat")) ? kObjectTargetMaps : kTextMapFile;
    SmartPtr<MapFileFormat> format(MapFileFormat::create(type, m_Holder.get()));
    if (!format || !path.getAbsolutePath(absolute))
        return false;
    // A read that fails part-way takes its half-filled entry away again.
    const MapRelocaliser::MapLoader loader = [&](KeyframeDatabase& database, MapHandle& loaded) {
        // A read that fails before it makes its entry leaves this at 0, which matches no
        // configured handle (their generation is 0xFFFF), so nothing is removed.
        MapHandle made = 0;
        const bool read = format->loadRecords(absolute.c_str(), base.c_str(), &database, &requested, &made);
        if (!read && made == requested)
            database.removeEntry(made);
        loaded = made;
        return read;
    };
    // Loading alone is not enough: collectInputs and wantsFrame count active maps only.
    return relocaliser().loadMap(loader, base) && relocaliser().activateMap(requested);
}

// ---- the upstream thread

bool Relocator::enqueue(SourceLink* link)
{
    // process holds the frame lock for its whole search, so collecting while it is busy would
    // stall the upstream thread. The link goes on to the base either way.
    if (!isWorkerRunning() || processingIdle())
        collectInputs();
    return BaseNode::enqueue(link);
}

void Relocator::collectInputs()
{
    NodeGraph* graph = getGraph();
    // Each refusal also withdraws a frame collected earlier and not yet searched, so the worker
    // does not run on an outdated decision.
    auto skip = [&] {
        KitLockGuard<KitMutex> guard(m_FrameLock);
        m_FrameReady = false;
    };
    if (graph == nullptr || !enabled())
        return skip();
    SmartPtr<AttributeList> images =
        graph->store().query(QueryCriterion::ofType(QueryCriterion::kTypeExact, AttributeImage::typeId()),
                             QueryCriterion::ofTime(QueryCriterion::kDataTimeAfter, m_LastImageTime));
    for (uint64_t i = 0; i < images->size(); ++i)
    {
        // The query returns images of any name, but only the camera's move the time on. It moves
        // even if the frame is then refused.
        const BaseAttribute* image = images->at(i);
        if (image->name().equals("camera-image") && m_LastImageTime < image->dataTime())
            m_LastImageTime = image->dataTime();
    }
    images = nullptr;
    relocaliser().activeMapNames(m_ActiveKeys);
    if (m_ActiveKeys.empty())
        return skip();
    // The flag is copied and the lock released before updateCalibration, which takes the same lock
    // itself.
    bool calibrated = false;
    {
        KitLockGuard<KitMutex> guard(m_FrameLock);
        calibrated = m_Calibration.valid;
    }
    if (!calibrated && !updateCalibration(nullptr))
        return skip();

    // Poses dated before the newest image say nothing about whether a map is tracked in it, so
    // they are left out.
    SmartPtr<AttributeList> poses =
        graph->store().query(QueryCriterion::ofType(QueryCriterion::kTypeExact, AttributePose::typeId()),
                             QueryCriterion::ofTime(QueryCriterion::kDataTimeAtOrAfter, m_LastImageTime));
    uint64_t tracked = 0;
    for (uint64_t i = 0; i < poses->size(); ++i)
    {
        const auto* pose = TypeCast<AttributePose>(poses->at(i));
        // The node's own results (0x80) never count as tracking.
        if (pose != nullptr && pose->hasFlags(kPoseFlagTracked) &&
            !pose->hasFlags(kPoseFlagRelocalised | kPoseFlagApproximated | kPoseFlagSmoothed))
            tracked += TracksActiveMap(pose->payload(), m_ActiveKeys) ? 1 : 0;
    }
    poses = nullptr;
    if (!wantsFrame(m_ActiveKeys.size(), tracked))
        return skip();
    // One nanosecond back lets a search for strictly later images still find the newest itself:
    // 5000 gives 4999, and 0 stays 0 instead of going negative.
    const int64_t since = std::max<int64_t>(0, m_LastImageTime.toNanoseconds() - 1);
    KitLockGuard<KitMutex> guard(m_FrameLock);
    m_FrameData->fetch(*graph, KitTimestamp::fromNanoseconds(since));
    // Set whatever the fetch found; process checks the levels before it searches.
    m_FrameReady = true;
}

// The same decision as in collectInputs, from keys the caller supplies instead of the poses in the
// store.
bool Relocator::needsRelocalisation(const KitVector<KitByteArray>& trackedKeys)
{
    KitVector<TaggedByteArray> active;
    relocaliser().activeMapNames(active);
    uint64_t tracked = 0;
    for (const KitByteArray& key : trackedKeys)
        tracked += TracksActiveMap(key, active) ? 1 : 0;
    return wantsFrame(active.size(), tracked);
}

bool Relocator::wantsFrame(uint64_t active, uint64_t tracked)
{
    SlamContext* holder = m_Holder.get();
    // Without settings, one tracked map is enough to stop. With 3 active maps and a limit of 2,
    // one tracked map still wants a frame and two do not. A limit of -1 becomes a huge number, so
    // only the active count decides; a limit of 0 refuses every frame.
    const int32_t limit = holder != nullptr ? holder->configuration().relocalisation.mapLimit : 1;
    // Unsigned, so a negative limit never stops the node.
    return active > 0 && tracked < active && tracked < static_cast<uint64_t>(static_cast<int64_t>(limit));
}

// ---- the worker

void Relocator::process()
{
    {
        // Held through the search, so neither the calibration nor the frame can change under it.
        // The setters and getters that take this lock wait until it ends.
        KitLockGuard<KitMutex> guard(m_FrameLock);
        if (enabled() && m_FrameReady)
        {
            // Tried again with each frame until a mapper is taken; the search goes ahead without
            // one.
            if (!m_MapperConnected)
                m_MapperConnected = connectToMapper();
            const KitVector<SmartPtr<AttributeImage>>& levels = m_FrameData->levelAttributes();
            // The fetch may have found nothing, or a new calibration may have changed the depth
            // since the frame was collected.
            if (m_FrameData->levelCount() == m_PyramidLevels && !levels.empty())
            {
                const KitTimestamp t = m_FrameData->lastProcessedTime();
                ImagePyramid pyramid(m_PyramidLevels);
                // The switch is read again after the search, so results are dropped if the node
                // was disabled meanwhile.
                if (pyramid.build(m_FrameData->level(0), true, 16, t) && m_Adapter->processFrame(pyramid) &&
                    enabled())
                    for (const RelocalisationResult& result : m_Adapter->results())
                        publishPose(relocaliser().mapName(result.map), result.pose, t);
            }
        }
        // Cleared whether or not a map was found: a collected frame gets one attempt.
        m_FrameReady = false;
    }
    markSeen();
}

bool Relocator::takeMapper(INode* candidate)
{
    // A mapper whose core or back end is not there yet is refused, which leaves process to try
    // again.
    auto* mapper = candidate != nullptr ? TypeCast<SLAMMapper>(candidate->node()) : nullptr;
    SLAMMapperCore* core = mapper != nullptr ? mapper->core() : nullptr;
    if (core == nullptr || core->backend() == nullptr)
        return false;
    // The store refuses a second registration; the engine is in it then.
    registerWith(&core->backend()->mapStore());
    return true;
}

bool Relocator::connectToMapper()
{
    KitVector<SmartPtr<INode>> found;
    KitVector<INode*> group;
    if (!FindMappers(*this, found, group))
        return false;
    // A sole mapper is taken whatever its group; with several, the node's own group decides.
    if (found.size() == 1)
        return takeMapper(found[0].get());
    if (group.size() == 1)
        return takeMapper(group[0]);
    // The last of the group that runs (not bypassed), if it is a mapper.
    INode* last = nullptr;
    for (INode* node : group)
        if (node->getPaused() == kNodeRunning)
            last = node;
    return takeMapper(last);
}

void Relocator::publishPose(const KitString& mapName, const float pose[12], KitTimestamp t)
{
    NodeGraph* graph = getGraph();
    if (graph == nullptr)
        return;
    SmartPtr<AttributePose> attribute(graph->attributePool().acquire<AttributePose>());
    if (!attribute)
        return;
    // The name doubles as the payload, the key by which collectInputs matches poses to active
    // maps.
    const KitString name = mapName.empty() ? KitString(kUnknownMap) : mapName;
    attribute->setName(name.c_str());
    attribute->setPayload(KitByteArray(name.c_str(), name.length()));
    // The tracked flag is left off, as this is a find and not ongoing tracking.
    attribute->setFlags(kPoseFlagRelocalised);
    // SLAMCoupler picks out these poses by this source.
    attribute->setSource(kSource);
    attribute->setDataTime(t);
    attribute->setCreationTime(KitTimestamp::now());
    attribute->setPose(pose);
    graph->store().publish(attribute.get());
}

// ---- the camera

bool Relocator::applyCalibrationLocked()
{
    // The caller must hold m_FrameLock.
    if (!m_Calibration.fit())
        return false;
    const CameraCalibration& working = m_Calibration.working;
    const int32_t width = static_cast<int32_t>(working.width);
    const int32_t height = static_cast<int32_t>(working.height);
    // The longer side decides: 640x480 gets 4 levels, 1280x720 gets 5.
    const bool large = std::max(width, height) > 800;
    m_PyramidLevels = large ? 5 : 4;
    m_FrameData->configure(m_CameraSourceName.c_str(), KitSize{width, height}, large ? 4 : 3, m_PyramidLevels);
    m_Adapter->setCameraModel(working);
    // Set last, once the frame data and the adapter both have the new calibration.
    m_Calibration.valid = true;
    return true;
}

bool Relocator::updateCalibration(const CameraCalibration* calibration)
{
    // The camera's calibration is read before the frame lock: the store
    // takes its own.
    CameraCalibration read;
    if (calibration == nullptr)
    {
        // A failed read returns before anything is changed.
        if (!ReadCameraCalibration(getGraph(), cameraName().c_str(), read))
            return false;
        calibration = &read;
    }
    KitLockGuard<KitMutex> guard(m_FrameLock);
    return m_Calibration.update(calibration, nullptr, nullptr, [&] { return applyCalibrationLocked(); });
}

bool Relocator::setImageSize(int32_t width, int32_t height)
{
    KitLockGuard<KitMutex> guard(m_FrameLock);
    if (m_Calibration.resize(width, height, [&] { return applyCalibrationLocked(); }))
        return true;
    if (m_Calibration.valid)
        applyCalibrationLocked();  // the working calibration of the size kept
    return false;
}

void Relocator::setCameraName(const KitString& name)
{
    KitLockGuard<KitMutex> guard(m_FrameLock);
    m_CameraSourceName = name;
    // The frame data is configured with the camera's name, so a new name needs the calibration
    // applied again.
    if (m_Calibration.valid)
        applyCalibrationLocked();
}

KitString Relocator::cameraName() const
{
    KitLockGuard<KitMutex> guard(m_FrameLock);
    return m_CameraSourceName;
}

bool Relocator::getImageFormats(KitVector<ImageFormatRecord>& out) const
{
    KitLockGuard<KitMutex> guard(m_FrameLock);
    const CameraCalibration& camera = m_Calibration.working;
    // On false the caller's list is left as it was; otherwise it is replaced by one grayscale
    // entry of the working size.
    if (!m_Calibration.valid || camera.width * camera.height == 0.0f)
        return false;
    out.clear();
    out.pushBack(ImageFormatRecord{static_cast<int32_t>(camera.width), static_cast<int32_t>(camera.height),
                                   kPixelFormatGrayscale, 1});
    return true;
}

bool Relocator::frameReady() const
{
    KitLockGuard<KitMutex> guard(m_FrameLock);
    return m_FrameReady;
}

int32_t Relocator::pyramidLevels() const
{
    KitLockGuard<KitMutex> guard(m_FrameLock);
    return m_PyramidLevels;
}
}
