#include "Runtime/GfxDevice/opengles/GlslGpuProgramGLES.h"

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/GLApi.h"
#include "Runtime/Logging/LogAssert.h"

namespace
{
bool CompileStage(GLApi& api, int stage, const std::string& text, GLuint& shader)
{
    shader = api.CreateShader(stage, text.c_str());
    return api.CheckShader(shader);
}
}

bool CompileAndLinkGlsl(GLApi& api, const GlslStageTexts& texts, ChannelAssignments& layout,
                        GlslLinkedProgram& linked)
{
    linked = GlslLinkedProgram();
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (caps.gles.maxVertexTextureUnits == 0 &&
        (texts.vertex.find("texture2D") != std::string::npos || texts.vertex.find("tex2D") != std::string::npos))
    {
        ORVEX_LOG_ERROR("GLES20: vprog textures are used, but not supported.\n");
        return false;
    }
    const bool highp = caps.gles.useHighpDefaultPrecision;
    struct Stage
    {
        int index;
        int glStage;
        const std::string* text;
    };
    const Stage stages[] = {
        {GlslLinkedProgram::kVertex, kGLStageVertex, &texts.vertex},
        {GlslLinkedProgram::kFragment, kGLStageFragment, &texts.fragment},
        {GlslLinkedProgram::kGeometry, kGLStageGeometry, &texts.geometry},
        {GlslLinkedProgram::kHull, kGLStageTessControl, &texts.hull},
        {GlslLinkedProgram::kDomain, kGLStageTessEvaluation, &texts.domain},
    };
    for (const Stage& stage : stages)
    {
        const bool auxiliary = stage.index >= GlslLinkedProgram::kGeometry;
        if (auxiliary && stage.text->empty())
            continue;
        std::string text = *stage.text;
        if (auxiliary || (stage.index == GlslLinkedProgram::kFragment && api.GetEffectiveLevel() == kGLES20))
            text = PatchGlslDefaultPrecision(text, !auxiliary, highp);
        GLuint shader = 0;
        if (!CompileStage(api, stage.glStage, text, shader))
        {
            DestroyLinkedGlsl(api, linked);
            return false;
        }
        linked.shaders[stage.index] = shader;
    }
    GLuint program = api.CreateProgram(linked.shaders[GlslLinkedProgram::kVertex],
                                       linked.shaders[GlslLinkedProgram::kHull],
                                       linked.shaders[GlslLinkedProgram::kDomain],
                                       linked.shaders[GlslLinkedProgram::kGeometry],
                                       linked.shaders[GlslLinkedProgram::kFragment]);
    // Its result is not needed here: a location past the limit fails the link.
    BindGlslAttributeLocations(api, program, texts.vertex, layout, caps.gles.maxVertexAttribs);
    api.glLinkProgram(program);
    if (!api.CheckProgram(program))
    {
        DestroyLinkedGlsl(api, linked);
        return false;
    }
    linked.program = program;
    linked.present[GlslLinkedProgram::kVertex] = true;
    linked.present[GlslLinkedProgram::kFragment] = true;
    linked.present[GlslLinkedProgram::kGeometry] = !texts.geometry.empty();
    linked.present[GlslLinkedProgram::kHull] = !texts.hull.empty();
    linked.present[GlslLinkedProgram::kDomain] = !texts.domain.empty();
    if (linked.present[GlslLinkedProgram::kHull])
    {
        GLint vertices = 0;
        api.glGetProgramiv(program, GL_TESS_CONTROL_OUTPUT_VERTICES, &vertices);
        linked.patchVertices = vertices;
    }
    if (linked.present[GlslLinkedProgram::kGeometry])
    {
        GLint inputType = 0;
        api.glGetProgramiv(program, GL_GEOMETRY_INPUT_TYPE, &inputType);
        linked.geometryInputType = static_cast<uint32_t>(inputType);
    }
    return true;
}

void DestroyLinkedGlsl(GLApi& api, GlslLinkedProgram& linked)
{
    for (uint32_t& shader : linked.shaders)
        if (shader != 0)
            api.DeleteShader(shader);
    if (linked.program != 0)
        api.DeleteProgram(linked.program);
    linked = GlslLinkedProgram();
}
