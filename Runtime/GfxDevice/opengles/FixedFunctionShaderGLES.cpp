// The GLSL texts of the fixed-function emulation: lights, material, fog and
// texture coordinates in the vertex shader; texture combiners, fog and the
// alpha test in the fragment shader. Fixed fragments appended to one string.

#include <algorithm>
#include <string>

#include "Runtime/GfxDevice/FixedFunctionCombiners.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/FixedFunctionGLES.h"

namespace
{
// The four name tables run in parallel: entry i of each belongs to light i. The uniform
// declarations and the assignments in main both take their names from here, so whoever sets the
// uniforms must use the same spelling.
const char* const kFFPLightColorNames[8] = {"_glesLightColor0", "_glesLightColor1", "_glesLightColor2",
                                            "_glesLightColor3", "_glesLightColor4", "_glesLightColor5",
                                            "_glesLightColor6", "_glesLightColor7"};
const char* const kFFPLightPositionNames[8] = {
    "orvex_LightPosition0", "orvex_LightPosition1", "orvex_LightPosition2", "orvex_LightPosition3",
    "orvex_LightPosition4", "orvex_LightPosition5", "orvex_LightPosition6", "orvex_LightPosition7"};
const char* const kFFPSpotDirectionNames[8] = {
    "orvex_SpotDirection0", "orvex_SpotDirection1", "orvex_SpotDirection2", "orvex_SpotDirection3",
    "orvex_SpotDirection4", "orvex_SpotDirection5", "orvex_SpotDirection6", "orvex_SpotDirection7"};
const char* const kFFPLightAttenNames[8] = {"orvex_LightAtten0", "orvex_LightAtten1", "orvex_LightAtten2",
                                            "orvex_LightAtten3", "orvex_LightAtten4", "orvex_LightAtten5",
                                            "orvex_LightAtten6", "orvex_LightAtten7"};
const char kFFPMatrixMVP[] = "glstate_matrix_mvp";
const char kFFPMatrixModelView[] = "glstate_matrix_modelview0";
const char kFFPLightModelAmbient[] = "glstate_lightmodel_ambient";
const char kFFPTransformBlock[] = "_ffTransform";

// Both generators loop up to this clamped count, which keeps the texture coordinates written by
// the vertex shader in step with those read by the fragment shader.
int FFPUnitCount(const FFPKey& key)
{
    return std::min<int>(key.textureUnitCount, FFPKey::kMaxUnits);
}

// One bit per unit: with cubeUnits equal to 5, units 0 and 2 are cube maps and unit 1 is 2D. The
// answer decides whether v_texCoord is a vec3 or a vec2, so both shaders must use it.
bool FFPIsCube(const FFPKey& key, int unit)
{
    return (key.cubeUnits & (1u << unit)) != 0;
}

// These names have to match the fragment shader's declarations: _glesTextureEnvColor is declared
// there with the unit number appended, and v_color is the interpolated vertex colour.
const CombinerLanguage kFFPCombinerLanguage = {{"vec4", "vec3", "float"}, "_glesTextureEnvColor", "v_color"};
}

// Appends declarations before the helpers and main that use them. The uniform buffer capability is
// read besides the key, so one key can give different texts on devices that differ in it.
std::string GenerateFFPVertexShader(const FFPKey& key, int version)
{
    const bool es3 = version > 299;
    const char* const attribute = es3 ? "in " : "attribute ";
    const char* const varying = es3 ? "out " : "varying ";
    const bool lighting = (key.flags & FFPKey::kFlagLighting) != 0;
    // Spot and point lights need the eye-space position. The key may set kFlagAllDirectional only
    // if every active light has type 1; otherwise main would pass on an eyePosition it never
    // declared.
    const bool eyePosition = lighting && key.lightCount != 0 && (key.flags & FFPKey::kFlagAllDirectional) == 0;
    const int units = FFPUnitCount(key);
    std::string text;
    text.reserve(4096);
    // GLSL ES 3 accepts the version directive only on the first line, so nothing may be appended
    // before it. A text without the directive is read as GLSL ES 1.00.
    if (es3)
        text += "#version " + std::to_string(version) + " es\n";

    const bool block = GetGraphicsCaps().gles.useUniformBuffers;
    // Block members need no uniform keyword of their own. The block has no instance name, so main
    // can use the matrices under their plain names in both forms.
    const char* const matrixQualifier = block ? " " : "uniform ";
    if (block)
    {
        text += "uniform ";
        text += kFFPTransformBlock;
        text += " {\n";
    }
    text += "    ";
    text += matrixQualifier;
    text += "highp mat4 ";
    text += kFFPMatrixMVP;
    text += ";\n";
    if (eyePosition)
    {
        text += "    ";
        text += matrixQualifier;
        text += "highp mat4 ";
        text += kFFPMatrixModelView;
        text += ";\n";
    }
    if (block)
        text += "};\n";
    text += attribute;
    text += "highp vec4 _glesVertex;\n";
    text += attribute;
    text += "mediump vec3 _glesNormal;\n";
    if ((key.flags & FFPKey::kFlagNoVertexColor) != 0)
        text += "uniform lowp vec4 _glesFFColor;\n";
    else
    {
        text += attribute;
        text += "lowp vec4 _glesColor;\n";
    }
    text += varying;
    text += "lowp vec4 v_color;\n";
    if (key.fogMode > 0)
    {
        text += "uniform highp vec4 _glesFogParams;\n";
        text += "uniform lowp vec4 _glesFogColor;\n";
        text += varying;
        text += "lowp vec4 _glesFogColorPreMul;\n";
        text += varying;
        text += "lowp vec4 _glesFogVar;\n";
    }
    // Types and names must agree with the fragment shader's declarations, or the program does not
    // link.
    for (int i = 0; i < units; ++i)
    {
        const std::string n = std::to_string(i);
        text += attribute;
        text += "mediump vec4 _glesMultiTexCoord" + n + ";\n";
        text += "uniform highp vec4 _glesTextureST" + n + ";\n";
        text += varying;
        text += FFPIsCube(key, i) ? "highp vec3 v_texCoord" + n + ";\n" : "mediump vec2 v_texCoord" + n + ";\n";
    }

    // These are GLSL expressions pasted as text. diffuseSource is used in main and also inside
    // computeLighting, so the helper's parameter must be called vertexColor, just like the local
    // in main.
    const char* const ambientSource =
        (key.flags & FFPKey::kFlagColorMaterialAD) != 0 ? "vertexColor" : "_glesFrontMaterial.ambient";
    const char* const diffuseSource =
        (key.flags & FFPKey::kFlagColorMaterialAD) != 0 ? "vertexColor" : "_glesFrontMaterial.diffuse";
    const char* const emissionSource =
        (key.flags & FFPKey::kFlagColorMaterialEmission) != 0 ? "vertexColor" : "_glesFrontMaterial.emission";

    if (lighting)
    {
        text += "struct LightModelParameters {\n"
                "    vec4 ambient;\n"
                "};\n"
                "struct MaterialParameters {\n"
                "    vec4 emission;\n"
                "    vec4 ambient;\n"
                "    vec4 diffuse;\n"
                "    vec4 specular;\n"
                "    float shininess;\n"
                "};\n"
                "uniform LightModelParameters _glesLightModel;\n"
                "uniform MaterialParameters _glesFrontMaterial;\n";
        if (key.lightCount != 0)
        {
            text += "struct LightSourceParameters {\n"
                    "    vec4 diffuse;\n"
                    "    vec4 position;\n"
                    "    vec3 spotDirection;\n"
                    "    vec4 atten;\n"
                    "};\n";
            text += "uniform vec4 ";
            text += kFFPLightModelAmbient;
            text += ";\n";
            for (int i = 0; i < 8; ++i)
                for (const char* name : {kFFPLightColorNames[i], kFFPLightPositionNames[i],
                                         kFFPSpotDirectionNames[i], kFFPLightAttenNames[i]})
                {
                    text += "uniform vec4 ";
                    text += name;
                    text += ";\n";
                }
            text += "uniform mat3 _glesNormalMatrix;\n";
            // Handles homogeneous points without a division: with w of 1 on both sides it is plain
            // to minus from, so (1,0,0,1) and (4,0,0,1) give (3,0,0).
            text += "\nvec3 direction(vec4 from, vec4 to)\n"
                    "{\n"
                    "    return (to.xyz * from.w - from.xyz * to.w);\n"
                    "}\n";
            // Expects unit-length dirToLight and eyeNormal, otherwise the dot product is not a
            // cosine. The sum is returned unclamped; the three light helpers clamp it.
            text += "\nvec3 computeLighting(LightSourceParameters light, vec3 dirToLight, vec3 eyeNormal, vec4 "
                    "vertexColor)\n"
                    "{\n"
                    "    float NdotL = max(dot(eyeNormal, dirToLight), 0.0);\n"
                    "    vec3 color = NdotL * ";
            text += diffuseSource;
            text += ".rgb * light.diffuse.rgb;\n";
            // The half vector assumes a viewer along +z in eye space for each vertex, so no eye
            // position is needed. The NdotL test keeps highlights off surfaces that face away from
            // the light.
            if ((key.flags & FFPKey::kFlagSpecular) != 0)
                text += "    if (NdotL > 0.0)\n"
                        "    {\n"
                        "        vec3 h = normalize(dirToLight + vec3(0.0, 0.0, 1.0));\n"
                        "\t\tfloat HdotN = max(dot(eyeNormal, h), 0.0);\n"
                        "        color += pow(HdotN, _glesFrontMaterial.shininess) * "
                        "_glesFrontMaterial.specular.rgb * light.diffuse.rgb;\n"
                        "    }\n";
            text += "    return color;\n"
                    "}\n";
            // Here position holds the direction towards the light. It is not normalised, so the
            // uniform must already have unit length.
            text += "\nvec3 computeDirLight(LightSourceParameters light, vec3 eyeNormal, vec4 vertexColor)\n"
                    "{\n"
                    "    vec3 dirToLight = light.position.xyz;\n"
                    "    return clamp(computeLighting(light, dirToLight, eyeNormal, vertexColor), 0.0, 1.0);\n"
                    "}\n";
            // Shared opening of the point and spot helpers. The squared distance is taken before
            // dirToLight is normalised, since afterwards it would be 1. With atten.z of 0.25 and a
            // distance of 2, att is 1 / (1 + 0.25 * 4) = 0.5.
            static const char kPositional[] = "    vec3 dirToLight = direction(eyePosition, light.position);\n"
                                               "    float distSqr = dot(dirToLight, dirToLight);\n"
                                               "    float att = 1.0 / (1.0 + light.atten.z * distSqr);\n"
                                               "    dirToLight *= inversesqrt(distSqr);\n";
            text += "\nvec3 computePointLight(LightSourceParameters light, vec4 eyePosition, vec3 eyeNormal, vec4 "
                    "vertexColor)\n"
                    "{\n";
            text += kPositional;
            text += "    return clamp(att * computeLighting(light, dirToLight, eyeNormal, vertexColor), 0.0, 1.0);\n"
                    "}\n";
            text += "\nvec3 computeSpotLight(LightSourceParameters light, vec4 eyePosition, vec3 eyeNormal, vec4 "
                    "vertexColor)\n"
                    "{\n";
            text += kPositional;
            // A linear ramp at the cone's edge: atten.x is the cosine where light begins and
            // atten.y the slope. With 0.5 and 4, a rho of 0.5 gives 0, 0.625 gives 0.5, and 0.75
            // or more gives full strength.
            text += "    float rho = max(dot(dirToLight, light.spotDirection), 0.0);\n"
                    "    float spotAtt = (rho - light.atten.x) * light.atten.y;\n"
                    "    spotAtt = clamp(spotAtt, 0.0, 1.0);\n"
                    "    return clamp(att * spotAtt * computeLighting(light, dirToLight, eyeNormal, vertexColor), "
                    "0.0, 1.0);\n"
                    "}\n";
        }
    }

    text += "\nvoid main()\n{\n    gl_Position = ";
    text += kFFPMatrixMVP;
    text += " * _glesVertex;\n    gl_PointSize = 1.0;\n";
    text += (key.flags & FFPKey::kFlagNoVertexColor) != 0 ? "    vec4 vertexColor = _glesFFColor;\n"
                                                           : "    vec4 vertexColor = _glesColor;\n";
    if (eyePosition)
    {
        text += "    highp vec4 eyePosition  = ";
        text += kFFPMatrixModelView;
        text += " * _glesVertex;\n";
    }
    for (int i = 0; i < units; ++i)
    {
        const std::string n = std::to_string(i);
        if (FFPIsCube(key, i))
            text += "    v_texCoord" + n + " = _glesMultiTexCoord" + n + ".xyz;\n";
        else
            text += "    v_texCoord" + n + " = _glesMultiTexCoord" + n + ".xy * _glesTextureST" + n +
                    ".xy + _glesTextureST" + n + ".zw;\n";
    }
    // Reads _patchFog, so the case must declare that local first. A factor of 1 means no fog;
    // alpha is then forced to 1 so that fog leaves transparency alone.
    static const char kExpFog[] = "    _glesFogVar = vec4(clamp (exp2(-_patchFog), 0.0, 1.0)); _glesFogVar.a = 1.0;\n";
    switch (key.fogMode)
    {
    // The scaled depth is squared before exp2: a product of 2 becomes 4 and gives a factor of
    // 1/16, where mode 2 would give 1/4.
    case 3:
        text += "    float _patchFog = _glesFogParams.x * gl_Position.z;\n"
                "    _patchFog = _patchFog * _patchFog;\n";
        text += kExpFog;
        break;
    case 2:
        text += "    float _patchFog = _glesFogParams.y * gl_Position.z;\n";
        text += kExpFog;
        break;
    // Linear fog with z as slope and w as offset: for z of -0.1 and w of 1.5 the factor is 1 up to
    // depth 5 and 0 from depth 15.
    case 1:
        text += "    _glesFogVar = vec4(clamp (_glesFogParams.z * gl_Position.z + _glesFogParams.w, 0.0, 1.0)); "
                "_glesFogVar.a = 1.0;\n";
        break;
    default: break;
    }
    // The fog's share is worked out per vertex, leaving one multiply and one add per fragment.
    // Since _glesFogVar.a is 1, the alpha of this term is 0.
    if (key.fogMode >= 1 && key.fogMode <= 3)
        text += "    _glesFogColorPreMul = _glesFogColor * (vec4(1.0)-_glesFogVar);\n";

    if (lighting)
    {
        text += "    vec3 color        = ";
        text += emissionSource;
        text += ".rgb + ";
        text += ambientSource;
        text += ".rgb * _glesLightModel.ambient.rgb;\n";
        if (key.lightCount != 0)
        {
            text += "    vec3 eyeNormal    = normalize(_glesNormalMatrix * _glesNormal);\n";
            // The name tables hold eight entries, so a larger lightCount is cut here instead of
            // reading past their ends.
            const int lights = std::min<int>(key.lightCount, 8);
            for (int i = 0; i < lights; ++i)
            {
                const std::string light = "light" + std::to_string(i);
                text += "    LightSourceParameters " + light + ";\n";
                text += "    " + light + ".diffuse = " + kFFPLightColorNames[i] + ";\n";
                text += "    " + light + ".position = " + kFFPLightPositionNames[i] + ";\n";
                text += "    " + light + ".spotDirection = " + kFFPSpotDirectionNames[i] + ".xyz;\n";
                text += "    " + light + ".atten = " + kFFPLightAttenNames[i] + ";\n";
                // Four bits per light, light 0 lowest. A lightTypes of 0x21 makes light 0
                // directional and light 1 a point light; 0 is a spot light, and values above 2
                // count as point lights too.
                const uint32_t type = (key.lightTypes >> (4 * i)) & 0xF;
                if (type == 0)
                    text += "    color += computeSpotLight(" + light + ", eyePosition, eyeNormal, vertexColor);\n";
                else if (type == 1)
                    text += "    color += computeDirLight(" + light + ", eyeNormal, vertexColor);\n";
                else
                    text += "    color += computePointLight(" + light + ", eyePosition, eyeNormal, vertexColor);\n";
            }
        }
        text += "    float alpha = ";
        text += diffuseSource;
        text += ".a;\n    v_color = vec4(color, alpha);\n";
    }
    else
        text += "    v_color = vertexColor;\n";
    text += "}\n";
    return text;
}

// Runs the combiners in unit order on a running colour, then fog, then the alpha test. Its inputs
// must come from a vertex shader generated for the same key and version.
std::string GenerateFFPFragmentShader(const FFPKey& key, int version)
{
    const bool es3 = version > 299;
    const char* const varying = es3 ? "in " : "varying ";
    const char* const output = es3 ? "_glesFragColor" : "gl_FragColor";
    // Functions 0 and 8 let each fragment pass, so neither the reference uniform nor a discard is
    // emitted for them.
    const bool alphaTest = key.alphaTest != 0 && key.alphaTest != 8;
    const int units = FFPUnitCount(key);
    std::string text;
    text.reserve(2048);
    if (es3)
        text += "#version " + std::to_string(version) + " es\n";
    text += varying;
    text += "lowp vec4 v_color;\n";
    if (alphaTest)
        text += "uniform lowp float _glesAlphaTestReference;\n";
    if (key.fogMode > 0)
    {
        text += varying;
        text += "lowp vec4 _glesFogColorPreMul;\n";
        text += varying;
        text += "lowp vec4 _glesFogVar;\n";
    }
    for (int i = 0; i < units; ++i)
    {
        const std::string n = std::to_string(i);
        text += varying;
        if (FFPIsCube(key, i))
            text += "highp vec3 v_texCoord" + n + ";\nuniform samplerCube u_sampler" + n + ";\n";
        else
            text += "mediump vec2 v_texCoord" + n + ";\nuniform sampler2D u_sampler" + n + ";\n";
        text += "uniform lowp vec4 _glesTextureEnvColor" + n + ";\n";
    }
    if (es3)
        text += "out lowp vec4 _glesFragColor;\n";
    text += "\nvoid main()\n{\n    lowp vec4 color = v_color;\n";
    for (int i = 0; i < units; ++i)
    {
        const std::string n = std::to_string(i);
        const char* const sample = es3 ? "texture" : FFPIsCube(key, i) ? "textureCube" : "texture2D";
        // The braces give each stage its own scope, so texture and prev can be declared again. In
        // ES 3 they also end the hiding of the built-in texture function by the local of that
        // name, so the next stage can call it.
        text += "    {\n        /* Combiner " + n + " */\n";
        text += std::string("        lowp vec4 texture = ") + sample + "(u_sampler" + n + ", v_texCoord" + n + ");\n";
        text += i == 0 ? "        lowp vec4 prev = v_color;\n" : "        lowp vec4 prev = color;\n";
        AppendCombinerStage(text, kFFPCombinerLanguage, i, key.colorCombiners[i], key.alphaCombiners[i]);
        text += "    }\n";
    }
    text += "    ";
    text += output;
    // A fog factor of 1 keeps the colour and 0 replaces it with the fog colour. The written alpha
    // stays color.a, because the factor's alpha is 1 and the added term's is 0.
    text += key.fogMode > 0 ? " = color * _glesFogVar + _glesFogColorPreMul;\n" : " = color;\n";
    // discard drops the fragment even after its output has been assigned, so the test can come
    // last.
    if (alphaTest)
    {
        if (key.alphaTest == 1)
            text += "        discard;\n";
        else
        {
            const char* comparison = nullptr;
            // These are the opposites of the pass conditions, since a true result discards.
            // Function 2 passes when alpha is less, hence >=: with a reference of 0.5, alpha 0.5
            // is dropped and 0.49 stays.
            switch (key.alphaTest)
            {
            case 2: comparison = ">="; break;
            case 3: comparison = "!="; break;
            case 4: comparison = ">"; break;
            case 5: comparison = "<="; break;
            case 6: comparison = "=="; break;
            case 7: comparison = "<"; break;
            default: break;
            }
            if (comparison != nullptr)
            {
                text += "    if (color.a ";
                text += comparison;
                text += "_glesAlphaTestReference)\n        discard;\n";
            }
        }
    }
    text += "}\n";
    return text;
}
