/*
 * Translates between the names of built-in shader parameters and their indices, separately for
 * vectors, matrices, textures and per-draw matrices. Index to name reads the fixed lists directly
 * and works at any time. Name to index needs sorted copies of those lists, which
 * BuildBuiltinParamNameTables allocates and hangs from one global pointer; before that call, and
 * after DestroyBuiltinParamNameTables, every search by name fails. Nothing locks the pointer, so
 * building and destroying must not run alongside searches. The constructor at the end gives a set
 * of parameter values its starting state.
 */
#include "Runtime/GfxDevice/BuiltinShaderParams.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

namespace
{
// A further name for an index that already has one in the main list.
struct BuiltinAlias
{
    const char* name;
    int index;
};

// A name's position is its index, so inserting or moving an entry renumbers those after it and
// must be matched by the index constants and the alias lists. One name too many does not compile,
// but one too few leaves a null pointer at the end, which the sort would hand to strcmp.
const char* const kVectorNames[kBuiltinVectorCount] = {
    "orvex_LightColor0", "orvex_LightColor1", "orvex_LightColor2", "orvex_LightColor3",
    "orvex_LightColor4", "orvex_LightColor5", "orvex_LightColor6", "orvex_LightColor7",
    "orvex_LightPosition0", "orvex_LightPosition1", "orvex_LightPosition2", "orvex_LightPosition3",
    "orvex_LightPosition4", "orvex_LightPosition5", "orvex_LightPosition6", "orvex_LightPosition7",
    "orvex_SpotDirection0", "orvex_SpotDirection1", "orvex_SpotDirection2", "orvex_SpotDirection3",
    "orvex_SpotDirection4", "orvex_SpotDirection5", "orvex_SpotDirection6", "orvex_SpotDirection7",
    "orvex_LightAtten0", "orvex_LightAtten1", "orvex_LightAtten2", "orvex_LightAtten3",
    "orvex_LightAtten4", "orvex_LightAtten5", "orvex_LightAtten6", "orvex_LightAtten7",
    "glstate_lightmodel_ambient", "_WorldSpaceLightPos0", "_LightColor0", "_WorldSpaceCameraPos",
    "_ProjectionParams", "_ScreenParams", "_ZBufferParams", "orvex_OrthoParams",
    "_LightPositionRange", "orvex_Ambient", "orvex_LightmapFade", "_ShadowOffsets0",
    "_ShadowOffsets1", "_ShadowOffsets2", "_ShadowOffsets3", "_LightShadowData",
    "orvex_LightShadowBias", "_LightSplitsNear", "_LightSplitsFar", "orvex_ShadowSplitSpheres0",
    "orvex_ShadowSplitSpheres1", "orvex_ShadowSplitSpheres2", "orvex_ShadowSplitSpheres3", "orvex_ShadowSplitSqRadii",
    "orvex_ShadowCascadeScales", "orvex_ShadowFadeCenterAndType", "orvex_LODFade", "orvex_LightmapST",
    "orvex_DynamicLightmapST", "orvex_SHAr", "orvex_SHAg", "orvex_SHAb",
    "orvex_SHBr", "orvex_SHBg", "orvex_SHBb", "orvex_SHC",
    "_Time", "_SinTime", "_CosTime", "_PiTime",
    "orvex_DeltaTime", "orvex_4LightPosX0", "orvex_4LightPosY0", "orvex_4LightPosZ0",
    "orvex_4LightAtten0", "orvex_FogStart", "orvex_FogEnd", "orvex_FogDensity",
    "orvex_FogColor", "orvex_FogParams", "orvex_ColorSpaceGrey", "orvex_ColorSpaceDouble",
    "orvex_ColorSpaceLuminance", "orvex_LightGammaCorrectionConsts", "orvex_NPOTScale", "orvex_CameraWorldClipPlanes0",
    "orvex_CameraWorldClipPlanes1", "orvex_CameraWorldClipPlanes2", "orvex_CameraWorldClipPlanes3", "orvex_CameraWorldClipPlanes4",
    "orvex_CameraWorldClipPlanes5", "orvex_AmbientSky", "orvex_AmbientEquator", "orvex_AmbientGround",
    "orvex_ColorSpaceDielectricSpec", "_PlanarReflection0", "_PlanarReflection1", "_PlanarReflection2",
    "_PlanarReflectionTangent0", "_PlanarReflectionTangent1", "_PlanarReflectionTangent2", "_PlanarReflectionBiTangent0",
    "_PlanarReflectionBiTangent1", "_PlanarReflectionBiTangent2", "white_TexelSize", "black_TexelSize",
    "red_TexelSize", "gray_TexelSize", "grey_TexelSize", "grayscaleRamp_TexelSize",
    "greyscaleRamp_TexelSize", "bump_TexelSize", "blackCube_TexelSize", "lightmap_TexelSize",
    "orvex_Lightmap_TexelSize", "orvex_LightmapInd_TexelSize", "orvex_DynamicLightmap_TexelSize", "orvex_DynamicLightmapDirectionality_TexelSize",
    "_LightTextureB0_TexelSize", "_GUIClipTexture_TexelSize", "_DitherMaskLOD_TexelSize", "_DitherMaskLOD2D_TexelSize",
    "orvex_RandomRotation16_TexelSize", "orvex_NHxRoughness_TexelSize", "orvex_SpecCube_TexelSize", "white_HDR",
    "black_HDR", "red_HDR", "gray_HDR", "grey_HDR",
    "grayscaleRamp_HDR", "greyscaleRamp_HDR", "bump_HDR", "blackCube_HDR",
    "lightmap_HDR", "orvex_Lightmap_HDR", "orvex_LightmapInd_HDR", "orvex_DynamicLightmap_HDR",
    "orvex_DynamicLightmapDirectionality_HDR", "_LightTextureB0_HDR", "_GUIClipTexture_HDR", "_DitherMaskLOD_HDR",
    "_DitherMaskLOD2D_HDR", "orvex_RandomRotation16_HDR", "orvex_NHxRoughness_HDR", "orvex_SpecCube0_HDR",
    "orvex_SpecCube0_BoxMax", "orvex_SpecCube0_BoxMin", "orvex_SpecCube0_ProbePosition", "orvex_SpecCube1_HDR",
    "orvex_SpecCube1_BoxMax", "orvex_SpecCube1_BoxMin", "orvex_SpecCube1_ProbePosition", "_glesFFColor",
    "_glesTextureEnvColor0", "_glesTextureEnvColor1", "_glesTextureEnvColor2", "_glesTextureEnvColor3",
    "_glesTextureST0", "_glesTextureST1", "_glesTextureST2", "_glesTextureST3",
    "_glesFrontMaterial.emission", "_glesFrontMaterial.ambient", "_glesFrontMaterial.diffuse", "_glesFrontMaterial.specular",
    "_glesFrontMaterial.shininess", "_glesAlphaTestReference", "_glesFogColor", "_glesFogParams",
    "_glesLightColor0", "_glesLightColor1", "_glesLightColor2", "_glesLightColor3",
    "_glesLightColor4", "_glesLightColor5", "_glesLightColor6", "_glesLightColor7",
};
// The numbers are positions in kVectorNames: 8 is orvex_LightPosition0, 16 orvex_SpotDirection0
// and 24 orvex_LightAtten0. Translation is one-way for an alias: glstate_light0_position finds 8,
// but the name given for 8 is orvex_LightPosition0.
const BuiltinAlias kVectorAliases[] = {
    {"glstate_light0_diffuse", 0},
    {"glstate_light1_diffuse", 1},
    {"glstate_light2_diffuse", 2},
    {"glstate_light3_diffuse", 3},
    {"glstate_light0_position", 8},
    {"glstate_light1_position", 9},
    {"glstate_light2_position", 10},
    {"glstate_light3_position", 11},
    {"glstate_light0_attenuation", 24},
    {"glstate_light1_attenuation", 25},
    {"glstate_light2_attenuation", 26},
    {"glstate_light3_attenuation", 27},
    {"glstate_light0_spotDirection", 16},
    {"glstate_light1_spotDirection", 17},
    {"glstate_light2_spotDirection", 18},
    {"glstate_light3_spotDirection", 19},
};
const char* const kMatrixNames[kBuiltinMatrixCount] = {
    "orvex_MatrixV", "glstate_matrix_projection", "orvex_MatrixVP", "_WorldToCamera",
    "_CameraToWorld", "_World2Shadow", "_World2Shadow1", "_World2Shadow2",
    "_World2Shadow3", "orvex_LightmapMatrix", "_Projector", "_ProjectorDistance",
    "_ProjectorClip", "_GUIClipTextureMatrix", "_LightMatrix0", "orvex_CameraProjection",
    "orvex_CameraInvProjection",
};
// Positions in kMatrixNames. The first two both mean entry 5, _World2Shadow, and the numbered ones
// after them follow on from it.
const BuiltinAlias kMatrixAliases[] = {
    {"orvex_World2Shadow", 5},
    {"orvex_World2Shadow0", 5},
    {"orvex_World2Shadow1", 6},
    {"orvex_World2Shadow2", 7},
    {"orvex_World2Shadow3", 8},
};
// Both spellings of grey are entries in their own right, not aliases: "gray" is 3 and "grey" is 4.
const char* const kTextureNames[kBuiltinTextureCount] = {
    "white", "black", "red", "gray",
    "grey", "grayscaleRamp", "greyscaleRamp", "bump",
    "blackCube", "lightmap", "orvex_Lightmap", "orvex_LightmapInd",
    "orvex_DynamicLightmap", "orvex_DynamicDirectionality", "orvex_DynamicNormal", "_DitherMaskLOD",
    "_DitherMaskLOD2D", "orvex_RandomRotation16", "orvex_NHxRoughness", "orvex_SpecCube0",
    "orvex_SpecCube1", "_PlanarReflectionTex0", "_PlanarReflectionTex1", "_PlanarReflectionTex2",
};
// These have their own numbering, so an index from this list means something else in kMatrixNames.
const char* const kPerDrawMatrixNames[kBuiltinPerDrawMatrixCount] = {
    "glstate_matrix_mvp", "glstate_matrix_modelview0", "_Object2World", "_World2Object",
    "glstate_matrix_transpose_modelview0", "glstate_matrix_invtrans_modelview0", "_glesNormalMatrix",
};

struct NameIndex
{
    const char* name;
    int index;
};

// One array per table, sorted by name; the names point at the static texts.
struct NameArray
{
    // Allocated by MakeNameArray. There is no destructor, so copies share the array and
    // DestroyBuiltinParamNameTables has to free it.
    NameIndex* entries = nullptr;
    int count = 0;
};

struct BuiltinParamNameTables
{
    NameArray perDrawMatrices;
    NameArray vectors;
    NameArray matrices;
    NameArray textures;
};
// Null means not built; the searches, the build and the destruction all go by this.
BuiltinParamNameTables* g_NameTables = nullptr;

// Merges a name list and its aliases into one sorted array that the caller must free. The count of
// aliases is passed separately from the array's size A because an array cannot have zero elements,
// yet some tables have no aliases.
template<size_t N, size_t A>
NameArray MakeNameArray(const char* const (&names)[N], const BuiltinAlias (&aliases)[A], size_t aliasCount)
{
    NameArray array;
    array.count = static_cast<int>(N + aliasCount);
    array.entries = new NameIndex[N + aliasCount];
    for (size_t i = 0; i < N; ++i)
        array.entries[i] = NameIndex{names[i], static_cast<int>(i)};
    // Aliases go behind the N main names with the index they carry, not their position; the sort
    // then mixes the two.
    for (size_t i = 0; i < aliasCount; ++i)
        array.entries[N + i] = NameIndex{aliases[i].name, aliases[i].index};
    // The order must be the one FindInArray searches by, which is strcmp in both. It is
    // case-sensitive, and a name comes before longer ones it begins, as _World2Shadow does before
    // _World2Shadow1.
    std::sort(array.entries, array.entries + array.count,
              [](const NameIndex& a, const NameIndex& b) { return std::strcmp(a.name, b.name) < 0; });
    return array;
}

// Fills the alias parameter for tables without aliases. It is passed with a count of 0, so its one
// entry is never read.
const BuiltinAlias kNoAliases[1] = {{"", 0}};

// Binary search in a sorted array. index is written only on success, so a caller's value survives
// a failed search.
bool FindInArray(const NameArray& array, const char* name, int& index)
{
    if (name == nullptr)
        return false;
    const NameIndex* begin = array.entries;
    const NameIndex* end = begin + array.count;
    const NameIndex* found = std::lower_bound(begin, end, name, [](const NameIndex& entry, const char* text) {
        return std::strcmp(entry.name, text) < 0;
    });
    // lower_bound gives the first entry not less than the name, which need not be equal: "_Tim"
    // lands on "_Time" and is refused here. The test for the end comes first because there is no
    // entry there to compare.
    if (found == end || std::strcmp(found->name, name) != 0)
        return false;
    index = found->index;
    return true;
}

template<size_t N>
const char* NameAt(const char* const (&names)[N], int index)
{
    // Valid indices are 0 to N - 1; a negative index, or N itself, gives null.
    return index >= 0 && static_cast<size_t>(index) < N ? names[index] : nullptr;
}
}

// Calling it again while the tables exist does nothing, so the arrays are not allocated twice.
void BuildBuiltinParamNameTables()
{
    if (g_NameTables != nullptr)
        return;
    BuiltinParamNameTables* tables = new BuiltinParamNameTables();
    tables->perDrawMatrices = MakeNameArray(kPerDrawMatrixNames, kNoAliases, 0);
    tables->vectors = MakeNameArray(kVectorNames, kVectorAliases, std::size(kVectorAliases));
    tables->matrices = MakeNameArray(kMatrixNames, kMatrixAliases, std::size(kMatrixAliases));
    tables->textures = MakeNameArray(kTextureNames, kNoAliases, 0);
    // Set last, so if an allocation throws on the way, searches still see the tables as not built.
    g_NameTables = tables;
}

void DestroyBuiltinParamNameTables()
{
    if (g_NameTables == nullptr)
        return;
    // The arrays go before the struct that holds the only pointers to them. The names are string
    // literals and are not freed.
    for (NameArray* array : {&g_NameTables->perDrawMatrices, &g_NameTables->vectors, &g_NameTables->matrices,
                             &g_NameTables->textures})
        delete[] array->entries;
    delete g_NameTables;
    // Makes later searches fail cleanly instead of reading freed memory, and allows the tables to
    // be built again.
    g_NameTables = nullptr;
}

bool AreBuiltinParamNameTablesBuilt()
{
    return g_NameTables != nullptr;
}

// False for an unknown or null name and also while the tables are not built;
// AreBuiltinParamNameTablesBuilt tells the cases apart. The three searches below work the same
// way.
bool FindBuiltinVector(const char* name, int& index)
{
    return g_NameTables != nullptr && FindInArray(g_NameTables->vectors, name, index);
}

bool FindBuiltinMatrix(const char* name, int& index)
{
    return g_NameTables != nullptr && FindInArray(g_NameTables->matrices, name, index);
}

bool FindBuiltinTexture(const char* name, int& index)
{
    return g_NameTables != nullptr && FindInArray(g_NameTables->textures, name, index);
}

bool FindBuiltinPerDrawMatrix(const char* name, int& index)
{
    return g_NameTables != nullptr && FindInArray(g_NameTables->perDrawMatrices, name, index);
}

// Reads the static list, so it does not depend on the tables being built, and the caller must not
// free the result.
const char* GetBuiltinVectorName(int index)
{
    return NameAt(kVectorNames, index);
}

const char* GetBuiltinMatrixName(int index)
{
    return NameAt(kMatrixNames, index);
}

const char* GetBuiltinTextureName(int index)
{
    return NameAt(kTextureNames, index);
}

const char* GetBuiltinPerDrawMatrixName(int index)
{
    return NameAt(kPerDrawMatrixNames, index);
}

BuiltinParamValues::BuiltinParamValues()
{
    for (Matrix4x4f& matrix : matrices)
        matrix.SetZero();
    // Relies on the eight light positions having consecutive indices from
    // kShaderVecLightPosition0. Only x is set here.
    for (int i = 0; i < 8; ++i)
        vectors[kShaderVecLightPosition0 + i].x = 1.0f;
}
