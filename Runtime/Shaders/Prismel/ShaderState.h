#pragma once
#include <cstdint>
#include <vector>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Shaders/Prismel/ParserTree.h"
#include "Runtime/Shaders/ShaderKeywords.h"

class GfxDevice;
struct GlobalShaderState;
struct ChannelAssignments;

// A pass's render state: as the language declares it, and at run time.
namespace Prismel
{
class PropertySheet;
class Program;
class Pass;
class RuntimeShader;
class SubProgram;
struct PropertyUsage;

// The language's defaults: depth test less-or-equal with writes, back faces
// culled, blending one/zero, all colour channels, colours (0, 0, 0, 1), fog
// from the scene's built-in fog values and mode, stencil masks 255 with every
// face set at always/keep, no GPU program id.
void SetDefaultPassState(ParserShaderState& state);

// A pass's fixed-function values to the device. Each value is a literal or
// a reference to a shader property. While the device records a display
// list the references go to its recording form unresolved, with the
// material's sheet (a vector whose components name float properties one by
// one, which a record cannot hold, is resolved now); otherwise they are
// resolved from the material's sheet, then the global one, and the
// immediate operation gets the values. Fog mode 0 turns fog off.
void ApplyPassBlendState(GfxDevice& device, const DeviceBlendState* blend, const StateFloat& alphaReference,
                         const PropertySheet* sheet, const GlobalShaderState& globals);
void ApplyPassMaterial(GfxDevice& device, const StateVector& ambient, const StateVector& diffuse,
                       const StateVector& specular, const StateVector& emission, const StateFloat& shininess,
                       const PropertySheet* sheet, const GlobalShaderState& globals);
void ApplyPassColor(GfxDevice& device, const StateVector& color, const PropertySheet* sheet,
                    const GlobalShaderState& globals);
void ApplyPassFog(GfxDevice& device, int fogMode, const StateVector& color, const StateFloat& start,
                  const StateFloat& end, const StateFloat& density, const PropertySheet* sheet,
                  const GlobalShaderState& globals);

// One stencil face set in the device's order.
struct StencilOperations
{
    StateFloat compareFunction;
    StateFloat passOperation;
    StateFloat failOperation;
    StateFloat depthFailOperation;
};

// The render state, fixed-function values and programs of a runtime pass.
// Values stay literals or property references; device state objects are made
// per state key (a hash of the referenced property values) and cached here.
// Main thread.
class ShaderState
{
public:
    struct DeviceStates
    {
        uint32_t stateKey = 0;
        // The resolved values, kept so that a later device makes objects of
        // its own from them.
        GfxBlendState blendState;
        GfxDepthState depthState;
        GfxRasterState rasterState;
        GfxStencilState stencilState;
        // The serial of the device that made the objects below (0: none). The
        // device owns them, so they are made again once another device is
        // current: a process may destroy its device and make a new one.
        uint64_t deviceSerial = 0;
        DeviceBlendState* blend = nullptr;
        DeviceDepthState* depth = nullptr;
        DeviceRasterState* raster = nullptr;
        DeviceStencilState* stencil = nullptr;
    };

    // Literals 0 with no property, colours (0, 0, 0, 1), fog end and density
    // 1, stencil masks 255 and comparisons always; no programs.
    ShaderState();
    // Releases the programs (the device owns the state objects).
    ~ShaderState();
    ShaderState(const ShaderState&) = delete;
    ShaderState& operator=(const ShaderState&) = delete;

    // Keeps a reference to a valid program (its unsupported keyword sets join
    // the failed ones); an invalid one only marks the state failed.
    void SetProgram(int slot, Program* program);
    // Hands the failed keyword sets to every program.
    void ShareProgramKeywords();
    // An entry for the key exists afterwards (the device's objects for the
    // values resolved through sheet and globals, clamped to their ranges).
    void CreateDeviceStates(uint32_t stateKey, const PropertySheet* sheet, const GlobalShaderState& globals);
    // The ordinary ids the device-state values read, into this state and
    // (when new) the shader's list; notes ids the default sheet lacks.
    void CollectStateProperties(const PropertySheet& defaultSheet, std::vector<int32_t>& shaderIds);
    // Whether the device can blend as the first entry asks.
    bool IsBlendSupported() const;
    const DeviceStates* FindDeviceStates(uint32_t stateKey) const;
    // The entry's objects from the current device, which they then belong to.
    static void MakeDeviceObjects(DeviceStates& entry, GfxDevice& device);
    // One sub-program per slot for the global keyword set; variants whose
    // programs fail are pruned and the choice made again (at most nine
    // times). An unusable choice takes the error shader's programs and queues
    // the shader.
    void SelectSubPrograms(const RuntimeShader* shader, const Pass* pass, SubProgram* out[kProgramSlotCount],
                           const GlobalShaderState& globals);
    // Binds the programs (with their gathered values on a threadable device),
    // the fixed-function values without a vertex program, and the device
    // states of the key; answers the vertex sub-program's channels or null.
    const ChannelAssignments* ApplyShaderState(uint32_t stateKey, const PropertySheet* sheet,
                                               const GlobalShaderState& globals, const RuntimeShader* shader,
                                               const Pass* pass);

    std::vector<DeviceStates> deviceStates;
    StateFloat alphaReference;
    StateFloat shininess;
    StateVector color;
    StateVector ambient;
    StateVector diffuse;
    StateVector specular;
    StateVector emission;
    StateFloat stencilReference;
    bool lighting = false;
    bool separateSpecular = false;
    StateFloat fogStart;
    StateFloat fogEnd;
    StateFloat fogDensity;
    StateVector fogColor;
    int32_t fogMode = -1;
    int32_t colorMaterial = 0;
    Program* programs[kProgramSlotCount] = {};
    std::vector<ShaderKeywordSet> failedKeywords;
    bool programFailed = false;
    std::vector<int32_t> stateProperties;
    bool dependsOnGlobalProperties = false;
    // Source, destination, alpha source and alpha destination factors,
    // operation, alpha operation, colour mask, alpha-test function, alpha to
    // mask.
    StateFloat blend[9];
    StateFloat depthWrite;
    StateFloat depthTest;
    StateFloat cullMode;
    StateFloat offsetUnits;
    StateFloat offsetFactor;
    StateFloat stencilReadMask;
    StateFloat stencilWriteMask;
    StencilOperations stencilBoth;
    StencilOperations stencilFront;
    StencilOperations stencilBack;
    int32_t gpuProgramId = -1;
};

enum ShaderBlendValue
{
    kBlendSource = 0,
    kBlendDestination = 1,
    kBlendAlphaSource = 2,
    kBlendAlphaDestination = 3,
    kBlendOperation = 4,
    kBlendAlphaOperation = 5,
    kBlendColorMask = 6,
    kBlendAlphaTest = 7,
    kBlendAlphaToMask = 8,
};

// Fills a runtime state from a parsed block (the stencil sets reordered; a
// shadow caster's literal 1, 1 offset dropped), collecting the property usage
// of the fixed-function values, then makes the device states of key 0.
void BuildPassState(ShaderState& state, const ParserShaderState& parsed, bool isShadowCaster, PropertyUsage* usage);

// 0 without ids; else the MurmurHash2A (seed 0x9747b28c) of the ids' resolved
// float values in order.
uint32_t ComputeStateKey(const std::vector<int32_t>& ids, const PropertySheet* sheet,
                         const GlobalShaderState& globals);

// A render queue text: a queue name ("Background" 1000, "Geometry" 2000,
// "AlphaTest" 2450, "Transparent" 3000, "Overlay" 4000; case ignored), alone
// or followed by a signed number added to it (saturating). False otherwise.
bool ParseRenderQueue(const char* text, int32_t& queue);
}
