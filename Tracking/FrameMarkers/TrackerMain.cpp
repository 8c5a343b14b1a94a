/*
 * Runs the frame marker pipeline on one camera image at a time and holds the services its stages
 * share. registerFeature() sorts a stage into its place by its type test and the driver then owns
 * it; processFrame() calls the stages in a fixed order, from thresholding through fiducial and
 * marker detection to pose estimation and filtering. Detected markers travel between the later
 * stages through the target manager, not through return values. Stages reach the memory manager
 * through their owner, so they need one before init(), and the manager is destroyed last.
 */
#include "Tracking/FrameMarkers/TrackerMain.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Tracking/FrameMarkers/CameraModel.h"
#include "Tracking/FrameMarkers/FiducialDetector.h"
#include "Tracking/FrameMarkers/TargetManager.h"
#include "Tracking/FrameMarkers/Thresholder.h"

namespace VRIX::FrameMarkers
{
namespace
{
constexpr size_t kTextBytes = 1024;
}

// ---- the stage base and the shared services -------------------------------------------

bool TypeNameIs(const char* own, const char* name)
{
    // A null name matches nothing; own is not tested, so it must be a real string.
    return name != nullptr && std::strcmp(own, name) == 0;
}

bool MemoryManager::isOfType(const char* name) const
{
    return TypeNameIs("MemoryManager", name) || TypeNameIs("BaseType", name);
}

void* MemoryManager::allocate(uint64_t size)
{
    return std::malloc(static_cast<size_t>(size));
}

bool MemoryManager::free(void* block)
{
    std::free(block);
    return true;
}

// The table goes back to the manager it came from, so that manager has to outlive the helper.
ConversionHelper::~ConversionHelper()
{
    if (m_Table != nullptr && m_Memory != nullptr)
        m_Memory->free(m_Table);
}

// Built on the first call and kept. Null without a manager or when the allocation fails; after a
// failure m_Table is still null, so the next call tries again.
const uint8_t* ConversionHelper::rgb565Table()
{
    if (m_Table != nullptr || m_Memory == nullptr)
        return m_Table;
    auto* table = static_cast<uint8_t*>(m_Memory->allocate(65536));
    if (table == nullptr)
        return nullptr;
    // Weights red, green and blue by 16, 20 and 8 and divides by 8. White (31, 63, 31) gives 496 +
    // 1260 + 248 = 2004, shifted to 250, so the largest sum still fits a byte.
    for (uint32_t v = 0; v < 65536; ++v)
        table[v] = static_cast<uint8_t>((16 * ((v >> 11) & 31) + 20 * ((v >> 5) & 63) + 8 * (v & 31)) >> 3);
    m_Table = table;
    return m_Table;
}

// The end of the chain for the stage classes below: each tests its own name first and then asks
// here, so a stage also answers to the names of its bases.
bool Feature::isOfType(const char* name) const
{
    return TypeNameIs("Feature", name) || TypeNameIs("BaseType", name);
}

MemoryManager* Feature::memoryManager() const
{
    return m_Owner != nullptr ? m_Owner->memoryManager() : nullptr;
}

// Works only once the stage has an owner with a memory manager; without one it returns false and
// can be called again. After a success, later calls return true at once.
bool Feature::initWithOwner()
{
    if (m_Initialised)
        return true;
    if (memoryManager() == nullptr)
        return false;
    m_Initialised = true;
    return true;
}

bool MarkerDetector::isOfType(const char* name) const
{
    return TypeNameIs("MarkerDetector", name) || Feature::isOfType(name);
}

bool PoseEstimator::isOfType(const char* name) const
{
    return TypeNameIs("PoseEstimator", name) || Feature::isOfType(name);
}

bool PoseFilter::isOfType(const char* name) const
{
    return TypeNameIs("PoseFilter", name) || Feature::isOfType(name);
}


// ---- the driver ---------------------------------------------------------------------

TrackerMain::TrackerMain(MarkerLogSink* sink, MemoryManager* memory)
    : m_Memory(memory != nullptr ? memory : new MemoryManager()),
      m_Conversion(new ConversionHelper(m_Memory)),
      m_Sink(sink),
      m_Text(new char[kTextBytes]),
      m_OwnsMemory(memory == nullptr)
{
    // The initialiser list hands m_Memory to the conversion helper. That relies on the header
    // declaring m_Memory before m_Conversion, since members are initialised in declaration order.
    m_Text[0] = '\0';
}

TrackerMain::~TrackerMain()
{
    // The helper returns its table to the manager and so goes before it. The text buffer is gone
    // before the stages are, so a stage's destructor must not log through the driver.
    delete m_Conversion;
    delete[] m_Text;
    // Stages may hand memory back to the manager as they go: they go first.
    for (Feature* stage : m_Features)
        delete stage;
    // A manager passed to the constructor stays the caller's.
    if (m_OwnsMemory)
        delete m_Memory;
}

bool TrackerMain::isOfType(const char* name) const
{
    return TypeNameIs("TrackerMain", name) || TypeNameIs("BaseType", name);
}

// The first type test that accepts the stage decides its place, and the static_cast relies on that
// answer. After a false return the stage still belongs to the caller.
bool TrackerMain::registerFeature(Feature* stage)
{
    if (stage == nullptr)
        return false;
    const char* message;
    if (stage->isOfType("Camera"))
    {
        m_Camera = static_cast<Camera*>(stage);
        message = "MarkerTracker: Camera registered";
    }
    else if (stage->isOfType("Thresholder"))
    {
        m_Thresholder = static_cast<Thresholder*>(stage);
        message = "MarkerTracker: Thresholder registered";
    }
    else if (stage->isOfType("FiducialDetector"))
    {
        m_FiducialDetector = static_cast<FiducialDetector*>(stage);
        message = "MarkerTracker: FiducialDetector registered";
    }
    else if (stage->isOfType("MarkerDetector"))
    {
        // Detectors add up instead of replacing each other. A failed append returns before
        // setOwner(), leaving the stage as it came.
        if (!m_MarkerDetectors.pushBack(static_cast<MarkerDetector*>(stage)))
            return false;
        message = "MarkerTracker: MarkerDetector registered";
    }
    else if (stage->isOfType("PoseEstimator"))
    {
        m_PoseEstimator = static_cast<PoseEstimator*>(stage);
        message = "MarkerTracker: PoseEstimator registered";
    }
    else if (stage->isOfType("PoseFilter"))
    {
        m_PoseFilter = static_cast<PoseFilter*>(stage);
        message = "MarkerTracker: PoseFilter registered";
    }
    else if (stage->isOfType("MarkerFollower"))
    {
        m_Follower = static_cast<MarkerFollower*>(stage);
        message = "MarkerTracker: MarkerFollower registered";
    }
    else if (stage->isOfType("TargetManager"))
    {
        m_TargetManager = static_cast<TargetManager*>(stage);
        message = "MarkerTracker: TargetManager registered";
    }
    else
    {
        log(1, "MarkerTracker: Unsupported feature type '%s'", stage->typeName());
        return false;
    }
    // The owner has to be set first: initWithOwner() looks for the memory manager through it.
    stage->setOwner(this);
    stage->init();
    // The destructor deletes each entry of m_Features, so a stage registered again must not be
    // listed twice.
    bool listed = false;
    for (Feature* known : m_Features)
        listed = listed || known == stage;
    if (!listed)
        m_Features.pushBack(stage);
    log(3, "%s", message);
    return true;
}

bool TrackerMain::unregisterFeature(Feature* stage)
{
    if (stage == nullptr)
        return false;
    for (uint64_t i = 0; i < m_Features.size(); ++i)
    {
        if (m_Features[i] != stage)
            continue;
        log(3, "MarkerTracker: Unregistered feature with type '%s'", stage->typeName());
        m_Features.erase(i);
        // Places are compared by pointer. A stage that was replaced earlier matches none of them,
        // and its successor keeps the place.
        if (m_Camera == stage)
            m_Camera = nullptr;
        else if (m_Thresholder == stage)
            m_Thresholder = nullptr;
        else if (m_FiducialDetector == stage)
            m_FiducialDetector = nullptr;
        else if (m_PoseEstimator == stage)
            m_PoseEstimator = nullptr;
        else if (m_PoseFilter == stage)
            m_PoseFilter = nullptr;
        else if (m_Follower == stage)
            m_Follower = nullptr;
        else if (m_TargetManager == stage)
            m_TargetManager = nullptr;
        // Walks backwards so that an erase does not shift entries still to be visited; a detector
        // entered twice loses both entries.
        for (uint64_t d = m_MarkerDetectors.size(); d > 0; --d)
            if (m_MarkerDetectors[d - 1] == stage)
                m_MarkerDetectors.erase(d - 1);
        return true;
    }
    log(1, "MarkerTracker: Could not unregister feature with type '%s'", stage->typeName());
    return false;
}

// Searches in registration order. As replaced stages stay listed, this can return an older stage
// than the one processFrame() runs; the accessors give the current one.
Feature* TrackerMain::findFeature(const char* typeName) const
{
    for (Feature* stage : m_Features)
        if (stage->isOfType(typeName))
            return stage;
    return nullptr;
}

// The pose filter and the marker follower are optional and not tested here.
bool TrackerMain::checkReady()
{
    if (m_Camera == nullptr)
    {
        log(1, "Tracker: Can not track without camera");
        return false;
    }
    if (m_Thresholder == nullptr)
    {
        log(1, "Tracker: Can not track without thresholder");
        return false;
    }
    if (m_FiducialDetector == nullptr)
    {
        log(1, "Tracker: Can not track without fiducial detector");
        return false;
    }
    if (m_MarkerDetectors.empty())
        return false;
    if (m_PoseEstimator == nullptr)
    {
        log(1, "Tracker: Can not track without pose estimator");
        return false;
    }
    if (m_TargetManager == nullptr)
    {
        log(1, "Tracker: Can not track without target manager");
        return false;
    }
    return true;
}

// True means that the stages ran to the end, not that a target was found. False can also come
// after beginFrame(), when thresholding or fiducial detection fails.
bool TrackerMain::processFrame(const SharedImage* image)
{
    if (image == nullptr)
    {
        log(1, "MarkerTracker: Can't track without an image");
        return false;
    }
    if (!checkReady())
        return false;
    m_TargetManager->beginFrame();
    if (!m_TargetManager->previousSingleMarkers().empty() || !m_TargetManager->previousMultiMarkers().empty())
        m_Thresholder->onMarkersInPreviousFrame();
    log(3, "MarkerTracker: Starting thresholding of image");
    if (!m_Thresholder->threshold(image))
        return false;
    // The mean has to reach the detectors and the follower before they run on this frame.
    if (m_Thresholder->hasMeanThreshold())
    {
        const int32_t mean = m_Thresholder->getMeanThreshold();
        for (MarkerDetector* detector : m_MarkerDetectors)
            detector->setThreshold(mean);
        if (m_Follower != nullptr)
            m_Follower->setMeanThreshold(mean);
    }
    SharedImage* binary = m_Thresholder->getBinaryImage();
    log(3, "MarkerTracker: Starting fiducial detection");
    if (!m_FiducialDetector->detect(binary))
        return false;
    // Runs ahead of the marker detectors, so they work on the fiducial list as the follower leaves
    // it.
    if (m_Follower != nullptr)
    {
        log(3, "MarkerTracker: Starting marker following");
        m_Follower->follow(m_FiducialDetector, image, m_Camera, m_TargetManager);
    }
    KitVector<Fiducial*>& fiducials = m_FiducialDetector->getFiducials();
    log(3, "MarkerTracker: %d fiducials found", static_cast<int>(fiducials.size()));
    log(3, "MarkerTracker: Starting marker detection");
    // Read by index: a detector registered twice runs twice.
    for (uint64_t i = 0; i < m_MarkerDetectors.size(); ++i)
        m_MarkerDetectors[i]->detect(fiducials, image, m_Camera, m_TargetManager);
    // The second pass comes after the detectors and before pose estimation, so markers it adds to
    // the target manager still get a pose in this frame.
    if (m_OcclusionResistant && m_Follower != nullptr)
        m_Follower->followOcclusionResistant(m_FiducialDetector, image, m_Camera, m_TargetManager,
                                             m_Thresholder->getBinaryImage());
    log(3, "MarkerTracker: Found %d marker(s) of single-marker targets",
        static_cast<int>(m_TargetManager->foundSingleMarkers().size()));
    log(3, "MarkerTracker: Found %d marker(s) of multi-marker targets",
        static_cast<int>(m_TargetManager->foundMultiMarkers().size()));
    log(3, "MarkerTracker: Starting pose estimation");
    m_PoseEstimator->estimate(m_TargetManager, m_Camera);
    log(3, "MarkerTracker: Found %d target(s)", static_cast<int>(m_TargetManager->foundTargets().size()));
    if (m_PoseFilter != nullptr)
    {
        log(3, "MarkerTracker: Starting pose filtering");
        m_PoseFilter->filter(m_TargetManager);
    }
    log(3, "MarkerTracker: Frame finished!");
    return true;
}

// Lower levels are more urgent: a sink at level 2 gets the errors (1) but not the progress lines
// (3). The test comes before formatting, so unwanted messages cost little. All messages share
// m_Text, so calls must not overlap.
void TrackerMain::log(int32_t level, const char* format, ...)
{
    if (m_Sink == nullptr || m_Sink->level() < level)
        return;
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(m_Text, kTextBytes, format, arguments);
    va_end(arguments);
    m_Sink->write(level, m_Text);
}

// Without a sink the level is 0, below the 1 and 3 used here.
int32_t TrackerMain::logLevel() const
{
    return m_Sink != nullptr ? m_Sink->level() : 0;
}

void TrackerMain::notifyThresholder(void* subject, const float point[2])
{
    if (m_Thresholder == nullptr)
        return;
    // Truncated toward zero; a value no int32 holds (or NaN) becomes 0.
    int32_t at[2];
    // The range is tested before the cast because converting an out-of-range float to an integer
    // is undefined. For example, {12.9, -3.7} becomes {12, -3}, and 3e9 becomes 0.
    for (int i = 0; i < 2; ++i)
        at[i] = point[i] > -2147483648.0f && point[i] < 2147483648.0f ? static_cast<int32_t>(point[i]) : 0;
    m_Thresholder->onMarkerPosition(subject, at);
}

// Without an estimator the count is 0 and both point arrays below are null, so a loop over the
// count never touches them.
int32_t TrackerMain::estimatorPointCount() const
{
    return m_PoseEstimator != nullptr ? m_PoseEstimator->pointCount() : 0;
}

const float* TrackerMain::estimatorImagePoints() const
{
    return m_PoseEstimator != nullptr ? m_PoseEstimator->imagePoints() : nullptr;
}

const float* TrackerMain::estimatorModelPoints() const
{
    return m_PoseEstimator != nullptr ? m_PoseEstimator->modelPoints() : nullptr;
}
}
