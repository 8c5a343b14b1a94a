/*
 * Connects the shared SensorFusionCore to the node graph through two nodes. SensorFusionPredict
 * gathers the sensor samples published since its last run, feeds them to the core in time order
 * and publishes a predicted pose for the frame. SensorFusionUpdate gives the core the camera frame
 * itself, applies a target pose if one has arrived, and publishes the fused pose, the camera pose
 * and gravity. Both keep time marks to tell new data from old, and both hold the core's runLock
 * for the whole of process, so their stages never interleave. The core is set up by the prediction
 * node, on its first usable call.
 */
#include "Tracking/SensorFusion/SensorFusionNodes.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "Tracking/Base/KitConfig.h"
#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitLogger.h"
#include "Tracking/Base/KitQuickSort.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/CameraFrameData.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Graph/SensorNodes.h"
#include "Tracking/Graph/VisionInput.h"
#include "Tracking/SensorFusion/SensorFusionCore.h"

namespace VRIX
{
using SensorFusion::SensorFusionCore;

VRIX_DEFINE_TYPE(SensorFusionPredict, "SensorFusionPredict")
VRIX_DEFINE_TYPE(SensorFusionUpdate, "SensorFusionUpdate")

namespace
{
constexpr const char* kWarmStartFile = "warmStart.txt";
constexpr const char* kTargetSource = "DuridazAZO5";
constexpr uint32_t kTargetTaken = 4;
constexpr uint32_t kTargetGood = 32;
// The tracker's coasting pose after it lost the target: its extrapolation,
// not a measurement.
constexpr uint32_t kTargetPredicted = 0x100;
// The frame pyramid both nodes ask for.
constexpr int32_t kWorkingLevels = 3;
// Both process methods drop a frame whose level count differs from this.
constexpr int32_t kPyramidLevels = 4;

// Case is ignored, and a missing attribute counts as false. So do other spellings: "1" or "yes"
// gives false.
bool IsTrue(const char* text)
{
    return text != nullptr && strcasecmp(text, "true") == 0;
}

// A pose attribute of the node, published (false when the pool had none).
bool PublishNodePose(NodeGraph& graph, const char* source, int64_t time, const float pose[12], uint32_t flags)
{
    // The attribute is filled completely before publish, so readers of the store do not meet a
    // half-set pose. An empty pool ends the call with nothing published.
    SmartPtr<AttributePose> attribute(TypeCast<AttributePose>(graph.attributePool().acquire(AttributePose::typeId())));
    if (!attribute)
        return false;
    attribute->setSource(source);
    attribute->setDataTime(KitTimestamp::fromNanoseconds(time));
    attribute->setPose(pose);
    attribute->setFlags(flags);
    graph.store().publish(attribute.get());
    return true;
}

// Sorts by time, ascending (no order kept among equal times).
void SortSamples(KitVector<SensorFusionSample>& samples)
{
    KitQuickSort(samples.data(), static_cast<int32_t>(samples.size()),
                 [](const SensorFusionSample& a, const SensorFusionSample& b) { return a.time < b.time; });
}
}

// ---- the camera half both nodes share

SensorFusionNodeBase::SensorFusionNodeBase(const char* className)
    : BaseNode(1, 1, className),
      m_ClassName(className),
      m_ConfigFile("config-CL.txt", kStorageFull),
      m_Frame(new CameraFrameData())
{
}

SensorFusionNodeBase::~SensorFusionNodeBase()
{
    // Runs after the derived destructor, which has already stopped the worker that uses this frame
    // data.
    delete m_Frame;
}

// Takes the given calibration, or with null reads the one the graph holds for the input name. A
// calibration without a size returns false and leaves the frame data as configured before, but
// m_Calibration has been overwritten by then. checkCameraCalibration later sees the zero size and
// tries the graph again.
bool SensorFusionNodeBase::updateCalibration(const CameraCalibration* calibration)
{
    if (calibration != nullptr)
        m_Calibration = *calibration;
    else if (getGraph() == nullptr || !ReadCameraCalibration(getGraph(), m_InputName.c_str(), m_Calibration))
    {
        KitLogger::instance().errorf("%s::updateCameraCalibration(): Failed to apply camera calibration", m_ClassName);
        return false;
    }
    if (m_Calibration.width * m_Calibration.height == 0.0f)
        return false;
    m_Frame->configure(m_InputName.c_str(),
                       KitSize{static_cast<int32_t>(m_Calibration.width), static_cast<int32_t>(m_Calibration.height)},
                       kWorkingLevels, kPyramidLevels);
    return true;
}

// Called at the start of each process. Once a size is known it returns at once; until then each
// call asks the graph again, so a node may start before its camera has published a calibration.
bool SensorFusionNodeBase::checkCameraCalibration()
{
    if (m_Calibration.width * m_Calibration.height != 0.0f)
        return true;
    if (getGraph() != nullptr && ReadCameraCalibration(getGraph(), m_InputName.c_str(), m_Calibration))
    {
        if (m_Calibration.width * m_Calibration.height != 0.0f)
            m_Frame->configure(m_InputName.c_str(),
                               KitSize{static_cast<int32_t>(m_Calibration.width),
                                       static_cast<int32_t>(m_Calibration.height)},
                               kWorkingLevels, kPyramidLevels);
    }
    else
        KitLogger::instance().errorf("%s::updateCameraCalibration(): Failed to apply camera calibration", m_ClassName);
    // Tested again because the read can succeed and still deliver a zero width or height. The
    // frame data is not configured in that case.
    if (m_Calibration.width * m_Calibration.height == 0.0f)
    {
        KitLogger::instance().errorf("%s::checkCameraCalibration(): Camera size not set, cannot process image",
                                     m_ClassName);
        return false;
    }
    return true;
}

bool SensorFusionNodeBase::getImageFormats(KitVector<ImageFormatRecord>& out)
{
    if (m_Calibration.width * m_Calibration.height == 0.0f)
        return false;
    out.truncate(0);
    const int32_t w = static_cast<int32_t>(m_Calibration.width), h = static_cast<int32_t>(m_Calibration.height);
    // Offers five grayscale sizes, halving each time: 640 x 480 gives 640 x 480, 320 x 240, 160 x
    // 120, 80 x 60 and 40 x 30. The division drops remainders, so a width of 100 becomes 12 at d =
    // 8. The last field is 1 for the full size alone.
    for (int32_t d = 1; d <= 16; d *= 2)
        out.pushBack(ImageFormatRecord{w / d, h / d, kPixelFormatGrayscale, d == 1 ? 1 : 0});
    return true;
}

// ---- adapters

template<class Node>
class SensorFusionTrackerFace final : public ITracker
{
public:
    // Adapts a node to ITracker. start, stop and activate have nothing to do here; init and deinit
    // go to the node. The reference stays valid because the node deletes this object in its own
    // destructor.
    explicit SensorFusionTrackerFace(Node* node) : ITracker(node, node->interfaces()), m_Node(*node) {}
    bool start() override { return true; }
    bool stop() override { return true; }
    void activate(void*) override {}
    bool init() override { return m_Node.init(); }
    bool deinit() override { return m_Node.deinit(); }

private:
    Node& m_Node;
};

// Passes the configuration file and the reset on to the node. The node's reset takes runLock
// itself, so a caller must not hold that lock unless it is recursive.
template<class Node>
class SensorFusionFace final : public ISensorFusion
{
public:
    explicit SensorFusionFace(Node* node) : ISensorFusion(node), m_Node(*node) {}
    void setConfigFile(const StoragePath& path) override { m_Node.setConfigFile(path); }
    void reset() override { m_Node.reset(); }

private:
    Node& m_Node;
};

class SensorFusionUpdate::FeatureSetFace final : public I3DFeatureSet
{
public:
    explicit FeatureSetFace(SensorFusionUpdate* node) : I3DFeatureSet(node, node->interfaces()), m_Node(*node) {}
    bool collectPoints(KitVector<FeaturePoint3D>& points) override { return m_Node.collectPoints(points); }

private:
    SensorFusionUpdate& m_Node;
};

// ---- the prediction node

SensorFusionPredict::SensorFusionPredict()
    : SensorFusionNodeBase("SensorFusionPredict"),
      m_TrackerFace(nullptr),
      m_VisionFace(nullptr),
      m_FusionFace(nullptr),
      m_Core(SensorFusionCore::instance())
{
    // The node keeps these objects for its whole life and deletes them in its destructor. The
    // registered interfaces are the same pointers, so they must not be used after the node is
    // gone.
    auto* tracker = new SensorFusionTrackerFace<SensorFusionPredict>(this);
    m_VisionFace = new VisionTrackerFace<SensorFusionPredict>(this);
    auto* fusion = new SensorFusionFace<SensorFusionPredict>(this);
    registerInterface(ITracker::interfaceName(), ITracker::typeId(), tracker);
    registerInterface(IVisionTracker::interfaceName(), IVisionTracker::typeId(), m_VisionFace);
    registerInterface(ISensorFusion::interfaceName(), ISensorFusion::typeId(), fusion);
    m_TrackerFace = tracker;
    m_FusionFace = fusion;
}

SensorFusionPredict::~SensorFusionPredict()
{
    // A worker still running would meet the frame data and the core
    // reference this destructor gives up.
    stopThread();
    delete m_TrackerFace;
    delete m_VisionFace;
    delete m_FusionFace;
    // Gives back the reference taken with instance() in the constructor. It comes last, when
    // neither the worker nor an adapter can still reach the core through this node.
    SensorFusionCore::release(m_Core);
}

// With an element, the Config child is required but its file attribute is not. Without one, the
// settings come from the global configuration tree. A missing attribute leaves m_ParameterFile
// empty, which makes process start the core from a built-in profile instead.
bool SensorFusionPredict::configure(const XmlElement* element)
{
    if (element != nullptr)
    {
        const TiXmlElement* config = element->FirstChildElement("Config");
        if (config == nullptr)
            return false;
        const char* file = config->Attribute("file");
        m_ParameterFile = file != nullptr ? file : "";
        return true;
    }
    const ConfigurationNode* root = GetConfigurationTree();
    if (root == nullptr || !root->name().equals("Configuration"))
        return false;
    const ConfigurationNode* node = root->findChild("Vezo");
    // A null node is carried down the chain, so a single test at the end covers a gap at either
    // level.
    node = node != nullptr ? node->findChild("SensorFusionPredict") : nullptr;
    node = node != nullptr ? node->findChild("Config") : nullptr;
    if (node == nullptr)
        return false;
    m_ParameterFile = node->hasAttribute("file") ? node->getAttribute("file") : KitString("");
    return true;
}

// Clears this node's marks and leaves the core's state alone; SensorFusionUpdate::reset is what
// resets the tracking. The lock keeps the marks from changing in the middle of process.
void SensorFusionPredict::reset()
{
    KitLockGuard<KitMutex> hold(m_Core->runLock);
    m_FrameMark = 0;
    m_MotionMark = 0;
}

// Fills m_Samples with what was published since the marks, sorted by time. Returns false when
// there is no graph or nothing new. Attributes of a fitting type but another name are skipped and
// do not move a mark.
bool SensorFusionPredict::collectSamples()
{
    m_Samples.truncate(0);
    NodeGraph* graph = getGraph();
    if (graph == nullptr)
        return false;
    AttributeStore& store = graph->store();
    // Each kind of data is queried with its own mark, so a fast sensor cannot push the mark past
    // samples of a slow one that arrive late.
    const auto later = [&store](TypeId type, int64_t mark) {
        return store.query(QueryCriterion::ofType(QueryCriterion::kTypeExact, type),
                           QueryCriterion::ofTime(QueryCriterion::kDataTimeAfter, KitTimestamp::fromNanoseconds(mark)));
    };
    if (SmartPtr<AttributeList> steps = later(AttributeBoolean::typeId(), m_StepMark))
        for (uint64_t i = 0; i < steps->size(); ++i)
        {
            const BaseAttribute* step = steps->at(i);
            if (!step->name().equals("stepdetector-data"))
                continue;
            const int64_t time = step->dataTime().toNanoseconds();
            // The node reads nothing from a step; the core counts one with a value.
            m_Samples.pushBack(SensorFusionSample{{1.0f, 0.0f, 0.0f}, true, time, SensorFusion::kStepSample});
            // Raising the mark inside the loop does not shorten this walk, since the list was
            // queried beforehand. The maximum is used so that the result does not depend on the
            // order of the list.
            m_StepMark = std::max(m_StepMark, time);
        }
    // The motion-sample mark follows motion samples only: a step or position
    // sample newer than them would otherwise hide every motion sample
    // published after it with an older time.
    int64_t newestMotion = m_MotionMark;
    if (SmartPtr<AttributeList> motion = later(AttributeVec3F::typeId(), m_MotionMark))
        for (uint64_t i = 0; i < motion->size(); ++i)
        {
            const AttributeVec3F* sample = TypeCast<AttributeVec3F>(motion->at(i));
            if (sample == nullptr)
                continue;
            int32_t kind;
            if (sample->name().equals("accelerometer-data"))
                kind = SensorFusion::kAccelerometerSample;
            else if (sample->name().equals("gyroscope-data"))
                kind = SensorFusion::kGyroscopeSample;
            else if (sample->name().equals("ambientpressuresensor-data"))
                kind = SensorFusion::kPressureSample;
            else
                continue;
            const int64_t time = sample->dataTime().toNanoseconds();
            const float* v = sample->get();
            m_Samples.pushBack(SensorFusionSample{{v[0], v[1], v[2]}, true, time, kind});
            newestMotion = std::max(newestMotion, time);
        }
    if (SmartPtr<AttributeList> fixes = later(AttributeBLOB::typeId(), m_PositionMark))
        for (uint64_t i = 0; i < fixes->size(); ++i)
        {
            const AttributeBLOB* fix = TypeCast<AttributeBLOB>(fixes->at(i));
            if (fix == nullptr || !fix->name().equals("gps-data"))
                continue;
            const int64_t time = fix->dataTime().toNanoseconds();
            // The coordinates are placeholders: only the time and the presence of data are
            // recorded. A fix without data gets hasValue false, and process then passes null to
            // the core.
            m_Samples.pushBack(SensorFusionSample{{0.0f, 0.0f, 0.0f}, fix->getData() != nullptr, time,
                                                  SensorFusion::kPositionSample});
            m_PositionMark = std::max(m_PositionMark, time);
        }
    if (m_Samples.empty())
        return false;
    // The samples were appended type by type, so their times are mixed. A step at 30 followed by
    // motion at 10 and 20 must reach the core as 10, 20, 30.
    SortSamples(m_Samples);
    m_MotionMark = newestMotion;
    return true;
}

// Called while process holds runLock, so the update node cannot change outputPose during the copy.
void SensorFusionPredict::publishPredictedPose(int64_t time)
{
    NodeGraph* graph = getGraph();
    if (graph != nullptr)
        PublishNodePose(*graph, "SensorFusionPredict", time, m_Core->outputPose, 4);
}

void SensorFusionPredict::process()
{
    KitLockGuard<KitMutex> hold(m_Core->runLock);
    NodeGraph* graph = getGraph();
    if (graph == nullptr || !checkCameraCalibration())
        return;
    SensorFusionCore& core = *m_Core;
    // The core is set up here, not in the constructor, because it needs the calibration. The
    // parameter file is tried first; with no file, or one that fails, profile 1 is used. If both
    // fail the call ends, and the next one tries again while setUp is still false.
    if (!core.setUp)
    {
        const bool set = !m_ParameterFile.empty() &&
                         core.initialise(m_Calibration, m_ParameterFile.c_str(), kWarmStartFile);
        if (!set && !core.initialiseWithProfile(m_Calibration, 1, kWarmStartFile))
            return;
    }
    KitStopwatch watch;
    watch.start(true);
    // Without a frame the call ends before collectSamples, so no mark moves and the samples wait
    // for the next frame.
    if (!m_Frame->fetch(*graph, KitTimestamp::fromNanoseconds(m_FrameMark)))
        return;
    const float fetchMilliseconds = watch.elapsedMilliseconds(true);
    if (m_Frame->levelCount() != kPyramidLevels)
    {
        m_Frame->reset();
        return;
    }
    const int64_t frameTime = m_Frame->lastProcessedTime().toNanoseconds();
    // The samples must be in the core before runImuStage, which takes it up to the time of this
    // frame.
    if (collectSamples())
        for (const SensorFusionSample& sample : m_Samples)
            core.addSensorSample(sample.hasValue ? sample.value : nullptr, sample.kind, sample.time);
    core.runImuStage(frameTime);
    core.frameStats.predictNodeRun = fetchMilliseconds;
    // Nothing is published before the filter has a state, or while it is marked as diverged.
    if (core.stateInitialised && !core.divergence)
        publishPredictedPose(frameTime);
    m_Samples.truncate(0);
    // The mark moves only after a frame has been handled in full. The early returns above leave
    // it, so the next call asks from the same time again.
    m_FrameMark = frameTime;
    m_Frame->reset();
}

// ---- the update node

SensorFusionUpdate::SensorFusionUpdate()
    : SensorFusionNodeBase("SensorFusionUpdate"),
      m_TrackerFace(nullptr),
      m_VisionFace(nullptr),
      m_FusionFace(nullptr),
      m_FeatureSetFace(nullptr),
      m_Core(SensorFusionCore::instance())
{
    auto* tracker = new SensorFusionTrackerFace<SensorFusionUpdate>(this);
    m_VisionFace = new VisionTrackerFace<SensorFusionUpdate>(this);
    auto* fusion = new SensorFusionFace<SensorFusionUpdate>(this);
    m_FeatureSetFace = new FeatureSetFace(this);
    registerInterface(ITracker::interfaceName(), ITracker::typeId(), tracker);
    registerInterface(IVisionTracker::interfaceName(), IVisionTracker::typeId(), m_VisionFace);
    registerInterface(ISensorFusion::interfaceName(), ISensorFusion::typeId(), fusion);
    registerInterface(I3DFeatureSet::interfaceName(), I3DFeatureSet::typeId(), m_FeatureSetFace);
    m_TrackerFace = tracker;
    m_FusionFace = fusion;
    // Zeroed until the first target arrives. process uses the pose only after fetchTargetPose has
    // returned true.
    std::memset(m_TargetPose, 0, sizeof m_TargetPose);
}

SensorFusionUpdate::~SensorFusionUpdate()
{
    // A worker still running would meet the frame data and the core
    // reference this destructor gives up.
    stopThread();
    delete m_TrackerFace;
    delete m_VisionFace;
    delete m_FusionFace;
    delete m_FeatureSetFace;
    SensorFusionCore::release(m_Core);
}

// An element is required, but a missing FITSettings child is accepted and changes nothing. The
// report belongs to the shared core and may be null, hence the lock and the tests before each use.
bool SensorFusionUpdate::configure(const XmlElement* element)
{
    if (element == nullptr)
        return false;
    const TiXmlElement* settings = element->FirstChildElement("FITSettings");
    if (settings == nullptr)
        return true;
    KitLockGuard<KitMutex> hold(m_Core->runLock);
    SensorFusion::FITReport* report = m_Core->fitReport;
    if (const char* enable = settings->Attribute("Enable"); enable != nullptr && report != nullptr)
        report->setEnabled(IsTrue(enable));
    // RandSeed counts only when InitRand is true. Without a seed 100 is used; text that is not a
    // number becomes 0 through atoi.
    if (IsTrue(settings->Attribute("InitRand")))
    {
        const char* seed = settings->Attribute("RandSeed");
        // The seed of the drift report, which the filter's corner order
        // draws from; the kit's generator keeps its own setting.
        if (report != nullptr)
            report->setRandomSeed(seed != nullptr ? std::atoi(seed) : 100);
    }
    // Values other than 1 become 2: "3" gives 2, and so does text that is not a number.
    if (const char* target = settings->Attribute("LogTarget"); target != nullptr && report != nullptr)
        report->setLogTarget(std::atoi(target) == 1 ? 1 : 2);
    return true;
}

// Looks for the named file and sets m_DataFolder to the folder that init puts before the name.
// Returns false, with m_DataFolder unchanged, when the file is found nowhere.
bool SensorFusionUpdate::findDataFolder(const KitString& name)
{
    StorageManager& storage = StorageManager::instance();
    const char* prefixes[2] = {"DEVava.Data/", ""};
    for (const char* prefix : prefixes)
    {
        KitString path(prefix);
        path.append(name);
        if (!storage.fileExists(StoragePath(path, kStorageMedia)))
            continue;
        KitString folder;
        if (!StoragePath("", kStorageMedia).getAbsolutePath(folder))
            folder = "";
        // init joins folder and name without a separator, so the slash has to be here. A media
        // root of "/media" with the first prefix gives "/media/DEVava.Data/".
        if (folder.length() == 0 || folder.c_str()[folder.length() - 1] != '/')
            folder.append("/", 1);
        folder.append(prefix, std::strlen(prefix));
        m_DataFolder = folder;
        return true;
    }
    // Resources are searched only after both media paths have failed, so a file on the media
    // storage takes precedence over a resource of the same name.
    for (const char* prefix : prefixes)
    {
        KitString path(prefix);
        path.append(name);
        const StoragePath resource(path, kStorageResource);
        if (!storage.fileExists(resource))
            continue;
        KitString absolute;
        if (resource.getAbsolutePath(absolute))
            StoragePath(absolute, kStorageFull).getDirectory(m_DataFolder, true);
        KitString media;
        if (StoragePath("DEVava.Data/", kStorageMedia).getAbsolutePath(media))
            m_DataFolder = media;
        return true;
    }
    return false;
}

// A configuration file that cannot be opened is no error, so the result of findDataFolder is not
// needed. Only a file that is too large or does not load makes init fail. The table is local:
// loading it serves as a check and no value is kept.
bool SensorFusionUpdate::init()
{
    const KitString name = m_ConfigFile.getPath();
    findDataFolder(name);
    KitString full = m_DataFolder;
    full.append(name);
    KitInputFile* file = StorageManager::instance().openFile(StoragePath(full, kStorageFull), 4);
    if (file == nullptr)
        return true;
    KeyValueFile table('=');
    // The size is tested first, so an oversized file is never loaded. The file is then destroyed
    // on either outcome, before the result is looked at.
    const bool read = file->size() <= SensorFusion::kMaxSensorFusionFileBytes && table.load(file, 0);
    KitInputFile::destroy(file);
    if (!read)
    {
        KitLogger::instance().errorf("SensorFusionUpdate::init(): Failed reading config file '%s'", full.c_str());
        return false;
    }
    return true;
}

// Tracking is reset only on a core that has been set up. The marks return to zero, so frames and
// target poses are again taken from the start of time.
void SensorFusionUpdate::reset()
{
    KitLockGuard<KitMutex> hold(m_Core->runLock);
    if (m_Core->setUp)
        m_Core->resetTracking();
    m_FrameMark = 0;
    m_TargetMark = 0;
}

// Returns the filter's state features first, then the tracks, in one list. Features outside the
// image keep their place with valid 0, identifier -1 and deviation -1, so a caller has to check
// valid before using a position. The lock keeps both source lists from changing during the copy.
bool SensorFusionUpdate::collectPoints(KitVector<FeaturePoint3D>& points)
{
    KitLockGuard<KitMutex> hold(m_Core->runLock);
    const SensorFusion::SensorFusionCore& core = *m_Core;
    const uint64_t states = core.stateFeatureInfo.size();
    const uint64_t count = states + core.trackInfo.size();
    if (!points.resize(count))
        return false;
    const CameraCalibration& camera = m_Calibration;
    for (uint64_t i = 0; i < count; ++i)
    {
        // With 10 state features and 25 tracks the count is 35, and index 12 reads trackInfo[2].
        const SensorFusion::FeatureInfoEntry& entry =
            i < states ? core.stateFeatureInfo[i] : core.trackInfo[i - states];
        FeaturePoint3D& point = points[i];
        std::memset(&point, 0, sizeof point);
        point.deviation = -1.0f;
        point.identifier = -1;
        // A feature outside the image holds no point: not a copy of its
        // neighbour's.
        if (!entry.inside)
            continue;
        std::memcpy(point.position, entry.position, sizeof point.position);
        point.deviation = static_cast<float>(entry.depthDeviation);
        point.identifier = entry.identifier;
        point.valid = 1;
        // The pixel is first shifted by the principal point and scaled by the inverse focal
        // length, as undistort works on those coordinates. With principalX 320 and invFocalX
        // 0.002, pixel 420 becomes 0.2.
        const Vec2 image = camera.undistort(Vec2{(entry.pixel[0] - camera.principalX) * camera.invFocalX,
                                                 (entry.pixel[1] - camera.principalY) * camera.invFocalY});
        point.image[0] = image.x;
        point.image[1] = image.y;
    }
    return true;
}

// Reads the target poses newer than mark into m_TargetPose and returns whether one was accepted.
// When several qualify, the last in the list wins. Rejected poses leave the mark where it was.
bool SensorFusionUpdate::fetchTargetPose(int64_t& mark)
{
    NodeGraph* graph = getGraph();
    if (graph == nullptr)
        return false;
    SmartPtr<AttributeList> poses =
        graph->store().query(QueryCriterion::ofType(QueryCriterion::kTypeExact, AttributePose::typeId()),
                             QueryCriterion::ofTime(QueryCriterion::kDataTimeAfter, KitTimestamp::fromNanoseconds(mark)));
    bool taken = false;
    for (uint64_t i = 0; poses && i < poses->size(); ++i)
    {
        const AttributePose* pose = TypeCast<AttributePose>(poses->at(i));
        if (pose == nullptr || !pose->source().equals(kTargetSource) || !pose->hasFlags(kTargetTaken) ||
            pose->hasFlags(kTargetPredicted))
            continue;
        const float* p = pose->pose();
        // The source holds nine rotation values and then three of translation; the target holds
        // three rows of four. So p[4] goes to element 5, and p[9], p[10] and p[11] go to elements
        // 3, 7 and 11.
        for (int r = 0; r < 3; ++r)
        {
            for (int c = 0; c < 3; ++c)
                m_TargetPose[4 * r + c] = p[3 * r + c];
            m_TargetPose[4 * r + 3] = p[9 + r];
        }
        mark = pose->dataTime().toNanoseconds();
        m_TargetFlag = pose->hasFlags(kTargetGood);
        taken = true;
    }
    return taken;
}

// Publishes two poses and then gravity, all with the time of the frame. The poses share source and
// flags, so only their order tells them apart here. If the pool runs out, the remaining outputs
// are left out for this frame.
void SensorFusionUpdate::publishOutputs(int64_t time)
{
    NodeGraph* graph = getGraph();
    if (graph == nullptr)
        return;
    SensorFusionCore& core = *m_Core;
    if (!PublishNodePose(*graph, "SensorFusionUpdate", time, core.outputPose, 0))
        return;
    float camera[12];
    // Builds the layout of nine rotation values followed by three of translation. The rotation is
    // copied as it is, while each translation value is converted to float.
    std::memcpy(camera, core.worldToCamera.rotation, sizeof core.worldToCamera.rotation);
    for (int i = 0; i < 3; ++i)
        camera[9 + i] = static_cast<float>(core.worldToCamera.translation[i]);
    if (!PublishNodePose(*graph, "SensorFusionUpdate", time, camera, 0))
        return;
    SmartPtr<AttributeVec3F> gravity(TypeCast<AttributeVec3F>(graph->attributePool().acquire(AttributeVec3F::typeId())));
    if (!gravity)
        return;
    double g[3], sigma[3];
    core.gravity(g, sigma);
    // The core computes gravity in double; the attribute takes floats.
    const float value[3] = {static_cast<float>(g[0]), static_cast<float>(g[1]), static_cast<float>(g[2])};
    gravity->setName("gravity");
    gravity->setSource("SensorFusionUpdate");
    gravity->setDataTime(KitTimestamp::fromNanoseconds(time));
    gravity->set(value);
    graph->store().publish(gravity.get());
}

// Handles one frame under runLock. The order matters: the camera frame goes into the core first,
// the target pose corrects that result, and only then is the output published. Frames refused by
// the early returns move no mark and are not counted.
void SensorFusionUpdate::process()
{
    KitLockGuard<KitMutex> hold(m_Core->runLock);
    NodeGraph* graph = getGraph();
    if (graph == nullptr || !checkCameraCalibration())
        return;
    if (!m_Frame->fetch(*graph, KitTimestamp::fromNanoseconds(m_FrameMark)))
        return;
    if (m_Frame->levelCount() != kPyramidLevels)
    {
        m_Frame->reset();
        return;
    }
    const int64_t frameTime = m_Frame->lastProcessedTime().toNanoseconds();
    SensorFusionCore& core = *m_Core;
    core.processCameraFrame(*m_Frame, frameTime);
    // The newest target pose steadies the filter; the published pose then
    // holds that measurement of this very frame.
    if (fetchTargetPose(m_TargetMark))
    {
        core.applyExternalPose(m_TargetPose);
        ComputeOutputPose(core);
    }
    if (core.stateInitialised && !core.divergence)
        publishOutputs(frameTime);
    m_FrameMark = frameTime;
    m_Frame->reset();
    // Counts frames that went through the core, including those for which nothing was published.
    // The atomic lets other threads read the count without runLock.
    m_Processed.fetch_add(1, std::memory_order_acq_rel);
}

// ---- factories

namespace
{
template<class Node>
NodeFactory* FactoryOf()
{
    return new TypedNodeFactory<Node>(Node::typeId());
}
}

// Has to match the cases in CreateSensorFusionNodeFactory: valid indices are 0 and 1, and a
// further node needs a change in both.
int32_t SensorFusionNodeFactoryCount()
{
    return 2;
}

// Each call with a valid index creates a new factory; other indices, negative ones included, give
// null.
NodeFactory* CreateSensorFusionNodeFactory(int32_t index)
{
    switch (index)
    {
    case 0:
        return FactoryOf<SensorFusionUpdate>();
    case 1:
        return FactoryOf<SensorFusionPredict>();
    default:
        return nullptr;
    }
}
}
