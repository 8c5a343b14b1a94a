// The filter core's life cycle (one shared core, its worker between the
// barriers, the warm start and report it leaves) and its set-up from the
// parameters: detector settings, candidate arrays, the batch record, the
// patch trackers' camera models and the camera-body poses.
#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <cstring>
#include <iterator>
#include <string>

#include "Tracking/SensorFusion/NormalEstimator.h"
#include "Tracking/SensorFusion/SensorFusionCore.h"
#include "tests/Tracking/SensorFusion/FilterFixtures.h"

namespace VRIX::SensorFusion
{
namespace
{
using test::Camera640;
using test::CoreHolder;
using test::Exists;
using test::ReadText;
using test::SetUpCore;
using test::WorkingFolder;
using test::WriteText;

// Two calls of instance() return one object but count as two references, so it takes two calls of
// release() to destroy it: after the first, exists() is still true.
TEST(SensorFusionCore, OneCoreIsSharedUntilItsLastReferenceGoes)
{
    // The shared core belongs to the whole process, so one left alive by an earlier test would
    // falsify the counts below; the ASSERT ends the test at once in that case.
    ASSERT_FALSE(SensorFusionCore::exists());
    SensorFusionCore* first = SensorFusionCore::instance();
    SensorFusionCore* second = SensorFusionCore::instance();
    EXPECT_EQ(first, second);
    first->fitReport->setEnabled(false);
    SensorFusionCore::release(first);
    EXPECT_TRUE(SensorFusionCore::exists());
    SensorFusionCore::release(second);
    EXPECT_FALSE(SensorFusionCore::exists());
    SensorFusionCore* third = SensorFusionCore::instance();
    third->fitReport->setEnabled(false);
    EXPECT_TRUE(SensorFusionCore::exists());
    // A core deleted directly forgets itself too.
    delete third;
    EXPECT_FALSE(SensorFusionCore::exists());
}

TEST(SensorFusionCore, ItsMembersStartAsBuilt)
{
    // Built directly, without instance() or initialise(), so the values below come from
    // construction and not from a parameter file or a profile.
    CoreHolder core(new SensorFusionCore());
    core->fitReport->setEnabled(false);
    EXPECT_FALSE(core->setUp);
    EXPECT_EQ(core->state.X.count, 300);
    EXPECT_EQ(core->state.N, 0);
    EXPECT_EQ(core->state.w6, 1.0 / 6.0);
    EXPECT_EQ(core->state.w3, 1.0 / 3.0);
    EXPECT_EQ(core->state.transitionMatrix[41], 1.0);
    EXPECT_EQ(core->state.transitionMatrix[1], 0.0);
    EXPECT_EQ(core->freeTracks.size(), 200u);
    EXPECT_TRUE(core->activeTracks.empty());
    EXPECT_EQ(core->convergedPoints.capacity(), 512u);
    EXPECT_EQ(core->measurementValues.count, 300);
    EXPECT_EQ(core->savedState.count, 19);
    EXPECT_EQ(core->firstStablePoint[0], -100000.0);
    EXPECT_EQ(core->barrierA.threshold(), 2);
    EXPECT_EQ(core->barrierB.threshold(), 2);
    for (const FeatureSlot& slot : core->featureSlots)
    {
        EXPECT_TRUE(slot.isFree());
        EXPECT_EQ(slot.identifier, -1);
        EXPECT_EQ(slot.anchorIndex, -1);
        // Index 67 is the last of the 68 candidate normals (1 + 6 + 15 + 17 + 19 + 10, see the
        // ring test below), so this looks at the far end of the flags.
        EXPECT_EQ(slot.candidateFlags[67], 1);
        EXPECT_EQ(slot.anchorPose[8], 1.0f);
    }
    // 1, 2, 17, 60, 80, 2000, -1, 200, true, 5, 15, 15, 25, 40, 35, then the
    // bytes 1 and 0.
    const GridFeatureExtractorConfig& s = core->detectorSettings;
    // The loop pairs this list with `expected` by index and runs over the length of this one, so a
    // setting added here needs its value at the same place there, or the loop reads past the end.
    const int32_t values[] = {s.detectionMode, s.numDetectionLevels, s.fastThreshold[0], s.fastThreshold[1],
                              s.fastThreshold[2], s.harrisThreshold, s.cellQuota, s.maxFeatures, s.dynamicEnabled,
                              s.textureMin, s.fastLow, s.textureMid, s.fastMid, s.textureHigh, s.fastHigh,
                              s.textureOnHalfLevel, s.boostSparseCells};
    const int32_t expected[] = {1, 2, 17, 60, 80, 2000, -1, 200, 1, 5, 15, 15, 25, 40, 35, 1, 0};
    for (size_t i = 0; i < std::size(values); ++i)
        EXPECT_EQ(values[i], expected[i]) << i;
    // This value holds until set-up, which replaces it with the parameter minNCCVal (70 in the
    // patch tracker test below).
    EXPECT_EQ(core->driverTracker.minimumScore, 0xFFFF);
    EXPECT_EQ(core->driverTracker.searchRadius, 5);
    EXPECT_EQ(core->workerTracker.levelCount, 4);
    EXPECT_EQ(core->fitReport->logTarget(), 2);
    EXPECT_EQ(core->fitReport->randomSeed(), 100);
    EXPECT_EQ(core->worldOffsetRotation[4], 1.0f);
    EXPECT_EQ(core->freeTracks[199]->measuredPixel.x, -1.0f);
    EXPECT_EQ(core->freeTracks[199]->depthVariance, 100.0f);
    EXPECT_EQ(core->freeTracks[0]->depthFilter.initialised, 0);

    ExternalPoseReference source{};
    source.pose[11] = 2.0f;
    source.fields[1] = 7;
    source.weight = 0.25f;
    // assign() is not a plain copy: pose and fields are taken over, but the weight becomes 1
    // although the source holds 0.25.
    core->externalPose.assign(source);
    EXPECT_EQ(core->externalPose.pose[11], 2.0f);
    EXPECT_EQ(core->externalPose.fields[1], 7);
    EXPECT_EQ(core->externalPose.weight, 1.0f);
}

// Ring r is tilted 18 r degrees from the z axis, from the axis itself (ring 0) to the plane z = 0
// (ring 5). The normals are stored ring after ring, so ring 2 begins at index 1 + 6 = 7 and ring 5
// at index 58.
TEST(SensorFusionCore, TheCandidateNormalsLieOnSixRings)
{
    const CandidateNormalTable& table = CandidateNormals();
    EXPECT_EQ(table.normals[0][2], 1.0f);
    // The last normal of ring 5: its azimuth is 162 degrees, with cosine -0.951 and sine 0.309,
    // and its tilt of 90 degrees makes z zero.
    EXPECT_FLOAT_EQ(table.normals[67][0], -0.9510565f);
    EXPECT_FLOAT_EQ(table.normals[67][1], 0.309017f);
    EXPECT_EQ(table.normals[67][2], 0.0f);
    EXPECT_EQ(table.normals[68][2], 0.0f);  // the room beyond stays zero
    const int ringSizes[] = {1, 6, 15, 17, 19, 10};
    int index = 0;
    for (int ring = 0; ring < 6; ++ring)
        for (int k = 0; k < ringSizes[ring]; ++k, ++index)
        {
            const float* n = table.normals[index];
            EXPECT_NEAR(std::acos(n[2]) * 180.0 / M_PI, 18.0 * ring, 1e-4) << index;
            EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0, 1e-6);
        }
}

// Each barrier opens when two threads have arrived, this one and the worker. Passing A lets the
// worker begin the job, and passing B means that the worker has finished it, which is why its
// results are read after B without a lock.
TEST(SensorFusionCore, TheWorkerRunsTheJobBetweenTheBarriers)
{
    CoreHolder core(new SensorFusionCore());
    core->fitReport->setEnabled(false);
    const float pose[12] = {0, -1, 0, 1, 0, 0, 0, 0, 1, 1, 2, 3};
    // The job's input has to be in place before barrierA, because the worker may read it as soon
    // as that barrier opens.
    std::memcpy(core->jobPose, pose, sizeof pose);
    // More than one round shows that the barriers can be used again and that the worker returns to
    // wait for the next job.
    for (int frame = 0; frame < 3; ++frame)
    {
        core->barrierA.wait();
        core->barrierB.wait();
        EXPECT_FALSE(core->worker->busy());
        EXPECT_EQ(std::memcmp(core->workerTracker.currentPose, pose, sizeof pose), 0);
        // The inverse: the transposed rotation and the centre -R^T t.
        EXPECT_EQ(core->workerTracker.inversePose[1], 1.0f);
        // The pose holds R row by row in entries 0 to 8 and t = (1, 2, 3) in 9 to 11. Here R^T t =
        // (2, -1, 3), so the centre is (-2, 1, -3).
        EXPECT_EQ(core->workerTracker.inversePose[9], -2.0f);
        EXPECT_EQ(core->workerTracker.inversePose[10], 1.0f);
        EXPECT_EQ(core->workerTracker.inversePose[11], -3.0f);
    }
}

TEST(SensorFusionCore, GravityAndItsDeviationsComeFromTheState)
{
    CoreHolder core(new SensorFusionCore());
    core->fitReport->setEnabled(false);
    core->state.X[15] = 0.5;
    core->state.X[17] = -9.7;
    // Variances 0.04, 0.08 and 0.12 for the state entries 15, 16 and 17. The deviations are the
    // roots of these diagonal entries, so 0.2 for the first and about 0.346 for the last.
    for (int i = 15; i < 18; ++i)
        core->state.covariance(i, i) = 0.04 * (i - 14);
    double g[3], sigma[3];
    core->gravity(g, sigma);
    EXPECT_EQ(g[0], 0.5);
    EXPECT_EQ(g[2], -9.7);
    EXPECT_EQ(sigma[0], 0.2);
    EXPECT_DOUBLE_EQ(sigma[2], std::sqrt(0.12));
}

TEST(SensorFusionCore, TheWarmStartIsWrittenOnDestructionOnlyWhenWantedAndSlow)
{
    WorkingFolder folder;
    struct Row
    {
        bool useWarmStart;
        double speed;
        bool written;
    };
    for (const Row row : {Row{false, 0.0, false}, Row{true, 1.0, false}, Row{true, 0.99, true}})
    {
        // A file left by an earlier row or run would otherwise pass for one written by this row's
        // core.
        std::remove("warmStart.txt");
        {
            // The inner braces end the core's life before the file is looked for, since the
            // destructor is what writes it.
            CoreHolder core = SetUpCore(folder, row.useWarmStart ? "useWarmStart = 1\n" : "useWarmStart = 0\n");
            core->fitReport->setEnabled(false);
            // Entry 13 is the middle component of the velocity, which takes up the entries 12 to
            // 14.
            core->state.X[13] = row.speed;
        }
        EXPECT_EQ(Exists("warmStart.txt"), row.written) << row.useWarmStart << " " << row.speed;
    }
    // A core never set up writes none, whatever its parameters say.
    std::remove("warmStart.txt");
    {
        CoreHolder core(new SensorFusionCore());
        core->fitReport->setEnabled(false);
        core->parameters->useWarmStart = true;
    }
    EXPECT_FALSE(Exists("warmStart.txt"));
}

TEST(SensorFusionCore, SetUpNeedsAValidCameraAndAWarmStartPath)
{
    WorkingFolder folder;
    CoreHolder core(new SensorFusionCore());
    core->fitReport->setEnabled(false);
    EXPECT_FALSE(core->initialise(CameraCalibration(), nullptr, "warmStart.txt"));
    EXPECT_FALSE(core->initialise(Camera640(), nullptr, nullptr));
    EXPECT_FALSE(core->setUp);
    EXPECT_EQ(core->state.N, 0);
    // The refused calls leave the state unbound as well as empty; the pointer to the parameters is
    // seen set after the successful set-up below.
    EXPECT_EQ(core->state.parameters, nullptr);
    // A parameter file that fails: false, what it stored stays; the
    // fallback with profile 1 then sets up.
    WriteText(folder.file("bad.txt"), "maxAge = 0.25\ndelta = none\n");
    // The file is read in order and nothing is rolled back: maxAge is stored before the unreadable
    // value of delta makes the call fail.
    EXPECT_FALSE(core->initialise(Camera640(), folder.file("bad.txt").c_str(), "warmStart.txt"));
    EXPECT_FALSE(core->setUp);
    EXPECT_EQ(core->parameters->maxAge, 0.25f);
    ASSERT_TRUE(core->initialiseWithProfile(Camera640(), 1, "warmStart.txt"));
    EXPECT_TRUE(core->setUp);
    // The fallback works on the same parameter object, so a value stored by the failed file
    // survives unless the profile sets it itself.
    EXPECT_EQ(core->parameters->maxAge, 0.25f);
    EXPECT_EQ(core->parameters->minNumInitFeat, 3);
    EXPECT_EQ(core->state.parameters, core->parameters);
    EXPECT_STREQ(core->parameters->warmStartFilePath.c_str(), "warmStart.txt");
}

// The cell quota is maxUninitializedFeatures spread over the 48 cells of the 8 x 6 feature grid,
// rounded up: 48 gives 1, 49 gives 2, and 100 (2.08 per cell) gives 3.
TEST(SensorFusionCore, SetUpDerivesTheDetectorSettingsFromTheParameters)
{
    WorkingFolder folder;
    struct Row
    {
        int32_t uninitialised;
        int32_t cellQuota;
    };
    for (const Row row : {Row{100, 3}, Row{48, 1}, Row{49, 2}})
    {
        const std::string text = "fastThreshold = 80 60 11\nnumDetectionLevels = 2\nharrisThreshold = 1500\n"
                                 "dynamic.enabled = 1\ndynamic.boostSparseCells = 1\nmaxUninitializedFeatures = " +
                                 std::to_string(row.uninitialised) + "\n";
        CoreHolder core = SetUpCore(folder, text.c_str());
        core->fitReport->setEnabled(false);
        const GridFeatureExtractorConfig& s = core->detectorSettings;
        EXPECT_EQ(s.detectionMode, 1);
        EXPECT_EQ(s.numDetectionLevels, 2);
        // The file lists 80 60 11 and the settings hold them ascending. Reversing and sorting
        // would both satisfy this input, so it does not tell one from the other.
        EXPECT_EQ(s.fastThreshold[0], 11);
        EXPECT_EQ(s.fastThreshold[1], 60);
        EXPECT_EQ(s.fastThreshold[2], 80);
        EXPECT_EQ(s.harrisThreshold, 1500);
        EXPECT_EQ(s.cellQuota, row.cellQuota);
        EXPECT_EQ(s.maxFeatures, 200);
        EXPECT_EQ(s.dynamicEnabled, 1);
        EXPECT_EQ(s.boostSparseCells, 1);
        // The candidate arrays and the batch record hold that many.
        const uint64_t n = static_cast<uint64_t>(row.uninitialised);
        EXPECT_EQ(core->delayLineCandidates.size(), n);
        EXPECT_EQ(core->batchCandidates.size(), n);
        // The last element is looked at because it exists only if the array was really resized and
        // not merely reserved; its own arrays start empty.
        EXPECT_EQ(core->batchCandidates[n - 1].predictedValues.count, 0);
        EXPECT_EQ(core->batchRecord.kind, kBatchMeasurement);
        EXPECT_EQ(core->batchRecord.itemFeatures.count, row.uninitialised);
        EXPECT_EQ(core->batchRecord.itemDepthForms.count, row.uninitialised);
        EXPECT_EQ(core->batchRecord.predictedValues.rows(), n);
        EXPECT_EQ(core->batchRecord.predictedValues.columns(), 16u);
        // These sizes stay at 20 in every row, so they do not follow maxUninitializedFeatures.
        EXPECT_EQ(core->state.featureDepthVariances.size(), 20u);
        EXPECT_GE(core->measuredPoints.capacity(), 20u);
    }
}

// A record owns heap arrays. If growth copied just their pointers, the old and the new record
// would share one array, and destroying the old record would leave the new one with freed memory.
TEST(SensorFusionCore, TheCandidateArraysCopyTheirRecordsDeeplyWhenTheyGrow)
{
    KitVector<CandidateRecord> candidates;
    candidates.resize(2);
    candidates[1].clones.resize(3);
    candidates[1].clones[2] = 42;
    candidates[1].predictedValues.resize(4);
    candidates[1].predictedValues[3] = 1.5;
    const int32_t* before = candidates[1].clones.items;
    candidates.resize(40);  // new storage: every record copied
    // The copy is made while the old record still holds its array, so a deep copy cannot end up at
    // the same address.
    EXPECT_NE(candidates[1].clones.items, before);
    EXPECT_EQ(candidates[1].clones[2], 42);
    EXPECT_EQ(candidates[1].predictedValues[3], 1.5);
    EXPECT_EQ(candidates[39].clones.count, 0);
    candidates.resize(1);  // the dropped records free their arrays (ASan)
    EXPECT_EQ(candidates.size(), 1u);
}

TEST(SensorFusionCore, ThePatchTrackersSeeTheCameraAtThreeLevels)
{
    WorkingFolder folder;
    CoreHolder core = SetUpCore(folder, "minNCCVal = 70\nMultiplePeakDetection = 0\n");
    core->fitReport->setEnabled(false);
    for (const PatchTracker* tracker : {&core->driverTracker, &core->workerTracker})
    {
        struct Level
        {
            float width, height, focal, cx, cy;
        };
        // Size, focal length and principal point are halved from level to level, with no
        // half-pixel shift: 320 becomes 160, where a pixel-centre convention would give 159.75.
        const Level levels[] = {{640, 480, 500, 320, 240}, {320, 240, 250, 160, 120}, {160, 120, 125, 80, 60}};
        for (int l = 0; l < 3; ++l)
        {
            const CameraCalibration& c = tracker->levels[l];
            EXPECT_EQ(c.width, levels[l].width);
            EXPECT_EQ(c.height, levels[l].height);
            EXPECT_EQ(c.focalX, levels[l].focal);
            EXPECT_EQ(c.focalY, levels[l].focal);
            EXPECT_EQ(c.principalX, levels[l].cx);
            EXPECT_EQ(c.principalY, levels[l].cy);
            EXPECT_EQ(c.invFocalX, 1.0f / levels[l].focal);
        }
        EXPECT_EQ(tracker->minimumScore, 70);
        EXPECT_EQ(tracker->multiplePeakCheck, 0);
    }
    // The normal estimator and the core's own camera keep the full resolution.
    EXPECT_EQ(core->normalEstimator.calibration.focalX, 500.0f);
    EXPECT_EQ(core->camera.width, 640.0f);
}

TEST(SensorFusionCore, TheCameraBodyPosesAreTheCalibrationsAndItsInverse)
{
    WorkingFolder folder;
    CoreHolder core = SetUpCore(folder, "ombc = 0.3 -1.2 0.4\ntbc = 0.02 -0.01 0.005\n");
    core->fitReport->setEnabled(false);
    // A rotation vector: its length, the root of 0.09 + 1.44 + 0.16 = 1.69, is the angle of 1.3
    // radians, and its direction is the axis.
    const Eigen::Vector3d w(0.3, -1.2, 0.4);
    const Eigen::Matrix3d Rbc = Eigen::AngleAxisd(w.norm(), w.normalized()).toRotationMatrix();
    const Eigen::Vector3d tbc(0.02, -0.01, 0.005);
    const Eigen::Matrix3d Rcb = Rbc.transpose();
    // The inverse of x_b = Rbc x_c + tbc is x_c = Rbc^T x_b - Rbc^T tbc. Negating tbc alone would
    // be right only for an identity rotation.
    const Eigen::Vector3d tcb = -Rcb * tbc;
    for (int r = 0; r < 3; ++r)
    {
        for (int c = 0; c < 3; ++c)
        {
            // Both poses store the rotation row by row in entries 0 to 8 and the translation in 9
            // to 11.
            EXPECT_NEAR(core->bodyToCamera[3 * r + c], Rcb(r, c), 1e-6);
            EXPECT_NEAR(core->cameraToBody[3 * r + c], Rbc(r, c), 1e-6);
            EXPECT_NEAR(core->state.rotations.Rbc.m[3 * r + c], Rbc(r, c), 1e-12);
        }
        EXPECT_NEAR(core->bodyToCamera[9 + r], tcb(r), 1e-7);
        EXPECT_NEAR(core->cameraToBody[9 + r], tbc(r), 1e-7);
    }
    // The fixed calibration block is the parameters'.
    EXPECT_EQ(core->state.calibration.ombc[1], -1.2);
    EXPECT_EQ(core->state.calibration.tbc[2], 0.005);
    EXPECT_EQ(core->state.calibration.Kg[0], 1.0);
}

// Set-up fills the covariance before the profile stores its own deviation, so the velocity
// variance is 0.1 squared at first and becomes 0.01 squared when resetTracking() fills it again.
// Entries 12 and 13 both belong to the velocity.
TEST(SensorFusionCore, TheProfileOfTheFallbackReachesTheCovarianceAtTheNextReset)
{
    WorkingFolder folder;
    CoreHolder core(new SensorFusionCore());
    core->fitReport->setEnabled(false);
    ASSERT_TRUE(core->initialiseWithProfile(Camera640(), 1, "warmStart.txt"));
    EXPECT_DOUBLE_EQ(core->state.covariance(12, 12), 0.1 * 0.1);  // std0Vsb before the profile
    core->resetTracking();
    EXPECT_DOUBLE_EQ(core->state.covariance(13, 13), 0.01 * 0.01);
    EXPECT_FALSE(core->stateInitialised);
}

TEST(SensorFusionCore, AnEstimatedCalibrationFillsTheBlockFromTheState)
{
    WorkingFolder folder;
    CoreHolder core = SetUpCore(folder, "fixedCalibration = 0\nkg = 0.01 0.02 0.03\nng = 0.1 0.2 0.3\n"
                                        "ka = -0.01 0 0\nna = 0 0 0.05\nombg = 0.01 0 0\n");
    core->fitReport->setEnabled(false);
    // The 19 base entries are followed by 21 calibration entries, the last three of which (37 to
    // 39) are tbc.
    ASSERT_EQ(core->state.N, 40);
    CalibrationBlock& block = core->state.calibration;
    // Kg is upper triangular: its diagonal is 1 + kg, and ng fills (0,1), (0,2) and (1,2) in that
    // order. Ka is built alike from ka and na, so na's third value lands in Ka[5], row 1 and
    // column 2.
    const double Kg[9] = {1.01, 0.1, 0.2, 0, 1.02, 0.3, 0, 0, 1.03};
    for (int i = 0; i < 9; ++i)
        EXPECT_DOUBLE_EQ(block.Kg[i], Kg[i]);
    EXPECT_DOUBLE_EQ(block.Ka[0], 0.99);
    EXPECT_EQ(block.Ka[5], 0.05);
    // The state moves the block at the next refill.
    core->state.X[37] = 0.5;
    // Set by hand to show that the refresh does not obey the flag: with the calibration in the
    // state it refills the block and clears the flag.
    core->state.calibrationFrozen = 1;
    core->refreshCalibrationBlock();
    EXPECT_EQ(block.tbc[0], 0.5);
    EXPECT_EQ(core->state.calibrationFrozen, 0);
    // Frozen out of the state (19 entries of base), the block is kept.
    core->parameters->coreStateSize = 19;
    core->state.calibrationFrozen = 1;
    core->setInitialState();
    EXPECT_EQ(core->state.N, 19);
    // The write stays within the storage, since X is built with 300 entries and N merely says how
    // many are in use.
    core->state.X[37] = 9.0;  // beyond the state: never read
    core->refreshCalibrationBlock();
    EXPECT_EQ(block.tbc[0], 0.5);
    EXPECT_EQ(core->state.calibrationFrozen, 1);
}
}
}
