#pragma once
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitString.h"

// The filter's two reports: the drift report, fed once per camera frame and
// written when the filter core goes (to "SensorFusionLogger.txt" or the
// console), and the one-line "SENSORS_KPI" summary of a frame's step times,
// rebuilt every frame and kept in the core.
namespace VRIX
{
class KitOutputFile;
}

namespace VRIX::SensorFusion
{
// What one camera frame leaves for the drift report.
struct FitFrameRecord
{
    int32_t frameCount;  // the frame clock's count: 0 for the first frame since it (re)started
    int64_t frameTime;   // ns
    double position[3];
    double attitude[3];  // rotation vector
    double accelerometerBias[3];
    double gyroscopeBias[3];
    double gravity[3];
    double accelerometerBiasSigma[3];
    double gyroscopeBiasSigma[3];
    double gravitySigma[3];
    float frameMilliseconds;  // the camera-frame step with its IMU stage
    int32_t stateFeatures;
    int32_t featureTracks;
    int32_t batchRows;
    int32_t steps;
    int32_t resetCount;
};
static_assert(sizeof(FitFrameRecord) == 232);

// One camera frame's timings (float milliseconds; "sum" slots add up several
// calls) and counts, reset at the start of every IMU stage.
struct FrameStats
{
    float gyroscopeSteps;  // sum
    float unused2;
    float accelerometerSteps;  // sum
    float unused4;
    float frameTimeSteps;  // sum
    KitString label;       // always empty
    float stateFeatureTracking;
    float cameraUpdate;  // with the depth-parameter step
    float predictNodeRun;
    float trackTracking;
    float unused11;
    float featurePrediction;
    float frameTotal;  // the camera-frame step with its IMU stage
    float batchMeasurements;
    float featureDetection;
    float imuStage;
    float depthParameterStep;
    float unused18;
    float slotResets;  // sum
    float triangulation;
    float normalEstimation;
    int32_t featureTracks;
    int32_t predictedFeatures;
    int32_t initialisedFeatures;
    int32_t frameNumber;  // -1 from the IMU stage's reset until the frame step writes it
    float cameraPose[12];
    float bodyPose[12];
    KitString anchorText;

    // Every timing and count 0, the texts empty, both poses identity.
    FrameStats();
    // The same at the start of a frame's IMU stage, with the frame number -1.
    void reset();
};

// Where the SENSORS_KPI line is built: a 2,048-byte line buffer, a 32-byte
// time buffer and the line.
struct ScratchBuffers
{
    static constexpr uint64_t kLineBytes = 2048;
    static constexpr uint64_t kTimeBytes = 32;

    ScratchBuffers();
    ~ScratchBuffers();
    ScratchBuffers(const ScratchBuffers&) = delete;
    ScratchBuffers& operator=(const ScratchBuffers&) = delete;

    char* line;
    char* time;
    KitString text;
};

struct SensorsKpiLine
{
    // "SENSORS_KPI: mm:ss.mmm," with the kit's time since load, then the
    // label, the frame's times and counts and the anchor text.
    static void build(ScratchBuffers& scratch, const FrameStats& stats);
    // The same at a given time since load (seconds).
    static void buildAt(ScratchBuffers& scratch, const FrameStats& stats, double secondsSinceLoad);
};

// The drift report. Its operations hold the report's lock, a leaf: under it
// only the console log and the report file are written, which take no lock
// of the kit's.
class FITReport
{
public:
    static constexpr int32_t kReportFile = 1;
    static constexpr int32_t kConsole = 2;

    FITReport();
    // Writes the report, closes its file.
    ~FITReport();
    FITReport(const FITReport&) = delete;
    FITReport& operator=(const FITReport&) = delete;

    // Leaving the report file closes it.
    void setLogTarget(int32_t target);
    int32_t logTarget() const { return m_LogTarget; }
    // While disabled neither the statistics nor the report change.
    void setEnabled(bool enabled);
    bool enabled() const { return m_Enabled; }
    void setRandomSeed(int32_t seed) { m_RandomSeed = seed; }
    int32_t randomSeed() const { return m_RandomSeed; }

    // Takes one camera frame's record (the first one when its frame count is 0).
    void update(const FitFrameRecord& record);
    // Formats the report and logs it at INFO with the tag "FIT", or writes
    // it to "SensorFusionLogger.txt" in the working folder (replaced when
    // opened; the report is dropped when it cannot be).
    void write();

    const KitString& text() const { return m_Text; }
    double positionDrift() const { return m_TSBDrift; }
    double rotationDrift() const { return m_RSBDrift; }
    uint64_t frameCount() const { return m_FrameCount; }
    float frameTimeSum() const { return m_FrameTimeSum; }
    int32_t resetCount() const { return m_ResetCount; }

private:
    // One line into the line buffer (79 characters at most), then into the text.
    void line(bool first, const char* format, ...) __attribute__((format(printf, 3, 4)));

    KitMutex m_Lock;  // guards every field; a leaf
    int32_t m_LogTarget;
    bool m_Enabled;
    int32_t m_RandomSeed;
    char* m_LineBuffer;
    KitString m_Text;
    KitOutputFile* m_File;
    double m_TSBDrift;
    double m_RSBDrift;
    double m_AccelerometerBias[3];
    double m_GyroscopeBias[3];
    double m_Gravity[3];
    uint64_t m_FrameCount;
    float m_FrameTimeSum;
    int32_t m_ResetCount;
    FitFrameRecord m_First;
    FitFrameRecord m_Latest;
};

// The angle between the rotations of two rotation vectors, as the drift
// report measures it (radians): from the skew part of their difference,
// or for a half turn, which has none, from its cosine.
double RotationDriftAngle(const double attitude[3], const double reference[3]);
}
