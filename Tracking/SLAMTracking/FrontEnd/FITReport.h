#pragma once
// The summary of SLAM tracking quality over a session: every frame is
// classified by its tracking quality, losses and the frames until the map
// was initialised are counted and the frame times averaged; destroying the
// report writes the summary lines (to the FIT log file when its target asks)
// and the frame numbers of each class to "FITFrames.txt" in the current
// folder. Records and writes nothing while the FIT settings disable it.
//
// One lock, m_Lock, a leaf: addFrame and write take it, so the frame
// source and the thread that drops the report may differ.
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/SLAMMapper/Hooks/SLAMContexts.h"

namespace VRIX
{
// One frame as the front end reports it.
struct FITFrameRecord
{
    // 0 failed, 1 bad, 2 ok, 3 good, 4 great, 5 approximated, 6 relocated,
    // 7 initialising, anything else other.
    int32_t quality = 0;
    float overallTime = 0;   // seconds
    float trackingTime = 0;  // seconds
    float reprojectionError = 0;
};

class FITReport : public KitRefCounted
{
public:
    enum FrameClass
    {
        kFailed,
        kBad,
        kOk,
        kGood,
        kGreat,
        kApproximated,
        kRelocated,
        kInitializing,
        kOther,
        kClassCount
    };

    // The context (retained) holds the FIT settings the report reads;
    // without one the report stays disabled.
    explicit FITReport(SlamContext* context);
    // Writes the report, then closes the log file.
    ~FITReport() override;

    // frameNumber: the frame's counter; its low 16 bits are kept.
    void addFrame(const FITFrameRecord& record, int64_t frameNumber);
    void write();
    // Opens the log file for writing when enabled and none is open; true
    // when one is open.
    bool openLog();

    // What write formats (empty before it ran).
    KitString text();
    uint64_t frameCount(FrameClass kind);

private:
    bool openLogLocked();
    void appendLine(const char* format, ...) __attribute__((format(printf, 2, 3)));

    SmartPtr<SlamContext> m_Context;
    const FITSettings* m_Settings;
    KitMutex m_Lock;  // guards everything below
    char m_LineBuffer[2048];
    KitString m_Text;
    KitOutputFile* m_LogFile = nullptr;
    uint8_t m_TrackingLost = 0;
    int32_t m_BadTracks = 0;
    int32_t m_GoodTracks = 0;
    int32_t m_GreatTracks = 0;
    int32_t m_FramesToMapInit = 0;
    uint64_t m_TimedFrames = 0;
    float m_TotalTime = 0;
    float m_TotalTrackingTime = 0;
    float m_TotalReprojectionError = 0;
    int32_t m_PreviousQuality = 0;
    int32_t m_CurrentQuality = 0;
    uint8_t m_MapInitialised = 0;
    KitVector<uint16_t> m_Frames[kClassCount];
};
}
