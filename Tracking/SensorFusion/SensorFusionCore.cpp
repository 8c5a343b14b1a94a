/*
 * Manages the life of the process-wide fusion core and prepares it for running. Callers share one
 * core through counted references; the constructor builds its buffers and starts a worker thread,
 * and the destructor stops that thread before freeing what the core owns. initialise then loads
 * parameters and warm start, sets the initial state, derives the calibration block with its
 * rotations and camera poses, and configures detector and trackers. The worker and the thread
 * driving the core meet at two barriers, A before a tracking job and B after it. The remaining
 * methods set or read parts of the filter state.
 */
#include "Tracking/SensorFusion/SensorFusionCore.h"

#include <cmath>
#include <cstring>

#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/SensorFusion/PoseBlocks.h"

namespace VRIX::SensorFusion
{
namespace
{
// The process-wide core, under the instance lock: a leaf. A core is made
// under it, and making one takes no other lock of the kit's. The lock is never
// destroyed: a core may outlive static destruction.
KitMutex& InstanceLock()
{
    static KitMutex* lock = new KitMutex();
    return *lock;
}
// Read and written only under InstanceLock. It is cleared before a core is destroyed, so no caller
// can pick up one that is going away.
SensorFusionCore* g_Instance = nullptr;

// The reserved storage of a list emptied, with room for at least n.
template<class T>
void EmptyWithRoom(KitVector<T>& list, uint64_t n)
{
    list.truncate(0);
    list.reserve(n);
}

// For lists that own their items. The list is cleared afterwards so that it keeps no dangling
// pointers.
template<class T>
void DeleteAll(KitVector<T*>& list)
{
    for (T* item : list)
        delete item;
    list.clear();
}
}

// ---- small records

FilterState::FilterState()
    : parameters(nullptr), N(0), zeroVelocityUpdates(0), w6(1.0 / 6.0), w3(1.0 / 3.0), calibrationFrozen(0),
      updateCounts{0, 0}
{
    // The vector gets its full size once, while N says how many entries are in use. setStateVector
    // relies on this: it copies into X without resizing it.
    X.resize(kMaxStateSize);
    std::memset(transitionMatrix, 0, sizeof transitionMatrix);
    // An identity matrix stored by rows with a stride of kEstimatedCalibrationBase; the memset
    // above supplies the off-diagonal zeros.
    for (int32_t i = 0; i < kEstimatedCalibrationBase; ++i)
        transitionMatrix[i * kEstimatedCalibrationBase + i] = 1.0;
    std::memset(robustWeights, 0, sizeof robustWeights);
}

void ExternalPoseReference::assign(const ExternalPoseReference& source)
{
    std::memcpy(pose, source.pose, sizeof pose);
    std::memcpy(spatialOrientation, source.spatialOrientation, sizeof spatialOrientation);
    fields[0] = source.fields[0];
    fields[1] = source.fields[1];
    // The source's weight is not carried over: an assigned reference starts at full weight.
    weight = 1.0f;
}

// Thread placement is left to the system: each caller is told processor 0, and MoveToProcessor
// ignores its argument.
int32_t CurrentProcessor()
{
    return 0;
}

void MoveToProcessor(int32_t)
{
}

void SensorFusionWorker::run()
{
    // The stop flag is looked at only right after barrier A: the core's
    // destructor asks to stop and then arrives there once, and a worker that
    // left on the flag anywhere else (before its first arrival, or after
    // barrier B) would never let that arrival through.
    for (;;)
    {
        // Both barriers have threshold 2, so a round needs the worker and exactly one other
        // thread. That thread must arrive at A to start the job and at B to learn that it is done.
        m_Core->barrierA.wait();
        if (isStopRequested())
            return;
        m_Busy = true;
        TrackFeaturesJob(*m_Core);
        m_Busy = false;
        m_Core->barrierB.wait();
    }
}

// ---- the process-wide core

SensorFusionCore* SensorFusionCore::instance()
{
    KitLockGuard<KitMutex> guard(InstanceLock());
    // Creating the core inside the lock keeps two first callers from making two. The count starts
    // at 0 and is raised for the first caller as for later ones, so each call must be matched by
    // one release.
    if (g_Instance == nullptr)
        g_Instance = new SensorFusionCore();
    ++g_Instance->m_References;
    return g_Instance;
}

void SensorFusionCore::release(SensorFusionCore* core)
{
    if (core == nullptr)
        return;
    {
        // The inner scope ends the lock before the delete, because the destructor takes the same
        // lock again. Clearing the pointer first means that a concurrent instance() makes a new
        // core instead of returning the dying one.
        KitLockGuard<KitMutex> guard(InstanceLock());
        if (--core->m_References > 0)
            return;
        if (g_Instance == core)
            g_Instance = nullptr;
    }
    delete core;
}

// The answer can be out of date as soon as the lock is released, so a caller that needs a live
// core must hold a reference from instance().
bool SensorFusionCore::exists()
{
    KitLockGuard<KitMutex> guard(InstanceLock());
    return g_Instance != nullptr;
}

// ---- life cycle

SensorFusionCore::SensorFusionCore()
    : parameters(nullptr), fitReport(nullptr), framesSinceBootstrap(0), featureIdCounter(0), setUp(false),
      cameraFrameCounter(0), anchorPoseCount(0), stateInitialised(false), gyroscopeSeen(false),
      accelerometerSeen(false), measurementUpdate(false), visionPresent(false), fastRotation(false),
      veryFastRotation(false), externalReference(false), noFeatureVisible(false), predictedFeatureCount(0),
      stepCount(0), ringWriteCounter(0), lastStepTime(0), stageEndTimes{}, stageEndCounter(0),
      lastProcessedSampleTime(0), gyroscopeSampleCount(0), accelerometerSampleCount(0), latestGyroscope{},
      latestAccelerometer{}, featureDetector(nullptr), detectorSettings(), lastAugmentationFrame(0), filterTime(0),
      lastAugmentationTime(0), firstStablePointSet(false), firstStablePoint{-100000.0, 0.0, 0.0},
      checkFreeFrameRecords(false), checkFreeTracks(false), trackingTime(0), externalPoseMeasurement{},
      zeroFeatureFrames(0), staticImageFrames(0), directionFrames(0), lastVelocityDirection{}, divergence(false),
      resetRequested(false), resetCount(0), inlierFraction(0.0f), goodStateSaved(false), gyroscopeAttitudeEnabled(false),
      referenceRate{}, lastAttitudeSampleTime(0), worldOffsetTranslation{}, worker(nullptr), jobFrame(nullptr),
      jobMilliseconds(0.0f), processNoise{}, m_References(0)
{
    SetIdentityPose(outputPose);
    SetIdentityRotation(worldToCamera.rotation);
    worldToCamera.translation[0] = worldToCamera.translation[1] = worldToCamera.translation[2] = 0.0;
    convergedPoints.reserve(512);
    for (SensorSample& sample : sampleRing)
        sample = SensorSample{0, 0, {0.0, 0.0, 0.0}};
    std::memset(&externalPose, 0, sizeof externalPose);
    SetIdentityPose(referencePose);
    SetIdentityRotation(referenceRotation);
    // The tracks are allocated up front and owned by the core; the destructor deletes them from
    // whichever of the free and active lists holds them.
    freeTracks.reserve(200);
    for (int i = 0; i < 200; ++i)
        freeTracks.pushBack(new FeatureTrack());
    measurementValues.resize(kMaxStateSize);
    SetIdentityRotation(gyroscopeAttitude);
    SetIdentityRotation(worldOffsetRotation);
    // The thresholds must be set before the worker starts, since its first act is to wait on
    // barrier A.
    barrierA.setThreshold(2);
    barrierB.setThreshold(2);
    SetIdentityPose(jobPose);
    SetIdentityPose(bodyToCamera);
    SetIdentityPose(cameraToBody);

    parameters = new SensorFusionParameters();
    if (parameters->coreStateSize != -1)
    {
        savedState.resize(parameters->coreStateSize);
        savedVariances.resize(parameters->coreStateSize);
    }
    worker = new SensorFusionWorker(this);
    // The worker stays at barrier A until another thread arrives, so it cannot run a job before
    // the members below are set. The result is kept because the destructor must know whether there
    // is a thread to meet.
    m_WorkerStarted = worker->start();
    fitReport = new FITReport();
    detectorSettings = GridFeatureExtractorConfig::Fusion();
    featureDetector = new SensorFusionFeatureDetector(&detectorSettings);
    featureDetector->retain();
}

SensorFusionCore::~SensorFusionCore()
{
    const double* x = state.X.items;
    // The warm start is written only while the length of x[12..14] is below 1. A NaN length fails
    // the comparison, so such a state is not saved.
    if (parameters != nullptr && parameters->useWarmStart &&
        std::sqrt(x[12] * x[12] + x[13] * x[13] + x[14] * x[14]) < 1.0)
    {
        double variances[kMaxStateSize];
        for (int32_t i = 0; i < state.N; ++i)
            variances[i] = state.covariance(i, i);
        parameters->writeWarmStart(x, variances, state.N);
    }
    // The request must come before the arrival at barrier A. Otherwise the worker could miss it,
    // run another job and wait at barrier B for good, and join would not return.
    worker->requestStop();
    // Without a running thread nobody else would arrive at the barrier, and this wait would not
    // end.
    if (m_WorkerStarted)
    {
        barrierA.wait();
        worker->join();
    }
    delete worker;
    ReleaseReference(featureDetector);
    delete fitReport;
    delete parameters;
    {
        KitLockGuard<KitMutex> guard(InstanceLock());
        // release has usually cleared the pointer already, and another thread may have made a new
        // core since; the comparison keeps that one registered.
        if (g_Instance == this)
            g_Instance = nullptr;
    }
    // Slots and tracks name frame records the core owns: they let go of
    // them before the records go (the slots are members, destroyed last).
    for (FeatureSlot& slot : featureSlots)
        slot.clear();
    DeleteAll(freeTracks);
    DeleteAll(activeTracks);
    for (KitVector<FrameRecord*>* list :
         {&frameRecords, &augmentationFrameRecords, &freeFrameRecords, &freeAugmentationFrameRecords})
        DeleteAll(*list);
}

// ---- set-up

bool SensorFusionCore::initialise(const CameraCalibration& calibration, const char* parameterFile,
                                  const char* warmStartPath)
{
    if (!calibration.valid || warmStartPath == nullptr)
        return false;
    camera = calibration;
    // A null or empty file name is not an error: the parameters keep the values they have. A file
    // that fails to load ends the set-up before the state is touched.
    if (parameterFile != nullptr && parameterFile[0] != '\0' && !parameters->loadParameterFile(parameterFile))
        return false;
    parameters->readWarmStart(warmStartPath);
    state.parameters = parameters;
    const SensorFusionParameters& p = *parameters;
    state.featureDepthVariances.resize(static_cast<uint64_t>(p.maxAugmentedFeatures));
    // The order matters: when the calibration is estimated, refreshCalibrationBlock reads it out
    // of the state vector, so the state must be set first.
    setInitialState();
    refreshCalibrationBlock();
    const double noise[14] = {p.stdWBias,  p.stdABias,   p.stdGamma,  p.stdDelta,
                              p.stdFeatPos, p.stdAugTsb,  p.stdAugOmsb, p.stdKg,
                              p.stdKa,     p.processNoiseUnnamed[0], p.processNoiseUnnamed[1],
                              p.stdOmbg,   p.stdOmbc,   p.stdTbc};
    // The copy is as long as the member, so processNoise must not hold more than the 14 values
    // listed, and their order here fixes its indices.
    std::memcpy(processNoise, noise, sizeof processNoise);
    normalEstimator.setCalibration(calibration);
    detectorSettings.numDetectionLevels = p.numDetectionLevels;
    // The order is reversed on the way: the detector's first threshold is the parameters' last.
    detectorSettings.fastThreshold[0] = p.fastThreshold[2];
    detectorSettings.fastThreshold[1] = p.fastThreshold[1];
    detectorSettings.fastThreshold[2] = p.fastThreshold[0];
    detectorSettings.harrisThreshold = p.harrisThreshold;
    // Rounded up, so a remainder still gets room: a maximum of 96 gives 2 and 100 gives 3.
    detectorSettings.cellQuota =
        static_cast<int32_t>(std::ceil(static_cast<float>(p.maxUninitializedFeatures) / 48.0f));
    detectorSettings.dynamicEnabled = p.dynamicEnabled ? 1 : 0;
    detectorSettings.boostSparseCells = p.dynamicBoostSparseCells ? 1 : 0;
    framesSinceBootstrap = 0;
    featureIdCounter = 0;
    predictedPoints.resize(0);
    predictedPositions.resize(0);
    // maxAugmentedFeatures must not exceed the number of feature slots, as it alone bounds this
    // loop.
    for (int32_t i = 0; i < p.maxAugmentedFeatures; ++i)
        featureSlots[i].clear();
    const uint64_t slots = static_cast<uint64_t>(p.maxAugmentedFeatures);
    EmptyWithRoom(measuredPoints, slots);
    EmptyWithRoom(measurementIndices, slots);
    EmptyWithRoom(trackedFlags, slots);
    // The driving thread and the worker each have a tracker of their own; both get the same models
    // and threshold.
    driverTracker.configureCameraModels(camera, p.minNCCVal, parameters);
    workerTracker.configureCameraModels(camera, p.minNCCVal, parameters);
    // Needs Rbc and tbc, which refreshCalibrationBlock has filled above.
    computeCameraBodyPoses();
    // The clock is the process's: an earlier core's count and first frame
    // would pass for this one's.
    FrameClock::instance().reset();
    setUp = true;
    return true;
}

bool SensorFusionCore::initialiseWithProfile(const CameraCalibration& calibration, int32_t profile,
                                             const char* warmStartPath)
{
    if (!initialise(calibration, nullptr, warmStartPath))
        return false;
    // The profile changes the parameters only after a successful set-up, so the process noise and
    // detector settings copied out by initialise keep their values.
    parameters->applyProfile(profile);
    return true;
}

// Takes the calibration from the parameters when it is fixed, from the state when it is estimated
// there, and otherwise leaves the block alone. The rotations are rebuilt in each case, which also
// resets Rsb to the identity and empties the per-pose lists, so those must be filled again
// afterwards.
void SensorFusionCore::refreshCalibrationBlock()
{
    const SensorFusionParameters& p = *parameters;
    CalibrationBlock& block = state.calibration;
    auto fill = [&block](const double* kg, const double* ka, const double* ng, const double* na, const double* ombg,
                         const double* ombc, const double* tbc) {
        // Upper triangular, with scale errors added to 1 on the diagonal: kg = (0.01, 0, 0) gives
        // Kg[0] = 1.01. The determinant is thus the product of the diagonal, which small errors
        // keep well away from zero.
        const double Kg[9] = {1 + kg[0], ng[0], ng[1], 0, 1 + kg[1], ng[2], 0, 0, 1 + kg[2]};
        const double Ka[9] = {1 + ka[0], na[0], na[1], 0, 1 + ka[1], na[2], 0, 0, 1 + ka[2]};
        std::memcpy(block.Kg, Kg, sizeof Kg);
        std::memcpy(block.Ka, Ka, sizeof Ka);
        std::memcpy(block.ombg, ombg, sizeof block.ombg);
        std::memcpy(block.ombc, ombc, sizeof block.ombc);
        std::memcpy(block.tbc, tbc, sizeof block.tbc);
    };
    if (p.fixedCalibration)
        fill(p.kg, p.ka, p.ng, p.na, p.ombg, p.ombc, p.tbc);
    else if (p.coreStateSize >= kEstimatedCalibrationBase && state.N >= kEstimatedCalibrationBase)
    {
        state.calibrationFrozen = 0;
        const double* x = state.X.items;
        // Seven groups of three values, x[19] to x[39], in the order of fill's parameters. The
        // test on state.N ensures that the state still has its calibration part.
        fill(x + 19, x + 22, x + 25, x + 28, x + 31, x + 34, x + 37);
    }
    // Else the calibration was frozen out of the state: the block keeps it.
    RefreshCalibrationRotations(state.rotations, state.calibration);
}

// A length out of range is ignored and the old state stays. Entries of X past the new length keep
// their old values, so readers must stop at N; the covariance is not touched.
void SensorFusionCore::setStateVector(const double* values, int32_t length)
{
    if (length < 0 || length > kMaxStateSize)
        return;
    state.N = length;
    std::memcpy(state.X.items, values, static_cast<size_t>(length) * sizeof(double));
}

// Sizes each per-candidate list for the largest number of uninitialised features, so that a
// candidate's index is valid in all of them. Predicted values get two per delay line entry: a
// delayLineSize of 10 makes room for 20 per candidate.
void SensorFusionCore::sizeCandidateBuffers()
{
    const SensorFusionParameters& p = *parameters;
    const uint64_t n = static_cast<uint64_t>(p.maxUninitializedFeatures);
    delayLineCandidates.resize(n);
    batchCandidates.resize(n);
    StepRecord& batch = batchRecord;
    batch.kind = kBatchMeasurement;
    batch.itemFeatures.resize(p.maxUninitializedFeatures);
    batch.observationCounts.resize(p.maxUninitializedFeatures);
    batch.resizePredictedValues(static_cast<uint32_t>(p.maxUninitializedFeatures),
                                static_cast<uint32_t>(2 * p.delayLineSize));
    batch.itemAnchorIndices.resize(p.maxUninitializedFeatures);
    batch.itemStateIndices.resize(p.maxUninitializedFeatures);
    batch.itemDepthForms.resize(p.maxUninitializedFeatures);
}

void SensorFusionCore::computeCameraBodyPoses()
{
    const double* R = state.rotations.Rbc.m;  // camera into body
    const double* t = state.calibration.tbc;
    for (int i = 0; i < 3; ++i)
    {
        double translation = 0.0;
        for (int j = 0; j < 3; ++j)
        {
            // Swapped indices transpose Rbc into body-to-camera, and the translation becomes
            // -Rbc^T tbc. The pose holds the rotation in elements 0 to 8 and the translation in 9
            // to 11.
            bodyToCamera[3 * i + j] = static_cast<float>(R[3 * j + i]);
            translation -= R[3 * j + i] * t[j];
        }
        bodyToCamera[9 + i] = static_cast<float>(translation);
    }
    // Narrowing to floats leaves the rotation slightly off orthonormal. It is corrected before the
    // loop below, which inverts it by transposing and so needs an orthonormal matrix for the two
    // poses to undo each other.
    OrthonormalizeRotation(bodyToCamera);
    for (int i = 0; i < 3; ++i)
    {
        float translation = 0.0f;
        for (int j = 0; j < 3; ++j)
        {
            cameraToBody[3 * i + j] = bodyToCamera[3 * j + i];
            translation -= bodyToCamera[3 * j + i] * bodyToCamera[9 + j];
        }
        cameraToBody[9 + i] = translation;
    }
}

// ---- queries

void SensorFusionCore::gravity(double out[3], double sigma[3]) const
{
    // Gravity sits in state entries 15 to 17; each sigma is the square root of its variance on the
    // covariance diagonal.
    for (int i = 0; i < 3; ++i)
    {
        out[i] = state.X.items[15 + i];
        sigma[i] = std::sqrt(state.covariance(15 + i, 15 + i));
    }
}

// The state's fixed part is longer when the calibration is estimated in it, and the entries for
// poses and features start after it.
int32_t SensorFusionCore::baseSize() const
{
    return parameters->coreStateSize >= kEstimatedCalibrationBase ? kEstimatedCalibrationBase
                                                                  : kFixedCalibrationBase;
}

int32_t SensorFusionCore::featureCount() const
{
    // What remains after the base and 6 entries per anchor pose is features, 3 entries each: with
    // 2 anchor poses and N = base + 42, 30 remain and the count is 10. Before a state is set the
    // rest is negative and the count is 0.
    const int32_t rest = state.N - baseSize() - 6 * anchorPoseCount;
    return rest > 0 ? rest / 3 : 0;
}
}
