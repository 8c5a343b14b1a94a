/*
 * Exercises compute shader assets and shader variant collections against fakes that record what
 * the engine asks of the graphics layer. For compute shaders, ComputeDevice hands out numbered
 * handles and counts releases while the tests choose a variant, load, reload, destroy and
 * round-trip an asset. For collections, a factory puts a CountingVBO behind the device, so that
 * WarmUp can be judged by its draws and by the keywords active at that moment. The tests also
 * change global graphics caps and the global LOD limit, so the order of setup, call and restore
 * matters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Shaders/ComputeShader.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Prismel/RuntimeShader.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderVariantCollection.h"
#include "tests/Runtime/Shaders/ShaderAssetTestSupport.h"
#include "tests/support/LogCapture.h"

using namespace orvex::test;

namespace
{
// A device that makes compute programs and constant buffers as numbered
// handles, and keeps what it was asked.
class ComputeDevice : public RecordingGfxDevice
{
public:
    void* CreateComputeProgram(const uint8_t* code, size_t size) override
    {
        programsMade.emplace_back(reinterpret_cast<const char*>(code), size);
        // The handle is the number of programs made so far, so the first one is 1 and none is
        // null, which the destroy count depends on.
        return reinterpret_cast<void*>(static_cast<uintptr_t>(programsMade.size()));
    }
    void DestroyComputeProgram(void*& program) override
    {
        if (program != nullptr)
            ++programsDestroyed;
        // Clearing the caller's handle means that a second release through the same variable is
        // not counted again.
        program = nullptr;
    }
    void ResolveComputeProgramResources(void*, ComputeShaderKernel&, ComputeShaderVariant&, ComputeKernelState& state,
                                        bool) override
    {
        // Leaves one uniform behind as a mark, so the loading test can tell that resolving ran
        // once for a kernel's state.
        state.uniforms.emplace_back();
    }
    void CreateComputeConstantBuffers(unsigned count, const uint32_t* sizes, void** out) override
    {
        for (unsigned i = 0; i < count; ++i)
        {
            bufferSizes.push_back(sizes[i]);
            // Numbering restarts at 100 in every call, so a reload gets the same values again. The
            // handles serve to be non-null, not to identify a buffer across calls.
            out[i] = reinterpret_cast<void*>(static_cast<uintptr_t>(100 + i));
        }
    }
    void DestroyComputeConstantBuffers(unsigned count, void** buffers) override
    {
        for (unsigned i = 0; i < count; ++i)
            if (buffers[i] != nullptr)
            {
                ++buffersDestroyed;
                buffers[i] = nullptr;
            }
    }
    std::vector<std::string> programsMade;
    std::vector<uint32_t> bufferSizes;
    int programsDestroyed = 0;
    int buffersDestroyed = 0;
};

ComputeShaderVariant Variant(int renderer, int level)
{
    ComputeShaderVariant variant;
    variant.targetRenderer = renderer;
    variant.targetLevel = level;
    return variant;
}

class ComputeShaderTest : public ShaderAssetTest
{
protected:
    void SetUp() override
    {
        ShaderAssetTest::SetUp();
        // Set after the base class has finished its own setup, so that nothing done there can
        // replace this device.
        SetGfxDevice(&compute);
    }
    void TearDown() override
    {
        ShaderAssetTest::TearDown();
    }
    // As a member it outlives TearDown, so shaders released there can still call into it.
    ComputeDevice compute;
};

TEST_F(ComputeShaderTest, VariantsAreChosenByRendererAndLevel)
{
    struct Case
    {
        int deviceRenderer, deviceLevel;
        std::vector<std::pair<int, int>> variants;
        int askRenderer, askLevel;
        int expectedIndex;  // -1: a new variant appended
    };
    // Asking for 19, 0 gives a result that follows the device: at level 5 the levels 2, 3, 1 yield
    // index 1, the highest that does not exceed it, and with level 1 a lone level 2 variant is too
    // high, so one is appended. Equal variants resolve to the first. The last row asks for 11, 3
    // outright and does not settle for level 2.
    const Case cases[] = {
        {11, 5, {{11, 2}, {11, 3}, {11, 1}}, 19, 0, 1},
        {11, 3, {{11, 2}, {11, 3}, {11, 1}}, 19, 0, 1},
        {11, 1, {{11, 2}}, 19, 0, -1},
        {16, 0, {{11, 3}, {16, 7}, {16, 0}}, 19, 0, 1},
        {16, 0, {{11, 3}}, 19, 0, -1},
        {17, 12, {{17, 3}, {17, 9}}, 19, 0, 1},
        {17, 4, {{17, 9}}, 19, 0, -1},
        {11, 3, {{11, 3}, {11, 3}}, 19, 0, 0},
        {11, 3, {{11, 2}}, 11, 3, -1},
    };
    for (const Case& c : cases)
    {
        compute.SetRenderer(static_cast<GfxDeviceRenderer>(c.deviceRenderer));
        GetGraphicsCaps().glLevel = c.deviceLevel;
        ComputeShader* shader = Make<ComputeShader>();
        for (const auto& v : c.variants)
            shader->GetVariants().push_back(Variant(v.first, v.second));
        ComputeShaderVariant& chosen = shader->GetCompatibleVariant(c.askRenderer, c.askLevel);
        // The reference points into the variant vector, so the pointer difference is its index.
        // data() is fetched after the call because appending may move the storage.
        const size_t index = static_cast<size_t>(&chosen - shader->GetVariants().data());
        if (c.expectedIndex >= 0)
        {
            EXPECT_EQ(static_cast<size_t>(c.expectedIndex), index) << c.deviceRenderer << "/" << c.deviceLevel;
            EXPECT_EQ(c.variants.size(), shader->GetVariants().size());
        }
        else
        {
            // An appended variant sits behind the original ones, so its index equals the count
            // before the call.
            EXPECT_EQ(c.variants.size(), index) << c.deviceRenderer << "/" << c.deviceLevel;
            EXPECT_EQ(c.deviceRenderer, chosen.targetRenderer);
            EXPECT_EQ(c.deviceRenderer == 16 ? 0 : c.deviceLevel, chosen.targetLevel);
            EXPECT_TRUE(chosen.kernels.empty());
        }
    }
}

TEST_F(ComputeShaderTest, LoadingBuildsTablesAndBuffersAndDeletingReleasesThem)
{
    compute.SetRenderer(kGfxRendererOpenGLES3x);
    GetGraphicsCaps().glLevel = 3;
    ComputeShader* shader = Make<ComputeShader>();
    ComputeShaderVariant variant = Variant(11, 3);
    for (const char* name : {"Params", "Globals"})
    {
        ComputeShaderCB cb;
        cb.name.Init(name);
        // The first pass sees an empty list and gives Params 16 bytes; the second gives Globals
        // 48.
        cb.byteSize = variant.constantBuffers.empty() ? 16 : 48;
        variant.constantBuffers.push_back(cb);
    }
    ComputeShaderKernel kernel;
    kernel.name.Init("CSMain");
    ComputeShaderResource globals;
    globals.name.Init("Globals");
    globals.bindPoint = 4;
    ComputeShaderResource unknown;
    unknown.name.Init("Elsewhere");
    unknown.bindPoint = 9;
    // Globals is the second constant buffer of the variant, so its bind point 4 is expected in
    // slot 1. Elsewhere matches no buffer of the variant.
    kernel.cbs = {globals, unknown};
    // Four textures more than the 16 a kernel state takes, so that loading has to report the
    // excess and slot 15 is the last one checked.
    for (int i = 0; i < 20; ++i)
    {
        ComputeShaderResource texture;
        texture.bindPoint = i;
        kernel.textures.push_back(texture);
    }
    // Expected back as one word, 0x30005: the 3 in the upper sixteen bits and the bind point 5 in
    // the lower.
    kernel.builtinSamplers.push_back(ComputeShaderBuiltinSampler{3, 5});
    ComputeShaderResource output;
    output.bindPoint = 2;
    output.secondaryBindPoint = 6;
    kernel.outBuffers.push_back(output);
    const char* code = "#version 310 es\nvoid main() {}";
    kernel.code.assign(reinterpret_cast<const uint8_t*>(code), reinterpret_cast<const uint8_t*>(code) + std::strlen(code));
    // Two equal kernels make every load create two programs and log the texture message twice.
    variant.kernels = {kernel, kernel};
    shader->GetVariants().push_back(variant);

    LogCapture log;
    shader->OnAfterLoad(0);
    EXPECT_EQ(2u, log.LogEntriesContaining("more than 16").size()) << "each kernel's textures";
    ASSERT_EQ(2, shader->GetKernelCount());
    EXPECT_EQ(std::string(code), compute.programsMade.at(0));
    const ComputeKernelState& state = shader->GetKernelStates()[0];
    EXPECT_NE(nullptr, state.program);
    // Slot 0 belongs to Params, which the kernel does not list, so it must read as unbound rather
    // than as bind point 0.
    EXPECT_EQ(-1, state.cbBindPoints[0]);
    EXPECT_EQ(4, state.cbBindPoints[1]);
    EXPECT_EQ(-1, state.cbBindPoints[2]) << "an unmatched kernel buffer leaves no trace";
    EXPECT_EQ(15, state.textureBindPoints[15]);
    EXPECT_EQ(2, state.textureFlags[15]);
    EXPECT_EQ(0x30005u, state.builtinSamplerWords[0]);
    EXPECT_EQ(6, state.outBufferSecondaryBindPoints[0]);
    EXPECT_EQ(2, state.outBufferFlags[0]);
    EXPECT_EQ(1u, state.uniforms.size());
    // The buffers lie back to back in one block: Params at 0, Globals at 16, and 16 + 48 gives the
    // size of 64.
    EXPECT_EQ(0, shader->GetConstantBufferOffsets()[0]);
    EXPECT_EQ(16, shader->GetConstantBufferOffsets()[1]);
    ASSERT_EQ(64, shader->GetConstantBufferDataSize());
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(0, shader->GetConstantBufferData()[i]);
    // The device appends to this list on every load, so the comparison has to come before the
    // reload below.
    EXPECT_EQ((std::vector<uint32_t>{16, 48}), compute.bufferSizes);

    shader->OnAfterLoad(0);  // a reload releases first
    // Two programs and two buffers from the first load are gone here. Destroying the shader
    // releases the second load's as well, which brings each total to 4.
    EXPECT_EQ(2, compute.programsDestroyed);
    EXPECT_EQ(2, compute.buffersDestroyed);
    DestroySingleObject(shader);
    EXPECT_EQ(4, compute.programsDestroyed);
    EXPECT_EQ(4, compute.buffersDestroyed);
}

TEST_F(ComputeShaderTest, ComputeShadersTransfer)
{
    ComputeShader* shader = Make<ComputeShader>();
    shader->SetName("Blur");
    ComputeShaderVariant variant = Variant(11, 3);
    ComputeShaderKernel kernel;
    kernel.name.Init("Horizontal");
    // Three bytes of code end off a four-byte boundary, so the size check further down depends on
    // the array being padded.
    kernel.code.push_back(7);
    kernel.code.push_back(9);
    kernel.code.push_back(11);
    ComputeShaderResource texture;
    texture.name.Init("_Source");
    texture.generatedName.Init("_Source_gen");
    texture.bindPoint = 3;
    kernel.textures.push_back(texture);
    kernel.builtinSamplers.push_back(ComputeShaderBuiltinSampler{1, 2});
    variant.kernels.push_back(kernel);
    ComputeShaderCB cb;
    cb.name.Init("Params");
    cb.byteSize = 32;
    ComputeShaderParam param;
    param.name.Init("_Radius");
    param.offset = 12;
    param.colCount = 1;
    cb.params.push_back(param);
    variant.constantBuffers.push_back(cb);
    // Set to true so that a reader which skips the field shows up as a false value after loading.
    variant.resourcesResolved = true;
    shader->GetVariants().push_back(variant);
    shader->GetVariants().push_back(Variant(16, 0));

    const TypeTree tree = ObjectTypeTree(*shader);
    const std::vector<std::string> lines = TreeLines(tree);
    EXPECT_EQ("0 ComputeShader Base", lines.at(0));
    EXPECT_EQ("1 vector variants", lines.at(5));
    const dynamic_array<uint8_t> bytes = WriteObjectBytes(*shader);
    EXPECT_EQ(0u, bytes.size() % 4);
    for (Reader reader : kAllReaders)
    {
        ComputeShader* read = Make<ComputeShader>();
        ASSERT_TRUE(ReadObjectBytes(*read, bytes, tree, reader)) << ReaderName(reader);
        ASSERT_EQ(2u, read->GetVariants().size());
        const ComputeShaderVariant& v = read->GetVariants()[0];
        ASSERT_EQ(1u, v.kernels.size());
        EXPECT_STREQ("Horizontal", v.kernels[0].name.GetName());
        EXPECT_EQ(3u, v.kernels[0].code.size());
        EXPECT_EQ(11, v.kernels[0].code[2]);
        EXPECT_STREQ("_Source_gen", v.kernels[0].textures.at(0).generatedName.GetName());
        EXPECT_EQ(2, v.kernels[0].builtinSamplers.at(0).bindPoint);
        EXPECT_EQ(12, v.constantBuffers.at(0).params.at(0).offset);
        EXPECT_TRUE(v.resourcesResolved) << ReaderName(reader);
        EXPECT_EQ(16, read->GetVariants()[1].targetRenderer);
        // The data is cut five bytes before its end and at byte 40, and both reads must report
        // failure. They reuse the same object, so they come after the checks of its contents.
        for (size_t keep : {bytes.size() - 5, size_t(40)})
            EXPECT_FALSE(ReadObjectBytes(*read, bytes, tree, reader, keep)) << ReaderName(reader) << " " << keep;
    }
}

// ---- variant collections

// A dynamic buffer that hands out one chunk and counts its draws.
class CountingVBO : public DynamicVBO
{
public:
    bool ReserveChunk(uint32_t stride, uint32_t vertexCount, uint32_t, int32_t, void** outVertices,
                      void**) override
    {
        // Refusing returns before any output is written, so a caller must look at the result
        // before it touches the pointers.
        if (refuse)
            return false;
        // Filled with 0xFF so that a zero found later proves that the caller cleared the memory
        // itself.
        bytes.assign(stride * vertexCount, 0xFF);
        *outVertices = bytes.data();
        return true;
    }
    void CommitChunk(uint32_t vertices, uint32_t) override { committed = vertices; }
    void DrawLastChunk(const ChannelAssignments&, VertexDeclaration*) override
    {
        ++draws;
        // The set is copied at the time of the draw, since WarmUp puts the global keywords back
        // before the test can look at them.
        keywordsAtDraw.push_back(GetGlobalShaderState().globalKeywords);
    }
    std::vector<uint8_t> bytes;
    uint32_t committed = 0;
    int draws = 0;
    bool refuse = false;
    std::vector<ShaderKeywordSet> keywordsAtDraw;
};
// Points at the buffer made last without owning it. It stays null until the device first asks the
// factory for a buffer.
CountingVBO* g_VBO = nullptr;

DynamicVBO* MakeCountingVBO(GfxDevice&, int, uint32_t, uint32_t)
{
    g_VBO = ORVEX_NEW(CountingVBO, kMemGfxDevice)();
    return g_VBO;
}

class VariantCollectionTest : public ShaderAssetTest
{
protected:
    void SetUp() override
    {
        ShaderAssetTest::SetUp();
        SetDynamicVBOFactory(&MakeCountingVBO);
    }
    void TearDown() override
    {
        // The buffer is destroyed first, then the factory and the pointer are reset, so the next
        // test starts without a stale pointer and gets a buffer of its own.
        device.DestroyDynamicVBO();
        SetDynamicVBOFactory(nullptr);
        g_VBO = nullptr;
        ShaderAssetTest::TearDown();
    }
    ShaderVariantCollection::VariantInfo Info(const char* keywords, int passType)
    {
        ShaderVariantCollection::VariantInfo info;
        ParseShaderKeywords(keywords, info.keywords);
        info.passType = passType;
        return info;
    }
};

TEST_F(VariantCollectionTest, WarmUpDrawsEachVariantOnceAndRestoresTheState)
{
    // The device keeps one subshader; the LOD limit is tried on another shader.
    GetGraphicsCaps().renderTextureLevel = 1;  // grab passes need render textures
    GetGraphicsCaps().hasRenderToTexture = true;
    // The grab pass stands before the ForwardBase pass, so a search for pass type 0 meets it
    // first. LOD 100 stays under the limit of 200 set below.
    Shader* shader = MakeShader("Shader \"W\" { SubShader { LOD 100 GrabPass { }"
                                " Pass { Tags { \"LightMode\" = \"ForwardBase\" } } } }");
    ASSERT_TRUE(shader->IsSupported());
    ShaderVariantCollection* collection = Make<ShaderVariantCollection>();
    auto& variants = collection->GetShaders()[PPtr<Shader>(shader)].variants;
    variants.push_back(Info("FOG_LINEAR", 4));  // ForwardBase
    variants.push_back(Info("", 0));            // Always: the first match is the grab pass, skipped
    variants.push_back(Info("SPOT", 12));       // out of range
    variants.push_back(Info("_EMISSION", 11));  // Meta: no such pass
    // An entry whose shader reference is null must be passed over without a draw or a crash.
    collection->GetShaders()[PPtr<Shader>(static_cast<Shader*>(nullptr))].variants.push_back(Info("", 4));
    Shader* detailed = MakeShader("Shader \"D\" { SubShader { LOD 500 Pass { Tags { \"LightMode\" = \"ForwardBase\" } } } }");
    collection->GetShaders()[PPtr<Shader>(detailed)].variants.push_back(Info("", 4));  // over the LOD limit
    // The limit lets the LOD 100 shader through and rules out the LOD 500 one. It is global, so it
    // is lifted again once the draws are counted.
    SetGlobalMaximumShaderLOD(200);

    GlobalShaderState& globals = GetGlobalShaderState();
    const ShaderKeywordSet before = globals.globalKeywords;
    Matrix4x4f view;
    view.SetIdentity();
    // A value that differs from the identity matrix, so that a view matrix left reset by the
    // warm-up would be noticed.
    view.GetPtr()[12] = 5.0f;
    device.SetViewMatrix(view);
    collection->WarmUp();
    ASSERT_NE(nullptr, g_VBO);
    // Six variants were added under three keys, and only FOG_LINEAR with pass type 4 has a usable
    // pass, so one draw is expected.
    EXPECT_EQ(1, g_VBO->draws);
    EXPECT_EQ(3u, g_VBO->committed);
    // The size is stride times vertex count; for three vertices that makes 60 bytes each. Byte
    // 179, checked next, is the last of the chunk.
    EXPECT_EQ(180u, g_VBO->bytes.size());
    EXPECT_EQ(0, g_VBO->bytes[179]) << "the chunk is zeroed";
    ShaderKeywordSet fog;
    ParseShaderKeywords("FOG_LINEAR", fog);
    EXPECT_EQ(fog, g_VBO->keywordsAtDraw.at(0));
    EXPECT_EQ(before, globals.globalKeywords);
    EXPECT_EQ(5.0f, device.GetViewMatrix().GetPtr()[12]) << "matrices restored";
    EXPECT_FALSE(device.IsInsideFrame()) << "the frame it began is ended";

    collection->WarmUp();
    EXPECT_EQ(1, g_VBO->draws) << "once per object";
    // The largest signed 32-bit value, which no LOD can exceed, so the limit no longer excludes a
    // shader.
    SetGlobalMaximumShaderLOD(2147483647);

    // No chunk: nothing drawn, and still never tried again.
    ShaderVariantCollection* refused = Make<ShaderVariantCollection>();
    refused->GetShaders()[PPtr<Shader>(shader)].variants.push_back(Info("", 4));
    // The device still uses the buffer from the first warm-up, so setting the flag here affects
    // the second collection. The draw count must stay at 1.
    g_VBO->refuse = true;
    refused->WarmUp();
    EXPECT_TRUE(refused->IsWarmedUp());
    EXPECT_EQ(1, g_VBO->draws);
}

TEST_F(VariantCollectionTest, CollectionsTransferKeywordsAsText)
{
    Shader* first = MakeShader("Shader \"A\" { SubShader { Pass { } } }");
    Shader* second = MakeShader("Shader \"B\" { SubShader { Pass { } } }");
    ShaderVariantCollection* collection = Make<ShaderVariantCollection>();
    collection->SetName("Warm");
    auto& a = collection->GetShaders()[PPtr<Shader>(first)].variants;
    // The names are given in the opposite order to the one expected in the written text, which
    // shows that writing sorts them.
    a.push_back(Info("_EMISSION SPOT", 4));
    a.push_back(Info("_EMISSION SPOT", 4));  // duplicates kept
    collection->GetShaders()[PPtr<Shader>(second)].variants.push_back(Info("PRISMEL_NEW_KEYWORD", 1));
    const TypeTree tree = ObjectTypeTree(*collection);
    // The tree calls the variants a set, yet both equal entries have to survive the round trip, so
    // a reader must not merge duplicates.
    EXPECT_EQ((std::vector<std::string>{"0 ShaderVariantCollection Base", "1 string m_Name", "2 Array Array",
                                        "3 int size", "3 char data", "1 map m_Shaders", "2 Array Array", "3 int size",
                                        "3 pair data", "4 PPtr<Shader> first", "5 int m_FileID", "5 SInt64 m_PathID",
                                        "4 ShaderInfo second", "5 set variants", "6 Array Array", "7 int size",
                                        "7 VariantInfo data", "8 string keywords", "9 Array Array", "10 int size",
                                        "10 char data", "8 int passType"}),
              TreeLines(tree));
    const dynamic_array<uint8_t> bytes = WriteObjectBytes(*collection);
    // Keywords are stored by name, so the raw bytes can be searched as text.
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(std::string::npos, text.find("SPOT _EMISSION")) << "sorted names";
    for (Reader reader : kAllReaders)
    {
        ShaderVariantCollection* read = Make<ShaderVariantCollection>();
        ASSERT_TRUE(ReadObjectBytes(*read, bytes, tree, reader)) << ReaderName(reader);
        ASSERT_EQ(2u, read->GetShaders().size());
        const auto& variants = read->GetShaders()[PPtr<Shader>(first)].variants;
        ASSERT_EQ(2u, variants.size());
        // Compares the parsed sets rather than their text, so the sorted names must lead back to
        // the same keywords.
        EXPECT_EQ(a[0].keywords, variants[1].keywords) << ReaderName(reader);
        EXPECT_EQ(1, read->GetShaders()[PPtr<Shader>(second)].variants.at(0).passType);
        // The tree has no field for the warmed-up state, so a loaded collection starts out as not
        // warmed up.
        EXPECT_FALSE(read->IsWarmedUp());
        // The pass type of a variant is the last value written, so dropping two bytes cuts that
        // integer in half, and the read must fail.
        EXPECT_FALSE(ReadObjectBytes(*read, bytes, tree, reader, bytes.size() - 2)) << ReaderName(reader);
    }
}
}
