/*
 * Choosing targets just records them; a Metal render pass is opened later, by the first clear or
 * by EnsureRenderPass, so that a clear can become the pass's load action. The shared MetalContext
 * carries the state between methods: its encoderState goes from kTargetsSet to kEncoding when
 * BeginRenderPass gets an encoder, and to kPassEnded in EndRenderPass. Viewport and scissor are
 * kept in the context too and sent again to each encoder BeginRenderPass opens. The final blit
 * stands apart: PrepareFinalBlit builds its resources and pipeline, then DrawFinalBlit copies a
 * texture to the destination in a pass of its own.
 */
#include <algorithm>
#include <cstring>

#include "Platform/Graphics/Metal.h"
#include "Runtime/GfxDevice/Metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/Metal/GpuProgramMetal.h"
#include "Runtime/GfxDevice/Metal/TexturesMetal.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Textures/DrawingHelpers.h"

using namespace orvex;

namespace
{
// Checks the api tag before the downcast. A null surface and one of another API both give null, so
// callers can treat the two alike as "no target here".
const RenderSurfaceMetal* RenderPass_Surface(const RenderSurfaceBase* surface)
{
    return surface != nullptr && surface->api == kRenderSurfaceMetal ? static_cast<const RenderSurfaceMetal*>(surface)
                                                                      : nullptr;
}

// One float4 attribute carries both halves of a vertex: xy is the clip-space position and zw the
// texture coordinate. The sampler is a constant inside the shader, so the draw binds a vertex
// buffer and a texture but no sampler.
const char kFinalBlitSource[] =
    "#include <metal_stdlib>\n"
    "using namespace metal;\n"
    "struct AppData\n"
    "{\n"
    "    float4 in_pos [[attribute(0)]];\n"
    "};\n"
    "struct VProgOutput\n"
    "{\n"
    "    float4 out_pos [[position]];\n"
    "    float2 texcoord;\n"
    "};\n"
    "struct FShaderOutput\n"
    "{\n"
    "    half4 frag_data [[color(0)]];\n"
    "};\n"
    "vertex VProgOutput vprog(AppData input [[stage_in]])\n"
    "{\n"
    "    VProgOutput out = { float4(input.in_pos.xy, 0, 1), input.in_pos.zw };\n"
    "    return out;\n"
    "}\n"
    "constexpr sampler blit_tex_sampler(address::clamp_to_edge, filter::linear);\n"
    "fragment FShaderOutput fshader(VProgOutput input [[stage_in]], texture2d<half> tex [[texture(0)]])\n"
    "{\n"
    "    FShaderOutput out = { tex.sample(blit_tex_sampler, input.texcoord) };\n"
    "    return out;\n"
    "}\n";

// The error and both of its strings may be null. They are replaced by empty text because passing
// null to %s is undefined.
void RenderPass_LogPipelineError(const metal::ErrorRef& error)
{
    const char* description = error != nullptr ? error->GetLocalizedDescription() : nullptr;
    const char* reason = error != nullptr ? error->GetLocalizedFailureReason() : nullptr;
    PrintConsole("Metal: Error creating pipeline state: %s\n%s\n", description != nullptr ? description : "",
                 reason != nullptr ? reason : "");
}
}

void GfxDeviceMetal::SetRenderTargets(const RenderTargetSetup& setup)
{
    // The actions are not compared: a setup that differs only in them keeps
    // the pass.
    if (setup.SameTargets(GetMetalContext().activeTargets))
        return;
    // Counted after the comparison, so setting the same targets again does not raise the
    // statistic.
    ++m_Stats.renderTargetChanges;
    InvalidateState();
    ApplyRenderTargets(setup);
}

// Applies the setup without comparing. The pass itself is not opened here, which leaves the first
// Clear free to choose the load actions.
void GfxDeviceMetal::ApplyRenderTargets(const RenderTargetSetup& setup)
{
    // Must come before activeTargets is overwritten: EndRenderPass looks at the old first colour
    // target to decide whether its mipmaps are rebuilt.
    EndRenderPass();
    MetalContext& context = GetMetalContext();
    context.activeTargets = setup;
    m_Active = setup;
    context.encoderState = MetalContext::kTargetsSet;
    const RenderSurfaceBase* first = setup.color[0];
    // Shifting a 32-bit int by 32 or more, or by a negative count, is undefined, hence the limit
    // of 31. A 256 wide target at mip 3 gives 256 >> 3 = 32.
    const int mip = std::clamp(setup.mipLevel, 0, 31);
    const int width = first != nullptr ? first->width >> mip : 0;
    const int height = first != nullptr ? first->height >> mip : 0;
    // New targets reset both rectangles to the whole selected level, so a caller wanting a smaller
    // viewport or scissor has to set it after the targets.
    context.viewport = RectInt{0, 0, width, height};
    context.scissorRect = RectInt{0, 0, width, height};
}

// Closes the open pass and rebuilds the mipmaps of the first colour target if its flags ask for
// it. In any state but kEncoding it does nothing, and the active targets stay as they are.
void GfxDeviceMetal::EndRenderPass()
{
    MetalContext& context = GetMetalContext();
    if (context.encoderState != MetalContext::kEncoding)
        return;
    if (context.renderEncoder != nullptr)
    {
        // A command buffer takes one open encoder at a time, so this one has to end before the
        // blit encoder below can be made. Metal also requires EndEncoding before an encoder is
        // released.
        context.renderEncoder->EndEncoding();
        context.renderEncoder.reset();
    }
    const RenderSurfaceMetal* first = RenderPass_Surface(context.activeTargets.color[0]);
    // Both bits are required. A surface with a mip chain but without the regenerate flag keeps the
    // lower levels it has.
    const uint32_t regenerate = RenderSurfaceBase::kFlagMipChain | RenderSurfaceBase::kFlagRegenerateMips;
    if (first != nullptr && first->texture != nullptr && (first->flags & regenerate) == regenerate &&
        context.commandBuffer != nullptr)
        if (metal::BlitCommandEncoderRef blit = context.commandBuffer->MakeBlitCommandEncoder())
        {
            // Encoded into the same command buffer after the pass, so the GPU builds the smaller
            // levels from the finished drawing.
            blit->GenerateMipmaps(first->texture);
            blit->EndEncoding();
        }
    // In this state Clear does not take its load-action path; ApplyRenderTargets brings the state
    // back to kTargetsSet.
    context.encoderState = MetalContext::kPassEnded;
    // The next SetRenderTargets never matches and always applies.
    context.activeTargets.color[0] = nullptr;
    context.activeTargets.depth = nullptr;
}

// Sends the context's rectangles to the open encoder. Without one it returns, and the stored
// values go out when BeginRenderPass opens the next pass.
void GfxDeviceMetal::SetEncoderViewportAndScissor()
{
    MetalContext& context = GetMetalContext();
    if (context.renderEncoder == nullptr)
        return;
    metal::Viewport viewport;
    viewport.originX = context.viewport.x;
    viewport.originY = context.viewport.y;
    viewport.width = context.viewport.width;
    viewport.height = context.viewport.height;
    viewport.znear = 0.0;
    viewport.zfar = 1.0;
    context.renderEncoder->SetViewport(viewport);
    metal::ScissorRect scissor;
    // The Metal fields are unsigned: a plain cast would turn -1 into 4294967295, so negative
    // values become 0 first.
    scissor.x = static_cast<uint32_t>(std::max(context.scissorRect.x, 0));
    scissor.y = static_cast<uint32_t>(std::max(context.scissorRect.y, 0));
    scissor.width = static_cast<uint32_t>(std::max(context.scissorRect.width, 0));
    scissor.height = static_cast<uint32_t>(std::max(context.scissorRect.height, 0));
    context.renderEncoder->SetScissorRect(scissor);
}

// Builds a pass descriptor from the active targets and opens its encoder. In clearFlags bit 1
// clears colour, bit 2 depth and bit 4 stencil; parts not cleared follow the setup's load actions.
// The callers make sure no pass is open. Every early return leaves encoderState unchanged, so a
// later draw or clear can try again.
void GfxDeviceMetal::BeginRenderPass(uint32_t clearFlags, const float color[4], float depth, int stencil)
{
    MetalContext& context = GetMetalContext();
    EnsureCommandBuffer();
    std::shared_ptr<metal::RenderPassDescriptor> pass = context.New<metal::RenderPassDescriptor>(kMTLRenderPassDescriptor);
    if (pass == nullptr || context.commandBuffer == nullptr)
        return;
    const RenderTargetSetup& setup = context.activeTargets;
    // A negative face means the target is not a cube and selects slice 0; larger values stop at
    // the last face. So -1 gives 0, 3 gives 3 and 9 gives 5.
    const int slice = setup.cubemapFace < 0 ? 0 : std::min(setup.cubemapFace, 5);
    // Keeps the loop inside the setup's fixed arrays whatever count was passed in.
    const int colorCount = std::clamp(setup.colorCount, 0, static_cast<int>(RenderTargetSetup::kMaxColorTargets));
    for (int i = 0; i < colorCount; ++i)
    {
        const RenderSurfaceMetal* surface = RenderPass_Surface(setup.color[i]);
        // A skipped slot stays empty and the later ones keep their index, so attachment i still
        // receives the shader's color(i) output.
        if (surface == nullptr || surface->texture == nullptr)
            continue;
        std::shared_ptr<metal::RenderPassColorAttachmentDescriptor> attachment =
            context.New<metal::RenderPassColorAttachmentDescriptor>(kMTLRenderPassColorAttachmentDescriptor);
        if (attachment == nullptr)
            continue;
        attachment->texture = surface->texture;
        attachment->slice = slice;
        attachment->clearColor = {color[0], color[1], color[2], color[3]};
        attachment->level = setup.mipLevel;
        // A requested clear wins over the setup: with clearFlags 1 and load action 2 the target is
        // cleared, with clearFlags 0 and load action 2 its old contents are dropped, and with
        // other actions they are loaded.
        attachment->loadAction = (clearFlags & 1) != 0           ? metal::kLoadActionClear
                                 : setup.colorLoadAction[i] == 2 ? metal::kLoadActionDontCare
                                                                 : metal::kLoadActionLoad;
        attachment->storeAction = setup.colorStoreAction[i] == 1 ? metal::kStoreActionDontCare : metal::kStoreActionStore;
        if (surface->samples >= 2)
        {
            // A multisampled target always resolves, whatever the store action.
            attachment->storeAction = metal::kStoreActionMultisampleResolve;
            // For a multisampled colour surface the second texture is the single-sampled one that
            // receives the resolved image.
            attachment->resolveTexture = surface->secondTexture;
        }
        pass->colorAttachments[i] = attachment;
    }
    const RenderSurfaceMetal* depthSurface = RenderPass_Surface(setup.depth);
    // Depth and stencil share one load and one store action; just their clear bits are separate.
    const metal::LoadAction keep = setup.depthLoadAction == 2 ? metal::kLoadActionDontCare : metal::kLoadActionLoad;
    // Multisampled depth is dropped at the end of the pass even when the setup asks to store it,
    // since no resolve texture is attached for it.
    const metal::StoreAction store = setup.depthStoreAction == 1 || (depthSurface != nullptr && depthSurface->samples >= 2)
                                         ? metal::kStoreActionDontCare
                                         : metal::kStoreActionStore;
    if (depthSurface != nullptr && depthSurface->texture != nullptr)
    {
        auto attachment =
            context.New<metal::RenderPassDepthAttachmentDescriptor>(kMTLRenderPassDepthAttachmentDescriptor);
        if (attachment != nullptr)
        {
            attachment->texture = depthSurface->texture;
            attachment->slice = slice;
            attachment->clearDepth = depth;
            attachment->loadAction = (clearFlags & 2) != 0 ? metal::kLoadActionClear : keep;
            attachment->storeAction = store;
            pass->depthAttachment = attachment;
        }
    }
    // On a depth surface the second texture holds the stencil. It is tested apart from the depth
    // texture because each attachment is optional.
    if (depthSurface != nullptr && depthSurface->secondTexture != nullptr)
    {
        auto attachment =
            context.New<metal::RenderPassStencilAttachmentDescriptor>(kMTLRenderPassStencilAttachmentDescriptor);
        if (attachment != nullptr)
        {
            attachment->texture = depthSurface->secondTexture;
            attachment->slice = slice;
            attachment->clearStencil = static_cast<uint32_t>(stencil);
            attachment->loadAction = (clearFlags & 4) != 0 ? metal::kLoadActionClear : keep;
            attachment->storeAction = store;
            pass->stencilAttachment = attachment;
        }
    }
    // Without a texture to draw into (after presenting, or a display without
    // its drawable) no pass begins: what would draw is ignored.
    if (pass->depthAttachment == nullptr && pass->stencilAttachment == nullptr &&
        std::none_of(pass->colorAttachments.begin(), pass->colorAttachments.end(),
                     [](const auto& attachment) { return attachment != nullptr; }))
        return;
    // The descriptor is read when the encoder is made. Changing load actions or attachments
    // afterwards has no effect on this pass.
    context.renderEncoder = context.commandBuffer->RenderCommandEncoderWithDescriptor(*pass);
    if (context.renderEncoder == nullptr)
        return;
    // Set after the null check, so kEncoding is not reported for a pass that could not be opened.
    context.encoderState = MetalContext::kEncoding;
    // A new encoder starts with Metal's default viewport and scissor and knows nothing of
    // rectangles set before it existed.
    SetEncoderViewportAndScissor();
}

// Opens the pass for a draw that no clear came before. With clearFlags 0 the clear values passed
// on are not used.
void GfxDeviceMetal::EnsureRenderPass()
{
    if (GetMetalContext().encoderState == MetalContext::kEncoding)
        return;
    const float none[4] = {0, 0, 0, 0};
    BeginRenderPass(0, none, 1.0f, 0);
}

// Right after the targets are set, the clear is folded into the load actions of the pass it opens.
// Once a pass is running its load actions are spent, so a quad is drawn instead.
void GfxDeviceMetal::Clear(uint32_t clearFlags, const ColorRGBAf& color, float depth, int stencil)
{
    MetalContext& context = GetMetalContext();
    if (context.encoderState == MetalContext::kTargetsSet)
    {
        const float value[4] = {color.r, color.g, color.b, color.a};
        BeginRenderPass(clearFlags, value, depth, stencil);
        return;
    }
    // Nothing is bound once the frame was presented.
    if (context.activeTargets.color[0] == nullptr && context.activeTargets.depth == nullptr)
        return;
    ClearWithQuad(clearFlags, color, nullptr);
}

// ---- viewport and scissor

void GfxDeviceMetal::SetViewport(const RectInt& rect)
{
    m_Viewport = rect;
    MetalContext& context = GetMetalContext();
    // Stored even when no pass is open, because BeginRenderPass reads it from the context.
    context.viewport = rect;
    if (context.encoderState == MetalContext::kEncoding && context.renderEncoder != nullptr)
    {
        metal::Viewport viewport;
        viewport.originX = rect.x;
        viewport.originY = rect.y;
        viewport.width = rect.width;
        viewport.height = rect.height;
        context.renderEncoder->SetViewport(viewport);
    }
}

void GfxDeviceMetal::SetScissorRect(const RectInt& rect)
{
    m_Scissor = rect;
    MetalContext& context = GetMetalContext();
    context.scissorRect = rect;
    // The shared helper sends the viewport along with the scissor; it is unchanged, so that does
    // no harm to the pass.
    if (context.encoderState == MetalContext::kEncoding)
        SetEncoderViewportAndScissor();
}

// Metal has no switch for the scissor test, so turning it off means a rectangle as large as the
// first colour target.
void GfxDeviceMetal::DisableScissor()
{
    MetalContext& context = GetMetalContext();
    const RenderSurfaceBase* first = context.activeTargets.color[0];
    context.scissorRect = RectInt{0, 0, first != nullptr ? first->width : 0, first != nullptr ? first->height : 0};
    if (context.encoderState == MetalContext::kEncoding)
        SetEncoderViewportAndScissor();
}

// Gives the full size of the first colour target, not that of the selected mip level, and 0 when
// there is none, as after EndRenderPass.
int GfxDeviceMetal::GetCurrentTargetWidth() const
{
    const RenderSurfaceBase* first = GetMetalContext().activeTargets.color[0];
    return first != nullptr ? first->width : 0;
}

int GfxDeviceMetal::GetCurrentTargetHeight() const
{
    const RenderSurfaceBase* first = GetMetalContext().activeTargets.color[0];
    return first != nullptr ? first->height : 0;
}

// ---- the final blit

bool GfxDeviceMetal::PrepareFinalBlit(MetalFinalBlit& blit, RenderSurfaceBase* destination)
{
    MetalContext& context = GetMetalContext();
    // Runs once per blit object. Requiring both to be null means a failed compile is not repeated
    // each time, because the vertex buffer exists by then.
    if (blit.vertexFunction == nullptr && blit.vertexBuffer == nullptr)
    {
        if (metal::LibraryRef library = CompileMetalLibrary(kFinalBlitSource))
        {
            // The two names must match the functions in kFinalBlitSource.
            blit.vertexFunction = library->NewFunctionWithName("vprog");
            blit.fragmentFunction = library->NewFunctionWithName("fshader");
        }
        // Each row of four is x, y, u, v. The first vertex puts the top left corner (-1, 1) at
        // texture coordinate (0, 0), because clip space y points up while v runs down. The indices
        // form two triangles that share the edge from vertex 0 to vertex 2.
        const float vertices[16] = {-1, 1, 0, 0, -1, -1, 0, 1, 1, -1, 1, 1, 1, 1, 1, 0};
        const uint16_t indices[6] = {0, 1, 2, 2, 3, 0};
        blit.vertexBuffer = m_Device->NewBuffer(vertices, sizeof(vertices), 0);
        blit.indexBuffer = m_Device->NewBuffer(indices, sizeof(indices), 0);
        blit.vertexDescriptor = context.New<metal::VertexDescriptor>(kMTLVertexDescriptor);
        auto attribute = context.New<metal::VertexAttributeDescriptor>(kMTLVertexAttributeDescriptor);
        auto layout = context.New<metal::VertexBufferLayoutDescriptor>(kMTLVertexBufferLayoutDescriptor);
        if (blit.vertexDescriptor != nullptr && attribute != nullptr && layout != nullptr)
        {
            // Describes the float4 of the shader's attribute 0. The stride of 16 is four 4-byte
            // floats, and buffer index 0 is the slot DrawFinalBlit binds the vertices to.
            attribute->format = metal::kVertexFormatFloat4;
            attribute->offset = 0;
            attribute->bufferIndex = 0;
            layout->stride = 16;
            layout->stepFunction = metal::kVertexStepFunctionPerVertex;
            layout->stepRate = 1;
            blit.vertexDescriptor->attributes[0] = attribute;
            blit.vertexDescriptor->layouts[0] = layout;
        }
    }
    const uint32_t format = GetColorAttachmentPixelFormat(destination);
    // A pipeline is built for one attachment format, so another destination format needs a new
    // one. A null pipeline also leads here, which repeats a failed creation on the next call.
    if (blit.pipeline == nullptr || blit.destinationFormat != format)
    {
        // Dropped first, so that a failure below cannot leave a pipeline of the former format in
        // use.
        blit.pipeline = nullptr;
        auto descriptor = context.New<metal::RenderPipelineDescriptor>(kMTLRenderPipelineDescriptor);
        auto attachment =
            context.New<metal::RenderPipelineColorAttachmentDescriptor>(kMTLRenderPipelineColorAttachmentDescriptor);
        if (descriptor != nullptr && attachment != nullptr)
        {
            // The blit's pass has one single-sampled colour attachment and no depth or stencil;
            // the pipeline has to declare the same.
            descriptor->depthAttachmentPixelFormat = metal::kPixelFormatInvalid;
            descriptor->stencilAttachmentPixelFormat = metal::kPixelFormatInvalid;
            descriptor->sampleCount = 1;
            attachment->pixelFormat = static_cast<metal::PixelFormat>(format);
            attachment->blendingEnabled = false;
            descriptor->colorAttachments[0] = attachment;
            descriptor->vertexFunction = blit.vertexFunction;
            descriptor->fragmentFunction = blit.fragmentFunction;
            descriptor->vertexDescriptor = blit.vertexDescriptor;
            descriptor->SetLabel("Final Blit");
            metal::ErrorRef error;
            blit.pipeline = m_Device->NewRenderPipelineState(*descriptor, &error);
            if (blit.pipeline == nullptr)
                RenderPass_LogPipelineError(error);
        }
        blit.destinationFormat = format;
    }
    blit.destination = destination;
    // Reports on the vertex function alone. The pipeline may still be null, which DrawFinalBlit
    // checks for itself.
    return blit.vertexFunction != nullptr;
}

void GfxDeviceMetal::DrawFinalBlit(MetalFinalBlit& blit, TextureID texture)
{
    MetalContext& context = GetMetalContext();
    // The blit needs its own encoder in the same command buffer, so an open one has to be ended
    // first.
    if (context.renderEncoder != nullptr)
    {
        context.renderEncoder->EndEncoding();
        context.renderEncoder.reset();
    }
    const RenderSurfaceMetal* destination = RenderPass_Surface(blit.destination);
    const MetalTextureEntry* source = FindMetalTextureEntry(texture);
    // Nothing to draw with, or nothing to draw.
    if (blit.pipeline == nullptr || destination == nullptr || destination->texture == nullptr || source == nullptr ||
        source->texture == nullptr)
        return;
    EnsureCommandBuffer();
    auto pass = context.New<metal::RenderPassDescriptor>(kMTLRenderPassDescriptor);
    auto attachment =
        context.New<metal::RenderPassColorAttachmentDescriptor>(kMTLRenderPassColorAttachmentDescriptor);
    if (pass == nullptr || attachment == nullptr || context.commandBuffer == nullptr)
        return;
    attachment->texture = destination->texture;
    // The quad covers the whole destination, so loading the old pixels would be wasted work.
    attachment->loadAction = metal::kLoadActionDontCare;
    attachment->storeAction = metal::kStoreActionStore;
    pass->colorAttachments[0] = attachment;
    metal::RenderCommandEncoderRef encoder = context.commandBuffer->RenderCommandEncoderWithDescriptor(*pass);
    if (encoder == nullptr)
        return;
    // No viewport is set: a new encoder's default covers the whole attachment, independent of the
    // rectangles in the context.
    encoder->SetRenderPipelineState(blit.pipeline);
    encoder->SetCullMode(metal::kCullModeNone);
    encoder->SetVertexBuffer(blit.vertexBuffer, 0, 0);
    encoder->SetFragmentTexture(source->texture, 0);
    encoder->DrawIndexedPrimitives(metal::kPrimitiveTypeTriangle, 6, metal::kIndexTypeUInt16, blit.indexBuffer, 0);
    encoder->EndEncoding();
}
