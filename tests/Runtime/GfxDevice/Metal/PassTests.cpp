/*
 * Checks how the Metal device begins, keeps and ends render passes, and how it clears, resolves
 * and blits to the final image. Most tests bind surfaces, let EnsureRenderPass or Clear open the
 * pass, and read the descriptor and log of the current encoder. Passes open lazily, so load
 * actions can still change until the first work arrives. Counters of the software device run on
 * across tests and are compared with a value taken just before.
 */
#include <gtest/gtest.h>

#include "tests/Runtime/GfxDevice/Metal/MetalDeviceFixture.h"
#include "tests/support/LogCapture.h"

using namespace orvex;
using orvex::test::MetalDeviceTest;

TEST_F(MetalDeviceTest, TargetsThatDifferOnlyInTheirActionsKeepThePass)
{
    RenderSurfaceBase* color = Color(16, 8);
    RenderSurfaceBase* depth = Depth(16, 8);
    // The count of target changes below starts from here.
    Device().GetFrameStats().ResetCounters();
    RenderTargetSetup setup;
    setup.color[0] = color;
    setup.colorCount = 1;
    setup.depth = depth;
    // Load action 2 turns into DontCare in the pass, as the checks below show.
    setup.colorLoadAction[0] = 2;
    Device().SetRenderTargets(setup);
    Device().EnsureRenderPass();
    // Kept as a raw pointer, purely to compare identity after the second SetRenderTargets.
    const metal::RenderCommandEncoder* pass = Encoder().get();
    setup.colorLoadAction[0] = 0;
    setup.depthStoreAction = 1;
    Device().SetRenderTargets(setup);
    EXPECT_EQ(pass, Encoder().get()) << "the pass goes on";
    EXPECT_EQ(1, Device().GetFrameStats().renderTargetChanges);
    EXPECT_EQ(2, Context().activeTargets.colorLoadAction[0]) << "the first actions stay";
    EXPECT_EQ(metal::kLoadActionDontCare, pass->GetPassDescriptor().colorAttachments[0]->loadAction);
    // Store action 1 came with the second setup, when the pass was already running, so the depth
    // is still stored.
    EXPECT_EQ(metal::kStoreActionStore, pass->GetPassDescriptor().depthAttachment->storeAction);
    // A discarded surface is not loaded at its next use.
    Device().DiscardContents(depth);
    Bind(color, depth);
    // Binding nothing in between makes the next setup a real change of targets. Otherwise the same
    // surfaces would just continue the pass.
    Bind(nullptr, nullptr);
    RenderTargetSetup again;
    again.color[0] = color;
    again.colorCount = 1;
    again.depth = depth;
    // The discard is remembered in the surface's own load action, and the setup has to carry it
    // over for the new pass to use it.
    again.depthLoadAction = depth->loadAction;
    Device().SetRenderTargets(again);
    Device().EnsureRenderPass();
    EXPECT_EQ(metal::kLoadActionDontCare, Encoder()->GetPassDescriptor().depthAttachment->loadAction);
    // The colour surface was not discarded, so its contents are loaded as usual.
    EXPECT_EQ(metal::kLoadActionLoad, Encoder()->GetPassDescriptor().colorAttachments[0]->loadAction);
}

TEST_F(MetalDeviceTest, AClearBeforeThePassBecomesItsLoadActions)
{
    RenderSurfaceBase* color = Color(16, 8);
    RenderSurfaceBase* depth = Depth(16, 8);
    Bind(color, depth);
    EXPECT_EQ(nullptr, Encoder()) << "passes begin lazily";
    const int passes = Metal().GetCounters().renderPasses;
    // Flags 3 ask for colour and depth. The stencil value 7 is passed but its flag is not set, so
    // it must have no effect.
    Device().Clear(3, ColorRGBAf(0.25f, 0.5f, 0.75f, 1.0f), 0.5f, 7);
    ASSERT_NE(nullptr, Encoder());
    // The clear itself opened the pass, and just one.
    EXPECT_EQ(passes + 1, Metal().GetCounters().renderPasses);
    const metal::RenderPassDescriptor& pass = Encoder()->GetPassDescriptor();
    EXPECT_EQ(metal::kLoadActionClear, pass.colorAttachments[0]->loadAction);
    EXPECT_EQ(0.75, pass.colorAttachments[0]->clearColor.blue);
    EXPECT_EQ(metal::kLoadActionClear, pass.depthAttachment->loadAction);
    EXPECT_EQ(0.5, pass.depthAttachment->clearDepth);
    ASSERT_NE(nullptr, pass.stencilAttachment) << "depth format 2 has stencil";
    EXPECT_EQ(metal::kLoadActionLoad, pass.stencilAttachment->loadAction) << "stencil was not cleared";
    EXPECT_EQ(1, Encoder()->CountCalls("setViewport 0 0 16 8 0 1"));
    // Inside the pass a clear is drawn, not a new pass.
    Device().Clear(1, ColorRGBAf(1, 0, 0, 1), 1.0f, 0);
    EXPECT_EQ(passes + 1, Metal().GetCounters().renderPasses);
    Device().PresentFrame();
    // Presented: nothing is bound, and clears are ignored.
    Device().Clear(1, ColorRGBAf(1, 0, 0, 1), 1.0f, 0);
    EXPECT_EQ(nullptr, Encoder());
    // The texture can be read back only after the GPU has finished the committed buffer.
    Flush();
    uint8_t texel[4] = {};
    ASSERT_TRUE(TextureOf(color)->GetBytes(texel, 4, metal::MakeRegion(0, 0, 0, 1, 1, 1), 0));
    // 0.75 * 255 = 191.25, stored as 191. This is the clear of the load action: the red clear
    // drawn later has no blue, and it does not show in what the software GPU leaves in the
    // texture.
    EXPECT_EQ(191, texel[0]) << "the GPU cleared to blue 0.75 (BGRA)";
}

TEST_F(MetalDeviceTest, PassesResolveMultisamplingAndRegenerateMipsWhenAsked)
{
    // One row sets up a colour surface and names the store action expected in the pass, and
    // whether ending the pass adds a mipmap encoder.
    struct Case
    {
        const char* name;
        int samples;
        uint32_t flags;
        uint8_t storeAction;
        metal::StoreAction store;
        bool mips;
    };
    // The rows come in pairs. Store action 1 gives DontCare on one sample but gives way to the
    // resolve on four; mips are regenerated with 0x82, while the 0x02 bit by itself is not enough.
    const Case cases[] = {
        {"4 samples resolve despite store action 1", 4, 0, 1, metal::kStoreActionMultisampleResolve, false},
        {"store action 1 on one sample", 1, 0, 1, metal::kStoreActionDontCare, false},
        {"0x82 regenerates mips", 1, 0x82, 0, metal::kStoreActionStore, true},
        {"0x02 alone does not", 1, 0x02, 0, metal::kStoreActionStore, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RenderSurfaceBase* color = Color(16, 16, 0, c.samples, c.flags);
        RenderTargetSetup setup;
        setup.color[0] = color;
        setup.colorCount = 1;
        setup.colorStoreAction[0] = c.storeAction;
        Device().SetRenderTargets(setup);
        Device().EnsureRenderPass();
        // The descriptor belongs to the encoder, so it is read before the pass is ended below.
        const metal::RenderPassColorAttachmentDescriptor& attachment =
            *Encoder()->GetPassDescriptor().colorAttachments[0];
        EXPECT_EQ(c.store, attachment.storeAction);
        if (c.samples > 1)
        {
            // Samples are resolved into the surface's second texture.
            EXPECT_EQ(static_cast<RenderSurfaceMetal*>(color)->secondTexture, attachment.resolveTexture);
        }
        // Counted while the pass is open, so a mipmap encoder made at its end shows up as one
        // more.
        const size_t encoders = GetCurrentMetalCommandBuffer()->GetEncoders().size();
        Device().EndRenderPass();
        const auto& all = GetCurrentMetalCommandBuffer()->GetEncoders();
        EXPECT_EQ(c.mips ? encoders + 1 : encoders, all.size());
        if (c.mips)
        {
            EXPECT_EQ(1, all.back()->CountCalls("generateMipmapsForTexture"));
        }
        // Destroyed only after its pass has ended and the checks are done.
        Device().DestroyRenderSurface(color);
    }
}

TEST_F(MetalDeviceTest, CubeFacesPickTheSliceAndTheScissorResetsToLevelZero)
{
    RenderSurfaceBase* cube = Device().CreateRenderColorSurface(NewID(), 16, 16, 1, 1, kTexDimCUBE, 0,
                                                                RenderSurfaceBase::kFlagMipChain);
    ASSERT_EQ(metal::kTextureTypeCube, TextureOf(cube)->GetTextureType());
    // Pairs of the face asked for and the slice expected. Faces are clamped to 0 to 5: 7 becomes
    // 5, -1 becomes 0 and 3 stays.
    const int faces[][2] = {{7, 5}, {-1, 0}, {3, 3}};
    for (const auto& face : faces)
    {
        Bind(cube, nullptr, 2, face[0]);
        Device().EnsureRenderPass();
        EXPECT_EQ(face[1], Encoder()->GetPassDescriptor().colorAttachments[0]->slice) << face[0];
        EXPECT_EQ(2, Encoder()->GetPassDescriptor().colorAttachments[0]->level);
        // Level 2 of a 16-wide surface is 16 >> 2 = 4 wide.
        EXPECT_EQ(4.0, Encoder()->GetViewport().width) << "the level's size";
    }
    RectInt viewport;
    viewport.width = 3;
    viewport.height = 2;
    Device().SetViewport(viewport);
    // The pass of the last face is still open, so the new viewport reaches its encoder directly.
    EXPECT_EQ(3.0, Encoder()->GetViewport().width) << "set on the running pass";
    Device().DisableScissor();
    // The bound level is 4 wide, yet the scissor goes back to the 16 of level 0, the same width
    // GetCurrentTargetWidth reports.
    EXPECT_EQ(16u, Encoder()->GetScissorRect().width) << "the full level-0 size";
    EXPECT_FALSE(Device().IsScissorEnabled());
    EXPECT_EQ(3, Device().GetViewport().width);
    EXPECT_EQ(16, Device().GetCurrentTargetWidth()) << "not reduced by the level";
}

TEST_F(MetalDeviceTest, ResolvingPointsTheDestinationAtTheResolvedImage)
{
    RenderSurfaceBase* msaa = Color(8, 8, 0, 4);
    RenderSurfaceBase* resolved = Color(8, 8);
    Device().ResolveColorSurface(msaa, resolved);
    // No pixels are copied: the destination takes over the source's resolved texture, so both
    // surfaces then refer to one image. The lookup by texture id has to follow, or materials would
    // still sample the old one.
    const metal::TextureRef& image = static_cast<RenderSurfaceMetal*>(msaa)->secondTexture;
    EXPECT_EQ(image, TextureOf(resolved));
    EXPECT_EQ(image.get(), Device().GetNativeTexturePointer(resolved->textureID));
}

TEST_F(MetalDeviceTest, TheFinalBlitDrawsTheTextureWithAPipelinePerPixelFormat)
{
    RenderSurfaceBase* drawable = Color(32, 16);
    RenderSurfaceBase* other = Color(32, 16);
    RenderSurfaceBase* rgba = Color(32, 16, 7);
    RenderSurfaceBase* source = Color(16, 8);
    MetalFinalBlit blit;
    // Pipelines are counted from here, so ones made by earlier tests do not matter.
    const int pipelines = Metal().GetCounters().pipelinesMade;
    ASSERT_TRUE(Device().PrepareFinalBlit(blit, drawable));
    ASSERT_TRUE(Device().PrepareFinalBlit(blit, other));
    // A second target of the same format reuses the pipeline, so two calls make one.
    EXPECT_EQ(pipelines + 1, Metal().GetCounters().pipelinesMade) << "the same pixel format keeps it";
    ASSERT_NE(nullptr, blit.pipeline);
    EXPECT_EQ("Final Blit", blit.pipeline->GetLabel());
    EXPECT_EQ(16u, blit.pipeline->GetDescriptor().vertexDescriptor->layouts[0]->stride);
    EXPECT_EQ("vprog", blit.vertexFunction->GetName());
    EXPECT_EQ("fshader", blit.fragmentFunction->GetName());
    ASSERT_TRUE(Device().PrepareFinalBlit(blit, rgba));
    EXPECT_EQ(pipelines + 2, Metal().GetCounters().pipelinesMade);
    // The blit holds a single destination. It was last prepared for rgba, so it has to be prepared
    // for drawable again before drawing.
    ASSERT_TRUE(Device().PrepareFinalBlit(blit, drawable));

    StartFrameMetal(nullptr, nullptr);
    // Leaves a pass open on purpose: the blit needs an encoder of its own and has to end this one
    // first.
    Device().EnsureRenderPass();
    const int draws = Metal().GetCounters().draws;
    Device().DrawFinalBlit(blit, source->textureID);
    EXPECT_EQ(nullptr, Encoder()) << "the open pass ended";
    EXPECT_EQ(draws + 1, Metal().GetCounters().draws);
    EXPECT_EQ(TextureOf(source).get(), Metal().GetCounters().lastDrawTexture);
    const metal::RenderCommandEncoderRef last = GetCurrentMetalCommandBuffer()->GetRenderEncoders().back();
    EXPECT_EQ(TextureOf(drawable), last->GetPassDescriptor().colorAttachments[0]->texture);
    // The old contents need not be loaded, as the blit draws over the target.
    EXPECT_EQ(metal::kLoadActionDontCare, last->GetPassDescriptor().colorAttachments[0]->loadAction);
    // The complete log, so an extra or reordered call fails as well. Six indices make the two
    // triangles of a quad.
    EXPECT_EQ((std::vector<std::string>{"setRenderPipelineState Final Blit", "setCullMode 0", "setVertexBuffer - 0 0",
                                        "setFragmentTexture - 0", "drawIndexedPrimitives 3 6 0 - 0 1", "endEncoding"}),
              last->GetLog());
    // An id without a texture draws nothing.
    Device().DrawFinalBlit(blit, NewID());
    EXPECT_EQ(draws + 1, Metal().GetCounters().draws);

    // A destination Metal cannot draw into: the error, then no draws.
    RenderSurfaceBase* depth = Depth(32, 16, 1);
    // Installed before the call, since the error is logged while the pipeline is created.
    test::LogCapture log;
    // The call still returns true; the failure shows in the null pipeline and the log. The
    // fixture's check for zero validation errors also applies here, so this refusal is not counted
    // as one.
    EXPECT_TRUE(Device().PrepareFinalBlit(blit, depth));
    EXPECT_EQ(nullptr, blit.pipeline);
    EXPECT_TRUE(log.Contains("Metal: Error creating pipeline state: Render pipeline descriptor is invalid\n"
                             "colorAttachments[0].pixelFormat is not color renderable\n"))
        << log.AllText();
    // With a null pipeline the draw is skipped, although the source texture itself is valid.
    Device().DrawFinalBlit(blit, source->textureID);
    EXPECT_EQ(draws + 1, Metal().GetCounters().draws);
}
