/*
 * Records state calls through a GfxDeviceClient into a ThreadedDisplayList and checks what the
 * list does when replayed on a real device that remembers its last bound values. The usual path is
 * BeginRecording, client calls, then EndRecording, which plays the commands once and either gives
 * a list or refuses; list->Call then replays them with values patched from the given property
 * sheet. Checks on the real device come after Sync in the parameterised tests, because a threaded
 * client's worker may still be behind. The device comes from a process-wide factory, so it is set
 * before a client is made and cleared after the client is gone. Lists are reference counted and
 * released by the test that received them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/threaded/GfxCommands.h"
#include "Runtime/GfxDevice/threaded/ThreadedDisplayList.h"
#include "Runtime/GfxDevice/threaded/ThreadedDynamicVBO.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Prismel/RuntimeShader.h"
#include "Runtime/Shaders/Prismel/SubProgram.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/ShaderPropertyBlock.h"
#include "tests/Runtime/GfxDevice/threaded/ThreadedFixture.h"

using namespace orvex::test;

namespace
{
// Plain property ids, used both as keys in the sheets and as the ids of recorded values. No name
// is registered for them, so the tests using them need no InitializePropertyNames.
constexpr int kAlphaName = 9001;
constexpr int kColorName = 9002;
constexpr int kDensityName = 9003;

// The real device's dynamic buffer: keeps what each commit delivered and
// what each draw was given.
class KeptDynamicVBO : public DynamicVBO
{
public:
    struct Chunk
    {
        std::vector<uint8_t> vertices;
        std::vector<uint16_t> indices;
    };
    std::vector<Chunk> commits;
    std::vector<VertexDeclaration*> draws;

    bool ReserveChunk(uint32_t stride, uint32_t vertexCount, uint32_t indexCount, int32_t, void** outVertices,
                      void** outIndices) override
    {
        // The storage is reused from chunk to chunk, so pointers handed out here hold only until
        // the next reserve. Zero filling keeps bytes of an earlier chunk from passing for newly
        // delivered ones.
        m_Vertices.assign(size_t(stride) * vertexCount, 0);
        m_Indices.assign(indexCount, 0);
        m_Stride = stride;
        *outVertices = m_Vertices.data();
        // A caller may pass no index pointer at all. With one, null is the answer when no indices
        // were asked for.
        if (outIndices != nullptr)
            *outIndices = indexCount != 0 ? m_Indices.data() : nullptr;
        return vertexCount != 0;
    }
    void CommitChunk(uint32_t verticesWritten, uint32_t indicesWritten) override
    {
        Chunk chunk;
        // Only the written prefix is kept: 4 vertices of 16 bytes reserved and 3 written give 48
        // bytes, not 64. The written counts must not exceed the reserved ones, or the ranges would
        // run past the vectors.
        chunk.vertices.assign(m_Vertices.begin(), m_Vertices.begin() + size_t(m_Stride) * verticesWritten);
        chunk.indices.assign(m_Indices.begin(), m_Indices.begin() + indicesWritten);
        // As the device's own buffer: an empty chunk is not drawn.
        m_Valid = verticesWritten != 0 && !(!m_Indices.empty() && indicesWritten == 0);
        if (m_Valid)
            commits.push_back(std::move(chunk));
    }
    void DrawLastChunk(const ChannelAssignments&, VertexDeclaration* declaration) override
    {
        // An empty commit leaves m_Valid false, so its draw adds nothing here and the size of
        // draws counts the real ones.
        if (m_Valid)
            draws.push_back(declaration);
    }

private:
    std::vector<uint8_t> m_Vertices;
    std::vector<uint16_t> m_Indices;
    uint32_t m_Stride = 0;
    bool m_Valid = false;
};

// The recording device with a dynamic buffer and declarations of its own.
class ListTestDevice : public KeptLogDevice
{
public:
    // Separate from the base class's Last, which the base constructor sets to the same object
    // under its own type. It is null again once the device is destroyed.
    static ListTestDevice*& Last()
    {
        static ListTestDevice* last = nullptr;
        return last;
    }
    // Threadable: passes bind through prepared programs and combiner stages.
    ListTestDevice()
    {
        Last() = this;
        SetThreadable(true);
    }
    ~ListTestDevice() override { Last() = nullptr; }
    static GfxDevice* Make(GfxDeviceRenderer) { return ORVEX_NEW(ListTestDevice, kMemGfxDevice)(); }

    DynamicVBO* CreateDynamicVBO() override { return ORVEX_NEW(KeptDynamicVBO, kMemGfxDevice)(); }
    // The channels are ignored and the same member is returned every time. The counter is what
    // shows whether the client asked once or repeatedly.
    VertexDeclaration* GetVertexDeclaration(const ChannelInfo*) override
    {
        ++declarationsMade;
        return &declaration;
    }
    void DrawBuffers(IndexBuffer* indices, const VertexStreamSource* streams, int streamCount,
                     const MeshDrawRange* ranges, int rangeCount, VertexDeclaration* used,
                     const ChannelAssignments& channels) override
    {
        // The log entry made by the base call does not serve to compare pointers, so the
        // declaration is kept before passing the call on.
        drawnWith = used;
        KeptLogDevice::DrawBuffers(indices, streams, streamCount, ranges, rangeCount, used, channels);
    }
    void SetTextureCombinersThreadable(TextureCombinersHandle combiners, const Prismel::TextureBindingRecord* bindings,
                                       const Vector4f* scaleOffsets, const Vector4f* colors) override
    {
        KeptLogDevice::SetTextureCombinersThreadable(combiners, bindings, scaleOffsets, colors);
        // Only the first stage is kept, so at least one binding and one colour must be given.
        boundStageTexture = bindings[0].texture.m_ID;
        boundStageColor = colors[0];
    }
    // Fog is kept as state. Disabling clears just the mode, so colour and density still show the
    // last enabled values.
    void EnableFog(const GfxFogParams& params) override { fog = params; }
    void DisableFog() override { fog.fogMode = 0; }
    // The cast holds because CreateDynamicVBO above makes no other type.
    KeptDynamicVBO& Dynamic() { return static_cast<KeptDynamicVBO&>(*GetDynamicVBO()); }

    GfxFogParams fog;
    uint32_t boundStageTexture = 0;
    Vector4f boundStageColor;
    VertexDeclaration declaration;
    VertexDeclaration* drawnWith = nullptr;
    int declarationsMade = 0;
};

// The parameter is the flag word for MakeClient, so every TEST_P body runs with a threaded client
// and again with an unthreaded one. What it expects must hold for both, or depend on GetParam().
class ThreadedListTest : public ::testing::TestWithParam<uint32_t>
{
protected:
    void SetUp() override
    {
        // This precedes MakeClient because starting the worker needs the factory; otherwise Real()
        // would cast a device of another type.
        GfxDeviceWorker::SetDeviceFactory(&ListTestDevice::Make);
        // The largest dynamic chunk below has 3000 vertices of 16 bytes, 48000 bytes against a
        // ring of 65536.
        client = ThreadedClientTest::MakeClient(GetParam(), 64 * 1024);
        ASSERT_NE(nullptr, client);
    }
    void TearDown() override
    {
        // The client goes first and takes its device with it. Only then is the factory cleared, so
        // that the next test starts without this one's.
        client.reset();
        GfxDeviceWorker::SetDeviceFactory(nullptr);
    }
    // Call Sync before reading fields through this reference: on a threaded client the worker
    // writes them. The reference ends with the client.
    ListTestDevice& Real() { return static_cast<ListTestDevice&>(*client->GetRealDevice()); }
    // Everything written so far has run on the real device.
    void Sync() { client->FinishRendering(); }

    ClientPtr client;
};

// Just the id is set; the number itself is looked up in the sheet passed along at recording or
// replay.
GfxRecordedValue Named(int id)
{
    GfxRecordedValue value;
    value.propertyId = id;
    return value;
}

// Holds one reference to a sheet and gives it up on destruction. One holder per sheet, because a
// copied holder would release the same reference again.
struct SheetPtr
{
    Prismel::PropertySheet* sheet = ORVEX_NEW(Prismel::PropertySheet, kMemShader)();
    ~SheetPtr() { ThreadSharedObject::Release(sheet, kMemShader); }
    Prismel::PropertySheet* operator->() { return sheet; }
};

// The blend state is fixed in the list while its alpha reference is a patch. A sheet without the
// name must give 0, not the value left by the previous replay.
TEST_P(ThreadedListTest, ReplaysPatchValuesFromEachCallsPropertiesAndDefaultsForMissingNames)
{
    DeviceBlendState* blend = client->CreateBlendState(GfxBlendState());
    SheetPtr first, second, empty;
    first->SetFloat(kAlphaName, 0.25f);
    second->SetFloat(kAlphaName, 0.75f);

    ASSERT_TRUE(client->BeginRecording());
    client->RecordSetBlendState(blend, Named(kAlphaName), first.sheet);
    client->SetWorldMatrix(Matrix4x4f::identity);
    ThreadedDisplayList* list = nullptr;
    // Ending the recording also plays it, with the sheet passed here. That is why the device
    // already has 0.25 before the first Call.
    ASSERT_TRUE(client->EndRecording(&list, first.sheet));
    ASSERT_NE(nullptr, list);
    Sync();
    EXPECT_FLOAT_EQ(0.25f, Real().boundAlphaRef);  // the replay of EndRecording

    // The order matters: 0.75 is followed by the empty sheet, which would show 0.75 again if a
    // missing name left the old bytes in place. Returning to the first sheet shows that the
    // default does not stick either.
    struct Case
    {
        Prismel::PropertySheet* sheet;
        float alpha;
    } cases[] = {{second.sheet, 0.75f}, {empty.sheet, 0.0f}, {first.sheet, 0.25f}};
    for (const Case& c : cases)
    {
        // Synced on every turn, since the device keeps only the latest alpha reference and a later
        // replay would overwrite it.
        list->Call(c.sheet);
        Sync();
        EXPECT_FLOAT_EQ(c.alpha, Real().boundAlphaRef);
    }
    // One replay from EndRecording plus three calls. The world matrix has no patch but is replayed
    // just as often.
    EXPECT_EQ(4, Real().CountCalls("SetBlendState"));
    EXPECT_EQ(4, Real().CountCalls("SetWorldMatrix"));
    // Every replay's reference came back; the caller's is left.
    EXPECT_EQ(1, list->GetRefCount());
    ThreadedDisplayList::Release(list);
}

// Gives the id that sheets use as a key. The callers run InitializePropertyNames first.
int32_t PropertyId(const char* name)
{
    FastPropertyName property;
    property.Init(name);
    return property.index;
}

// A pass's parameter block and a combiner stage in one list: values found
// nowhere at recording are looked up by name in each replay's properties,
// a texture follows its binding record, and the client answers which stages
// the pass bound.
TEST_P(ThreadedListTest, PassParametersAndStageTexturesArePatchedAtEveryReplay)
{
    InitializePropertyNames();
    const int32_t tint = PropertyId("_ThreadedTint");
    const int32_t albedo = PropertyId("_ThreadedAlbedo");
    const int32_t stageColor = PropertyId("_ThreadedStageColor");
    SubProgramPtr program;
    // Four floats make the 16 byte parameter buffer checked below. No sheet has a value for the
    // name at recording time, so it becomes a patch by name.
    program.sub->GetParameters().AddValueParameter(0, kGpuParameterFloat, 4, "_ThreadedTint", -1, nullptr);
    // Indexed by shader type; the remaining entries are null and stand for stages without a
    // sub-program.
    Prismel::SubProgram* stages[kShaderTypeCount] = {program.sub};
    SheetPtr material, replay;
    // The texture is set in the material only, never in the replay sheet. Whatever texture a later
    // replay binds must therefore have come through the material's record.
    material->SetTextureWithSize(albedo, TextureID{50}, 4, 4, 0.25f, 0.25f, 4, 4);
    Prismel::TextureStage stage;
    stage.textureProperty = albedo;
    stage.constantColor = Prismel::StateVector::Property(stageColor);
    TextureCombinersHandle combiners = client->CreateTextureCombiners(1, &stage, material.sheet, false, false);
    ASSERT_NE(nullptr, combiners.object);

    ASSERT_TRUE(client->BeginRecording());
    client->SetShadersMainThread(stages, material.sheet);
    client->SetTextureCombiners(combiners, material.sheet);
    ThreadedDisplayList* list = nullptr;
    ASSERT_TRUE(client->EndRecording(&list, material.sheet));
    Sync();
    ASSERT_EQ(16u, Real().boundParameterBuffers[0].size());
    // The tint is in neither place at recording, so the first replay binds sixteen zero bytes.
    EXPECT_EQ(std::vector<uint8_t>(16, 0), Real().boundParameterBuffers[0]);
    EXPECT_EQ(50u, Real().boundStageTexture);

    const Vector4f tintValue(1, 2, 3, 4);
    replay->SetVector(tint, tintValue);
    replay->SetVector(stageColor, Vector4f(0.5f, 0, 0, 1));
    // Changed after the recording has ended. The next Call is given the other sheet, yet it must
    // bind 51 instead of the 50 seen while recording.
    material->SetTextureWithSize(albedo, TextureID{51}, 4, 4, 0.25f, 0.25f, 4, 4);
    list->Call(replay.sheet);
    Sync();
    EXPECT_EQ(0, std::memcmp(&tintValue, Real().boundParameterBuffers[0].data(), 16));
    EXPECT_EQ(51u, Real().boundStageTexture);
    EXPECT_FLOAT_EQ(0.5f, Real().boundStageColor.x);

    // Null properties are allowed and act as a sheet without any names, so the tint set by the
    // previous Call must disappear.
    list->Call(nullptr);  // missing names: the zero vector again
    Sync();
    EXPECT_EQ(std::vector<uint8_t>(16, 0), Real().boundParameterBuffers[0]);
    ThreadedDisplayList::Release(list);

    // The handle is cleared in the caller at once, while the real device's delete is only certain
    // to have run after Sync.
    client->DeleteTextureCombiners(combiners);
    EXPECT_EQ(nullptr, combiners.object);
    Sync();
    EXPECT_EQ(1, Real().CountCalls("DeleteTextureCombiners"));
}

// An array's base name and element 0 share a location (as the GLSL
// reflection links them): when neither had a value at recording, each replay
// gives both slots element 0's value from its properties, else the base's.
TEST_P(ThreadedListTest, AnArrayElementFoundNowhereAtRecordingTakesItsBasesValueAtReplay)
{
    InitializePropertyNames();
    const int32_t base = PropertyId("_ThreadedTints");
    const int32_t element = PropertyId("_ThreadedTints0");
    SubProgramPtr program;
    GpuProgramParameters& table = program.sub->GetParameters();
    for (const char* name : {"_ThreadedTints", "_ThreadedTints0"})
    {
        // Both entries carry both ids, so whichever slot is patched can look for element 0 first
        // and then fall back to the base. Each entry takes 16 bytes, which gives the 32 byte
        // buffer below.
        GpuProgramParameters::ValueParameter* entry = table.AddValueParameter(0, kGpuParameterFloat, 4, name, -1, nullptr);
        entry->arrayBaseNameId = base;
        entry->elementZeroNameId = element;
    }
    Prismel::SubProgram* stages[kShaderTypeCount] = {program.sub};
    SheetPtr material;
    // The material sheet is empty, so neither name resolves during recording and both slots are
    // left for the replays.
    ASSERT_TRUE(client->BeginRecording());
    client->SetShadersMainThread(stages, material.sheet);
    ThreadedDisplayList* list = nullptr;
    ASSERT_TRUE(client->EndRecording(&list, material.sheet));

    const Vector4f red(1, 0, 0, 1);
    const Vector4f blue(0, 0, 1, 1);
    SheetPtr baseOnly, both;
    baseOnly->SetVector(base, red);
    both->SetVector(base, red);
    both->SetVector(element, blue);
    // With base red and element blue, both slots become blue; with the base alone, both become
    // red. The null case comes last so that blue left over from the case before it would be
    // noticed.
    struct Case
    {
        const char* what;
        Prismel::PropertySheet* sheet;
        Vector4f expected;
    } cases[] = {{"the base alone", baseOnly.sheet, red},
                 {"both", both.sheet, blue},
                 {"no properties", nullptr, Vector4f(0, 0, 0, 0)}};
    for (const Case& c : cases)
    {
        list->Call(c.sheet);
        Sync();
        const std::vector<uint8_t>& bound = Real().boundParameterBuffers[0];
        ASSERT_EQ(32u, bound.size());
        for (int slot = 0; slot < 2; ++slot)
            EXPECT_EQ(0, std::memcmp(&c.expected, bound.data() + 16 * slot, 16)) << c.what << ", slot " << slot;
    }
    ThreadedDisplayList::Release(list);
}

// A recording that cannot become a list must still take effect. EndRecording returns false and a
// null list, yet the pass reaches the device exactly once.
TEST_P(ThreadedListTest, PassWithATextureOnlyTheDefaultsHaveRunsOnceAndGivesNoList)
{
    InitializePropertyNames();
    SubProgramPtr program;
    program.sub->GetParameters().AddTextureParameter(0, 0, "_ThreadedNowhere", 2, nullptr);
    Prismel::SubProgram* stages[kShaderTypeCount] = {program.sub};
    ASSERT_TRUE(client->BeginRecording());
    client->SetShadersMainThread(stages, nullptr);
    ThreadedDisplayList* list = nullptr;
    EXPECT_FALSE(client->EndRecording(&list, nullptr));
    EXPECT_EQ(nullptr, list);
    Sync();
    EXPECT_EQ(1, Real().CountCalls("SetShadersThreadable"));
}

// State that the client itself tracks has to follow a replay, or later client calls would work
// from old fog and stencil values. Three lists cover the cases: one sets fog, one disables it, and
// one leaves it alone.
TEST_P(ThreadedListTest, ReplayRestoresTheClientsFogAndStencilBits)
{
    SheetPtr sheet;
    sheet->SetVector(kColorName, Vector4f(0.1f, 0.2f, 0.3f, 1.0f));
    sheet->SetFloat(kDensityName, 0.5f);

    ASSERT_TRUE(client->BeginRecording());
    client->RecordEnableFog(2, Named(kColorName), Named(kDensityName), sheet.sheet);
    client->SetStencilRefBits(4);
    ThreadedDisplayList* fogList = nullptr;
    ASSERT_TRUE(client->EndRecording(&fogList, sheet.sheet));

    ASSERT_TRUE(client->BeginRecording());
    client->DisableFog();
    ThreadedDisplayList* noFog = nullptr;
    ASSERT_TRUE(client->EndRecording(&noFog, nullptr));

    ASSERT_TRUE(client->BeginRecording());
    client->SetWorldMatrix(Matrix4x4f::identity);
    ThreadedDisplayList* untouched = nullptr;
    ASSERT_TRUE(client->EndRecording(&untouched, nullptr));

    // Fog and stencil are put back to zero and the density in the sheet is changed. The values
    // seen after the Call can then only come from the list and its patches, with 0.125 in place of
    // the recorded 0.5.
    client->DisableFog();
    client->SetStencilRefBits(0);
    sheet->SetFloat(kDensityName, 0.125f);
    fogList->Call(sheet.sheet);
    // Checked before Sync on purpose: the client's own copy is updated during Call, without
    // waiting for the worker.
    EXPECT_EQ(2, client->GetFogParams().fogMode);
    EXPECT_FLOAT_EQ(0.2f, client->GetFogParams().color[1]);
    EXPECT_FLOAT_EQ(0.125f, client->GetFogParams().density);
    EXPECT_EQ(4, client->GetStencilRefBits());
    Sync();
    EXPECT_EQ(2, Real().fog.fogMode);
    EXPECT_FLOAT_EQ(0.125f, Real().fog.density);

    // This list recorded no fog command, so mode 2 from the fog list must survive it. The next
    // list recorded a disable and must bring the mode to 0.
    untouched->Call(nullptr);
    EXPECT_EQ(2, client->GetFogParams().fogMode);
    noFog->Call(nullptr);
    EXPECT_EQ(0, client->GetFogParams().fogMode);
    Sync();
    for (ThreadedDisplayList* list : {fogList, noFog, untouched})
        ThreadedDisplayList::Release(list);
}

TEST_P(ThreadedListTest, RecordingWithAnUploadRunsOnceAndGivesNoList)
{
    std::vector<uint8_t> pixels(16, 3);
    ASSERT_TRUE(client->BeginRecording());
    client->SetWorldMatrix(Matrix4x4f::identity);
    client->UploadTexture2D(TextureID{40}, kTexDim2D, pixels.data(), pixels.size(), 2, 2, 4, 1, 0, 0,
                            kTexColorSpaceLinear);
    // Starts as a non-null value that is never dereferenced, so the null check proves that
    // EndRecording writes the pointer even when it fails.
    ThreadedDisplayList* list = reinterpret_cast<ThreadedDisplayList*>(1);
    EXPECT_FALSE(client->EndRecording(&list, nullptr));
    EXPECT_EQ(nullptr, list);
    Sync();
    EXPECT_EQ(1, Real().CountCalls("UploadTexture2D"));
    EXPECT_EQ(1, Real().CountCalls("SetWorldMatrix"));
    // A refused recording must also be closed properly: the depth is back at 0, and the client
    // serialises again exactly when it is a threaded one.
    EXPECT_EQ(0, client->GetRecordingDepth());
    EXPECT_EQ(GetParam() != 0, client->IsSerializing());
}

// Calling a list while another is being recorded puts the call into the outer list, and the inner
// commands run when the outer one plays. Order is checked as well as counts, since returning to
// the wrong place could leave the counts intact.
TEST_P(ThreadedListTest, NestedListsPlayInsideTheOuterAndTheMainStreamGoesOn)
{
    DeviceBlendState* blend = client->CreateBlendState(GfxBlendState());
    SheetPtr sheet;
    sheet->SetFloat(kAlphaName, 0.5f);
    ASSERT_TRUE(client->BeginRecording());
    client->RecordSetBlendState(blend, Named(kAlphaName), sheet.sheet);
    ThreadedDisplayList* inner = nullptr;
    ASSERT_TRUE(client->EndRecording(&inner, sheet.sheet));

    ASSERT_TRUE(client->BeginRecording());
    client->SetViewMatrix(Matrix4x4f::identity);
    // Nothing runs on the device here. The sheet's alpha belongs to this nested call, and the
    // outer list is later called with no properties.
    inner->Call(sheet.sheet);
    client->SetProjectionMatrix(Matrix4x4f::identity);
    ThreadedDisplayList* outer = nullptr;
    ASSERT_TRUE(client->EndRecording(&outer, nullptr));
    for (int i = 0; i < 2; ++i)
        outer->Call(nullptr);
    client->SetWorldMatrix(Matrix4x4f::identity);
    Sync();

    // The inner list's one recording-time call and three replays inside the
    // outer one (its own replay and two calls).
    EXPECT_EQ(4, Real().CountCalls("SetBlendState"));
    const std::vector<std::string>& log = Real().log;
    // Other calls may be in the log, so only the four of interest are kept, in their order.
    std::vector<std::string> tail;
    for (const std::string& call : log)
        if (call == "SetViewMatrix" || call == "SetBlendState" || call == "SetProjectionMatrix" ||
            call == "SetWorldMatrix")
            tail.push_back(call);
    const std::vector<std::string> expected = {
        "SetBlendState",                                            // inner, at its end
        "SetViewMatrix", "SetBlendState", "SetProjectionMatrix",  // outer, at its end
        "SetViewMatrix", "SetBlendState", "SetProjectionMatrix",  // the two calls
        "SetViewMatrix", "SetBlendState", "SetProjectionMatrix",
        "SetWorldMatrix"};                                          // back in the main stream
    EXPECT_EQ(expected, tail);
    EXPECT_EQ(0, client->GetWorker()->GetDisplayListDepth());
    // The outer list holds the inner one until it goes.
    EXPECT_EQ(2, inner->GetRefCount());
    ThreadedDisplayList::Release(outer);
    EXPECT_EQ(1, inner->GetRefCount());
    ThreadedDisplayList::Release(inner);
}

// The client takes vertices and indices in memory it hands out, then delivers them to the real
// device's dynamic buffer. A chunk without vertices, or with indices requested but none written,
// must not be drawn.
TEST_P(ThreadedListTest, DynamicChunksArriveWholeAndEmptyOnesDrawNothing)
{
    VertexDeclaration* declaration = client->GetVertexDeclaration(std::vector<ChannelInfo>(kVertexChannelCount).data());
    // A second request for the same channel layout gives the same object, which fits the count of
    // one real declaration at the end.
    EXPECT_EQ(declaration, client->GetVertexDeclaration(std::vector<ChannelInfo>(kVertexChannelCount).data()));
    DynamicVBO* vbo = client->GetDynamicVBO();
    ASSERT_NE(nullptr, vbo);
    struct Case
    {
        // The first two numbers go to ReserveChunk and the next two to CommitChunk. The second
        // case commits fewer vertices than it reserved and has no indices, which is still a valid
        // draw.
        uint32_t vertices, indicesAsked, verticesWritten, indicesWritten;
        bool drawn;
    } cases[] = {
        {4, 6, 4, 6, true},
        {4, 0, 3, 0, true},
        {4, 6, 0, 0, false},     // no vertices
        {4, 6, 4, 0, false},     // indices asked for, none written
        {3000, 600, 3000, 600, true},  // pieces of 4096 bytes through a 64 KiB ring
    };
    int drawsExpected = 0;
    for (const Case& c : cases)
    {
        void* vertices = nullptr;
        void* indices = nullptr;
        ASSERT_TRUE(vbo->ReserveChunk(16, c.vertices, c.indicesAsked, 0, &vertices, &indices));
        EXPECT_EQ(c.indicesAsked != 0, indices != nullptr);
        // All reserved bytes are filled, even those not committed. The pattern starts from the
        // vertex count cut to eight bits, so byte 0 of the last case is 3000 % 256 = 184.
        for (uint32_t i = 0; i < c.vertices * 16; ++i)
            static_cast<uint8_t*>(vertices)[i] = static_cast<uint8_t>(i * 7 + c.vertices);
        // Indices count up from 1, so the last one delivered equals the number written: 600 in the
        // large case. A lost tail would end on a smaller number.
        for (uint32_t i = 0; i < c.indicesAsked; ++i)
            static_cast<uint16_t*>(indices)[i] = static_cast<uint16_t>(i + 1);
        vbo->CommitChunk(c.verticesWritten, c.indicesWritten);
        vbo->DrawLastChunk(ChannelAssignments(), declaration);
        Sync();
        KeptDynamicVBO& real = Real().Dynamic();
        if (c.drawn)
        {
            ++drawsExpected;
            ASSERT_FALSE(real.commits.empty());
            const KeptDynamicVBO::Chunk& chunk = real.commits.back();
            ASSERT_EQ(size_t(c.verticesWritten) * 16, chunk.vertices.size());
            for (uint32_t i = 0; i < c.verticesWritten * 16; ++i)
                ASSERT_EQ(static_cast<uint8_t>(i * 7 + c.vertices), chunk.vertices[i]) << i;
            ASSERT_EQ(c.indicesWritten, chunk.indices.size());
            // back() may not be called on an empty vector, and the second case has no indices.
            if (c.indicesWritten != 0)
            {
                EXPECT_EQ(c.indicesWritten, chunk.indices.back());
            }
        }
        // Compared after undrawn cases too, where the total must stay as it was.
        EXPECT_EQ(size_t(drawsExpected), real.draws.size()) << c.vertices << " " << c.verticesWritten;
    }
    // The real declaration reached the draws, made once.
    client->DrawBuffers(nullptr, nullptr, 0, nullptr, 0, declaration, ChannelAssignments());
    Sync();
    // Compared with the device's own member, not with the pointer the client returned: the draw
    // must carry the real object.
    EXPECT_EQ(&Real().declaration, Real().drawnWith);
    EXPECT_EQ(&Real().declaration, Real().Dynamic().draws.back());
    EXPECT_EQ(1, Real().declarationsMade);
}

// A renderer's block is copied into the list at the call and applied again
// at every replay, whatever the caller does with it afterwards.
TEST_P(ThreadedListTest, APropertyBlockIsCopiedIntoTheListAndAppliedAtEveryReplay)
{
    ShaderPropertyBlock block;
    block.AddFloat(9001, 0.5f);
    block.AddVector(9002, Vector4f(1, 2, 3, 4));
    ASSERT_TRUE(client->BeginRecording());
    client->SetMaterialProperties(block);
    // Changed between the call and EndRecording. An entry showing 7 instead of 0.5 would mean that
    // the list still looks at the caller's block.
    block.SetFloat(9001, 7.0f);
    ThreadedDisplayList* list = nullptr;
    ASSERT_TRUE(client->EndRecording(&list, nullptr));
    ASSERT_NE(nullptr, list);
    list->Call(nullptr);
    list->Call(nullptr);
    Sync();
    const std::vector<std::string>& log = Real().log;
    // The entry reads two properties, five floats (one plus a vector of four) and the first float.
    // All three replays must give the same text.
    EXPECT_EQ(3, std::count(log.begin(), log.end(), std::string("SetMaterialProperties 2 5 0.500000")))
        << "the recording's replay and two calls";
    ThreadedDisplayList::Release(list);
}

// The name generator gives readable suffixes; they must differ from each other and be valid in a
// test name.
INSTANTIATE_TEST_SUITE_P(Clients, ThreadedListTest, ::testing::Values(uint32_t(kClientDeviceThreaded), 0u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                             return info.param != 0 ? std::string("Threaded") : std::string("Unthreaded");
                         });

// Without a worker thread the results can be checked straight after each call, so there is no
// Sync. Draws are not captured in this mode: a replay repeats the state but not the draw.
TEST(ThreadedList, UnthreadedRecordingCapturesStateButDrawsGoStraightToTheDevice)
{
    GfxDeviceWorker::SetDeviceFactory(&ListTestDevice::Make);
    ClientPtr client = ThreadedClientTest::MakeClient(0);
    ASSERT_NE(nullptr, client);
    ListTestDevice& real = *ListTestDevice::Last();
    ASSERT_TRUE(client->BeginRecording());
    client->SetWorldMatrix(Matrix4x4f::identity);
    client->DrawBuffers(nullptr, nullptr, 0, nullptr, 0, nullptr, ChannelAssignments());
    // The draw has already happened while the matrix is still waiting for EndRecording.
    EXPECT_EQ(1, real.CountCalls("DrawBuffers"));
    EXPECT_EQ(0, real.CountCalls("SetWorldMatrix"));
    ThreadedDisplayList* list = nullptr;
    ASSERT_TRUE(client->EndRecording(&list, nullptr));
    EXPECT_EQ(1, real.CountCalls("SetWorldMatrix"));
    // Raises the matrix count from 1 to 2 and leaves the draw count at 1.
    list->Call(nullptr);
    EXPECT_EQ(2, real.CountCalls("SetWorldMatrix"));
    EXPECT_EQ(1, real.CountCalls("DrawBuffers"));
    ThreadedDisplayList::Release(list);
    client.reset();
    GfxDeviceWorker::SetDeviceFactory(nullptr);
}

// The fog record is 32 bytes at offset 8, so it covers 8 to 39. Patches inside it must reach the
// list's separate fog data as well; those outside must not.
TEST(ThreadedList, FogPatchesAreCopiedOnlyFromInsideTheFogRecord)
{
    // A recording context by hand: a fog record at 8 and patches around it.
    GfxDeviceWorker::SetDeviceFactory(&ListTestDevice::Make);
    ClientPtr client = ThreadedClientTest::MakeClient(0);
    DisplayListContext context;
    std::vector<uint8_t> data(64, 0);
    // The return command stands first, so calling the list applies its patches and runs nothing
    // else. The rest of the bytes serve only as patch targets.
    const uint32_t ret = gfxcmd::kReturnFromDisplayList;  // the list's commands: only its return
    std::memcpy(data.data(), &ret, 4);
    context.fogOffset = 8;
    // Every entry ends with its byte offset in the data. Offset 4 lies before the record, 36 is
    // its density at +28, and 40 is the first byte past its end, which tests the upper bound.
    context.patches.entries[DisplayListPatches::kFloat] = {{1, nullptr, 4}, {2, nullptr, 8 + 28}, {3, nullptr, 40}};
    // Offset 12 is the record's colour at +4, so the vector's second component lands at +8, where
    // green is read below.
    context.patches.entries[DisplayListPatches::kVector] = {{4, nullptr, 12}};
    auto* list = ORVEX_NEW(ThreadedDisplayList, kMemGfxThread)(*client, data.data(), uint32_t(data.size()), context);
    SheetPtr sheet;
    sheet->SetFloat(2, 0.5f);
    sheet->SetFloat(3, 9.0f);
    sheet->SetVector(4, Vector4f(1, 2, 3, 4));
    // Fog record: mode 0 at +0, colour at +4, density at +28.
    list->Call(sheet.sheet);
    EXPECT_EQ(0, list->GetFogOffset());
    ASSERT_EQ(32u, list->GetFogData().size());
    float density = 0, green = 0;
    std::memcpy(&density, list->GetFogData().data() + 28, 4);
    std::memcpy(&green, list->GetFogData().data() + 8, 4);
    EXPECT_FLOAT_EQ(0.5f, density);
    EXPECT_FLOAT_EQ(2.0f, green);
    EXPECT_FLOAT_EQ(0.5f, client->GetFogParams().density);
    // The patch just behind the record (offset 40) stays in the main data only.
    float behind = 0;
    std::memcpy(&behind, list->GetData() + 40, 4);
    EXPECT_FLOAT_EQ(9.0f, behind);
    ThreadedDisplayList::Release(list);
    client.reset();
    GfxDeviceWorker::SetDeviceFactory(nullptr);
}
} // namespace
