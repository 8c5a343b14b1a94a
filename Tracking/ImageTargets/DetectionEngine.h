#pragma once
#include <atomic>
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/ImageTargets/DetectionKeypointExtractor.h"
#include "Tracking/ImageTargets/FeatureMatch.h"

// The natural-feature detection engine: which targets of the registered
// detector databases are in a camera frame, and where, with no prior pose.
// One detection picks the pyramid levels of the calibrated size, extracts
// oriented keypoints, matches each against every target's features through
// the shared vocabulary tree, votes per target, and verifies the best-voted
// candidates geometrically with the verifier of their kind. It runs at once
// (detect) or spread over calls under a time budget (detectSliced).
//
// Locking: callers hold lock() around setSlot, detect and detectSliced (the
// detector node takes its frame lock first). Only the abort flag is touched
// from other threads.
namespace VRIX
{
class DetectionEngine;
class DetectorDatabase;
class DetectorTarget;
class VocabularyTree;

// Data-set slot << 20 | the target's index in its database.
using PackedTargetId = uint32_t;
constexpr uint32_t kPackedIndexMask = 0xFFFFF;
inline uint32_t PackedSlot(PackedTargetId id)
{
    return id >> 20;
}
inline uint32_t PackedIndex(PackedTargetId id)
{
    return id & kPackedIndexMask;
}

// The budget of one call: the extractor's budget record (stopwatch started at
// the start of the call, seconds, and the flag that lets the first check
// pass so every call makes progress).
struct BudgetClock : ExtractionBudget
{
    BudgetClock() { force = 1; }
    // Restarts the stopwatch with a new budget and the skip flag set.
    void restart(float budgetSeconds);
    // Skip flag set: cleared, pass. Else false once the budget is spent.
    bool check();
    float elapsed() const { return stopwatch.elapsedSeconds(true); }
    float remaining() const { return seconds - elapsed(); }
};

// Per-feature query time, learnt across frames: the mean of the last ten.
struct QueryTimeEstimator
{
    KitStopwatch stopwatch;
    float sum = 0.0f;
    float ring[10] = {};
    uint32_t position = 0;
    uint32_t fill = 0;
    float carried = 0.0f;

    void record(float seconds);
    float average() const { return fill == 0 ? 0.0f : sum / static_cast<float>(fill); }
};

class CandidateVerifier
{
public:
    enum Verdict : int32_t
    {
        kRejected = 0,
        kAccepted = 1,
        kOutOfTime = 2,
    };
    virtual ~CandidateVerifier() = default;
    virtual int32_t kind() const = 0;
    virtual void reset() { m_Stage = 0; }
    virtual int32_t verify(DetectorTarget& target, BudgetClock& clock) = 0;
    virtual void setEngine(DetectionEngine* engine) { m_Engine = engine; }
    int32_t stage() const { return m_Stage; }

protected:
    // Hands the inliers to the match slot at the target's index in every
    // registered database holding a target of the same identifier (only
    // where that slot exists); the list received in exchange is kept.
    void handOverMatches(const DetectorTarget& target, KitVector<FeatureMatch>& inliers) const;

    DetectionEngine* m_Engine = nullptr;
    int32_t m_Stage = 0;
};

struct DetectionParameters
{
    int32_t minMatches = 20;
    int32_t maxCandidates = 5;
    int32_t minFilteredMatches = 15;
    int32_t minInliers = 13;
    int32_t maxResults = 5;
    float queryRadius = 0.105f;
    int32_t pixelsPerFeature = 200;
    uint64_t maxCycleCalls = 30;
    int32_t thirdLevelMinSize = 500;
    bool groupDuplicates = true;
    float groupRadiusFactor = 0.02f;
};

class DetectionEngine
{
public:
    static constexpr uint32_t kCandidateCapacity = 16;

    explicit DetectionEngine(const DetectionParameters& parameters = DetectionParameters());
    // Forgets the verifiers (their owner destroys them first).
    ~DetectionEngine();
    DetectionEngine(const DetectionEngine&) = delete;
    DetectionEngine& operator=(const DetectionEngine&) = delete;

    // Appends a verifier and tells it the engine; the first of a target's
    // kind serves it.
    void addVerifier(CandidateVerifier* verifier);
    // A database (or null) in a slot: negative does nothing; past the end
    // appends (null slots between). Rebuilds the slot's duplicate groups and
    // resets the cycle and the results.
    void setSlot(DetectorDatabase* database, int32_t index);

    // One detection of the pyramid (levels each half the one before): true
    // when verification ran to its end without abort.
    bool detect(const ImageBuffer* const* levels, int32_t levelCount, const KitVector<PackedTargetId>& excluded,
                BitMask* mask);
    // One step of a time-sliced detection: false when the cycle failed (and
    // was reset), true while it goes on or when it finished.
    bool detectSliced(const ImageBuffer* const* levels, int32_t levelCount, const KitVector<PackedTargetId>& excluded,
                      BitMask* mask, float budgetSeconds);

    // From any thread: one-shot detection stops at the next stage boundary.
    void abort() { m_Abort.store(true, std::memory_order_relaxed); }
    // Drops an abort that no detection took up.
    void clearAbort() { m_Abort.store(false, std::memory_order_relaxed); }
    bool abortRequested() const { return m_Abort.load(std::memory_order_relaxed); }
    KitMutex& lock() { return m_Lock; }

    const DetectionParameters& parameters() const { return m_Parameters; }
    CameraCalibration& calibration() { return m_Calibration; }
    const CameraCalibration& calibration() const { return m_Calibration; }
    VocabularyTree* vocabulary() const { return m_Vocabulary.get(); }
    const KitVector<DetectorDatabase*>& slots() const { return m_Slots; }
    const KitVector<CandidateVerifier*>& verifiers() const { return m_Verifiers; }

    const KitVector<DetectorTarget*>& results() const { return m_Results; }
    float extractionSeconds() const { return m_ExtractionSeconds; }
    float matchingSeconds() const { return m_MatchingSeconds; }
    float verificationSeconds() const { return m_VerificationSeconds; }

    // The stages' data, for the verifiers and tests.
    KitVector<QueryFeature>& features() { return m_Features; }
    KitVector<FeatureMatch>& matches() { return m_Matches; }
    uint32_t candidateCount() const { return m_CandidateCount; }
    const PackedTargetId* candidates() const { return m_Candidates; }
    const KitVector<PackedTargetId>& carryOver() const { return m_CarryOver; }
    const KitVector<uint32_t>& votes(uint32_t slot) const { return m_Votes[slot]; }
    // The duplicate group of each feature of a slot's feature list, -1 none.
    const KitVector<KitVector<int32_t>>& duplicateGroups(uint32_t slot) const { return m_Groups[slot]; }
    int32_t stage() const { return m_Stage; }
    uint64_t cycleCalls() const { return m_CycleCalls; }
    int32_t matchingState() const { return m_MatchingState; }
    uint64_t matchingPosition() const { return m_MatchPosition; }
    int32_t verificationState() const { return m_VerifyState; }
    QueryTimeEstimator& queryTimes() { return m_QueryTimes; }
    BudgetClock& clock() { return m_Clock; }
    NaturalFeatureExtractor& extractor() { return *m_Extractor; }
    // The target of a packed id in its slot's database, or null.
    DetectorTarget* findTarget(PackedTargetId id) const;

    // The stages, public for the tests.
    void matchFeatures(const KitVector<PackedTargetId>& excluded, KitVector<QueryFeature>& features,
                       KitVector<FeatureMatch>& matches, bool sliced);
    void selectCandidates(const KitVector<FeatureMatch>& matches, uint32_t threshold);
    bool verifyCandidates(bool sliced);
    void resetCycle();

    // The calibrated size's level and the two after it (the third only when
    // the larger side reaches thirdLevelMinSize); copy: into the stored
    // levels of a time-sliced cycle. False when no level has that size.
    bool selectLevels(const ImageBuffer* const* levels, int32_t levelCount, bool copy, const ImageBuffer* out[3]);

private:
    void buildDuplicateGroups(uint32_t slot);
    void clearFrame();

    DetectionParameters m_Parameters;
    NaturalFeatureExtractor* m_Extractor;
    IncrementalExtractionState m_ExtractionState;
    int32_t m_Stage = 0;
    uint64_t m_ExtractionCalls = 0;
    uint64_t m_CycleCalls = 0;
    int32_t m_MatchingState = 0;
    uint64_t m_MatchingCalls = 0;
    uint64_t m_MatchPosition = 0;
    QueryTimeEstimator m_QueryTimes;
    int32_t m_VerifyState = 0;
    uint32_t m_VerifySlot = 0;
    uint32_t m_VerifyPosition = 0;
    uint64_t m_VerifyCalls = 0;
    BudgetClock m_Clock;
    ImageBuffer m_Stored[3];
    bool m_StoredPresent[3] = {};
    KitVector<DetectorDatabase*> m_Slots;
    KitVector<KitVector<uint32_t>> m_Votes;
    KitVector<PackedTargetId> m_CarryOver;
    KitVector<QueryFeature> m_Features;
    KitVector<FeatureMatch> m_Matches;
    CameraCalibration m_Calibration;
    uint32_t m_CandidateCount = 0;
    PackedTargetId m_Candidates[kCandidateCapacity] = {};
    KitVector<DetectorTarget*> m_Results;
    float m_ExtractionSeconds = 0.0f;
    float m_MatchingSeconds = 0.0f;
    float m_VerificationSeconds = 0.0f;
    KitVector<KitVector<KitVector<int32_t>>> m_Groups;
    std::atomic<bool> m_Abort{false};
    SmartPtr<VocabularyTree> m_Vocabulary;
    KitMutex m_Lock;
    KitVector<CandidateVerifier*> m_Verifiers;
    // Scratch of the stages.
    KitVector<uint64_t> m_Keys;
    KitVector<float> m_GroupPoints;
};
}
