// Metal shading-language programs for passes without GPU programs, generated
// from the fixed-function key; the text is exact (tests compare it whole).
#include <string>

#include "Runtime/GfxDevice/FixedFunctionCombiners.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/Metal/FixedFunctionMetal.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/TexEnv.h"

namespace
{
// One row of a member table. The type and name are spelled into the generated Metal struct, and
// the builtin is the engine-side name whose value is stored at that member's offset.
struct FFMember
{
    const char* type;
    const char* name;
    const char* builtin;
};

// The vertex block's members after its three matrices, in order.
void FFGen_VertexMembers(void (*visit)(void*, const char* type, const char* name, const char* builtin, int offset),
                         void* context)
{
    // These three take 64 bytes each, so they fill offsets 0 to 191. FFGen_AddVertexParameter
    // relies on that boundary to tell matrices from vectors, so another matrix here means changing
    // its 192 as well.
    static const FFMember kHead[] = {
        {"float4x4", "mvp", "glstate_matrix_mvp"},
        {"float4x4", "mv", "glstate_matrix_modelview0"},
        {"float4x4", "normalMatrix", "_glesNormalMatrix"},
    };
    int offset = 0;
    for (const FFMember& m : kHead)
    {
        visit(context, m.type, m.name, m.builtin, offset);
        offset += 64;
    }
    // The names are built in these local buffers and overwritten on the next turn, so a visitor
    // may use the pointers only during its call. FFGen_AppendMember copies the text into its
    // string.
    char name[32], builtin[48];
    for (int i = 0; i < 4; ++i)
    {
        std::snprintf(name, sizeof(name), "textureST%d", i);
        std::snprintf(builtin, sizeof(builtin), "_glesTextureST%d", i);
        visit(context, "float4", name, builtin, offset);
        offset += 16;
    }
    // These nine vectors follow the four texture transforms and span offsets 256 to 399. Matrices
    // and float4 values need no padding between them in Metal, so the running offset equals the
    // real struct offset.
    static const FFMember kMiddle[] = {
        {"float4", "fogColor", "_glesFogColor"},
        {"float4", "fogParams", "_glesFogParams"},
        {"float4", "lightmodel_ambient", "glstate_lightmodel_ambient"},
        {"float4", "ff_color", "_glesFFColor"},
        {"float4", "mat_ambient", "_glesFrontMaterial.ambient"},
        {"float4", "mat_diffuse", "_glesFrontMaterial.diffuse"},
        {"float4", "mat_specular", "_glesFrontMaterial.specular"},
        {"float4", "mat_shininess", "_glesFrontMaterial.shininess"},
        {"float4", "mat_emission", "_glesFrontMaterial.emission"},
    };
    for (const FFMember& m : kMiddle)
    {
        visit(context, m.type, m.name, m.builtin, offset);
        offset += 16;
    }
    // Lights are laid out by property and not by light: all eight Diffuse values come first, then
    // all eight positions, and so on. Light i of group g sits at 400 + 128 * g + 16 * i, so
    // light2Position is at 560. The last member ends at 912, the block size given in
    // SetupFixedFunctionParametersMetal.
    static const char* const kLightNames[4][2] = {{"Diffuse", "_glesLightColor"},
                                                  {"Position", "orvex_LightPosition"},
                                                  {"SpotDirection", "orvex_SpotDirection"},
                                                  {"Atten", "orvex_LightAtten"}};
    for (const auto& group : kLightNames)
        for (int i = 0; i < 8; ++i)
        {
            std::snprintf(name, sizeof(name), "light%d%s", i, group[0]);
            std::snprintf(builtin, sizeof(builtin), "%s%d", group[1], i);
            visit(context, "float4", name, builtin, offset);
            offset += 16;
        }
}

// The fragment counterpart of FFGen_VertexMembers, with the same contract for visitors. Four
// environment colors fill offsets 0 to 63 and the alpha reference ends the block at 80 bytes.
void FFGen_FragmentMembers(void (*visit)(void*, const char* type, const char* name, const char* builtin, int offset),
                           void* context)
{
    char name[32], builtin[48];
    for (int i = 0; i < 4; ++i)
    {
        std::snprintf(name, sizeof(name), "textureEnvColor%d", i);
        std::snprintf(builtin, sizeof(builtin), "_glesTextureEnvColor%d", i);
        visit(context, "float4", name, builtin, 16 * i);
    }
    visit(context, "float4", "alphaTestReference", "_glesAlphaTestReference", 64);
}

// Visitor that writes the struct text. It ignores the offset, so the Metal struct matches the
// parameter table only because both come from the same walk in the same order.
void FFGen_AppendMember(void* context, const char* type, const char* name, const char*, int)
{
    std::string& s = *static_cast<std::string*>(context);
    s += "\t";
    s += type;
    s += "\t";
    s += name;
    s += ";\n";
}

// True when lighting takes every material color from the uniform block. The vertex color is then
// read nowhere, so FFGen_VertexPart leaves out both its attribute and the local vertexColor.
bool FFGen_LitWithoutColorMaterial(const FixedFunctionStateMetal& key)
{
    return (key.flags & (FixedFunctionStateMetal::kLighting | FixedFunctionStateMetal::kColorMaterialAmbientDiffuse |
                         FixedFunctionStateMetal::kColorMaterialEmission)) == FixedFunctionStateMetal::kLighting;
}

// Cube stages are sampled by a three-component direction, other stages by a two-component
// coordinate. The vertex input, vertex output and fragment input all ask here, which keeps their
// declarations in agreement.
const char* FFGen_CoordType(const FixedFunctionStateMetal& key, int stage)
{
    return (key.cubeStages & (1u << stage)) != 0 ? "float3" : "float2";
}

// Caps the count at four, the number of texture transforms and environment colors the uniform
// blocks hold.
int FFGen_StageCount(const FixedFunctionStateMetal& key)
{
    return key.stageCount < 4 ? key.stageCount : 4;
}

// The spellings passed to AppendCombinerStage. They have to match names generated elsewhere: the
// textureEnvColor members of the fragment block and the v_color field of the fragment input.
const CombinerLanguage kFFGenCombinerLanguage = {{"float4", "float3", "float"}, "mtl_u.textureEnvColor",
                                                 "mtl_i.v_color"};

// Appends the whole vertex program: structs, lighting functions if needed, the uniform block and
// the main function. Any key field read here must also be compared by FixedFunctionVertexLess, or
// two keys with different text would share one cached program.
void FFGen_VertexPart(std::string& s, const FixedFunctionStateMetal& key)
{
    const int stages = FFGen_StageCount(key);
    const bool litPlain = FFGen_LitWithoutColorMaterial(key);
    const uint8_t flags = key.flags;
    s += "struct ffpMtlVProgInput\n{\n\tfloat4\tpos [[attribute(0)]];\n";
    // Attribute numbers are packed, so an absent input leaves no gap. With a vertex color, no
    // normals, and textures in stages 0 and 2, color gets 1, texcoord0 gets 2 and texcoord2 gets
    // 3. The vertex layout used with the program must number its attributes the same way.
    int attribute = 1;
    if ((flags & FixedFunctionStateMetal::kNoVertexColor) == 0 && !litPlain)
        s += "\tfloat4 color [[attribute(" + std::to_string(attribute++) + ")]];\n";
    if ((flags & FixedFunctionStateMetal::kHasNormals) != 0)
        s += "\tfloat3 normal [[attribute(" + std::to_string(attribute++) + ")]];\n";
    for (int i = 0; i < stages; ++i)
        if (StageUsesTexture(key, i))
            s += std::string("\t") + FFGen_CoordType(key, i) + " texcoord" + std::to_string(i) + " [[attribute(" +
                 std::to_string(attribute++) + ")]];\n";
    // The fragment input repeats these fields, apart from position and point size, under the same
    // conditions. Metal links the two stages by these fields, so a change to a name or type here
    // must be made in FFGen_FragmentPart too.
    s += "};\nstruct ffpMtlVProgOutput\n{\n\tfloat4\tscreen_pos [[position]];\n\tfloat4\tv_color;\n";
    for (int i = 0; i < stages; ++i)
        if (StageUsesTexture(key, i))
            s += std::string("\t") + FFGen_CoordType(key, i) + " texcoord" + std::to_string(i) + ";\n";
    if (key.fogMode != 0)
        s += "    float4 fogColorPreMul;\n    float4 fogVar;\n";
    s += "\tfloat\tpoint_sz [[point_size]];\n};\n\n";
    s += "struct LightSourceParameters\n{\n\tfloat4\tdiffuse;\n\tfloat4\tposition;\n\tfloat4\tatten;\n"
         "\tfloat3\tspotDirection;\n};\nstruct MaterialParameters\n{\n\tfloat4\tdiffuse;\n\tfloat4\tspecular;\n"
         "\tfloat\tshininess;\n};\n\n";
    if ((flags & FixedFunctionStateMetal::kLighting) != 0)
    {
        s += "float3 direction(float4 from, float4 to);\n"
             "float3 computeLighting(LightSourceParameters light, float3 dirToLight, float3 eyeNormal, "
             "MaterialParameters mat);\n"
             "float3 computeDirLight(LightSourceParameters light, float3 eyeNormal, MaterialParameters mat);\n"
             "float3 computePointLight(LightSourceParameters light, float4 eyePosition, float3 eyeNormal, "
             "MaterialParameters mat);\n"
             "float3 computeSpotLight(LightSourceParameters light, float4 eyePosition, float3 eyeNormal, "
             "MaterialParameters mat);\n";
        // The homogeneous form serves any w. From (1, 2, 3, 1) to (1, 2, 8, 1) it gives (0, 0, 5),
        // and a target with w 0 gives its own xyz scaled by the source's w. The result isn't
        // normalized.
        s += "float3 direction(float4 from, float4 to)\n{\n\treturn (to.xyz * from.w - from.xyz * to.w);\n}\n\n";
        s += "float3 computeLighting(LightSourceParameters light, float3 dirToLight, float3 eyeNormal, "
             "MaterialParameters mat)\n{\n\tfloat NdotL = max(dot(eyeNormal, dirToLight), 0.0);\n"
             "\tfloat3 color = NdotL * mat.diffuse.rgb * light.diffuse.rgb;\n";
        // The half vector uses a fixed view direction of +z in eye space, so the highlight doesn't
        // depend on the vertex position. The NdotL test keeps highlights off surfaces facing away
        // from the light. The highlight is tinted by the light's diffuse color, as there is no
        // separate specular light color.
        if ((flags & FixedFunctionStateMetal::kSpecular) != 0)
            s += "\tif (NdotL > 0.0)\n\t{\n\t\tfloat3 h = normalize(dirToLight + float3(0.0, 0.0, 1.0));\n"
                 "\t\tfloat HdotN = max(dot(eyeNormal, h), 0.0);\n"
                 "\t\tcolor += pow(HdotN, mat.shininess) * mat.specular.rgb * light.diffuse.rgb;\n    }\n";
        s += "\treturn color;\n}\n\n";
        // The position's xyz is used as the direction to the light without normalizing, so it must
        // already have unit length.
        s += "float3 computeDirLight(LightSourceParameters light, float3 eyeNormal, MaterialParameters mat)\n{\n"
             "    float3 dirToLight = light.position.xyz;\n"
             "    return clamp(computeLighting(light, dirToLight, eyeNormal, mat), 0.0, 1.0);\n}\n\n";
        // Shared opening of the point and spot functions. The squared distance is taken before
        // dirToLight is normalized, because the attenuation needs it: at distance 5 with atten.z
        // 0.04 the factor is 1 / (1 + 0.04 * 25) = 0.5.
        static const char kPointHead[] = "    float3 dirToLight = direction(eyePosition, light.position);\n"
                                         "    float distSqr = dot(dirToLight, dirToLight);\n"
                                         "    float att = 1.0 / (1.0 + light.atten.z * distSqr);\n"
                                         "    dirToLight *= rsqrt(distSqr);\n";
        s += "float3 computePointLight(LightSourceParameters light, float4 eyePosition, float3 eyeNormal, "
             "MaterialParameters mat)\n{\n";
        s += kPointHead;
        s += "    return clamp(att * computeLighting(light, dirToLight, eyeNormal, mat), 0.0, 1.0);\n}\n\n";
        s += "float3 computeSpotLight(LightSourceParameters light, float4 eyePosition, float3 eyeNormal, "
             "MaterialParameters mat)\n{\n";
        s += kPointHead;
        // The cone falls off linearly in the cosine: atten.x is the cosine where light begins and
        // atten.y the slope. With 0.5 and 4, a rho of 0.6 gives 0.4, and 0.75 or more gives 1. As
        // spotDirection is compared with the direction to the light, it has to point back toward
        // the light. Each light's result is clamped on its own before it is added.
        s += "    float rho = max(dot(dirToLight, light.spotDirection), 0.0);\n"
             "    float spotAtt = (rho - light.atten.x) * light.atten.y;\n"
             "    spotAtt = clamp(spotAtt, 0.0, 1.0);\n"
             "    return clamp(att * spotAtt * computeLighting(light, dirToLight, eyeNormal, mat), 0.0, 1.0);\n}\n";
    }
    // The block is declared in full for every key, used or not. That fixed layout lets one
    // parameter table serve all generated vertex programs.
    s += "struct ffpMtlVProgUniform\n{\n";
    FFGen_VertexMembers(&FFGen_AppendMember, &s);
    s += "};\n";
    // The point size is written for every key because Metal leaves it undefined for point
    // primitives when the vertex function doesn't set it.
    s += "vertex ffpMtlVProgOutput ffpMtlVProgMain(ffpMtlVProgInput mtl_i [[stage_in]], constant ffpMtlVProgUniform& "
         "mtl_u [[buffer(0)]])\n{\n\tffpMtlVProgOutput mtl_o;\n\tmtl_o.screen_pos = mtl_u.mvp * mtl_i.pos;\n"
         "\tmtl_o.point_sz = 1.0f;\n";
    for (int i = 0; i < stages; ++i)
    {
        if (!StageUsesTexture(key, i))
            continue;
        const std::string n = std::to_string(i);
        s += "\tmtl_o.texcoord" + n + " = mtl_i.texcoord" + n;
        // Cube directions pass through unchanged. Other coordinates are scaled by xy and moved by
        // zw: (0.5, 0.5) with a transform of (2, 2, 0.1, 0) becomes (1.1, 1.0).
        if ((key.cubeStages & (1u << i)) != 0)
            s += ";\n";
        else
            s += " * mtl_u.textureST" + n + ".xy + mtl_u.textureST" + n + ".zw;\n";
    }
    // Must stay under the same litPlain test as the color attribute. The lighting code below names
    // vertexColor only when a color material flag is set, and in that case litPlain is false.
    if (!litPlain)
        s += (flags & FixedFunctionStateMetal::kNoVertexColor) != 0 ? "\tfloat4 vertexColor = mtl_u.ff_color;\n"
                                                                    : "\tfloat4 vertexColor = mtl_i.color;\n";
    if ((flags & FixedFunctionStateMetal::kLighting) != 0)
    {
        // Ambient and diffuse switch to the vertex color together, while emission has its own
        // flag. Specular comes from the material in either case.
        const bool ad = (flags & FixedFunctionStateMetal::kColorMaterialAmbientDiffuse) != 0;
        const std::string d = ad ? "vertexColor" : "mtl_u.mat_diffuse";
        const std::string a = ad ? "vertexColor" : "mtl_u.mat_ambient";
        const std::string e =
            (flags & FixedFunctionStateMetal::kColorMaterialEmission) != 0 ? "vertexColor" : "mtl_u.mat_emission";
        // The part of the lit color that needs no light. It is the whole result when there are no
        // lights or the mesh has no normals.
        s += "\tfloat3 color = " + e + ".rgb + " + a + ".rgb * mtl_u.lightmodel_ambient.rgb;\n";
        if (key.lightCount != 0 && (flags & FixedFunctionStateMetal::kHasNormals) != 0)
        {
            // The normal is extended with w 0 so that a translation in the matrix can't affect it,
            // and normalized again because the matrix may scale.
            s += "\tMaterialParameters mat;\n\tmat.diffuse = " + d + ";\n\tmat.specular = mtl_u.mat_specular;\n"
                 "\tmat.shininess = mtl_u.mat_shininess.x;\n"
                 "\tfloat3 eyeNormal = normalize(mtl_u.normalMatrix * float4(mtl_i.normal, 0.0f)).xyz;\n";
            // Computed only if some light needs it. The flag may be set only when every active
            // light has type 1, since the spot and point calls below name eyePosition and wouldn't
            // compile without it.
            if ((flags & FixedFunctionStateMetal::kAllDirectional) == 0)
                s += "    float4 eyePosition  = mtl_u.mv * mtl_i.pos;\n";
            const int lights = key.lightCount < 8 ? key.lightCount : 8;
            for (int i = 0; i < lights; ++i)
            {
                const std::string n = std::to_string(i);
                s += "\tLightSourceParameters light" + n + ";\n";
                s += "\tlight" + n + ".diffuse = mtl_u.light" + n + "Diffuse;\n";
                s += "\tlight" + n + ".position = mtl_u.light" + n + "Position;\n";
                s += "\tlight" + n + ".spotDirection = mtl_u.light" + n + "SpotDirection.xyz;\n";
                s += "\tlight" + n + ".atten = mtl_u.light" + n + "Atten;\n";
                // Each light's type occupies four bits, light 0 lowest. For 0x210, light 0 is a
                // spot light, light 1 directional and light 2 a point light. Values above 2 are
                // also treated as point lights.
                const uint32_t type = (key.lightTypes >> (4 * i)) & 0xF;
                if (type == 0)
                    s += "\tcolor += computeSpotLight(light" + n + ", eyePosition, eyeNormal, mat);\n";
                else if (type == 1)
                    s += "\tcolor += computeDirLight(light" + n + ", eyeNormal, mat);\n";
                else
                    s += "\tcolor += computePointLight(light" + n + ", eyePosition, eyeNormal, mat);\n";
            }
        }
        // Lights add to rgb only. Alpha is taken from whichever diffuse source was chosen above.
        s += "    float alpha = " + d + ".a;\n    mtl_o.v_color = float4(color, alpha);\n";
    }
    else
        s += "    mtl_o.v_color = vertexColor;\n";
    // Both exponential modes use exp2, with the change of base already folded into fogParams. Mode
    // 3 squares the scaled depth and mode 2 doesn't. At density 0.01 and depth 100 both give about
    // 0.37.
    if (key.fogMode == 3 || key.fogMode == 2)
    {
        s += key.fogMode == 3 ? "\tfloat _patchFog = mtl_u.fogParams.x * mtl_o.screen_pos.z;\n"
                                "\t_patchFog = _patchFog * _patchFog;\n"
                              : "\tfloat _patchFog = mtl_u.fogParams.y * mtl_o.screen_pos.z;\n";
        s += "\tmtl_o.fogVar = float4(clamp (exp2(-_patchFog), 0.0, 1.0));\n";
    }
    else if (key.fogMode == 1)
        s += "\tmtl_o.fogVar = float4(clamp (mtl_u.fogParams.z * mtl_o.screen_pos.z + mtl_u.fogParams.w, 0.0, "
             "1.0));\n";
    // The order matters: with alpha set to 1 first, the premultiplied fog color gets alpha 0. The
    // fragment's color * fogVar + fogColorPreMul then blends rgb toward the fog color and leaves
    // alpha as it was.
    if (key.fogMode >= 1 && key.fogMode <= 3)
        s += "\tmtl_o.fogVar.a = 1.0;\n\tmtl_o.fogColorPreMul = mtl_u.fogColor * (float4(1.0)-mtl_o.fogVar);\n";
    s += "\treturn mtl_o;\n};\n";
}

// Appends the whole fragment program. It reads no light field and no flags, which is why
// FixedFunctionFragmentLess can leave them out.
void FFGen_FragmentPart(std::string& s, const FixedFunctionStateMetal& key)
{
    const int stages = FFGen_StageCount(key);
    s += "struct ffpMtlFShaderInput\n{\n\tfloat4 v_color;\n";
    for (int i = 0; i < stages; ++i)
        if (StageUsesTexture(key, i))
            s += std::string("\t") + FFGen_CoordType(key, i) + " texcoord" + std::to_string(i) + ";\n";
    if (key.fogMode != 0)
        s += "    float4 fogColorPreMul;\n    float4 fogVar;\n";
    s += "};\nstruct ffpMtlFShaderOutput\n{\n\tfloat4 fragData0 [[color(0)]];\n};\n";
    s += "struct ffpMtlFShaderUniform\n{\n";
    FFGen_FragmentMembers(&FFGen_AppendMember, &s);
    s += "};\n";
    s += "fragment ffpMtlFShaderOutput ffpMtlFShaderMain(\n\tffpMtlFShaderInput mtl_i [[stage_in]],\n";
    // Every counted stage gets a texture and a sampler, even one that never samples, so the index
    // is the stage number. Each line may end with a comma because the uniform block follows as the
    // last argument.
    for (int i = 0; i < stages; ++i)
    {
        const std::string n = std::to_string(i);
        s += std::string("\t") + ((key.cubeStages & (1u << i)) != 0 ? "texturecube<float>" : "texture2d<float>") +
             " tex" + n + " [[texture(" + n + ")]], sampler smp" + n + " [[sampler(" + n + ")]],\n";
    }
    // Starting from the interpolated color gives a pass with no stages a defined result: the
    // vertex color, with fog and alpha test still applied.
    s += "\tconstant ffpMtlFShaderUniform& mtl_u [[buffer(0)]]\n)\n{\n\tffpMtlFShaderOutput mtl_o;\n"
         "    float4 color = mtl_i.v_color;\n";
    for (int i = 0; i < stages; ++i)
    {
        const std::string n = std::to_string(i);
        // Each stage has its own scope, since texture and prev are declared anew in every one.
        s += "    {\n        /* Combiner " + n + " */\n";
        // Uses the same test as the texcoord declaration, so mtl_i.texcoord is named only where
        // the field exists.
        if (StageUsesTexture(key, i))
            s += "\t\tfloat4 texture = tex" + n + ".sample(smp" + n + ", mtl_i.texcoord" + n + ");\n";
        // The first stage has no earlier result and takes the vertex color instead. The void cast
        // prevents an unused-variable warning when a combiner doesn't read prev.
        s += std::string("\t\tfloat4 prev = ") + (i == 0 ? "mtl_i.v_color" : "color") + ";\n\t\t(void)prev;\n";
        AppendCombinerStage(s, kFFGenCombinerLanguage, i, key.colorCombiners[i], key.alphaCombiners[i]);
        s += "    }\n";
    }
    if (key.fogMode != 0)
        s += "\tcolor = color * mtl_i.fogVar + mtl_i.fogColorPreMul;\n";
    // The table holds the opposite of each test, because the program discards where the test
    // fails. Mode 7 keeps alpha >= reference and so discards on " < ". Mode 1 discards every
    // fragment, and 0 or values above 7 emit no test, so the first two entries stay null.
    static const char* const kDiscardWhen[8] = {nullptr, nullptr, " >= ", " != ", " > ", " <= ", " == ", " < "};
    if (key.alphaTest == 1)
        s += "        discard_fragment();\n";
    else if (key.alphaTest >= 2 && key.alphaTest <= 7)
        s += std::string("    if(color.a") + kDiscardWhen[key.alphaTest] +
             "mtl_u.alphaTestReference.a)\n        discard_fragment();\n";
    s += "\tmtl_o.fragData0 = color;\n\treturn mtl_o;\n};\n";
}

const char kFFGenHeader[] = "#include <metal_stdlib>\nusing namespace metal;\n";

// Visitor that records a vertex member in the parameter table. It tells matrices from vectors by
// offset alone and doesn't look at the type text.
void FFGen_AddVertexParameter(void* context, const char*, const char*, const char* builtin, int offset)
{
    GpuProgramParameters& parameters = *static_cast<GpuProgramParameters*>(context);
    if (offset < 192)
        parameters.AddMatrixParameter(offset, kGpuParameterFloat, builtin, 4, 4, 0, nullptr);
    else
        parameters.AddValueParameter(offset, kGpuParameterFloat, 4, builtin, 0, nullptr);
}

void FFGen_AddFragmentParameter(void* context, const char*, const char*, const char* builtin, int offset)
{
    static_cast<GpuProgramParameters*>(context)->AddValueParameter(offset, kGpuParameterFloat, 4, builtin, 0,
                                                                   nullptr);
}

// Leaves the table with exactly one constant buffer at index 0, where SetupFixedFunctionDraw reads
// its size. It is called before the parameters are added.
void FFGen_ResetTable(GpuProgramParameters& parameters, const char* blockName, int size)
{
    parameters.GetConstantBuffers().clear();
    parameters.AddConstantBuffer(FastPropertyName::FromText(blockName), size, 0);
}
}

// A stage samples its texture if source code 1 appears in its color or alpha combiner, provided
// the operation is known. All three source slots are tested, however many the operation reads. The
// stage must be a valid combiner index; the generators keep it below four.
bool StageUsesTexture(const FixedFunctionStateMetal& key, int stage)
{
    for (uint32_t word : {key.colorCombiners[stage], key.alphaCombiners[stage]})
    {
        int operation = 0, scale = 1;
        int sources[3] = {}, modifiers[3] = {};
        Prismel::DecodeCombiner(word, operation, sources, modifiers, scale);
        if (IsKnownCombinerOperation(operation) && (sources[0] == 1 || sources[1] == 1 || sources[2] == 1))
            return true;
    }
    return false;
}

// Both programs in one source, so a single compile yields both functions. The two uniform blocks
// and the stage structs have distinct names and can share the file.
std::string GenerateFixedFunctionSourceMetal(const FixedFunctionStateMetal& key)
{
    std::string s = kFFGenHeader;
    s += "\n\n/* Vertex Program */\n\n";
    FFGen_VertexPart(s, key);
    s += "\n\n/* Fragment Shader */\n\n";
    FFGen_FragmentPart(s, key);
    return s;
}

// Used when only the vertex half is absent from the cache. It has the same body as in the joint
// source, so it pairs with a fragment program compiled earlier.
std::string GenerateFixedFunctionVertexSourceMetal(const FixedFunctionStateMetal& key)
{
    std::string s = kFFGenHeader;
    FFGen_VertexPart(s, key);
    return s;
}

std::string GenerateFixedFunctionFragmentSourceMetal(const FixedFunctionStateMetal& key)
{
    std::string s = kFFGenHeader;
    FFGen_FragmentPart(s, key);
    return s;
}

void SetupFixedFunctionParametersMetal(GpuProgramParameters& vertex, GpuProgramParameters& fragment)
{
    // The sizes must equal the end of each member walk: 3 * 64 + 45 * 16 = 912 here and 5 * 16 =
    // 80 for the fragment block. Adding a member means raising the number. Finalize comes after
    // all parameters are in.
    FFGen_ResetTable(vertex, "ffpMtlVProgUniform", 912);
    FFGen_VertexMembers(&FFGen_AddVertexParameter, &vertex);
    vertex.Finalize();
    FFGen_ResetTable(fragment, "ffpMtlFShaderUniform", 80);
    FFGen_FragmentMembers(&FFGen_AddFragmentParameter, &fragment);
    fragment.Finalize();
}

// A strict ordering over the fields that shape the vertex text. It skips alphaTest, so draws that
// differ only in alpha test share a vertex program.
bool FixedFunctionVertexLess::operator()(const FixedFunctionStateMetal& a, const FixedFunctionStateMetal& b) const
{
    if (a.lightTypes != b.lightTypes)
        return a.lightTypes < b.lightTypes;
    if (a.cubeStages != b.cubeStages)
        return a.cubeStages < b.cubeStages;
    if (a.stageCount != b.stageCount)
        return a.stageCount < b.stageCount;
    if (a.lightCount != b.lightCount)
        return a.lightCount < b.lightCount;
    // Compared as signed, so 255 sorts before 0. The map only needs the order to be consistent.
    if (a.fogMode != b.fogMode)
        return static_cast<int8_t>(a.fogMode) < static_cast<int8_t>(b.fogMode);
    if (a.flags != b.flags)
        return a.flags < b.flags;
    // The combiners matter to the vertex program because they decide which texcoords exist. Both
    // keys have the same stageCount by now, so either one bounds the loop, and words past the
    // active stages can't split equal programs.
    const int stages = a.stageCount < 4 ? a.stageCount : 4;
    for (int i = 0; i < stages; ++i)
    {
        if (a.colorCombiners[i] != b.colorCombiners[i])
            return a.colorCombiners[i] < b.colorCombiners[i];
        if (a.alphaCombiners[i] != b.alphaCombiners[i])
            return a.alphaCombiners[i] < b.alphaCombiners[i];
    }
    return false;
}

// Orders by what the fragment text depends on. Lights and flags are absent, so lit and unlit draws
// can share a fragment program.
bool FixedFunctionFragmentLess::operator()(const FixedFunctionStateMetal& a, const FixedFunctionStateMetal& b) const
{
    if (a.cubeStages != b.cubeStages)
        return a.cubeStages < b.cubeStages;
    if (a.stageCount != b.stageCount)
        return a.stageCount < b.stageCount;
    if (a.fogMode != b.fogMode)
        return static_cast<int8_t>(a.fogMode) < static_cast<int8_t>(b.fogMode);
    if (a.alphaTest != b.alphaTest)
        return static_cast<int8_t>(a.alphaTest) < static_cast<int8_t>(b.alphaTest);
    const int stages = a.stageCount < 4 ? a.stageCount : 4;
    for (int i = 0; i < stages; ++i)
    {
        if (a.colorCombiners[i] != b.colorCombiners[i])
            return a.colorCombiners[i] < b.colorCombiners[i];
        if (a.alphaCombiners[i] != b.alphaCombiners[i])
            return a.alphaCombiners[i] < b.alphaCombiners[i];
    }
    return false;
}
