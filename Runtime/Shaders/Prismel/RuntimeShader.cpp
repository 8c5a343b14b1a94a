/*
 * Works out which subshaders and passes the device can draw, and which subshader serves each
 * render path. FinishBuild drops what cannot run, then settles the channels and collects state
 * properties of what is left. UpdateDerivedState turns the remaining tags, LODs and light modes
 * into the active subshader, the queue and the path table; it relies on the light modes that
 * UpdateLightMode stored during the removal. Passes are reference counted and may be shared by
 * several subshaders, even of different shaders, while each subshader belongs to one shader.
 * Messages take the shader's name from the parser context.
 */
#include "Runtime/Shaders/Prismel/RuntimeShader.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Shaders/Prismel/GrabPasses.h"
#include "Runtime/Shaders/Prismel/ParserContext.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/Shaders/Prismel/Program.h"
#include "Runtime/Shaders/Prismel/SubProgram.h"
#include "Runtime/Shaders/Prismel/ShaderDiagnostics.h"
#include "Runtime/Shaders/Prismel/ShaderTags.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Utilities/MurmurHash.h"
#include "Runtime/Utilities/Word.h"

namespace Prismel
{
namespace
{
ShaderReferenceResolver g_Resolver = nullptr;

const char* CurrentShaderName()
{
    return GetParserContext().currentShaderName.c_str();
}

// The console's two prints of a shader support problem.
void WarnUnsupported(const std::string& message)
{
    PrintConsole("WARNING: Shader ");
    // The message goes in as an argument, so a percent sign in a shader or pass name is not read
    // as a format.
    PrintConsole("%s", message.c_str());
}

// Gives -1 for a tag that is not set; callers rely on this to tell a missing tag from a value.
int32_t TagValue(const ParserTagMap& tags, int32_t tag)
{
    const auto found = tags.find(tag);
    return found != tags.end() ? found->second : -1;
}

bool ParseQueueTag(int32_t value, int32_t& queue)
{
    const std::string text = GetShaderTagName(value);
    if (ParseRenderQueue(text.c_str(), queue))
        return true;
    ORVEX_LOG_ERROR(("Undefined Queue: '" + text + "'").c_str());
    return false;
}

// Light modes that serve a render path (indices 1 to 7 and 10).
const uint32_t kPathLightModes = 0x4FE;
}

// ---- passes

Pass::Pass(int32_t passKind) : kind(passKind) {}

// The combiners were created by IsSupported and belong to this pass; without a device there is
// nothing to hand them back to.
Pass::~Pass()
{
    if (combiners.object != nullptr)
        if (GfxDevice* device = GetGfxDevicePtr())
            device->DeleteTextureCombiners(combiners);
}

// The pass may be gone after this call, so callers must not touch it again.
void Pass::Release()
{
    if (--m_RefCount == 0)
        delete this;
}

bool Pass::IsShadowPass() const
{
    const int32_t value = TagValue(tags, kShaderTagLightMode);
    return value == kShaderTagShadowCaster || value == kShaderTagShadowCollector;
}

// Without a LightMode tag the mode is 1 for a lit pass and 0 otherwise. An unknown name is logged
// and becomes 0, so the stored mode is never negative.
void Pass::UpdateLightMode()
{
    const int32_t value = TagValue(tags, kShaderTagLightMode);
    if (value == -1)
        lightMode = state.lighting ? 1 : 0;
    else
    {
        const std::string text = GetShaderTagName(value);
        lightMode = FindLightMode(text.c_str());
        if (lightMode < 0)
        {
            ORVEX_LOG_ERROR(("Invalid lightMode: " + text).c_str());
            lightMode = 0;
        }
    }
    const int32_t options = TagValue(tags, kShaderTagRequireOptions);
    requiresSoftVegetation = false;
    if (options != -1)
    {
        // Upper-casing makes the search ignore case, and searching for a substring finds the
        // option among others in the same tag.
        std::string text = GetShaderTagName(options);
        for (char& c : text)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        requiresSoftVegetation = text.find("SOFTVEGETATION") != std::string::npos;
    }
}

// More than a test: a normal pass that gets through the checks also creates its texture combiners
// here and keeps them. A later call, as for a pass shared through a fallback, finds them and
// creates no second set.
bool Pass::IsSupported(const PropertySheet* sheet)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (kind == kPassGrab)
        return caps.renderTextureLevel >= 1 && caps.hasRenderToTexture;
    if (kind != kPassNormal)
        return false;
    // Without fixed function a pass needs both programs; a vertex program alone does not do.
    if (!caps.hasFixedFunction && (state.programs[kProgramVertex] == nullptr || state.programs[kProgramFragment] == nullptr))
    {
        WarnUnsupported(Format("Unsupported: '%s' - Pass '%s' has no shader programs (Fixed-Function not supported)\n",
                               CurrentShaderName(), name.c_str()));
        return false;
    }
    if (!state.IsBlendSupported())
        return false;
    if (textureStages.size() >= 5)
    {
        WarnUnsupported(Format("Unsupported: '%s' - Too many SetTexture combiners used (maximum is %d)\n",
                               CurrentShaderName(), 4));
        return false;
    }
    if (combiners.object != nullptr)
        return true;
    // Bit 1 of the mask is channel target 1. FinishBuild resolves channels only after this check,
    // so default channels are not bound yet; colorMaterial, which would bind target 1 by default,
    // is therefore looked at on its own.
    bool primaryColor = state.lighting || state.programs[kProgramVertex] != nullptr || (channels.targetMask & 2u) != 0;
    if (!primaryColor)
        primaryColor = state.colorMaterial != 0;
    GfxDevice* device = GetGfxDevicePtr();
    if (device != nullptr)
        combiners = device->CreateTextureCombiners(static_cast<int>(textureStages.size()), textureStages.data(), sheet,
                                                   primaryColor, state.separateSpecular);
    // Having no device also ends here, since the combiners then stay null.
    if (combiners.object == nullptr)
    {
        WarnUnsupported(Format("Unsupported: '%s' - Invalid texture combiner\n", CurrentShaderName()));
        return false;
    }
    return true;
}

// Bind takes the source, then the target. A lit pass with three stages and no colorMaterial gets
// source 0 on target 0, source 1 on target 2, and source 3 on targets 4, 5 and 6.
void Pass::SetupDefaultChannels(const PropertySheet*)
{
    channels.Bind(0, 0);
    if (state.lighting)
        channels.Bind(1, 2);
    if (state.colorMaterial != 0)
        channels.Bind(2, 1);
    // Targets 4 to 11: at most eight stages have a coordinate target.
    for (size_t i = 0; i < textureStages.size() && i < 8; ++i)
        channels.Bind(3, 4 + static_cast<int>(i));
}

// No bindings at all means the defaults. Otherwise target 3 never survives: a vertex program
// simply drops it, and without one its source is spread over the stage targets. A second call on a
// shared pass does no harm, because target 3 is already gone by then.
void Pass::ResolveChannels(const PropertySheet* sheet)
{
    if (channels.targetMask == 0)
    {
        SetupDefaultChannels(sheet);
        return;
    }
    if (state.programs[kProgramVertex] != nullptr)
    {
        channels.Unbind(3);
        return;
    }
    if ((channels.targetMask & (1u << 3)) != 0)
    {
        // The source must be read before target 3 is unbound. If it is 5 and only stages 0 and 2
        // have a texture with a texEnv, source 5 goes to targets 4 and 6. With a null sheet no
        // stage gets it.
        const int source = channels.GetSourceForTarget(3);
        for (size_t i = 0; i < textureStages.size() && i < 8; ++i)
        {
            const TextureProperty* texture = sheet != nullptr ? sheet->FindTexture(textureStages[i].textureProperty)
                                                              : nullptr;
            if (texture != nullptr && texture->texEnv != nullptr)
                channels.Bind(source, 4 + static_cast<int>(i));
        }
        channels.Unbind(3);
    }
    // Source 0 feeds target 0 even if the pass bound only other targets.
    channels.Bind(0, 0);
}

// Returns null for every kind but a normal pass; a grab pass has done its work by then. The result
// may point at this pass's own channels, so it must not be kept longer than the pass.
const ChannelAssignments* Pass::ApplyPass(uint32_t stateKey, const PropertySheet* sheet,
                                         const GlobalShaderState& globals, const RuntimeShader* shader, int)
{
    if (kind == kPassGrab)
        GrabScreen(*this);
    if (kind != kPassNormal)
        return nullptr;
    const ChannelAssignments* used = state.ApplyShaderState(stateKey, sheet, globals, shader, this);
    GfxDevice* device = GetGfxDevicePtr();
    if (device != nullptr && !device->IsShaderActive(kShaderFragment))
        device->SetTextureCombiners(combiners, sheet);
    return used != nullptr ? used : &channels;
}

// Hashes the pass address, the keywords and the current parameter values of the chosen
// sub-programs. Because the address is part of it, equal values in two passes hash different
// bytes, and the result means nothing in another run.
uint32_t Pass::ComputeProgramHash(const ShaderKeywordSet& keywords, const PropertySheet* sheet,
                                  const GlobalShaderState& globals, const RuntimeShader* shader)
{
    SubProgram* found[kProgramSlotCount] = {};
    // Room for the header: 8 bytes for the pass pointer and 16 for the two keyword words. The
    // values follow from byte 24, in slot order.
    size_t total = 24;
    for (int slot = 0; slot < kProgramSlotCount; ++slot)
    {
        if (state.programs[slot] == nullptr)
            continue;
        ShaderKeywordSet chosen;
        int status = 0;
        found[slot] = state.programs[slot]->FindSubProgram(shader, this, keywords, chosen, status);
        if (found[slot] != nullptr)
        {
            // The size is read after Finalize. PrepareValues is given no end of buffer, so this
            // total has to cover everything it writes.
            found[slot]->GetParameters().Finalize();
            total += static_cast<size_t>(found[slot]->GetParameters().GetValuesSize());
        }
    }
    // On the stack below 2000 bytes.
    uint8_t local[2000];
    std::vector<uint8_t> large;
    uint8_t* buffer = local;
    if (total > sizeof(local))
    {
        large.resize(total);
        buffer = large.data();
    }
    // Bytes that nothing writes later would otherwise hold leftovers from the stack and change the
    // hash from call to call.
    std::memset(buffer, 0, total);
    const Pass* self = this;
    std::memcpy(buffer, &self, sizeof(self));
    std::memcpy(buffer + 8, keywords.words, sizeof(keywords.words));
    uint8_t* cursor = buffer + 24;
    for (SubProgram* subProgram : found)
        if (subProgram != nullptr)
            cursor = subProgram->GetParameters().PrepareValues(sheet, globals, cursor, nullptr, nullptr);
    return MurmurHash2A(buffer, total, 0x9747b28c);
}

// ---- subshaders

SubShader::~SubShader()
{
    for (Pass* pass : passes)
        pass->Release();
}

// Shares the passes instead of cloning them. The old passes are released before the other list is
// read, so other must not be this subshader. The count covers the whole list, and the fields reset
// at the end wait for UpdateTagState.
void SubShader::CopyFrom(const SubShader& other)
{
    for (Pass* pass : passes)
        pass->Release();
    passes = other.passes;
    for (Pass* pass : passes)
        pass->Retain();
    passCount = static_cast<int32_t>(passes.size());
    tags = other.tags;
    lod = other.lod;
    castsShadows = other.castsShadows;
    shadowCasterPass = other.shadowCasterPass;
    renderPathMask = 0;
    hasForwardAddPass = forwardAddShadows = insertDefaultPass = lit = false;
    queue = -1;
}

// Leaves target.passCount alone; the returned number tells the caller how many were added. The
// target must be another subshader, since growing the list being walked would break the loop.
int SubShader::AddPassesNamed(const std::string& passName, SubShader& target) const
{
    int added = 0;
    for (Pass* pass : passes)
        if (pass->name == passName)
        {
            pass->Retain();
            target.passes.push_back(pass);
            ++added;
        }
    return added;
}

// Takes its own reference, so the caller keeps the one it had. Indices move up by one, which
// leaves shadowCasterPass stale until UpdateTagState runs.
void SubShader::InsertPassAtFront(Pass* pass)
{
    pass->Retain();
    passes.insert(passes.begin(), pass);
    ++passCount;
}

// Releasing may delete the pass, so anything needed from it must be read beforehand.
void SubShader::RemovePass(size_t index)
{
    passes[index]->Release();
    passes.erase(passes.begin() + static_cast<std::ptrdiff_t>(index));
    passCount = std::max(passCount - 1, 0);
}

void SubShader::UpdateTagState()
{
    renderPathMask = 0;
    lit = false;
    forwardAddShadows = false;
    bool always = false;
    for (Pass* pass : passes)
    {
        // The range test keeps the shift valid. Mode 5 has its bit set in 0x4FE and adds its path;
        // modes 0, 8 and 9 add none.
        if (pass->lightMode >= 0 && pass->lightMode < 32 && (kPathLightModes >> pass->lightMode & 1) != 0)
            renderPathMask |= 1u << GetLightModeRenderPath(pass->lightMode);
        // 0xD selects render paths 0, 2 and 3.
        if ((renderPathMask & 0xDu) != 0)
            lit = true;
        if (pass->lightMode == 0)
            always = true;
        if (pass->lightMode == 5)  // FORWARDADD
        {
            hasForwardAddPass = true;
            bool shadows = pass->HasTag(kShaderTagShadowSupport);
            for (Program* program : pass->state.programs)
                if (program != nullptr)
                {
                    // The flag is worked out from the variants first, as UsesShadowKeywords only
                    // returns the stored value.
                    program->UpdateShadowKeywordFlag();
                    shadows = shadows || program->UsesShadowKeywords();
                }
            if (shadows)
                forwardAddShadows = true;
        }
    }
    // A subshader with only mode 0 passes, or these beside modes without a path, serves paths 0
    // and 2. It does not become lit, because that was decided in the loop.
    if (renderPathMask == 0 && always)
        renderPathMask = 5;
    shadowCasterPass = -1;
    for (int32_t i = 0; i < passCount && i < static_cast<int32_t>(passes.size()); ++i)
        if (TagValue(passes[static_cast<size_t>(i)]->tags, kShaderTagLightMode) == kShaderTagShadowCaster)
        {
            shadowCasterPass = i;
            break;
        }
    if (TagValue(tags, kShaderTagForceNoShadowCasting) == kShaderTagTrue)
        castsShadows = false;
    queue = -1;
    const int32_t queueTag = TagValue(tags, kShaderTagQueue);
    int32_t parsed = 0;
    if (queueTag != -1 && ParseQueueTag(queueTag, parsed))
        queue = parsed;
}

// False tells the caller to delete the whole subshader. What an unsupported pass costs depends on
// its tag: a shadow pass may be hidden, a pass of a render path takes that path with it, and a
// plain or vertex-lit pass fails the subshader where fixed function exists, else it is dropped
// with a warning.
bool SubShader::RemoveUnsupportedPasses(const PropertySheet* sheet, bool& shadowPassSeen)
{
    const std::string allRemoved = Format("Unsupported: '%s' - All passes removed\n", CurrentShaderName());
    if (passes.empty())
    {
        WarnUnsupported(allRemoved);
        return false;
    }
    const bool fixedFunction = GetGraphicsCaps().hasFixedFunction;
    uint32_t removedPaths = 0;
    bool warned = false;
    for (size_t i = 0; i < passes.size();)
    {
        Pass* pass = passes[i];
        // Must come before the removal steps, which look up the render path from lightMode.
        pass->UpdateLightMode();
        const bool shadow = pass->IsShadowPass();
        if (pass->IsSupported(sheet))
        {
            shadowPassSeen = shadowPassSeen || shadow;
            ++i;
            continue;
        }
        if (shadow)
        {
            // A hidden shadow caster stays in the list for the default pass.
            if (shadowPassSeen)
                return false;
            // Only the count shrinks, so from here on passCount can be less than the length of the
            // list.
            passCount = std::max(passCount - 1, 0);
            shadowPassSeen = true;
            ++i;
            continue;
        }
        const int32_t mode = TagValue(pass->tags, kShaderTagLightMode);
        if (mode == kShaderTagVertexLMRGBM)
        {
            RemovePass(i);
            continue;
        }
        if (mode != -1 && mode != kShaderTagVertex && mode != kShaderTagVertexLM)
        {
            // A path that lost one pass is incomplete. Its bit is noted, before the pass can be
            // deleted, so that the sweep below removes its other passes, including supported ones
            // already accepted.
            removedPaths |= 1u << GetLightModeRenderPath(pass->lightMode);
            RemovePass(i);
            continue;
        }
        if (fixedFunction)
            return false;
        WarnUnsupported(
            Format("Unsupported: '%s' - Pass '%s' removed.\n", CurrentShaderName(), pass->name.c_str()));
        RemovePass(i);
        warned = true;
    }
    if (removedPaths != 0)
        for (size_t i = 0; i < passes.size();)
        {
            if ((removedPaths >> GetLightModeRenderPath(passes[i]->lightMode) & 1) != 0)
                RemovePass(i);
            else
                ++i;
        }
    if (passes.empty())
    {
        WarnUnsupported(allRemoved);
        return false;
    }
    // Dropping whole paths does not count as a warning, so the subshader lives on with the paths
    // it has left.
    if (!warned)
        return true;
    // The list is not empty here, which matters because all_of is true for an empty one.
    if (std::all_of(passes.begin(), passes.end(), [](const Pass* pass) { return pass->IsShadowPass(); }))
    {
        insertDefaultPass = true;
        return true;
    }
    WarnUnsupported(Format("Unsupported: '%s' - Has unsupported passes\n", CurrentShaderName()));
    return false;
}

// ---- runtime shaders

RuntimeShader::~RuntimeShader()
{
    ThreadSharedObject::Release(defaultProperties, kMemShader);
    for (SubShader* subShader : subshaders)
        delete subShader;
}

// The order of subshaders is their priority: for the active one and for each path, the first that
// has counted passes and fits the LOD limit wins.
void RuntimeShader::UpdateDerivedState()
{
    hasLitSubShader = false;
    for (SubShader* subShader : subshaders)
    {
        subShader->UpdateTagState();
        hasLitSubShader = hasLitSubShader || subShader->lit;
    }
    const int32_t limit = maximumLOD != -1 ? maximumLOD : GetGlobalMaximumShaderLOD();
    activeSubShader = -1;
    for (int path = 0; path < kRenderPathCount; ++path)
    {
        pathSubShader[path] = -1;
        for (size_t i = 0; i < subshaders.size(); ++i)
        {
            const SubShader& subShader = *subshaders[i];
            if (subShader.passCount < 1 || subShader.lod > limit)
                continue;
            // Set during the first path at the latest, before the path test, so the active
            // subshader need not serve any path.
            if (activeSubShader == -1)
                activeSubShader = static_cast<int32_t>(i);
            if ((subShader.renderPathMask >> path & 1) != 0)
            {
                pathSubShader[path] = static_cast<int32_t>(i);
                break;
            }
        }
    }
    // A path may not fall back to a worse subshader than a lower path has.
    for (int path = 2; path < kRenderPathCount; ++path)
    {
        if (pathSubShader[path] == -1)
            continue;
        // If path 0 uses subshader 0 and path 2 found only subshader 1, path 2 is set back to -1.
        for (int lower = 0; lower < path; ++lower)
            if (pathSubShader[lower] != -1 && pathSubShader[lower] < pathSubShader[path])
            {
                pathSubShader[path] = -1;
                break;
            }
    }
    // Index 0 is used even if no subshader fits the limit, so that the lookup below has one to
    // read; an empty list returns before that, with the default queue and tags.
    if (activeSubShader == -1)
        activeSubShader = 0;

    queue = 2000;
    ignoreProjector = false;
    batchingMode = 0;
    if (subshaders.empty())
        return;
    const SubShader& active = *subshaders[static_cast<size_t>(activeSubShader)];
    const int32_t queueTag = TagValue(active.tags, kShaderTagQueue);
    int32_t parsed = 0;
    if (queueTag != -1 && ParseQueueTag(queueTag, parsed))
        queue = parsed;
    ignoreProjector = TagValue(active.tags, kShaderTagIgnoreProjector) == kShaderTagTrue;
    static const int32_t disableBatching = GetShaderTagID("DisableBatching");
    static const int32_t lodFading = GetShaderTagID("LodFading");
    const int32_t batching = TagValue(active.tags, disableBatching);
    batchingMode = batching == kShaderTagTrue ? 1 : (batching == lodFading ? 2 : 0);
}

// Without activeOnly, the first subshader that has the tag answers for the shader. The bounds test
// matters for an empty list, where activeSubShader is 0.
int32_t RuntimeShader::GetTag(int32_t tag, bool activeOnly) const
{
    if (activeOnly)
    {
        if (activeSubShader < 0 || static_cast<size_t>(activeSubShader) >= subshaders.size())
            return -1;
        return TagValue(subshaders[static_cast<size_t>(activeSubShader)]->tags, tag);
    }
    for (const SubShader* subShader : subshaders)
    {
        const int32_t value = TagValue(subShader->tags, tag);
        if (value != -1)
            return value;
    }
    return -1;
}

// The result points into the dependency list and is valid only while that entry stays unchanged.
const char* RuntimeShader::FindDependency(const char* name) const
{
    if (name == nullptr)
        return nullptr;
    for (const auto& dependency : dependencies)
        if (dependency.first == name)
            return dependency.second.c_str();
    return nullptr;
}

int32_t RuntimeShader::GetSubShaderQueue(size_t index) const
{
    if (index >= subshaders.size() || subshaders[index]->queue == -1)
        return queue;
    return subshaders[index]->queue;
}

// Each call allocates a new sheet, which is the caller's to release.
PropertySheet* RuntimeShader::CreatePropertySheet() const
{
    return defaultProperties != nullptr ? ORVEX_NEW(PropertySheet, kMemShader)(*defaultProperties)
                                        : ORVEX_NEW(PropertySheet, kMemShader)();
}

void RuntimeShader::PrepareStateObjects(uint32_t stateKey, const PropertySheet* sheet, const GlobalShaderState& globals)
{
    for (SubShader* subShader : subshaders)
        for (int32_t i = 0; i < subShader->passCount && i < static_cast<int32_t>(subShader->passes.size()); ++i)
            subShader->passes[static_cast<size_t>(i)]->state.CreateDeviceStates(stateKey, sheet, globals);
}

// Going from last to first keeps erase from moving entries still to be visited. It also carries
// shadowPassSeen forward: if subshader 1 has a working shadow pass, subshader 0 with an
// unsupported one is deleted instead of having it hidden.
void RuntimeShader::RemoveUnsupportedSubShaders()
{
    bool shadowPassSeen = false;
    for (size_t i = subshaders.size(); i-- > 0;)
    {
        if (subshaders[i]->RemoveUnsupportedPasses(defaultProperties, shadowPassSeen))
            continue;
        delete subshaders[i];
        subshaders.erase(subshaders.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

// Fallback subshaders are appended, so this shader's own are preferred. Failure only prints a
// message and leaves the list as it was. The shader itself is refused as its fallback, since the
// loop would then grow the list it is walking.
void RuntimeShader::ResolveFallback(std::vector<int32_t>& shaderDependencies, bool isBaked)
{
    if (fallbackName.empty())
        return;
    const ResolvedShader fallback = ResolveShaderReference(fallbackName.c_str(), shaderDependencies, isBaked);
    if (!fallback.found)
    {
        PrintConsole("Shader '%s': fallback shader '%s' not found\n", CurrentShaderName(), fallbackName.c_str());
        return;
    }
    // A chain of fallbacks copies ever more subshaders: a fallback standing
    // on kMaxFallbackDepth others is not taken.
    if (fallback.runtimeShader == nullptr || fallback.runtimeShader == this ||
        fallback.runtimeShader->fallbackDepth >= kMaxFallbackDepth)
    {
        PrintConsole("Shader '%s': failed to set fallback shader '%s'\n", CurrentShaderName(), fallbackName.c_str());
        return;
    }
    for (const SubShader* other : fallback.runtimeShader->subshaders)
    {
        SubShader* copy = new SubShader;
        copy->CopyFrom(*other);
        subshaders.push_back(copy);
    }
    // A fallback of depth kMaxFallbackDepth - 1 is still taken and brings this shader to the
    // maximum, after which no other shader can fall back on it.
    fallbackDepth = fallback.runtimeShader->fallbackDepth + 1;
}

// A missing dependency is only reported. Removal runs before the channels are resolved, so no work
// goes into passes about to be dropped. Channels are resolved for every pass left, hidden shadow
// casters included, but state properties come only from the first passCount passes.
void RuntimeShader::FinishBuild(std::vector<int32_t>& shaderDependencies, bool isBaked, ShaderDiagnostics*)
{
    for (const auto& dependency : dependencies)
        if (!ResolveShaderReference(dependency.second.c_str(), shaderDependencies, isBaked).found)
            PrintConsole("Shader '%s': dependency '%s' shader '%s' not found\n", CurrentShaderName(),
                         dependency.first.c_str(), dependency.second.c_str());
    RemoveUnsupportedSubShaders();
    for (SubShader* subShader : subshaders)
    {
        for (Pass* pass : subShader->passes)
            pass->ResolveChannels(defaultProperties);
        for (int32_t i = 0; i < subShader->passCount && i < static_cast<int32_t>(subShader->passes.size()); ++i)
            if (defaultProperties != nullptr)
                subShader->passes[static_cast<size_t>(i)]->state.CollectStateProperties(*defaultProperties,
                                                                                       stateProperties);
    }
}

// Hands back the earlier resolver so that the caller can restore it; null turns resolving off.
ShaderReferenceResolver SetShaderReferenceResolver(ShaderReferenceResolver resolver)
{
    const ShaderReferenceResolver previous = g_Resolver;
    g_Resolver = resolver;
    return previous;
}

ResolvedShader ResolveShaderReference(const char* name, std::vector<int32_t>& shaderDependencies, bool isBaked)
{
    if (g_Resolver == nullptr || name == nullptr)
        return ResolvedShader();
    return g_Resolver(name, shaderDependencies, isBaked);
}
}
