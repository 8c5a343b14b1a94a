// The OpenGL ES device's render state: state objects translated once and
// applied by comparison with the one applied last, transforms with their
// change bits, viewport and scissor, the fixed-function values, the clear
// that forces write masks, and the texture-unit bookkeeping with the resets.

#include <algorithm>

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"

namespace
{
// Ops 3 and 4 need the min/max capability; GetBlendState turns this test into kFlagMinMax so that
// applying a state doesn't have to look at raw op numbers.
bool IsMinMaxOp(uint8_t op)
{
    return op == 3 || op == 4;
}

// The range is inclusive at both ends: 21 and 35 are advanced, 20 and 36 are not.
bool IsAdvancedOp(uint8_t op)
{
    return op >= 21 && op <= 35;
}

// A default-constructed descriptor, which ResetStateObjects looks up to get the blend state
// recorded as current after a reset.
GfxBlendState WritesEverything()
{
    return GfxBlendState();
}

GfxStencilState StencilOff()
{
    return GfxStencilState();
}

GfxRasterState CullBack()
{
    GfxRasterState state;
    state.cullMode = kCullBack;
    return state;
}

// The object of the state's descriptor with one field set to the value,
// through the cache's get (the object itself when the field has the value).
template <class Object, class Descriptor, class Field, class Value, class Get>
const Object* WithField(const Object* state, Field Descriptor::*field, Value value, Get get)
{
    // The value is cast to the field's type before comparing, so the test sees exactly what would
    // be stored below. A match avoids both the descriptor copy and the cache lookup.
    if (state->sourceState.*field == static_cast<Field>(value))
        return state;
    // Work on a copy: the object may be shared by everyone who asked for the same descriptor, so
    // its sourceState must stay as it is.
    Descriptor descriptor = state->sourceState;
    descriptor.*field = static_cast<Field>(value);
    return get(descriptor);
}
}

// ---- state objects

const BlendStateGLES* GfxDeviceGLES::GetBlendState(const GfxBlendState& state)
{
    bool made = false;
    BlendStateGLES* object = m_State.blendStates.Get(state, &made);
    // The GL values are filled in just when the cache reports a new object; later requests for an
    // equal descriptor get it back already translated. The setters compare these objects by
    // pointer, which works because equal descriptors share one object.
    if (made)
    {
        object->srcColor = m_Api.TranslateBlendFactor(state.srcBlend);
        object->dstColor = m_Api.TranslateBlendFactor(state.dstBlend);
        object->srcAlpha = m_Api.TranslateBlendFactor(state.srcBlendAlpha);
        object->dstAlpha = m_Api.TranslateBlendFactor(state.dstBlendAlpha);
        object->colorOp = m_Api.TranslateBlendOp(state.blendOp);
        object->alphaOp = m_Api.TranslateBlendOp(state.blendOpAlpha);
        object->alphaFunc = m_Api.TranslateCompare(state.alphaTest);
        object->flags = 0;
        // One min/max op is enough to flag the whole state, whether it is the colour op or the
        // alpha op, because both are sent in a single equation call.
        if (IsMinMaxOp(state.blendOp) || IsMinMaxOp(state.blendOpAlpha))
            object->flags |= BlendStateGLES::kFlagMinMax;
        if (IsAdvancedOp(state.blendOp) || IsAdvancedOp(state.blendOpAlpha))
            object->flags |= BlendStateGLES::kFlagAdvanced;
    }
    return object;
}

const DepthStateGLES* GfxDeviceGLES::GetDepthState(const GfxDepthState& state)
{
    bool made = false;
    DepthStateGLES* object = m_State.depthStates.Get(state, &made);
    if (made)
    {
        // The raw compare value is kept beside the translated one because ApplyDepthState tests it
        // against kFuncDisabled to switch the depth test on or off.
        object->write = state.depthWrite;
        object->compare = state.depthFunc;
        object->func = m_Api.TranslateCompare(state.depthFunc);
    }
    return object;
}

const StencilStateGLES* GfxDeviceGLES::GetStencilState(const GfxStencilState& state)
{
    bool made = false;
    StencilStateGLES* object = m_State.stencilStates.Get(state, &made);
    if (made)
    {
        GLStencilRecord& record = object->record;
        // The record carries the descriptor as well as the translated front and back values, so
        // ApplyStencilState gets all it needs in one argument.
        record.state = state;
        record.funcFront = m_Api.TranslateCompare(state.stencilFuncFront);
        record.passFront = m_Api.TranslateStencilOp(state.stencilPassOpFront);
        record.failFront = m_Api.TranslateStencilOp(state.stencilFailOpFront);
        record.zFailFront = m_Api.TranslateStencilOp(state.stencilZFailOpFront);
        record.funcBack = m_Api.TranslateCompare(state.stencilFuncBack);
        record.passBack = m_Api.TranslateStencilOp(state.stencilPassOpBack);
        record.failBack = m_Api.TranslateStencilOp(state.stencilFailOpBack);
        record.zFailBack = m_Api.TranslateStencilOp(state.stencilZFailOpBack);
    }
    return object;
}

// Nothing is translated up front: SetRasterState reads cull mode and bias straight from
// sourceState.
const RasterStateGLES* GfxDeviceGLES::GetRasterState(const GfxRasterState& state)
{
    return m_State.rasterStates.Get(state);
}

// Returns the cached object itself, not a fresh one, so two calls with equal descriptors yield the
// same pointer. The const is cast away to fit the return type; changing the object would change it
// for every holder.
DeviceBlendState* GfxDeviceGLES::CreateBlendState(const GfxBlendState& state)
{
    return const_cast<BlendStateGLES*>(GetBlendState(state));
}

DeviceDepthState* GfxDeviceGLES::CreateDepthState(const GfxDepthState& state)
{
    return const_cast<DepthStateGLES*>(GetDepthState(state));
}

DeviceStencilState* GfxDeviceGLES::CreateStencilState(const GfxStencilState& state)
{
    return const_cast<StencilStateGLES*>(GetStencilState(state));
}

DeviceRasterState* GfxDeviceGLES::CreateRasterState(const GfxRasterState& state)
{
    return const_cast<RasterStateGLES*>(GetRasterState(state));
}

// The derived objects: the same descriptor with one field changed, through
// the cache (the object itself when the field already has the value).

const BlendStateGLES* GfxDeviceGLES::BlendWithMask(const BlendStateGLES* state, uint32_t mask)
{
    return WithField(state, &GfxBlendState::renderTargetWriteMask, mask,
                     [this](const GfxBlendState& descriptor) { return GetBlendState(descriptor); });
}

const BlendStateGLES* GfxDeviceGLES::BlendWithAlphaTest(const BlendStateGLES* state, uint8_t function)
{
    return WithField(state, &GfxBlendState::alphaTest, function,
                     [this](const GfxBlendState& descriptor) { return GetBlendState(descriptor); });
}

const DepthStateGLES* GfxDeviceGLES::DepthWithWrite(const DepthStateGLES* state, uint8_t write)
{
    return WithField(state, &GfxDepthState::depthWrite, write,
                     [this](const GfxDepthState& descriptor) { return GetDepthState(descriptor); });
}

const StencilStateGLES* GfxDeviceGLES::StencilWithWriteMask(const StencilStateGLES* state, uint8_t mask)
{
    return WithField(state, &GfxStencilState::writeMask, mask,
                     [this](const GfxStencilState& descriptor) { return GetStencilState(descriptor); });
}

// Adds to the bias already in the descriptor instead of replacing it: a state with bias 2 and an
// extra bias of 3 gives the cached state with bias 5. Passing a state that already contains the
// addition would add it twice.
const RasterStateGLES* GfxDeviceGLES::RasterWithBias(const RasterStateGLES* state, int32_t bias, float slope)
{
    if (bias == 0 && slope == 0.0f)
        return state;
    GfxRasterState descriptor = state->sourceState;
    descriptor.depthBias += bias;
    descriptor.slopeScaledDepthBias += slope;
    return GetRasterState(descriptor);
}

const RasterStateGLES* GfxDeviceGLES::RasterWithCull(const RasterStateGLES* state, int32_t cullMode)
{
    return WithField(state, &GfxRasterState::cullMode, cullMode,
                     [this](const GfxRasterState& descriptor) { return GetRasterState(descriptor); });
}

// ---- applying

void GfxDeviceGLES::SetBlendState(const DeviceBlendState* state, float alphaRef)
{
    const BlendStateGLES* blend = static_cast<const BlendStateGLES*>(state);
    if (blend == nullptr)
        return;
    const RenderSurfaceBase* color = GetRenderTargetState().GetActiveColor();
    if (color != nullptr && color->IsPlaceholder())
    {
        // A placeholder has no colour to receive, so the write mask is forced to 0 while blending
        // and alpha test stay as requested.
        blend = BlendWithMask(blend, 0);
    }
    else if (blend->sourceState.renderTargetWriteMask == 0)
    {
        // Nothing written: the one no-colour state, keeping the alpha test.
        const uint8_t alphaTest = blend->sourceState.alphaTest;
        // All states with mask 0 collapse onto one object, so switching between them costs no GL
        // calls. The alpha test has to survive because it discards fragments, which still affects
        // depth and stencil.
        blend = m_State.initialBlend;
        if (alphaTest != kFuncDisabled)
            blend = BlendWithAlphaTest(blend, alphaTest);
    }
    // The current object at the reference it was applied with: nothing to
    // do (the driver's substitution below had its say when it was applied).
    if (blend == m_State.currentBlend && alphaRef == m_State.alphaTestReference) [[likely]]
        return;
    ApplyBlendState(blend, alphaRef);
}

// Sends just the differences between the given state and the current one. It applies no
// placeholder or zero-mask substitution, which is why the clears call it directly to force a mask
// or restore a saved state.
void GfxDeviceGLES::ApplyBlendState(const BlendStateGLES* blend, float alphaRef)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    // On these GPUs a greater-than test with a reference of 0.01 or less is replaced by no alpha
    // test. The replacement becomes currentBlend, so a repeated request gets past the pointer
    // check in SetBlendState, is replaced again here and stops at the comparison below.
    if (caps.gles.isPowerVROrAdreno && blend->sourceState.alphaTest == kFuncGreater && alphaRef <= 0.01f)
        blend = BlendWithAlphaTest(blend, kFuncDisabled);
    const BlendStateGLES* current = m_State.currentBlend;
    const bool alphaChanged = alphaRef != m_State.alphaTestReference;
    if (blend == current && !alphaChanged)
        return;
    if (blend != current)
    {
        // The record moves on before the calls are made; the comparisons below therefore use the
        // local copy of the previous pointer, which is null when nothing has been applied yet.
        m_State.currentBlend = blend;
        const GfxBlendState& next = blend->sourceState;
        const uint32_t mask = next.renderTargetWriteMask;
        // The mask bits run from red at 8 down to alpha at 1: a mask of 9 writes red and alpha
        // only.
        if (current == nullptr || mask != current->sourceState.renderTargetWriteMask)
            m_Api.glColorMask((mask & 8) != 0, (mask & 4) != 0, (mask & 2) != 0, (mask & 1) != 0);
        const bool wasBlending = current != nullptr && current->Blends();
        if (blend->Blends())
        {
            if (!wasBlending)
                m_Api.Enable(kGLBlend);
            // Factors are sent again whenever blending was off. A non-blending state doesn't send
            // its factors, so after blended A, opaque B, blended C, comparing C with B would say
            // nothing about what GL holds, which is still A's.
            if (!wasBlending || blend->srcColor != current->srcColor || blend->dstColor != current->dstColor ||
                blend->srcAlpha != current->srcAlpha || blend->dstAlpha != current->dstAlpha)
                m_Api.glBlendFuncSeparate(blend->srcColor, blend->dstColor, blend->srcAlpha, blend->dstAlpha);
            if (!wasBlending || blend->colorOp != current->colorOp || blend->alphaOp != current->alphaOp)
            {
                if ((blend->flags & BlendStateGLES::kFlagMinMax) != 0 && !caps.hasBlendMinMax)
                {
                    // Not offered: the previous equation stays.
                }
                else if ((blend->flags & BlendStateGLES::kFlagAdvanced) != 0)
                {
                    // Advanced equations are accepted by glBlendEquation but not by the separate
                    // form, so colorOp is used for both and alphaOp is ignored. Without the
                    // capability no call is made and the equation stays as it was.
                    if (caps.hasBlendAdvanced)
                        m_Api.glBlendEquation(blend->colorOp);
                }
                else
                {
                    m_Api.glBlendEquationSeparate(blend->colorOp, blend->alphaOp);
                }
            }
        }
        else if (wasBlending || current == nullptr)
        {
            m_Api.Disable(kGLBlend);
        }
    }
    // The function and its reference go out in one call, so a new reference alone is enough to
    // send them again, even if the blend object is unchanged. Both the capability and the loaded
    // entry point are required.
    if (caps.gles.hasQCOMAlphaTest && m_Api.glAlphaFuncQCOM != nullptr &&
        (current == nullptr || blend->sourceState.alphaTest != current->sourceState.alphaTest || alphaChanged))
    {
        if (blend->sourceState.alphaTest != kFuncDisabled)
        {
            m_Api.glAlphaFuncQCOM(blend->alphaFunc, alphaRef);
            m_Api.Enable(kGLAlphaTest);
        }
        else
        {
            m_Api.Disable(kGLAlphaTest);
        }
    }
    // Stored even when the alpha test is off or not offered, since the early returns here and in
    // SetBlendState compare against it.
    m_State.alphaTestReference = alphaRef;
}

void GfxDeviceGLES::SetDepthState(const DeviceDepthState* state)
{
    const DepthStateGLES* depth = static_cast<const DepthStateGLES*>(state);
    if (depth == nullptr)
        return;
    // This looks at the pending targets, so the choice follows the depth surface that has been
    // requested, even if it isn't bound yet. A placeholder gets the default depth state whatever
    // the caller passed.
    const RenderSurfaceBase* surface = GetRenderTargetState().GetPending().depth;
    if (surface != nullptr && surface->IsPlaceholder())
        depth = m_State.defaultDepth;
    ApplyDepthState(depth);
}

void GfxDeviceGLES::ApplyDepthState(const DepthStateGLES* depth)
{
    const DepthStateGLES* current = m_State.currentDepth;
    if (depth == current)
        return;
    m_State.currentDepth = depth;
    // The test is toggled only when crossing kFuncDisabled. Going from one active comparison to
    // another sends glDepthFunc alone; going from disabled to active sends Enable and then the
    // function.
    if (current == nullptr || depth->compare != current->compare)
    {
        if (depth->compare != kFuncDisabled)
        {
            if (current == nullptr || current->compare == kFuncDisabled)
                m_Api.Enable(kGLDepthTest);
            m_Api.glDepthFunc(depth->func);
        }
        else
        {
            m_Api.Disable(kGLDepthTest);
        }
    }
    // The write mask is compared on its own, so two states that differ only in depthWrite cost one
    // call.
    if (current == nullptr || depth->write != current->write)
        m_Api.glDepthMask(depth->write != 0 ? GL_TRUE : GL_FALSE);
}

void GfxDeviceGLES::SetStencilState(const DeviceStencilState* state, int stencilRef)
{
    const StencilStateGLES* stencil = static_cast<const StencilStateGLES*>(state);
    if (stencil == nullptr)
        return;
    // GL takes the reference together with the stencil function, so a new reference with the same
    // object still counts as a change. The record is then sent whole, with no field-by-field
    // comparison here.
    if (stencil == m_State.currentStencil && stencilRef == m_State.stencilReference)
        return;
    m_State.currentStencil = stencil;
    m_State.stencilReference = stencilRef;
    m_Api.ApplyStencilState(stencil->record, stencilRef);
}

// A null state means the last requested one again, which is how SetForceCullMode gets its override
// applied. With no earlier request there is nothing to do.
void GfxDeviceGLES::SetRasterState(const DeviceRasterState* state)
{
    const RasterStateGLES* raster = static_cast<const RasterStateGLES*>(state);
    if (raster == nullptr)
        raster = m_RequestedRaster;
    if (raster == nullptr)
        return;
    // Kept before the additions, so that applying it again never adds twice.
    m_RequestedRaster = raster;
    // The user's constant bias is truncated to an integer: 1.9 adds 1, and 0.5 with no slope adds
    // nothing and returns the same object. The slope part is added as a float.
    if (m_UserDepthBias != 0.0f || m_UserSlopeDepthBias != 0.0f)
        raster = RasterWithBias(raster, static_cast<int32_t>(m_UserDepthBias), m_UserSlopeDepthBias);
    // The override comes from a derived object, so m_RequestedRaster keeps its own cull mode and
    // gets it back once the forced mode is kCullUnknown.
    if (m_ForcedCullMode != kCullUnknown)
        raster = RasterWithCull(raster, m_ForcedCullMode);
    const RasterStateGLES* current = m_State.currentRaster;
    if (raster == current)
        return;
    m_State.currentRaster = raster;
    const GfxRasterState& next = raster->sourceState;
    if (current == nullptr || next.cullMode != current->sourceState.cullMode)
        m_Api.SetCullMode(next.cullMode);
    if (current == nullptr || next.depthBias != current->sourceState.depthBias ||
        next.slopeScaledDepthBias != current->sourceState.slopeScaledDepthBias)
    {
        // GL takes the slope factor first and the constant units second. The fill offset is
        // enabled if either is non-zero and disabled when both are zero.
        m_Api.glPolygonOffset(next.slopeScaledDepthBias, static_cast<float>(next.depthBias));
        if (next.depthBias == 0 && next.slopeScaledDepthBias == 0.0f)
            m_Api.Disable(kGLPolygonOffsetFill);
        else
            m_Api.Enable(kGLPolygonOffsetFill);
    }
}

// The mode is stored first, because SetRasterState reads it while deriving the state again from
// the last request.
void GfxDeviceGLES::SetForceCullMode(CullMode mode)
{
    if (mode == m_ForcedCullMode)
        return;
    m_ForcedCullMode = mode;
    SetRasterState(nullptr);
}

void GfxDeviceGLES::SetUserBackfaceMode(bool enable)
{
    if (enable == m_UserBackfaceMode)
        return;
    m_UserBackfaceMode = enable;
    ApplyFrontFace();
}

void GfxDeviceGLES::SetBackfaceMode(bool backface)
{
    if (backface == m_NegativeScaleFlip)
        return;
    m_NegativeScaleFlip = backface;
    ApplyFrontFace();
}

// The two flips cancel out: neither or both set gives clockwise front faces, exactly one set gives
// counter-clockwise.
void GfxDeviceGLES::ApplyFrontFace()
{
    m_Api.glFrontFace(m_UserBackfaceMode == m_NegativeScaleFlip ? GL_CW : GL_CCW);
}

// ---- clears

void GfxDeviceGLES::Clear(uint32_t clearFlags, const ColorRGBAf& color, float depth, int stencil)
{
    GetRenderTargetState().Clear(clearFlags, color, depth, stencil);
}

// glClear obeys the write masks, so each requested buffer first has its mask opened through a
// derived state. Those states stay current afterwards; use ClearKeepingStates to get the earlier
// ones back. A buffer whose state has never been set is left out of the clear.
void GfxDeviceGLES::ClearWithStates(bool clearColor, bool clearDepth, bool clearStencil, const ColorRGBAf& color,
                                    int stencilValue, float depthValue)
{
    GLbitfield bits = 0;
    if (clearColor && m_State.currentBlend != nullptr)
    {
        ApplyBlendState(BlendWithMask(m_State.currentBlend, 15), m_State.alphaTestReference);
        // The NV coverage capability adds 0x8000 to the colour bit 0x4000, so both are cleared
        // together.
        bits |= GetGraphicsCaps().gles.hasNVCoverageSample ? 0xC000 : 0x4000;
    }
    if (clearDepth && m_State.currentDepth != nullptr)
    {
        ApplyDepthState(DepthWithWrite(m_State.currentDepth, 1));
        bits |= 0x100;
    }
    if (clearStencil && m_State.currentStencil != nullptr)
    {
        // The stencil change goes through the real device's setter with the reference unchanged;
        // only the write mask differs from the current state.
        GetRealGfxDevice().SetStencilState(StencilWithWriteMask(m_State.currentStencil, 255),
                                           m_State.stencilReference);
        bits |= 0x400;
    }
    if (bits == 0)
        return;
    const float rgba[4] = {color.r, color.g, color.b, color.a};
    m_Api.ClearBuffers(bits, rgba, depthValue, stencilValue);
}

void GfxDeviceGLES::ClearKeepingStates(bool clearColor, bool clearDepth, bool clearStencil, const ColorRGBAf& color,
                                       int stencilValue, float depthValue)
{
    // All five values must be read before the clear, because ClearWithStates replaces the current
    // records. With a current mask of 0, for example, the clear runs with 15 and the saved object
    // puts 0 back.
    const BlendStateGLES* blend = m_State.currentBlend;
    const float alphaRef = m_State.alphaTestReference;
    const DepthStateGLES* depth = m_State.currentDepth;
    const StencilStateGLES* stencil = m_State.currentStencil;
    const int stencilRef = m_State.stencilReference;
    ClearWithStates(clearColor, clearDepth, clearStencil, color, stencilValue, depthValue);
    // Restoring goes through the Apply methods, as the saved objects already include any
    // placeholder substitution. For buffers that weren't cleared the pointers still match and no
    // GL call follows.
    if (blend != nullptr)
        ApplyBlendState(blend, alphaRef);
    if (depth != nullptr)
        ApplyDepthState(depth);
    if (stencil != nullptr)
        GetRealGfxDevice().SetStencilState(stencil, stencilRef);
}

// ---- transforms

void GfxDeviceGLES::SetWorldMatrix(const Matrix4x4f& matrix)
{
    m_World = matrix;
    m_State.transformChangeBits |= 1;
}

void GfxDeviceGLES::SetViewMatrix(const Matrix4x4f& matrix)
{
    m_View = matrix;
    m_BuiltinParamValues.GetMatrix(kShaderMatView) = matrix;
    // Uses the projection stored by the latest SetProjectionMatrix, with the view applied first
    // and the projection second.
    m_BuiltinParamValues.GetMatrix(kShaderMatViewProj) = m_BuiltinParamValues.GetMatrix(kShaderMatProj) * matrix;
    // Setting a view discards the world matrix, so callers must set the world after the view. Both
    // changed, hence bits 1 and 2 together.
    m_World.SetIdentity();
    m_State.transformChangeBits |= 3;
}

void GfxDeviceGLES::SetProjectionMatrix(const Matrix4x4f& matrix)
{
    m_Projection = matrix;
    m_DeviceProjection = matrix;
    m_BuiltinParamValues.GetMatrix(kShaderMatProj) = matrix;
    m_State.transformChangeBits |= 4;
}

const Matrix4x4f& GfxDeviceGLES::GetWorldViewMatrix() const
{
    // Computed on every read: clearing the change bits here would keep the
    // next draw from sending the new model-view matrices.
    m_WorldView = m_BuiltinParamValues.GetMatrix(kShaderMatView) * m_World;
    return m_WorldView;
}

const Matrix4x4f& GfxDeviceGLES::GetViewMatrix() const
{
    return m_BuiltinParamValues.GetMatrix(kShaderMatView);
}

// ---- viewport and scissor

void GfxDeviceGLES::SetViewport(const RectInt& rect)
{
    m_Viewport = rect;
    GetRenderTargetState().SetViewport(rect);
}

RectInt GfxDeviceGLES::GetViewport() const
{
    // The answer comes from the render-target state, not from m_Viewport.
    return GetRenderTargetState().GetViewport();
}

void GfxDeviceGLES::SetScissorRect(const RectInt& rect)
{
    // The test is enabled once and remembered, while the rectangle is passed on every call.
    // DisableScissor leaves the rectangle alone and just turns the test off.
    if (!m_ScissorEnabled)
    {
        m_Api.Enable(kGLScissorTest);
        m_ScissorEnabled = true;
    }
    m_Scissor = rect;
    GetRenderTargetState().SetScissor(rect);
}

void GfxDeviceGLES::DisableScissor()
{
    if (!m_ScissorEnabled)
        return;
    m_Api.Disable(kGLScissorTest);
    m_ScissorEnabled = false;
}

RectInt GfxDeviceGLES::GetScissorRect() const
{
    return GetRenderTargetState().GetScissor();
}

// ---- fixed-function values

void GfxDeviceGLES::SetFFLighting(bool on, bool separateSpecular, int colorMaterial)
{
    m_State.lighting = on;
    m_State.specular = separateSpecular;
    m_State.colorMaterialMode = static_cast<uint8_t>(colorMaterial);
}

void GfxDeviceGLES::SetMaterial(const ColorRGBAf& ambient, const ColorRGBAf& diffuse, const ColorRGBAf& specular,
                                const ColorRGBAf& emissive, float shininess)
{
    GLESMaterial& material = m_State.material;
    // Alpha is fixed at 1 for ambient, specular and emission; only diffuse keeps the caller's
    // alpha.
    material.ambient = ColorRGBAf(ambient.r, ambient.g, ambient.b, 1.0f);
    material.diffuse = diffuse;
    material.specular = ColorRGBAf(specular.r, specular.g, specular.b, 1.0f);
    material.emission = ColorRGBAf(emissive.r, emissive.g, emissive.b, 1.0f);
    // The 0 to 1 input is clamped and scaled to 0 to 128: 0.5 becomes 64, 2 becomes 128 and -1
    // becomes 0.
    material.shininess = shininess < 0.0f ? 0.0f : std::min(shininess, 1.0f) * 128.0f;
}

void GfxDeviceGLES::SetColor(const ColorRGBAf& color)
{
    m_State.constantColor = color;
    ImmediateColor(color.r, color.g, color.b, color.a);
}

void GfxDeviceGLES::EnableFog(const GfxFogParams& fog)
{
    m_FogParams = fog;
}

void GfxDeviceGLES::DisableFog()
{
    if (m_FogParams.fogMode == 0)
        return;
    // Only the mode and density are cleared; the other fog values stay until the next EnableFog.
    m_FogParams.fogMode = 0;
    m_FogParams.density = 0.0f;
}

void GfxDeviceGLES::DisableLights(int startLight)
{
    const int maxLights = std::min<int>(GetGraphicsCaps().maxLights, GLESDeviceState::kMaxLights);
    // Clamped to 0 and the smaller of the two limits, so a startLight of -1 turns every light off.
    m_State.lightCount = std::max(0, std::min(startLight, maxLights));
    // Clears up to kMaxLights, not just to the device's limit, so no slot keeps an old light. An
    // unused slot gets black and a position of (0, 0, 1, 0).
    for (int i = m_State.lightCount; i < GLESDeviceState::kMaxLights; ++i)
    {
        m_BuiltinParamValues.GetVector(kShaderVecLightColor0 + i) = Vector4f(0, 0, 0, 0);
        m_BuiltinParamValues.GetVector(kShaderVecLightPosition0 + i) = Vector4f(0, 0, 1, 0);
    }
}

void GfxDeviceGLES::SetLight(int light, const GfxVertexLight& data)
{
    // Out-of-range indices are dropped silently. lightCount is not touched here; DisableLights
    // sets it.
    if (light < 0 || light >= GLESDeviceState::kMaxLights)
        return;
    m_State.lightTypes[light] = data.type;
    SetupVertexLightParams(light, data);
}

void GfxDeviceGLES::SetAmbient(const ColorRGBAf& ambient)
{
    m_BuiltinParamValues.GetVector(kShaderVecLightModelAmbient) = Vector4f(ambient.r, ambient.g, ambient.b, ambient.a);
}

// ---- texture units

void GfxDeviceGLES::SetActiveUnit(int unit)
{
    m_Api.ActiveTexture(unit);
    m_State.activeUnit = unit;
}

void GfxDeviceGLES::BindTextureOnUnit(GLuint texture, int dimension, int unit, int samplerKind)
{
    if (unit < 0 || unit >= GLESDeviceState::kTextureUnitCount)
        return;
    TextureUnitGLES& record = m_State.textureUnits[unit];
    // glBindTexture acts on the active unit, so this must come before the bind further down. The
    // recorded unit saves the switch when it is already right.
    if (unit != m_State.activeUnit)
        SetActiveUnit(unit);
    if (samplerKind != record.samplerKind && GetGraphicsCaps().hasComputeShaders)
    {
        GLuint sampler = 0;
        // Any other kind leaves sampler at 0, and binding 0 makes the texture's own filter and
        // wrap settings count again.
        if (samplerKind >= TextureUnitGLES::kSamplerPointClamp && samplerKind <= TextureUnitGLES::kSamplerBilinearRepeat)
        {
            GLuint& made = m_State.samplers[samplerKind];
            // Each of the built-in samplers is created on first use and then shared by all units.
            if (made == kGLNoObject)
            {
                const bool bilinear = samplerKind == TextureUnitGLES::kSamplerBilinearClamp ||
                                      samplerKind == TextureUnitGLES::kSamplerBilinearRepeat;
                const bool clamp = samplerKind == TextureUnitGLES::kSamplerPointClamp ||
                                   samplerKind == TextureUnitGLES::kSamplerBilinearClamp;
                made = m_Api.CreateSampler(bilinear ? kTexFilterBilinear : kTexFilterNearest,
                                           clamp ? kTexWrapClamp : kTexWrapRepeat, 0);
            }
            sampler = made;
        }
        m_Api.BindSampler(unit, sampler);
        record.samplerKind = samplerKind;
    }
    // A unit at or beyond the count has not been bound since the reset, so its texture is bound
    // whatever the record says. With a count of 2, unit 4 raises it to 5. Below the count, an
    // equal texture name ends the call here.
    if (unit >= m_State.usedUnitCount)
        m_State.usedUnitCount = unit + 1;
    else if (record.texture == texture)
        return;
    m_Api.BindTexture(texture, dimension);
    record.texture = texture;
    record.dimension = dimension;
}

// Returns the records to values that match no ordinary request, such as -1 colours and references,
// so the next setter sees a difference and sends its state. The state objects come last.
void GfxDeviceGLES::ResetDeviceState(bool resetGL)
{
    for (TextureUnitGLES& unit : m_State.textureUnits)
        unit.Reset();
    m_State.activeUnit = -1;
    m_State.usedUnitCount = 0;
    m_State.lightmapStageMask = 0;
    m_State.lightCount = 0;
    m_State.currentProgram = nullptr;
    m_State.currentParameters = nullptr;
    m_State.currentValueLength = 0;
    for (int32_t& type : m_State.lightTypes)
        type = kGfxLightDirectional;
    const ColorRGBAf unknown(-1.0f, -1.0f, -1.0f, -1.0f);
    m_State.material.ambient = m_State.material.diffuse = unknown;
    m_State.material.specular = m_State.material.emission = unknown;
    m_State.material.shininess = -1.0f;
    m_State.constantColor = unknown;
    m_State.colorMaterialMode = 255;
    m_State.lighting = false;
    m_State.specular = false;
    m_State.vertexColorPresent = true;
    m_State.alphaTestReference = -1.0f;
    m_State.stencilReference = -1;
    m_State.reservedA = 255;
    m_State.reservedB = 0;
    ResetStateObjects(resetGL);
}

void GfxDeviceGLES::ResetStateObjects(bool resetGL)
{
    if (resetGL)
    {
        // Without a current context the vertex array falls back to 0.
        GLContextState* context = m_Contexts->GetCurrent();
        m_Api.ResetState(context != nullptr ? context->defaultVertexArray : 0);
    }
    // These assignments only declare the states current; later setters compare against them and
    // skip what matches, so GL must really hold them. defaultDepth has to exist before this runs.
    m_State.currentDepth = m_State.defaultDepth;
    m_State.currentBlend = GetBlendState(WritesEverything());
    m_State.currentStencil = GetStencilState(StencilOff());
    m_State.currentRaster = GetRasterState(CullBack());
    // Gives SetRasterState(nullptr) a base after a reset, so a forced cull mode can be applied
    // before any raster state is set.
    m_RequestedRaster = m_State.currentRaster;
    m_State.stateObjectFlag = false;
}

void GfxDeviceGLES::BindProgram(GLuint program, bool hasTessellation, int patchVertices)
{
    m_Api.UseProgram(program, hasTessellation);
    if (hasTessellation)
        m_Api.SetPatchVertices(patchVertices);
    // Uniform values belong to a program, so a newly bound one needs world, view and projection
    // again: bits 1, 2 and 4.
    m_State.transformChangeBits |= 7;
}
