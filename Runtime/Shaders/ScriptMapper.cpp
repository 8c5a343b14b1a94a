/*
 * Keeps shaders findable by name and translates the old names of built-in shaders. Only the map
 * from shader to name is stored; reading it rebuilds the multimap that lookups use, and Add
 * updates both together. ScriptMapper::FindShader asks that index for the name as given, and only
 * on a miss asks it again with the name from the table of old names. Several shaders may share one
 * name, so the lookup has to choose among them.
 */
#include "Runtime/Shaders/ScriptMapper.h"

#include <cstring>

#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Shaders/Shader.h"

IMPLEMENT_REGISTER_CLASS(ScriptMapper, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(ScriptMapper)

namespace
{
// One renaming. No current name in the table appears as an old name too, so a single lookup is
// enough and no chain has to be followed.
struct OldBuiltinShaderName
{
    const char* oldName;
    const char* currentName;
};
// Searched in this order; the leading spaces are part of the old names.
const OldBuiltinShaderName kOldBuiltinShaderNames[] = {
    {"Diffuse", "Legacy Shaders/Diffuse"},
    {"Bumped Specular", "Legacy Shaders/Bumped Specular"},
    {"Bumped Diffuse", "Legacy Shaders/Bumped Diffuse"},
    {"VertexLit", "Legacy Shaders/VertexLit"},
    {"Parallax Specular", "Legacy Shaders/Parallax Specular"},
    {"Parallax Diffuse", "Legacy Shaders/Parallax Diffuse"},
    {"Specular", "Legacy Shaders/Specular"},
    {"Diffuse Detail", "Legacy Shaders/Diffuse Detail"},
    {"Decal", "Legacy Shaders/Decal"},
    {"Reflective/Bumped Diffuse", "Legacy Shaders/Reflective/Bumped Diffuse"},
    {"Reflective/VertexLit", "Legacy Shaders/Reflective/VertexLit"},
    {"Reflective/Parallax Specular", "Legacy Shaders/Reflective/Parallax Specular"},
    {"Reflective/Parallax Diffuse", "Legacy Shaders/Reflective/Parallax Diffuse"},
    {"Reflective/Specular", "Legacy Shaders/Reflective/Specular"},
    {"Reflective/Diffuse", "Legacy Shaders/Reflective/Diffuse"},
    {"Reflective/Bumped VertexLit", "Legacy Shaders/Reflective/Bumped VertexLit"},
    {"Reflective/Bumped Specular", "Legacy Shaders/Reflective/Bumped Specular"},
    {"Reflective/Bumped Unlit", "Legacy Shaders/Reflective/Bumped Unlit"},
    {"Self-Illumin/Bumped Diffuse", "Legacy Shaders/Self-Illumin/Bumped Diffuse"},
    {"Self-Illumin/Parallax Specular", "Legacy Shaders/Self-Illumin/Parallax Specular"},
    {"Self-Illumin/Parallax Diffuse", "Legacy Shaders/Self-Illumin/Parallax Diffuse"},
    {"Self-Illumin/Specular", "Legacy Shaders/Self-Illumin/Specular"},
    {"Self-Illumin/Diffuse", "Legacy Shaders/Self-Illumin/Diffuse"},
    {"Self-Illumin/Bumped Specular", "Legacy Shaders/Self-Illumin/Bumped Specular"},
    {"Self-Illumin/VertexLit", "Legacy Shaders/Self-Illumin/VertexLit"},
    {"Transparent/Bumped Diffuse", "Legacy Shaders/Transparent/Bumped Diffuse"},
    {"Transparent/VertexLit", "Legacy Shaders/Transparent/VertexLit"},
    {"Transparent/Parallax Specular", "Legacy Shaders/Transparent/Parallax Specular"},
    {"Transparent/Parallax Diffuse", "Legacy Shaders/Transparent/Parallax Diffuse"},
    {"Transparent/Specular", "Legacy Shaders/Transparent/Specular"},
    {"Transparent/Diffuse", "Legacy Shaders/Transparent/Diffuse"},
    {"Transparent/Bumped Specular", "Legacy Shaders/Transparent/Bumped Specular"},
    {"Transparent/Cutout/VertexLit", "Legacy Shaders/Transparent/Cutout/VertexLit"},
    {"Transparent/Cutout/Soft Edge Unlit", "Legacy Shaders/Transparent/Cutout/Soft Edge Unlit"},
    {"Transparent/Cutout/Specular", "Legacy Shaders/Transparent/Cutout/Specular"},
    {"Transparent/Cutout/Diffuse", "Legacy Shaders/Transparent/Cutout/Diffuse"},
    {"Transparent/Cutout/Bumped Specular", "Legacy Shaders/Transparent/Cutout/Bumped Specular"},
    {"Transparent/Cutout/Bumped Diffuse", "Legacy Shaders/Transparent/Cutout/Bumped Diffuse"},
    {"RenderFX/Skybox Cubed", "Skybox/Cubemap"},
    {"RenderFX/Skybox", "Skybox/6 Sided"},
    {" VertexLit", "Legacy Shaders/VertexLit"},
    {" Diffuse", "Legacy Shaders/Diffuse"},
    {" Glossy", "Legacy Shaders/Specular"},
    {" Bumped", "Legacy Shaders/Bumped Diffuse"},
    {" BumpedSpecular", "Legacy Shaders/Bumped Specular"},
    {"ParallaxBump/Diffuse", "Legacy Shaders/Parallax Diffuse"},
    {"ParallaxBump/Specular", "Legacy Shaders/Parallax Specular"},
    {"Alpha/VertexLit", "Legacy Shaders/Transparent/VertexLit"},
    {"Alpha/Diffuse", "Legacy Shaders/Transparent/Diffuse"},
    {"Alpha/Glossy", "Legacy Shaders/Transparent/Specular"},
    {"Alpha/Bumped", "Legacy Shaders/Transparent/Bumped Diffuse"},
    {"Alpha/BumpedSpecular", "Legacy Shaders/Transparent/Bumped Specular"},
    {"ParallaxBump/AlphaDiffuse", "Legacy Shaders/Transparent/Parallax Diffuse"},
    {"ParallaxBump/AlphaSpecular", "Legacy Shaders/Transparent/Parallax Specular"},
    {"Reflective/Glossy", "Legacy Shaders/Reflective/Specular"},
    {"Reflective/Bumped", "Legacy Shaders/Reflective/Bumped Diffuse"},
    {"Reflective/BumpedSpecular", "Legacy Shaders/Reflective/Bumped Specular"},
    {"ParallaxBump/ReflectDiffuse", "Legacy Shaders/Reflective/Parallax Diffuse"},
    {"ParallaxBump/ReflectSpecular", "Legacy Shaders/Reflective/Parallax Specular"},
    {"Lightmapped/Glossy", "Legacy Shaders/Lightmapped/Specular"},
    {"Lightmapped/Bumped", "Legacy Shaders/Lightmapped/Bumped Diffuse"},
    {"Lightmapped/BumpedSpecular", "Legacy Shaders/Lightmapped/Bumped Specular"},
    {"Lightmapped/VertexLit", "Legacy Shaders/Lightmapped/VertexLit"},
    {"Lightmapped/Diffuse", "Legacy Shaders/Lightmapped/Diffuse"},
    {"Lightmapped/Specular", "Legacy Shaders/Lightmapped/Specular"},
    {"Lightmapped/Bumped Diffuse", "Legacy Shaders/Lightmapped/Bumped Diffuse"},
    {"Lightmapped/Bumped Specular", "Legacy Shaders/Lightmapped/Bumped Specular"},
    {"Diffuse Fast", "Legacy Shaders/Diffuse Fast"},
    {"Self-Illumin/Glossy", "Legacy Shaders/Self-Illumin/Specular"},
    {"Self-Illumin/Bumped", "Legacy Shaders/Self-Illumin/Bumped Diffuse"},
    {"Self-Illumin/BumpedSpecular", "Legacy Shaders/Self-Illumin/Bumped Specular"},
    {"ParallaxBump/IlluminDiffuse", "Legacy Shaders/Self-Illumin/Parallax Diffuse"},
    {"ParallaxBump/IlluminSpecular", "Legacy Shaders/Self-Illumin/Parallax Specular"},
    {" DiffuseDetail", "Legacy Shaders/Diffuse Detail"},
    {" Diffuse (fast)", "Legacy Shaders/Diffuse Fast"},
    {" Decal", "Legacy Shaders/Decal"},
    {"Hidden/TerrainEngine/Splatmap/Lightmap-FirstPass", "Nature/Terrain/Diffuse"},
    {"Hidden/TerrainEngine/Splatmap/Lightmap-AddPass", "Hidden/TerrainEngine/Splatmap/Diffuse-AddPass"},
};

// The hide flags the engine gives its own hidden objects.
constexpr uint32_t kEngineHiddenFlags = 0x3D;
}

// Walks the table from the top and returns the string literal of the first match, so the caller
// must not free it. "RenderFX/Skybox" gives "Skybox/6 Sided", while "Legacy Shaders/Diffuse" is
// already current and gives null.
const char* GetCurrentBuiltinShaderName(const char* name)
{
    // strcmp needs a real string, so null is answered before the walk.
    if (name == nullptr)
        return nullptr;
    for (const OldBuiltinShaderName& row : kOldBuiltinShaderNames)
        if (std::strcmp(row.oldName, name) == 0)
            return row.currentName;
    return nullptr;
}

// Goes through every entry of the name and lets later ones replace the choice. With live shaders
// of flags 0x3D, 0 and 0x3D in that order, the first is taken for want of another, the second
// replaces it, and the third leaves it.
Shader* NameToObjectMap::FindObject(const char* name) const
{
    // The index is keyed by std::string, which can't be built from a null pointer.
    if (name == nullptr)
        return nullptr;
    Shader* choice = nullptr;
    // Equal keys stay in insertion order: after a rebuild that is the PPtr order of the stored
    // map, and an entry from Add comes after those already there. This order decides which shader
    // is the last one.
    const auto range = m_NameIndex.equal_range(name);
    for (auto it = range.first; it != range.second; ++it)
    {
        // An entry can outlive its shader; such an entry is passed over and stays in the index.
        Shader* shader = it->second.Dereference();
        if (shader == nullptr)
            continue;
        // All bits of the mask must be set to count as hidden. Flags of 0x01 give 0x01 after the
        // mask, not 0x3D, so that shader still replaces the choice.
        if (choice == nullptr || (shader->GetHideFlags() & kEngineHiddenFlags) != kEngineHiddenFlags)
            choice = shader;
    }
    return choice;
}

// Changes made through GetObjectToName don't reach the index by themselves; lookups see them only
// after this has run.
void NameToObjectMap::RebuildNameIndex()
{
    // Without the clear, each rebuild would add a second copy of every entry to the multimap.
    m_NameIndex.clear();
    for (const auto& entry : m_ObjectToName)
        m_NameIndex.emplace(entry.second, entry.first);
}

// emplace never overwrites, so a shader already in the map keeps its first name and the index is
// left alone. That keeps exactly one index entry for each shader added here. A null shader is
// ignored.
void NameToObjectMap::Add(Shader* shader, const std::string& name)
{
    if (shader != nullptr && m_ObjectToName.emplace(PPtr<Shader>(shader), name).second)
        m_NameIndex.emplace(name, PPtr<Shader>(shader));
}

template<class TransferFunction>
void NameToObjectMap::Transfer(TransferFunction& transfer)
{
    // The index is not stored, since it can be derived from this map.
    transfer.Transfer(m_ObjectToName, "m_ObjectToName");
    if constexpr (TransferFunction::IsReading())
        RebuildNameIndex();
}

template<class TransferFunction>
void ScriptMapper::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // A build that preloads its shaders elsewhere leaves the map out, unless
    // this map preloads them.
    if ((transfer.GetFlags() & kSkipPreloadedShaderMap) == 0 || m_PreloadShaders)
        transfer.Transfer(m_Shaders, "m_Shaders");
    // Transferred whether or not the map was, and after it; this order is part of the stored
    // layout.
    transfer.Transfer(m_PreloadShaders, "m_PreloadShaders");
}

// The name as given goes first, so a shader that really declares "Diffuse" wins over "Legacy
// Shaders/Diffuse". A null name misses in both lookups and gives null.
Shader* ScriptMapper::FindShader(const char* name) const
{
    if (Shader* shader = m_Shaders.FindObject(name))
        return shader;
    const char* current = GetCurrentBuiltinShaderName(name);
    return current != nullptr ? m_Shaders.FindObject(current) : nullptr;
}

// Gives null when the context holds no manager in that slot or one of another type, so callers
// must check the result.
ScriptMapper* GetScriptMapperPtr()
{
    return dynamic_cast<ScriptMapper*>(GetManagerFromContext(kScriptMapper));
}
