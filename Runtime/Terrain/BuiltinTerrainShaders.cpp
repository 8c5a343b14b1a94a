/*
 * Builds a constant table of shader sources at compile time, by macros that paste adjacent string
 * literals into whole texts. Small macros hold the pieces (a vertex stage, a fragment stage, a
 * property block, a pass state), and larger ones wrap them in a named shader. Each GLSL program
 * carries both stages in one text, split by "#ifdef VERTEX" and "#ifdef FRAGMENT", so the varyings
 * stand outside those blocks or are repeated in both. The table of name and text pairs is expanded
 * once, the macros are undefined after it, and the one public function hands out the table.
 */
#include "Runtime/Terrain/BuiltinTerrainShaders.h"

namespace
{
// The two varyings stand before the "#ifdef" so that both stages see them, which is why this piece
// must come before the fragment piece that reads uv and normal. The normal is transformed with w =
// 0, which drops the matrix's translation. It is not normalized here, because interpolation would
// change its length again, so the fragment stages normalize it.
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

// The far version of the splat fragment: one texture fetch in place of the control map and four
// layers. It reads the plain uv with no tiling, so the texture is stretched once over the range
// that uv covers. It declares no varyings and depends on ORVEX_TERRAIN_VERTEX standing before it.
#define ORVEX_BASE_FRAGMENT \
    "#ifdef FRAGMENT\n" \
    "precision highp float;\n" \
    "uniform sampler2D _MainTex;\n" \
    ORVEX_TERRAIN_LIGHT \
    "void main() {\n" \
    "  gl_FragColor = vec4(texture2D(_MainTex, uv).rgb * Light(normalize(normal)), 1.0);\n" \
    "}\n" \
    "#endif\n"

// D must be a string literal, since it is joined to its neighbours by literal concatenation: "0"
// yields _Splat0, _Normal0, _Metallic0 and _Smoothness0. The splat fragment samples _Splat of
// these and does not read the other three.
#define ORVEX_LAYER_PROPERTIES(D) \
    "_Splat" D " (\"Layer " D "\", 2D) = \"white\" {} _Normal" D " (\"Normal " D "\", 2D) = \"bump\" {} " \
    "_Metallic" D " (\"Metallic " D "\", Range(0, 1)) = 0 _Smoothness" D " (\"Smoothness " D "\", Range(0, 1)) = 0 "

// With no control map set, the "red" default gives layer 0 its full weight through the red
// channel, so the first layer shows. The four layer indices here must match the four _Splat
// samplers in the fragment text.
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

// The opaque pass lays down the depth that the add passes are then tested against, so it has to be
// drawn before them.
#define ORVEX_FIRST_STATE "ZWrite On ZTest LEqual"
// "One One" sums the colours, so weights split over several control maps add up: a layer weighing
// 0.7 in the first pass and one weighing 0.3 here give the full blend. Depth is not written again.
// The test must accept equal depth, because this pass draws the same surface through the same
// vertex text, and a strict "Less" would reject it.
#define ORVEX_ADD_STATE "Blend One One ZWrite Off ZTest LEqual"

// Needs no pass state or dependency arguments, because this shader is the end of the chain: the
// first pass names it as its "BaseMapShader". _MetallicTex, _SpecularTex and _SpecColor are
// declared as material properties but are not read by the fragment text.
#define ORVEX_BASE_SHADER(NAME) \
    "Shader \"" NAME "\" {\n" \
    "Properties { _MainTex (\"Base\", 2D) = \"white\" {} _MetallicTex (\"Metallic\", 2D) = \"black\" {} " \
    "_SpecularTex (\"Specular\", 2D) = \"black\" {} _SpecColor (\"Specular\", Color) = (0.5, 0.5, 0.5, 1) }\n" \
    "SubShader { Tags { \"RenderType\" = \"Opaque\" }\n" \
    "Pass { Tags { \"LightMode\" = \"ForwardBase\" } ZWrite On ZTest LEqual" \
    " Program \"vp\" { SubProgram \"gles \" { \"!!GLES\n" ORVEX_TERRAIN_VERTEX ORVEX_BASE_FRAGMENT "\" } } } }\n" \
    "Fallback Off\n}\n"

// Expands to three table entries, without a trailing comma, so the table adds its own. KIND must
// be a string literal. Each name appears in the entry and again in the shader's text, and the add
// pass and base names a third time in the first pass's dependencies; the spellings have to agree
// for a lookup by name to succeed. "Diffuse" gives Nature/Terrain/Diffuse, then
// Hidden/TerrainEngine/Splatmap/Diffuse-AddPass and Diffuse-Base.
#define ORVEX_TRIPLE(KIND) \
    {"Nature/Terrain/" KIND, \
     ORVEX_SPLAT_SHADER("Nature/Terrain/" KIND, ORVEX_FIRST_STATE, \
                        "Dependency \"AddPassShader\" = \"Hidden/TerrainEngine/Splatmap/" KIND "-AddPass\"\n" \
                        "Dependency \"BaseMapShader\" = \"Hidden/TerrainEngine/Splatmap/" KIND "-Base\"\n")}, \
    {"Hidden/TerrainEngine/Splatmap/" KIND "-AddPass", \
     ORVEX_SPLAT_SHADER("Hidden/TerrainEngine/Splatmap/" KIND "-AddPass", ORVEX_ADD_STATE, "")}, \
    {"Hidden/TerrainEngine/Splatmap/" KIND "-Base", ORVEX_BASE_SHADER("Hidden/TerrainEngine/Splatmap/" KIND "-Base")}


// ---- details and trees

// The alpha-tested colour of a texture times the vertex colour, lit.
#define ORVEX_DETAIL_FRAGMENT \
    "#ifdef FRAGMENT\n" \
    "precision highp float;\n" \
    "uniform sampler2D _MainTex;\n" \
    "uniform float _Cutoff;\n" \
    ORVEX_TERRAIN_LIGHT \
    "void main() {\n" \
    "  vec4 c = texture2D(_MainTex, uv) * tint;\n" \
    "  if (c.a < _Cutoff) discard;\n" \
    "  gl_FragColor = vec4(c.rgb * Light(normalize(normal)), 1.0);\n" \
    "}\n" \
    "#endif\n"

// ORVEX_DETAIL_FRAGMENT uses these three without declaring them, so a vertex piece given to
// ORVEX_DETAIL_SHADER has to begin with this macro.
#define ORVEX_DETAIL_VARYINGS \
    "varying vec2 uv;\n" \
    "varying vec3 normal;\n" \
    "varying vec4 tint;\n"

// Grass meshes sway with the wave: the top of a blade (its texture's upper
// half) moves along x by the wave's amount, tinted towards the waving tint.
#define ORVEX_WAVING_VERTEX(BILLBOARD) \
    ORVEX_DETAIL_VARYINGS \
    "#ifdef VERTEX\n" \
    "uniform mat4 glstate_matrix_mvp;\n" \
    "uniform vec4 _WaveAndDistance;\n" \
    "uniform vec4 _WavingTint;\n" \
    "uniform vec4 _CameraPosition;\n" \
    "uniform vec4 _CameraRight;\n" \
    "uniform vec4 _CameraUp;\n" \
    "attribute vec4 _glesVertex;\n" \
    "attribute vec3 _glesNormal;\n" \
    "attribute vec4 _glesColor;\n" \
    "attribute vec4 _glesMultiTexCoord0;\n" \
    "attribute vec4 _glesTANGENT;\n" \
    "void main() {\n" \
    "  vec4 p = _glesVertex;\n" \
    BILLBOARD \
    "  float wave = sin(_WaveAndDistance.x * 6.2831853 + p.x * 0.3 + p.z * 0.2);\n" \
    "  p.x += wave * _WaveAndDistance.z * 0.02 * _glesMultiTexCoord0.y;\n" \
    "  vec3 d = p.xyz - _CameraPosition.xyz;\n" \
    "  float fade = clamp(2.0 * (1.0 - dot(d, d) * _CameraPosition.w), 0.0, 1.0);\n" \
    "  gl_Position = glstate_matrix_mvp * p;\n" \
    "  normal = _glesNormal;\n" \
    "  uv = _glesMultiTexCoord0.xy;\n" \
    "  tint = vec4(mix(_glesColor.rgb, _glesColor.rgb * _WavingTint.rgb, wave * 0.25 + 0.25), fade);\n" \
    "}\n" \
    "#endif\n"

// Adds no text to the waving vertex stage, for meshes whose vertices already stand at their final
// places rather than all at the instance's point.
#define ORVEX_NO_BILLBOARD ""
// A billboard's corner offsets (tangent x across, y up) along the camera's axes.
#define ORVEX_GRASS_BILLBOARD \
    "  p.xyz += _CameraRight.xyz * _glesTANGENT.x + _CameraUp.xyz * _glesTANGENT.y;\n"

// The wave and camera uniforms of the waving vertex text are not listed, so no default is declared
// for them here. _Cutoff is the limit that the fragment stage compares with the alpha of texture
// times tint.
#define ORVEX_DETAIL_PROPERTIES \
    "Properties { _MainTex (\"Base\", 2D) = \"white\" {} _Cutoff (\"Cutoff\", Float) = 0.5 " \
    "_WavingTint (\"Tint\", Color) = (0.7, 0.6, 0.5, 0) }\n"

#define ORVEX_DETAIL_SHADER(NAME, VERTEX) \
    "Shader \"" NAME "\" {\n" ORVEX_DETAIL_PROPERTIES \
    "SubShader { Tags { \"Queue\" = \"AlphaTest\" \"RenderType\" = \"Grass\" }\n" \
    "Pass { Tags { \"LightMode\" = \"ForwardBase\" } Cull Off ZWrite On ZTest LEqual" \
    " Program \"vp\" { SubProgram \"gles \" { \"!!GLES\n" VERTEX ORVEX_DETAIL_FRAGMENT "\" } } } }\n" \
    "Fallback Off\n}\n"

// The tint's alpha is set to 1 and the vertex colour's own alpha is dropped, so only the texture's
// alpha decides the cutoff and there is no distance fade. Unlike the waving text, it turns the
// normal by the object's matrix.
#define ORVEX_VERTEXLIT_VERTEX \
    ORVEX_DETAIL_VARYINGS \
    "#ifdef VERTEX\n" \
    "uniform mat4 glstate_matrix_mvp;\n" \
    "uniform mat4 _Object2World;\n" \
    "attribute vec4 _glesVertex;\n" \
    "attribute vec3 _glesNormal;\n" \
    "attribute vec4 _glesColor;\n" \
    "attribute vec4 _glesMultiTexCoord0;\n" \
    "void main() {\n" \
    "  gl_Position = glstate_matrix_mvp * _glesVertex;\n" \
    "  normal = (_Object2World * vec4(_glesNormal, 0.0)).xyz;\n" \
    "  uv = _glesMultiTexCoord0.xy;\n" \
    "  tint = vec4(_glesColor.rgb, 1.0);\n" \
    "}\n" \
    "#endif\n"

// The terrain's tree light: the first tree light's N.L on a level face and
// a fixed share of its colour around.
#define ORVEX_TREE_LIGHT \
    "uniform vec4 _TerrainTreeLightDirections0;\n" \
    "uniform vec4 _TerrainTreeLightColors0;\n" \
    "vec3 TreeLight() {\n" \
    "  return _TerrainTreeLightColors0.rgb * (0.4 + 0.6 * max(0.0, _TerrainTreeLightDirections0.y));\n" \
    "}\n"

// Billboards: four corners at the instance, spread along the imposter
// camera's right and up axes by the second texture coordinate; the atlas is
// read across its full height.
#define ORVEX_BILLBOARD_TREE_SHADER \
    "Shader \"Hidden/TerrainEngine/BillboardTree\" {\n" \
    "Properties { _MainTex (\"Base\", 2D) = \"white\" {} }\n" \
    "SubShader { Tags { \"Queue\" = \"AlphaTest\" \"RenderType\" = \"TreeBillboard\" }\n" \
    "Pass { Tags { \"LightMode\" = \"ForwardBase\" } Cull Off ZWrite On ZTest LEqual" \
    " Program \"vp\" { SubProgram \"gles \" { \"!!GLES\n" \
    "varying vec2 uv;\n" \
    "varying vec4 tint;\n" \
    "#ifdef VERTEX\n" \
    "uniform mat4 glstate_matrix_mvp;\n" \
    "uniform vec4 _TreeBillboardCameraRight;\n" \
    "uniform vec4 _TreeBillboardCameraUp;\n" \
    "attribute vec4 _glesVertex;\n" \
    "attribute vec4 _glesColor;\n" \
    "attribute vec4 _glesMultiTexCoord0;\n" \
    "attribute vec4 _glesMultiTexCoord1;\n" \
    "void main() {\n" \
    "  vec4 p = _glesVertex;\n" \
    "  p.xyz += _TreeBillboardCameraRight.xyz * _glesMultiTexCoord1.x + vec3(0.0, 1.0, 0.0) * _glesMultiTexCoord1.y;\n" \
    "  gl_Position = glstate_matrix_mvp * p;\n" \
    "  uv = vec2(_glesMultiTexCoord0.x, _glesMultiTexCoord0.y > 0.0 ? 1.0 : 0.0);\n" \
    "  tint = _glesColor;\n" \
    "}\n" \
    "#endif\n" \
    "#ifdef FRAGMENT\n" \
    "precision highp float;\n" \
    "uniform sampler2D _MainTex;\n" \
    "void main() {\n" \
    "  vec4 c = texture2D(_MainTex, uv) * tint;\n" \
    "  if (c.a < 0.5) discard;\n" \
    "  gl_FragColor = vec4(c.rgb, 1.0);\n" \
    "}\n" \
    "#endif\n" \
    "\" } } } }\n" \
    "Fallback Off\n}\n"

// Mesh trees: scaled per instance, bent by the wind's matrix, flattened
// toward the squash plane as they near the billboard band, coloured by the
// material and the instance and lit by the first tree light.
#define ORVEX_TREE_VERTEX(EXTRA) \
    "varying vec4 tint;\n" \
    "#ifdef VERTEX\n" \
    "uniform mat4 glstate_matrix_mvp;\n" \
    "uniform mat4 _TerrainEngineBendTree;\n" \
    "uniform vec4 _TreeInstanceScale;\n" \
    "uniform vec4 _TreeInstanceColor;\n" \
    "uniform vec4 _SquashPlaneNormal;\n" \
    "uniform float _SquashAmount;\n" \
    "uniform vec4 _Color;\n" \
    ORVEX_TREE_LIGHT \
    "attribute vec4 _glesVertex;\n" \
    "void main() {\n" \
    "  vec4 p = vec4(_glesVertex.xyz * _TreeInstanceScale.xyz, 1.0);\n" \
    EXTRA \
    "  gl_Position = glstate_matrix_mvp * p;\n" \
    "  tint = vec4(_Color.rgb * _TreeInstanceColor.rgb * TreeLight(), 1.0);\n" \
    "}\n" \
    "#endif\n" \
    "#ifdef FRAGMENT\n" \
    "precision highp float;\n" \
    "void main() { gl_FragColor = tint; }\n" \
    "#endif\n"

// Spliced into ORVEX_TREE_VERTEX after the instance scale and before the projection, so it may use
// p and must leave its result there. The bend comes first, so the bent shape is what gets
// flattened. With a unit normal, the squash removes (1 - _SquashAmount) of the distance along it:
// at 0.25 a point 4 units along the normal moves back by 3 and keeps 1. An amount of 1 changes
// nothing and 0 flattens the tree fully.
#define ORVEX_TREE_BEND_AND_SQUASH \
    "  p = _TerrainEngineBendTree * p;\n" \
    "  vec3 n = _SquashPlaneNormal.xyz;\n" \
    "  p.xyz -= n * dot(p.xyz, n) * (1.0 - _SquashAmount);\n"

// Shared by the mesh tree and its imposter shader, so that a material's colour carries over
// between them. The per-instance scale, colour, bend and squash values are uniforms without a
// declared default.
#define ORVEX_TREE_PROPERTIES "Properties { _Color (\"Main Color\", Color) = (1, 1, 1, 1) }\n"

// The imposter renders a prototype with the identity transform: its own
// colour, unlit, fully opaque.
#define ORVEX_TREE_SHADERS \
    {"Nature/Terrain Tree", \
     "Shader \"Nature/Terrain Tree\" {\n" ORVEX_TREE_PROPERTIES \
     "SubShader { Tags { \"RenderType\" = \"Opaque\" }\n" \
     "Pass { Tags { \"LightMode\" = \"ForwardBase\" } Cull Off ZWrite On ZTest LEqual" \
     " Program \"vp\" { SubProgram \"gles \" { \"!!GLES\n" ORVEX_TREE_VERTEX(ORVEX_TREE_BEND_AND_SQUASH) "\" } } } }\n" \
     "Dependency \"BillboardShader\" = \"Hidden/Nature/Terrain Tree Rendertex\"\n" \
     "Fallback Off\n}\n"}, \
    {"Hidden/Nature/Terrain Tree Rendertex", \
     "Shader \"Hidden/Nature/Terrain Tree Rendertex\" {\n" ORVEX_TREE_PROPERTIES \
     "SubShader { Tags { \"RenderType\" = \"Opaque\" }\n" \
     "Pass { Cull Off ZWrite On ZTest LEqual" \
     " Program \"vp\" { SubProgram \"gles \" { \"!!GLES\n" \
     "varying vec4 tint;\n" \
     "#ifdef VERTEX\n" \
     "uniform mat4 glstate_matrix_mvp;\n" \
     "uniform vec4 _Color;\n" \
     "attribute vec4 _glesVertex;\n" \
     "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; tint = vec4(_Color.rgb, 1.0); }\n" \
     "#endif\n" \
     "#ifdef FRAGMENT\n" \
     "precision highp float;\n" \
     "void main() { gl_FragColor = tint; }\n" \
     "#endif\n" \
     "\" } } } }\n" \
     "Fallback Off\n}\n"}

// Holds 15 entries: nine from the three triples, three detail shaders, the billboard and the two
// that ORVEX_TREE_SHADERS expands to. The strings are literals with static storage, so their
// pointers stay valid for the whole run.
const BuiltinTerrainShader kShaders[] = {
    ORVEX_TRIPLE("Diffuse"),
    ORVEX_TRIPLE("Standard"),
    ORVEX_TRIPLE("Specular"),
    {"Hidden/TerrainEngine/Details/BillboardWavingDoublePass",
     ORVEX_DETAIL_SHADER("Hidden/TerrainEngine/Details/BillboardWavingDoublePass",
                         ORVEX_WAVING_VERTEX(ORVEX_GRASS_BILLBOARD))},
    {"Hidden/TerrainEngine/Details/Vertexlit",
     ORVEX_DETAIL_SHADER("Hidden/TerrainEngine/Details/Vertexlit", ORVEX_VERTEXLIT_VERTEX)},
    {"Hidden/TerrainEngine/Details/WavingDoublePass",
     ORVEX_DETAIL_SHADER("Hidden/TerrainEngine/Details/WavingDoublePass", ORVEX_WAVING_VERTEX(ORVEX_NO_BILLBOARD))},
    {"Hidden/TerrainEngine/BillboardTree", ORVEX_BILLBOARD_TREE_SHADER},
    ORVEX_TREE_SHADERS,
};

#undef ORVEX_TREE_SHADERS
#undef ORVEX_TREE_PROPERTIES
#undef ORVEX_TREE_BEND_AND_SQUASH
#undef ORVEX_TREE_VERTEX
#undef ORVEX_BILLBOARD_TREE_SHADER
#undef ORVEX_TREE_LIGHT
#undef ORVEX_VERTEXLIT_VERTEX
#undef ORVEX_DETAIL_SHADER
#undef ORVEX_DETAIL_PROPERTIES
#undef ORVEX_GRASS_BILLBOARD
#undef ORVEX_NO_BILLBOARD
#undef ORVEX_WAVING_VERTEX
#undef ORVEX_DETAIL_VARYINGS
#undef ORVEX_DETAIL_FRAGMENT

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

// The caller gets a view of static data and must not free it. Whatever count held before is
// overwritten.
const BuiltinTerrainShader* GetBuiltinTerrainShaders(size_t& count)
{
    // Taken from the array itself, so a new entry is counted without another edit. This has to
    // happen here, where the array's size is still known; the returned pointer no longer carries
    // it.
    count = sizeof(kShaders) / sizeof(kShaders[0]);
    return kShaders;
}
