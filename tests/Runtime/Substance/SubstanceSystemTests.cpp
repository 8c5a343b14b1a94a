// The procedural-material system on its real worker: requests, inputs,
// integration, budgets, releases and loads.
#include <algorithm>
#include <atomic>
#include <thread>

#include "Runtime/Image/TextureFormat.h"
#include "tests/Runtime/Substance/SubstanceFixture.h"
#include "tests/support/LogCapture.h"

using namespace orvex::test;

namespace
{
using SystemTest = SubstanceTest;

// Follows one material from load to upload, then changes one input to show that only the affected
// output is made again.
TEST_F(SystemTest, TheWorkerLinksGeneratesAndTheUpdateUploads)
{
    ASSERT_TRUE(system->IsWorkerRunning());
    SubstanceArchive* archive = MakeBasicArchive(2);
    ProceduralMaterial* m = MakeMaterial(archive, {});
    const std::vector<ProceduralTexture*>& textures = m->GetTextures();
    ASSERT_EQ(2u, textures.size());
    EXPECT_EQ(ProceduralTexture::kDataPlaceholder, textures[0]->GetDataState());
    EXPECT_EQ(0, textures[0]->GetDataWidth());
    // The count is stable because loading alone doesn't wake the worker; an update or a wait does.
    EXPECT_EQ(1u, system->GetLinkQueueSize()) << "unlinked: queued for linking";

    // Returns after linking, generation and the uploads are all done, so the results can be
    // checked directly.
    system->WaitForAll();
    ASSERT_NE(nullptr, m->GetSubstanceHandle());
    EXPECT_FALSE(m->HasFlag(ProceduralMaterial::kFlagBroken));
    for (ProceduralTexture* t : textures)
    {
        EXPECT_EQ(ProceduralTexture::kDataGenerated, t->GetDataState());
        EXPECT_EQ(4, t->GetDataWidth());
        EXPECT_EQ(3, t->GetMipmapCount()) << "mip count 0 becomes the full chain";
        const auto uploads = UploadsOf(*t);
        ASSERT_EQ(2u, uploads.size()) << "placeholder, then the output";
        EXPECT_EQ(1u, uploads[0].flags);
        EXPECT_EQ(2u, uploads[1].flags);
        EXPECT_EQ(kTexFormatRGBA32, uploads[1].format);
        EXPECT_EQ(64u + 16u + 4u, uploads[1].dataSize);
    }
    // Texture 0 is output 100, the solid orange one; the eight bytes are its first two pixels.
    const std::vector<uint8_t> first = UploadsOf(*textures[0])[1].firstBytes;
    EXPECT_EQ((std::vector<uint8_t>{255, 128, 64, 255, 255, 128, 64, 255}),
              std::vector<uint8_t>(first.begin(), first.begin() + 8));
    EXPECT_EQ(1, SubstanceKitGetStats().assemblyPushes);

    // A second generation of the same size reuses the device texture.
    const float tint[4] = {0.5f, 0, 0, 0};
    // BasicInputs lists only output 100 as altered by "tint", so output 101 keeps its two uploads
    // while output 100 gets a third.
    m->QueueInputValue("tint", tint);
    m->RequestGeneration();
    system->WaitForAll();
    const auto uploads = UploadsOf(*textures[0]);
    ASSERT_EQ(3u, uploads.size()) << "only the output the input alters";
    EXPECT_EQ(0u, uploads[2].flags);
    EXPECT_EQ(2u, UploadsOf(*textures[1]).size());
    EXPECT_FLOAT_EQ(0.5f, m->FindInput("tint")->value.scalar[0]);
}

TEST_F(SystemTest, OneRequestPerMaterialAndInputsQueuedWithIt)
{
    SubstanceArchive* archive = MakeBasicArchive(0);
    ProceduralMaterial* m = MakeMaterial(archive, {});
    // The material must be linked first, since an unlinked one takes input values by another path,
    // shown at the end of this test.
    system->WaitForAll();
    ASSERT_NE(nullptr, m->GetSubstanceHandle());

    // Without a wake the requests stay queued.
    system->QueueForGeneration(m);
    // The material already has a request waiting, so the second call adds none.
    system->QueueForGeneration(m);
    EXPECT_EQ(1u, system->GetGenerationQueueSize());
    SubstanceValue v;
    v.scalar[0] = 0.25f;
    system->SetInputAsync(m, "tint", v);
    EXPECT_EQ(0u, system->GetPendingInputCount()) << "stored in the queued request";
    system->WaitForAll();
    EXPECT_FLOAT_EQ(0.25f, m->FindInput("tint")->value.scalar[0]);

    // On an idle material: pending, moved along by a generation request...
    v.scalar[0] = 0.5f;
    // With no request to hold it, the value waits in the system's pending list, and the material's
    // own input still has the old value.
    system->SetInputAsync(m, "tint", v);
    EXPECT_EQ(1u, system->GetPendingInputCount());
    // The new request takes the pending value along, which empties the list before any update can
    // drop it.
    system->QueueForGeneration(m);
    EXPECT_EQ(0u, system->GetPendingInputCount());
    system->WaitForAll();
    EXPECT_FLOAT_EQ(0.5f, m->FindInput("tint")->value.scalar[0]);
    // ...or dropped by the next update.
    v.scalar[0] = 0.75f;
    system->SetInputAsync(m, "tint", v);
    // No request was made for 0.75, so this update discards it and the material keeps 0.5.
    system->Update(false);
    EXPECT_EQ(0u, system->GetPendingInputCount());
    system->WaitForAll();
    EXPECT_FLOAT_EQ(0.5f, m->FindInput("tint")->value.scalar[0]);

    // Unlinked materials take the value at once.
    ProceduralMaterial* unlinked = MakeMaterial(archive, {.load = false});
    v.scalar[0] = 0.125f;
    // The value is there as soon as the call returns; there is no kit handle yet that a running
    // computation could be using.
    system->SetInputAsync(unlinked, "tint", v);
    EXPECT_FLOAT_EQ(0.125f, unlinked->FindInput("tint")->value.scalar[0]);
}

TEST_F(SystemTest, BehavioursThatWaitAreLinkedButGeneratedOnlyWhenAsked)
{
    SubstanceArchive* archive = MakeBasicArchive(0);
    // Loading is left out of MakeMaterial so that the queue can be checked right after the
    // explicit calls below.
    ProceduralMaterial* idle = MakeMaterial(archive, {.behavior = ProceduralMaterial::kDoNothing, .load = false});
    ProceduralMaterial* asked = MakeMaterial(archive, {.behavior = ProceduralMaterial::kDoNothing, .load = false});
    idle->OnAfterLoad(0);
    asked->OnAfterLoad(0);
    EXPECT_EQ(0u, system->GetLinkQueueSize()) << "nothing queued at load";
    system->QueueForLinking(idle);
    // The material isn't linked yet, so the flag carries the request through linking. Without it,
    // kDoNothing would leave the material linked but not generated, as happens to idle.
    asked->RequestGeneration();
    EXPECT_TRUE(asked->HasFlag(ProceduralMaterial::kFlagForceGenerate));
    system->WaitForAll();
    EXPECT_NE(nullptr, idle->GetSubstanceHandle());
    EXPECT_EQ(ProceduralTexture::kDataPlaceholder, idle->GetTextures()[0]->GetDataState());
    EXPECT_EQ(ProceduralTexture::kDataGenerated, asked->GetTextures()[0]->GetDataState());
}

TEST_F(SystemTest, AnUpdateIntegratesFortyOneRequestsThenTheRest)
{
    SubstanceArchive* archive = MakeBasicArchive(0);
    std::vector<ProceduralMaterial*> materials;
    for (int i = 0; i < 50; ++i)
        materials.push_back(MakeMaterial(archive, {.outputs = {100}, .inputs = BasicInputs(0)}));
    // Driven from here: the worker is never woken until the first update.
    for (int i = 0; i < 51; ++i)
        system->ProcessNext();
    // The steps ran on this thread, so the count is exact. WaitForAll can't be used here because
    // it would also integrate the finished requests.
    ASSERT_EQ(50u, system->GetFinishedCount());
    system->Update(false);
    // One update takes 41 of the 50 requests and leaves 9 for the next, which bounds the upload
    // work done in a single frame.
    EXPECT_EQ(9u, system->GetFinishedCount());
    system->Update(false);
    EXPECT_EQ(0u, system->GetFinishedCount());
    for (ProceduralMaterial* m : materials)
        EXPECT_EQ(ProceduralTexture::kDataGenerated, m->GetTextures()[0]->GetDataState());
}

// What one step asks of the device: for each output, in request order and by
// texture within a request, the unload a new size needs, the upload, then the
// texture's settings; an output whose take failed asks nothing.
TEST_F(SystemTest, AnUpdateUploadsEachOutputThenAppliesItsSettings)
{
    struct Case
    {
        int filter, aniso, wrap;
        int before;              // side of an earlier generation (0: the placeholder shows)
        int side, mips;          // the output
        bool taken;              // the kit delivered pixels
        uint32_t flags;          // the upload's
        int sentMips, sentAniso;
    };
    // Row by row: a first generation of side 8 with count 0 becomes four levels, and nearest
    // filtering sends an anisotropy of 1 instead of 8. The same size again reuses the texture, and
    // 32 is cut to 16. A failed take sends nothing. Growing from 4 to 8 recreates the texture. The
    // last reuses a four-level texture and sends its anisotropy of 2 unchanged.
    const Case cases[] = {
        {kTexFilterNearest, 8, kTexWrapClamp, 0, 8, 0, true, 2, 4, 1},
        {kTexFilterTrilinear, 32, kTexWrapRepeat, 4, 4, 1, true, 0, 1, 16},
        {kTexFilterBilinear, 0, kTexWrapRepeat, 4, 4, 1, false, 0, 0, 0},
        {kTexFilterBilinear, 4, kTexWrapClamp, 4, 8, 1, true, 2, 1, 4},
        {kTexFilterBilinear, 2, kTexWrapRepeat, 8, 8, 4, true, 0, 4, 2},
    };
    // Requests of cases {0}, {1, 2, 3} and {4}.
    const std::vector<std::vector<int>> requests = {{0}, {1, 2, 3}, {4}};
    std::vector<ProceduralTexture*> textures;
    for (const Case& c : cases)
    {
        ProceduralTexture* t = Make<ProceduralTexture>();
        t->SetFormat(1);
        t->OnAfterLoad(0);
        if (c.before != 0)
        {
            std::vector<uint8_t> pixels(
                CalculateMipMapOffset(c.before, c.before, kTexFormatRGBA32, CalculateMipCount(c.before, c.before)), 3);
            SubstanceOutputImage o = {};
            o.buffer = pixels.data();
            o.width = o.height = static_cast<uint16_t>(c.before);
            // When the side stays the same, the earlier upload also gets the later level count, so
            // the device texture matches and can be reused. Otherwise one level is enough, as the
            // texture is replaced anyway.
            o.mipCount = static_cast<uint8_t>(c.side == c.before ? c.mips : 1);
            t->UploadGenerated(o);
        }
        // Set after the earlier upload, so these values can reach the device only with the upload
        // made by the update under test.
        t->GetSettings().m_FilterMode = c.filter;
        t->GetSettings().m_Aniso = c.aniso;
        t->GetSettings().m_WrapMode = c.wrap;
        textures.push_back(t);
    }
    // Uploads and settings recorded during the setup are dropped, so index 0 below is the first
    // one the update makes.
    device.ClearLog();
    device.uploads2D.clear();
    device.textureParams.clear();

    std::vector<int> order;
    for (const std::vector<int>& members : requests)
    {
        // The request has no material; its outputs alone drive the uploads. AddFinishedRequest
        // hands it to the system, and the test doesn't delete it.
        GenerationRequest* request = new GenerationRequest(nullptr);
        for (int i : members)
        {
            const Case& c = cases[i];
            SubstanceOutputImage& o = request->outputs[textures[static_cast<size_t>(i)]];
            const uint64_t bytes = CalculateMipMapOffset(c.side, c.side, kTexFormatRGBA32, CalculateMipCount(c.side, c.side));
            // The pixels come from the system's own allocation callback, not a local vector,
            // because they leave with the request. They stay unwritten, as only sizes are
            // compared. A null buffer stands for a take that failed.
            o.buffer = c.taken ? SubstanceSystem::OnMalloc(static_cast<size_t>(bytes), 16) : nullptr;
            o.width = o.height = static_cast<uint16_t>(c.side);
            o.mipCount = static_cast<uint8_t>(c.mips);
        }
        std::vector<int> sorted = members;
        // Outputs within a request are uploaded in the order of their texture pointers, which can
        // differ from run to run, so the expected order is worked out here. std::less gives a
        // total order even for unrelated pointers, which a plain < does not promise.
        std::sort(sorted.begin(), sorted.end(), [&](int a, int b) {
            return std::less<ProceduralTexture*>()(textures[static_cast<size_t>(a)], textures[static_cast<size_t>(b)]);
        });
        order.insert(order.end(), sorted.begin(), sorted.end());
        system->AddFinishedRequest(request);
    }
    // Three requests are well under the limit of one update, so a single call integrates them all.
    system->Update(false);
    EXPECT_EQ(0u, system->GetFinishedCount());

    std::vector<std::string> expected;
    std::vector<std::string> calls;
    // Only the three calls whose order matters are kept; anything else the device logged is
    // ignored.
    for (const std::string& call : device.log)
        if (call == "DeleteTexture" || call == "UploadTexture2D" || call == "SetTextureParams")
            calls.push_back(call);
    // Counts successful outputs only. The failed one skips the increment, so the index stays in
    // step with the recorded uploads and settings.
    size_t upload = 0;
    for (int i : order)
    {
        const Case& c = cases[i];
        const ProceduralTexture& t = *textures[static_cast<size_t>(i)];
        SCOPED_TRACE(i);
        if (!c.taken)
        {
            EXPECT_EQ(c.before, t.GetDataWidth()) << "nothing of it changed";
            continue;
        }
        if (c.flags == 2)
            expected.push_back("DeleteTexture");
        expected.push_back("UploadTexture2D");
        expected.push_back("SetTextureParams");
        ASSERT_LT(upload, device.uploads2D.size());
        ASSERT_LT(upload, device.textureParams.size());
        const RecordingGfxDevice::Upload2D& u = device.uploads2D[upload];
        const RecordingGfxDevice::TextureParams& p = device.textureParams[upload];
        ++upload;
        EXPECT_EQ(t.GetTextureID().m_ID, u.texture.m_ID);
        EXPECT_EQ(c.flags, u.flags);
        EXPECT_EQ(c.side, u.width);
        EXPECT_EQ(c.sentMips, u.mipCount);
        // Side 8 with four levels is 256 + 64 + 16 + 4 = 340 bytes; side 4 with one level is 64,
        // although its buffer had room for the full chain.
        EXPECT_EQ(CalculateMipMapOffset(c.side, c.side, kTexFormatRGBA32, c.sentMips), u.dataSize);
        EXPECT_EQ(t.GetTextureID().m_ID, p.texture.m_ID);
        EXPECT_EQ(kTexDim2D, p.dimension);
        EXPECT_EQ(c.filter, p.filter);
        EXPECT_EQ(c.wrap, p.wrap);
        EXPECT_EQ(c.sentAniso, p.aniso);
        EXPECT_EQ(c.sentMips != 1, p.hasMipMap);
        EXPECT_EQ(kTexColorSpaceLinear, p.colorSpace);
        EXPECT_EQ(ProceduralTexture::kDataGenerated, t.GetDataState());
        EXPECT_EQ(c.sentMips, t.GetMipmapCount());
    }
    // Two recreated textures give three calls each and two reused ones give two each, ten in all.
    EXPECT_EQ(expected, calls);
    // Catches uploads beyond the expected ones, such as one for the failed output.
    EXPECT_EQ(upload, device.uploads2D.size());
    EXPECT_EQ(upload, device.textureParams.size());
}

TEST_F(SystemTest, StoppingEmptiesTheQueueAndSkipsAnimation)
{
    SubstanceArchive* archive = MakeBasicArchive(0);
    ProceduralMaterial* animated = MakeMaterial(
        archive, {.behavior = ProceduralMaterial::kDoNothing, .flags = ProceduralMaterial::kFlagAnimated,
                  .inputs = BasicInputs(0)});
    EXPECT_EQ(1u, system->GetAnimatedCount());
    // Puts the last animation time at 100, ahead of the clock the later updates use, so any
    // animation step would show as a smaller value.
    animated->UpdateAnimation(100.0f);
    EXPECT_EQ(100.0f, animated->GetLastAnimationTime());
    ProceduralMaterial* m = MakeMaterial(archive, {.prototype = "B", .outputs = {200, 201}, .inputs = BasicInputs(0, 10)});
    // Links on this thread without generating, so the request queued next is still waiting when
    // the stopping update runs.
    system->LinkWaiting();
    ASSERT_NE(nullptr, m->GetSubstanceHandle());
    system->QueueForGeneration(m);
    system->Update(true);
    EXPECT_EQ(0u, system->GetGenerationQueueSize());
    EXPECT_EQ(100.0f, animated->GetLastAnimationTime()) << "no animation while stopping";
    // A normal update stores the current time. That is below 100, and going backwards doesn't hold
    // the animation up until 100 is reached.
    system->Update(false);
    EXPECT_GT(100.0f, animated->GetLastAnimationTime()) << "an earlier time always updates";
}

TEST_F(SystemTest, MemoryBudgetsByLevel)
{
    SubstanceArchive* archive = MakeBasicArchive(0);
    ProceduralMaterial* m = MakeMaterial(archive, {.outputs = {100}, .inputs = BasicInputs(0)});
    system->WaitForAll();
    // Unraised rows take the budget from the cache size, raised rows from the raised level. The
    // raised rows keep cache size 4, whose own budget is 1, so another result shows which of the
    // two was used. 67108864 is 64 MiB, 134217728 is 128 MiB and 268435456 is 256 MiB; 0 means no
    // limit. Out-of-range values differ: cache size -1 gives 1, while raised levels 7 and -2 give
    // 64 MiB.
    struct Case
    {
        int cacheSize, raisedLevel;
        bool raised;
        uint64_t budget;
    } cases[] = {
        {4, 0, false, 1},           {3, 0, false, 0},           {0, 0, false, 67108864},
        {2, 0, false, 268435456},   {-1, 0, false, 1},          {4, 1, true, 134217728},
        {4, 3, true, 0},            {4, 7, true, 67108864},     {4, -2, true, 67108864},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.cacheSize << " " << c.raisedLevel << " " << c.raised);
        m->SetCacheSize(c.cacheSize);
        m->SetRaisedBudgetLevel(c.raisedLevel);
        system->ApplyMemoryBudget(m, c.raised, false);
        EXPECT_EQ(c.budget, SubstanceKitGetStats().lastBudget);
    }

    // Budget steps during a run raise the level to 3 and stop there.
    m->SetCacheSize(4);
    m->SetRaisedBudgetLevel(0);
    // Five steps are forced where three reach the top level, so the last two must be counted
    // without raising it further.
    SubstanceKitForceBudgetSteps(5);
    m->RequestGeneration();
    // No input has changed, and an unaltered output isn't made again by itself, so its state is
    // reset to give the run something to compute.
    m->GetTextures()[0]->ResetGeneratedState();
    system->WaitForAll();
    // Turns the forced steps off so that they don't affect later runs.
    SubstanceKitForceBudgetSteps(0);
    EXPECT_EQ(3, m->GetRaisedBudgetLevel());
    EXPECT_EQ(5, SubstanceKitGetStats().budgetSteps);
    EXPECT_EQ(0u, SubstanceKitGetStats().lastBudget) << "level 3: no limit; only a batch's first computation ends "
                                                         "with the normal budget";
}

TEST_F(SystemTest, ReleasesTwiceAndWithoutAMaterialDoNothing)
{
    SubstanceArchive* archive = MakeBasicArchive(0);
    ProceduralMaterial* m = MakeMaterial(archive, {.outputs = {100}, .inputs = BasicInputs(0)});
    system->ReleaseMaterial(m);
    EXPECT_TRUE(m->HasFlag(ProceduralMaterial::kFlagReleased));
    EXPECT_EQ(0u, system->GetLinkQueueSize());
    // Queueing ignores the released flag, so an entry is left that a second full release would
    // remove. Finding it still there proves that the release returned early.
    system->QueueForLinking(m);
    system->ReleaseMaterial(m);
    EXPECT_EQ(1u, system->GetLinkQueueSize()) << "a second release does nothing";
    // With the flag cleared, the next release does its work again instead of returning at once.
    m->ClearFlags(ProceduralMaterial::kFlagReleased);
    system->ReleaseMaterial(m);
    ProceduralTexture* lone = Make<ProceduralTexture>();
    // A texture without a material and a null texture must both return quietly; reaching the end
    // of the test is the check.
    system->ReleaseTextureMaterial(lone);
    system->ReleaseTextureMaterial(nullptr);
}

TEST_F(SystemTest, AReleaseDuringTheComputationWaitsForIt)
{
    SubstanceArchive* archive = MakeBasicArchive(3);
    ProceduralMaterial* m = MakeMaterial(archive, {.inputs = BasicInputs(3)});
    // The hold is set before the update wakes the worker, so the run is sure to stop inside the
    // computation.
    SubstanceKitHoldRuns(true);
    system->Update(false);
    ASSERT_TRUE(SubstanceKitWaitForHeldRun(10.0));
    ASSERT_TRUE(system->HasCurrentRequest());
    std::atomic<bool> released{false};
    // ReleaseMaterial blocks this thread until the run ends, so the hold has to be lifted from
    // another one. Without it the test would hang.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // An early return would set the flag within the 50 ms, and this check would then fail. The
        // flag is atomic because the two threads share it.
        EXPECT_FALSE(released.load()) << "the release waits while the material computes";
        SubstanceKitHoldRuns(false);
    });
    system->ReleaseMaterial(m);
    released.store(true);
    // The thread uses released by reference, so it must end before that variable does.
    releaser.join();
    EXPECT_FALSE(system->HasCurrentRequest());
    EXPECT_EQ(0u, system->GetFinishedCount()) << "its finished request went with it";
    EXPECT_EQ(0u, system->GetGenerationQueueSize());
}

TEST_F(SystemTest, DestroyingAnArchiveWaitsAndLeavesNoTraceOfItsMaterials)
{
    SubstanceArchive* archive = MakeBasicArchive(3);
    ProceduralMaterial* a = MakeMaterial(archive, {.inputs = BasicInputs(3)});
    ProceduralMaterial* b = MakeMaterial(archive, {.prototype = "B", .outputs = {200, 201}, .inputs = BasicInputs(3, 10)});
    SubstanceKitHoldRuns(true);
    system->Update(false);
    ASSERT_TRUE(SubstanceKitWaitForHeldRun(10.0));
    // One material is computing while both are queued again, so the destruction has to clear the
    // current request as well as the waiting ones.
    system->QueueForGeneration(a);
    system->QueueForGeneration(b);
    std::thread releaser([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        SubstanceKitHoldRuns(false);
    });
    // Waits for the held run, which the other thread lets go after 50 ms. The materials themselves
    // live on until TearDown, which skips the archive because its ID no longer finds an object.
    DestroySingleObject(archive);
    releaser.join();
    EXPECT_FALSE(system->HasCurrentRequest());
    EXPECT_EQ(0u, system->GetLinkQueueSize());
    EXPECT_EQ(0u, system->GetGenerationQueueSize());
    EXPECT_EQ(0u, system->GetFinishedCount());
    // The budget owner refers to a material too, so it must not outlast the cleanup.
    EXPECT_EQ(nullptr, system->GetBudgetOwner());
}

TEST_F(SystemTest, ALoadStaysOpenUntilItsMaterialsAreGenerated)
{
    SubstanceArchive* archive = MakeBasicArchive(0);
    ProceduralMaterial* older = MakeMaterial(archive, {.inputs = BasicInputs(0), .load = false});
    // Starts a new load. The older material is made before this, so it can't carry the new number.
    ++system->m_LoadCounter;
    ProceduralMaterial* current = MakeMaterial(archive, {.prototype = "B", .outputs = {200, 201}, .inputs = BasicInputs(0, 10)});
    EXPECT_EQ(system->m_LoadCounter.load(), current->GetLoadCounter());
    EXPECT_FALSE(system->IsCurrentLoadDone());
    // The load is finished only when its outputs are integrated, which needs updates on this
    // thread, so the test pumps instead of just waiting.
    ASSERT_TRUE(Pump([&] { return system->IsCurrentLoadDone(); }));
    EXPECT_EQ(ProceduralTexture::kDataGenerated, current->GetTextures()[0]->GetDataState());
    // Work of an older load does not hold the current one.
    system->QueueForLinking(older);
    EXPECT_TRUE(system->IsCurrentLoadDone());
}

TEST_F(SystemTest, KitFaultsAreReported)
{
    SubstanceArchive* archive = MakeBasicArchive(0);
    ProceduralMaterial* m = MakeMaterial(archive, {.inputs = BasicInputs(0)});
    // Linking is completed before any fault is set, so the faults hit the computation and not the
    // link.
    system->WaitForAll();
    struct Case
    {
        SubstanceKitCall call;
        const char* message;
        bool warning;
    } cases[] = {
        {SubstanceKitCall::TakeOutputs, "Failed to retrieve substance texture data", false},
        {SubstanceKitCall::SetResourceLimits, "Failed to set substance memory budget", false},
        {SubstanceKitCall::PushOutputs, "Failed to apply substance texture outputs", false},
        {SubstanceKitCall::PushInput, "Failed to apply substance input", false},
        {SubstanceKitCall::Run, "Failed to start substance computation", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        // A new capture for each case, so a message from an earlier fault can't satisfy a later
        // check.
        LogCapture log;
        SubstanceKitFailCall(c.call, 7, -1);
        // Marks the input as changed so that the run has an input to push and an output to make;
        // otherwise some of the failing calls might not be reached.
        m->FindInput("tint")->flags |= SubstanceInput::kChanged;
        m->RequestGeneration();
        system->WaitForAll();
        // Cleared inside the loop, so each case meets its own fault alone.
        SubstanceKitClearFailures();
        const auto entries = log.LogEntriesContaining(c.message);
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(m->GetInstanceID(), entries[0].instanceID);
    }
    EXPECT_FALSE(m->HasFlag(ProceduralMaterial::kFlagBroken)) << "computation faults do not break the material";
}

TEST_F(SystemTest, AnOutputWhoseTextureWasRenumberedIsRefused)
{
    SubstanceArchive* archive = MakeBasicArchive(0);
    ProceduralMaterial* m = MakeMaterial(archive, {.outputs = {100}, .inputs = BasicInputs(0)});
    system->WaitForAll();
    ProceduralTexture* t = m->GetTextures()[0];
    // Kept for the expected message, which names the number the computation started with, and for
    // restoring it at the end.
    const uint32_t linked = t->GetLinkedUID();
    t->ResetGeneratedState();
    SubstanceKitHoldRuns(true);
    m->RequestGeneration();
    system->Update(false);
    ASSERT_TRUE(SubstanceKitWaitForHeldRun(10.0));
    // The worker waits at the latch: the table already names the texture.
    t->SetLinkedUID(linked + 1);
    // Installed before the hold is lifted, so a message from the worker can't be missed.
    LogCapture log;
    SubstanceKitHoldRuns(false);
    // The worker is already running again, but uploads happen on this thread, so the count can't
    // change before WaitForAll.
    const size_t uploads = UploadsOf(*t).size();
    system->WaitForAll();
    char text[80];
    std::snprintf(text, sizeof(text), "Received Substance output %08x with no associated texture", linked);
    EXPECT_TRUE(log.Contains(text));
    // The refused output leaves the texture as it was: no upload is made for it.
    EXPECT_EQ(uploads, UploadsOf(*t).size());
    // Puts the number back so that the texture and its material agree again before TearDown.
    t->SetLinkedUID(linked);
}
}
