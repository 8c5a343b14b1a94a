// The OpenGL ES device's fixed-function texture stages: a set refers to a
// pass's stages (the threadable device base resolves them); binding keeps
// each stage's texture, scale and offset and colour in the unit records for
// the fixed-function emulation and leaves no program current.

#include <algorithm>

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/Shaders/Prismel/RuntimeShader.h"

TextureCombinersHandle GfxDeviceGLES::CreateTextureCombiners(int count, const Prismel::TextureStage* stages,
                                                             const Prismel::PropertySheet*, bool, bool)
{
    // Each stage takes a texture-coordinate input beside position, colour
    // and normal.
    if (count < 0 || (count > 0 && stages == nullptr) || count + 3 >= GetGraphicsCaps().gles.maxVertexAttribs)
        return TextureCombinersHandle();
    return MakeCombinerSet(count, stages);
}

void GfxDeviceGLES::SetTextureCombinersThreadable(TextureCombinersHandle combiners,
                                                  const Prismel::TextureBindingRecord* bindings,
                                                  const Vector4f* scaleOffsets, const Vector4f* colors)
{
    const CombinerSet* set = CombinerSetOf(combiners);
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
