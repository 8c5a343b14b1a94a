/*
 * Each camera frame becomes a corner count, a width-corrected score, a running mean and finally a
 * three-step quality held in one shared atomic cell. The node lends its operations to the graph
 * through small interface objects that call back into it, and guards its state with one mutex.
 * Methods ending in Held expect the caller to hold that mutex. Work depends on an order: the
 * estimator must be initialised before it accepts a calibration, and a calibration must be
 * accepted before process() rates and publishes frames.
 */
#include "Tracking/ImageTargets/PlaneFinder.h"

#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/NodeGraph.h"

namespace VRIX
{
// ---- the estimator

FrameQualityEstimator::FrameQualityEstimator() : m_Quality(new FrameQualityCell()) {}

FrameQualityEstimator::~FrameQualityEstimator() = default;

bool FrameQualityEstimator::init()
{
    m_Initialised = true;
    return true;
}

void FrameQualityEstimator::deinit()
{
    // Just the flag is cleared: the calibration, the window and the average stay, and
    // setCalibration refuses new values until init runs again.
    m_Initialised = false;
}

bool FrameQualityEstimator::setCalibration(const CameraCalibration& calibration)
{
    if (!m_Initialised)
        return false;
    m_Calibration = calibration;
    m_CalibrationSet = true;
    return true;
}

int32_t FrameQualityEstimator::ChooseLevel(const int32_t* widths, int32_t count)
{
    int32_t best = -1;
    float bestRatio = 0.0f;
    for (int32_t i = 0; i < count; ++i)
    {
        if (widths[i] <= 0)
            continue;
        // The ratio is folded into 0..1 so that twice as wide and half as wide count the same:
        // widths 640, 320 and 160 give 0.5, 1 and 0.5, and index 1 wins.
        float ratio = static_cast<float>(widths[i]) / kReferenceWidth;
        if (ratio > 1.0f)
            ratio = 1.0f / ratio;
        if (best < 0 || ratio > bestRatio)
        {
            best = i;
            bestRatio = ratio;
        }
    }
    return best;
}

int32_t FrameQualityEstimator::Score(int64_t corners, int32_t width)
{
    if (width <= 0)
        return 0;
    // With 100 corners, a 160-pixel level (s = 2) scores 400 and a 640-pixel level (s = 0.5)
    // scores 50. The cap below keeps the conversion inside int32_t's range, beyond which it would
    // be undefined.
    const float s = static_cast<float>(kReferenceWidth) / static_cast<float>(width);
    const float score = s > 1.0f ? static_cast<float>(corners) * s * s : static_cast<float>(corners) * s;
    return score < 2.0e9f ? static_cast<int32_t>(score) : 2000000000;
}

int64_t FrameQualityEstimator::QualityOf(int32_t average)
{
    // Both thresholds are inclusive: 39 gives 0, 40 gives 1, 80 gives 2.
    return average >= 80 ? 2 : average >= 40 ? 1 : 0;
}

int32_t FrameQualityEstimator::addScore(int32_t score)
{
    if (m_Window.size() >= static_cast<uint64_t>(kWindow))
        m_Window.erase(0);
    m_Window.pushBack(score);
    // The sum is 64 bits wide because five capped scores of 2,000,000,000 would overflow 32.
    // Dividing by the window's actual size makes the mean usable from the first frame: scores 60
    // and 100 give 60, then 80.
    int64_t sum = 0;
    for (int32_t value : m_Window)
        sum += value;
    m_Average = static_cast<int32_t>(sum / static_cast<int64_t>(m_Window.size()));
    return m_Average;
}

bool FrameQualityEstimator::rate(const ImageBuffer* const* levels, int32_t count)
{
    // Stored before the early returns, so a call that can rate nothing leaves 0 rather than the
    // previous frame's quality.
    m_Quality->value.store(0, std::memory_order_release);
    if (levels == nullptr || count <= 0)
        return false;
    int32_t widths[CameraFrameData::kMaxLevels] = {};
    const int32_t n = count < CameraFrameData::kMaxLevels ? count : CameraFrameData::kMaxLevels;
    // A null level enters as width 0, which ChooseLevel skips, so the level chosen below can be
    // dereferenced without another check.
    for (int32_t i = 0; i < n; ++i)
        widths[i] = levels[i] != nullptr ? levels[i]->width() : 0;
    const int32_t chosen = ChooseLevel(widths, n);
    if (chosen < 0)
        return false;
    const ImageBuffer& level = *levels[chosen];
    ImageBuffer grey(level.pixels(), level.size(), level.stride());
    grey.setRequestedFormat(kPixelFormatGrayscale);
    m_Extractor.detectCorners(grey, nullptr, m_Corners, m_Scores, kCornerThreshold, 0.11111111f);
    // addScore refreshes m_Average, which the next statement turns into the quality, so the two
    // must stay in this order.
    addScore(Score(static_cast<int64_t>(m_Corners.size()), level.width()));
    m_Quality->value.store(QualityOf(m_Average), std::memory_order_release);
    return true;
}

// ---- the node's interfaces

class PlaneFinder::TrackerFace final : public ITracker
{
public:
    // Runs from the node's initialiser list, before its estimator and mutex are constructed: it
    // may bind the node but must not call operations that use them.
    explicit TrackerFace(PlaneFinder* node) : ITracker(node, node->interfaces()), m_Node(*node) {}
    // Enabled by its first tracking client: a new average starts.
    bool start() override
    {
        m_Node.resetAverage();
        return true;
    }
    bool stop() override { return true; }
    // A reset of tracking: the frame quality starts over.
    void activate(void*) override { m_Node.resetAverage(); }
    // The estimator runs from init to deinit.
    bool init() override { return m_Node.initEstimator(); }
    bool deinit() override { return m_Node.deinitEstimator(); }
    // The node takes no data sets; the time window does nothing.
    IDataSet* createDataSet(int32_t) override { return nullptr; }
    bool activateDataSet(IDataSet*) override { return true; }
    bool deactivateDataSet(IDataSet*) override { return true; }

private:
    PlaneFinder& m_Node;
};

class PlaneFinder::PlaneFinderFace final : public IPlaneFinder
{
public:
    explicit PlaneFinderFace(PlaneFinder* node) : IPlaneFinder(node, node->interfaces()) {}
};

VRIX_DEFINE_TYPE(PlaneFinder, "PlaneFinder")

namespace
{
// Each published quality holds its cell; the attribute's reset lets go.
class QualityCellReleaser final : public BlobReleaser
{
public:
    void releaseBlob(AttributeBLOB* attribute) override
    {
        // Balances the retain() made in process() for each published attribute. The cast holds
        // because this hook is set only on attributes whose data is a FrameQualityCell.
        ReleaseReference(static_cast<FrameQualityCell*>(attribute->getData()));
    }
};
// One stateless instance with static storage serves every attribute, so the hook pointer doesn't
// depend on a node's lifetime.
QualityCellReleaser g_CellReleaser;
}

// ---- the node

PlaneFinder::PlaneFinder()
    : BaseNode(1, 1, "PlaneFinder"), m_TrackerFace(new TrackerFace(this)), m_VisionFace(new VisionFace(this)),
      m_PlaneFinderFace(new PlaneFinderFace(this)), m_Estimator(new FrameQualityEstimator()),
      m_CameraName("camera-back"), m_Frame(new CameraFrameData())
{
    registerInterface(ITracker::interfaceName(), ITracker::typeId(), m_TrackerFace);
    registerInterface(IVisionTracker::interfaceName(), IVisionTracker::typeId(), m_VisionFace);
    registerInterface(IPlaneFinder::interfaceName(), IPlaneFinder::typeId(), m_PlaneFinderFace);
}

// The raw pointers are owned here. The faces, which reach the estimator through the node, are
// deleted before it; the quality cell can outlive both while published attributes still hold
// references.
PlaneFinder::~PlaneFinder()
{
    delete m_PlaneFinderFace;
    delete m_VisionFace;
    delete m_TrackerFace;
    delete m_Frame;
    delete m_Estimator;
}

bool PlaneFinder::configure(const XmlElement*)
{
    return initEstimator();
}

bool PlaneFinder::initEstimator()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Estimator->init();
}

bool PlaneFinder::deinitEstimator()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_Estimator->deinit();
    return true;
}

void PlaneFinder::resetAverage()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_Estimator->setAveragedScore(0);
}

int32_t PlaneFinder::averagedScore()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Estimator->averagedScore();
}

int32_t PlaneFinder::lastCornerCount()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Estimator->lastCornerCount();
}

bool PlaneFinder::calibrationValid()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Calibration.valid;
}

KitTimestamp PlaneFinder::lastFrameTime()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_LastFrameTime;
}

void PlaneFinder::setCameraName(const KitString& name)
{
    // Storing the name triggers no calibration lookup; it is handed on when a calibration is next
    // updated or applied.
    KitLockGuard<KitMutex> guard(m_Lock);
    m_CameraName = name;
}

KitString PlaneFinder::cameraName()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_CameraName;
}

// ---- calibration

bool PlaneFinder::updateCalibration(const CameraCalibration* calibration)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return updateCalibrationHeld(calibration);
}

bool PlaneFinder::updateCalibrationHeld(const CameraCalibration* calibration)
{
    // m_Lock is held throughout this call, so the callback uses the Held form and takes no lock
    // itself.
    return m_Calibration.update(calibration, getGraph(), m_CameraName.c_str(), [this] { return applyCalibrationHeld(); });
}

bool PlaneFinder::applyCalibrationHeld()
{
    if (!m_Calibration.fit())
        return false;
    const CameraCalibration& working = m_Calibration.working;
    const int32_t width = static_cast<int32_t>(working.width), height = static_cast<int32_t>(working.height);
    // The longer side decides, so portrait and landscape are treated alike: 640x480 and 480x640
    // need 4 levels, 1280x720 needs 5. process() drops frames with fewer.
    const bool small = (width > height ? width : height) <= 640;
    m_FrameLevels = small ? 4 : 5;
    m_Frame->configure(m_CameraName.c_str(), KitSize{width, height}, small ? 3 : 4, m_FrameLevels);
    // An uninitialised estimator refuses the calibration, which leaves valid false and makes
    // process() try again on its next run.
    m_Calibration.valid = m_Estimator->setCalibration(working);
    return m_Calibration.valid;
}

bool PlaneFinder::setImageSize(int32_t width, int32_t height)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Calibration.resize(width, height, [this] { return applyCalibrationHeld(); });
}

bool PlaneFinder::getImageFormats(KitVector<ImageFormatRecord>& out)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    // The estimator's copy is the last calibration it accepted. If its width or height is zero,
    // the caller's list is left untouched; otherwise its old entries are replaced by one record.
    const CameraCalibration& calibration = m_Estimator->calibration();
    const int32_t width = static_cast<int32_t>(calibration.width), height = static_cast<int32_t>(calibration.height);
    if (static_cast<int64_t>(width) * height == 0)
        return false;
    out.resize(0);
    out.pushBack(ImageFormatRecord{width, height, kPixelFormatGrayscale, 1});
    return true;
}

// ---- frames

void PlaneFinder::process()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    NodeGraph* graph = getGraph();
    if (getPaused() != kNodeRunning || graph == nullptr)
        return;
    // Until a calibration is valid the frame copy knows no camera size:
    // the camera's published one is taken up first.
    if (!m_Calibration.valid && !updateCalibrationHeld(nullptr))
        return;
    if (!m_Frame->fetch(*graph, m_LastFrameTime))
        return;
    // A frame with too few levels is dropped before m_LastFrameTime moves on, and nothing is
    // published for it.
    if (m_Frame->levelCount() < m_FrameLevels)
    {
        m_Frame->reset();
        return;
    }
    const ImageBuffer* levels[CameraFrameData::kMaxLevels] = {};
    const int32_t count = m_Frame->levelCount();
    for (int32_t i = 0; i < count; ++i)
        levels[i] = &m_Frame->level(i);
    // The result isn't needed: a frame that couldn't be rated has already set the quality to 0,
    // and that is published too. The levels array points into m_Frame, so it must not be used
    // after the reset below.
    m_Estimator->rate(levels, count);
    m_LastFrameTime = m_Frame->lastProcessedTime();
    m_Frame->reset();

    auto* attribute = graph->attributePool().acquire<AttributeBLOB>();
    if (attribute == nullptr)
        return;
    SmartPtr<AttributeBLOB> held(attribute);
    attribute->setName("FrameQuality");
    attribute->setSource("PlaneFinder");
    attribute->setDataTime(m_LastFrameTime);
    FrameQualityCell* cell = m_Estimator->qualityCell();
    // This reference belongs to the attribute and is given back by the release hook. The attribute
    // carries the live cell rather than a number, so a reader holding an older attribute sees the
    // newest quality as well.
    cell->retain();
    attribute->setData(cell);
    attribute->setReleaseHook(&g_CellReleaser);
    graph->store().publish(attribute);
}

// ---- the module's node kinds

int32_t PlaneFinderNodeKindCount()
{
    // This count and the indices accepted by the factory function below must change together.
    return 1;
}

NodeFactory* MakePlaneFinderNodeFactory(int32_t kind)
{
    return kind == 0 ? new TypedNodeFactory<PlaneFinder>("PlaneFinder") : nullptr;
}
}
