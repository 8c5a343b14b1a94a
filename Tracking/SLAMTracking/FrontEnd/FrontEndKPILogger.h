#pragma once
// One line of key performance indicators per front-end frame: a CSV file
// with a header, an optional headerless extended file, and the same lines
// on the console under "SLAM_KPI_FE" and "SLAM_KPI_EXT_FE". The front end
// stores the frame's records, then asks for the line. Does nothing while
// the KPI settings disable it.
//
// Lock order: m_LineLock -> m_FileLock. The stores, the writing and the
// closing hold the line lock, so one frame's records never mix with a line
// being written from another thread; the files are opened under the file
// lock, taken inside the line lock, never the other way round.
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/SLAMMapper/Hooks/SLAMContexts.h"

namespace VRIX
{
class SLAMTrackingResult;

// The frame's pose, state and times (seconds; the level error in pixels,
// 1e9 without a tracking level) and the map's counts.
struct KPIFrameRecord
{
    int32_t state = 0;
    float reprojectionError = 0;
    float framePose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    float timeOverall = 0;
    float timeMapTracking = 0;
    float levelReprojectionError = 0;
    float timeRelocateSBI = 0;
    float timeRelocateFeatures = 0;
    float timeImagePointTracking = 0;
    float timeKeyframeCreation = 0;
    uint64_t numKeyframes = 0;
    uint64_t numMappoints = 0;
};

// The prior pose and the 41 timing words of the extended line: words 6, 7,
// 8, 11-16 and 33 are integers, the others floats (seconds where the line
// prints them in milliseconds).
struct KPITimingRecord
{
    static constexpr int kWords = 41;
    union Word
    {
        float f;
        int32_t i;
    };
    static bool isInteger(int word)
    {
        return (word >= 6 && word <= 8) || (word >= 11 && word <= 16) || word == 33;
    }
    float priorPose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    Word words[kWords] = {};
};

class FrontEndKPILogger : public KitRefCounted
{
public:
    static constexpr int kBufferSize = 2048;
    // The front-end file's header, 242 bytes.
    static const char kHeader[];

    // The context (retained) holds the KPI settings; without one the
    // logger stays disabled.
    explicit FrontEndKPILogger(SlamContext* context);
    ~FrontEndKPILogger() override;

    void setExternalPose(const float pose[12], int32_t status);
    void setFrameRecord(const KPIFrameRecord& record);
    void setTimingRecord(const KPITimingRecord& record);
    // This frame's lines; only the result's frame counter is read.
    void writeLine(const SLAMTrackingResult& frameResult);
    // Opens what is closed; true when the front-end file, and with the
    // extended option the extended file, are open.
    bool openFiles();
    // Closes both files (also while disabled); the next line opens them
    // again.
    void closeFiles();

    // "%02d:%02d.%03d" of minutes (not wrapped into hours), seconds and
    // milliseconds since the kit's load.
    static void formatTimeStamp(double secondsSinceLoad, char out[32]);
    // The last lines formatted (for the console's readers and tests).
    KitString lastLine();
    KitString lastExtendedLine();

private:
    bool enabled() const { return m_Settings->enabled != 0; }
    bool openFilesLocked();
    // Formats within the buffer (cut, never overrun) and appends to line.
    void appendFormatted(KitString& line, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void appendPose(KitString& line, const float pose[12]);

    SmartPtr<SlamContext> m_Context;
    const KPISettings* m_Settings;
    KitMutex m_LineLock;  // guards every field below but the files
    KitMutex m_FileLock;  // guards m_FileFE and m_FileExt; inside m_LineLock
    float m_ExternalPose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    int32_t m_ExternalStatus = 0;
    bool m_ExternalFresh = false;
    char m_Buffer[kBufferSize];
    KitString m_LineFE;
    KitString m_LineExt;
    KitOutputFile* m_FileFE = nullptr;
    KitOutputFile* m_FileExt = nullptr;
    KPIFrameRecord m_Frame;
    KPITimingRecord m_Timing;
};
}
