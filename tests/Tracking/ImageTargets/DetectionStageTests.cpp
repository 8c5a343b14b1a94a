// The detection engine's stage rules, votes and candidates, duplicate
// groups, and the two verifiers' thresholds, on small hand-made inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Tracking/Base/KitTime.h"
#include "tests/support/DetectionScene.h"
#include "tests/support/DetectorFixtures.h"

namespace VRIX::test
{
namespace
{
// Tests the engine's stages singly by giving selectLevels, selectCandidates and matchFeatures
// small hand-made inputs, and runs whole detections on rendered frames for the abort, call-limit
// and slot-order rules. The helpers make features from seeded descriptors, put one-feature targets
// into a scene's database, and build match lists that give each target a chosen number of votes.
// Equal seeds give equal descriptors, which is how a query is made to hit a stored feature. Tests
// that match or vote fill a slot's database first and activate the slot afterwards.
DetectorFeature Feature(uint32_t seed, float x, float y, float z = 0.0f)
{
    DetectorFeature f = {};
    const orvex::test::Descriptor36 d = orvex::test::RandomDescriptor(seed);
    std::memcpy(f.descriptor, d.v, sizeof(f.descriptor));
    // Computed from the descriptor copied above, so it has to follow the memcpy; before it, the
    // norm would be taken of the zeroed descriptor.
    f.inverseNorm = DescriptorInverseNorm(f.descriptor);
    f.x = x;
    f.y = y;
    f.z = z;
    f.wordIndex = -1;
    return f;
}

// A database of `count` planar targets of one feature each.
std::vector<PlanarDetectorTarget*> OneFeatureTargets(DetectionScene& scene, int32_t slot, int32_t count)
{
    std::vector<PlanarDetectorTarget*> out;
    for (int32_t t = 0; t < count; ++t)
    {
        // The raw pointer goes to addTarget and is not deleted here. Callers use the returned
        // pointers to read targetId and slot, so they must not outlive the scene.
        auto* target = new PlanarDetectorTarget();
        target->name = KitString(("t" + std::to_string(slot) + "_" + std::to_string(t)).c_str());
        target->identifier = target->name;
        // The seed keeps descriptors apart between slots as long as a slot has at most 100
        // targets: target 3 gets seed 3 in slot 0 and seed 103 in slot 1.
        const DetectorFeature f = Feature(static_cast<uint32_t>(100 * slot + t), 0.0f, 0.0f);
        scene.database(slot)->addTarget(target, &f, 0, 1, 0);
        out.push_back(target);
    }
    scene.activate(slot);
    return out;
}

// Matches giving each target its number of votes (features kept alive by
// the caller).
void Vote(const std::vector<PlanarDetectorTarget*>& targets, const std::vector<uint32_t>& votes,
          std::vector<DetectorFeature>& features, KitVector<FeatureMatch>& matches)
{
    // Sized once before any address is taken, because the matches store pointers into this vector
    // and growing it later could leave them dangling.
    features.assign(targets.size(), DetectorFeature{});
    // The carry-over test passes the same list again and depends on the old matches being dropped
    // here: 34 old votes plus 10 new ones would still qualify its target 3.
    matches.reserve(0);
    for (size_t t = 0; t < targets.size(); ++t)
    {
        // Votes are counted by the matched feature's target id, so the other fields can stay zero
        // and the match's second pointer null.
        features[t].targetId = targets[t]->targetId;
        for (uint32_t v = 0; v < votes[t]; ++v)
            matches.pushBack({&features[t], nullptr, 0.0f, 0});
    }
}

std::vector<PackedTargetId> Candidates(const DetectionEngine& engine)
{
    return std::vector<PackedTargetId>(engine.candidates(), engine.candidates() + engine.candidateCount());
}
std::vector<PackedTargetId> Queue(const DetectionEngine& engine)
{
    return std::vector<PackedTargetId>(engine.carryOver().data(), engine.carryOver().data() + engine.carryOver().size());
}
}

// Setting index 2 on an empty table grows it to three entries, with the skipped ones null. Setting
// null there clears the entry but keeps the table's length, so the indices of other slots do not
// shift. Index -1 leaves the table as it was.
TEST(DetectionStagesTest, SlotsAppendReplaceAndIgnoreNegativeIndices)
{
    DetectionScene scene;
    DetectorDatabase* db = scene.database(2);
    scene.engine->setSlot(db, -1);
    EXPECT_TRUE(scene.engine->slots().empty());
    scene.engine->setSlot(db, 2);
    ASSERT_EQ(scene.engine->slots().size(), 3u);
    EXPECT_EQ(scene.engine->slots()[0], nullptr);
    EXPECT_EQ(scene.engine->slots()[2], db);
    scene.engine->setSlot(nullptr, 2);
    EXPECT_EQ(scene.engine->slots()[2], nullptr);
    EXPECT_EQ(scene.engine->slots().size(), 3u);
}

// The first level chosen is the one whose size equals the calibrated size, and the next smaller
// one follows it. A 1280x960 frame halves to 640x480 at index 1, so levels 1 and 2 are taken. A
// 640x480 frame has no level of 600x480, so the selection fails.
TEST(DetectionStagesTest, LevelsOfTheCalibratedSize)
{
    const struct
    {
        const char* name;
        int32_t frameWidth, frameHeight, calibratedWidth, calibratedHeight;
        int32_t first;  // pyramid index of the first level chosen, -1 none
        bool third;
    } cases[] = {
        {"calibrated at level 1 of 1280", 1280, 960, 640, 480, 1, true},
        {"larger side 480: no third level", 960, 720, 480, 360, 1, false},
        {"larger side exactly 500", 500, 376, 500, 376, 0, true},
        {"no level of that size", 640, 480, 600, 480, -1, false},
    };
    for (const auto& c : cases)
    {
        DetectionScene scene;
        orvex::test::WarpCamera camera;
        camera.width = c.calibratedWidth;
        camera.height = c.calibratedHeight;
        camera.fill(scene.engine->calibration());
        orvex::test::GreyFrame frame;
        frame.width = c.frameWidth;
        frame.height = c.frameHeight;
        frame.pixels.assign(static_cast<size_t>(c.frameWidth) * c.frameHeight, 90);
        orvex::test::MakePyramid(frame, 4, scene.pyramid);
        const ImageBuffer* chosen[3];
        const bool found = scene.engine->selectLevels(scene.pyramid.pointers, scene.pyramid.count, false, chosen);
        ASSERT_EQ(found, c.first >= 0) << c.name;
        if (!found)
            continue;
        EXPECT_EQ(chosen[0], scene.pyramid.pointers[c.first]) << c.name;
        EXPECT_EQ(chosen[1], scene.pyramid.pointers[c.first + 1]) << c.name;
        // The third level depends on the larger calibrated side: 500 still gets one and 480 does
        // not, in which case the entry must be null rather than left unset.
        EXPECT_EQ(chosen[2] != nullptr, c.third) << c.name;
        // The time-sliced copies are the engine's own.
        ASSERT_TRUE(scene.engine->selectLevels(scene.pyramid.pointers, scene.pyramid.count, true, chosen));
        EXPECT_NE(chosen[0], scene.pyramid.pointers[c.first]);
        EXPECT_EQ(chosen[0]->width(), c.calibratedWidth) << c.name;
    }
}

// Both entry points return false when no slot is filled, and again when a target is active but the
// pyramid lacks the calibrated size. Neither failure may start a time-sliced cycle or leave
// results behind.
TEST(DetectionStagesTest, EmptySlotTableAndMissingLevelFailAtOnce)
{
    DetectionScene scene;
    orvex::test::GreyFrame frame = orvex::test::RenderTargets({}, scene.camera, orvex::test::WarpOptions());
    orvex::test::MakePyramid(frame, 3, scene.pyramid);
    EXPECT_FALSE(scene.engine->detect(scene.pyramid.pointers, scene.pyramid.count, scene.excluded, nullptr));
    EXPECT_FALSE(scene.engine->detectSliced(scene.pyramid.pointers, scene.pyramid.count, scene.excluded, nullptr, 1.0f));

    const DrawnTarget t = scene.draw("t", 31);
    scene.addPlanar(0, t);
    scene.activate(0);
    // Levels only get smaller from the base, so a pyramid starting at 320x240 cannot contain the
    // larger calibrated size. The pixel vector is cut to match the new width and height.
    orvex::test::WarpPyramid small;
    frame.width = 320;
    frame.height = 240;
    frame.pixels.resize(320 * 240);
    orvex::test::MakePyramid(frame, 3, small);
    EXPECT_FALSE(scene.engine->detect(small.pointers, small.count, scene.excluded, nullptr));
    EXPECT_FALSE(scene.engine->detectSliced(small.pointers, small.count, scene.excluded, nullptr, 1.0f));
    EXPECT_EQ(scene.engine->stage(), 0);
    EXPECT_TRUE(scene.engine->results().empty());
}

// One feature fewer than minMatches stops before matching; exactly
// minMatches goes on (the engine's default of 20 is the same rule).
TEST(DetectionStagesTest, TooFewFeaturesStopBeforeMatching)
{
    VRIX::SeedRandom(4);
    uint64_t count = 0;
    for (int32_t pass = 0; pass < 3; ++pass)
    {
        DetectionParameters parameters;
        // Pass 0 runs with the default and measures how many features this frame gives. If that
        // were 350, pass 1 would demand 351 and fail, and pass 2 would demand 350 and go on to
        // matching.
        if (pass > 0)
            parameters.minMatches = static_cast<int32_t>(count) + (pass == 1 ? 1 : 0);
        DetectionScene scene(parameters);
        const DrawnTarget t = scene.draw("t", 41);
        scene.addPlanar(0, t);
        scene.activate(0);
        const orvex::test::GreyFrame frame = orvex::test::RenderTargets(
            {{&t.texture, t.width, t.height, orvex::test::TargetPose(0, 0, 1.6f)}}, scene.camera, orvex::test::WarpOptions());
        const bool ok = scene.detect(frame);
        if (pass == 0)
        {
            count = scene.engine->features().size();
            ASSERT_GT(count, 20u);
            continue;
        }
        // The threshold must not influence extraction, or the count measured in pass 0 would not
        // be the exact boundary for the later passes.
        EXPECT_EQ(scene.engine->features().size(), count);
        if (pass == 1)
        {
            EXPECT_FALSE(ok);
            EXPECT_TRUE(scene.engine->matches().empty());
        }
        else
            EXPECT_FALSE(scene.engine->matches().empty());
    }
}

// The threshold passed to selectCandidates is inclusive: with 20, the target with 20 votes becomes
// a candidate and the one with 19 does not.
TEST(DetectionStagesTest, TwentyVotesQualifyNineteenDoNot)
{
    DetectionScene scene;
    const std::vector<PlanarDetectorTarget*> targets = OneFeatureTargets(scene, 0, 2);
    std::vector<DetectorFeature> features;
    KitVector<FeatureMatch> matches;
    Vote(targets, {19, 20}, features, matches);
    scene.engine->selectCandidates(matches, 20);
    EXPECT_EQ(Candidates(*scene.engine), std::vector<PackedTargetId>{targets[1]->targetId});
    // The tally is kept for a rejected target too, indexed by the database slot and then by the
    // target's own slot within it.
    EXPECT_EQ(scene.engine->votes(0)[targets[0]->slot], 19u);
}

// Candidates are ordered by votes first, so target 2 leads with 30. Targets 0 and 1 tie at 25, and
// the later one goes first because its id is larger. The fixed tie rule keeps the order
// independent of how the matches are arranged.
TEST(DetectionStagesTest, EqualVotesPutTheLargerIdFirst)
{
    DetectionScene scene;
    const std::vector<PlanarDetectorTarget*> targets = OneFeatureTargets(scene, 0, 3);
    std::vector<DetectorFeature> features;
    KitVector<FeatureMatch> matches;
    Vote(targets, {25, 25, 30}, features, matches);
    scene.engine->selectCandidates(matches, 20);
    const std::vector<PackedTargetId> expected = {targets[2]->targetId, targets[1]->targetId, targets[0]->targetId};
    EXPECT_EQ(Candidates(*scene.engine), expected);
}

// Seven qualifying targets and five places: the two with the fewest votes
// wait in the queue and come first next time; a queued target that no
// longer qualifies is dropped, and no qualifying target empties the queue.
TEST(DetectionStagesTest, CarryOverQueueServesTheLeftOversFirst)
{
    DetectionScene scene;
    const std::vector<PlanarDetectorTarget*> t = OneFeatureTargets(scene, 0, 7);
    std::vector<DetectorFeature> features;
    KitVector<FeatureMatch> matches;
    auto id = [&](int i) { return t[i]->targetId; };

    // All seven reach 20 votes, so the five places go to targets 0 to 4 by votes, and 5 and 6 are
    // queued.
    Vote(t, {40, 38, 36, 34, 32, 30, 28}, features, matches);
    scene.engine->selectCandidates(matches, 20);
    EXPECT_EQ(Candidates(*scene.engine), (std::vector<PackedTargetId>{id(0), id(1), id(2), id(3), id(4)}));
    EXPECT_EQ(Queue(*scene.engine), (std::vector<PackedTargetId>{id(5), id(6)}));

    // The same votes again: 5 and 6 come from the queue, then 0, 1 and 2 fill the remaining three
    // places by votes. That leaves 3 and 4 to wait, so no qualifying target is starved by stronger
    // ones.
    scene.engine->selectCandidates(matches, 20);
    EXPECT_EQ(Candidates(*scene.engine), (std::vector<PackedTargetId>{id(5), id(6), id(0), id(1), id(2)}));
    EXPECT_EQ(Queue(*scene.engine), (std::vector<PackedTargetId>{id(3), id(4)}));

    // Target 3 is queued but now has 10 votes, so it is dropped. Target 4 comes first from the
    // queue, followed by 0, 1, 2 and 5 with 40, 38, 36 and 30 votes; 6 waits with 28.
    Vote(t, {40, 38, 36, 10, 32, 30, 28}, features, matches);
    scene.engine->selectCandidates(matches, 20);
    EXPECT_EQ(Candidates(*scene.engine), (std::vector<PackedTargetId>{id(4), id(0), id(1), id(2), id(5)}));
    EXPECT_EQ(Queue(*scene.engine), (std::vector<PackedTargetId>{id(6)}));

    // The queue still holds target 6 at this point, so the check below shows that it is emptied
    // and not merely left unused.
    Vote(t, {1, 1, 1, 1, 1, 1, 1}, features, matches);
    scene.engine->selectCandidates(matches, 20);
    EXPECT_EQ(scene.engine->candidateCount(), 0u);
    EXPECT_TRUE(scene.engine->carryOver().empty());
}

// Eight target features on one spot share a group: the frame feature whose
// eight neighbours they are votes once (eight times without grouping); an
// excluded target gets no match.
TEST(DetectionStagesTest, DuplicateGroupsGiveOneMatchPerFeature)
{
    for (const bool grouping : {true, false})
    {
        DetectionParameters parameters;
        parameters.groupDuplicates = grouping;
        DetectionScene scene(parameters);
        std::vector<DetectorFeature> features;
        const DetectorFeature twin = Feature(7, 0.0f, 0.0f);
        for (int i = 0; i < 8; ++i)
        {
            DetectorFeature f = twin;
            // The eight copies lie between x = 0 and x = 0.007, close enough to fall into one
            // group while still being separate features.
            f.x = 0.001f * i;
            features.push_back(f);
        }
        // Thirty spread-out features in five rows from y = -0.6 to 0.6. The nearest to the copies
        // lie about 0.086 from the origin on the row y = 0, so they stay outside the group.
        for (int i = 0; i < 30; ++i)
            features.push_back(Feature(200 + i, -0.5f + i / 29.0f, 0.3f * ((i % 5) - 2)));
        features.push_back(Feature(300, std::nanf(""), 0.0f));  // a file's bad position: no group
        auto* target = new PlanarDetectorTarget();
        target->name = KitString("dup");
        scene.database(0)->addTarget(target, features.data(), 0, features.size(), 0);
        scene.activate(0);
        if (grouping)
        {
            // Groups are stored per target and indexed by feature in the order added: 0 to 7 are
            // the copies, 8 to 37 the spread-out ones and 38 the one with the NaN position. A
            // value of -1 means no group.
            const KitVector<int32_t>& groups = scene.engine->duplicateGroups(0)[target->slot];
            for (int i = 1; i < 8; ++i)
                EXPECT_EQ(groups[i], groups[0]);
            EXPECT_GE(groups[0], 0);
            EXPECT_EQ(groups[8], -1);
            EXPECT_EQ(groups[38], -1);
        }
        KitVector<QueryFeature> queries;
        QueryFeature q = {};
        std::memcpy(q.descriptor, twin.descriptor, sizeof(q.descriptor));
        q.inverseNorm = twin.inverseNorm;
        q.x = 320.0f;
        q.y = 240.0f;
        queries.pushBack(q);
        KitVector<FeatureMatch> matches;
        scene.engine->matchFeatures(scene.excluded, queries, matches, false);
        EXPECT_EQ(matches.size(), grouping ? 1u : 8u);
        // Besides the matches, matchFeatures writes the normalised position into the query itself,
        // which is why the queries are passed as a modifiable list.
        EXPECT_FLOAT_EQ(queries[0].normalised[0], 0.0f);  // at the principal point
        KitVector<PackedTargetId> excluded;
        excluded.pushBack(target->targetId);
        // The list still holds the previous matches, so this also shows that a call with slicing
        // off starts from an empty list.
        scene.engine->matchFeatures(excluded, queries, matches, false);
        EXPECT_TRUE(matches.empty());
    }
}

// With no timing samples yet the first time-sliced step queries 100
// features; a spent budget stops the next batch.
TEST(DetectionStagesTest, FirstSlicedMatchingStepQueriesAHundredFeatures)
{
    DetectionScene scene;
    const std::vector<PlanarDetectorTarget*> targets = OneFeatureTargets(scene, 0, 1);
    KitVector<QueryFeature> queries;
    QueryFeature q = {};
    // Seed 0 is also the seed of slot 0's first target, so each query equals the only stored
    // feature and gives one match. The match count therefore equals the number of queries made.
    const DetectorFeature f = Feature(0, 0.0f, 0.0f);
    std::memcpy(q.descriptor, f.descriptor, sizeof(q.descriptor));
    q.inverseNorm = f.inverseNorm;
    for (int i = 0; i < 300; ++i)
        queries.pushBack(q);
    KitVector<FeatureMatch> matches;
    // A budget of zero is spent from the start, yet the first batch still runs. The clock is
    // checked between batches, so matching stops at 100 of 300 queries with one timing sample
    // recorded.
    scene.engine->clock().restart(0.0f);
    scene.engine->matchFeatures(scene.excluded, queries, matches, true);
    EXPECT_EQ(scene.engine->matchingPosition(), 100u);
    EXPECT_EQ(scene.engine->matchingState(), 1);
    EXPECT_EQ(matches.size(), 100u);
    EXPECT_EQ(scene.engine->queryTimes().fill, 1u);
}

// A one-shot detection consumes the abort flag, while a time-sliced one leaves it set and makes no
// progress in matching.
TEST(DetectionStagesTest, AbortStopsOneShotAndClearsButNotSliced)
{
    DetectionScene scene;
    const DrawnTarget t = scene.draw("t", 51);
    scene.addPlanar(0, t);
    scene.activate(0);
    const orvex::test::GreyFrame frame = orvex::test::RenderTargets(
        {{&t.texture, t.width, t.height, orvex::test::TargetPose(10, 0, 1.6f)}}, scene.camera, orvex::test::WarpOptions());
    // Raised before the detection begins, so the engine must not reset the flag on entry. The
    // stopped call clears it on the way out, and the next call finds the target.
    scene.engine->abort();
    EXPECT_FALSE(scene.detect(frame));
    EXPECT_FALSE(scene.engine->abortRequested());
    EXPECT_TRUE(scene.engine->results().empty());
    EXPECT_TRUE(scene.detect(frame));
    EXPECT_EQ(scene.engine->results().size(), 1u);

    // Time-sliced: the flag stays and matching queries nothing.
    scene.engine->abort();
    // Steps the cycle to stage 2, where matching happens. The cap of 25 calls stays below the 30 a
    // cycle may take, so the cycle cannot be abandoned and restarted on the way.
    for (int i = 0; i < 25 && scene.engine->stage() != 2; ++i)
        scene.engine->detectSliced(scene.pyramid.pointers, scene.pyramid.count, scene.excluded, nullptr, 1.0f);
    ASSERT_EQ(scene.engine->stage(), 2);
    // One more call with a full second of budget: the stage stays 2 and the position 0, so it is
    // the flag and not the time that holds matching back.
    scene.engine->detectSliced(scene.pyramid.pointers, scene.pyramid.count, scene.excluded, nullptr, 1.0f);
    EXPECT_EQ(scene.engine->stage(), 2);
    EXPECT_EQ(scene.engine->matchingPosition(), 0u);
    EXPECT_TRUE(scene.engine->abortRequested());
}

// A cycle still unfinished after 30 calls is abandoned by the 31st, which
// starts a new one.
TEST(DetectionStagesTest, CycleAbandonedAtTheThirtyFirstCall)
{
    DetectionScene scene;
    const DrawnTarget t = scene.draw("t", 61);
    scene.addPlanar(0, t);
    scene.activate(0);
    const orvex::test::GreyFrame frame = orvex::test::RenderTargets(
        {{&t.texture, t.width, t.height, orvex::test::TargetPose(10, 0, 1.6f)}}, scene.camera, orvex::test::WarpOptions());
    orvex::test::MakePyramid(frame, 3, scene.pyramid);
    // A zero budget keeps the work of each call small, so the cycle is still open after 30 calls.
    // An earlier finish would reset the stage to 0 and make the count below meaningless.
    for (int call = 1; call <= 30; ++call)
    {
        ASSERT_TRUE(scene.engine->detectSliced(scene.pyramid.pointers, scene.pyramid.count, scene.excluded, nullptr, 0.0f));
        ASSERT_EQ(scene.engine->cycleCalls(), static_cast<uint64_t>(call));
        ASSERT_NE(scene.engine->stage(), 0) << "finished within the budget-0 calls: " << call;
    }
    // The cycle has moved past stage 1 by now, so finding stage 1 after the next call proves a
    // restart rather than a cycle that never advanced.
    EXPECT_GT(scene.engine->stage(), 1);
    scene.engine->detectSliced(scene.pyramid.pointers, scene.pyramid.count, scene.excluded, nullptr, 0.0f);
    EXPECT_EQ(scene.engine->cycleCalls(), 1u);
    EXPECT_EQ(scene.engine->stage(), 1);
}

// Two data sets: slot 0's candidate is verified first though slot 1's has
// more votes; each accepted target's inliers reach its database's match
// slot.
TEST(DetectionStagesTest, TwoSlotsVerifiedInOrder)
{
    VRIX::SeedRandom(8);
    DetectionScene scene;
    const DrawnTarget a = scene.draw("a", 71), b = scene.draw("b", 72);
    PlanarDetectorTarget* ta = scene.addPlanar(0, a);
    PlanarDetectorTarget* tb = scene.addPlanar(1, b);
    scene.activate(0);
    scene.activate(1);
    // Target b is nearer, at 1.9 against 2.8, so it appears larger and collects more votes. The
    // offsets to the left and right keep the two from covering each other.
    const orvex::test::GreyFrame frame = orvex::test::RenderTargets(
        {{&a.texture, a.width, a.height, orvex::test::TargetPose(10, 20, 2.8f, -0.55f, 0.0f)},
         {&b.texture, b.width, b.height, orvex::test::TargetPose(-10, 0, 1.9f, 0.45f, 0.0f)}},
        scene.camera, orvex::test::WarpOptions());
    ASSERT_TRUE(scene.detect(frame));
    ASSERT_EQ(scene.engine->results().size(), 2u);
    EXPECT_EQ(scene.engine->results()[0], ta);
    EXPECT_EQ(scene.engine->results()[1], tb);
    // The candidate list is ordered by votes and so starts with b, while the results above start
    // with a. The slot order is thus applied at verification, not when candidates are chosen.
    EXPECT_EQ(scene.engine->candidates()[0], tb->targetId);  // more votes
    for (const PlanarDetectorTarget* t : {ta, tb})
    {
        // The packed id carries the database slot, which leads back to the database holding this
        // target's matches. The size check comes first because t->slot indexes matchSlots
        // directly.
        const DetectorDatabase* db = scene.databases[PackedSlot(t->targetId)].get();
        ASSERT_LT(t->slot, db->matchSlots().size());
        EXPECT_EQ(db->matchSlots()[t->slot].matches.size(), static_cast<uint64_t>(t->inliers));
    }
}
}

namespace VRIX::test
{
// A candidate whose kind no registered verifier serves is skipped: the
// detection still runs to its end, with no result.
TEST(DetectionStagesTest, CandidateWithoutAVerifierOfItsKindIsSkipped)
{
    // The second argument leaves the scene without a verifier for planar targets; the parameters
    // are the defaults.
    DetectionScene scene(DetectionParameters(), false);
    const DrawnTarget t = scene.draw("t", 81);
    scene.addPlanar(0, t);
    scene.activate(0);
    const orvex::test::GreyFrame frame = orvex::test::RenderTargets(
        {{&t.texture, t.width, t.height, orvex::test::TargetPose(5, 10, 1.6f)}}, scene.camera, orvex::test::WarpOptions());
    EXPECT_TRUE(scene.detect(frame));
    // One candidate shows that matching and voting succeeded, so the empty result comes from the
    // skipped verification and not from too few matches.
    EXPECT_EQ(scene.engine->candidateCount(), 1u);
    EXPECT_TRUE(scene.engine->results().empty());
}
}
