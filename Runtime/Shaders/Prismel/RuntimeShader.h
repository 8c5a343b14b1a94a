#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Shaders/Prismel/ParserTree.h"
#include "Runtime/Shaders/Prismel/PropertyUsage.h"
#include "Runtime/Shaders/Prismel/ShaderState.h"
#include "Runtime/Shaders/TexEnv.h"

class ShaderDiagnostics;

namespace Prismel
{
class PropertySheet;
class SubProgram;

// One fixed-function SetTexture stage of a pass; the combiner words as the
// language packs them.
struct TextureStage
{
    int32_t textureProperty = -1;
    uint32_t colorCombiner = kCombinerDefaultColor;
    uint32_t alphaCombiner = kCombinerDefaultAlpha;
    StateVector constantColor = StateVector::Literal(0.0f, 0.0f, 0.0f, 0.0f);
    bool hasConstantColor = false;
    uint8_t flags = 0;
};

enum PassKind
{
    kPassNormal = 0,
    kPassUse = 1,  // never built; counts as unsupported
    kPassGrab = 2,
};

// A runtime pass, shared by the subshaders that hold it (fallback copies,
// UsePass references) through its reference count. Main thread.
class Pass
{
public:
    explicit Pass(int32_t kind);
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

    void Retain() { ++m_RefCount; }
    // At zero the pass is destroyed (programs released, combiners deleted).
    void Release();
    int32_t GetRefCount() const { return m_RefCount; }

    // Its light-mode tag names the shadow caster or collector.
    bool IsShadowPass() const;
    // The light mode from the tag (or the lighting switch without one); the
    // soft-vegetation requirement.
    void UpdateLightMode();
    // Whether the device can run the pass (builds the texture combiners once).
    bool IsSupported(const PropertySheet* sheet);
    void SetupDefaultChannels(const PropertySheet* sheet);
    void ResolveChannels(const PropertySheet* sheet);
    bool HasTag(int32_t tag) const { return tags.count(tag) != 0; }
    // Applies the pass for drawing: render state, programs and (without an
    // active fragment program) the texture combiners; answers the channels
    // the draw uses. A grab pass grabs the screen (GrabScreen) and answers null.
    const ChannelAssignments* ApplyPass(uint32_t stateKey, const PropertySheet* sheet, const GlobalShaderState& globals,
                                        const RuntimeShader* shader, int passIndex);
    // A hash of the pass, the keyword set and the parameter values of the
    // sub-programs chosen for it (materials' batching key).
    uint32_t ComputeProgramHash(const ShaderKeywordSet& keywords, const PropertySheet* sheet,
                                const GlobalShaderState& globals, const RuntimeShader* shader);

    ShaderState state;
    int32_t lightMode = 0;
    ChannelAssignments channels;
    std::string name;
    int32_t kind;
    std::vector<TextureStage> textureStages;
    TextureCombinersHandle combiners;
    bool requiresSoftVegetation = false;
    ParserTagMap tags;
    int32_t grabTextureName = -1;
    PropertyUsage usage;

private:
    ~Pass();
    int32_t m_RefCount = 1;
};

class SubShader
{
public:
    SubShader() = default;
    SubShader(const SubShader&) = delete;
    SubShader& operator=(const SubShader&) = delete;
    ~SubShader();

    // The other's passes shared; derived tag state cleared.
    void CopyFrom(const SubShader& other);
    // Appends (shared) every pass of this subshader named exactly name.
    int AddPassesNamed(const std::string& name, SubShader& target) const;
    void InsertPassAtFront(Pass* pass);
    // Render paths, lit and shadow flags, shadow-caster pass and queue from
    // the passes and tags.
    void UpdateTagState();
    // Passes the device cannot run are removed by the rules of light modes;
    // false when the subshader cannot run at all.
    bool RemoveUnsupportedPasses(const PropertySheet* sheet, bool& shadowPassSeen);
    // Removes the pass at index (releasing it).
    void RemovePass(size_t index);

    std::vector<Pass*> passes;
    int32_t passCount = 0;
    ParserTagMap tags;
    int32_t lod = 0;
    uint32_t renderPathMask = 0;
    bool hasForwardAddPass = false;
    bool forwardAddShadows = false;
    bool insertDefaultPass = false;
    bool lit = false;
    bool castsShadows = true;
    int32_t shadowCasterPass = -1;
    int32_t queue = -1;
};

class RuntimeShader
{
public:
    enum
    {
        kRenderPathCount = 5
    };
    RuntimeShader() = default;
    RuntimeShader(const RuntimeShader&) = delete;
    RuntimeShader& operator=(const RuntimeShader&) = delete;
    ~RuntimeShader();

    // Path subshaders, active subshader, queue and the tag flags.
    void UpdateDerivedState();
    // The value id of the tag (active subshader only, or the first subshader
    // having it); -1 when none.
    int32_t GetTag(int32_t tag, bool activeOnly) const;
    const char* FindDependency(const char* name) const;
    int32_t GetSubShaderQueue(size_t index) const;
    // A copy of the default sheet the caller owns.
    PropertySheet* CreatePropertySheet() const;
    void PrepareStateObjects(uint32_t stateKey, const PropertySheet* sheet, const GlobalShaderState& globals);
    // Walks the subshaders from the last, dropping those that cannot run.
    void RemoveUnsupportedSubShaders();
    // Appends copies of the fallback's subshaders (a fallback chain deeper
    // than kMaxFallbackDepth is refused).
    void ResolveFallback(std::vector<int32_t>& dependencies, bool isBaked);
    void FinishBuild(std::vector<int32_t>& dependencies, bool isBaked, ShaderDiagnostics* diagnostics);
    static constexpr int32_t kMaxFallbackDepth = 32;

    std::vector<SubShader*> subshaders;
    int32_t pathSubShader[kRenderPathCount] = {-1, -1, -1, -1, -1};
    int32_t activeSubShader = 0;
    int32_t queue = 2000;
    int32_t maximumLOD = -1;
    bool ignoreProjector = false;
    int32_t batchingMode = 0;  // 0 none, 1 DisableBatching, 2 LodFading
    bool hasLitSubShader = false;
    std::vector<int32_t> stateProperties;
    PropertySheet* defaultProperties = nullptr;
    std::string customEditor;
    std::string fallbackName;
    std::vector<std::pair<std::string, std::string>> dependencies;
    // How many fallbacks this shader's subshaders already stand on.
    int32_t fallbackDepth = 0;
};

// A shader found by name for Fallback, UsePass and Dependency lines: found,
// and its runtime shader (null when it has none). The shader asset installs
// the resolver; without one nothing is found. Found shaders are recorded in
// dependencies unless the shader is baked.
struct ResolvedShader
{
    bool found = false;
    RuntimeShader* runtimeShader = nullptr;
};
typedef ResolvedShader (*ShaderReferenceResolver)(const char* name, std::vector<int32_t>& dependencies, bool isBaked);
ShaderReferenceResolver SetShaderReferenceResolver(ShaderReferenceResolver resolver);
ResolvedShader ResolveShaderReference(const char* name, std::vector<int32_t>& dependencies, bool isBaked);

// The whole build: parse (unkept diagnostics dropped first), then build
// unless the parse left errors; null without a usable subshader (warning
// "No subshaders can run on this graphics card" unless the text turned its
// fallback off). The parse tree goes to outParsed (the caller destroys it).
RuntimeShader* ParseAndBuildShader(const char* text, size_t length, std::vector<int32_t>& dependencies, bool isBaked,
                                   ParserShader** outParsed, ShaderDiagnostics* diagnostics, int32_t renderer);
RuntimeShader* BuildRuntimeShader(const ParserShader& parsed, std::vector<int32_t>& dependencies, bool isBaked,
                                  ShaderDiagnostics* diagnostics);
SubShader* BuildSubShader(const ParserSubShader& parsed, std::vector<int32_t>& dependencies, bool isBaked,
                          ShaderDiagnostics* diagnostics);
Pass* BuildPass(const ParserPass& parsed);
Pass* BuildGrabPass(const ParserGrabPass& parsed);
Program* BuildProgram(const ParserSubProgramList& subPrograms, int32_t programKind, int32_t gpuProgramId,
                      PropertyUsage* usage);
SubProgram* BuildSubProgram(const ParserSubProgram& parsed, PropertyUsage* usage);
}
