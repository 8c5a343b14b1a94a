/*
 * Follows draws from the bound state to the calls recorded by the encoder. BindPrograms opens a
 * block in the constant-buffer ring, setters and property blocks write into it, and a draw finds
 * its pipeline and depth-stencil state in caches, sets what changed and moves the ring on to a
 * copy of the block. Log() keeps growing over the draws of a test, so a count that stays the same
 * means the later draw sent nothing new. Pointers into the ring have to be fetched before the draw
 * that uses their block, because the draw changes the current block. Some tests step the GPU by
 * hand to make it lag behind the frame number.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/Metal/GpuProgramMetal.h"
#include "Runtime/Shaders/Prismel/RuntimeShader.h"
#include "Runtime/Shaders/ShaderPropertyBlock.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/ShaderPropertyBlock.h"
#include "tests/Runtime/GfxDevice/Metal/MetalDrawFixture.h"
#include "tests/support/LogCapture.h"

using namespace orvex;

using orvex::test::MetalDrawTest;
using orvex::test::Count;

// ---- state objects and pipelines

TEST_F(MetalDrawTest, EqualDescriptorsShareAnObjectAndTheLastByteMakesAnother)
{
    // Two separate descriptors with equal contents must give one object, so the lookup goes by
    // content. The later caches profit from this, since equal states lead to equal keys.
    GfxBlendState a;
    a.alphaToMask = 0;
    GfxBlendState b = a;
    EXPECT_EQ(Device().CreateBlendState(a), Device().CreateBlendState(b));
    b.alphaToMask = 1;
    EXPECT_NE(Device().CreateBlendState(a), Device().CreateBlendState(b));
}

TEST_F(MetalDrawTest, PipelinesBakeBlendingFormatsAndTheVertexLayout)
{
    BindPrograms(128, 64);
    GfxBlendState mask7;
    mask7.renderTargetWriteMask = 7;
    Device().SetBlendState(Device().CreateBlendState(mask7), 0.0f);
    Draw({Range(3)}, Generic());
    ASSERT_NE(nullptr, Encoder());
    const metal::RenderPipelineStateRef& pipeline = Encoder()->GetPipeline();
    ASSERT_NE(nullptr, pipeline);
    const metal::RenderPipelineDescriptor& d = pipeline->GetDescriptor();
    ASSERT_NE(nullptr, d.colorAttachments[0]);
    EXPECT_TRUE(d.colorAttachments[0]->blendingEnabled) << "a write mask of 7 enables blending";
    // Source factor one and destination factor zero leave the colour as the shader wrote it, so
    // blending is switched on here without changing the result; the mask does the restricting.
    EXPECT_EQ(1u, d.colorAttachments[0]->sourceRGBBlendFactor);
    EXPECT_EQ(0u, d.colorAttachments[0]->destinationRGBBlendFactor);
    EXPECT_EQ(7u, d.colorAttachments[0]->writeMask);
    EXPECT_EQ(metal::kPixelFormatDepth32Float, d.depthAttachmentPixelFormat);
    EXPECT_EQ(metal::kPixelFormatStencil8, d.stencilAttachmentPixelFormat);
    ASSERT_NE(nullptr, d.vertexDescriptor);
    ASSERT_NE(nullptr, d.vertexDescriptor->attributes[1]);
    EXPECT_EQ(metal::kVertexFormatFloat3, d.vertexDescriptor->attributes[1]->format);
    // The attribute starts behind the first three floats, at byte 12, and two such triples make
    // the stride of 24 checked below.
    EXPECT_EQ(12u, d.vertexDescriptor->attributes[1]->offset);
    // Buffer index 0 takes the constant block, so the mesh stream starts at index 1.
    EXPECT_EQ(1u, d.vertexDescriptor->attributes[1]->bufferIndex);
    ASSERT_NE(nullptr, d.vertexDescriptor->layouts[1]);
    EXPECT_EQ(24u, d.vertexDescriptor->layouts[1]->stride);

    // Blend descriptors alike draw with the pipeline made already.
    const size_t made = Device().GetPipelineCacheSize();
    // An equal descriptor gives the same blend state, hence the same pipeline key: the cache does
    // not grow, and the encoder is not told again about a pipeline it already has.
    Device().SetBlendState(Device().CreateBlendState(mask7), 0.0f);
    Draw({Range(3)}, Generic());
    EXPECT_EQ(made, Device().GetPipelineCacheSize());
    EXPECT_EQ(1, Count(Log(), "setRenderPipelineState"));
}

TEST_F(MetalDrawTest, AnInputTheMeshLacksReadsTheDefaultStreamOfOnes)
{
    BindPrograms(128, 64);
    ChannelAssignments channels = Generic();
    channels.Bind(2, 14);  // colours: not in the mesh
    Draw({Range(3)}, channels);
    ASSERT_NE(nullptr, Encoder());
    const metal::RenderPipelineDescriptor& d = Encoder()->GetPipeline()->GetDescriptor();
    ASSERT_NE(nullptr, d.vertexDescriptor->attributes[2]);
    // Index 5 belongs to the default attributes and stays clear of the mesh stream at index 1.
    EXPECT_EQ(5u, d.vertexDescriptor->attributes[2]->bufferIndex);
    EXPECT_EQ(metal::kVertexFormatFloat4, d.vertexDescriptor->attributes[2]->format);
    ASSERT_NE(nullptr, d.vertexDescriptor->layouts[5]);
    EXPECT_EQ(16u, d.vertexDescriptor->layouts[5]->stride);
    // A constant step function, which Metal pairs with a step rate of 0, makes every vertex read
    // the same 16 bytes, so the buffer need not be as long as the mesh.
    EXPECT_EQ(metal::kVertexStepFunctionConstant, d.vertexDescriptor->layouts[5]->stepFunction);
    EXPECT_EQ(0u, d.vertexDescriptor->layouts[5]->stepRate);
    EXPECT_EQ(1, Count(Log(), "setVertexBuffer DefaultAttributes 0 5"));
}

TEST_F(MetalDrawTest, VertexFormatsFollowKindAndDimension)
{
    // The dimension is not always a component count: kind 2 with dimension 1 gives four normalized
    // bytes. Combinations without a usable format, such as a single half or a single byte of kind
    // 3, give the invalid format instead of a near match.
    struct Case
    {
        uint8_t kind, dimension;
        uint32_t format;
    } cases[] = {
        {0, 1, metal::kVertexFormatFloat}, {0, 4, metal::kVertexFormatFloat4}, {1, 1, metal::kVertexFormatInvalid},
        {1, 3, metal::kVertexFormatHalf3}, {2, 1, metal::kVertexFormatUChar4Normalized},
        {3, 2, metal::kVertexFormatUChar2}, {3, 1, metal::kVertexFormatInvalid}, {4, 4, metal::kVertexFormatInvalid},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.format, MetalVertexFormat(c.kind, c.dimension)) << int(c.kind) << "/" << int(c.dimension);
}

TEST_F(MetalDrawTest, RasterStateReachesTheEncoderOnlyWhenChanged)
{
    BindPrograms(128, 64);
    // The forced mode wins over the bound raster state until kCullUnknown lifts it again.
    Device().SetForceCullMode(kCullOff);
    Draw({Range(3)}, Generic());
    std::vector<std::string> log = Log();
    EXPECT_EQ(1, Count(log, "setCullMode 0")) << "forced off over the back-culling state";
    EXPECT_EQ(1, Count(log, "setFrontFacingWinding 0")) << "clockwise without culling";
    Draw({Range(3)}, Generic());
    EXPECT_EQ(1, Count(Log(), "setCullMode")) << "nothing changed";
    Device().SetForceCullMode(kCullUnknown);
    Draw({Range(3)}, Generic());
    EXPECT_EQ(1, Count(Log(), "setCullMode 2"));
    // Cull mode and winding are sent as a pair: the change from mode 0 to 2 repeats winding 0,
    // although the winding itself did not change.
    EXPECT_EQ(2, Count(Log(), "setFrontFacingWinding 0")) << "clockwise: modes equal, no inversion";
    Device().SetInvertProjectionMatrix(true);
    Draw({Range(3)}, Generic());
    EXPECT_EQ(1, Count(Log(), "setFrontFacingWinding 1")) << "counter-clockwise when inverted";
    Device().SetInvertProjectionMatrix(false);
    Device().InvalidateState();
    Draw({Range(3)}, Generic());
    // The three are the end of the forced mode, the inverted draw, where the new winding brought
    // the cull mode along, and the draw after InvalidateState.
    EXPECT_EQ(3, Count(Log(), "setCullMode 2")) << "sent again after InvalidateState";
    EXPECT_EQ(2, Count(Log(), "setRenderPipelineState")) << "forgotten by InvalidateState";
    EXPECT_EQ(3, Count(Log(), "setDepthStencilState")) << "first, on inversion, after invalidation";
}

TEST_F(MetalDrawTest, DepthStencilStatesFollowTheFaceRuleOfTheSystemVersion)
{
    // The faces get different functions so that an exchange can be seen: the side with function 0
    // has no descriptor, the other one compares for equality.
    GfxStencilState stencil;
    stencil.stencilFuncFront = 0;
    stencil.stencilFuncBack = kFuncEqual;
    DepthStencilKey key;
    key.depth = Device().CreateDepthState(GfxDepthState());
    key.stencil = Device().CreateStencilState(stencil);
    const metal::DepthStencilStateRef first = Device().GetDepthStencilState(key);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ("DepthState_#0", first->GetLabel());
    EXPECT_EQ(nullptr, first->GetDescriptor().frontFaceStencil) << "front function 0: no front descriptor";
    ASSERT_NE(nullptr, first->GetDescriptor().backFaceStencil);
    EXPECT_EQ(metal::kCompareFunctionEqual, first->GetDescriptor().backFaceStencil->stencilCompareFunction);
    EXPECT_EQ(metal::kCompareFunctionLessEqual, first->GetDescriptor().depthCompareFunction);
    EXPECT_TRUE(first->GetDescriptor().depthWriteEnabled);

    // The inversion is part of the key. The inverted state is therefore a new object with the next
    // label, even though its faces are the same as before from 8.1 on.
    key.invertProjection = true;
    const metal::DepthStencilStateRef from81 = Device().GetDepthStencilState(key);
    EXPECT_EQ("DepthState_#1", from81->GetLabel());
    EXPECT_EQ(nullptr, from81->GetDescriptor().frontFaceStencil) << "from 8.1 the faces stay";

    MetalDeviceHooks hooks = GetMetalDeviceHooks();
    hooks.systemAtLeast81 = [] { return false; };
    SetMetalDeviceHooks(hooks);
    // Another depth state is needed to get a fresh key. The inverted key from above is cached with
    // the result of the 8.1 rule and would be returned without asking the hook.
    key.depth = Device().CreateDepthState(GfxDepthState{0, kFuncLess});
    const metal::DepthStencilStateRef before81 = Device().GetDepthStencilState(key);
    EXPECT_NE(nullptr, before81->GetDescriptor().frontFaceStencil) << "before 8.1 inverted faces are exchanged";
    EXPECT_EQ(nullptr, before81->GetDescriptor().backFaceStencil);
    // A key rebuilt from equal descriptors still finds the first object, so neither the added
    // entries nor the changed hook disturb what was cached.
    EXPECT_EQ(first, Device().GetDepthStencilState(DepthStencilKey{Device().CreateDepthState(GfxDepthState()),
                                                                   Device().CreateStencilState(stencil), false}));

    // Without a bound depth state the neutral one's fields: write, less-or-equal.
    const metal::DepthStencilStateRef neutral = Device().GetDepthStencilState(DepthStencilKey());
    EXPECT_TRUE(neutral->GetDescriptor().depthWriteEnabled);
    EXPECT_EQ(metal::kCompareFunctionLessEqual, neutral->GetDescriptor().depthCompareFunction);
}

TEST_F(MetalDrawTest, ARefusedPipelineIsCachedNullAndItsDrawSkipped)
{
    // A vertex program whose function is a fragment one: Metal refuses it.
    GpuProgram* wrong = Program("metal_vs\nfragment half4 xlatMtlMain() { return half4(1); }\n");
    // Valid programs are bound first to set up the parameter tables; then the vertex program is
    // replaced and the pair is bound again with those tables and no value buffers.
    BindPrograms(128, 64);
    m_Programs[0] = wrong;
    GpuProgram* programs[kShaderTypeCount] = {m_Programs[0], m_Programs[1]};
    const GpuProgramParameters* params[kShaderTypeCount] = {&m_Params[0], &m_Params[1]};
    const uint8_t* values[kShaderTypeCount] = {};
    Device().SetShadersThreadable(programs, params, values);
    test::LogCapture log;
    // The counter is read after binding and before the draws, so it measures just what the draws
    // make.
    const int pipelines = Metal().GetCounters().pipelinesMade;
    Draw({Range(3)}, Generic());
    Draw({Range(3)}, Generic());
    EXPECT_EQ(pipelines, Metal().GetCounters().pipelinesMade);
    EXPECT_EQ(0, Count(Log(), "draw"));
    EXPECT_EQ(1u, log.LogEntriesContaining("Metal: draw skipped").size()) << "reported once";
    // The refusal itself is cached as a null pipeline. The second draw finds it and skips without
    // compiling, otherwise a broken material would pay for a compile on each draw.
    EXPECT_EQ(1u, log.CountContaining("Metal: Error creating pipeline state: ")) << "compiled once";
}

// ---- the constant-buffer ring

TEST_F(MetalDrawTest, BlocksFollowEachOtherAndCarryTheirValuesToTheNextDraw)
{
    // Used directly, the ring packs stages without padding: the fragment part starts at 100, and
    // 100 + 30 = 130 bytes become 192, the next multiple of 64.
    ConstantBufferRing& ring = Device().GetConstantBuffers();
    ring.BeginBlock();
    ring.AddStage(kShaderVertex, 100);
    ring.AddStage(kShaderFragment, 30);
    ring.FinishBlock();
    EXPECT_EQ(192, ring.GetBlockSize()) << "130 bytes rounded up to 64";
    EXPECT_EQ(100, ring.GetStageOffset(kShaderFragment));

    BindPrograms(100, 30, false);  // tables round buffers to 16: 112 and 32
    EXPECT_EQ(192, ring.GetBlockSize());
    // With the rounded tables the block is 112 + 32 = 144 bytes, which still rounds up to 192, but
    // the fragment part now starts at 112.
    EXPECT_EQ(112, ring.GetStageOffset(kShaderFragment));
    // GetUsed is the offset of the open block here, as the buffer offsets in the log below
    // confirm.
    const int first = ring.GetUsed();
    Draw({Range(3)}, Generic());
    EXPECT_EQ(first + 192, ring.GetUsed()) << "the next draw's block";
    // After the draw the stage data points into the copied block. The vertex value fills the last
    // 16 bytes of the 100-byte part, so it is read at 100 - 16 = 84.
    const uint8_t* copy = ring.GetStageData(kShaderVertex);
    float values[4];
    std::memcpy(values, copy + 84, 16);
    EXPECT_EQ(m_Values[0], std::vector<float>(values, values + 4)) << "the copy holds the same bytes";
    std::memcpy(values, ring.GetStageData(kShaderFragment), 16);
    EXPECT_EQ(m_Values[1], std::vector<float>(values, values + 4));
    std::vector<std::string> log = Log();
    EXPECT_EQ(1, Count(log, "setVertexBuffer ConstBuffer_"));
    EXPECT_EQ(1, Count(log, "setFragmentBuffer ConstBuffer_"));
    const std::string label = ring.GetBuffer(ring.GetCurrent())->GetLabel();
    EXPECT_EQ(1, Count(log, "setFragmentBuffer " + label + " " + std::to_string(first + 112) + " 0"))
        << "the fragment part at its offset";
    Draw({Range(3)}, Generic());
    EXPECT_EQ(1, Count(Log(), "setVertexBuffer " + label + " " + std::to_string(first + 192) + " 0"));
    BindPrograms(100, 30, false);
    // The second draw used the block at first + 192 and left a copy at first + 384. Binding does
    // not reuse that copy but opens its own block one further, at first + 576.
    EXPECT_EQ(first + 3 * 192, ring.GetUsed()) << "new programs skip the copied block";
}

TEST_F(MetalDrawTest, PerDrawMatricesAreWrittenWhereTheProgramReadsThem)
{
    BindPrograms(128, 64);
    Matrix4x4f view, projection;
    view.SetTranslate(Vector3f(1, 2, 3));
    projection.SetIdentity();
    // Order matters below: setting the view resets the world matrix, so the world has to be set
    // last to reach the draw.
    Device().SetProjectionMatrix(projection);
    Device().SetViewMatrix(view);
    Matrix4x4f world;
    world.SetTranslate(Vector3f(0, 0, 5));
    Device().SetWorldMatrix(world);
    Device().SetViewMatrix(view);
    EXPECT_TRUE(Device().GetWorldMatrix().IsIdentity()) << "a new view resets the world";
    Device().SetWorldMatrix(world);
    ConstantBufferRing& ring = Device().GetConstantBuffers();
    // The pointer is taken before the draw, which writes the matrix into this block and then moves
    // the ring on. Fetched afterwards, it would show the copy for the next draw.
    const uint8_t* block = ring.GetStageData(kShaderVertex);
    Draw({Range(3)}, Generic());
    // The device's own projection is used, since it may differ from the one that was set. World
    // acts first, then view: the translations (0, 0, 5) and (1, 2, 3) add up to (1, 2, 8).
    Matrix4x4f expected = Device().GetDeviceProjectionMatrix() * (view * world);
    float written[16];
    std::memcpy(written, block, 64);
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(expected.m_Data[i], written[i]) << i;
    // A program without the entry gets nothing there.
    BindPrograms(128, 64, false);
    uint8_t* part = ring.GetStageData(kShaderVertex);
    // The fill pattern makes a stray write visible; zeros could not be told from the zeros of a
    // matrix.
    std::memset(part, 0xCD, 64);
    Draw({Range(3)}, Generic());
    EXPECT_EQ(std::vector<uint8_t>(64, 0xCD), std::vector<uint8_t>(part, part + 64));
}

TEST_F(MetalDrawTest, AFullBufferMovesTheRingAndABusyOneIsReplaced)
{
    Flush();  // every earlier frame completed
    const int32_t completed = Context().completedFrame.load();
    // From here on no committed frame completes, so the ring has to treat the buffers used by
    // those frames as busy.
    Gpu().SetStepped(true);
    StartFrameMetal(&Context().backBufferColor, &Context().backBufferDepth);
    Bind(Color(16, 16), Depth(16, 16));
    BindPrograms(4096, 4096, false);
    ConstantBufferRing& ring = Device().GetConstantBuffers();
    const int start = ring.GetCurrent();
    // A block takes 4096 + 4096 = 8192 bytes, so this is how many blocks still fit from the open
    // one onwards. One draw more than that forces the ring into the next buffer.
    const int fits = (ConstantBufferRing::kBufferSize - ring.GetUsed()) / 8192;
    for (int i = 0; i < fits + 1; ++i)
        Draw({Range(3)}, Generic());
    EXPECT_EQ((start + 1) % 4, ring.GetCurrent()) << "moved on when the next block would not fit";
    // The extra draw uses the block at 0 of the new buffer and its successor starts at 8192, which
    // is below the limit of 16384.
    EXPECT_LT(ring.GetUsed(), 2 * 8192);
    // Four frames later the ring is back at a buffer whose frame the lagging
    // GPU has not completed: it is replaced, labelled with the frame.
    for (int frame = 0; frame < 4; ++frame)
    {
        // EndFrameMetal gives null when there is no open buffer, so the result is checked before
        // the commit.
        if (metal::CommandBufferRef buffer = EndFrameMetal())
            buffer->Commit();
        StartFrameMetal(&Context().backBufferColor, &Context().backBufferDepth);
    }
    const uint32_t frameNumber = Context().frameNumber.load();
    EXPECT_EQ(completed, Context().completedFrame.load()) << "the GPU lags";
    // The label carries the number of the frame in which the buffer was made. Finding the current
    // number proves a new buffer, where reuse would have overwritten constants the GPU may still
    // read.
    EXPECT_EQ("ConstBuffer_" + std::to_string(frameNumber), ring.GetBuffer(ring.GetCurrent())->GetLabel());
    Gpu().SetStepped(false);
}

TEST_F(MetalDrawTest, ABlockLargerThanABufferIsRefusedAndItsDrawsSkipped)
{
    test::LogCapture log;
    // 0x60000 + 0x30000 is 393216 + 196608 = 589824 bytes, the size named in the log message.
    BindPrograms(0x60000, 0x30000, false);
    Draw({Range(3)}, Generic());
    Draw({Range(3)}, Generic());
    EXPECT_EQ(0, Count(Log(), "draw"));
    EXPECT_EQ(2u, log.LogEntriesContaining("Metal: constant block of 589824 bytes").size()) << "once per program";
    EXPECT_EQ(1u, log.LogEntriesContaining("Metal: draw skipped").size());
    BindPrograms(0x60000, 0x30000, false);
    // Binding the same sizes again adds no report: the count stays at the two from the first bind,
    // one for each program.
    EXPECT_EQ(2u, log.LogEntriesContaining("Metal: constant block of").size());
    // The refusal does not stick to the device. As soon as a block fits, drawing works again.
    BindPrograms(128, 64);
    Draw({Range(3)}, Generic());
    EXPECT_EQ(1, Count(Log(), "drawIndexedPrimitives"));
}

// ---- the draw path

TEST_F(MetalDrawTest, StreamsAreSetOncePerBaseVertexAndRangesCount)
{
    BindPrograms(128, 64);
    // Ranges with the same base vertex stand next to each other, so four ranges need two stream
    // offsets, 0 and 24 x 100 = 2400.
    Draw({Range(6, 0), Range(6, 0), Range(6, 100), Range(6, 100)}, Generic());
    std::vector<std::string> log = Log();
    EXPECT_EQ(1, Count(log, "setVertexBuffer Mesh 0 1"));
    EXPECT_EQ(1, Count(log, "setVertexBuffer Mesh 2400 1")) << "stride 24 x base vertex 100";
    EXPECT_EQ(2, Count(log, "setVertexBuffer Mesh"));
    // The base vertex is carried by the stream's buffer offset, which is why the four draw calls
    // read the same.
    EXPECT_EQ(4, Count(log, "drawIndexedPrimitives 3 6 0 Indices 0"));
    const GfxDeviceStats& stats = Device().GetFrameStats();
    EXPECT_EQ(4, stats.drawCalls);
    EXPECT_EQ(1, stats.batches);
    // Six indices make two triangles, so four ranges count 8 primitives. The 32 vertices are 8 for
    // each range, and the whole DrawBuffers call is one batch.
    EXPECT_EQ(8, stats.primitives);
    EXPECT_EQ(32, stats.vertices);
    // The same buffer at the same offset is not set again in the next draw.
    Draw({Range(6, 100)}, Generic());
    EXPECT_EQ(2, Count(Log(), "setVertexBuffer Mesh"));
}

TEST_F(MetalDrawTest, BaseVertexOffsetsUseTheStreamStride)
{
    BindPrograms(128, 64);
    // The offset follows the stride given with the stream, so the same base vertex moves from 2400
    // to 32 x 100 = 3200 bytes.
    m_Stream.stride = 32;
    Draw({Range(3, 100)}, Generic());
    EXPECT_EQ(1, Count(Log(), "setVertexBuffer Mesh 3200 1"));
}

TEST_F(MetalDrawTest, PrimitivesAreCountedPerTopology)
{
    BindPrograms(128, 64);
    // Strips lose their first vertices: a line strip of 5 has 4 lines and a triangle strip of 10
    // has 8 triangles. Quads are drawn as a triangle list, Metal type 3, so their 6 indices count
    // as 2 primitives.
    struct Case
    {
        int32_t topology;
        uint32_t count;
        bool indexed;
        int primitives;
        const char* call;
    } cases[] = {
        {kPrimitiveLineStrip, 5, false, 4, "drawPrimitives 2 0 5"},
        {kPrimitiveQuads, 6, true, 2, "drawIndexedPrimitives 3 6"},
        {kPrimitiveTriangleStrip, 10, true, 8, "drawIndexedPrimitives 4 10"},
        {kPrimitiveLines, 6, false, 3, "drawPrimitives 1 0 6"},
        {kPrimitivePoints, 7, false, 7, "drawPrimitives 0 0 7"},
    };
    for (const Case& c : cases)
    {
        // The statistics run on through the loop, so each case is measured as a difference.
        const int before = Device().GetFrameStats().primitives;
        MeshDrawRange range = Range(c.count, 0, c.topology);
        // The vertex count is matched to the range's count, so indexed and plain cases describe
        // equally large ranges.
        range.vertexCount = c.count;
        Draw({range}, Generic(), c.indexed);
        EXPECT_EQ(c.primitives, Device().GetFrameStats().primitives - before) << c.call;
        EXPECT_EQ(1, Count(Log(), c.call)) << c.call;
    }
}

TEST_F(MetalDrawTest, DrawsWithoutStateOrTargetsOrWithTooWideStreamsAreSkipped)
{
    BindPrograms(128, 64);
    test::LogCapture log;
    // A stride of 256 is too wide. It is drawn twice to show that a repeated reason is logged
    // once.
    m_Stream.stride = 256;
    Draw({Range(3)}, Generic());
    Draw({Range(3)}, Generic());
    // The stride is restored first, so that the next refusal comes from the number of streams
    // alone.
    m_Stream.stride = 24;
    // Mesh streams start at buffer index 1 and the default attributes sit at index 5, which leaves
    // four indices for streams.
    VertexStreamSource five[5] = {m_Stream, m_Stream, m_Stream, m_Stream, m_Stream};
    const MeshDrawRange range = Range(3);
    Device().DrawBuffers(m_IB, five, 5, &range, 1, m_Declaration, Generic());
    Device().SetDepthState(nullptr);
    Draw({Range(3)}, Generic());
    EXPECT_EQ(0, Count(Log(), "draw"));
    EXPECT_EQ(3u, log.LogEntriesContaining("Metal: draw skipped").size()) << "once per reason";
    Device().DrawBuffers(m_IB, &m_Stream, 1, &range, 1, nullptr, Generic());
    EXPECT_EQ(0, Count(Log(), "draw")) << "no declaration: nothing drawn";
}

TEST_F(MetalDrawTest, AMetalMaterialDrawsWithOnePipelineAndItsBlockAndTextures)
{
    const TextureID texture = NewID();
    const uint8_t pixels[16] = {};
    // 2 x 2 pixels of 4 bytes fill the 16-byte array exactly.
    Device().UploadTexture2D(texture, kTexDim2D, pixels, sizeof(pixels), 2, 2, 4, 1, 0, 0, kTexColorSpaceLinear);
    Device().SetTexture(kShaderFragment, 0, 0, texture, kTexDim2D, 0.0f);
    BindPrograms(128, 64);
    Draw({Range(3)}, Generic());
    Draw({Range(3)}, Generic());
    std::vector<std::string> log = Log();
    EXPECT_EQ(1, Count(log, "setRenderPipelineState"));
    EXPECT_EQ(1, Count(log, "setDepthStencilState"));
    EXPECT_EQ(1, Count(log, "setFragmentTexture"));
    EXPECT_EQ(1, Count(log, "setFragmentSamplerState"));
    // The constant block moves with each draw, so its buffer is set twice, while pipeline, depth
    // state, texture and sampler are set once for both draws.
    EXPECT_EQ(2, Count(log, "setVertexBuffer ConstBuffer_"));
    EXPECT_EQ(2, Count(log, "setFragmentBuffer ConstBuffer_"));
    Device().InvalidateState();
    Draw({Range(3)}, Generic());
    log = Log();
    EXPECT_EQ(2, Count(log, "setRenderPipelineState")) << "state sent again after InvalidateState";
    EXPECT_EQ(2, Count(log, "setDepthStencilState"));
    EXPECT_EQ(2, Count(log, "setFragmentTexture"));
    // One set from the first draw and one after InvalidateState: the second draw reused the
    // stream, the third could not rely on it.
    EXPECT_EQ(2, Count(log, "setVertexBuffer Mesh"));
}

TEST_F(MetalDrawTest, TheRingReadsTheGpuProgressWhileTheGpuCompletesFrames)
{
    Flush();
    RenderSurfaceBase* color = Color(16, 16);
    RenderSurfaceBase* depth = Depth(16, 16);
    Gpu().SetStepped(true);
    // The flag is shared by two threads, so it is atomic.
    std::atomic<bool> stop{false};
    // The GPU completes frames on its own thread while the ring advances.
    std::thread stepper([&] {
        while (!stop.load())
        {
            // Step is called only with work pending; otherwise the thread gives up its time slice
            // and looks again.
            if (Gpu().GetPendingCount() > 0)
                Gpu().Step(1);
            else
                std::this_thread::yield();
        }
    });
    ConstantBufferRing& ring = Device().GetConstantBuffers();
    for (int frame = 0; frame < 24; ++frame)
    {
        StartFrameMetal(&Context().backBufferColor, &Context().backBufferDepth);
        Bind(color, depth);
        // A block is 0x20000 + 0x10000 = 196608 bytes. Three times that is refused as larger than
        // a buffer, so a buffer holds at most two blocks and the three draws of a frame make the
        // ring move on.
        BindPrograms(0x20000, 0x10000, false);  // a few blocks fill a buffer
        for (int draw = 0; draw < 3; ++draw)
            Draw({Range(3)}, Generic());
        if (metal::CommandBufferRef buffer = EndFrameMetal())
            buffer->Commit();
    }
    // The stepper is joined before stepping is switched off, so no Step call overlaps the change
    // of mode. Code between the thread's start and this join must not return early, as an ASSERT
    // would: destroying a joinable std::thread ends the process.
    stop.store(true);
    stepper.join();
    Gpu().SetStepped(false);
    Flush();
    // The completion handler that stores the frame number runs on the GPU's
    // thread after the buffer counts as done, so the wait can end before it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The deadline turns a completion that never arrives into a failed expectation below instead
    // of a test that hangs.
    while (Context().completedFrame.load() != static_cast<int32_t>(Context().frameNumber.load()) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(static_cast<int32_t>(Context().frameNumber.load()), Context().completedFrame.load());
    // Buffers may have been replaced on the way round, but no slot of the ring may be left empty.
    for (int i = 0; i < ConstantBufferRing::kBufferCount; ++i)
        EXPECT_NE(nullptr, ring.GetBuffer(i));
}

TEST_F(MetalDrawTest, SteadyFramesMakeNoStateObjects)
{
    // The surfaces are made once, before the frames, so the target formats in the pipeline key
    // stay the same.
    RenderSurfaceBase* color = Color(16, 16);
    RenderSurfaceBase* depth = Depth(16, 16);
    int pipelines = 0, depthStates = 0;
    for (int frame = 0; frame < 3; ++frame)
    {
        StartFrameMetal(&Context().backBufferColor, &Context().backBufferDepth);
        Bind(color, depth);
        BindPrograms(128, 64);
        Draw({Range(3)}, Generic());
        Draw({Range(6)}, Generic());
        Flush();
        // The first frame may fill the caches. Its counts are the baseline, and the two frames
        // after it must not add to them.
        if (frame == 0)
        {
            pipelines = Metal().GetCounters().pipelinesMade;
            depthStates = Metal().GetCounters().depthStencilStatesMade;
        }
    }
    EXPECT_EQ(pipelines, Metal().GetCounters().pipelinesMade);
    EXPECT_EQ(depthStates, Metal().GetCounters().depthStencilStatesMade);
}

TEST_F(MetalDrawTest, PropertyBlocksOverrideValuesAndTexturesOfTheBoundPrograms)
{
    BindPrograms(128, 128);
    const TextureID texture = NewID();
    const uint8_t pixels[16] = {};
    Device().UploadTexture2D(texture, kTexDim2D, pixels, sizeof(pixels), 2, 2, 4, 1, 0, 0, kTexColorSpaceLinear);
    // The texture is declared for unit 3, where it is looked up after the block is applied.
    // Finalize follows each addition to the table before the table is used.
    m_Params[1].AddTextureParameter(3, 2, "_Override", kTexDim2D, nullptr);
    m_Params[1].Finalize();
    ShaderPropertyBlock block;
    block.AddVector(FastPropertyName::FromText("_Tint"), Vector4f(9, 8, 7, 6));
    block.AddFloat(FastPropertyName::FromText("_VertexValue"), 5.0f);
    // A name that neither program declares is passed over without disturbing the other entries.
    block.AddFloat(FastPropertyName::FromText("_NotInTheProgram"), 1.0f);
    block.AddTexture(FastPropertyName::FromText("_Override"), kTexDim2D, texture.m_ID);
    Device().SetMaterialProperties(block);
    float values[4];
    // No draw is needed: the values go straight into the open block, _Tint at the start of the
    // fragment part and _VertexValue in the last 16 bytes of the 128-byte vertex part, at 112.
    std::memcpy(values, Device().GetConstantBuffers().GetStageData(kShaderFragment), 16);
    EXPECT_EQ((std::vector<float>{9, 8, 7, 6}), std::vector<float>(values, values + 4));
    std::memcpy(values, Device().GetConstantBuffers().GetStageData(kShaderVertex) + 112, 16);
    EXPECT_EQ((std::vector<float>{5, 0, 0, 0}), std::vector<float>(values, values + 4)) << "a float as (v, 0, 0, 0)";
    EXPECT_EQ(texture, Device().GetBoundTexture(kShaderFragment, 3));

    // A matrix is read whole: an entry of 4 rows holding fewer than 16
    // values is skipped, never read past the block's values.
    m_Params[1].AddMatrixParameter(32, kGpuParameterFloat, "_Turn", 4, 4, 0, nullptr);
    m_Params[1].Finalize();
    const ShaderPropertyBlockEntry shortMatrix = {FastPropertyName::FromText("_Turn"), 4, 1, 0, 0, 1, 0};
    const float four[4] = {1, 2, 3, 4};
    // The matrix would take 16 floats, bytes 32 to 95 of the fragment part. Comparing the whole
    // stretch also catches a partial write of the four values that are there.
    uint8_t before[64], after[64];
    std::memcpy(before, Device().GetConstantBuffers().GetStageData(kShaderFragment) + 32, 64);
    Device().SetMaterialProperties(ShaderPropertyBlock(&shortMatrix, 1, four, 4));
    std::memcpy(after, Device().GetConstantBuffers().GetStageData(kShaderFragment) + 32, 64);
    EXPECT_EQ(0, std::memcmp(before, after, 64));
}
