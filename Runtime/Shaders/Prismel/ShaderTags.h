#pragma once
#include <cstdint>
#include <string>

// Tags are the free key-and-value pairs of subshaders and passes. Keys and
// values share one registry that interns each text, ignoring ASCII letter
// case, to a small id; nothing compares tag texts while drawing. An entry
// keeps the letter case it was first added in; ids count up from 0 in order
// of first registration and are never reused while the registry lives.
//
// The registry is used by the thread that parses shaders and by the loader
// thread (materials ask for tag ids): one leaf mutex, held for the look-up
// or insertion alone.
namespace Prismel
{
// Registered first, in this order, when the registry is made.
enum ShaderTagID
{
    kShaderTagLightMode = 0,        // "LIGHTMODE"
    kShaderTagShadowCaster = 1,     // "SHADOWCASTER"
    kShaderTagShadowCollector = 2,  // "SHADOWCOLLECTOR"
    kShaderTagVertex = 3,           // "Vertex"
    kShaderTagVertexLM = 4,         // "VertexLM"
    kShaderTagVertexLMRGBM = 5,     // "VertexLMRGBM"
    kShaderTagTrue = 6,             // "true"
    kShaderTagQueue = 7,            // "QUEUE"
    kShaderTagRequireOptions = 8,   // "REQUIREOPTIONS"
    kShaderTagForceNoShadowCasting = 9,  // "FORCENOSHADOWCASTING"
    kShaderTagIgnoreProjector = 10,      // "IGNOREPROJECTOR"
    kShaderTagShadowSupport = 11,        // "SHADOWSUPPORT"
    kShaderTagPredefinedCount = 12
};

// Made by the shader language's start-up with the predefined texts (a
// registry asked for before then is made on first use), destroyed with every
// entry at its clean-up.
void InitShaderTags();
void CleanupShaderTags();

// The id of text, added with the next id when the registry has no entry equal
// to it ignoring case.
int32_t GetShaderTagID(const char* text);
inline int32_t GetShaderTagID(const std::string& text)
{
    return GetShaderTagID(text.c_str());
}
// A copy of the text of id; "<unknown tag>" for an id never given.
std::string GetShaderTagName(int32_t id);

// Render paths that passes serve; a subshader's path mask has bit p for path p.
enum RenderPath
{
    kRenderPathVertexLit = 0,
    kRenderPathVertexLitLightmaps = 1,
    kRenderPathForward = 2,
    kRenderPathPrePass = 3,
    kRenderPathDeferred = 4,
    kRenderPathNone = 5,
};

// Light modes of passes ("ALWAYS" 0 ... "META" 11).
enum { kLightModeCount = 12 };
// Only these light modes (1 to 7 and 10) add their path to a subshader's mask.
enum : uint32_t { kLightModesWithRenderPath = 0x4FEu };
// The index of a light-mode name ignoring ASCII case; -1 when none.
int FindLightMode(const char* name);
// Upper-case name and render path of a light-mode index; null and
// kRenderPathNone outside the table.
const char* GetLightModeName(int lightMode);
RenderPath GetLightModeRenderPath(int lightMode);

// The named render queues in look-up order.
struct RenderQueueName
{
    const char* name;
    int queue;
};
enum { kRenderQueueNameCount = 5 };
extern const RenderQueueName kRenderQueueNames[kRenderQueueNameCount];

// Bracketed attributes in front of a property declaration set flag bits.
enum PropertyAttributeFlag : uint32_t
{
    kPropFlagHideInInspector = 1u << 0,
    kPropFlagPerRendererData = 1u << 1,
    kPropFlagNoScaleOffset = 1u << 2,
    kPropFlagNormal = 1u << 3,
    kPropFlagHDR = 1u << 4,
    kPropFlagGamma = 1u << 5,  // also "sRGB"; makes the property a colour of the default sheet
};
// The bit index of an attribute (a name or an alias, ignoring ASCII case);
// -1 for any other attribute.
int FindPropertyAttribute(const char* text);
}
