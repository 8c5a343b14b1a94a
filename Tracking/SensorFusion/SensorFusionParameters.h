#pragma once
#include <cstdint>

#include "Tracking/Base/KitString.h"

// Every tuning value of the visual-inertial filter, its parameter file of
// "key = value" lines and the warm-start file that carries the sensor biases
// (and an estimated calibration) from one run to the next. Members keep the
// file's key names; a standard deviation marked "squared" is stored as its
// variance. The record lives as long as its filter core.
namespace VRIX::SensorFusion
{
// The values read back from a warm-start file, and their variances.
struct WarmStartValues
{
    double aBias[3];
    double wBias[3];
    double aBiasVariance[3];
    double wBiasVariance[3];
    double kg[3];
    double ka[3];
    double ng[3];
    double na[3];
    double ombg[3];
    double ombc[3];
    double tbc[3];
    double kgVariance[3];
    double kaVariance[3];
    double ngVariance[3];
    double naVariance[3];
    double ombgVariance[3];
    double ombcVariance[3];
    double tbcVariance[3];
};

// The read variance of a group that was not read.
constexpr double kUnreadWarmStartVariance = 1e9;
// The parameter and warm-start files are a few kilobytes; a larger file is
// refused unread.
constexpr uint64_t kMaxSensorFusionFileBytes = 1 << 20;

struct SensorFusionParameters
{
    // The defaults; the camera-body rotation's from camera 0's mounting
    // rotation as the platform reports it.
    SensorFusionParameters();
    // The defaults for a camera mounted at that rotation (degrees; -1: none
    // reported, taken as 90).
    explicit SensorFusionParameters(int32_t mountingRotation);

    // Stores the path, then every key the file holds, in the key table's
    // order. False when the file cannot be opened or read, or at the first
    // value that does not convert or cannot be held (the keys before it stay
    // stored; five keys log why). Applies profile 1 after the last key when
    // mode is 1.
    bool loadParameterFile(const char* path);
    // Profile 1 replaces its fixed group of values; any other number
    // changes nothing.
    void applyProfile(int32_t profile);

    // Stores the path and presets every read variance to 1e9; with
    // useWarmStart reads the file and takes over each group whose read
    // variances are all positive, finite and below the configured ones.
    // False when the file is wanted but cannot be read.
    bool readWarmStart(const char* path);
    // Writes warmStartFilePath from the first count entries of the state and
    // of the covariance diagonal, keeping per component the lower-variance of
    // what was read and what the filter has now: the bias lines always, the
    // calibration lines while the state holds the estimated calibration.
    // Nothing with fewer entries than the core state, or when the file
    // cannot be created. False when nothing was written.
    bool writeWarmStart(const double* state, const double* variances, int32_t count);

    // The default camera-body rotation vector for a mounting rotation.
    static void defaultCameraBodyRotation(int32_t mountingRotation, double ombc[3]);
    // Camera 0's mounting rotation as the platform reports it (-1: none).
    static int32_t queryCameraMountingRotation();

    // Number of keys of the parameter file and their names in parse order.
    static int32_t keyCount();
    static const char* keyName(int32_t index);

    int32_t phoneType = 3;
    int32_t maxAugmentedFeatures = 20;
    int32_t minAugmentedFeatures = 7;
    int32_t maxUninitializedFeatures = 100;
    int32_t initFeatureDistrScheme = 2;
    double featSelectionThreshold = 25.4931;
    float maxAge = 0.5f;
    double initlizationInvDepthGN = 0.2;
    // Depth form of the features the bootstrap initialises (no key).
    bool bootstrapInverseDepth = false;
    double depthBootstrapfeature = 0.0;
    bool useGravityUpdate = true;
    double gravityNoiseSqr = static_cast<double>(0.05f) * static_cast<double>(0.05f);
    double gravityNorm = static_cast<double>(9.79f);
    bool useZeroVelocityUpdates = false;
    double zeroVelocityNoiseSqr = static_cast<double>(0.015f) * static_cast<double>(0.015f);
    int32_t numZeroVelUpdate = 30;
    double maxRobustWeight = 30.0;
    double depthParamThreshold = 2.0;
    float robustThreshold = 6.0f;
    double innovationNoiseScale = 3.0;
    bool processInitialIMU = false;
    int32_t numInitIMUIgnore = 5;
    int32_t numInitIMUAverage = 0;
    int32_t minNumInitFeat = 10;
    double delta = -0.025;
    int32_t framesToConverge = 1;
    bool useMedianDepth = true;
    int32_t minNumMeasForTriangulation = 6;
    bool velocitySoftReset = true;
    int32_t minNumFeatBootstrap = 1;
    double velocityCovarianceMultiplier = 1.0;
    int32_t delayLineSize = 8;
    bool doDelayLineUpdate = true;
    double minTransDispForAugPose = 0.1;
    double minRotDispForAugPose = 1.0;
    double maxGNDepth = 100.0;
    double maxGNDepthStd = 200.0;
    bool useNFT5 = false;
    int32_t DETECTION_FREQ = 1;
    int32_t TRACKING_FREQ = 5;
    // The variances of an external pose's position and rotation rows (no
    // keys): the single-precision 1e-4 and 0.000304.
    double externalPosePositionVariance = static_cast<double>(1e-4f);
    double externalPoseRotationVariance = static_cast<double>(0.000304f);
    int32_t dumpSFInputData = 0;
    bool dumpDeblurringData = false;
    bool dumpIntermediatePoses = false;
    bool estimate_normals = false;
    bool use_delay_line_poses_anchors = false;
    float time_budget_normals_millisec = 5.0f;
    int32_t maxAnchorMeasForPruning = 30;
    int32_t harrisThreshold = 1000;
    int32_t numDetectionLevels = 3;
    int32_t fastThreshold[3] = {80, 60, 11};
    bool dynamicEnabled = false;           // "dynamic.enabled"
    bool dynamicBoostSparseCells = false;  // "dynamic.boostSparseCells"
    int32_t minNCCVal = 85;
    bool MultiplePeakDetection = true;
    // The process-noise block, in the order every step record carries it.
    double stdWBias = 1e-05;
    double stdABias = 1e-06;
    double stdGamma = 0.0;
    double stdDelta = 0.0;
    double stdFeatPos = 0.0;
    double stdAugTsb = 0.0;
    double stdAugOmsb = 0.0;
    double stdKg = 0.0;
    double stdKa = 0.0;
    double processNoiseUnnamed[2] = {0.0, 0.0};
    double stdOmbg = 0.0;
    double stdOmbc = 0.0;
    double stdTbc = 0.0;
    // The initial variances and deviations.
    double Std0wbias[3];  // squared
    double std0OmSB = 0.0;
    double Std0abias[3];  // squared
    double std0Tsb = 0.0;
    double std0Vsb = 0.1;
    double std0Gamma = 1.0;
    double std0Delta = 0.003;
    double std0DepthFeat = 2.0;
    double std0Kg[3];    // squared
    double std0Ka[3];    // squared
    double std0Ng[3];    // squared
    double std0Na[3];    // squared
    double std0Ombg[3];  // squared
    double std0Ombc[3];  // squared
    double std0Tbc[3];   // squared
    bool fixedCalibration = true;
    bool fixEstimatedCalibration = true;
    double std0knThreshold;      // squared
    double std0omBgBcThreshold;  // squared
    double std0tbcThreshold;     // squared
    bool useWarmStart = false;
    double std0wbiasWarmStart[3];  // squared
    double std0abiasWarmStart[3];  // squared
    double wBias[3] = {0.0, 0.0, 0.0};
    double aBias[3] = {0.0, 0.0, 0.0};
    double std0KgWarmStart[3];  // squared
    double std0KaWarmStart[3];  // squared
    WarmStartValues warmStart;
    double kg[3] = {0.0, 0.0, 0.0};
    double ka[3] = {0.0, 0.0, 0.0};
    double ng[3] = {0.0, 0.0, 0.0};
    double na[3] = {0.0, 0.0, 0.0};
    double ombg[3] = {0.0, 0.0, 0.0};
    double ombc[3];
    double tbc[3] = {0.01, 0.0, 0.0};
    bool enableReset = true;
    int32_t numFramesZeroMeas = 10;
    double maxSpeedWhenZeroMeas = 4.0;
    double rotationThreshold = static_cast<double>(0.3491f);
    double highSpeedRotationThreshold = static_cast<double>(6.23f);
    int32_t changpixthrshld = 2;
    int32_t blowupcntr = 150;
    float speedthrshldblowup = 0.5f;
    // The divergence test on a velocity direction that stays put (no keys).
    bool velocityDirectionCheck = false;
    float velocityDirectionCosine = 0.9998477101325989f;
    int32_t velocityDirectionFrames = 10000;
    double accNoiseSqr = 0.1 * 0.1;
    double gyroNoiseSqr = 0.0001;
    double stdPixelNoiseSqr = 6.25e-06;
    int32_t cameraMountingRotation = 90;
    KitString parameterFilePath;
    KitString warmStartFilePath;
    bool augmentOnFirstStablePoint = false;
    // 19 entries of core state, 40 with the calibration estimated (no key).
    int32_t coreStateSize = 19;
    bool multiThreadMode = false;
    bool useCPUAffinity = false;
    int32_t mode = 0;
};

// The largest state the filter's matrices hold, and the base sizes.
constexpr int32_t kMaxStateSize = 300;
constexpr int32_t kFixedCalibrationBase = 19;
constexpr int32_t kEstimatedCalibrationBase = 40;
constexpr int32_t kMaxFeatureSlots = 64;
}
