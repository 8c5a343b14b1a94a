#include "Runtime/GfxDevice/BuiltinShaderParams.h"

#include <cstring>
#include <map>

namespace
{
const char* const kPerObjectMatrixNames[] = {"_Object2World", "_World2Object", "orvex_LightmapMatrix"};
const char* const kVectorParamNames[] = {"_WorldSpaceCameraPos", "_ProjectionParams", "_ScreenParams", "_Time",
                                         "_LightColor0"};
const char* const kMatrixParamNames[] = {"glstate_matrix_mvp", "glstate_matrix_modelview0",
                                         "glstate_matrix_projection", "orvex_MatrixV"};
const char* const kTextureParamNames[] = {"orvex_Lightmap", "orvex_LightmapInd", "_ShadowMapTexture"};

struct NameLess
{
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
};
typedef std::map<const char*, int, NameLess> NameTable;

// The four tables and their holder come from the global new operator.
struct BuiltinShaderParamTables
{
    NameTable* tables[kBuiltinParamKindCount];
};
BuiltinShaderParamTables* g_Tables = nullptr;

template<size_t N>
NameTable* MakeTable(const char* const (&names)[N])
{
    NameTable* table = new NameTable();
    for (size_t i = 0; i < N; ++i)
        table->insert(std::make_pair(names[i], static_cast<int>(i)));
    return table;
}

template<size_t N>
const char* NameAt(const char* const (&names)[N], int index)
{
    return index >= 0 && static_cast<size_t>(index) < N ? names[index] : nullptr;
}
}

void InitializeBuiltinShaderParamNames()
{
    if (g_Tables != nullptr)
        return;
    g_Tables = new BuiltinShaderParamTables();
    g_Tables->tables[kBuiltinParamPerObjectMatrix] = MakeTable(kPerObjectMatrixNames);
    g_Tables->tables[kBuiltinParamVector] = MakeTable(kVectorParamNames);
    g_Tables->tables[kBuiltinParamMatrix] = MakeTable(kMatrixParamNames);
    g_Tables->tables[kBuiltinParamTexture] = MakeTable(kTextureParamNames);
}

void CleanupBuiltinShaderParamNames()
{
    if (g_Tables == nullptr)
        return;
    for (NameTable* table : g_Tables->tables)
        delete table;
    delete g_Tables;
    g_Tables = nullptr;
}

bool AreBuiltinShaderParamNamesInitialized()
{
    return g_Tables != nullptr;
}

int FindBuiltinShaderParam(BuiltinShaderParamKind kind, const char* name)
{
    if (g_Tables == nullptr || name == nullptr || kind < 0 || kind >= kBuiltinParamKindCount)
        return -1;
    const NameTable& table = *g_Tables->tables[kind];
    const auto found = table.find(name);
    return found != table.end() ? found->second : -1;
}

const char* GetBuiltinShaderParamName(BuiltinShaderParamKind kind, int index)
{
    switch (kind)
    {
    case kBuiltinParamPerObjectMatrix: return NameAt(kPerObjectMatrixNames, index);
    case kBuiltinParamVector: return NameAt(kVectorParamNames, index);
    case kBuiltinParamMatrix: return NameAt(kMatrixParamNames, index);
    case kBuiltinParamTexture: return NameAt(kTextureParamNames, index);
    default: return nullptr;
    }
}
