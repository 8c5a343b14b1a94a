/*
 * Holds the ShaderLab sources for depth-normals, deferred lighting, shadow collection, overlays
 * and plain diffuse, and hands each out through a getter. The depth-normals texts are raw strings,
 * while the lighting and shadow texts are assembled from macros at compile time, so that passes or
 * subshaders differing in a few statements share one GLSL body. To the C++ compiler they are only
 * characters: a GLSL mistake shows up when a text is parsed or compiled as a shader. The getters
 * return pointers to static storage, which callers must not free. The light passes and the final
 * copy depend on each other through the encoding of the light target.
 */
#include "Runtime/Camera/BuiltinCameraShaders.h"

namespace
{
// View-space normal (xy stereographic) and linear depth (two bytes).
const char kDepthNormalTexture[] = R"P(Shader "Hidden/Camera-DepthNormalTexture" {
SubShader {
    Tags { "RenderType" = "Opaque" }
    Pass {
        Cull Back ZWrite On ZTest LEqual
        Program "vp" { SubProgram "gles " { "!!GLES
#ifdef VERTEX
varying vec4 nz;
uniform mat4 glstate_matrix_mvp;
uniform mat4 _Object2World;
uniform mat4 orvex_MatrixV;
uniform vec4 _ProjectionParams;
attribute vec4 _glesVertex;
attribute vec3 _glesNormal;
void main() {
  gl_Position = glstate_matrix_mvp * _glesVertex;
  vec4 view = orvex_MatrixV * (_Object2World * _glesVertex);
  nz.xyz = normalize((orvex_MatrixV * (_Object2World * vec4(_glesNormal, 0.0))).xyz);
  nz.w = -view.z * _ProjectionParams.w;
}
#endif
#ifdef FRAGMENT
precision highp float;
varying vec4 nz;
void main() {
  vec3 n = normalize(nz.xyz);
  vec2 e = n.xy / (n.z + 1.0) / 1.7777 * 0.5 + 0.5;
  float d = clamp(nz.w, 0.0, 0.9999);
  vec2 dz = fract(vec2(1.0, 255.0) * d);
  dz.x -= dz.y / 255.0;
  gl_FragColor = vec4(e, dz);
}
#endif
" } SubProgram "gles3 " { "!!GLES3
#ifdef VERTEX
varying vec4 nz;
uniform mat4 glstate_matrix_mvp;
uniform mat4 _Object2World;
uniform mat4 orvex_MatrixV;
uniform vec4 _ProjectionParams;
attribute vec4 _glesVertex;
attribute vec3 _glesNormal;
void main() {
  gl_Position = glstate_matrix_mvp * _glesVertex;
  vec4 view = orvex_MatrixV * (_Object2World * _glesVertex);
  nz.xyz = normalize((orvex_MatrixV * (_Object2World * vec4(_glesNormal, 0.0))).xyz);
  nz.w = -view.z * _ProjectionParams.w;
}
#endif
#ifdef FRAGMENT
precision highp float;
varying vec4 nz;
void main() {
  vec3 n = normalize(nz.xyz);
  vec2 e = n.xy / (n.z + 1.0) / 1.7777 * 0.5 + 0.5;
  float d = clamp(nz.w, 0.0, 0.9999);
  vec2 dz = fract(vec2(1.0, 255.0) * d);
  dz.x -= dz.y / 255.0;
  gl_FragColor = vec4(e, dz);
}
#endif
" } }
    }
}
Fallback Off
})P";

// The normals buffer and the scene depth in the depth-normals encoding.
const char kCombineDepthNormals[] = R"P(Shader "Hidden/Internal-CombineDepthNormals" {
SubShader {
    Pass {
        Cull Off ZWrite Off ZTest Always
        Program "vp" { SubProgram "gles " { "!!GLES
#ifdef VERTEX
varying vec2 uv;
uniform mat4 glstate_matrix_mvp;
attribute vec4 _glesVertex;
attribute vec4 _glesMultiTexCoord0;
void main() {
  gl_Position = glstate_matrix_mvp * _glesVertex;
  uv = _glesMultiTexCoord0.xy;
}
#endif
#ifdef FRAGMENT
precision highp float;
varying vec2 uv;
uniform sampler2D _CameraNormalsTexture;
uniform sampler2D _CameraDepthTexture;
uniform vec4 _ZBufferParams;
void main() {
  vec3 n = texture2D(_CameraNormalsTexture, uv).xyz * 2.0 - 1.0;
  float d = 1.0 / (_ZBufferParams.x * texture2D(_CameraDepthTexture, uv).r + _ZBufferParams.y);
  vec2 e = n.xy / (n.z + 1.0) / 1.7777 * 0.5 + 0.5;
  vec2 dz = fract(vec2(1.0, 255.0) * clamp(d, 0.0, 0.9999));
  dz.x -= dz.y / 255.0;
  gl_FragColor = vec4(e, dz);
}
#endif
" } SubProgram "gles3 " { "!!GLES3
#ifdef VERTEX
varying vec2 uv;
uniform mat4 glstate_matrix_mvp;
attribute vec4 _glesVertex;
attribute vec4 _glesMultiTexCoord0;
void main() {
  gl_Position = glstate_matrix_mvp * _glesVertex;
  uv = _glesMultiTexCoord0.xy;
}
#endif
#ifdef FRAGMENT
precision highp float;
varying vec2 uv;
uniform sampler2D _CameraNormalsTexture;
uniform sampler2D _CameraDepthTexture;
uniform vec4 _ZBufferParams;
void main() {
  vec3 n = texture2D(_CameraNormalsTexture, uv).xyz * 2.0 - 1.0;
  float d = 1.0 / (_ZBufferParams.x * texture2D(_CameraDepthTexture, uv).r + _ZBufferParams.y);
  vec2 e = n.xy / (n.z + 1.0) / 1.7777 * 0.5 + 0.5;
  vec2 dz = fract(vec2(1.0, 255.0) * clamp(d, 0.0, 0.9999));
  dz.x -= dz.y / 255.0;
  gl_FragColor = vec4(e, dz);
}
#endif
" } }
    }
}
Fallback Off
})P";
}

// One light of either deferred path: the pixel's view-space position from
// the depth along its ray, its view-space normal, the light's diffuse term
// with a smooth range fade (point and spot; a spot light's cone is its
// volume's).
#define ORVEX_LIGHT_PROGRAM(NORMALS, OUTPUT)                                                               \
    "Program \"vp\" { SubProgram \"gles \" { \"!!GLES\n" ORVEX_LIGHT_BODY(NORMALS, OUTPUT) "\" } "           \
    "SubProgram \"gles3 \" { \"!!GLES3\n" ORVEX_LIGHT_BODY(NORMALS, OUTPUT) "\" } }"
#define ORVEX_LIGHT_BODY(NORMALS, OUTPUT)                                                                  \
    "#ifdef VERTEX\n"                                                                                     \
    "varying vec3 ray;\n"                                                                                 \
    "uniform mat4 glstate_matrix_mvp;\n"                                                                  \
    "uniform mat4 _Object2World;\n"                                                                       \
    "uniform mat4 _WorldToCamera;\n"                                                                      \
    "uniform float _LightAsQuad;\n"                                                                       \
    "attribute vec4 _glesVertex;\n"                                                                       \
    "attribute vec4 _glesMultiTexCoord0;\n"                                                               \
    "void main() {\n"                                                                                     \
    "  gl_Position = glstate_matrix_mvp * _glesVertex;\n"                                                 \
    "  vec3 view = (_WorldToCamera * (_Object2World * _glesVertex)).xyz;\n"                               \
    "  vec3 quad = vec3(_glesMultiTexCoord0.xy, -_glesMultiTexCoord0.z);\n"                               \
    "  ray = mix(view, quad, _LightAsQuad);\n"                                                            \
    "}\n"                                                                                                 \
    "#endif\n"                                                                                            \
    "#ifdef FRAGMENT\n"                                                                                   \
    "precision highp float;\n"                                                                            \
    "varying vec3 ray;\n"                                                                                 \
    "uniform sampler2D _CameraDepthTexture;\n"                                                            \
    "uniform sampler2D " NORMALS ";\n"                                                                    \
    "uniform vec4 _ZBufferParams;\n"                                                                      \
    "uniform vec4 _ProjectionParams;\n"                                                                   \
    "uniform vec4 _ScreenParams;\n"                                                                       \
    "uniform mat4 _WorldToCamera;\n"                                                                      \
    "uniform vec4 _LightPos;\n"                                                                           \
    "uniform vec4 _LightDir;\n"                                                                           \
    "uniform vec4 _LightColor;\n"                                                                         \
    "uniform float _LightAsQuad;\n"                                                                       \
    "uniform sampler2D _CameraGBufferTexture0;\n"                                                         \
    "uniform float _DstBlend;\n"                                                                          \
    "void main() {\n"                                                                                     \
    "  vec2 uv = gl_FragCoord.xy / _ScreenParams.xy;\n"                                                   \
    "  float depth = 1.0 / (_ZBufferParams.x * texture2D(_CameraDepthTexture, uv).r + _ZBufferParams.y);\n" \
    "  vec3 pos = ray * (_ProjectionParams.z / -ray.z) * depth;\n"                                        \
    "  vec3 n = normalize(texture2D(" NORMALS ", uv).xyz * 2.0 - 1.0);\n"                                 \
    "  vec3 lightPos = (_WorldToCamera * vec4(_LightPos.xyz, 1.0)).xyz;\n"                                \
    "  vec3 dir = normalize((_WorldToCamera * vec4(_LightDir.xyz, 0.0)).xyz);\n"                          \
    "  vec3 toLight = lightPos - pos;\n"                                                                  \
    "  float fade = clamp(1.0 - dot(toLight, toLight) * _LightPos.w, 0.0, 1.0);\n"                        \
    "  vec3 l = normalize(toLight);\n"                                                                    \
    "  if (_LightPos.w == 0.0) { l = -dir; fade = 1.0; }\n"                                               \
    "  vec3 light = _LightColor.rgb * max(0.0, dot(n, l)) * fade;\n"                                      \
    OUTPUT                                                                                                \
    "}\n"                                                                                                 \
    "#endif\n"

// The final copy of deferred shading: the lighting target decoded.
#define ORVEX_COPY_BODY                                                                                    \
    "#ifdef VERTEX\n"                                                                                     \
    "varying vec2 uv;\n"                                                                                  \
    "uniform mat4 glstate_matrix_mvp;\n"                                                                  \
    "attribute vec4 _glesVertex;\n"                                                                       \
    "attribute vec4 _glesMultiTexCoord0;\n"                                                               \
    "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; uv = _glesMultiTexCoord0.xy; }\n"      \
    "#endif\n"                                                                                            \
    "#ifdef FRAGMENT\n"                                                                                   \
    "precision highp float;\n"                                                                            \
    "varying vec2 uv;\n"                                                                                  \
    "uniform sampler2D _LightBuffer;\n"                                                                   \
    "void main() { gl_FragColor = -log2(max(texture2D(_LightBuffer, uv), vec4(1.0 / 65536.0))); }\n"      \
    "#endif\n"

namespace
{
// The two passes differ in how lights add up in the target. Pass 0 writes exp2(-light) and
// multiplies it into what is there, so exponents add: lights of 1 and 2 give 0.5 * 0.25 = 0.125,
// which is exp2(-3). The target has to start at 1 for this, since a product that starts at 0 stays
// 0. Pass 1 writes the light itself and sums it. The alpha of 0 leaves the target's alpha alone in
// both: it becomes a factor of 1 in pass 0 and a term of 0 in pass 1. Code that picks a pass by
// number relies on this order.
const char kPrePassLighting[] =
    "Shader \"Hidden/Internal-PrePassLighting\" {\n"
    "SubShader {\n"
    "    Pass { ZWrite Off Blend DstColor Zero\n" ORVEX_LIGHT_PROGRAM(
        "_CameraNormalsTexture", "  gl_FragColor = exp2(-vec4(light, 0.0));\n") " }\n"
    "    Pass { ZWrite Off Blend One One\n" ORVEX_LIGHT_PROGRAM(
        "_CameraNormalsTexture", "  gl_FragColor = vec4(light, 0.0);\n") " }\n"
    "}\n"
    "Fallback Off\n"
    "}";

// _SrcBlend and _DstBlend set the blend state of pass 0, and _DstBlend is also read as a uniform
// to choose the output, so the two must be set together. Above 0.5, as with the default of 1, the
// pass writes albedo * light for a sum. Otherwise it writes exp2 of the negated value, which needs
// a multiplying blend (DstColor, Zero), as in the pre-pass shader. Unlike there, the albedo is
// applied here, per light, so the target holds finished colour and not bare light.
const char kDeferredShading[] =
    "Shader \"Hidden/Internal-DeferredShading\" {\n"
    "Properties { _SrcBlend (\"\", Float) = 1 _DstBlend (\"\", Float) = 1 }\n"
    "SubShader {\n"
    "    Pass { ZWrite Off Blend [_SrcBlend] [_DstBlend]\n" ORVEX_LIGHT_PROGRAM(
        "_CameraGBufferTexture2",
        "  vec3 albedo = texture2D(_CameraGBufferTexture0, uv).rgb;\n"
        "  gl_FragColor = _DstBlend > 0.5 ? vec4(albedo * light, 0.0) : exp2(-vec4(albedo * light, 0.0));\n") " }\n"
    "    Pass { ZWrite Off ZTest Always Cull Off\n"
    "        Stencil { Ref 128 ReadMask 128 Comp Equal Pass Keep }\n"
    "        Program \"vp\" { SubProgram \"gles \" { \"!!GLES\n" ORVEX_COPY_BODY "\" } "
    "SubProgram \"gles3 \" { \"!!GLES3\n" ORVEX_COPY_BODY "\" } } }\n"
    "}\n"
    "Fallback Off\n"
    "}";

// The screen-space collection of a directional light's cascaded map: each
// pixel's position from the camera depth along its corner ray, its cascade
// (the split spheres when they are set, else the view depth against the
// splits), one comparison (in the "PCF_5x5" subshader nine filtered ones,
// 1.5 texels apart, which together reach over the 5 x 5 texels around it),
// the light's strength and the distance fade.
#define ORVEX_COLLECT_SHADOWS(TAGS, TAPS) \
    "SubShader { " TAGS " Pass { ZWrite Off ZTest Always Cull Off\n" \
    "Program \"vp\" { SubProgram \"gles3 \" { \"!!GLES3\n" \
    "#version 300 es\n" \
    "#ifdef VERTEX\n" \
    "uniform mat4 glstate_matrix_mvp;\n" \
    "in vec4 _glesVertex;\n" \
    "in vec3 _glesNormal;\n" \
    "in vec4 _glesMultiTexCoord0;\n" \
    "out vec2 uv;\n" \
    "out vec3 ray;\n" \
    "void main() {\n" \
    "  gl_Position = glstate_matrix_mvp * _glesVertex;\n" \
    "  uv = _glesMultiTexCoord0.xy;\n" \
    "  ray = _glesNormal;\n" \
    "}\n" \
    "#endif\n" \
    "#ifdef FRAGMENT\n" \
    "precision highp float;\n" \
    "precision highp sampler2DShadow;\n" \
    "in vec2 uv;\n" \
    "in vec3 ray;\n" \
    "uniform sampler2D _CameraDepthTexture;\n" \
    "uniform sampler2DShadow _ShadowMapTexture;\n" \
    "uniform vec4 _ZBufferParams;\n" \
    "uniform mat4 _CameraToWorld;\n" \
    "uniform mat4 _World2Shadow;\n" \
    "uniform mat4 _World2Shadow1;\n" \
    "uniform mat4 _World2Shadow2;\n" \
    "uniform mat4 _World2Shadow3;\n" \
    "uniform vec4 _LightSplitsNear;\n" \
    "uniform vec4 _LightSplitsFar;\n" \
    "uniform vec4 orvex_ShadowSplitSpheres[4];\n" \
    "uniform vec4 orvex_ShadowSplitSqRadii;\n" \
    "uniform vec4 _LightShadowData;\n" \
    "out vec4 color;\n" \
    "float Sample(vec3 c) {\n" TAPS "}\n" \
    "void main() {\n" \
    "  float depth = 1.0 / (_ZBufferParams.x * texture(_CameraDepthTexture, uv).r + _ZBufferParams.y);\n" \
    "  vec3 view = ray * depth;\n" \
    "  vec4 world = _CameraToWorld * vec4(view, 1.0);\n" \
    "  vec4 weights;\n" \
    "  if (orvex_ShadowSplitSqRadii.x > 0.0) {\n" \
    "    vec4 d;\n" \
    "    for (int i = 0; i < 4; ++i) {\n" \
    "      vec3 t = world.xyz - orvex_ShadowSplitSpheres[i].xyz;\n" \
    "      d[i] = dot(t, t);\n" \
    "    }\n" \
    "    weights = vec4(lessThan(d, orvex_ShadowSplitSqRadii));\n" \
    "    weights.yzw = clamp(weights.yzw - weights.xyz, 0.0, 1.0);\n" \
    "  } else {\n" \
    "    weights = vec4(greaterThanEqual(vec4(view.z), _LightSplitsNear)) * vec4(lessThan(vec4(view.z), _LightSplitsFar));\n" \
    "  }\n" \
    "  vec4 c = (_World2Shadow * world) * weights.x + (_World2Shadow1 * world) * weights.y +\n" \
    "           (_World2Shadow2 * world) * weights.z + (_World2Shadow3 * world) * weights.w;\n" \
    "  float lit = dot(weights, vec4(1.0)) > 0.0 ? Sample(c.xyz) : 1.0;\n" \
    "  float shadow = mix(_LightShadowData.x, 1.0, lit);\n" \
    "  float fade = clamp(view.z * _LightShadowData.z + _LightShadowData.w, 0.0, 1.0);\n" \
    "  color = vec4(clamp(shadow + fade, 0.0, 1.0));\n" \
    "}\n" \
    "#endif\n" \
    "\" } } } }\n"

// The first argument of the macro is the subshader's tags, the second the body of Sample(), which
// must return a value from 0 (shadowed) to 1 (lit). The plain subshader makes one comparison. The
// other averages nine, at offsets of -1.5, 0 and 1.5 texels on each axis, with the texel size
// taken from the bound map so that it follows the map's resolution. If six comparisons return 1
// and three return 0, the result is 6 / 9, about 0.67. The shadow sampler needs ES 3, which is why
// there is only a "gles3" program.
const char kCollectShadows[] = "Shader \"Hidden/Internal-PrePassCollectShadows\" {\n"
    "Properties { _ShadowMapTexture (\"\", any) = \"\" {} }\n"
    ORVEX_COLLECT_SHADOWS("", "  return texture(_ShadowMapTexture, c);\n")
    ORVEX_COLLECT_SHADOWS("Tags { \"ShadowmapFilter\" = \"PCF_5x5\" }",
        "  vec2 texel = 1.0 / vec2(textureSize(_ShadowMapTexture, 0));\n"
        "  float sum = 0.0;\n"
        "  for (int y = -1; y <= 1; ++y)\n"
        "    for (int x = -1; x <= 1; ++x)\n"
        "      sum += texture(_ShadowMapTexture, vec3(c.xy + vec2(float(x), float(y)) * 1.5 * texel, c.z));\n"
        "  return sum / 9.0;\n")
    "Fallback Off\n"
    "}\n";
#undef ORVEX_COLLECT_SHADOWS
}

// The depth is split over two channels: z holds d in whole steps of 1/255 and w the remainder, so
// z + w / 255 restores it. For d = 0.5, fract gives 0.5 and fract(127.5) = 0.5; z becomes 0.5 -
// 0.5 / 255, about 0.498. The clamp to 0.9999 matters because fract(1.0) is 0, which would turn
// the farthest depth into the nearest. A normal facing the camera, (0, 0, 1), is stored as (0.5,
// 0.5), and (1, 0, 0) as about (0.78, 0.5).
const char* GetDepthNormalTextureShaderText()
{
    return kDepthNormalTexture;
}

// Uses the same encoding as the replacement shader, so a reader can decode either result alike; a
// change to the constants or the clamp has to be made in both texts, and in the ES 2 and ES 3 copy
// of each. The input differs: normals are expanded from 0..1 to -1..1, and the depth buffer value
// is made linear through _ZBufferParams.
const char* GetCombineDepthNormalsShaderText()
{
    return kCombineDepthNormals;
}

// With split spheres, the subtraction keeps just the first sphere that holds the pixel: inside the
// last three, the weights (0, 1, 1, 1) become (0, 1, 0, 0). This relies on the spheres being
// ordered from the smallest cascade up. Without them, near is inclusive and far exclusive, so a
// depth on a border falls in one cascade. A pixel in no cascade counts as lit and skips the map.
// _LightShadowData.x is the brightness of full shadow: at 0.3, a half-lit pixel gets 0.65, and the
// distance fade is added on top until it reaches 1.
const char* GetCollectShadowsShaderText()
{
    return kCollectShadows;
}

// The range fade is 1 - distance² * _LightPos.w, clamped: with w = 0.01, a pixel 5 units away gets
// 0.75 and one 10 units away gets 0. A w of exactly 0 selects the directional case, where the
// reversed light direction replaces the vector to the light and the fade is 1.
const char* GetPrePassLightingShaderText()
{
    return kPrePassLighting;
}

const char* GetDeferredShadingShaderText()
{
    return kDeferredShading;
}

// The overlays' shaders: fixed function, so that every device runs them.
// GUI textures: texture times twice the vertex colour (alpha too), blended
// over the picture. Flares add the global "_FlareTexture" tinted by the
// vertex colour (no property of their own hides the global); halos add the
// vertex colour times the alpha of "_HaloFalloff" (the built-in halo
// texture, a disc bright at its centre; white without one).
const char* GetGUITextureShaderText()
{
    // Because of the doubling, a vertex colour of 0.5 shows the texture unchanged and an alpha of
    // 0.25 blends an opaque texel at half strength. ZTest Always with ZWrite Off draws over the
    // scene whatever its depth and leaves that depth as it was.
    return "Shader \"Hidden/Internal-GUITexture\" {\n"
           "  Properties { _MainTex (\"Texture\", 2D) = \"white\" {} }\n"
           "  SubShader {\n"
           "    Tags { \"ForceSupported\" = \"True\" }\n"
           "    Pass { Lighting Off Cull Off ZTest Always ZWrite Off Fog { Mode Off }\n"
           "      Blend SrcAlpha OneMinusSrcAlpha\n"
           "      BindChannels { Bind \"vertex\", vertex Bind \"color\", color Bind \"texcoord\", texcoord0 }\n"
           "      SetTexture [_MainTex] { combine texture * primary double, texture * primary double } }\n"
           "  }\n"
           "  Fallback Off\n"
           "}\n";
}

// Blend One One makes the result independent of the order in which flares are drawn, up to the
// target's clamping, and black texels add nothing. The depth test is off, so geometry does not
// hide a flare here; whoever draws it has to decide on visibility. ColorMask RGB keeps the
// target's alpha.
const char* GetFlareShaderText()
{
    return "Shader \"Hidden/Internal-Flare\" {\n"
           "  SubShader {\n"
           "    Tags { \"Queue\" = \"Overlay\" \"ForceSupported\" = \"True\" }\n"
           "    Pass { Lighting Off Cull Off ZTest Always ZWrite Off Fog { Mode Off } ColorMask RGB\n"
           "      Blend One One\n"
           "      BindChannels { Bind \"vertex\", vertex Bind \"color\", color Bind \"texcoord\", texcoord0 }\n"
           "      SetTexture [_FlareTexture] { combine texture * primary, texture * primary } }\n"
           "  }\n"
           "  Fallback Off\n"
           "}\n";
}

// The blend is a soft add, source * (1 - target) + target: 0.5 over 0.6 gives 0.8, so overlapping
// halos approach white without passing it. No ZTest is given, so the default LEqual applies and
// nearer geometry hides a halo, unlike a flare. Only the falloff's alpha shapes the disc; its
// colour channels are not used.
const char* GetHaloShaderText()
{
    return "Shader \"Hidden/Internal-Halo\" {\n"
           "  Properties { _HaloFalloff (\"Falloff\", 2D) = \"white\" {} }\n"
           "  SubShader {\n"
           "    Tags { \"Queue\" = \"Transparent\" \"ForceSupported\" = \"True\" }\n"
           "    Pass { Lighting Off Cull Off ZWrite Off Fog { Mode Off } ColorMask RGB\n"
           "      Blend OneMinusDstColor One\n"
           "      BindChannels { Bind \"vertex\", vertex Bind \"color\", color Bind \"texcoord\", texcoord0 }\n"
           "      SetTexture [_HaloFalloff] { combine primary * texture alpha, primary * texture alpha } }\n"
           "  }\n"
           "  Fallback Off\n"
           "}\n";
}

// With Lighting On, "primary" is the lit vertex colour built from _Color, not the mesh's own
// colours. Double applies to the colour alone: lighting of 0.5 on a texel of 0.8 gives 0.8, and
// brighter results clamp at 1. The pass sets no culling, depth or blend state, so it draws as an
// opaque surface with the defaults.
const char* GetDiffuseShaderText()
{
    return "Shader \"Legacy Shaders/Diffuse\" {\n"
           "  Properties { _Color (\"Main Color\", Color) = (1,1,1,1) _MainTex (\"Base (RGB)\", 2D) = \"white\" {} }\n"
           "  SubShader {\n"
           "    Pass { Material { Diffuse [_Color] Ambient [_Color] } Lighting On\n"
           "      SetTexture [_MainTex] { Combine texture * primary Double, texture * primary } }\n"
           "  }\n"
           "  Fallback Off\n"
           "}\n";
}
