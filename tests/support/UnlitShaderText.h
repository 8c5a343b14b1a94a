#pragma once
// The text of a one-pass unlit shader for the OpenGL ES device: the
// fragment code given (textured: with the first texture coordinates as uv,
// and _MainTex), culling off. Tests and benchmarks draw known colours with it.
#include <string>

namespace orvex::test
{
inline std::string UnlitShaderText(const char* name, const char* fragment, bool textured)
{
    return std::string("Shader \"") + name + "\" { Properties { _MainTex (\"t\", 2D) = \"white\" {} } SubShader { "
           "Pass { Cull Off Program \"vp\" { SubProgram \"gles \" { \"!!GLES\n"
           "varying vec2 uv;\n"
           "#ifdef VERTEX\n"
           "uniform mat4 glstate_matrix_mvp;\n"
           "attribute vec4 _glesVertex;\n" +
           (textured ? "attribute vec4 _glesMultiTexCoord0;\n" : "") +
           "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; " +
           (textured ? "uv = _glesMultiTexCoord0.xy; " : "uv = vec2(0.0); ") +
           "}\n"
           "#endif\n"
           "#ifdef FRAGMENT\n"
           "precision highp float;\n"
           "uniform sampler2D _MainTex;\n"
           "void main() { " +
           fragment +
           " }\n"
           "#endif\n"
           "\" } } } } }";
}

// One opaque pass of the vertex colour, times _MainTex at the first texture
// coordinates when textured; culling off, depth written and tested.
inline std::string VertexColourShaderText(const char* name, bool textured)
{
    return std::string("Shader \"") + name +
           "\" { Properties { _MainTex (\"t\", 2D) = \"white\" {} } SubShader { Pass { Cull Off ZWrite On ZTest "
           "LEqual Program \"vp\" { SubProgram \"gles \" { \"!!GLES\n"
           "varying vec2 uv;\n"
           "varying vec4 color;\n"
           "#ifdef VERTEX\n"
           "uniform mat4 glstate_matrix_mvp;\n"
           "attribute vec4 _glesVertex;\n"
           "attribute vec4 _glesColor;\n"
           "attribute vec4 _glesMultiTexCoord0;\n"
           "void main() {\n"
           "  gl_Position = glstate_matrix_mvp * _glesVertex;\n"
           "  uv = _glesMultiTexCoord0.xy;\n"
           "  color = _glesColor;\n"
           "}\n"
           "#endif\n"
           "#ifdef FRAGMENT\n"
           "precision highp float;\n"
           "uniform sampler2D _MainTex;\n"
           "void main() {\n" +
           (textured ? "  gl_FragColor = texture2D(_MainTex, uv) * color;\n" : "  gl_FragColor = color;\n") +
           "}\n"
           "#endif\n"
           "\" } } } } }";
}
}
