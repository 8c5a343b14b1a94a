#include "Runtime/Terrain/BuiltinTerrainShaders.h"

namespace
{
#define ORVEX_TERRAIN_VERTEX \
    "varying vec2 uv;\n" \
    "varying vec3 normal;\n" \
    "#ifdef VERTEX\n" \
    "uniform mat4 glstate_matrix_mvp;\n" \
    "uniform mat4 _Object2World;\n" \
    "attribute vec4 _glesVertex;\n" \
    "attribute vec3 _glesNormal;\n" \
    "attribute vec4 _glesMultiTexCoord0;\n" \
    "void main() {\n" \
    "  gl_Position = glstate_matrix_mvp * _glesVertex;\n" \
    "  normal = (_Object2World * vec4(_glesNormal, 0.0)).xyz;\n" \
    "  uv = _glesMultiTexCoord0.xy;\n" \
    "}\n" \
    "#endif\n"

// The light of a surface of normal n: the main light's N.L and the ambient's first band.
#define ORVEX_TERRAIN_LIGHT \
    "uniform vec4 _LightColor0;\n" \
    "uniform vec4 _WorldSpaceLightPos0;\n" \
    "uniform vec4 orvex_SHAr;\n" \
    "uniform vec4 orvex_SHAg;\n" \
    "uniform vec4 orvex_SHAb;\n" \
    "vec3 Light(vec3 n) {\n" \
    "  vec4 n1 = vec4(n, 1.0);\n" \
    "  vec3 ambient = vec3(dot(orvex_SHAr, n1), dot(orvex_SHAg, n1), dot(orvex_SHAb, n1));\n" \
    "  return ambient + _LightColor0.rgb * max(0.0, dot(n, _WorldSpaceLightPos0.xyz));\n" \
    "}\n"

// Four layers weighed by the control map's channels.
#define ORVEX_SPLAT_FRAGMENT \
    "#ifdef FRAGMENT\n" \
    "precision highp float;\n" \
    "uniform sampler2D _Control;\n" \
    "uniform sampler2D _Splat0;\n" \
    "uniform sampler2D _Splat1;\n" \
    "uniform sampler2D _Splat2;\n" \
    "uniform sampler2D _Splat3;\n" \
    "uniform vec4 _Splat0_ST;\n" \
    "uniform vec4 _Splat1_ST;\n" \
    "uniform vec4 _Splat2_ST;\n" \
    "uniform vec4 _Splat3_ST;\n" \
    ORVEX_TERRAIN_LIGHT \
    "void main() {\n" \
    "  vec4 w = texture2D(_Control, uv);\n" \
    "  vec3 albedo = w.r * texture2D(_Splat0, uv * _Splat0_ST.xy + _Splat0_ST.zw).rgb\n" \
    "              + w.g * texture2D(_Splat1, uv * _Splat1_ST.xy + _Splat1_ST.zw).rgb\n" \
    "              + w.b * texture2D(_Splat2, uv * _Splat2_ST.xy + _Splat2_ST.zw).rgb\n" \
    "              + w.a * texture2D(_Splat3, uv * _Splat3_ST.xy + _Splat3_ST.zw).rgb;\n" \
    "  gl_FragColor = vec4(albedo * Light(normalize(normal)), 1.0);\n" \
    "}\n" \
    "#endif\n"

#define ORVEX_BASE_FRAGMENT \
    "#ifdef FRAGMENT\n" \
    "precision highp float;\n" \
    "uniform sampler2D _MainTex;\n" \
    ORVEX_TERRAIN_LIGHT \
    "void main() {\n" \
    "  gl_FragColor = vec4(texture2D(_MainTex, uv).rgb * Light(normalize(normal)), 1.0);\n" \
    "}\n" \
    "#endif\n"

#define ORVEX_LAYER_PROPERTIES(D) \
    "_Splat" D " (\"Layer " D "\", 2D) = \"white\" {} _Normal" D " (\"Normal " D "\", 2D) = \"bump\" {} " \
    "_Metallic" D " (\"Metallic " D "\", Range(0, 1)) = 0 _Smoothness" D " (\"Smoothness " D "\", Range(0, 1)) = 0 "

#define ORVEX_SPLAT_PROPERTIES \
    "Properties { _Control (\"Control\", 2D) = \"red\" {} _MainTex (\"Base\", 2D) = \"white\" {} " \
    "_SpecColor (\"Specular\", Color) = (0.5, 0.5, 0.5, 1) _Shininess (\"Shininess\", Range(0.03, 1)) = 0.078125 " \
    ORVEX_LAYER_PROPERTIES("0") ORVEX_LAYER_PROPERTIES("1") ORVEX_LAYER_PROPERTIES("2") \
    ORVEX_LAYER_PROPERTIES("3") "}\n"

// The first pass writes depth; add passes blend their layers onto it.
#define ORVEX_SPLAT_SHADER(NAME, PASS_STATE, DEPENDENCIES) \
    "Shader \"" NAME "\" {\n" ORVEX_SPLAT_PROPERTIES \
    "SubShader { Tags { \"SplatCount\" = \"4\" \"RenderType\" = \"Opaque\" }\n" \
    "Pass { Tags { \"LightMode\" = \"ForwardBase\" } " PASS_STATE \
    " Program \"vp\" { SubProgram \"gles \" { \"!!GLES\n" ORVEX_TERRAIN_VERTEX ORVEX_SPLAT_FRAGMENT "\" } } } }\n" \
    DEPENDENCIES "Fallback Off\n}\n"

#define ORVEX_FIRST_STATE "ZWrite On ZTest LEqual"
#define ORVEX_ADD_STATE "Blend One One ZWrite Off ZTest LEqual"

#define ORVEX_BASE_SHADER(NAME) \
    "Shader \"" NAME "\" {\n" \
    "Properties { _MainTex (\"Base\", 2D) = \"white\" {} _MetallicTex (\"Metallic\", 2D) = \"black\" {} " \
    "_SpecularTex (\"Specular\", 2D) = \"black\" {} _SpecColor (\"Specular\", Color) = (0.5, 0.5, 0.5, 1) }\n" \
    "SubShader { Tags { \"RenderType\" = \"Opaque\" }\n" \
    "Pass { Tags { \"LightMode\" = \"ForwardBase\" } ZWrite On ZTest LEqual" \
    " Program \"vp\" { SubProgram \"gles \" { \"!!GLES\n" ORVEX_TERRAIN_VERTEX ORVEX_BASE_FRAGMENT "\" } } } }\n" \
    "Fallback Off\n}\n"

#define ORVEX_TRIPLE(KIND) \
    {"Nature/Terrain/" KIND, \
     ORVEX_SPLAT_SHADER("Nature/Terrain/" KIND, ORVEX_FIRST_STATE, \
                        "Dependency \"AddPassShader\" = \"Hidden/TerrainEngine/Splatmap/" KIND "-AddPass\"\n" \
                        "Dependency \"BaseMapShader\" = \"Hidden/TerrainEngine/Splatmap/" KIND "-Base\"\n")}, \
    {"Hidden/TerrainEngine/Splatmap/" KIND "-AddPass", \
     ORVEX_SPLAT_SHADER("Hidden/TerrainEngine/Splatmap/" KIND "-AddPass", ORVEX_ADD_STATE, "")}, \
    {"Hidden/TerrainEngine/Splatmap/" KIND "-Base", ORVEX_BASE_SHADER("Hidden/TerrainEngine/Splatmap/" KIND "-Base")}

const BuiltinTerrainShader kShaders[] = {ORVEX_TRIPLE("Diffuse"), ORVEX_TRIPLE("Standard"), ORVEX_TRIPLE("Specular")};

#undef ORVEX_TRIPLE
#undef ORVEX_BASE_SHADER
#undef ORVEX_ADD_STATE
#undef ORVEX_FIRST_STATE
#undef ORVEX_SPLAT_SHADER
#undef ORVEX_SPLAT_PROPERTIES
#undef ORVEX_LAYER_PROPERTIES
#undef ORVEX_BASE_FRAGMENT
#undef ORVEX_SPLAT_FRAGMENT
#undef ORVEX_TERRAIN_LIGHT
#undef ORVEX_TERRAIN_VERTEX
}  // namespace

const BuiltinTerrainShader* GetBuiltinTerrainShaders(size_t& count)
{
    count = sizeof(kShaders) / sizeof(kShaders[0]);
    return kShaders;
}
