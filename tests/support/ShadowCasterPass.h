#pragma once
// The shadow-caster pass of the test and benchmark shaders (OpenGL ES 3):
// the vertex pushed in along its normal by "orvex_LightShadowBias".z and its
// depth away from the light by .x over w.
namespace orvex::test
{
inline const char* ShadowCasterPassText()
{
    return " Pass { Tags { \"LightMode\" = \"ShadowCaster\" } ZWrite On ZTest LEqual Cull Back"
           " Program \"vp\" { SubProgram \"gles3 \" { \"!!GLES3\n#version 300 es\n"
           "#ifdef VERTEX\n"
           "uniform mat4 glstate_matrix_mvp;\n"
           "uniform vec4 orvex_LightShadowBias;\n"
           "in vec4 _glesVertex;\n"
           "in vec3 _glesNormal;\n"
           "void main() {\n"
           "  gl_Position = glstate_matrix_mvp * vec4(_glesVertex.xyz - _glesNormal * orvex_LightShadowBias.z, 1.0);\n"
           "  gl_Position.z += clamp(orvex_LightShadowBias.x / gl_Position.w, 0.0, 1.0);\n"
           "}\n"
           "#endif\n"
           "#ifdef FRAGMENT\n"
           "precision highp float;\n"
           "out vec4 color;\n"
           "void main() { color = vec4(1.0); }\n"
           "#endif\n"
           "\" } } }";
}
}
