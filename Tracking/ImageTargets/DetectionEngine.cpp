/*
 * Finds known image targets in a camera frame by running extraction, matching, candidate selection
 * and verification in that order, each stage feeding the next through member lists. detect runs
 * them all in one call, while detectSliced keeps its stage and positions in members and carries on
 * where the last call ran out of time. Both leave accepted targets in m_Results, which stay
 * readable until the next detection starts or a slot changes. Candidates travel as packed ids and
 * are looked up again through findTarget. The caller must hold the engine's lock, since apart from
 * the abort flag this state is unguarded.
 */
#include "Tracking/ImageTargets/DetectionEngine.h"

#include <algorithm>

#include "Tracking/ImageTargets/BuiltInVocabulary.h"
#include "Tracking/ImageTargets/DetectorDatabase.h"
#include "Tracking/ImageTargets/VocabularyTree.h"

namespace VRIX
{
void BudgetClock::restart(float budgetSeconds)
{
    seconds = budgetSeconds;
    force = 1;
    stopwatch.start(true);
}

bool BudgetClock::check()
{
    if (force != 0)
    {
        force = 0;
        return true;
    }
    // Reaching the budget exactly still passes. With 0.005 s, the first check passes whatever the
    // time, and a later one at 0.006 s fails.
    return !(seconds < elapsed());
}

void QueryTimeEstimator::record(float seconds)
{
    // Once ten samples are held, position points at the oldest, so its value leaves the sum before
    // being overwritten. The eleventh sample replaces ring[0] and fill stays 10, which keeps
    // average() a mean over the last ten without adding them up again.
    if (fill == 10)
        sum -= ring[position];
    else
        ++fill;
    ring[position] = seconds;
    sum += seconds;
    position = (position + 1) % 10;
}

void CandidateVerifier::handOverMatches(const DetectorTarget& target, KitVector<FeatureMatch>& inliers) const
{
    if (m_Engine == nullptr)
        return;
    const uint64_t index = target.slot;
    for (DetectorDatabase* database : m_Engine->slots())
    {
        // The index comes from the given target but is applied to every database, so one with
        // fewer match slots must be passed over before indexing.
        if (database == nullptr || index >= database->matchSlots().size())
            continue;
        bool holds = false;
        for (const DetectorTarget* other : database->targets())
        {
            if (other != nullptr && other->identifier.length() == target.identifier.length() &&
                other->identifier == target.identifier)
            {
                holds = true;
                break;
            }
        }
        if (holds)
            inliers.swap(database->matchSlots()[index].matches);
    }
}

DetectionEngine::DetectionEngine(const DetectionParameters& parameters)
    : m_Parameters(parameters), m_Extractor(new NaturalFeatureExtractor())
{
    // m_Candidates is a fixed array of 16 entries, so a larger setting is cut to that size; 40
    // becomes 16.
    if (m_Parameters.maxCandidates > static_cast<int32_t>(kCandidateCapacity))
        m_Parameters.maxCandidates = kCandidateCapacity;
    // A budget so large that it is in effect no limit, in force until the first detectSliced call
    // restarts the clock with a real one.
    m_Clock.seconds = 1e10f;
    m_Clock.force = 1;
    m_Features.reserve(2048);
    m_Extractor->buildTables();
    resetCycle();
    m_Vocabulary = SmartPtr<VocabularyTree>(new VocabularyTree());
    m_Vocabulary->loadBuiltIn(BuiltInVocabulary(), BuiltInVocabularySize());
}

DetectionEngine::~DetectionEngine()
{
    // The list holds plain pointers that the engine does not own; by now the verifiers may already
    // be destroyed, so they are dropped without being touched.
    m_Verifiers.clear();
    delete m_Extractor;
}

void DetectionEngine::addVerifier(CandidateVerifier* verifier)
{
    if (verifier == nullptr)
        return;
    verifier->setEngine(this);
    m_Verifiers.pushBack(verifier);
}

void DetectionEngine::setSlot(DetectorDatabase* database, int32_t index)
{
    if (index < 0)
        return;
    const uint64_t slot = static_cast<uint64_t>(index);
    if (slot >= m_Slots.size())
    {
        // Votes and duplicate groups are indexed by slot number, so they grow together with the
        // slot list.
        if (!m_Slots.resize(slot + 1) || !m_Votes.resize(slot + 1) || !m_Groups.resize(slot + 1))
            return;
    }
    m_Slots[slot] = database;
    if (m_Parameters.groupDuplicates)
    {
        m_Groups[slot].clear();
        if (database != nullptr)
            buildDuplicateGroups(static_cast<uint32_t>(slot));
    }
    // A cycle in progress or a result may point into the database that left
    // (or was replaced): both go whenever a slot changes.
    resetCycle();
    m_Results.reserve(0);
    m_Matches.reserve(0);
    // Candidates are slot and index numbers, not pointers, so old ones could resolve to unrelated
    // targets in the new database.
    m_CandidateCount = 0;
}

DetectorTarget* DetectionEngine::findTarget(PackedTargetId id) const
{
    const uint32_t slot = PackedSlot(id), index = PackedIndex(id);
    if (slot >= m_Slots.size() || m_Slots[slot] == nullptr)
        return nullptr;
    const KitVector<DetectorTarget*>& targets = m_Slots[slot]->slots();
    // The id 0x200003 means slot 2, index 3. Comparing the target's own id as well rejects an
    // entry that sits at that index but carries another id.
    if (index >= targets.size() || targets[index] == nullptr || targets[index]->targetId != id)
        return nullptr;
    return targets[index];
}

// Returns the sliced stages to their start. Results, matches and the stage times are left alone,
// so a cycle that has just finished can reset itself and still be read by the caller.
void DetectionEngine::resetCycle()
{
    m_Stage = 0;
    m_ExtractionState.stage = 0;
    for (LevelExtractionState& level : m_ExtractionState.levels)
    {
        level.stage = LevelExtractionState::kDetect;
        level.nextCorner = 0;
        level.firstOutput = 0;
        level.nextOutput = 0;
    }
    m_ExtractionCalls = 0;
    m_CycleCalls = 0;
    m_MatchingState = 0;
    m_MatchPosition = 0;
    m_MatchingCalls = 0;
    m_VerifyState = 0;
    m_VerifySlot = 0;
    m_VerifyPosition = 0;
    m_VerifyCalls = 0;
}

void DetectionEngine::clearFrame()
{
    m_ExtractionSeconds = m_MatchingSeconds = m_VerificationSeconds = 0.0f;
    m_Matches.reserve(0);
    m_Results.reserve(0);
}

bool DetectionEngine::selectLevels(const ImageBuffer* const* levels, int32_t levelCount, bool copy,
                                   const ImageBuffer* out[3])
{
    out[0] = out[1] = out[2] = nullptr;
    const int32_t width = static_cast<int32_t>(m_Calibration.width);
    const int32_t height = static_cast<int32_t>(m_Calibration.height);
    int32_t first = -1;
    for (int32_t i = 0; i < levelCount && levels != nullptr; ++i)
    {
        if (levels[i] != nullptr && levels[i]->width() == width && levels[i]->height() == height)
        {
            first = i;
            break;
        }
    }
    // An uncalibrated camera, with width or height 0, ends here as well, even if an empty level
    // happened to match.
    if (first < 0 || width <= 0 || height <= 0)
        return false;
    out[0] = levels[first];
    if (first + 1 < levelCount)
        out[1] = levels[first + 1];
    // With the default limit of 500, a 640x480 calibration gets a third level if the pyramid has
    // one, and 480x360 stops at two.
    if (first + 2 < levelCount && std::max(width, height) >= m_Parameters.thirdLevelMinSize)
        out[2] = levels[first + 2];
    if (!copy)
        return true;
    // A sliced cycle reads its images over several calls, so it works on copies and does not
    // depend on the caller's pyramid staying unchanged. A level that fails to copy counts as
    // absent; only losing the first one fails the selection.
    for (int i = 0; i < 3; ++i)
    {
        m_StoredPresent[i] = out[i] != nullptr && m_Stored[i].assign(*out[i]);
        if (!m_StoredPresent[i])
            m_Stored[i].release();
        out[i] = m_StoredPresent[i] ? &m_Stored[i] : nullptr;
    }
    return out[0] != nullptr;
}

bool DetectionEngine::detect(const ImageBuffer* const* levels, int32_t levelCount,
                             const KitVector<PackedTargetId>& excluded, BitMask* mask)
{
    clearFrame();
    // Reading the flag also clears it, so one abort stops one detection. An abort raised before
    // detect starts is taken up by the first check.
    auto aborted = [this]() { return m_Abort.exchange(false, std::memory_order_relaxed); };
    if (aborted() || m_Slots.empty())
        return false;
    const ImageBuffer* chosen[3];
    if (!selectLevels(levels, levelCount, false, chosen))
        return false;

    KitStopwatch watch;
    watch.start(true);
    m_Features.reserve(0);
    m_Extractor->extractFrameKeypoints(chosen[0], chosen[1], chosen[2], mask, m_Features, nullptr);
    watch.stop();
    m_ExtractionSeconds += watch.elapsedSeconds();
    if (m_Features.size() < static_cast<uint64_t>(m_Parameters.minMatches))
        return false;

    if (aborted())
        return false;
    watch.start(true);
    matchFeatures(excluded, m_Features, m_Matches, false);
    watch.stop();
    m_MatchingSeconds = watch.elapsedSeconds();
    if (m_Matches.size() < static_cast<uint64_t>(m_Parameters.minMatches))
        return false;

    if (aborted())
        return false;
    selectCandidates(m_Matches, static_cast<uint32_t>(m_Parameters.minMatches));

    if (aborted())
        return false;
    verifyCandidates(false);
    // An abort that arrives during verification makes the call return false, although m_Results
    // may already hold targets.
    return !aborted();
}

bool DetectionEngine::detectSliced(const ImageBuffer* const* levels, int32_t levelCount,
                                   const KitVector<PackedTargetId>& excluded, BitMask* mask, float budgetSeconds)
{
    // Limits how long a cycle may work on one old frame: with the default of 30, the 31st call
    // drops it and starts again from the images passed now, counting as call 1.
    if (++m_CycleCalls > m_Parameters.maxCycleCalls)
    {
        resetCycle();
        clearFrame();
        m_CycleCalls = 1;
    }
    else if (m_Stage == 0)
        clearFrame();
    // One clock serves every stage reached in this call, so time spent extracting is no longer
    // available for verification.
    m_Clock.restart(budgetSeconds);
    if (m_Slots.empty())
        return false;

    if (m_Stage == 0)
    {
        const ImageBuffer* chosen[3];
        if (!selectLevels(levels, levelCount, true, chosen))
        {
            resetCycle();
            return false;
        }
        m_Features.reserve(0);
        m_Stage = 1;
    }
    // The stages are separate tests and not an else chain, so a call that finishes one goes
    // straight on to the next.
    if (m_Stage == 1)
    {
        const int32_t area = m_Stored[0].width() * m_Stored[0].height();
        // For a 640x480 level and the default of 200 this is 307200 / 200 = 1536; a setting of 0
        // or less passes 0 and avoids the division.
        const int32_t budget = m_Parameters.pixelsPerFeature > 0 ? area / m_Parameters.pixelsPerFeature : 0;
        KitStopwatch watch;
        watch.start(true);
        const bool done = m_Extractor->extractFrameKeypointsIncremental(
            &m_Stored[0], m_StoredPresent[1] ? &m_Stored[1] : nullptr, m_StoredPresent[2] ? &m_Stored[2] : nullptr,
            mask, budget, m_Features, m_ExtractionState, m_Clock);
        watch.stop();
        m_ExtractionSeconds += watch.elapsedSeconds();
        ++m_ExtractionCalls;
        if (!done)
            return true;
        if (m_Features.size() < static_cast<uint64_t>(m_Parameters.minMatches))
        {
            m_Stage = 6;
            resetCycle();
            return false;
        }
        m_Stage = 2;
    }
    if (m_Stage == 2)
    {
        KitStopwatch watch;
        watch.start(true);
        matchFeatures(excluded, m_Features, m_Matches, true);
        watch.stop();
        m_MatchingSeconds += watch.elapsedSeconds();
        // Matching is finished only in state 2; until then the stage stays at 2 and the next call
        // resumes it.
        if (m_MatchingState != 2)
            return true;
        m_Stage = 3;
        if (m_Matches.size() < static_cast<uint64_t>(m_Parameters.minMatches))
        {
            resetCycle();
            return false;
        }
    }
    if (m_Stage == 3)
    {
        selectCandidates(m_Matches, static_cast<uint32_t>(m_Parameters.minMatches));
        m_Stage = 4;
    }
    if (m_Stage == 4)
    {
        verifyCandidates(true);
        if (m_VerifyState == 2)
        {
            m_Stage = 6;
            resetCycle();
        }
    }
    // True covers both a cycle still running and one that has just finished. They differ in
    // stage(), which is back at 0 after the finish.
    return true;
}

bool DetectionEngine::verifyCandidates(bool sliced)
{
    KitStopwatch watch;
    watch.start(true);
    BudgetClock unlimited;
    // One-shot verification uses its own clock, so a budget left over from a sliced call cannot
    // cut it short.
    BudgetClock& clock = sliced ? m_Clock : unlimited;
    if (!sliced)
    {
        m_VerifySlot = 0;
        m_VerifyPosition = 0;
    }
    bool finished = true;
    bool full = m_Results.size() >= static_cast<uint64_t>(m_Parameters.maxResults);
    if (sliced && m_VerifyState == 2)
        full = true;
    for (uint32_t s = m_VerifySlot; s < m_Slots.size() && !full && finished; ++s)
    {
        if (m_Slots[s] == nullptr)
            continue;
        // The saved position applies only to the slot where the last call stopped; every later
        // slot must go through the candidates from the first one.
        if (s != m_VerifySlot)
            m_VerifyPosition = 0;
        m_VerifySlot = s;
        // When a sliced run resumes, the verifiers are not reset, because one of them may be
        // partway through a candidate.
        if (!sliced || m_VerifyState == 0)
        {
            m_VerifyState = 1;
            for (CandidateVerifier* v : m_Verifiers)
                v->reset();
        }
        for (uint32_t i = m_VerifyPosition; i < m_CandidateCount; ++i)
        {
            m_VerifyPosition = i;
            const PackedTargetId id = m_Candidates[i];
            // Candidates are handled slot by slot, not strictly in list order: with candidates
            // from slots 1, 0, 1, the middle one is verified first.
            if (PackedSlot(id) != s)
                continue;
            DetectorTarget* target = findTarget(id);
            if (target == nullptr)
                continue;
            const int32_t kind = target->verifierKind();
            CandidateVerifier* verifier = nullptr;
            for (CandidateVerifier* v : m_Verifiers)
            {
                if (v->kind() == kind)
                {
                    verifier = v;
                    break;
                }
            }
            if (verifier == nullptr)
                continue;
            const int32_t verdict = verifier->verify(*target, clock);
            // m_VerifyPosition still names this candidate and the verifiers keep their progress,
            // so the next sliced call takes it up again.
            if (verdict == CandidateVerifier::kOutOfTime)
            {
                finished = false;
                break;
            }
            if (verdict == CandidateVerifier::kAccepted)
                m_Results.pushBack(target);
            // Verifiers are shared by all candidates, so after a verdict their stage must be
            // cleared before the next target.
            for (CandidateVerifier* v : m_Verifiers)
                v->reset();
            if (m_Results.size() >= static_cast<uint64_t>(m_Parameters.maxResults))
            {
                full = true;
                break;
            }
        }
        if (finished && !full)
            m_VerifyPosition = m_CandidateCount;
    }
    if (sliced)
    {
        ++m_VerifyCalls;
        // Reaching maxResults ends the work as surely as running out of candidates does; state 2
        // tells detectSliced to close the cycle.
        if (finished || full)
            m_VerifyState = 2;
    }
    watch.stop();
    m_VerificationSeconds += watch.elapsedSeconds();
    return finished || full;
}
}
