/*
 * Keeps three cube map shaders as string constants and hands out pointers to them. Each text is
 * joined at compile time from its own properties, uniforms and fragment body around one shared
 * pass. The vertex stage of that pass forwards the first texture coordinate as the direction, so
 * the mesh drawn must carry cube directions there.
 */
#include "Runtime/Lighting/BuiltinProbeShaders.h"

namespace
{
// One pass over a face: depth test and writes off, both faces drawn; the
// fragment body writes color from the direction dir.
#define ORVEX_CUBE_PASS(UNIFORMS, BODY) \
    "SubShader { Pass { ZTest Always ZWrite Off Cull Off\n" \
    "Program \"vp\" { SubProgram \"gles3 \" { \"!!GLES3\n" \
    "#version 300 es\n" \
    "#ifdef VERTEX\n" \
    "uniform mat4 glstate_matrix_mvp;\n" \
    "in vec4 _glesVertex;\n" \
    "in vec4 _glesMultiTexCoord0;\n" \
    "out vec3 dir;\n" \
    "void main() {\n" \
    "  gl_Position = glstate_matrix_mvp * _glesVertex;\n" \
    "  dir = _glesMultiTexCoord0.xyz;\n" \
    "}\n" \
    "#endif\n" \
    "#ifdef FRAGMENT\n" \
    "precision highp float;\n" \
    "in vec3 dir;\n" \
    UNIFORMS \
    "out vec4 color;\n" \
    "void main() {\n" \
    BODY \
    "}\n" \
    "#endif\n" \
    "\" } } } }\n"

// The second cube comes first in mix, so _value is the share of _TexA: 0 gives _TexB alone, 1
// gives _TexA alone, 0.25 a quarter of _TexA.
const char kCubeBlend[] = "Shader \"Hidden/CubeBlend\" {\n"
    "Properties { _TexA (\"\", Cube) = \"\" {} _TexB (\"\", Cube) = \"\" {} _value (\"\", Float) = 0.5 "
    "_Level (\"\", Float) = 0 }\n"
    ORVEX_CUBE_PASS("uniform samplerCube _TexA;\nuniform samplerCube _TexB;\nuniform float _value;\n"
                    "uniform float _Level;\n",
                    "  color = mix(textureLod(_TexB, dir, _Level), textureLod(_TexA, dir, _Level), _value);\n")
    "Fallback Off\n"
    "}\n";

// textureLod reads exactly the level in _Level; a plain texture call would choose one from the
// screen derivatives of dir.
const char kCubeCopy[] = "Shader \"Hidden/CubeCopy\" {\n"
    "Properties { _MainTex (\"\", Cube) = \"\" {} _Level (\"\", Float) = 0 }\n"
    ORVEX_CUBE_PASS("uniform samplerCube _MainTex;\nuniform float _Level;\n",
                    "  color = textureLod(_MainTex, dir, _Level);\n")
    "Fallback Off\n"
    "}\n";

// Nine directions around dir in the face's tangent plane, weighted towards
// the centre.
const char kCubeBlur[] = "Shader \"Hidden/CubeBlur\" {\n"
    "Properties { _MainTex (\"\", Cube) = \"\" {} _Texel (\"\", Float) = 0.0078125 _Level (\"\", Float) = 0 "
    "_Scale (\"\", Float) = 1 _Radius (\"\", Float) = 3 }\n"
    ORVEX_CUBE_PASS("uniform samplerCube _MainTex;\nuniform float _Texel;\nuniform float _Level;\n"
                    "uniform float _Scale;\nuniform float _Radius;\n",
                    "  vec3 n = normalize(dir);\n"
                    "  vec3 up = abs(n.y) < 0.999 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);\n"
                    "  vec3 t = normalize(cross(up, n));\n"
                    "  vec3 b = cross(n, t);\n"
                    "  float step = 2.0 * _Texel * _Radius / 3.0;\n"
                    "  vec4 sum = vec4(0.0);\n"
                    "  float total = 0.0;\n"
                    "  for (int y = -1; y <= 1; ++y)\n"
                    "    for (int x = -1; x <= 1; ++x) {\n"
                    "      float w = (x == 0 ? 2.0 : 1.0) * (y == 0 ? 2.0 : 1.0);\n"
                    "      sum += w * textureLod(_MainTex, n + (t * float(x) + b * float(y)) * step, _Level);\n"
                    "      total += w;\n"
                    "    }\n"
                    "  color = sum / total * _Scale;\n")
    "Fallback Off\n"
    "}\n";
#undef ORVEX_CUBE_PASS
}

// The text has static storage: the pointer stays valid for the whole run and must not be freed.
const char* GetCubeBlendShaderText()
{
    return kCubeBlend;
}

const char* GetCubeCopyShaderText()
{
    return kCubeCopy;
}

// The nine samples weigh 4 at the centre, 2 on the sides and 1 at the corners, 16 in total, and
// the sum is divided by that before _Scale applies. With the default _Texel and _Radius the step
// is 2 x 0.0078125 x 3 / 3 = 0.015625. The up vector changes to x when the direction is nearly
// along y, where the cross product would shrink towards zero and leave no usable tangent.
const char* GetCubeBlurShaderText()
{
    return kCubeBlur;
}
