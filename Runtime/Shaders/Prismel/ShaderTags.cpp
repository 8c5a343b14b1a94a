/*
 * Interns tag texts to small ids in one registry that ignores letter case, and answers name
 * look-ups from constant tables of light modes, render queues and property attributes. The
 * registry is reached through a global pointer guarded by one mutex: the public functions take the
 * lock, and the helpers ending in Locked expect it held. The tables never change, so their
 * look-ups take no lock.
 */
#include "Runtime/Shaders/Prismel/ShaderTags.h"

#include <iterator>
#include <map>
#include <mutex>
#include <vector>

#include "Runtime/Utilities/Word.h"

namespace Prismel
{
namespace
{
// The order must match ShaderTagID: CreateLocked registers these into an empty registry, so a
// text's position here becomes its id ("QUEUE" at position 7 gets id 7).
const char* const kPredefinedTags[kShaderTagPredefinedCount] = {
    "LIGHTMODE", "SHADOWCASTER", "SHADOWCOLLECTOR", "Vertex", "VertexLM", "VertexLMRGBM",
    "true", "QUEUE", "REQUIREOPTIONS", "FORCENOSHADOWCASTING", "IGNOREPROJECTOR", "SHADOWSUPPORT"};

struct CaseInsensitiveLess
{
    bool operator()(const std::string& a, const std::string& b) const { return StrICmp(a.c_str(), b.c_str()) < 0; }
};

// The names point at the map's own keys. Map nodes do not move when others are added and no entry
// is erased, so the pointers hold as long as the registry.
struct TagRegistry
{
    std::map<std::string, int32_t, CaseInsensitiveLess> ids;
    // The same texts by id: the name of an id without walking the map.
    std::vector<const std::string*> names;
};

TagRegistry* g_Tags = nullptr;
// The registry's one lock: a leaf (see the header).
std::mutex g_TagMutex;

int32_t RegisterLocked(const char* text)
{
    TagRegistry& registry = *g_Tags;
    // The first key not less than the text is equal to it exactly when the text is not less than
    // that key, so one more comparison settles it. Otherwise the position serves as the insertion
    // hint.
    const auto found = registry.ids.lower_bound(text);
    if (found != registry.ids.end() && StrICmp(text, found->first.c_str()) >= 0)
        return found->second;
    // The size before insertion is the next id: after the 12 predefined texts the first new one
    // gets 12.
    const int32_t id = static_cast<int32_t>(registry.ids.size());
    const auto inserted = registry.ids.emplace_hint(found, text, id);
    registry.names.push_back(&inserted->first);
    return id;
}

void CreateLocked()
{
    if (g_Tags != nullptr)
        return;
    g_Tags = new TagRegistry;
    for (const char* text : kPredefinedTags)
        RegisterLocked(text);
}

struct LightMode
{
    const char* name;
    RenderPath path;
};
// The row number is the light mode, and kLightModesWithRenderPath has a bit per row (bit 10 is
// "DEFERRED"), so reordering rows means changing that mask too.
const LightMode kLightModes[kLightModeCount] = {
    {"ALWAYS", kRenderPathNone},          {"VERTEX", kRenderPathVertexLit},
    {"VERTEXLM", kRenderPathVertexLitLightmaps}, {"VERTEXLMRGBM", kRenderPathVertexLitLightmaps},
    {"FORWARDBASE", kRenderPathForward},  {"FORWARDADD", kRenderPathForward},
    {"PREPASSBASE", kRenderPathPrePass},  {"PREPASSFINAL", kRenderPathPrePass},
    {"SHADOWCASTER", kRenderPathNone},    {"SHADOWCOLLECTOR", kRenderPathNone},
    {"DEFERRED", kRenderPathDeferred},    {"META", kRenderPathNone},
};

// A name's position is its flag's bit: "Normal" at 3 stands for 1u << 3.
const char* const kAttributeNames[] = {"HideInInspector", "PerRendererData", "NoScaleOffset", "Normal", "HDR", "Gamma"};
}

const RenderQueueName kRenderQueueNames[kRenderQueueNameCount] = {
    {"BACKGROUND", 1000}, {"GEOMETRY", 2000}, {"ALPHATEST", 2450}, {"TRANSPARENT", 3000}, {"OVERLAY", 4000}};

void InitShaderTags()
{
    std::lock_guard<std::mutex> lock(g_TagMutex);
    CreateLocked();
}

void CleanupShaderTags()
{
    std::lock_guard<std::mutex> lock(g_TagMutex);
    // Ids from 12 up lose their meaning here, since a later registry numbers texts afresh in its
    // own order of registration.
    delete g_Tags;
    g_Tags = nullptr;
}

int32_t GetShaderTagID(const char* text)
{
    if (text == nullptr)
        text = "";
    std::lock_guard<std::mutex> lock(g_TagMutex);
    CreateLocked();
    return RegisterLocked(text);
}

std::string GetShaderTagName(int32_t id)
{
    std::lock_guard<std::mutex> lock(g_TagMutex);
    if (g_Tags == nullptr || id < 0 || static_cast<size_t>(id) >= g_Tags->names.size())
        return "<unknown tag>";
    // The copy is made before the lock is released, so a clean-up on another thread cannot free
    // the text meanwhile.
    return *g_Tags->names[static_cast<size_t>(id)];
}

int FindLightMode(const char* name)
{
    if (name == nullptr)
        return -1;
    for (int i = 0; i < kLightModeCount; ++i)
        if (StrICmp(name, kLightModes[i].name) == 0)
            return i;
    return -1;
}

const char* GetLightModeName(int lightMode)
{
    return lightMode >= 0 && lightMode < kLightModeCount ? kLightModes[lightMode].name : nullptr;
}

RenderPath GetLightModeRenderPath(int lightMode)
{
    return lightMode >= 0 && lightMode < kLightModeCount ? kLightModes[lightMode].path : kRenderPathNone;
}

int FindPropertyAttribute(const char* text)
{
    if (text == nullptr)
        return -1;
    for (int bit = 0; bit < static_cast<int>(std::size(kAttributeNames)); ++bit)
        if (StrICmp(text, kAttributeNames[bit]) == 0)
            return bit;
    // The alias stays out of the table because it shares bit 5 with "Gamma".
    return StrICmp(text, "sRGB") == 0 ? 5 : -1;
}
}
