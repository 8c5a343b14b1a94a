// The Metal device's render states: bound state objects with dirty flags,
// the raster state sent to the encoder, and the depth-stencil and pipeline
// caches (filled on first use, never evicted).
#include "Runtime/GfxDevice/Metal/StatesMetal.h"

#include <algorithm>
#include <cstdio>

#include "Platform/Graphics/Metal.h"
#include "Runtime/GfxDevice/Metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/Metal/GpuProgramMetal.h"
#include "Runtime/Logging/LogAssert.h"

namespace mtl = orvex::metal;

// The engine's factor is an index into the table, and 11 or more falls back to Metal's zero
// factor. For example 5 gives 4 (source alpha) and 10 gives 5 (one minus source alpha).
uint32_t MetalBlendFactor(uint8_t factor)
{
    // zero, one, destination colour, source colour, one minus destination
    // colour, source alpha, one minus source colour, destination alpha, one
    // minus destination alpha, source alpha saturated, one minus source alpha.
    static const uint32_t kTable[11] = {0, 1, 6, 2, 7, 4, 3, 8, 9, 10, 5};
    return factor < 11 ? kTable[factor] : 0;
}

// Operations 0 to 4 carry the same numbers in Metal; anything larger becomes 0, which is add.
uint32_t MetalBlendOperation(uint8_t operation)
{
    return operation <= 4 ? operation : 0;
}

// Engine functions 1 to 8 sit one above Metal's 0 to 7, so 4 becomes 3, less-or-equal. Zero and
// values past 8 become a test that passes every time.
uint32_t MetalCompareFunction(uint8_t function)
{
    return function == 0 || function > 8 ? mtl::kCompareFunctionAlways : static_cast<uint32_t>(function - 1);
}

// Metal numbers the sizes of one component type in a row, so the dimension is added to the
// smallest format: three floats are kVertexFormatFloat + 2. Halves and bytes start at two
// components, hence the different lower bound. Kind 2 has one format whatever its dimension.
uint32_t MetalVertexFormat(uint8_t kind, uint8_t dimension)
{
    switch (kind)
    {
    case 0:
        if (dimension >= 1 && dimension <= 4)
            return mtl::kVertexFormatFloat + (dimension - 1);
        break;
    case 1:
        if (dimension >= 2 && dimension <= 4)
            return mtl::kVertexFormatHalf2 + (dimension - 2);
        break;
    case 2: return mtl::kVertexFormatUChar4Normalized;
    case 3:
        if (dimension >= 2 && dimension <= 4)
            return mtl::kVertexFormatUChar2 + (dimension - 2);
        break;
    default: break;
    }
    return mtl::kVertexFormatInvalid;
}

// ---- setters

void GfxDeviceMetal::SetBlendState(const DeviceBlendState* state, float alphaRef)
{
    // Part of every pipeline key: no flag.
    m_CurrentBlendState = state;
    // The alpha reference travels as a shader constant, not as blend state, and is written to all
    // four components.
    m_BuiltinParamValues.GetVector(kShaderVecGLESAlphaTestReference) = Vector4f(alphaRef, alphaRef, alphaRef, alphaRef);
}

void GfxDeviceMetal::SetRasterState(const DeviceRasterState* state)
{
    // Objects are compared by address, so binding the same one again sends nothing to the encoder.
    if (state != m_CurrentRasterState)
    {
        m_CurrentRasterState = state;
        m_RasterDirty = true;
    }
}

void GfxDeviceMetal::SetDepthState(const DeviceDepthState* state)
{
    if (state != m_CurrentDepthState)
    {
        m_CurrentDepthState = state;
        m_DepthStencilDirty = true;
    }
}

void GfxDeviceMetal::SetStencilState(const DeviceStencilState* state, int stencilRef)
{
    // The reference is not part of DepthStencilKey, yet it shares the flag because
    // ApplyDepthStencilState sends both together. A change of reference alone therefore reuses the
    // cached state object.
    if (state != m_CurrentStencilState || stencilRef != m_StencilRef)
    {
        m_CurrentStencilState = state;
        m_StencilRef = stencilRef;
        m_DepthStencilDirty = true;
    }
}

void GfxDeviceMetal::SetUserBackfaceMode(bool enable)
{
    if (enable != m_UserBackfaceMode)
    {
        m_UserBackfaceMode = enable;
        m_RasterDirty = true;
    }
}

void GfxDeviceMetal::SetForceCullMode(CullMode mode)
{
    if (mode != m_ForcedCullMode)
    {
        m_ForcedCullMode = mode;
        m_RasterDirty = true;
    }
}

void GfxDeviceMetal::SetWireframe(bool wire)
{
    if (wire != m_Wireframe)
    {
        m_Wireframe = wire;
        m_RasterDirty = true;
    }
}

void GfxDeviceMetal::SetBackfaceMode(bool backface)
{
    if (backface != m_BackfaceMode)
    {
        m_BackfaceMode = backface;
        m_RasterDirty = true;
    }
}

void GfxDeviceMetal::SetUserDepthBias(float bias, float slopeBias)
{
    // There is no comparison here: each call marks the raster state dirty. ApplyRasterState adds
    // these values to the bound state's own bias.
    m_UserDepthBias = bias;
    m_UserSlopeDepthBias = slopeBias;
    m_RasterDirty = true;
}

void GfxDeviceMetal::SetInvertProjectionMatrix(bool invert)
{
    if (invert == m_InvertProjection)
        return;
    GfxDevice::SetInvertProjectionMatrix(invert);
    m_TransformDirty |= 4;
    // Inversion turns the front-face winding round in ApplyRasterState and is a field of
    // DepthStencilKey, so both groups have to be sent again.
    m_RasterDirty = m_DepthStencilDirty = true;
}

// ---- encoder state

void GfxDeviceMetal::ApplyRasterState()
{
    // While no raster state is bound the flag stays raised, so the first one bound is still sent.
    if (!m_RasterDirty || m_CurrentRasterState == nullptr)
        return;
    // The flag drops even when no encoder is open. A new encoder starts from Metal's defaults, so
    // it receives this state only once the flag is raised again.
    m_RasterDirty = false;
    mtl::RenderCommandEncoder* encoder = GetMetalContext().renderEncoder.get();
    if (encoder == nullptr)
        return;
    const GfxRasterState& raster = m_CurrentRasterState->sourceState;
    // A forced mode wins over the raster state's own; kCullUnknown means that nothing is forced.
    const int cull = m_ForcedCullMode != kCullUnknown ? m_ForcedCullMode : raster.cullMode;
    // Two things can turn the winding round: backface flags that differ, and an inverted
    // projection. With neither the result is clockwise (0), with one of them counter-clockwise
    // (1), and with both they cancel out to clockwise again. Without culling it stays clockwise.
    const bool counterClockwise = cull != 0 && ((m_BackfaceMode == m_UserBackfaceMode) == m_InvertProjection);
    encoder->SetCullMode(cull == 1 ? mtl::kCullModeFront : cull == 2 ? mtl::kCullModeBack : mtl::kCullModeNone);
    encoder->SetFrontFacingWinding(counterClockwise ? 1u : 0u);
    // The last argument is the bias clamp, where zero means no clamp.
    encoder->SetDepthBias(static_cast<float>(raster.depthBias) + m_UserDepthBias,
                          raster.slopeScaledDepthBias + m_UserSlopeDepthBias, 0.0f);
    // In Metal's fill modes 1 draws lines and 0 fills the triangles.
    encoder->SetTriangleFillMode(m_Wireframe ? 1u : 0u);
}

void GfxDeviceMetal::ApplyDepthStencilState()
{
    if (!m_DepthStencilDirty)
        return;
    // As with the raster state, the flag drops before the encoder is looked at, so a change met
    // with no encoder open needs the flag raised again later.
    m_DepthStencilDirty = false;
    mtl::RenderCommandEncoder* encoder = GetMetalContext().renderEncoder.get();
    if (encoder == nullptr)
        return;
    DepthStencilKey key;
    key.depth = m_CurrentDepthState;
    key.stencil = m_CurrentStencilState;
    key.invertProjection = m_InvertProjection;
    encoder->SetDepthStencilState(GetDepthStencilState(key));
    encoder->SetStencilReferenceValue(static_cast<uint32_t>(m_StencilRef));
}

mtl::DepthStencilStateRef GfxDeviceMetal::GetDepthStencilState(const DepthStencilKey& key)
{
    // The key holds addresses, so a hit relies on the state objects still having the contents they
    // had when the entry was made.
    auto found = m_DepthStencilCache.find(key);
    if (found != m_DepthStencilCache.end())
        return found->second;
    const MetalContext& context = GetMetalContext();
    auto descriptor = context.New<mtl::DepthStencilDescriptor>(kMTLDepthStencilDescriptor);
    // When the context gives no descriptor a plain one takes its place, so the code below can fill
    // it without null checks. The other descriptors in this function and in GetPipelineState
    // follow the same pattern.
    if (descriptor == nullptr)
        descriptor = std::make_shared<mtl::DepthStencilDescriptor>();
    std::shared_ptr<mtl::StencilDescriptor> front, back;
    if (key.stencil != nullptr)
    {
        const GfxStencilState& s = key.stencil->sourceState;
        // Builds one face's stencil descriptor. The compare function goes through the conversion
        // table, while the three operations are passed on with the engine's numbers unchanged.
        // Both faces share the read and write masks.
        const auto face = [&](uint8_t func, uint8_t fail, uint8_t zfail, uint8_t pass) {
            auto stencil = context.New<mtl::StencilDescriptor>(kMTLStencilDescriptor);
            if (stencil == nullptr)
                stencil = std::make_shared<mtl::StencilDescriptor>();
            stencil->stencilCompareFunction = static_cast<mtl::CompareFunction>(MetalCompareFunction(func));
            stencil->stencilFailureOperation = fail;
            stencil->depthFailureOperation = zfail;
            stencil->depthStencilPassOperation = pass;
            stencil->readMask = s.readMask;
            stencil->writeMask = s.writeMask;
            return stencil;
        };
        // A function of 0 means that the face has no stencil test: its descriptor stays null,
        // which Metal takes as disabled.
        if (s.stencilFuncFront != 0)
            front = face(s.stencilFuncFront, s.stencilFailOpFront, s.stencilZFailOpFront, s.stencilPassOpFront);
        if (s.stencilFuncBack != 0)
            back = face(s.stencilFuncBack, s.stencilFailOpBack, s.stencilZFailOpBack, s.stencilPassOpBack);
    }
    // Without a bound depth state the neutral descriptor's: write on,
    // less-or-equal.
    const GfxDepthState depth = key.depth != nullptr ? key.depth->sourceState : GfxDepthState();
    descriptor->depthCompareFunction = static_cast<mtl::CompareFunction>(MetalCompareFunction(depth.depthFunc));
    descriptor->depthWriteEnabled = depth.depthWrite != 0;
    const MetalDeviceHooks& hooks = GetMetalDeviceHooks();
    // A hook that is not set counts as a system of 8.1 or later.
    const bool from81 = hooks.systemAtLeast81 == nullptr || hooks.systemAtLeast81();
    // Before 8.1 an inverted projection needs the two faces exchanged, which is why the inversion
    // belongs to the key. From 8.1 on, two keys that differ in it alone give separate states with
    // equal contents.
    if (!from81 && key.invertProjection)
        std::swap(front, back);
    descriptor->frontFaceStencil = front;
    descriptor->backFaceStencil = back;
    char label[32];
    // The number is the cache size before insertion, so the first state is labelled DepthState_#0.
    std::snprintf(label, sizeof(label), "DepthState_#%i", static_cast<int>(m_DepthStencilCache.size()));
    descriptor->SetLabel(label);
    mtl::DepthStencilStateRef state = m_Device != nullptr ? m_Device->NewDepthStencilState(*descriptor) : nullptr;
    if (state != nullptr)
        state->SetLabel(label);
    // A null result is stored as well, so a key that failed answers null from then on without
    // another attempt.
    m_DepthStencilCache.emplace(key, state);
    return state;
}

// ---- pipelines

mtl::RenderPipelineStateRef GfxDeviceMetal::GetPipelineState(const PipelineKey& key)
{
    auto found = m_PipelineCache.find(key);
    if (found != m_PipelineCache.end())
        return found->second;
    const MetalContext& context = GetMetalContext();
    auto descriptor = context.New<mtl::RenderPipelineDescriptor>(kMTLRenderPipelineDescriptor);
    if (descriptor == nullptr)
        descriptor = std::make_shared<mtl::RenderPipelineDescriptor>();
    descriptor->depthAttachmentPixelFormat = static_cast<mtl::PixelFormat>(key.depthFormat);
    descriptor->stencilAttachmentPixelFormat = static_cast<mtl::PixelFormat>(key.stencilFormat);
    descriptor->sampleCount = key.sampleCount;
    // The count comes from the context's active targets and the formats from the key. Both must
    // describe the same targets when the pipeline is made, since a later hit does not look at the
    // count.
    const int colorCount = std::min(context.activeTargets.colorCount, static_cast<int>(mtl::kMaxColorAttachments));
    for (int i = 0; i < colorCount; ++i)
    {
        auto attachment = context.New<mtl::RenderPipelineColorAttachmentDescriptor>(
            kMTLRenderPipelineColorAttachmentDescriptor);
        if (attachment == nullptr)
            attachment = std::make_shared<mtl::RenderPipelineColorAttachmentDescriptor>();
        attachment->pixelFormat = static_cast<mtl::PixelFormat>(key.colorFormats[i]);
        // A target without a format still gets its attachment, but no blend settings.
        if (key.blendState != nullptr && key.colorFormats[i] != 0)
        {
            const GfxBlendState& b = key.blendState->sourceState;
            // Factors one and zero with add and a mask of all four channels write the source
            // colour unchanged, so the descriptor's defaults are enough. A mask of 7 with those
            // same factors is not identity: it takes the branch below, where only the write mask
            // alters the result.
            const bool identity = b.srcBlend == 1 && b.dstBlend == 0 && b.srcBlendAlpha == 1 && b.dstBlendAlpha == 0 &&
                                  MetalBlendOperation(b.blendOp) == 0 && MetalBlendOperation(b.blendOpAlpha) == 0 &&
                                  b.renderTargetWriteMask == 15;
            if (!identity)
            {
                attachment->blendingEnabled = true;
                attachment->rgbBlendOperation = MetalBlendOperation(b.blendOp);
                attachment->alphaBlendOperation = MetalBlendOperation(b.blendOpAlpha);
                attachment->sourceRGBBlendFactor = MetalBlendFactor(b.srcBlend);
                attachment->destinationRGBBlendFactor = MetalBlendFactor(b.dstBlend);
                attachment->sourceAlphaBlendFactor = MetalBlendFactor(b.srcBlendAlpha);
                attachment->destinationAlphaBlendFactor = MetalBlendFactor(b.dstBlendAlpha);
                attachment->writeMask = b.renderTargetWriteMask;
            }
        }
        descriptor->colorAttachments[i] = attachment;
    }
    if (key.vertexProgram != nullptr)
        descriptor->vertexFunction = key.vertexProgram->GetFunction();
    if (key.fragmentProgram != nullptr)
    {
        descriptor->fragmentFunction = key.fragmentProgram->GetFunction();
        // The pipeline carries the fragment program's label when there is one, which names it in
        // Metal's debugging tools.
        if (const std::string* label = key.fragmentProgram->GetLabel())
            descriptor->SetLabel(*label);
    }

    auto vertexDescriptor = context.New<mtl::VertexDescriptor>(kMTLVertexDescriptor);
    if (vertexDescriptor == nullptr)
        vertexDescriptor = std::make_shared<mtl::VertexDescriptor>();
    // Streams 0 to 3 come from the vertex declaration; stream 4 supplies the default attribute.
    bool streamUsed[5] = {};
    // Fixed inputs occupy slots 0 to 11 of the channel assignments, the other programs' inputs
    // slots 12 to 27. One pipeline reads only one of the two ranges.
    const int firstSlot = key.fixedInputs ? 0 : 12;
    const int lastSlot = key.fixedInputs ? 11 : 27;
    int placed = 0;
    for (int slot = firstSlot; slot <= lastSlot; ++slot)
    {
        if ((key.channels.targetMask & (1u << slot)) == 0)
            continue;
        const int channel = key.channels.channels[slot];
        // The default attribute: four floats of 1.0 in stream 4.
        ChannelInfo format;
        format.stream = 4;
        format.format = 0;
        format.dimension = 4;
        // The default is replaced only when the slot names a valid channel and the declaration
        // really holds it; a dimension of 0 marks an absent channel. An input that the mesh lacks
        // thus still gets an attribute to read.
        if (channel >= 0 && channel < kVertexChannelCount && key.declaration != nullptr &&
            key.declaration->channels[channel].dimension != 0)
            format = key.declaration->channels[channel];
        // Fixed inputs are numbered in the order they are present: mask bits 0, 3 and 5 give
        // attributes 0, 1 and 2. Otherwise the slot decides alone, so slot 14 is attribute 2
        // whatever else is set.
        const int index = key.fixedInputs ? placed : slot - 12;
        // Counted before the check below, so a slot that is skipped there still uses up its
        // number.
        ++placed;
        if (index < 0 || index >= mtl::kMaxVertexBuffers || format.stream > 4)
            continue;
        auto attribute = context.New<mtl::VertexAttributeDescriptor>(kMTLVertexAttributeDescriptor);
        if (attribute == nullptr)
            attribute = std::make_shared<mtl::VertexAttributeDescriptor>();
        attribute->format = static_cast<mtl::VertexFormat>(MetalVertexFormat(format.format, format.dimension));
        attribute->offset = format.offset;
        // Vertex streams are bound one buffer higher than their number: stream 0 is buffer 1 and
        // the default stream 4 is buffer 5. The layouts below use the same shift and must change
        // with it.
        attribute->bufferIndex = format.stream + 1u;
        vertexDescriptor->attributes[index] = attribute;
        streamUsed[format.stream] = true;
    }
    const auto layout = [&](int buffer, uint32_t stride, mtl::VertexStepFunction step, uint32_t rate) {
        auto l = context.New<mtl::VertexBufferLayoutDescriptor>(kMTLVertexBufferLayoutDescriptor);
        if (l == nullptr)
            l = std::make_shared<mtl::VertexBufferLayoutDescriptor>();
        l->stride = stride;
        l->stepFunction = step;
        l->stepRate = rate;
        vertexDescriptor->layouts[buffer] = l;
    };
    // A layout is made only for a stream that some attribute reads and that has a stride.
    for (int stream = 0; stream < 4; ++stream)
        if (streamUsed[stream] && key.strides[stream] != 0)
            layout(stream + 1, key.strides[stream], mtl::kVertexStepFunctionPerVertex, 1);
    // The default stream is one value of four floats, 16 bytes, shared by all vertices. Metal
    // wants a step rate of 0 with the constant step function.
    if (streamUsed[4])
        layout(5, 16, mtl::kVertexStepFunctionConstant, 0);
    descriptor->vertexDescriptor = vertexDescriptor;

    mtl::ErrorRef error;
    mtl::RenderPipelineStateRef pipeline =
        m_Device != nullptr ? m_Device->NewRenderPipelineState(*descriptor, &error) : nullptr;
    // Without a device the pipeline is null and so is the error, and nothing is printed.
    if (pipeline == nullptr && error != nullptr)
    {
        const char* description = error->GetLocalizedDescription();
        const char* reason = error->GetLocalizedFailureReason();
        PrintConsole("Metal: Error creating pipeline state: %s\n%s\n", description != nullptr ? description : "",
                     reason != nullptr ? reason : "");
    }
    // A failed key stays null: it is never compiled again.
    m_PipelineCache.emplace(key, pipeline);
    return pipeline;
}
