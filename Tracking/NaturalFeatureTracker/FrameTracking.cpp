// One camera frame through the tracker: which targets are tracked and with
// how many features, the per-target step with its coasting, loss and
// smoothing, the recovery hand-back and the frame's timings.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Platform/ImagePrimitives/KeypointPrimitives.h"
#include "Tracking/Base/KitMetrics.h"
#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/Geometry/TargetOutline.h"
#include "Tracking/Graph/CameraFrameData.h"
#include "Tracking/NaturalFeatureTracker/FrameTracker.h"
#include "Tracking/NaturalFeatureTracker/TrackerDataSet.h"
#include "Tracking/NaturalFeatureTracker/TrackerRecords.h"
#include "Tracking/NaturalFeatureTracker/TrackingPublication.h"
#include "Tracking/NaturalFeatureTracker/TrackingTarget.h"

namespace VRIX
{
using NaturalFeatures::FramePyramid;
using NaturalFeatures::TargetTrackingState;
using NaturalFeatures::TrackingCore;

namespace
{
// The name stored beside each hypothesis that this tracker hands back to a target. It is built
// once, on first use, and returned by reference.
const KitString& TrackerSource()
{
    static const KitString name("Tracker");
    return name;
}

// The hypotheses handed to the target since its last step become its
// state's.
void TakePriors(TrackedTargetBase& target, TargetTrackingState& state)
{
    // Appended in the order they were handed over, so the newest ends up last, which is the one
    // trackTarget makes current.
    for (uint64_t i = 0; i < target.priorCount(); ++i)
        state.addHypothesis(target.prior(i).pose, target.prior(i).source);
    // Without this the same poses would be handed over again in the next frame.
    target.clearPriors();
    // The node's one-shot dense-search request goes with them.
    if (target.denseSearchLevel() >= 0)
    {
        // A negative level means no request. The -1 written back below makes the request good for
        // one frame only.
        state.denseRequest = 1;
        state.denseLevel = target.denseSearchLevel();
        target.requestDenseSearch(-1);
    }
}

// Every step empties its state's hypotheses, so a state still holding some
// after the frame's steps was not tried (disabled, or past the cap): they
// were this frame's and are dropped, or a target handed a pose every frame
// but never tried would gather one more each frame without end.
template<class Target>
void DropUntried(const KitVector<Target*>& targets)
{
    for (Target* target : targets)
        if (!target->trackingState().hypotheses.empty())
            target->trackingState().clearHypotheses();
}

// Counts the [0] lists, so it gives last frame's number only while trackFrame has not yet swapped
// the lists.
template<class Target>
uint64_t CountTracked(const KitVector<TrackingTargetSet*>& sets, KitVector<Target*> (TrackingTargetSet::*lists)[2])
{
    uint64_t count = 0;
    for (TrackingTargetSet* set : sets)
        if (set != nullptr)
            count += (set->*lists)[0].size();
    return count;
}

// Finds the tracker's own record for a target the core reports, matching by key because the core's
// pointer is of another type. The first match in slot order wins. On a null return, found is left
// as the caller set it.
template<class Target>
TrackingTargetSet* SetHolding(const KitVector<TrackingTargetSet*>& sets, KitVector<Target*> TrackingTargetSet::*all,
                              const KitByteArray& key, Target*& found)
{
    for (TrackingTargetSet* set : sets)
    {
        if (set == nullptr)
            continue;
        for (Target* target : set->*all)
            if (target->key() == key)
            {
                found = target;
                return set;
            }
    }
    return nullptr;
}
}

bool FrameTracker::trackFrame(const CameraFrameData& frame, BitMask* mask, int32_t maxTracked)
{
    // The view is a member, not a local, because prepareFrame stores its address in the core, the
    // search context and the edgel tracker. It holds pointers to the frame's level images and
    // copies no pixels.
    FramePyramid& view = m_FrameView;
    const int32_t count = frame.levelCount() < FramePyramid::kMaxLevels ? frame.levelCount() : FramePyramid::kMaxLevels;
    // Clamped to 0..8, so the loop below can't write past the view's level array.
    view.levelCount = count < 0 ? 0 : count;
    for (int32_t i = 0; i < view.levelCount; ++i)
        view.levels[i] = &frame.level(i);
    return trackFrame(view, mask, maxTracked);
}

bool FrameTracker::trackFrame(const FramePyramid& frame, BitMask* mask, int32_t maxTracked)
{
    // Cleared before the early return, so a frame without slots reports zeros instead of the
    // previous frame's timings.
    std::memset(m_Timings, 0, sizeof(m_Timings));
    m_FrameWatch.start(true);
    if (m_Slots.empty())
        return false;
    ++m_Counters[0];
    TrackingCore& core = *m_Core;

    for (TrackingTargetSet* set : m_Slots)
        if (set != nullptr)
            for (TrackerImageTarget* target : set->imageTargets)
                if (target->registeredForRecovery())
                    core.registerForRecovery(target->trackingState());

    // Shared among the targets tracked in the previous frame (the current
    // lists still hold them).
    const uint64_t previous = CountTracked(m_Slots, &TrackingTargetSet::imageTracked) +
                              CountTracked(m_Slots, &TrackingTargetSet::multiTracked) +
                              CountTracked(m_Slots, &TrackingTargetSet::objectTracked);
    // The test for zero also guards the division. With the default total of 250 and minimum of
    // 100, one target gets 250 features, two get 125 each, and three get 100, as 83 is below the
    // minimum. If nothing was tracked, the budget stays as it is.
    if (previous != 0 && m_Budget.enabled)
    {
        const uint64_t share = m_Budget.total / previous;
        core.finalLevelFeatureBudget = share > m_Budget.minimum ? share : m_Budget.minimum;
    }

    for (TrackingTargetSet* set : m_Slots)
    {
        if (set == nullptr)
            continue;
        // After the swap [1] holds last frame's targets, which are the ones to try, and [0] is
        // emptied to collect this frame's. Clearing before swapping would lose the list to be
        // tracked.
        set->imageTracked[0].swap(set->imageTracked[1]);
        set->multiTracked[0].swap(set->multiTracked[1]);
        set->objectTracked[0].swap(set->objectTracked[1]);
        set->imageTracked[0].clear();
        set->multiTracked[0].clear();
        set->objectTracked[0].clear();
        // Hypotheses are taken for every target of the set, not just for those about to be
        // tracked. What is left over is dropped after the tracking calls.
        for (TrackerImageTarget* target : set->imageTargets)
            TakePriors(*target, target->trackingState());
        for (TrackerMultiTarget* target : set->multiTargets)
            TakePriors(*target, target->trackingState());
        for (TrackerObjectTarget* target : set->objectTargets)
            TakePriors(*target, target->trackingState());
    }

    m_StepWatch.start(true);
    // Must come before any tracking call, since trackTarget gives up while the core has no frame.
    core.prepareFrame(frame);
    m_Timings[kPreparationTime] = m_StepWatch.elapsedSeconds(true);

    int32_t counter = 0;
    bool tracked = trackImageTargets(mask, counter, maxTracked);
    // The call stands to the left of the ||, so it runs even when an image target was already
    // tracked. The other way round, short-circuiting would skip the remaining kinds.
    tracked = trackMultiTargets(mask, counter, maxTracked) || tracked;
    tracked = trackObjectTargets(mask, counter, maxTracked) || tracked;
    for (TrackingTargetSet* set : m_Slots)
        if (set != nullptr)
        {
            DropUntried(set->imageTargets);
            DropUntried(set->multiTargets);
            DropUntried(set->objectTargets);
        }

    // Image targets that belong to a multi target are left out of the enabled count, as their
    // owner is counted instead.
    uint64_t nowTracked = 0, enabled = 0;
    for (TrackingTargetSet* set : m_Slots)
    {
        if (set == nullptr)
            continue;
        nowTracked += set->imageTracked[0].size() + set->multiTracked[0].size() + set->objectTracked[0].size();
        for (TrackerImageTarget* target : set->imageTargets)
            if (target->owningMultiTarget() == nullptr && target->enabled())
                ++enabled;
        for (TrackerMultiTarget* target : set->multiTargets)
            if (target->enabled)
                ++enabled;
        for (TrackerObjectTarget* target : set->objectTargets)
            if (target->trackingEnabled())
                ++enabled;
    }
    m_StepWatch.start(true);
    // Recovery is worth its time only while an enabled target is missing and the cap leaves room.
    // With three enabled, two tracked and a cap of 2, it is not wanted. A negative cap counts as
    // 0, because casting it to unsigned would turn it into a huge number.
    const bool wanted = nowTracked < enabled && nowTracked < static_cast<uint64_t>(maxTracked < 0 ? 0 : maxTracked);
    KitVector<TargetTrackingState*>& refound = core.runRecovery(wanted);
    m_Timings[kRecoveryTime] = m_StepWatch.elapsedSeconds(true);
    for (int32_t i = 0; i < 5; ++i)
        m_Timings[kRecoveryStatistics + i] = core.recoveryStatistics[i];

    m_StepWatch.start(true);
    bool handled = false;
    for (TargetTrackingState* state : refound)
    {
        if (state == nullptr || state->members.empty())
            continue;
        // A re-found state doesn't say which target it belongs to, so its first member is used to
        // tell: a member with an owning multi target stands for that owner, any other stands for
        // itself.
        NaturalFeatures::TrackingTarget* member = state->members[0].target;
        if (member == nullptr)
            continue;
        if (NaturalFeatures::TrackingMultiTarget* owner = member->owningMultiTarget())
        {
            TrackerMultiTarget* multi = nullptr;
            if (TrackingTargetSet* set = SetHolding(m_Slots, &TrackingTargetSet::multiTargets, owner->key(), multi))
            {
                // Both steps are needed for the target to be tracked in the next frame: the [0]
                // list becomes the list to try, and the prior becomes the hypothesis without which
                // trackTarget refuses to search.
                set->multiTracked[0].pushBack(multi);
                multi->addPrior(state->pose.m, TrackerSource());
            }
        }
        else
        {
            member->trackedThisFrame = 1;
            member->addPrior(state->pose.m, TrackerSource());
            TrackerImageTarget* image = nullptr;
            if (TrackingTargetSet* set = SetHolding(m_Slots, &TrackingTargetSet::imageTargets, member->key(), image))
                set->imageTracked[0].pushBack(image);
        }
        handled = true;
    }
    m_Timings[kRefoundTime] = m_StepWatch.elapsedSeconds(true);
    m_Timings[kFrameTime] = m_FrameWatch.elapsedSeconds(true);
    return tracked || handled;
}

// Tries last frame's image targets and moves the successful ones into the current list. The
// counter is shared with the other kinds, so targets tracked here use up the cap for multi and
// object targets. A target not reached because of the cap is not carried into the current list.
bool FrameTracker::trackImageTargets(BitMask* mask, int32_t& counter, int32_t maxTracked)
{
    bool any = false;
    for (TrackingTargetSet* set : m_Slots)
    {
        if (set == nullptr)
            continue;
        if (counter >= maxTracked)
            break;
        const KitVector<TrackerImageTarget*>& previous = set->imageTracked[1];
        for (uint64_t i = 0; i < previous.size() && counter < maxTracked; ++i)
        {
            TrackerImageTarget* target = previous[i];
            m_StepWatch.start(true);
            // For a disabled target the core is not called, so its hypotheses stay in the state
            // until DropUntried removes them.
            if (target->enabled() && m_Core->trackTrackingTarget(*target, mask))
            {
                target->trackedThisFrame = 1;
                // This closes the loop between frames: the pose found now is the hypothesis
                // TakePriors hands to the state in the next frame.
                target->addPrior(target->trackingState().pose.m, TrackerSource());
                set->imageTracked[0].pushBack(target);
                ++counter;
                any = true;
            }
            else
            {
                target->trackedThisFrame = 0;
            }
            // Each kind has eight timing slots. A ninth image target would write to slot 16, where
            // the multi targets' times begin.
            if (i < kTimedPerKind)
                m_Timings[kImageTargetTimes + i] = m_StepWatch.elapsedSeconds(true);
        }
    }
    return any;
}

// Differs from the image target loop in that track() itself checks whether the target is enabled,
// chooses the visible parts and sets the status. As there, success means a new prior, a place in
// the current list and one more on the shared counter.
template<class Target>
bool FrameTracker::trackTargetsOfKind(KitVector<Target*> (TrackingTargetSet::*lists)[2], uint32_t firstTiming,
                                      BitMask* mask, int32_t& counter, int32_t maxTracked)
{
    bool any = false;
    for (TrackingTargetSet* set : m_Slots)
    {
        if (set == nullptr)
            continue;
        if (counter >= maxTracked)
            break;
        const KitVector<Target*>& previous = (set->*lists)[1];
        for (uint64_t i = 0; i < previous.size() && counter < maxTracked; ++i)
        {
            Target* target = previous[i];
            m_StepWatch.start(true);
            if (target->track(*m_Core, mask))
            {
                target->addPrior(target->trackingState().pose.m, TrackerSource());
                (set->*lists)[0].pushBack(target);
                ++counter;
                any = true;
            }
            if (i < kTimedPerKind)
                m_Timings[firstTiming + i] = m_StepWatch.elapsedSeconds(true);
        }
    }
    return any;
}

bool FrameTracker::trackMultiTargets(BitMask* mask, int32_t& counter, int32_t maxTracked)
{
    return trackTargetsOfKind(&TrackingTargetSet::multiTracked, kMultiTargetTimes, mask, counter, maxTracked);
}

bool FrameTracker::trackObjectTargets(BitMask* mask, int32_t& counter, int32_t maxTracked)
{
    return trackTargetsOfKind(&TrackingTargetSet::objectTracked, kObjectTargetTimes, mask, counter, maxTracked);
}
}

namespace VRIX::NaturalFeatures
{
namespace
{
// Poses are stored as nine rotation values, row by row, followed by the translation. This one is
// the identity rotation with no translation.
constexpr float kFreshPose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

// One member without a target or a texture pyramid rules out the whole state. A state without
// members passes, so trackTarget tests for that separately.
bool MembersHaveTextures(const TargetTrackingState& state)
{
    for (const TrackingMember& member : state.members)
        if (member.target == nullptr || member.target->pyramid().empty())
            return false;
    return true;
}
}

// ---- the frame

void TrackingCore::prepareFrame(const FramePyramid& pyramid)
{
    // The store is configured again only when one of its two settings has changed, not on every
    // frame.
    if (recoveryStore.capacity != recoveryKeyframeCount || recoveryStore.interval != recoveryKeyframeInterval)
        recoveryStore.configure(recoveryKeyframeCount, 1500, recoveryKeyframeInterval, true);
    // A 320 x 240 frame gets 2 and 0. A 640 x 480 frame gets 3 and, unless the finest level is
    // allowed, 1. As each level halves the one before, level 2 of the first and level 3 of the
    // second are both 80 pixels wide.
    const float larger = camera.width > camera.height ? camera.width : camera.height;
    if (larger < 480.0f)
    {
        levelsSearchedFrom = 2;
        finestLevel = 0;
    }
    else
    {
        levelsSearchedFrom = 3;
        finestLevel = allowFinestLevelOnLargeImages ? 0 : 1;
    }
    // Emptied with their storage kept: a warm frame does not allocate.
    attemptedStates.resize(0);
    // The list runRecovery returns by reference is emptied here, so the caller has to use it
    // before the next frame is prepared.
    refound.resize(0);
    for (float& value : recoveryStatistics)
        value = 0.0f;
    // Only the address is kept, so the pyramid must stay alive and unchanged through this frame's
    // tracking and recovery.
    frame = &pyramid;
    searchContext.frame = &pyramid;
    edgelTracker.setFrame(&pyramid);
    if (appearanceWarperEnabled)
        appearanceWarper.prepareFrame(pyramid);
    edgelTracker.levelCount = levelsSearchedFrom;
    edgelTracker.states.resize(0);
}

// Runs after the frame's tracking calls. Storing keyframes and ageing the lost list happen even
// when recovery isn't wanted, so entries still expire while all goes well. Expiry comes before the
// recovery, so no time is spent on targets already over the limit.
KitVector<TargetTrackingState*>& TrackingCore::runRecovery(bool wanted)
{
    if (storeRecoveryKeyframes)
        storeRecoveryKeyframe();
    expireLostTargets(static_cast<uint32_t>(GetEpochMilliseconds()));
    if (recoveryEnabled && wanted)
        recoverLostTargets();
    if (appearanceWarperEnabled)
        appearanceWarper.setReady();
    return refound;
}

// Compacts the list in place, keeping the order. The write index never passes the read index, so
// no entry is overwritten before it has been looked at.
void TrackingCore::expireLostTargets(uint32_t now)
{
    uint64_t kept = 0;
    for (uint64_t i = 0; i < lostTargets.size(); ++i)
    {
        // 32-bit milliseconds wrap about every 49 days: the difference
        // modulo 2^32 is the age.
        const uint32_t age = now - lostTargets[i].time;
        // An entry made at 4294967290 and checked at 10 gets an age of 16 ms in unsigned
        // arithmetic, although the clock has wrapped in between. An age equal to the limit is
        // still kept.
        if (age <= lostListExpiry)
            lostTargets[kept++] = lostTargets[i];
    }
    lostTargets.resize(kept);
}

// Gives the frame's own level where it has one and otherwise builds a smaller one. A built level
// lives in pyramids[0], so a later call that builds again can overwrite it; the caller must finish
// with one result before asking for the next.
const ImageBuffer* AppearanceWarper::frameLevel(const FramePyramid& pyramid, int32_t index)
{
    if (index < 0 || pyramid.levelCount <= 0)
        return nullptr;
    if (index < pyramid.levelCount)
        return pyramid.levels[index];
    // Levels the frame does not have are halved on from its last one.
    const int32_t last = pyramid.levelCount - 1;
    // With three frame levels and index 4, last is 2 and extra is 2. Three levels are wanted,
    // since level 0 of the new pyramid stands for the frame's last one, and level 2 is returned.
    const int32_t extra = index - last;
    if (extra >= ImagePyramid::kMaxLevels)
        return nullptr;
    pyramids[0].setWantedLevels(extra + 1);
    if (!pyramids[0].build(pyramid.level(last), false, 16) || extra >= pyramids[0].levelCount())
        return nullptr;
    return &pyramids[0].level(extra);
}

void AppearanceWarper::prepareFrame(const FramePyramid& pyramid)
{
    // Starts as valid and is only ever lowered below, so a failure in the pre-alignment part still
    // counts when the warp level succeeds.
    imageValid = 1;
    if (preAlignment)
    {
        const ImageBuffer* level = frameLevel(pyramid, searchLevel);
        if (level == nullptr || level->pixels() == nullptr)
        {
            imageValid = 0;
        }
        else
        {
            const int32_t w = level->width(), h = level->height();
            // Leaves at least 8 pixels on every side and rounds the width up to a multiple of 8. A
            // width of 80 gives 96, and a width of 90 gives 112 because 106 is not a multiple of
            // 8.
            const KitSize padded{(w + 23) & ~7, h + 16};
            bool ready = true;
            if (!(searchImage.size() == padded) || searchImage.pixels() == nullptr)
            {
                // The grey value 128 is written only after a resize. Later frames of the same size
                // rewrite just the inner part, so the border keeps its value.
                ready = searchImage.resize(padded, 16, true);
                if (ready)
                    for (int32_t y = 0; y < padded.height; ++y)
                        std::memset(searchImage.row(y), 128, static_cast<size_t>(padded.width));
            }
            if (!ready)
                imageValid = 0;
            else
                for (int32_t y = 0; y < h; ++y)
                    std::memcpy(searchImage.row(y + 8) + 8, level->row(y), static_cast<size_t>(w));
        }
    }
    // The search level has been copied into searchImage by now, so this call may reuse the pyramid
    // behind it.
    const ImageBuffer* level = frameLevel(pyramid, warpLevel);
    if (level == nullptr || level->pixels() == nullptr || level->width() <= 0 || level->height() <= 0 ||
        !levelImage.resize(level->size(), 16))
    {
        imageValid = 0;
        return;
    }
    // Smoothed into the warper's own image, as the frame's levels are const and shared with the
    // other trackers.
    orvex::ipp::GaussianSmooth3x3(level->pixels(), level->width(), level->height(), level->stride(),
                                  levelImage.pixels(), levelImage.stride());
}

// The address tests skip copying an image onto itself. Without pre-alignment the second image is
// left as it was.
void AppearanceWarper::copyImagesTo(ImageBuffer images[2]) const
{
    if (&images[0] != &levelImage)
        images[0].assign(levelImage, 16);
    if (preAlignment && &images[1] != &searchImage)
        images[1].assign(searchImage, 16);
}

// ---- the per-target step

bool TrackingCore::trackTrackingTarget(TrackingTarget& target, BitMask* mask)
{
    return trackTarget(target.trackingState(), mask);
}

// Runs one step for a state, whether it belongs to an image, multi or object target. True means
// the target counts as tracked, which includes a step that found nothing but was bridged by
// concludeStep.
bool TrackingCore::trackTarget(TargetTrackingState& state, BitMask* mask)
{
    // Without a hypothesis there is no pose to search from.
    if (frame == nullptr || state.members.empty() || !MembersHaveTextures(state) || state.hypotheses.empty())
    {
        // Leaves without concludeStep, so the failure count, the lost list and the pose stay
        // untouched. The hypotheses are dropped so that they don't pile up.
        state.clearHypotheses();
        return false;
    }
    state.edgeModel.clearLevelLists();
    state.beginStep();
    state.prepareCandidates();
    static constexpr int32_t kReserves[4] = {2, 1, 1, 1};
    state.thinCarriedOver(kReserves);
    // Copied before the search, because smoothPose later measures how far the pose moved from
    // here.
    const Pose34 before = state.pose;

    attemptedStates.pushBack(&state);
    for (KitVector<FeatureMatch>& list : state.matches)
        list.resize(0);
    ++trackedSteps;
    // Points at the hypothesis added last: index 2 of three. If the search fails, concludeStep may
    // coast on whichever one this index names by then.
    currentHypothesis = static_cast<int32_t>(state.hypotheses.size()) - 1;

    const bool found = searchPyramid(state, mask);
    return concludeStep(state, found, before);
}

// Turns the search result into tracked, coasting or lost. A failed step may still return true: the
// target then keeps a substitute pose, marked by bit 2 in flags, and stays in the tracked list.
// Only a loss clears the history and returns false.
bool TrackingCore::concludeStep(TargetTrackingState& state, bool found, const Pose34& before)
{
    if (found)
    {
        // Found again, so recovery need not look for it any longer. The list holds a state at most
        // once, which is why the loop stops at the first hit.
        for (uint64_t i = 0; i < lostTargets.size(); ++i)
            if (lostTargets[i].state == &state)
            {
                lostTargets.erase(i);
                break;
            }
        state.failures = 0;
        ++state.successes;
        state.lastSuccess.setNow();
        state.trackedPreviousFrame = 1;
    }
    else
    {
        bool listed = false;
        for (const LostTarget& entry : lostTargets)
            listed = listed || entry.state == &state;
        // Listed at the first failure, even if the target goes on coasting. Later failures don't
        // renew the time, so expiry counts from that first one.
        if (!listed)
            lostTargets.pushBack(LostTarget{&state, static_cast<uint32_t>(GetEpochMilliseconds())});
        bool lost;
        if (loseByTime)
        {
            // Nanoseconds divided by 1000000 give the milliseconds since the last successful step.
            const int64_t elapsed = (KitTimestamp::now().toNanoseconds() - state.lastSuccess.toNanoseconds()) / 1000000;
            lost = elapsed > static_cast<int64_t>(loseByTimeLimit);
        }
        else
        {
            // Compared before it is incremented: with 2 tolerated, the first and second failures
            // in a row see 0 and 1 and pass, and the third sees 2 and loses the target. A success
            // sets the count back to 0.
            lost = state.failures >= failedFramesTolerated;
            ++state.failures;
        }
        if (!lost)
        {
            if (appearanceWarperEnabled && state.appearanceFound)
            {
                // The appearance pose is preferred to coasting because it comes from this frame.
                // Unless the reference is to be kept, pose and images are stored together, so that
                // they describe the same moment.
                state.pose = state.appearancePose;
                state.flags |= 2u;
                if (!keepWarperReference)
                {
                    state.warperPose = state.appearancePose;
                    appearanceWarper.copyImagesTo(state.appearanceImages);
                }
            }
            else if (state.successes < 10)
            {
                // Too few successes to trust a pose nobody confirmed: with 9 the target is lost at
                // its first failure, with 10 it may coast. The count runs on through coasting and
                // restarts after a loss.
                lost = true;
            }
            else
            {
                // Coasting on the hypothesis the search started from (the
                // pose stays when there was none).
                if (currentHypothesis >= 0 && static_cast<uint64_t>(currentHypothesis) < state.hypotheses.size())
                    state.pose = state.hypotheses[static_cast<uint64_t>(currentHypothesis)];
                state.flags |= 2u;
            }
        }
        if (lost)
        {
            // Drops what the next step would otherwise carry over from the lost pose. The entry in
            // lostTargets stays, since recovery works from that list.
            state.edgeModel.selector.reset();
            state.edgeModel.trackedLastStep = 0;
            state.edgeModel.clearLevelLists();
            state.successes = 0;
            state.failures = 0;
            state.reportTiming();
            state.resetLevelCursors();
            state.clearHypotheses();
            state.trackedPreviousFrame = 0;
            state.edgeMissFlag = 1;
            state.edgeMissChecked = 1;
            return false;
        }
    }
    // Only now, because coasting above reads the pose out of this list.
    state.clearHypotheses();
    // Coasted and appearance poses go through the filter as well, so the smoothed pose has no gap
    // while the search fails.
    state.smoothPose(adaptiveSmoothing != 0, true, before, fixedTranslationGain, fixedRotationGain);
    state.error *= camera.focalX;
    // Read after the smoothing, so the step time covers it.
    state.reportTiming();
    state.edgeModel.trackedLastStep = 1;
    return true;
}

// ---- the tracking state

void TargetTrackingState::addMember(TrackingTarget* target, float weight)
{
    // The members and the edge model's members are parallel lists with equal order and weights.
    // Whatever changes one must change the other, as clearMembers and resetMemberWeights do.
    members.pushBack(TrackingMember{target, weight});
    edgeModel.members.pushBack(
        EdgelSearchState::Member{target != nullptr ? &target->edgelSet() : nullptr, weight, target});
}

void TargetTrackingState::clearMembers()
{
    members.clear();
    edgeModel.members.clear();
}

void TargetTrackingState::resetMemberWeights()
{
    for (TrackingMember& member : members)
        member.weight = 1.0f;
    for (EdgelSearchState::Member& member : edgeModel.members)
        member.weight = 1.0f;
}

// The pose is copied, so the source may change afterwards. Pose and name share an index in two
// lists, which is why they are appended together.
void TargetTrackingState::addHypothesis(const float source[12], const KitString& name)
{
    Pose34 hypothesis;
    std::memcpy(hypothesis.m, source, sizeof(hypothesis.m));
    hypotheses.pushBack(hypothesis);
    hypothesisNames.pushBack(name);
}

// Gains of 1 are the upper bound in smoothPose, which takes the largest of the ring. After a reset
// the adaptive gains therefore stay at 1 until ten steps have replaced all the entries.
void TargetTrackingState::resetSmoothing()
{
    filter.reset();
    for (auto& gains : gainRing)
        gains[0] = gains[1] = 1.0f;
    gainRingIndex = 0;
}

// With the success count at 0 the target also has to earn ten successes again before concludeStep
// lets it coast.
void TargetTrackingState::resetFilter()
{
    resetSmoothing();
    successes = 0;
}

// Returns the state to that of a target never tracked, but leaves its members alone. Unlike a loss
// in concludeStep, it also resets the poses, the smoothing and the pending dense request.
void TargetTrackingState::reinitialise()
{
    clearHypotheses();
    std::memcpy(pose.m, kFreshPose, sizeof(pose.m));
    std::memcpy(smoothedPose.m, kFreshPose, sizeof(pose.m));
    std::memcpy(appearancePose.m, kFreshPose, sizeof(pose.m));
    std::memcpy(warperPose.m, kFreshPose, sizeof(pose.m));
    sourceName = KitString();
    failures = 0;
    flags = 0;
    error = 10000.0f;
    resetFilter();
    for (KitVector<FeatureMatch>& list : matches)
        list.clear();
    edgeModel.selector.reset();
    edgeModel.trackedLastStep = 0;
    edgeModel.clearLevelLists();
    resetLevelCursors();
    retryFlag.store(0, std::memory_order_relaxed);
    trackedPreviousFrame = 1;
    edgeMissFlag = 1;
    edgeMissChecked = 0;
    edgeMissRatio = 1.0f;
    appearanceFound = 0;
    appearanceScore = 0;
    finalLevel = 3;
    denseRequest = 0;
}

// The step timer runs from here until reportTiming reads it. The stage timers are stopped and
// zeroed, because a stage skipped in this step would otherwise report its time from an earlier
// one.
void TargetTrackingState::beginStep()
{
    timers[kStepTimer].start(true);
    for (int32_t i = 0; i < kStepTimer; ++i)
    {
        timers[i].stop();
        timers[i].clearElapsed();
    }
    flags = 0;
    for (LevelStats& stats : levelStats)
        stats = LevelStats();
    finalSearchTime = finalPoseTime = robustTime = stepTime = stageTimeSum = 0;
}

// Feeds the pose to the filter and writes smoothedPose; the tracked pose itself is unchanged. In
// adaptive mode the gains passed in are replaced by ones derived from the motion.
void TargetTrackingState::smoothPose(bool adaptive, bool update, const Pose34& previous, float a, float b)
{
    if (adaptive)
    {
        float translationChange = 0, rotationChange = 0;
        PoseDifference(previous.m, pose.m, translationChange, rotationChange);
        // The gain grows with the change: 0.001 gives about 0.38, 0.01 about 0.95, and from
        // roughly 0.0113 on it is capped at 1. Small jitter is thus damped more than real motion.
        const float translationGain = std::fmin(1.0f, 6.0f * std::pow(translationChange, 0.4f));
        const float rotationGain = std::fmin(1.0f, 6.0f * std::pow(rotationChange, 0.4f));
        gainRingIndex = gainRingIndex >= 9 ? 0 : gainRingIndex + 1;
        gainRing[gainRingIndex][0] = translationGain;
        gainRing[gainRingIndex][1] = rotationGain;
        // Taking the largest of the last ten gains lets a sudden movement raise the gain at once,
        // while it falls again only when that entry has been overwritten ten steps later.
        a = gainRing[0][0];
        b = gainRing[0][1];
        for (const auto& gains : gainRing)
        {
            a = std::fmax(a, gains[0]);
            b = std::fmax(b, gains[1]);
        }
    }
    filter.translationGain = a;
    filter.rotationGain = b;
    if (update)
        filter.update(pose.m);
    // Until all four of the filter's records are filled there is too little to estimate from, and
    // the raw pose is passed on as the smoothed one.
    const bool history = filter.q1[0] != PoseSmoother::kEmpty && filter.q2[0] != PoseSmoother::kEmpty &&
                         filter.s1[0] != PoseSmoother::kEmpty && filter.s2[0] != PoseSmoother::kEmpty;
    if (history)
        filter.estimate(0.0f, smoothedPose.m);
    else
        smoothedPose = pose;
}

// The time fields are filled first and on every call, so they are valid even when no sink is set.
// The fields are in seconds; the reported values are multiplied by 1000 to give milliseconds.
void TargetTrackingState::reportTiming()
{
    stepTime = timers[kStepTimer].elapsedSeconds(true);
    finalSearchTime = timers[kFinalSearchTimer].elapsedSeconds();
    robustTime = timers[kRobustTimer].elapsedSeconds();
    finalPoseTime = timers[kFinalPoseTimer].elapsedSeconds();
    stageTimeSum = finalSearchTime + finalPoseTime;
    for (int32_t level = 0; level < 4; ++level)
    {
        levelStats[level].searchTime = timers[kLevelSearchTimer + level].elapsedSeconds();
        levelStats[level].poseTime = timers[kLevelPoseTimer + level].elapsedSeconds();
        stageTimeSum += levelStats[level].searchTime + levelStats[level].poseTime;
    }
    // Without a sink the reports would be dropped: their names and bodies
    // are not formatted (most of a failed step's time went on them).
    if (!PerformanceMetricSinkSet())
        return;
    char name[64];
    for (int32_t level = 0; level < 4; ++level)
    {
        std::snprintf(name, sizeof(name), "TrackingSearchLevel%iTime", level);
        ReportTimingMetric(name, nullptr, levelStats[level].searchTime * 1000.0f, nullptr);
        std::snprintf(name, sizeof(name), "TrackingPoseUpdateLevel%iTime", level);
        ReportTimingMetric(name, nullptr, levelStats[level].poseTime * 1000.0f, nullptr);
    }
    ReportTimingMetric("TrackingSearchLevelFinalTime", nullptr, finalSearchTime * 1000.0f, nullptr);
    ReportTimingMetric("TrackingPoseUpdateLevelFinalTime", nullptr, finalPoseTime * 1000.0f, nullptr);
}

// Builds the metric's body from up to three parts. An absent trackable or timestamp leaves its
// text empty, so one format serves every case: a value of 2.5 with timestamp 7 gives
// "value":2.500000,"dataTS":7.
bool ReportTimingMetric(const char* name, const char* trackable, float value, const int64_t* timestamp)
{
    // Dropped unformatted without a sink, accepted as the sink would.
    if (!PerformanceMetricSinkSet())
        return name != nullptr;
    // Room for the name cut to 255 characters plus its key and quotes: 17 + 255 + 2 and the
    // terminator make 275 of the 288 bytes.
    char trackableText[256 + 32] = "";
    char timestampText[64] = "";
    char valueText[64];
    if (trackable != nullptr)
        std::snprintf(trackableText, sizeof(trackableText), "\"trackableName\":\"%.255s\",", trackable);
    if (timestamp != nullptr)
        std::snprintf(timestampText, sizeof(timestampText), ",\"dataTS\":%lld", static_cast<long long>(*timestamp));
    std::snprintf(valueText, sizeof(valueText), "%f", static_cast<double>(value));
    return ReportPerformanceMetric(name, "%s\"value\":%s%s", trackableText, valueText, timestampText) == 0;
}
}

// ---- multi and object targets

namespace VRIX::NaturalFeatures
{
namespace
{
// out must not be the same array as p, since it is written while p is still being read.
void MapToCamera(const float pose[12], const float p[3], float out[3])
{
    for (int r = 0; r < 3; ++r)
        out[r] = pose[3 * r] * p[0] + pose[3 * r + 1] * p[1] + pose[3 * r + 2] * p[2] + pose[9 + r];
}

// a o b: b applied first.
void ComposeParts(const float a[12], const float b[12], float out[12])
{
    // out must differ from both inputs for the same reason as above. For a multi target, a is the
    // target's pose and b the part's pose within it, so the result takes part coordinates straight
    // to the camera.
    for (int r = 0; r < 3; ++r)
    {
        for (int c = 0; c < 3; ++c)
            out[3 * r + c] = a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
        out[9 + r] = a[3 * r] * b[9] + a[3 * r + 1] * b[10] + a[3 * r + 2] * b[11] + a[9 + r];
    }
}

// The part's outline in the image and whether it counts: at least three
// points, all turns positive, not thinner than 10 pixels on average and at
// least 1000 square pixels. area receives the outline's area.
bool PartOutlineVisible(const CameraCalibration& camera, const float pose[12], float width, float height,
                        float& area)
{
    const float hw = width * 0.5f, hh = height * 0.5f;
    // Clockwise on the target (y up), so a target facing the camera turns
    // positively in the image (y down).
    const float corners[4][3] = {{-hw, -hh, 0}, {-hw, hh, 0}, {hw, hh, 0}, {hw, -hh, 0}};
    KitVector<Point3> cameraPoints, nearPoints;
    cameraPoints.resize(4);
    for (int i = 0; i < 4; ++i)
    {
        float p[3];
        MapToCamera(pose, corners[i], p);
        cameraPoints[i] = Point3{p[0], p[1], p[2]};
    }
    // The viewing volume in camera coordinates; only its near plane clips.
    FrustumPlane planes[6];
    static constexpr float kIdentityPose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    ComputeFrustumPlanes(planes, camera, kIdentityPose, 0.0001f, 20.0f);
    // Clipped before projecting, so every remaining point has a positive z. A point at or behind
    // the camera would make the division fail or mirror the point.
    ClipPolygonByPlanes(planes, cameraPoints, nearPoints);
    KitVector<Vec2> projected, polygon;
    for (const Point3& p : nearPoints)
        projected.pushBack(Vec2{camera.focalX * p.x / p.z + camera.principalX, camera.focalY * p.y / p.z + camera.principalY});
    const uint64_t before = projected.size();
    ClipPolygonByRect(projected, Vec2{0, 0}, Vec2{camera.width - 1.0f, camera.height - 1.0f}, polygon);
    const uint32_t count = static_cast<uint32_t>(polygon.size());
    // Also keeps count from being 0 in the modulo and the divisions below.
    if (count < 3)
        return false;
    for (uint32_t i = 0; i < count; ++i)
    {
        const Vec2& a = polygon[i];
        const Vec2& b = polygon[(i + 1) % count];
        const Vec2& c = polygon[(i + 2) % count];
        // The cross product of two successive edges. Image points (0,100), (0,0), (100,0), the
        // left edge upwards and then the top to the right, give 10000 and pass. A part seen from
        // behind turns the other way, and points in a line or on top of each other give 0, so both
        // are refused.
        if ((b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x) <= 0.0f)
            return false;
    }
    Vec2 mean{0, 0};
    for (uint32_t i = 0; i < count; ++i)
    {
        mean.x += polygon[i].x;
        mean.y += polygon[i].y;
    }
    mean.x /= static_cast<float>(count);
    mean.y /= static_cast<float>(count);
    // Starts the fit of the outline's two main axes, which are perpendicular lines through its
    // mean. The factor 0.125 cancels out in d / sxy and only matters for the comparison with
    // 0.001.
    float sxy = 0, d = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        const float dx = (polygon[i].x - mean.x) * 0.125f, dy = (polygon[i].y - mean.y) * 0.125f;
        sxy += dx * dy;
        d += dx * dx - dy * dy;
    }
    float n1[2], n2[2];
    // Here the axes lie along x and y, or so nearly that the slope formula would divide by almost
    // nothing. The first test guards the division in the second.
    if (std::fabs(sxy) < 0.001f || std::fabs(d / sxy) > 10000.0f)
    {
        n1[0] = 1, n1[1] = 0;  // the vertical line's normal
        n2[0] = 0, n2[1] = 1;
    }
    else
    {
        const float ratio = d / sxy;
        // One root of g * g + ratio * g - 1 = 0, the slope of one axis. The roots multiply to -1,
        // so the other axis is perpendicular and needs no second root. A ratio of 0 gives g = -1,
        // the two diagonals.
        const float g = (-ratio - std::sqrt(ratio * ratio + 4.0f)) * 0.5f;
        const float k = 1.0f / std::sqrt(g * g + 1.0f);
        n1[0] = -k * g, n1[1] = k;
        n2[0] = k, n2[1] = k * g;
    }
    float sum1 = 0, sum2 = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        const float dx = polygon[i].x - mean.x, dy = polygon[i].y - mean.y;
        sum1 += std::fabs(n1[0] * dx + n1[1] * dy);
        sum2 += std::fabs(n2[0] * dx + n2[1] * dy);
    }
    // The smaller sum belongs to the thin direction. It measures the distance from the centre
    // line, about half the thickness: an unclipped upright rectangle of 100 x 15 averages 7.5 and
    // is refused in spite of its 1500 square pixels, while one 20 high passes.
    if ((sum1 < sum2 ? sum1 : sum2) / static_cast<float>(before) < 10.0f)
        return false;
    // Sums the cross products of neighbouring points, which gives twice the enclosed area.
    float twice = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        const Vec2& a = polygon[i];
        const Vec2& b = polygon[(i + 1) % count];
        twice += a.x * b.y - b.x * a.y;
    }
    area = std::fabs(twice) * 0.5f;
    return area >= 1000.0f;
}

// Has to run again whenever the member list was rebuilt, because the index is made from the
// members in their present order. At most 64 parts are passed on.
void IndexMemberEdgels(TargetTrackingState& state)
{
    const EdgelSet* parts[64];
    uint64_t count = 0;
    for (const EdgelSearchState::Member& member : state.edgeModel.members)
        if (count < 64)
            parts[count++] = member.edgels;
    state.edgeModel.indexEdgels(parts, count);
}

// The unit vector from p towards c (zero when they meet).
void UnitTowards(const float p[3], const float c[3], float out[3])
{
    const float d[3] = {c[0] - p[0], c[1] - p[1], c[2] - p[2]};
    // A zero vector leads to a visibility of 0, which is below both thresholds used for object
    // targets, so such a part is not chosen by it.
    const float length = std::sqrt(Dot3(d, d));
    for (int k = 0; k < 3; ++k)
        out[k] = length > 0.0f ? d[k] / length : 0.0f;
}

// A posed part's centre: the middle of its plane corners; a curved part's:
// its cylinder's under the pose (the last one kept while the camera is
// inside it).
void PartCentre(TrackingTarget& target, bool curved, const float pose[12], float out[3])
{
    if (curved)
    {
        CylinderGeometry& cylinder = target.edgelSurface().cylinder;
        if (!cylinder.centrePoint(pose, out))
            std::memcpy(out, cylinder.centre, sizeof(float) * 3);
        return;
    }
    const Point3* corners = target.edgelSet().corners;
    out[0] = (corners[0].x + corners[1].x + corners[2].x + corners[3].x) * 0.25f;
    out[1] = (corners[0].y + corners[1].y + corners[2].y + corners[3].y) * 0.25f;
    out[2] = (corners[0].z + corners[1].z + corners[2].z + corners[3].z) * 0.25f;
}
}

// The parts are chosen before the step, under the pose the state already holds. If none is
// visible, the state has no members and trackTarget fails.
bool TrackingMultiTarget::track(TrackingCore& core, BitMask* mask)
{
    if (enabled)
    {
        selectVisibleParts(core.camera);
        if (core.trackTarget(m_State, mask))
        {
            status = 2;
            return true;
        }
    }
    status = 0;
    return false;
}

// Rebuilds the state's members from the parts whose outline counts under the current pose, each
// weighted by its area in the image. Parts left out get their mask cleared, so no region from an
// earlier frame remains.
void TrackingMultiTarget::selectVisibleParts(const CameraCalibration& camera)
{
    m_State.clearMembers();
    bool someUnsized = false;
    for (uint64_t i = 0; i < m_Parts.size(); ++i)
    {
        const MultiTargetPart& part = *m_Parts[i];
        TrackingTarget* target = part.target;
        if (target == nullptr)
            continue;
        const float width = target->size()[0], height = target->size()[1];
        // Without a size there is no outline to test, so the part is always taken.
        if (width * height == 0.0f)
        {
            m_State.addMember(target, 1.0f);
            someUnsized = true;
            allPartsSized = false;
            continue;
        }
        float pose[12];
        ComposeParts(m_State.pose.m, part.pose, pose);
        float area = 0;
        if (PartOutlineVisible(camera, pose, width, height, area))
            m_State.addMember(target, area);
        else
            target->mask().clear();
    }
    // Done after the loop, since parts added later bring area weights too. Areas of 1000 and more
    // beside a weight of 1 would all but silence the unsized part, so all are made equal.
    if (someUnsized)
        m_State.resetMemberWeights();
    IndexMemberEdgels(m_State);
}

bool TrackingObjectTarget::track(TrackingCore& core, BitMask* mask)
{
    if (trackingEnabled())
    {
        selectVisibleParts();
        if (core.trackTarget(m_State, mask))
        {
            status = 2;
            return true;
        }
    }
    status = 0;
    return false;
}

// Picks at most two parts, the ones turned most towards the camera, and weights the second by how
// well it is seen. Any path that adds a member ends by indexing the edgels; the others leave the
// state empty, and the step then fails in trackTarget.
void TrackingObjectTarget::selectVisibleParts()
{
    m_State.clearMembers();
    const uint64_t count = m_Parts.size();
    if (count == 0)
        return;
    // A single part is taken without any visibility test, so its step is always tried. From here
    // on there are at least two parts, which the choice of a second best relies on.
    if (count == 1)
    {
        m_State.addMember(m_Parts[0].target, 1.0f);
        IndexMemberEdgels(m_State);
        return;
    }
    const float* pose = m_State.pose.m;
    // The camera centre in object coordinates: -R^T t.
    const float c[3] = {-(pose[0] * pose[9] + pose[3] * pose[10] + pose[6] * pose[11]),
                        -(pose[1] * pose[9] + pose[4] * pose[10] + pose[7] * pose[11]),
                        -(pose[2] * pose[9] + pose[5] * pose[10] + pose[8] * pose[11])};
    // One curved side is enough to switch all parts to the finer test, where the viewing direction
    // is taken from each part's own centre instead of from the object's origin.
    bool curvedSide = false;
    for (const ObjectTargetPart& part : m_Parts)
        curvedSide = curvedSide || (part.target != nullptr &&
                                    part.target->edgelSurface().surfaceKind == kSurfaceCurvedSide);
    float threshold;
    if (curvedSide)
    {
        // For unit vectors 0.5 means at most 60 degrees between the part's direction and the
        // camera, against about 80 degrees for the 0.1736 used without a curved side.
        threshold = 0.5f;
        for (ObjectTargetPart& part : m_Parts)
        {
            if (part.target == nullptr)
                continue;
            const bool curved = part.target->edgelSurface().surfaceKind == kSurfaceCurvedSide;
            float centre[3], towards[3];
            PartCentre(*part.target, curved, pose, centre);
            UnitTowards(centre, c, towards);
            if (part.hasPose)
                part.visibility = Dot3(part.direction, towards);
            else if (curved)
            {
                // The front plane under the pose (the last one kept while the
                // camera is inside the cone).
                float plane[4];
                CylinderGeometry& cylinder = part.target->edgelSurface().cylinder;
                if (!cylinder.frontPlane(pose, plane))
                    std::memcpy(plane, cylinder.frontNormal, sizeof(float) * 3);
                part.visibility = Dot3(plane, towards);
            }
        }
    }
    else
    {
        threshold = 0.1736f;
        // One viewing direction serves all parts here. Parts without a pose count as fully
        // visible, and a camera exactly at the origin gives 0 to the others instead of dividing by
        // zero.
        const float length = std::sqrt(Dot3(c, c));
        for (ObjectTargetPart& part : m_Parts)
            part.visibility = part.hasPose ? (length > 0.0f ? Dot3(part.direction, c) / length : 0.0f) : 1.0f;
    }
    uint64_t best = 0;
    for (uint64_t i = 1; i < count; ++i)
        if (m_Parts[i].visibility > m_Parts[best].visibility)
            best = i;
    // Starts from an index other than best, so the two can't coincide. With visibilities 0.2, 0.9
    // and 0.6, best is 1 and second moves from 0 to 2. On a tie the lower index wins.
    uint64_t second = best == 0 ? 1 : 0;
    for (uint64_t i = 0; i < count; ++i)
        if (i != best && m_Parts[i].visibility > m_Parts[second].visibility)
            second = i;
    auto clearOthers = [&](uint64_t keepA, uint64_t keepB) {
        for (uint64_t i = 0; i < count; ++i)
            if (i != keepA && i != keepB && m_Parts[i].target != nullptr)
                m_Parts[i].target->mask().clear();
    };
    if (m_Parts[best].visibility < 0.1736f)
    {
        // No part has the index count, so passing it twice clears every mask.
        clearOthers(count, count);
        return;
    }
    m_State.addMember(m_Parts[best].target, 1.0f);
    if (m_Parts[second].visibility < threshold)
    {
        clearOthers(best, best);
    }
    else
    {
        // The threshold is positive, so the root is defined. A visibility of 0.64 gives the second
        // part a weight of 0.8 beside the first one's 1. At a root of 1 or more, as for parts
        // without a pose in the branch above, the best part is used alone.
        const float root = std::sqrt(m_Parts[second].visibility);
        if (root < 1.0f)
        {
            m_State.addMember(m_Parts[second].target, root);
            clearOthers(best, second);
        }
        else
        {
            clearOthers(best, best);
        }
    }
    IndexMemberEdgels(m_State);
}
}
