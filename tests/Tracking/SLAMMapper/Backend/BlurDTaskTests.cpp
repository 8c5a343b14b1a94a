// The two BlurD maintenance tasks: registered only with the BlurD switch
// on (extractor first), their ids, names and schedule, what a run changes
// and the detector-mode switch.
#include <gtest/gtest.h>

#include "Tracking/Image/BlurDDetector.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMap/Store/SLAMMapStore.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/PlaceIndex/BlurDTasks.h"

using namespace VRIX;

namespace
{
SLAMConfiguration BlurDSynchronous(bool blurD)
{
    SLAMConfiguration configuration;
    configuration.backend.synchronous = 1;
    configuration.blurD.enabled = blurD ? 1 : 0;
    return configuration;
}
}

TEST(BlurDTasks, RegisterOnlyWithTheSwitchOnAndCarryTheirSchedule)
{
    const SLAMConfiguration off = BlurDSynchronous(false), on = BlurDSynchronous(true);
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &off));
    SLAMMap* map = backend->mapStore().createMap();
    backend->activateTasks(map->handle());
    EXPECT_EQ(backend->taskEntryCount(map->handle()), 0u);
    EXPECT_EQ(registerBlurDFeatureExtractor(*backend, &off), nullptr);
    EXPECT_EQ(registerBlurDMapCreator(*backend, &off), nullptr);
    EXPECT_EQ(registerBlurDMapCreator(*backend, nullptr), nullptr);
    MapperTask* tasks[2] = {registerBlurDFeatureExtractor(*backend, &on), registerBlurDMapCreator(*backend, &on)};
    const int32_t ids[2] = {9, 10};
    const char* names[2] = {"BlurDFeatureExtractor", "BlurDMapCreator"};
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_NE(tasks[i], nullptr);
        EXPECT_EQ(tasks[i]->kind(), ids[i]);
        EXPECT_STREQ(tasks[i]->name(), names[i]);
        EXPECT_EQ(tasks[i]->isRunnable(), 1);
        const MapperTaskSchedule& schedule = tasks[i]->schedule();
        const float values[5] = {1.0f, 25.0f, 9.0f, 0.00009f, 1.0f};
        for (int v = 0; v < 5; ++v)
            EXPECT_EQ(schedule.values[v], values[v]);
        EXPECT_EQ(schedule.order, 5);
        EXPECT_EQ(tasks[i]->run(map->handle(), nullptr), -1);
    }
    // The extractor's run counted one change; the creator's none; an
    // unknown map is no map.
    EXPECT_EQ(map->info().structuralChanges, 1u);
    EXPECT_EQ(tasks[0]->run(MakeMapHandle(uint16_t(map->id() + 9), 1), nullptr), -1);
    EXPECT_EQ(map->info().structuralChanges, 1u);
}

// Registered with the switch on, the back end schedules both on an active map;
// the extractor's change goes out as a new revision.
TEST(BlurDTasks, TheBackEndRunsBothAndPublishesTheExtractorsChange)
{
    const SLAMConfiguration on = BlurDSynchronous(true);
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &on));
    ASSERT_NE(registerBlurDFeatureExtractor(*backend, &on), nullptr);
    ASSERT_NE(registerBlurDMapCreator(*backend, &on), nullptr);
    SLAMMap* map = backend->mapStore().createMap();
    backend->activateTasks(map->handle());
    EXPECT_EQ(backend->taskEntryCount(map->handle()), 2u);
    const int32_t revision = map->revision();
    EXPECT_TRUE(backend->runTaskStep());
    EXPECT_TRUE(backend->runTaskStep());
    EXPECT_EQ(map->revision(), revision + 1);
    EXPECT_EQ(map->info().structuralChanges, 0u);
}

TEST(BlurDTasks, TheDetectorModeSwitchPutsTheDetectorInFastMode)
{
    struct Restore
    {
        ~Restore() { setFastMode(0); }
    } restore;
    ASSERT_EQ(isFastMode(), 0);
    SLAMConfiguration configuration = BlurDSynchronous(false);
    configuration.blurD.detectorMode = 1;
    SmartPtr<SLAMMapperBackend> backend(new SLAMMapperBackend(nullptr, nullptr, &configuration));
    // Without the BlurD switch nothing registers, and the mode stays.
    EXPECT_EQ(registerBlurDFeatureExtractor(*backend, &configuration), nullptr);
    EXPECT_EQ(isFastMode(), 0);
    configuration.blurD.enabled = 1;
    EXPECT_NE(registerBlurDMapCreator(*backend, &configuration), nullptr);
    EXPECT_EQ(isFastMode(), 0);
    EXPECT_NE(registerBlurDFeatureExtractor(*backend, &configuration), nullptr);
    EXPECT_EQ(isFastMode(), 1);
}
