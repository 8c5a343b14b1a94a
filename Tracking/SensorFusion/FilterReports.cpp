/*
 * Turns per-frame timings into one comma-separated text line and gathers the filter's drift,
 * biases and frame times into a closing report. The timing line is built piece by piece in scratch
 * buffers and collected in their text. The report is fed by update, which keeps the latest values
 * and the first frame's attitude as reference, and is composed by write, which sends it to the log
 * or to a file. Its public calls take one lock, and the destructor writes a last report before the
 * file goes.
 */
#include "Tracking/SensorFusion/FilterReports.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/SensorFusion/PoseBlocks.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Platform/Core/PlatformCore.h"

namespace VRIX::SensorFusion
{
namespace
{
constexpr uint64_t kLineBufferBytes = 4096;
// A report line keeps 79 characters.
constexpr size_t kReportLineBytes = 80;

// R(w) = I + (sin t / t)[w]x + ((1 - cos t) / t^2)[w]x^2, row-major; I when
// t^2 is not above 0.
void RotationOf(const double w[3], double r[9])
{
    const double t2 = w[0] * w[0] + w[1] * w[1] + w[2] * w[2];
    std::memset(r, 0, 9 * sizeof(double));
    // The identity is in place before the early return, and the two terms below are added onto it.
    r[0] = r[4] = r[8] = 1.0;
    if (!(t2 > 0.0))
        return;
    const double t = std::sqrt(t2);
    // For w = (0, 0, pi/2) the factors are a = 0.637 and b = 0.405, and the result is a quarter
    // turn about z with r[1] = -1 and r[3] = 1.
    const double a = std::sin(t) / t;
    const double b = (1.0 - std::cos(t)) / t2;
    const double k[9] = {0, -w[2], w[1], w[2], 0, -w[0], -w[1], w[0], 0};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
        {
            double k2 = 0;
            for (int m = 0; m < 3; ++m)
                k2 += k[3 * i + m] * k[3 * m + j];
            r[3 * i + j] += a * k[3 * i + j] + b * k2;
        }
}
}

// The angle of the rotation that leads from the reference to the attitude, in radians. It is found
// by forming the relative matrix and taking the length of its rotation vector, so the order of the
// arguments does not alter the size.
double RotationDriftAngle(const double attitude[3], const double reference[3])
{
    double a[9], b[9], d[9];
    RotationOf(attitude, a);
    RotationOf(reference, b);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
        {
            double sum = 0;
            // The second index pair runs along b's rows, which multiplies by its transpose, the
            // inverse of a rotation. Equal inputs therefore give the identity up to rounding.
            for (int m = 0; m < 3; ++m)
                sum += a[3 * i + m] * b[3 * j + m];
            d[3 * i + j] = sum;
        }
    // The cosine of the angle, from the trace. A quarter turn has trace 1, so z = 0, phi = 1.571
    // and k = 0.785; its skew difference of 2 times k gives 1.571 back.
    const double z = (d[0] + d[4] + d[8] - 1.0) / 2.0;
    double k;
    // 1 - z^2 is the squared sine of the angle, the divisor in k. It vanishes for no turn and for
    // a half turn, which the other branch handles.
    if (1.0 - z * z >= static_cast<double>(1e-20f))
    {
        const double phi = std::acos(z);
        k = phi / (2.0 * std::sin(phi));
    }
    else
    {
        // Rounding can push z slightly past 1 or -1, where acos would return NaN.
        const double phi = z >= -1.0 && z <= 1.0 ? std::acos(z) : 0.0;
        // A half turn leaves no skew part to measure: the angle is the drift.
        if (z < 0.0)
            return std::acos(std::max(z, -1.0));
        // Uses sin(phi)/phi = 1 - phi^2/6 for small angles, so no angle at all gives k = 0.5
        // without dividing by zero.
        k = 0.5 / (1.0 - phi * phi / 6.0);
    }
    const double v[3] = {k * (d[7] - d[5]), k * (d[2] - d[6]), k * (d[3] - d[1])};
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

FrameStats::FrameStats()
    : gyroscopeSteps(0), unused2(0), accelerometerSteps(0), unused4(0), frameTimeSteps(0), stateFeatureTracking(0),
      cameraUpdate(0), predictNodeRun(0), trackTracking(0), unused11(0), featurePrediction(0), frameTotal(0),
      batchMeasurements(0), featureDetection(0), imuStage(0), depthParameterStep(0), unused18(0), slotResets(0),
      triangulation(0), normalEstimation(0), featureTracks(0), predictedFeatures(0), initialisedFeatures(0),
      frameNumber(0)
{
    SetIdentityPose(cameraPose);
    SetIdentityPose(bodyPose);
}

// Assigning a fresh object restores every member, the identity poses included. The frame number
// follows because the constructor leaves it at 0, while -1 marks the reset state.
void FrameStats::reset()
{
    *this = FrameStats();
    frameNumber = -1;
}

ScratchBuffers::ScratchBuffers() : line(new char[kLineBytes]), time(new char[kTimeBytes])
{
    line[0] = '\0';
    time[0] = '\0';
}

ScratchBuffers::~ScratchBuffers()
{
    delete[] line;
    delete[] time;
}

void SensorsKpiLine::build(ScratchBuffers& scratch, const FrameStats& stats)
{
    buildAt(scratch, stats, KitTimestamp::now().secondsSinceLoad());
}

void SensorsKpiLine::buildAt(ScratchBuffers& scratch, const FrameStats& stats, double secondsSinceLoad)
{
    // 125.25 seconds splits into 125 and 0.25 and prints as 02:05.250; 3725.5 prints as 62:05.500.
    // Milliseconds are cut, not rounded, so they stay below 1000.
    double whole = 0.0;
    const double fraction = std::modf(secondsSinceLoad, &whole);
    // Minutes are not wrapped into hours; a time out of range prints as 0.
    const double minutes = std::isfinite(whole) ? whole / 60.0 : 0.0;
    const int32_t m = minutes >= 0 && minutes < 2147483647.0 ? static_cast<int32_t>(minutes) : 0;
    const int32_t s = std::isfinite(whole) ? static_cast<int32_t>(std::fmod(whole, 60.0)) : 0;
    const int32_t ms = std::isfinite(fraction) ? static_cast<int32_t>(fraction * 1000.0) : 0;
    std::snprintf(scratch.time, ScratchBuffers::kTimeBytes, "%02d:%02d.%03d", m, s, ms);

    char* const line = scratch.line;
    const size_t capacity = ScratchBuffers::kLineBytes;
    int written = std::snprintf(line, capacity, "%s: %s,", "SENSORS_KPI", scratch.time);
    // snprintf returns the length the full text would have had, or a negative number on failure.
    // The clamp turns these into the characters really in the buffer, or none. Each piece must be
    // copied into text before the next one reuses the buffer.
    scratch.text.assign(line, static_cast<uint64_t>(std::max(0, std::min<int>(written, capacity - 1))));
    scratch.text.append(stats.label);
    // The order of the columns is that of these arguments, not of the FrameStats members, so
    // moving one shifts the meaning of a column for whoever reads the line.
    written = std::snprintf(line, capacity, "%.2f,%.2f,%.2f,%.2f,%.2f,", stats.accelerometerSteps, stats.unused4,
                            stats.gyroscopeSteps, stats.unused2, stats.frameTimeSteps);
    scratch.text.append(line, static_cast<uint64_t>(std::max(0, std::min<int>(written, capacity - 1))));
    // The last three values are counts printed with %d; the formats and the arguments have to be
    // changed together.
    written = std::snprintf(line, capacity, "%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%d,%d,%d",
                            stats.predictNodeRun, stats.imuStage, stats.featurePrediction, stats.stateFeatureTracking,
                            stats.cameraUpdate, stats.trackTracking, stats.triangulation, stats.batchMeasurements,
                            stats.featureDetection, stats.normalEstimation, stats.frameTotal, stats.featureTracks,
                            stats.predictedFeatures, stats.initialisedFeatures);
    scratch.text.append(line, static_cast<uint64_t>(std::max(0, std::min<int>(written, capacity - 1))));
    scratch.text.append(stats.anchorText);
}

FITReport::FITReport()
    : m_LogTarget(kConsole), m_Enabled(true), m_RandomSeed(100), m_LineBuffer(new char[kLineBufferBytes]),
      m_File(nullptr), m_TSBDrift(0), m_RSBDrift(0), m_AccelerometerBias{}, m_GyroscopeBias{}, m_Gravity{},
      m_FrameCount(0), m_FrameTimeSum(0), m_ResetCount(0)
{
    m_LineBuffer[0] = '\0';
    // A report has 14 lines of at most 79 characters, 1106 in all, which fits the reserved space.
    m_Text.reserve(kLineBufferBytes);
    // Until a record with frame count 0 arrives, the reference attitude is zero, and the drift is
    // measured against the identity.
    std::memset(&m_First, 0, sizeof m_First);
    std::memset(&m_Latest, 0, sizeof m_Latest);
}

FITReport::~FITReport()
{
    // Called without holding the lock, since write takes it itself. The file and line buffer are
    // still needed there, so they are released afterwards.
    write();
    KitOutputFile::destroy(m_File);
    delete[] m_LineBuffer;
}

void FITReport::setEnabled(bool enabled)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    m_Enabled = enabled;
}

void FITReport::setLogTarget(int32_t target)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    // Leaving the file target closes the file at once. Clearing the pointer lets write create one
    // again if the target is switched back.
    if (m_LogTarget == kReportFile && target != kReportFile)
    {
        KitOutputFile::destroy(m_File);
        m_File = nullptr;
    }
    m_LogTarget = target;
}

void FITReport::update(const FitFrameRecord& record)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    if (!m_Enabled)
        return;
    m_Latest = record;
    // Frame 0 sets the reference, and does so before the drift below is computed, so that frame
    // reports no rotation drift beyond rounding.
    if (record.frameCount == 0)
        m_First = record;
    m_RSBDrift = RotationDriftAngle(record.attitude, m_First.attitude);
    // Distance from the origin, not from the first record's position: (3, 4, 0) gives 5.
    m_TSBDrift = std::sqrt(record.position[0] * record.position[0] + record.position[1] * record.position[1] +
                           record.position[2] * record.position[2]);
    std::memcpy(m_AccelerometerBias, record.accelerometerBias, sizeof m_AccelerometerBias);
    std::memcpy(m_GyroscopeBias, record.gyroscopeBias, sizeof m_GyroscopeBias);
    std::memcpy(m_Gravity, record.gravity, sizeof m_Gravity);
    // A zero-based frame number becomes a count, so 99 gives 100. Widening comes before the
    // addition, so the largest 32-bit number does not overflow.
    m_FrameCount = static_cast<uint64_t>(static_cast<int64_t>(record.frameCount) + 1);
    // The one running sum here; the other fields are replaced by each record.
    m_FrameTimeSum += record.frameMilliseconds;
    m_ResetCount = record.resetCount;
}

// Takes no lock of its own: write calls it with the lock held, which also guards the shared line
// buffer and text. The first line replaces the previous report and the others extend it.
void FITReport::line(bool first, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vsnprintf(m_LineBuffer, kReportLineBytes, format, arguments);
    va_end(arguments);
    // A line that would need 95 characters reports 95 but leaves 79 in the buffer, so 79 are
    // taken. The leading newline counts among them, and a formatting error adds nothing.
    const uint64_t length = static_cast<uint64_t>(std::max(0, std::min<int>(written, kReportLineBytes - 1)));
    if (first)
        m_Text.assign(m_LineBuffer, length);
    else
        m_Text.append(m_LineBuffer, length);
}

void FITReport::write()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    if (!m_Enabled)
        return;
    line(true, "\nFIT:(FeatureName=>SensorFusion, TSBDrift=>%0.5f)", m_TSBDrift);
    line(false, "\nFIT:(FeatureName=>SensorFusion, RSBDrift=>%0.5f)", m_RSBDrift);
    line(false, "\nFIT:(FeatureName=>SensorFusion, AccelBias0=>%0.5f)", m_AccelerometerBias[0]);
    line(false, "\nFIT:(FeatureName=>SensorFusion, AccelBias1=>%0.5f)", m_AccelerometerBias[1]);
    line(false, "\nFIT:(FeatureName=>SensorFusion, AccelBias2=>%0.5f)", m_AccelerometerBias[2]);
    line(false, "\nFIT:(FeatureName=>SensorFusion, GyroBias0=>%0.5f)", m_GyroscopeBias[0]);
    line(false, "\nFIT:(FeatureName=>SensorFusion, GyroBias1=>%0.5f)", m_GyroscopeBias[1]);
    line(false, "\nFIT:(FeatureName=>SensorFusion, GyroBias2=>%0.5f)", m_GyroscopeBias[2]);
    // The three GravityBias entries print the gravity vector as the record gave it, with nothing
    // subtracted.
    line(false, "\nFIT:(FeatureName=>SensorFusion, GravityBias0=>%0.5f)", m_Gravity[0]);
    line(false, "\nFIT:(FeatureName=>SensorFusion, GravityBias1=>%0.5f)", m_Gravity[1]);
    line(false, "\nFIT:(FeatureName=>SensorFusion, GravityBias2=>%0.5f)", m_Gravity[2]);
    line(false, "\nFIT:(FeatureName=>SensorFusion, FrameCount=>%lu)", static_cast<unsigned long>(m_FrameCount));
    // Both in single precision: no frame gives the quotient 0/0.
    const float average = m_FrameTimeSum / static_cast<float>(m_FrameCount);
    line(false, "\nFIT:(FeatureName=>SensorFusion, AvgTimeFrameUpdate=>%.2fms)", static_cast<double>(average));
    line(false, "\nFIT:(FeatureName=>SensorFusion, NumResets=>%d)", m_ResetCount);
    if (m_LogTarget != kReportFile)
    {
        PLLog(kPLLogInfo, "FIT", "%s", m_Text.c_str());
        return;
    }
    // The file is created by the first report that needs it and stays open for later ones. If
    // creation yields null, this report is not written and the next call tries again.
    if (m_File == nullptr)
        m_File = StorageManager::instance().createFile(StoragePath("SensorFusionLogger.txt", kStorageFull), 2);
    if (m_File != nullptr)
        m_File->write(m_Text.c_str(), m_Text.length());
}
}
