/*
 * Stores one frame's records under a lock and turns them into CSV lines for files and the console.
 * The setters only keep what they are given; writeLine() then formats it into the front-end line
 * and, with the extended option, a second line. Lines grow piece by piece through
 * appendFormatted() and appendPose(), which share m_Buffer, so the line lock must be held around
 * both. Files are opened by openFiles() or by the first line that goes to them, and after
 * closeFiles() a later line creates them again.
 */
#include "Tracking/SLAMTracking/FrontEnd/FrontEndKPILogger.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Tracking/Base/KitTime.h"
#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/SLAMTracking/FrontEnd/LogLineFormat.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/SLAMTracking/FrontEnd/SLAMTrackingResult.h"

namespace VRIX
{
namespace
{
const KPISettings kDisabledKPI{};

// Milliseconds of a time word or time in seconds, as the extended line
// prints them.
double Ms(float seconds)
{
    // The product is taken in single precision and then widened for printf: 0.5 s prints as 500.
    return static_cast<double>(seconds * 1000.0f);
}
}

const char FrontEndKPILogger::kHeader[] =
    "timeStamp, frameIdx, poseT0, poseT1, poseT2, poseR0, poseR1, poseR2, state, timeOverall,timeMapTracking, "
    "reprojErrPixMapTracking, timeRelocateSBI, timeRelocateFeatures, timeImagePointTracking, timeKeyframeCreation, "
    "numKeyframes, numMappoints\n";

// m_Settings points into the context's configuration, which m_Context keeps alive, so a setting
// changed there counts from the next call on.
FrontEndKPILogger::FrontEndKPILogger(SlamContext* context)
    : m_Context(context), m_Settings(context != nullptr ? &context->configuration().kpi : &kDisabledKPI)
{
    m_Buffer[0] = '\0';
    m_LineFE.reserve(4096);
}

FrontEndKPILogger::~FrontEndKPILogger()
{
    closeFiles();
}

void FrontEndKPILogger::setExternalPose(const float pose[12], int32_t status)
{
    if (!enabled())
        return;
    // Pose, status and flag change under one lock, so writeLine() can't pair a new status with an
    // old pose.
    KitLockGuard<KitMutex> guard(m_LineLock);
    std::memcpy(m_ExternalPose, pose, sizeof(m_ExternalPose));
    m_ExternalStatus = status;
    m_ExternalFresh = true;
}

void FrontEndKPILogger::setFrameRecord(const KPIFrameRecord& record)
{
    if (!enabled())
        return;
    KitLockGuard<KitMutex> guard(m_LineLock);
    m_Frame = record;
}

void FrontEndKPILogger::setTimingRecord(const KPITimingRecord& record)
{
    if (!enabled())
        return;
    KitLockGuard<KitMutex> guard(m_LineLock);
    m_Timing = record;
}

void FrontEndKPILogger::formatTimeStamp(double secondsSinceLoad, char out[32])
{
    // 125.25 s gives whole 125 and fraction 0.25, printed as 02:05.250. The fraction is cut, not
    // rounded, so the milliseconds never reach 1000.
    const double whole = std::floor(secondsSinceLoad);
    const double fraction = secondsSinceLoad - whole;
    snprintf(out, 32, "%02d:%02d.%03d", static_cast<int>(whole / 60), static_cast<int>(std::fmod(whole, 60)),
             static_cast<int>(fraction * 1000));
}

void FrontEndKPILogger::appendFormatted(KitString& line, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    AppendFormattedV(line, m_Buffer, sizeof(m_Buffer), format, arguments);
    va_end(arguments);
}

void FrontEndKPILogger::appendPose(KitString& line, const float pose[12])
{
    // Six columns, each led by its comma: the translation, then the rotation as axis times angle,
    // which packs the matrix into three numbers.
    float axis[3];
    float angle = 0;
    RotationToAxisAngle(pose, axis, angle);
    appendFormatted(line, ",%f,%f,%f,%f,%f,%f", pose[9], pose[10], pose[11], axis[0] * angle, axis[1] * angle,
                    axis[2] * angle);
}

void FrontEndKPILogger::writeLine(const SLAMTrackingResult& frameResult)
{
    if (!enabled())
        return;
    KitLockGuard<KitMutex> guard(m_LineLock);
    char stamp[32];
    formatTimeStamp(KitTimestamp::now().secondsSinceLoad(), stamp);

    const KPIFrameRecord& f = m_Frame;
    m_LineFE = "";
    appendFormatted(m_LineFE, "%s,%d", stamp, frameResult.frameCounter);
    appendPose(m_LineFE, f.framePose);
    appendFormatted(m_LineFE, ",%i,%f,%f,%f,%f,%f,%f,%f,%lu,%lu", f.state, f.timeOverall, f.timeMapTracking,
                    f.levelReprojectionError, f.timeRelocateSBI, f.timeRelocateFeatures, f.timeImagePointTracking,
                    f.timeKeyframeCreation, static_cast<unsigned long>(f.numKeyframes),
                    static_cast<unsigned long>(f.numMappoints));
    const bool toFiles = (m_Settings->outputBits & KPISettings::kToFiles) != 0;
    const bool toConsole = (m_Settings->outputBits & KPISettings::kToConsole) != 0;
    // With the extended option on, openFilesLocked() is true only when both files are open, so
    // this line reaches its file only then. The console does not depend on it.
    if (toFiles && openFilesLocked())
        m_FileFE->printf("%s\n", m_LineFE.c_str());
    if (toConsole)
        PLLog(kPLLogInfo, "SLAM_KPI_FE", "%s", m_LineFE.c_str());

    if (m_Settings->extended == 0)
        return;
    const KPITimingRecord::Word* w = m_Timing.words;
    m_LineExt = "";
    // Times are in milliseconds here, while the front-end line prints seconds. The union member
    // read for each word has to agree with isInteger() and with its format letter.
    appendFormatted(m_LineExt,
                    "%i,%i,%.2f,%f,%f,%f,%f,%f,%f,%f,%i,%i,%f,%f,%f,%f,%f,%i,%f,%i,%i,%i,%i,%i,%i,%f,%f,%f,%f,%f,%f,%f,"
                    "%f,%f,%f,%f,%f,%f,%f,%f,%f,%d,%f,%f,%f,%f,%f,%f,%f",
                    frameResult.frameCounter, f.state, f.reprojectionError, Ms(f.timeMapTracking), Ms(w[0].f),
                    Ms(w[5].f), Ms(w[4].f), Ms(w[3].f), Ms(w[1].f), Ms(w[2].f), w[6].i, w[7].i, Ms(w[9].f),
                    Ms(f.timeRelocateSBI), Ms(f.timeRelocateFeatures), Ms(f.timeKeyframeCreation),
                    Ms(f.timeImagePointTracking), w[8].i, Ms(w[10].f), w[11].i, w[12].i, w[13].i, w[16].i, w[15].i,
                    w[14].i, Ms(w[17].f), Ms(w[18].f), Ms(w[19].f), Ms(w[20].f), Ms(w[21].f), Ms(w[22].f),
                    Ms(w[23].f), Ms(w[24].f), Ms(w[25].f), Ms(w[26].f), Ms(w[27].f), Ms(w[28].f), Ms(w[29].f),
                    Ms(w[30].f), Ms(w[31].f), Ms(w[32].f), w[33].i, double(w[34].f), double(w[35].f),
                    double(w[36].f), Ms(w[37].f), Ms(w[38].f), Ms(w[39].f), Ms(w[40].f));
    if (m_ExternalFresh)
    {
        appendPose(m_LineExt, m_ExternalPose);
        appendFormatted(m_LineExt, ",%d", m_ExternalStatus);
    }
    else
    {
        // Seven zeros stand for the six pose columns and the status, so the column count stays the
        // same without an external pose.
        m_LineExt.append(",0,0,0,0,0,0,0", 14);
    }
    // An external pose serves one extended line; the next line needs a new setExternalPose().
    m_ExternalFresh = false;
    appendPose(m_LineExt, m_Timing.priorPose);
    if (toFiles && openFilesLocked())
        m_FileExt->printf("%s\n", m_LineExt.c_str());
    if (toConsole)
        PLLog(kPLLogInfo, "SLAM_KPI_EXT_FE", "%s", m_LineExt.c_str());
}

bool FrontEndKPILogger::openFiles()
{
    if (!enabled())
        return false;
    KitLockGuard<KitMutex> guard(m_LineLock);
    return openFilesLocked();
}

bool FrontEndKPILogger::openFilesLocked()
{
    if (!enabled())
        return false;
    KitLockGuard<KitMutex> guard(m_FileLock);
    if (m_FileFE == nullptr)
    {
        m_FileFE = StorageManager::instance().createFile(m_Settings->frontEndFile, 2);
        // A newly created file gets its header at once, without the string's closing null.
        if (m_FileFE != nullptr)
            m_FileFE->write(kHeader, sizeof(kHeader) - 1);
    }
    const bool extended = m_Settings->extended != 0;
    if (extended && m_FileExt == nullptr)
        m_FileExt = StorageManager::instance().createFile(m_Settings->frontEndExtFile, 2);
    return m_FileFE != nullptr && (!extended || m_FileExt != nullptr);
}

void FrontEndKPILogger::closeFiles()
{
    // The same lock order as in writeLine(), so the two can't block each other.
    KitLockGuard<KitMutex> guard(m_LineLock);
    KitLockGuard<KitMutex> files(m_FileLock);
    if (m_FileFE != nullptr)
        KitOutputFile::destroy(m_FileFE);
    if (m_FileExt != nullptr)
        KitOutputFile::destroy(m_FileExt);
    m_FileFE = nullptr;
    m_FileExt = nullptr;
}

KitString FrontEndKPILogger::lastLine()
{
    KitLockGuard<KitMutex> guard(m_LineLock);
    // The returned string is built before the guard lets go of the lock.
    return m_LineFE;
}

KitString FrontEndKPILogger::lastExtendedLine()
{
    KitLockGuard<KitMutex> guard(m_LineLock);
    return m_LineExt;
}
}
