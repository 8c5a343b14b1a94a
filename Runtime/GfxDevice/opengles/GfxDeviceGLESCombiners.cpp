// The OpenGL ES device's fixed-function texture stages: a set refers to a
// pass's stages; binding it resolves each stage's texture, scale and offset
// and colour, keeps them in the unit records for the fixed-function
// emulation and leaves no program current.

#include <algorithm>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Prismel/RuntimeShader.h"
#include "Runtime/Shaders/ShaderLanguage.h"
#include "Runtime/Shaders/TexEnv.h"

namespace
{
// The most stages a set binds.
const int kMaxCombinerStages = 4;

// The caller's stages, not copied.
struct TextureCombinersGLES
{
    int count;
    const Prismel::TextureStage* stages;
};

float ResolveComponent(const Prismel::StateFloat& value, const Prismel::PropertySheet* sheet,
                       const GlobalShaderState& globals)
{
    if (value.propertyId == -1)
        return value.value;
    uint32_t source = 0;
    return *FindFloatValue(sheet, globals, value.propertyId, source);
}
}

TextureCombinersHandle GfxDeviceGLES::CreateTextureCombiners(int count, const Prismel::TextureStage* stages,
                                                             const Prismel::PropertySheet*, bool, bool)
{
    TextureCombinersHandle handle;
    // Each stage takes a texture-coordinate input beside position, colour
    // and normal.
    if (count < 0 || (count > 0 && stages == nullptr) || count + 3 >= GetGraphicsCaps().gles.maxVertexAttribs)
        return handle;
    TextureCombinersGLES* set = ORVEX_NEW(TextureCombinersGLES, kMemGfxDevice)();
    set->count = count;
    set->stages = stages;
    handle.object = set;
    return handle;
}

void GfxDeviceGLES::DeleteTextureCombiners(TextureCombinersHandle& combiners)
{
    if (combiners.object != nullptr)
        ORVEX_DELETE(static_cast<TextureCombinersGLES*>(combiners.object), kMemGfxDevice);
    combiners.object = nullptr;
}

void GfxDeviceGLES::SetTextureCombiners(TextureCombinersHandle combiners, const Prismel::PropertySheet* properties)
{
    const TextureCombinersGLES* set = static_cast<const TextureCombinersGLES*>(combiners.object);
    if (set == nullptr)
        return;
    const GlobalShaderState& globals = GetGlobalShaderState();
    const int count = std::min(set->count, kMaxCombinerStages);
    Prismel::TextureBindingRecord bindings[kMaxCombinerStages];
    Vector4f scaleOffsets[kMaxCombinerStages];
    Vector4f colors[kMaxCombinerStages];
    for (int i = 0; i < count; ++i)
    {
        const Prismel::TextureStage& stage = set->stages[i];
        // The look-up answers a default binding when nothing holds the
        // property; binding settles it on its default texture.
        Prismel::TexEnv* env = const_cast<Prismel::TexEnv*>(
            Prismel::FindTexEnvAnyDimension(stage.textureProperty, properties, globals));
        env->GetTextureBinding(bindings[i]);
        scaleOffsets[i] = Vector4f(env->GetScaleX() * env->GetUVScaleX(), env->GetScaleY() * env->GetUVScaleY(),
                                   env->GetOffsetX(), env->GetOffsetY());
        const Prismel::StateVector& color = stage.constantColor;
        if (color.propertyId != -1)
        {
            uint32_t source = 0;
            colors[i] = *FindVectorValue(properties, globals, color.propertyId, source);
        }
        else
            colors[i] = Vector4f(ResolveComponent(color.x, properties, globals),
                                 ResolveComponent(color.y, properties, globals),
                                 ResolveComponent(color.z, properties, globals),
                                 ResolveComponent(color.w, properties, globals));
    }
    SetTextureCombinersThreadable(combiners, bindings, scaleOffsets, colors);
}

void GfxDeviceGLES::SetTextureCombinersThreadable(TextureCombinersHandle combiners,
                                                  const Prismel::TextureBindingRecord* bindings,
                                                  const Vector4f* scaleOffsets, const Vector4f* colors)
{
    const TextureCombinersGLES* set = static_cast<const TextureCombinersGLES*>(combiners.object);
    if (set == nullptr)
        return;
    const int count = std::max(0, std::min({set->count, kMaxCombinerStages, GetGraphicsCaps().maxTextureUnits}));
    m_TextureStageCount = count;
    // Rebuilt whole: a lightmap stage of an earlier set must not carry over.
    m_State.lightmapStageMask = 0;
    for (int i = 0; i < count; ++i)
    {
        const Prismel::TextureStage& stage = set->stages[i];
        SetTexture(kShaderFragment, i, i, bindings[i].texture, static_cast<TextureDimension>(bindings[i].dimension & 15),
                   bindings[i].mipBias);
        if ((stage.flags & 1) != 0)
            m_State.lightmapStageMask |= 1u << i;
        TextureUnitGLES& unit = m_State.textureUnits[i];
        const Vector4f& color = colors[i];
        const Vector4f& scaleOffset = scaleOffsets[i];
        unit.stageColor[0] = color.x;
        unit.stageColor[1] = color.y;
        unit.stageColor[2] = color.z;
        unit.stageColor[3] = color.w;
        unit.scaleOffset[0] = scaleOffset.x;
        unit.scaleOffset[1] = scaleOffset.y;
        unit.scaleOffset[2] = scaleOffset.z;
        unit.scaleOffset[3] = scaleOffset.w;
        unit.colorCombiner = stage.colorCombiner;
        unit.alphaCombiner = stage.alphaCombiner;
    }
    m_State.currentProgram = nullptr;
    m_State.currentParameters = nullptr;
    m_State.currentValueLength = 0;
    SetActiveUnit(0);
}
