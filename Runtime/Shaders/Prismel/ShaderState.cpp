#include "Runtime/Shaders/Prismel/ShaderState.h"

#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Prismel/ParserTree.h"

namespace Prismel
{
void SetDefaultPassState(ParserShaderState& state)
{
    state = ParserShaderState();
    state.depthTest = StateFloat::Literal(4.0f);
    state.depthWrite = StateFloat::Literal(1.0f);
    state.cullMode = StateFloat::Literal(2.0f);
    state.sourceFactor = StateFloat::Literal(1.0f);
    state.alphaSourceFactor = StateFloat::Literal(1.0f);
    state.colorMask = StateFloat::Literal(15.0f);
    const StateVector black = StateVector::Literal(0.0f, 0.0f, 0.0f, 1.0f);
    state.color = state.diffuse = state.ambient = state.specular = state.emission = black;
    state.fogStart = StateFloat::Property(FastPropertyName::FromText("orvex_FogStart"));
    state.fogEnd = StateFloat::Property(FastPropertyName::FromText("orvex_FogEnd"));
    state.fogDensity = StateFloat::Property(FastPropertyName::FromText("orvex_FogDensity"));
    state.fogColor = StateVector::Property(FastPropertyName::FromText("orvex_FogColor"));
    state.fogMode = -1;
    state.colorMaterial = 0;
    state.stencilReadMask = StateFloat::Literal(255.0f);
    state.stencilWriteMask = StateFloat::Literal(255.0f);
    for (ParserStencilSet* set : {&state.stencilBoth, &state.stencilFront, &state.stencilBack})
        set->compareFunction = StateFloat::Literal(8.0f);
    state.gpuProgramId = -1;
}
}
