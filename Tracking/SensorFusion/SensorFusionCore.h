#pragma once
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitThread.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Api/Base/ApiTypes.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Image/GridFeatureExtractor.h"
#include "Tracking/SensorFusion/CandidateRecord.h"
#include "Tracking/SensorFusion/FeatureSlot.h"
#include "Tracking/SensorFusion/FeatureTrack.h"
#include "Tracking/SensorFusion/FilterReports.h"
#include "Tracking/SensorFusion/FilterTrace.h"
#include "Tracking/SensorFusion/FrameClock.h"
#include "Tracking/SensorFusion/NormalEstimator.h"
#include "Tracking/SensorFusion/PatchTracker.h"
#include "Tracking/SensorFusion/RotationHelpers.h"
#include "Tracking/SensorFusion/SensorFusionFeatureDetector.h"
#include "Tracking/SensorFusion/SensorFusionParameters.h"
#include "Tracking/SensorFusion/StepRecord.h"

// The visual-inertial filter's core: one object with every piece of filter
// state, shared by the prediction and update nodes. The state x holds the
// base block (gyroscope bias 0-2, attitude 3-5, accelerometer bias 6-8,
// position 9-11, velocity 12-14, gravity 15-17, time offset 18 and, with the
// calibration estimated, kg 19-21, ka 22-24, ng 25-27, na 28-30, ombg 31-33,
// ombc 34-36, tbc 37-39), then 6 entries per pose clone, then 3 per feature;
// at most 300 entries. Only the upper triangle of the covariance P counts.
//
// Threads: the core takes no lock of its own around the filter; the nodes'
// runs must not overlap on it. Its worker thread meets the update node's
// thread at barriers A and B and touches the core only between them.
// instance() and release() hold the process-wide instance lock, a leaf.
namespace VRIX
{
class CameraFrameData;
}

namespace VRIX::SensorFusion
{
class SensorFusionCore;

// The factorisation of the innovation covariance S = L D L^T: the unit lower
// factor L below the diagonal of `factor` and D on it, and the lower
// Cholesky factor G = L sqrt(D) in `cholesky`, both size x size row by row.
// Each array is made anew only when the size changes.
struct LdlDecomposition
{
    LdlDecomposition() = default;
    LdlDecomposition(const LdlDecomposition&) = delete;
    LdlDecomposition& operator=(const LdlDecomposition&) = delete;

    // S (n x n, rows `stride` apart, both triangles) copied and factorised
    // row by row. False at the first pivot that is not positive and finite
    // (a negative one would fill G with NaN): the factors are then
    // incomplete and must not be used.
    bool factorize(const double* matrix, int32_t n, int32_t stride);
    // x with G x = b (n entries each; x may be b).
    void forwardSolve(const double* b, double* x) const;
    double pivot(int32_t i) const { return factor[i * size + i]; }

    int32_t rows = 0;
    int32_t columns = 0;
    int32_t size = 0;
    CountedArray<double> factor;
    CountedArray<double> cholesky;
    CountedArray<double> work;
};

// P := P - M M^T on the upper triangle (row index not above column index) of
// the leading n x n block; P and M (n x m) have rows 300 apart. Tiles of
// 24 x 24, the inner size in panels of 24 packed into scratch, an 8 x 8
// kernel; the lower triangle is not touched.
void SymmetricDowndate(double* P, const double* M, int32_t n, int32_t m);

// The state columns an observation's Jacobian rows go to: the observer's
// position and rotation, the camera translation and rotation (37, 34), the
// feature (-1: not in the state, its block then in the detached feature
// matrix) and the time offset (18). Prediction-only calls pass -1 for all.
struct ObservationColumns
{
    int32_t observerPosition;
    int32_t observerRotation;
    int32_t cameraTranslation;
    int32_t cameraRotation;
    int32_t feature;
    int32_t timeOffset;
};

// Where a feature at or behind the camera is predicted: far outside any
// image, so that it is neither searched nor measured.
constexpr double kBehindCameraPrediction = 1.0e6;
// The least camera depth an observation may predict and still be used.
constexpr double kLeastObservationDepth = 1.0e-6;

// A kept feature of SensorFusionCore::keepFeaturesAndRemoveClone: its slot
// (its place among the state's features) and a value of the caller's.
struct SlotPair
{
    int32_t slot;
    int32_t value;
};

// The filter's numbers: state, covariance and the work matrices of the
// propagation and update, each 300 x 300 with rows 300 apart, made once
// with the core (13 of them). The inertial propagation keeps its saved base
// rows of P in work0 and its integration's trial points and rates in rows
// of work1.
struct FilterState
{
    static constexpr int32_t kStride = kMaxStateSize;
    static constexpr int32_t kMatrixEntries = kMaxStateSize * kMaxStateSize;

    FilterState();
    FilterState(const FilterState&) = delete;
    FilterState& operator=(const FilterState&) = delete;

    double& covariance(int32_t row, int32_t column) { return P[row * kStride + column]; }
    double covariance(int32_t row, int32_t column) const { return P[row * kStride + column]; }
    // P(i, j) from the authoritative upper triangle.
    double upper(int32_t i, int32_t j) const { return i <= j ? P[i * kStride + j] : P[j * kStride + i]; }

    // The measurement update's matrices (rows 300 apart): the Jacobian H
    // (m x N), the feature blocks of batch rows whose feature is not in the
    // state (m x 3), P H^T (N x m), H P H^T (m x m), the noise R, S = H P H^T
    // + R, one batch group's S block and the gain factor M = P H^T G^-T
    // (N x m). The re-anchoring's feature rows J and J P (3f x N) use the
    // propagation's work0 and work2, which hold nothing between steps; the
    // clone operations rebuild x and P through vector2 and work11, and the
    // update keeps a record's accepted values in vector0 while it sorts
    // them.
    double* jacobian() { return work3; }
    double* detachedFeatures() { return work4; }
    double* crossCovariance() { return work5; }
    double* projectedCovariance() { return work6; }
    double* measurementNoise() { return work7; }
    double* innovationCovariance() { return work8; }
    double* groupScratch() { return work9; }
    double* gainFactor() { return work10; }
    const double* jacobian() const { return work3; }
    const double* detachedFeatures() const { return work4; }
    const double* crossCovariance() const { return work5; }
    const double* projectedCovariance() const { return work6; }
    const double* measurementNoise() const { return work7; }
    const double* gainFactor() const { return work10; }

    SensorFusionParameters* parameters;
    // Not written by the constructor: filled at set-up.
    CalibrationBlock calibration;
    RotationCache rotations;
    CountedArray<double> X;  // 300 entries; N of them in use
    double P[kMatrixEntries];
    double work0[kMatrixEntries];
    double vector0[kMaxStateSize];
    double work1[kMatrixEntries];
    double work2[kMatrixEntries];
    double work3[kMatrixEntries];
    double work4[kMatrixEntries];
    int32_t N;  // the state dimension
    int32_t zeroVelocityUpdates;
    // The step being run: a copy of its caller's record.
    StepRecord step;
    // The Runge-Kutta weights, 1/6 and 1/3. Not in the step record: the
    // copy of every caller's record into it would put the caller's in
    // their place.
    double w6;
    double w3;
    double work5[kMatrixEntries];
    double work6[kMatrixEntries];
    double work7[kMatrixEntries];
    double work8[kMatrixEntries];
    // The propagation's process noise of a step, entry by entry.
    double processNoiseDiagonal[kMaxStateSize];
    double vector2[kMaxStateSize];
    // The propagation's transition matrix over the base block, row-major:
    // the identity as made; a step writes only its non-identity blocks.
    double transitionMatrix[kEstimatedCalibrationBase * kEstimatedCalibrationBase];
    double work9[kMatrixEntries];
    double work10[kMatrixEntries];
    CountedArray<double> predictedMeasurement;
    double work11[kMatrixEntries];
    CountedArray<double> innovation;
    double robustWeights[kMaxFeatureSlots];
    CountedArray<double> temporary;
    LdlDecomposition factorisation;
    uint8_t calibrationFrozen;
    // The batch row and item counters: rows and items of batch
    // measurements since the frame step last cleared them.
    int32_t updateCounts[2];
    KitVector<double> featureDepthVariances;
    // The update's correction dx (N entries).
    double correction[kMaxStateSize];
    // The measured values of the record being applied, after the rows of
    // observations that cannot be used were dropped.
    CountedArray<double> acceptedValues;
    // Per batch item of the update: 1 when its group's block did not
    // factorise (the item's rows are then left out).
    CountedArray<uint8_t> refusedItems;
};

// What a motion sample is, as the prediction node hands it in.
enum SensorKind : int32_t
{
    kAccelerometerSample = 1,
    kGyroscopeSample = 4,
    kStepSample = 5,
    kPositionSample = 6,
    kPressureSample = 7
};

// A stored inertial sample.
struct SensorSample
{
    int32_t kind;  // kAccelerometerSample, kGyroscopeSample or kPressureSample
    int64_t timestamp;
    double value[3];
};

struct ExternalPoseReference
{
    // The pose, the further floats and both fields of the source; weight 1.
    void assign(const ExternalPoseReference& source);

    float pose[12];
    // The reference's orientation in the spatial frame at anchoring.
    float spatialOrientation[9];
    int32_t fields[2];
    float weight;
};

// What the filter knows of one 3D feature, a state feature's or a track's
// (80 bytes): in the output frame (the spatial one, or the external
// reference's while one is set). Zeroed with identifier -1 (and not
// inside) for a feature outside the image.
struct FeatureInfoEntry
{
    float pixel[2];
    double values[3];  // a state feature's predicted (u, v, 0); a track's point
    float depth;       // along the updated camera's optical axis
    float normal[3];
    float position[3];
    int32_t detectorValue;
    double depthDeviation;  // -1: no camera update gave one this frame
    int32_t identifier;
    bool inside;
};

// The filter's world-to-camera pose: x_c = R x + t.
struct CameraPose
{
    float rotation[9];
    double translation[3];
};

// Runs the feature-tracking job between the update node's two barrier
// arrivals of a frame until stopped.
class SensorFusionWorker : public KitThread
{
public:
    explicit SensorFusionWorker(SensorFusionCore* core) : KitThread(0), m_Core(core), m_Busy(false) {}
    void run() override;
    bool busy() const { return m_Busy; }

private:
    SensorFusionCore* m_Core;
    bool m_Busy;  // the worker's own; read by tests after barrier B
};

// The feature-tracking job of a frame on the core (the worker's or the
// driver's thread): the driver's pose and its inverse into the worker's
// tracker, the tracked-pixel list emptied, the job's time kept.
void TrackFeaturesJob(SensorFusionCore& core);
// The job thread's processor hooks: this platform pins nothing (the query
// answers 0, the setter does nothing).
int32_t CurrentProcessor();
void MoveToProcessor(int32_t processor);

class SensorFusionCore
{
public:
    // The process-wide core with one more reference, made when there is none
    // (two threads asking at once get the same one).
    static SensorFusionCore* instance();
    // Gives up a reference; the last one destroys the core, and the next
    // instance() makes a new one.
    static void release(SensorFusionCore* core);
    // Whether a process-wide core exists now.
    static bool exists();

    SensorFusionCore();
    // Writes the warm start (when wanted and slow enough), stops the worker,
    // writes the drift report, forgets the process-wide core.
    ~SensorFusionCore();
    SensorFusionCore(const SensorFusionCore&) = delete;
    SensorFusionCore& operator=(const SensorFusionCore&) = delete;

    // ---- set-up
    // From a valid camera model, an optional parameter file and the
    // warm-start path: the parameters, the warm start, every buffer sized by
    // a parameter, the initial state, the calibration, the detector
    // settings and camera models; sets the set-up flag. False (nothing
    // changed but what a failed parameter load stored) for an invalid model,
    // no warm-start path or a parameter file that does not load.
    bool initialise(const CameraCalibration& calibration, const char* parameterFile, const char* warmStartPath);
    // initialise without a parameter file, then the profile.
    bool initialiseWithProfile(const CameraCalibration& calibration, int32_t profile, const char* warmStartPath);
    // The calibration block from the parameters (fixed) or the state
    // (estimated, clearing the frozen flag); then the rotation cache.
    void refreshCalibrationBlock();
    // N := length, x[0..length-1] := values (a length outside 0..300 changes nothing).
    void setStateVector(const double* values, int32_t length);

    // ---- state, initialisation and reset
    void setInitialState();
    // N := length; the leading length x length block of P zero but its
    // diagonal := variances.
    void setDiagonalCovariance(const double* variances, int32_t length);
    void initialiseFeatureStates(const KitVector<Vec2>& points);
    void initialiseFromCameraFrame(const KitVector<Vec2>& points, KitVector<uint64_t>& indices);
    bool checkDivergence();
    void restoreSavedBiases(const CountedArray<double>& savedState, const CountedArray<double>& savedVariances);
    void restoreSavedCalibration(const CountedArray<double>& savedState, const CountedArray<double>& savedVariances);
    // The tracking part of a reset: counters and flags, feature slots and
    // lists, then the initial state and the calibration refill.
    void resetTracking();

    // ---- motion samples and the IMU stage (the prediction node's thread;
    // no lock of their own)
    // A sample of the kind (SensorKind) at the time (ns): gyroscope,
    // accelerometer and pressure samples into the ring of 128 (the newest
    // swapped once behind its predecessor when older), the gyroscope's also
    // into the gyroscope attitude; step samples counted. Position fixes,
    // samples without values or time, and samples with a value that is not
    // finite are dropped.
    void addSensorSample(const float* values, int32_t kind, int64_t timestamp);
    // The stage of a camera frame: the frame clock ticked, the frame's
    // statistics reset, the ring's samples since the last stage replayed up
    // to the frame time (shifted by the camera-IMU time offset), the output
    // pose refreshed. 0 when the core is not set up, else 1.
    int32_t runImuStage(int64_t frameTime);
    // One step per gyroscope or accelerometer sample of the window (both
    // bounds excluded), then one to the shifted frame time: 1 when the
    // state reached it. A sample earlier than the last one replayed is
    // skipped: it would have no interval.
    int32_t replayImuSamples(int64_t frameTime, int64_t windowStart);
    // Before initialisation they fill the latest samples and the seen
    // flags, the accelerometer's also the gravity direction from its bias
    // (left as it is for a reading equal to the bias). Once the state is
    // initialised each is one propagation step over dt with the new reading.
    void gyroscopeStep(const double rate[3], double dt);
    void accelerometerStep(const double force[3], double dt);
    // The step from the last sample to the camera time (initialised only);
    // it sets the measurement-update flag, which every sample step clears.
    void propagateToFrameTime(double dt);

    // ---- inertial propagation
    // The record copied into the current one; a gyroscope or accelerometer
    // record's reading (the first three measurement values) kept as the
    // latest; a step when the interval is positive.
    void propagate(const StepRecord& record);
    // The current record's step: the Euler transition at the prior state,
    // the Runge-Kutta integration of the state, P := Phi P Phi^T on the
    // base rows and columns it changes, process and sensor noise. A gain
    // matrix of determinant below 1e-12, or a result that is not finite or
    // has a negative variance, leaves state and covariance as they were and
    // sets the divergence flag.
    void propagateStateAndCovariance();
    // The rate of the trial state y (N entries) into rate (N entries,
    // zeroed by the caller): attitude, position and velocity only.
    void motionModel(const double* y, double* rate) const;
    // Classical Runge-Kutta over the record's interval with the rotation
    // vector kept in its principal range at every trial point, then the
    // rotation cache of the body and the record's pose clones.
    void integrateState(const StepRecord& record);
    // Rsb with its derivatives and the pose clones' rotations (poseCount of
    // them) from the state: after an integration or a correction.
    void refreshStateRotations(int32_t poseCount);

    // ---- feature observations and the measurement update
    // One observation of a feature (u, v, q in `feature`, anchored at the
    // pose whose first entry is anchorIndex, below 1: none) by the current
    // body or by the pose clone whose first entry is observerIndex, from
    // the state copy: the predicted normalised point into elements row and
    // row + 1 of the predicted measurement, or the two Jacobian rows' blocks
    // into H (the feature's into the detached matrix for column -1), and
    // for a camera-features step one depth variance. A clone observing its
    // own feature writes nothing.
    void observeFeature(int32_t observerIndex, bool observerIsBody, bool predictionOnly, int32_t anchorIndex,
                        const double feature[3], const CountedArray<double>& stateCopy, int32_t row,
                        const ObservationColumns& columns, bool inverseDepth);
    // The variance of the point's camera depth from the gradient rows of
    // its observer-body point (observer rotation, observer position,
    // feature, anchor rotation: 3 x 3 each) dotted with the optical axis
    // (the third column of Rbc), over the current body's, the feature's
    // and the anchor's columns of P; appended to the depth-variance list.
    void featureDepthVariance(int32_t featureColumn, int32_t anchorIndex, const double axis[3],
                              const double* observerRotationBlock, const double* observerPositionBlock,
                              const double* featureBlock, const double* anchorRotationBlock);
    // Camera features (kind 3), the external pose (kind 4) and batch
    // measurements (kind 5): the predicted rows (then the zero-velocity and
    // gravity rows of a camera record).
    void predictMeasurement(const CountedArray<double>& stateCopy, const StepRecord& record);
    // H, the detached feature blocks, P H^T, H P H^T and the innovation of
    // the record's rows, block by block over the listed columns only; the
    // batch counters. Returns the row count m.
    int32_t linearizeMeasurement(const CountedArray<double>& stateCopy, const StepRecord& record,
                                 const CountedArray<double>& values);
    // The record into the core's, its observations that cannot be used
    // dropped (a camera depth at most 1e-6, an inverse depth at most 0 or a
    // value that is not finite), then the update; nothing for no values.
    void applyMeasurement(const CountedArray<double>& values, int32_t rowCount, const StepRecord& record);
    // The update of the core's record. A factorisation that meets a pivot
    // that is not positive and finite skips it whole (state, covariance
    // and counters unchanged); a result that is not finite, or a negative
    // variance, sets the divergence flag.
    void kalmanUpdate(const CountedArray<double>& values, int32_t rowCount);
    // R for the record's measured rows: robust weights of camera features
    // (with the median rescale), the chi-square gates of batch groups, the
    // external pose's diagonal. Returns the batch groups refused (their
    // items marked in refusedItems).
    int32_t buildMeasurementNoise(const CountedArray<double>& innovation, int32_t rowCount, const StepRecord& record,
                                  double threshold, double scale);
    // The external pose's six rows: the reference origin in the current
    // camera, then its orientation's rotation vector; none when the
    // record's pose index names no clone of the state.
    void predictExternalPose(const CountedArray<double>& stateCopy, const StepRecord& record);
    // Its P H^T and H P H^T over the twelve columns the rows touch, and the
    // innovation (the rotation's as the left error log(R_z R^T)): 6, or 0
    // for a pose index that names no clone.
    int32_t linearizeExternalPose(const CountedArray<double>& stateCopy, const StepRecord& record,
                                  const CountedArray<double>& values);
    // A tracked reference's pose in the current camera (3 rows of rotation
    // and translation): ignored before initialisation and when not finite
    // or not a rotation (rows orthonormal within 1e-3); the first anchors
    // the reference on a new clone, later ones are measurements.
    void applyExternalPose(const float pose[12]);
    // The kind-4 record of the pose against the reference, applied.
    void externalPoseUpdate(const ExternalPoseReference& reference, const float pose[12]);
    // The anchoring clone's index after a clone removal moved it (or -1:
    // removed, which drops the reference).
    void keepExternalReferenceIndex(int32_t index);
    // x := x + dx, then the body rotation vector brought back into its
    // principal range when it has left it.
    void applyStateCorrection(int32_t n);

    // ---- pose clones and features in the state
    // A clone of the current pose (position, rotation vector) behind the
    // clones; nothing when the state would pass 300 entries.
    void appendPoseClone(int32_t& cloneCount, int64_t time);
    // A feature (u, v, depth) at the end of the state, optionally behind a
    // new clone: its slot, or -1 (nothing added) with maxFeatures already
    // there or when the state would pass 300 entries.
    int32_t addFeature(const float point[3], int32_t maxFeatures, int32_t& cloneCount, bool appendCloneFirst,
                       int64_t time, double pixelVariance, double depthStd);
    // The oldest removable clone (old enough, not protected, anchoring no
    // feature of the records) out of the state, its pose into removedPoses:
    // 1, or 0 with nothing changed.
    int32_t removePoseClone(FeatureSlot* records, int32_t& cloneCount, int32_t& protectedIndex,
                            KitVector<Matrix34>& removedPoses, int64_t time);
    // The state's features cut to the listed slots in list order, then a
    // clone removed (its result).
    int32_t keepFeaturesAndRemoveClone(const SlotPair* keep, int32_t keepCount, FeatureSlot* records,
                                       int32_t& cloneCount, int32_t& protectedIndex, KitVector<Matrix34>& removedPoses,
                                       int64_t time);
    // The features anchored on the oldest clones moved to the newest, with
    // their covariance, then a clone removed: 0 when nothing was done.
    int32_t reanchorAndRemoveOldestClone(FeatureSlot* records, int32_t& cloneCount, int32_t& protectedIndex,
                                         KitVector<Matrix34>& removedPoses, int64_t time);

    // ---- feature prediction and depth form
    // Each state feature's predicted normalised point in the current camera
    // and its point in the spatial frame (also into its slot).
    void predictFeatures();
    // Features nearer than depthParamThreshold into the log-depth form,
    // farther ones into the inverse depth, their covariance with them.
    void switchDepthForms(FeatureSlot* records, int32_t poseCount);
    // Once: the spatial point of the feature whose depth variance is least
    // and below 2.5e-5.
    void findFirstStablePoint();

    // ---- frame records and the front end's feature management
    // A record of the frame (from the free list, or new) at the pose (valid
    // unless anchor poses give it later) on the camera step's live list;
    // with link, an observation in it of every predicted state feature
    // measured in this frame.
    FrameRecord* addFrameRecord(const CameraFrameData& frame, const float pose[12], bool link);
    // The same on the augmentation's lists, the pose valid, no links.
    FrameRecord* addAugmentationFrameRecord(const CameraFrameData& frame, const float pose[12]);
    // Records no observation names back to the free lists (the camera
    // step's not while anchor poses are awaited).
    void recycleFrameRecords();
    void recycleAugmentationFrameRecords();
    // Anchor mode: each body pose, in order, gives the oldest record still
    // waiting its camera pose and appends its anchor text; poses beyond
    // the waiting records are skipped.
    void applyAnchorPoses(const KitVector<Matrix34>& anchors);
    // With no state features: the frame's corners fill the slots (at most
    // maxAugmentedFeatures), unless fewer than minNumInitFeat were found.
    void bootstrapFeatures(const float pose[12], const CameraFrameData& frame, FrameRecord* record);
    // Each predicted state feature searched in the frame; predictions
    // inside the image into predicted, the measured ones into the lists.
    void trackStateFeatures(const float pose[12], KitVector<Vec2>& predicted, const CameraFrameData& frame);
    // Stale, outside, behind-anchor and down-weighted features out of the
    // slots and the state, the rest compacted in order: the clone
    // removal's result (0 when nothing was dropped).
    int32_t pruneStateFeatures(KitVector<uint64_t>& dropped, KitVector<Matrix34>& removedPoses);
    // Per state feature 1 behind its anchor (inverse depth) or weighted
    // above maxRobustWeight; answers the features weighted exactly 1.
    int32_t flagUnreliableFeatures(const FeatureSlot* slots, KitVector<uint8_t>& flags, int32_t poseCount);
    // The new corners of an augmenting frame started as tracks at the
    // median depth of the visible state features (1 without two of them).
    void detectNewFeatures(const float pose[12], const KitVector<Vec2>& predicted, const CameraFrameData& frame);
    // Corner indices in the order of initFeatureDistrScheme (0 random, 1
    // by score, 2 spread over a 4 x 3 grid); empty for any other scheme.
    // The draws come from the filter's own generator, reseeded with the
    // report's seed at each call: the order repeats from run to run, and
    // no other user of the process-wide generator is moved.
    void orderCorners(const KitVector<uint32_t>& scores, const KitVector<GridPoint>& corners,
                      KitVector<int32_t>& order);
    void startFeatureTracks(const KitVector<GridPoint>& corners, const KitVector<uint32_t>& scores,
                            FrameRecord* record, double distance);
    // The tracks predicted at the pose and searched in the frame on this
    // thread; a track missed twice in a row goes back to the pool.
    void trackFeatureTracks(const float pose[12], const CameraFrameData& frame);
    // The process-wide generator's rule on the filter's own state.
    int32_t orderRandomBelow(int32_t n);

    // ---- the camera-frame step
    // One frame: divergence check, detection or tracking of the state
    // features, the camera update (or the initialisation), the published
    // poses, augmentation with new features, the bookkeeping and reports.
    // False, nothing done, while the core is not set up. frameTime only
    // goes to the pose line.
    bool processCameraFrame(const CameraFrameData& frame, int64_t frameTime);
    // The "CAM" lines, then the initialisation or the camera update; only
    // traced ("CAM(Ignored)") until both inertial sensors were seen.
    void processCameraMeasurements(const KitVector<Vec2>& points);
    // The camera record of the measured points (normalised, undistorted)
    // and their slots, applied when the frame-time step set the
    // measurement-update flag, which is cleared in every case. Points of
    // slots the state does not hold are left out.
    void updateWithCameraMeasurements(const KitVector<Vec2>& points, const KitVector<uint64_t>& indices);
    // The external reference's origin and rotation in the spatial frame
    // and the alignment pose (rotation row-major, then translation).
    void computeReferenceAlignment(const ExternalPoseReference& reference, double origin[3], double rotation[9],
                                   float alignment[12]) const;
    // The clones the tracks' observations name, counting back from the
    // newest (0): those newer than the clone carrying the external
    // reference. That clone takes no observation (its pose carries the
    // anchoring pose's noise, so it is no camera of the features), and a
    // batch names its clones as a run back from the newest.
    bool referenceCloneInWindow() const;
    int32_t trackCloneCount() const;
    int32_t trackCloneIndex(int32_t back) const;
    // The reference's origin and orientation from its clone as the state
    // now has it: the first stable point and the output's reference frame.
    void followExternalReference();
    // Distance (m) and angle (degrees) of the current body pose from the
    // newest of m clones: the angle of the relative rotation (0, 0 for m < 1).
    void poseDisplacement(int32_t m, double& distance, double& degrees) const;
    // Whether the frame appends a clone: converged, initialised and with
    // vision; with clones, only once the body moved or turned enough since
    // the newest or the state is short of features.
    bool augmentationDue(bool visionPresent) const;
    // How many of the delay line's candidates to triangulate, to add as
    // features and to apply as batch measurements.
    void planCandidateUse(int32_t candidates, int32_t& triangulate, int32_t& add, int32_t& batch) const;
    // P symmetrised, then the velocity's rows and columns scaled by s^2.
    void scaleVelocityCovariance(double s);
    // Tracks that entered the state, grew old, were not observed this frame
    // or fed a batch measurement back to the pool; the rest keep their order
    // and give the live track positions.
    void recycleTracks();
    // The first b delay-line candidates as features while none is visible.
    void addLostFeatures(int32_t count, const float pose[12]);
    void tracePose(int64_t frameTime);
    // The normal votes of the predicted features (those with fewer than four
    // iterations first) until the frame's milliseconds pass
    // time_budget_normals_millisec, checked after each feature.
    void estimateNormals();
    // The state features' information list (one entry per predicted
    // feature) and the "FEATINFO" line; the tracks' list.
    void publishStateFeatureInfo();
    void publishTrackInfo();

    // ---- delay line and batch measurements
    // The point (alpha, beta, rho) of the anchor clone's camera (the last of
    // the n + 1 state indices) in the cameras of the first n clones, not
    // divided by depth: 3n doubles.
    void projectFeature(int32_t n, const int32_t* clones, const double feature[3], double* out) const;
    // Ready tracks tracked in this frame (or, while no feature is visible and
    // there are more tracks than features, any long enough track) scored by
    // their reprojection into the clones, ascending. Tracks in front of the
    // newest camera (z above 1e-6) with an earlier observation only; at most
    // the array's size.
    int32_t collectDelayLineCandidates();
    // Gauss-Newton in (alpha, beta, rho) of the newest clone's camera from n
    // earlier observations and the anchor's (n + 1 pairs): accepted when
    // converged within 10 steps, the depth deviation, depth and chi-square
    // within their limits. A normal matrix or innovation covariance with a
    // pivot that is not positive and finite refuses the candidate.
    bool triangulateGaussNewton(int32_t n, const double* observations, const int32_t* clones, double estimate[3],
                                double& depthStd, double& chiSquare, double* predicted, double initialRho);
    int32_t triangulateCandidates(int32_t count);
    void applyBatchMeasurements(int32_t triangulated, int32_t budget);
    // 2n measurement values at position: the track's observations first ..
    // first + n - 1.
    void setBatchObservations(const FeatureTrack& track, int32_t position, int32_t n, int32_t first);

    // Gravity x[15..17] and its standard deviations.
    void gravity(double out[3], double sigma[3]) const;
    // Base size b, pose clones m and features f of the state.
    int32_t baseSize() const;
    int32_t featureCount() const;
    // The trace lines' sink (null: none composed).
    void setTraceSink(TraceSink* sink) { trace.sink = sink; }
    int32_t traceLevel() const { return parameters != nullptr ? parameters->dumpSFInputData : 0; }

    // ---- members, in order
    FilterState state;                              // 1
    PatchTracker driverTracker;                     // 2
    PatchTracker workerTracker;                     // 3
    NormalEstimator normalEstimator;                // 4
    SensorFusionParameters* parameters;             // 5 (owned)
    FrameStats frameStats;                          // 6-8
    ScratchBuffers scratch;                         // 9
    FITReport* fitReport;                           // 10 (owned)
    CameraCalibration camera;                       // 11
    float outputPose[12];                           // 12
    CameraPose worldToCamera;                       // 13
    KitVector<Vector3d> convergedPoints;            // 14
    // 15: counters and flags
    uint16_t framesSinceBootstrap;
    int32_t featureIdCounter;
    bool setUp;
    int32_t cameraFrameCounter;
    int32_t anchorPoseCount;
    bool stateInitialised;
    bool gyroscopeSeen;
    bool accelerometerSeen;
    bool measurementUpdate;
    bool visionPresent;
    bool fastRotation;
    bool veryFastRotation;
    bool externalReference;
    bool noFeatureVisible;
    int32_t predictedFeatureCount;  // T: features the latest prediction covered
    // 16: sensor sample ring
    SensorSample sampleRing[128];
    int32_t stepCount;
    uint32_t ringWriteCounter;
    int64_t lastStepTime;
    // 17: frame-time ring and stage bookkeeping
    int64_t stageEndTimes[4];
    uint32_t stageEndCounter;
    int64_t lastProcessedSampleTime;
    int32_t gyroscopeSampleCount;
    int32_t accelerometerSampleCount;
    double latestGyroscope[3];
    double latestAccelerometer[3];
    // 18
    KitStopwatch imuStageWatch;
    KitStopwatch propagationWatch;
    // 19
    SensorFusionFeatureDetector* featureDetector;  // one reference
    DetectorTiming detectorTiming;
    // 20
    GridFeatureExtractorConfig detectorSettings;
    // 21
    FeatureSlot featureSlots[kMaxFeatureSlots];
    // 22: tracked state features
    KitVector<Vec2> measuredPoints;
    KitVector<uint64_t> measurementIndices;
    KitVector<uint8_t> trackedFlags;
    // 23
    ExternalPoseReference externalPose;
    // 24
    int32_t lastAugmentationFrame;
    int64_t filterTime;  // ns: camera time plus the time offset
    int64_t lastAugmentationTime;
    bool firstStablePointSet;
    double firstStablePoint[3];  // first -100000.0: none
    // 25
    float referencePose[12];
    float referenceRotation[9];
    // 26
    KitVector<Vector3d> featurePoints;
    KitVector<Vector3d> featureNormals;
    KitVector<Vec2> trackedPixels;
    KitVector<FrameRecord*> frameRecords;              // owned
    KitVector<FrameRecord*> augmentationFrameRecords;  // owned
    KitVector<FrameRecord*> freeFrameRecords;
    KitVector<FrameRecord*> freeAugmentationFrameRecords;
    bool checkFreeFrameRecords;
    // 27, 28
    KitVector<FeatureTrack*> freeTracks;  // owned
    bool checkFreeTracks;
    KitVector<FeatureTrack*> activeTracks;  // owned
    int64_t trackingTime;
    // 29, 30
    CountedArray<double> measurementValues;  // 300 entries
    double externalPoseMeasurement[6];
    // 31: the state features' predictions (normalised points, 3D points)
    CountedArray<double> predictedPoints;
    CountedArray<double> predictedPositions;
    // 32, 33
    KitVector<CandidateRecord> delayLineCandidates;
    KitVector<CandidateRecord> batchCandidates;
    StepRecord batchRecord;
    // 34
    TraceBuffer trace;
    // 35: the last good state and covariance diagonal
    CountedArray<double> savedState;
    CountedArray<double> savedVariances;
    // 36: divergence and reset bookkeeping
    int32_t zeroFeatureFrames;
    int32_t staticImageFrames;
    int32_t directionFrames;
    float lastVelocityDirection[3];
    bool divergence;  // suppresses the published output
    bool resetRequested;
    int32_t resetCount;
    float inlierFraction;
    bool goodStateSaved;
    float gyroscopeAttitude[9];
    bool gyroscopeAttitudeEnabled;
    double referenceRate[3];
    int64_t lastAttitudeSampleTime;
    // 37: the spatial frame of this run in the output world frame
    float worldOffsetTranslation[3];
    float worldOffsetRotation[9];
    // 38, 39
    SensorFusionWorker* worker;
    KitBarrier barrierA;
    KitBarrier barrierB;
    // 40, 41
    float jobPose[12];
    const CameraFrameData* jobFrame;
    // The job's milliseconds.
    float jobMilliseconds;
    // Set up from the parameters: the camera-body poses (rotation row-major,
    // then translation; the frame records use the second) and the
    // process-noise block every step record carries.
    float bodyToCamera[12];
    float cameraToBody[12];
    double processNoise[14];
    // The records of the camera step's live list that have their anchor pose.
    uint64_t pendingAnchorIndex = 0;
    // The external reference's pose clone index (-1: none).
    int32_t externalReferencePoseIndex = -1;
    // The corner ordering's generator.
    uint32_t orderRandomState = 1;
    // Held around each node run, the nodes' reset and their feature-point
    // collection (see SensorFusionNodes.h for its place in the lock order).
    KitMutex runLock;
    // The external pose's record.
    StepRecord externalPoseRecord;
    // The feature-information lists of the last frame, under the run lock.
    KitVector<FeatureInfoEntry> stateFeatureInfo;
    KitVector<FeatureInfoEntry> trackInfo;
    // The clock estimateNormals reads, in milliseconds (null: a stopwatch).
    double (*normalsClock)(void* context) = nullptr;
    void* normalsClockContext = nullptr;
    // The frame whose camera update gave the depth variances (-1: none),
    // and each measured feature's: slot identifiers (which the frame's
    // pruning does not change), then the variances.
    int32_t depthVarianceFrame = -1;
    KitVector<int32_t> depthVarianceIdentifiers;
    KitVector<double> measuredDepthVariances;
    // The camera step's record, and the triangulation's innovation
    // covariance and its factors (grown, never shrunk).
    StepRecord cameraRecord;
    CountedArray<double> triangulationMatrix;
    LdlDecomposition triangulationFactor;

private:
    // Both candidate arrays and the batch record sized from the parameters.
    void sizeCandidateBuffers();
    // With every calibration variance below its threshold: the calibration
    // out of the state (21 entries), coreStateSize 19, the frozen flag set,
    // the anchor and reference indices moved with the state.
    void freezeConvergedCalibration();
    // removePoseClone over the records of the listed slots.
    int32_t removeCloneOf(FeatureSlot* records, const int32_t* slots, int32_t count, int32_t& cloneCount,
                          int32_t& protectedIndex, KitVector<Matrix34>& removedPoses, int64_t time);
    // The camera-body poses from the calibration block.
    void computeCameraBodyPoses();
    void saveGoodState();

    // The kind's record of an IMU step over dt, run.
    void runImuStep(int32_t kind, double dt);
    // A sample's step of an initialised filter: the reading into the
    // measurement values, the step timed into the frame's statistics, the
    // measurement-update flag cleared, the "Xg-"/"Pg-" or "Xa-"/"Pa-" lines.
    void runSampleStep(int32_t kind, const double value[3], double dt, float& milliseconds);
    int32_t m_References;  // under the instance lock
    bool m_WorkerStarted = false;
};

// Candidate records by ascending score: an in-place quicksort with an
// explicit stack (not stable).
void SortCandidates(CandidateRecord* records, int32_t count);

// The pose both nodes publish: the current camera pose with its rotation
// taken from a frame of the output world (the world offset's) whose z axis
// points against the estimated gravity (or from the external reference's
// spatial orientation while one is set) and, with
// augmentOnFirstStablePoint, its origin moved to the first stable point,
// else at the output world's origin: a reset does not move it. Into the
// core's output pose.
void ComputeOutputPose(SensorFusionCore& core);
}
