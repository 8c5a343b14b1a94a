/*
 * Sorts incoming frame records into per-class lists and running totals, then turns them into text
 * when the report is written or destroyed. Public entry points that touch the shared state take
 * the lock themselves, while the private helpers rely on the caller already holding it. Frame
 * numbers go to a separate file, whatever the log target is.
 */
#include "Tracking/SLAMTracking/FrontEnd/FITReport.h"

#include <cstdarg>
#include <cstdio>

#include "Tracking/SLAMTracking/FrontEnd/LogLineFormat.h"

namespace VRIX
{
namespace
{
const FITSettings kDisabledFIT{};

// Indexed by FrameClass, so the order must follow that enum; each heading consumes one unsigned
// long, the class's frame count.
constexpr const char* kFrameHeadings[FITReport::kClassCount] = {
    "Failed frames (%lu):\n",          "\n\nBad frames (%lu):\n",          "\n\nOk frames (%lu):\n",
    "\n\nGood frames (%lu):\n",        "\n\nGreat frames (%lu):\n",        "\n\nApproximated frames (%lu):\n",
    "\n\nRelocated frames (%lu):\n",   "\n\nInitializing frames (%lu):\n", "\n\nOther frames (%lu):\n",
};

float Average(float sum, uint64_t count)
{
    return count == 0 ? sum : sum / static_cast<float>(count);
}
}

// The settings pointer refers into the context's configuration, which the retained context keeps
// alive; the static fallback keeps the pointer non-null without a context.
FITReport::FITReport(SlamContext* context)
    : m_Context(context), m_Settings(context != nullptr ? &context->configuration().fit : &kDisabledFIT)
{
    m_LineBuffer[0] = '\0';
    m_Text.reserve(4096);
    for (KitVector<uint16_t>& frames : m_Frames)
        frames.reserve(2048);
}

FITReport::~FITReport()
{
    // Must precede the guard below, because write takes m_Lock itself.
    write();
    KitLockGuard<KitMutex> guard(m_Lock);
    if (m_LogFile != nullptr)
        KitOutputFile::destroy(m_LogFile);
    m_LogFile = nullptr;
}

void FITReport::addFrame(const FITFrameRecord& record, int64_t frameNumber)
{
    if (m_Settings->enabled == 0)
        return;
    KitLockGuard<KitMutex> guard(m_Lock);
    m_PreviousQuality = m_CurrentQuality;
    m_CurrentQuality = record.quality;
    if (m_MapInitialised == 0)
    {
        // Counts leading frames while quality stays 0, then latches: qualities 0, 0, 2 leave the
        // count at 2, and later failures don't add to it.
        if (m_PreviousQuality != 0 || m_CurrentQuality != 0)
            m_MapInitialised = 1;
        else
            ++m_FramesToMapInit;
    }
    // Numbers wrap at 65536, so frame 65537 is listed as 1.
    const uint16_t number = static_cast<uint16_t>(frameNumber & 0xFFFF);
    // A loss is a drop to 0 from quality 1 to 4: 3 then 0 sets the flag, 6 then 0 doesn't, though
    // both list the frame as failed.
    const bool justLost = m_CurrentQuality == 0 && m_PreviousQuality >= 1 && m_PreviousQuality <= 4;
    if (justLost)
    {
        m_TrackingLost = 1;
        m_Frames[kFailed].pushBack(number);
    }
    else
    {
        // Negative or too large qualities fall into kOther, keeping the array index in range.
        const int32_t kind = m_CurrentQuality >= 0 && m_CurrentQuality < kOther ? m_CurrentQuality : kOther;
        m_Frames[kind].pushBack(number);
        m_BadTracks += kind == kBad ? 1 : 0;
        m_GoodTracks += kind == kGood ? 1 : 0;
        m_GreatTracks += kind == kGreat ? 1 : 0;
    }
    // Untimed frames are left out of the error sum too, since all three averages share one
    // divisor.
    if (record.overallTime > 0 && record.trackingTime > 0)
    {
        ++m_TimedFrames;
        m_TotalTime += record.overallTime;
        m_TotalTrackingTime += record.trackingTime;
        m_TotalReprojectionError += record.reprojectionError;
    }
}

// Call with m_Lock held: the line buffer and the text are shared.
void FITReport::appendLine(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    AppendFormattedV(m_Text, m_LineBuffer, sizeof(m_LineBuffer), format, arguments);
    va_end(arguments);
}

void FITReport::write()
{
    if (m_Settings->enabled == 0)
        return;
    KitLockGuard<KitMutex> guard(m_Lock);
    m_Text = "";
    appendLine("\nFIT:(FeatureName=>SLAM, TrackingLost=>%d)", m_TrackingLost);
    appendLine("\nFIT:(FeatureName=>SLAM, BadTracks=>%d)", m_BadTracks);
    appendLine("\nFIT:(FeatureName=>SLAM, GoodTracks=>%d)", m_GoodTracks);
    appendLine("\nFIT:(FeatureName=>SLAM, GreatTracks=>%d)", m_GreatTracks);
    appendLine("\nFIT:(FeatureName=>SLAM, NumFramesToMapInit=>%d)", m_FramesToMapInit);
    // Seconds become milliseconds: frames of 0.01 and 0.02 average to 15. Without timed frames the
    // zero total is printed, avoiding a division by zero.
    appendLine("\nFIT:(FeatureName=>SLAM, AvgTimeOverall=>%f)",
               m_TimedFrames == 0 ? m_TotalTime : m_TotalTime * 1000.0f / static_cast<float>(m_TimedFrames));
    appendLine("\nFIT:(FeatureName=>SLAM, AvgTimeTracking=>%f)",
               m_TimedFrames == 0 ? m_TotalTrackingTime
                                  : m_TotalTrackingTime * 1000.0f / static_cast<float>(m_TimedFrames));
    appendLine("\nFIT:(FeatureName=>SLAM, AvgReprojErr=>%f)", Average(m_TotalReprojectionError, m_TimedFrames));

    if (m_Settings->logTarget == 1 && openLogLocked())
        m_LogFile->writeString(m_Text);

    KitOutputFile* frames = StorageManager::instance().createFile(StoragePath("FITFrames.txt", kStorageFull), 2);
    if (frames == nullptr)
        return;
    for (int kind = 0; kind < kClassCount; ++kind)
    {
        frames->printf(kFrameHeadings[kind], static_cast<unsigned long>(m_Frames[kind].size()));
        for (uint16_t number : m_Frames[kind])
            frames->printf("%d ", number);
    }
    KitOutputFile::destroy(frames);
}

bool FITReport::openLog()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return openLogLocked();
}

bool FITReport::openLogLocked()
{
    // A failed creation leaves the pointer null, so the next call tries again.
    if (m_Settings->enabled != 0 && m_LogFile == nullptr)
        m_LogFile = StorageManager::instance().createFile(m_Settings->logFile, 2);
    return m_LogFile != nullptr;
}

KitString FITReport::text()
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Text;
}

uint64_t FITReport::frameCount(FrameClass kind)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Frames[kind].size();
}
}
