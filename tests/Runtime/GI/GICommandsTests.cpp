// Commands to the kit's worker: done at once before its update thread runs,
// in posting order once it does (a flush waits for them), the environment
// setters' change marks, the albedo record, and commands for objects removed
// before they ran; the runtime's manager, its properties, atlased systems and
// its worker threads started and joined with the kit's update thread. Under
// the ThreadSanitizer too.
#include <gtest/gtest.h>

#include "Runtime/GI/GICommands.h"
#include "Runtime/GI/GIGpuTextures.h"
#include "Runtime/GI/HLRTManager.h"
#include "Runtime/GI/HLRTThreadGroup.h"
#include "tests/support/LogCapture.h"

namespace
{
// The second half is the complement of the first, so ids differ for each n and even Guid(0) is not
// all zeros.
Hash128 Guid(uint64_t n)
{
    return Hash128(n, ~n);
}

// Owns one kit manager for the length of a test. Release sits in the destructor, so an ASSERT that
// returns early still gives the kit back. It must not be copied, since both copies would release
// the same kit.
struct Manager
{
    Enlighten::MultithreadCpuUpdateManager* kit =
        Enlighten::MultithreadCpuUpdateManager::Create(Enlighten::UpdateManagerProperties());
    ~Manager() { kit->Release(); }
    Enlighten::MultithreadCpuWorker& Worker() { return kit->GetWorker(); }
};

TEST(GICommands, BeforeTheUpdateThreadRunsACommandIsDoneAtOnce)
{
    Manager manager;
    ASSERT_TRUE(manager.kit->AddProbeSet(ToGeoGuid(Guid(4))));
    PostProbeSetEnvironment(*manager.kit, Guid(4), Guid(77));
    // Looked up right after the post, with no flush between: a command that had only been queued
    // would leave the old GUID in the probe set.
    const Enlighten::BaseProbeSet* probes = manager.Worker().Find<Enlighten::BaseProbeSet>(ToGeoGuid(Guid(4)));
    ASSERT_NE(nullptr, probes) << "nothing queued";
    EXPECT_EQ(ToGeoGuid(Guid(77)), probes->GetEnvironmentGuid());
    // Nothing for an object the worker does not hold.
    PostCubeMapEnvironment(*manager.kit, Guid(5), Guid(77));
    // Neither 5 nor 6 was ever added. No expectation follows, so the check is simply that both
    // calls return.
    PostSystemEnvironment(*manager.kit, Guid(6), Guid(77));
}

TEST(GICommands, OnTheUpdateThreadInPostingOrder)
{
    Manager manager;
    ASSERT_TRUE(manager.kit->AddSystem(ToGeoGuid(Guid(1))));
    ASSERT_TRUE(manager.kit->AddSystem(ToGeoGuid(Guid(2))));
    manager.kit->StartUpdateThread();
    // Guards the rest of the test: with no thread running, commands are done at once and the queue
    // would not be exercised at all.
    ASSERT_TRUE(manager.Worker().IsUpdateThreadRunning());
    // Many commands for one system: the last value wins.
    for (uint64_t i = 0; i < 3000; ++i)
        PostSystemEnvironment(*manager.kit, Guid(1), Guid(100 + i));
    // Only the addresses of these arrays matter, never their contents. The system's record keeps
    // the pointers, so both arrays have to outlive the commands that carry them.
    uint8_t albedo[4], emissive[4];
    PostSystemAlbedo(*manager.kit, Guid(2), albedo, emissive);
    // Removed before the command for it runs: nothing happens.
    manager.kit->RemoveSystem(ToGeoGuid(Guid(2)));
    // The command names its system by GUID and not by pointer, which is why it can still be posted
    // after the removal.
    PostSystemAlbedo(*manager.kit, Guid(2), emissive, albedo);
    // Needed before the Find calls below: until the flush returns, the update thread may still be
    // working through the posted commands.
    manager.kit->FlushCommands();
    const Enlighten::BaseSystem* one = manager.Worker().Find<Enlighten::BaseSystem>(ToGeoGuid(Guid(1)));
    ASSERT_NE(nullptr, one);
    // The last pass of the loop has i = 2999, and 100 + 2999 is 3099.
    EXPECT_EQ(ToGeoGuid(Guid(3099)), one->GetEnvironmentGuid());
    EXPECT_EQ(nullptr, manager.Worker().Find<Enlighten::BaseSystem>(ToGeoGuid(Guid(2))));

    // The same environment again marks nothing; a new one does.
    ASSERT_TRUE(manager.kit->AddSystem(ToGeoGuid(Guid(3))));
    PostSystemEnvironment(*manager.kit, Guid(3), Guid(50));
    manager.kit->FlushCommands();
    Enlighten::BaseSystem* three = manager.Worker().Find<Enlighten::BaseSystem>(ToGeoGuid(Guid(3)));
    ASSERT_NE(nullptr, three);
    // Compared for equality and not as a bit test, so a further flag set by adding the system or
    // by the command would fail here.
    EXPECT_EQ(uint32_t(Enlighten::BaseSystem::kInputLightingChanged), three->GetStateFlags());
    // With the thread ended, this thread can write the flags itself, and the posts below take
    // effect before they return. That is why no flush follows them.
    manager.Worker().StopUpdateThread();
    // Without this the mark left by the first post would still stand, and the check for the
    // repeated GUID could not tell whether it was set again.
    three->ClearStateFlags();
    PostSystemEnvironment(*manager.kit, Guid(3), Guid(50));
    EXPECT_EQ(0u, three->GetStateFlags()) << "the same GUID";
    PostSystemAlbedo(*manager.kit, Guid(3), albedo, emissive);
    EXPECT_EQ(uint32_t(Enlighten::BaseSystem::kInputLightingChanged), three->GetStateFlags());
    EXPECT_EQ(static_cast<void*>(albedo), three->GetAlbedoData().albedoTexture);
    EXPECT_EQ(static_cast<void*>(emissive), three->GetAlbedoData().emissiveTexture);
    EXPECT_EQ(nullptr, three->GetAlbedoData().reserved);
    // The emission test in GIInputLightingTests.cpp works with the same figure: a linear 1.0 over
    // 97, times 255, is about 2.6 and is stored as the byte 3.
    EXPECT_EQ(97.0f, three->GetAlbedoData().emissiveScale);
}

TEST(HLRTManager, PropertiesAtlasedSystemsAndTheWorkerThreads)
{
    OrvexGPUTextureAllocator allocator;
    orvex::test::LogCapture log;
    // Nothing here deletes the group. It goes to the manager inside the properties, and the
    // manager's Release ends it.
    HLRTThreadGroup* group = HLRTThreadGroup::Create(2);
    const Enlighten::UpdateManagerProperties properties = MakeGIUpdateManagerProperties(&allocator, group);
    EXPECT_EQ(&allocator, properties.m_GpuTextureAllocator);
    EXPECT_EQ(6, properties.m_IrradianceOutputFormat);
    EXPECT_EQ(6, properties.m_CubemapOutputFormat);
    EXPECT_EQ(1, properties.m_OutputFormatByteOrder);
    EXPECT_EQ(1, properties.m_SolveType);
    EXPECT_EQ(4, properties.m_DynamicObjectOutputFormat);
    EXPECT_EQ(0, properties.m_FixedInputLightingWorkspaceSize);
    EXPECT_EQ(nullptr, properties.m_Limiter);
    EXPECT_EQ(nullptr, properties.m_ThreadCreationCommand);
    EXPECT_EQ(-1, properties.m_WorkerThreadAffinity);
    EXPECT_FALSE(properties.m_EntireProbeSetSolver);

    HLRTManager* manager = HLRTManager::Create(properties);
    ASSERT_NE(nullptr, manager);
    ASSERT_TRUE(manager->AddSystem(ToGeoGuid(Guid(9))));
    // AddSystem has to make the engine's own system type, while Find promises only the base. A
    // missing system and one of another type both give null here.
    EXPECT_NE(nullptr, dynamic_cast<AtlasedSystem*>(
                           manager->GetWorker().Find<Enlighten::BaseSystem>(ToGeoGuid(Guid(9)))));
    manager->StartUpdateThread();
    PostSystemEnvironment(*manager, Guid(9), Guid(10));
    manager->FlushCommands();
    // Released with the manager: the update thread ends, the group's threads
    // are joined, the group goes.
    manager->Release();
    // With the threads joined no further line can come in, so exact counts can be checked.
    EXPECT_EQ(1u, log.CountContaining("Setting up 2 worker threads for Enlighten."));
    EXPECT_EQ(2u, log.CountContaining("  Thread -> id: "));

    // A memory hook that gives nothing: no manager, the group still ends.
    struct Refusing : Geo::AnsiAllocator
    {
        void* AllocateAligned(size_t, size_t) override { return nullptr; }
    } refusing;
    // Made while the usual memory hook is still in place, so the refusal below meets the creation
    // of the manager.
    HLRTThreadGroup* other = HLRTThreadGroup::Create(1);
    Geo::SetMemoryAllocator(&refusing);
    // An EXPECT and not an ASSERT: an early return would skip the reset on the next line and leave
    // the global hook pointing at a local that is gone.
    EXPECT_EQ(nullptr, HLRTManager::Create(MakeGIUpdateManagerProperties(&allocator, other)));
    Geo::SetMemoryAllocator(nullptr);
}
}

namespace
{
// The stand-in's rule: a system's output is its albedo times the incoming
// light (the environment's mean plus the lights' colours); a probe's
// constant terms are that light. Every input shows at the outputs.
void ExpectOutputs(Enlighten::MultithreadCpuWorker& worker, const float incoming[3])
{
    // Works on fixed ids: the caller must have added system 1 with 2 x 1 texels and probe set 2
    // with two probes, and must have flushed. A failed ASSERT leaves only this helper, and the
    // calling test goes on.
    const auto* system = dynamic_cast<const Enlighten::CpuSystem*>(worker.Find<Enlighten::BaseSystem>(ToGeoGuid(Guid(1))));
    ASSERT_NE(nullptr, system);
    ASSERT_EQ(8u, system->GetOutput().size());
    const float albedo[2][3] = {{1.0f, 0.0f, 0.5f}, {0.0f, 1.0f, 1.0f}};
    // The tolerance covers the 8-bit albedo. The byte 128 is 0.50196 and not 0.5, so under a light
    // of 0.55 the output is 0.2761 against the expected 0.275.
    for (int t = 0; t < 2; ++t)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(albedo[t][c] * incoming[c], system->GetOutput()[size_t(t) * 4 + c], 2e-3f) << t << c;
    const Enlighten::BaseProbeSet* probes = worker.Find<Enlighten::BaseProbeSet>(ToGeoGuid(Guid(2)));
    ASSERT_NE(nullptr, probes);
    ASSERT_EQ(2, probes->GetProbeCount());
    for (int p = 0; p < 2; ++p)
        for (int c = 0; c < 3; ++c)
        {
            // Twelve floats to a probe, four to a colour: blue of probe 1 starts at 12 + 8 = 20.
            EXPECT_NEAR(incoming[c], probes->GetOutput()[size_t(p) * 12 + size_t(c) * 4], 1e-5f);
            EXPECT_EQ(0.0f, probes->GetOutput()[size_t(p) * 12 + size_t(c) * 4 + 1]);
        }
}

TEST(GIKitUpdate, EnvironmentAlbedoAndLightsShowAtTheOutputs)
{
    // The same steps and numbers run twice, first with neither group nor update thread, then with
    // both.
    for (bool threaded : {false, true})
    {
        orvex::test::LogCapture quiet;
        HLRTThreadGroup* group = threaded ? HLRTThreadGroup::Create(2) : nullptr;
        HLRTManager* manager = HLRTManager::Create(MakeGIUpdateManagerProperties(nullptr, group));
        ASSERT_NE(nullptr, manager);
        if (threaded)
            manager->StartUpdateThread();
        ASSERT_TRUE(manager->AddSystem(ToGeoGuid(Guid(1)), 2, 1));
        ASSERT_TRUE(manager->AddProbeSet(ToGeoGuid(Guid(2)), 2));
        uint8_t albedo[8] = {255, 0, 128, 255, 0, 255, 255, 255}, emissive[8] = {};
        PostSystemAlbedo(*manager, Guid(1), albedo, emissive);
        std::vector<float> cube(6 * 4);
        for (int f = 0; f < 6; ++f)
        {
            cube[size_t(f) * 4] = 0.1f;
            // Green differs between the halves of the cube, so its mean, (3 x 0.1 + 3 x 0.3) / 6 =
            // 0.2, comes out only if faces from both halves are counted.
            cube[size_t(f) * 4 + 1] = f < 3 ? 0.1f : 0.3f;
            cube[size_t(f) * 4 + 2] = 0.3f;
            cube[size_t(f) * 4 + 3] = 1.0f;
        }
        manager->SetEnvironment(ToGeoGuid(Guid(50)), 1, cube.data());
        manager->Update();
        manager->FlushCommands();
        const float environment[3] = {0.1f, 0.2f, 0.3f};
        ExpectOutputs(manager->GetWorker(), environment);

        Enlighten::InputLight light;
        light.type = 1;
        light.color[0] = 1.0f;
        light.color[1] = 0.5f;
        light.color[2] = 0.25f;
        manager->SetLight(ToGeoGuid(Guid(60)), light);
        Enlighten::InputLight off;  // type -1: not convertible, ignored
        off.color[0] = 9.0f;
        manager->SetLight(ToGeoGuid(Guid(61)), off);
        manager->Update();
        manager->FlushCommands();
        // Environment plus light for each colour: 0.1 + 1.0, 0.2 + 0.5 and 0.3 + 0.25. Had the
        // light of type -1 counted, red would be 10.1.
        const float lit[3] = {1.1f, 0.7f, 0.55f};
        ExpectOutputs(manager->GetWorker(), lit);

        manager->RemoveLight(ToGeoGuid(Guid(60)));
        // Resolution 0 with no data takes the environment away. Light 61 is still set and must go
        // on adding nothing.
        manager->SetEnvironment(ToGeoGuid(Guid(50)), 0, nullptr);
        manager->Update();
        manager->FlushCommands();
        const float dark[3] = {0.0f, 0.0f, 0.0f};
        ExpectOutputs(manager->GetWorker(), dark);
        EXPECT_EQ(3u, manager->GetWorker().GetUpdateCount());
        // Released inside the loop, because the system's record holds the addresses of albedo and
        // emissive, which end with this pass.
        manager->Release();
    }
}
}

namespace
{
TEST(GIKitUpdate, CountersMarksWorkerPropertiesAndShutdown)
{
    HLRTManager* manager = HLRTManager::Create(MakeGIUpdateManagerProperties(nullptr, nullptr));
    ASSERT_NE(nullptr, manager);
    manager->StartUpdateThread();
    ASSERT_TRUE(manager->AddProbeSet(ToGeoGuid(Guid(2)), 1));
    std::vector<float> cube(6 * 4, 0.25f);
    manager->SetEnvironment(ToGeoGuid(Guid(50)), 1, cube.data());
    manager->SetUpdateCounters(0);  // nothing updates until marked
    manager->Update();
    manager->FlushCommands();
    const Enlighten::BaseProbeSet* probes = manager->GetWorker().Find<Enlighten::BaseProbeSet>(ToGeoGuid(Guid(2)));
    ASSERT_NE(nullptr, probes);
    EXPECT_EQ(0.0f, probes->GetOutput()[0]);
    EXPECT_TRUE(manager->GetWorker().HasProbeSet(ToGeoGuid(Guid(2))));
    // The same GUID asked for as the other kind: a probe set must not answer as a system.
    EXPECT_FALSE(manager->GetWorker().HasSystem(ToGeoGuid(Guid(2))));
    // A changed environment marks it: one update, then none again.
    manager->EnvironmentChanged(ToGeoGuid(Guid(50)));
    manager->Update();
    manager->FlushCommands();
    EXPECT_FLOAT_EQ(0.25f, probes->GetOutput()[0]);
    cube.assign(cube.size(), 0.75f);
    // New data but no EnvironmentChanged call: setting the environment does not by itself earn the
    // probe set another update.
    manager->SetEnvironment(ToGeoGuid(Guid(50)), 1, cube.data());
    manager->Update();
    manager->FlushCommands();
    EXPECT_FLOAT_EQ(0.25f, probes->GetOutput()[0]) << "spent";
    manager->SetUpdateCounters(-1);  // always
    manager->Update();
    manager->FlushCommands();
    EXPECT_FLOAT_EQ(0.75f, probes->GetOutput()[0]);

    Enlighten::UpdateManagerWorkerProperties worker;
    worker.m_BounceScale = 0.5f;
    EXPECT_TRUE(manager->SetWorkerProperties(worker));
    worker.m_SeventhSetting = 0.0f;
    EXPECT_FALSE(manager->SetWorkerProperties(worker)) << "refused";
    manager->ShutdownStep();
    EXPECT_FALSE(manager->GetWorker().IsUpdateThreadRunning());
    EXPECT_EQ(0.5f, manager->GetWorker().GetWorkerProperties().m_BounceScale);
    // The bounce scale is 0.5 in both records, so this field alone shows that the refused one was
    // not applied.
    EXPECT_EQ(1.0f, manager->GetWorker().GetWorkerProperties().m_SeventhSetting);
    manager->Release();
}
}
