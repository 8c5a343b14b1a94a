/*
 * Turns a parsed pass into a ShaderState and binds it to the device when the pass is applied.
 * BuildPassState copies the parsed values and bakes a first DeviceStates entry under key 0; later
 * entries are baked per key, a hash of the property values that the baked states read.
 * ApplyShaderState chooses and sets the sub-programs, uses fixed-function calls if there is no
 * vertex program, then binds the entry for the key. A StateFloat is either a literal, with
 * propertyId -1, or a property looked up in sheet and globals whenever it is resolved.
 */
#include "Runtime/Shaders/Prismel/ShaderState.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Runtime/Camera/CameraRenderSwitches.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Prismel/Program.h"
#include "Runtime/Shaders/Prismel/PropertyUsage.h"
#include "Runtime/Shaders/Prismel/RuntimeShader.h"
#include "Runtime/Shaders/Prismel/SubProgram.h"
#include "Runtime/Shaders/Prismel/ShaderTags.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderLanguage.h"
#include "Runtime/Utilities/MurmurHash.h"

namespace Prismel
{
namespace
{
const uint32_t kStateHashSeed = 0x9747b28c;

StateFloat Literal(float value)
{
    return StateFloat::Literal(value);
}

StateVector LiteralVector(float x, float y, float z, float w)
{
    return StateVector::Literal(x, y, z, w);
}

StencilOperations DefaultStencil()
{
    // Filled by position: comparison 8, then 0 for pass, fail and depth-fail. IsDefault tests for
    // exactly these numbers, so the two must change together.
    return StencilOperations{Literal(8.0f), Literal(0.0f), Literal(0.0f), Literal(0.0f)};
}

// The parsed order is pass, fail, depth-fail, comparison.
StencilOperations Reorder(const ParserStencilSet& parsed)
{
    return StencilOperations{parsed.compareFunction, parsed.passOperation, parsed.failOperation,
                             parsed.depthFailOperation};
}

bool IsLiteral(const StateFloat& value, float literal)
{
    // A value bound to a property never matches, even if the property happens to hold that number
    // now, because it may hold another one later.
    return value.propertyId == -1 && value.value == literal;
}

bool IsDefault(const StencilOperations& set)
{
    return IsLiteral(set.compareFunction, 8.0f) && IsLiteral(set.passOperation, 0.0f) &&
           IsLiteral(set.failOperation, 0.0f) && IsLiteral(set.depthFailOperation, 0.0f);
}

// Gives the number a value stands for at this moment. The lookup result is dereferenced directly,
// so a bound id must be one that FindFloatValue can answer from the sheet or the globals.
float Resolve(const StateFloat& value, const PropertySheet* sheet, const GlobalShaderState& globals)
{
    if (value.propertyId == -1)
        return value.value;
    uint32_t source = 0;
    return *FindFloatValue(sheet, globals, value.propertyId, source);
}

// Truncated toward zero; values a float cannot give as an int saturate.
int32_t ToInt(float value)
{
    // Only NaN differs from itself. It has to be caught first, since it would fail both range
    // tests below and reach a cast that is undefined for it.
    if (!(value == value))
        return 0;
    // As a float this constant rounds up to 2147483648, so the test catches just the values too
    // large for an int; the next smaller float, 2147483520, still goes through the cast.
    if (value >= 2147483647.0f)
        return INT32_MAX;
    if (value <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

// Truncates before it limits: with a maximum of 8, a value of 7.9 gives 7, -3 gives 0 and 300
// gives 8. The maximum must stay within 255 for the result to fit the byte.
uint8_t Clamped(const StateFloat& value, int maximum, const PropertySheet* sheet, const GlobalShaderState& globals)
{
    return static_cast<uint8_t>(std::clamp(ToInt(Resolve(value, sheet, globals)), 0, maximum));
}

void AddUsage(PropertyUsage* usage, const StateFloat& value)
{
    if (usage != nullptr)
        usage->Add(value.propertyId, 4);
}

void AddUsage(PropertyUsage* usage, const StateVector& value)
{
    if (usage == nullptr)
        return;
    // A vector is bound either as a whole, reported as one property of 16 bytes, or component by
    // component, each reported as a float of 4 bytes.
    if (value.propertyId != -1)
    {
        usage->Add(value.propertyId, 16);
        return;
    }
    for (const StateFloat* component : {&value.x, &value.y, &value.z, &value.w})
        usage->Add(component->propertyId, 4);
}

void WriteFace(const StencilOperations& set, const PropertySheet* sheet, const GlobalShaderState& globals,
               uint8_t& function, uint8_t& pass, uint8_t& fail, uint8_t& depthFail)
{
    function = Clamped(set.compareFunction, 8, sheet, globals);
    pass = Clamped(set.passOperation, 7, sheet, globals);
    fail = Clamped(set.failOperation, 7, sheet, globals);
    depthFail = Clamped(set.depthFailOperation, 7, sheet, globals);
}

bool IsAdvanced(int operation)
{
    return operation >= 21 && operation <= 35;
}
}

// These values hold until BuildPassState overwrites them. They are not the defaults of a parsed
// pass, which come from SetDefaultPassState: the depth test, for example, is 0 here and 4 there.
ShaderState::ShaderState()
    : alphaReference(Literal(0.0f)),
      shininess(Literal(0.0f)),
      color(LiteralVector(0, 0, 0, 1)),
      ambient(LiteralVector(0, 0, 0, 1)),
      diffuse(LiteralVector(0, 0, 0, 1)),
      specular(LiteralVector(0, 0, 0, 1)),
      emission(LiteralVector(0, 0, 0, 1)),
      stencilReference(Literal(0.0f)),
      fogStart(Literal(0.0f)),
      fogEnd(Literal(1.0f)),
      fogDensity(Literal(1.0f)),
      fogColor(LiteralVector(0, 0, 0, 1)),
      depthWrite(Literal(0.0f)),
      depthTest(Literal(0.0f)),
      cullMode(Literal(0.0f)),
      offsetUnits(Literal(0.0f)),
      offsetFactor(Literal(0.0f)),
      stencilReadMask(Literal(255.0f)),
      stencilWriteMask(Literal(255.0f)),
      stencilBoth(DefaultStencil()),
      stencilFront(DefaultStencil()),
      stencilBack(DefaultStencil())
{
    for (StateFloat& value : blend)
        value = Literal(0.0f);
}

ShaderState::~ShaderState()
{
    for (Program*& program : programs)
    {
        ThreadSharedObject::Release(program, kMemShader);
        program = nullptr;
    }
}

// Puts a program into a slot and takes a reference of its own, so the caller keeps the one it had.
// A slot out of range or a null program is ignored. An invalid program leaves the slot as it was
// and only sets programFailed, which makes IsBlendSupported answer false.
void ShaderState::SetProgram(int slot, Program* program)
{
    if (slot < 0 || slot >= kProgramSlotCount || program == nullptr)
        return;
    if (!program->IsValid())
    {
        programFailed = true;
        return;
    }
    for (const ShaderKeywordSet& keywords : program->GetUnsupportedKeywords())
        failedKeywords.push_back(keywords);
    // The new reference is taken before the old one is dropped, so setting the program that
    // already sits in the slot cannot destroy it in between.
    program->AddRef();
    ThreadSharedObject::Release(programs[slot], kMemShader);
    programs[slot] = program;
    program->UpdateShadowKeywordFlag();
}

// Makes the stages of the pass agree: a keyword set that one program cannot serve is removed from
// all of them. It works from the list that SetProgram gathers, so it belongs after the last slot
// is filled. A program left invalid by the pruning fails the whole pass.
void ShaderState::ShareProgramKeywords()
{
    if (failedKeywords.empty())
        return;
    for (Program* program : programs)
    {
        if (program == nullptr)
            continue;
        program->RemoveUnsupportedVariants(failedKeywords);
        if (!program->IsValid())
            programFailed = true;
    }
}

const ShaderState::DeviceStates* ShaderState::FindDeviceStates(uint32_t stateKey) const
{
    for (const DeviceStates& entry : deviceStates)
        if (entry.stateKey == stateKey)
            return &entry;
    return nullptr;
}

// Bakes the blend, depth, raster and stencil values as they resolve now and files them under the
// key. An existing entry for the key is kept untouched, even if the values have changed since, so
// the key has to stand for the values.
void ShaderState::CreateDeviceStates(uint32_t stateKey, const PropertySheet* sheet, const GlobalShaderState& globals)
{
    if (FindDeviceStates(stateKey) != nullptr)
        return;
    DeviceStates entry;
    entry.stateKey = stateKey;

    GfxBlendState blendState;
    blendState.renderTargetWriteMask = Clamped(blend[kBlendColorMask], 15, sheet, globals);
    blendState.srcBlend = Clamped(blend[kBlendSource], 10, sheet, globals);
    blendState.dstBlend = Clamped(blend[kBlendDestination], 10, sheet, globals);
    blendState.srcBlendAlpha = Clamped(blend[kBlendAlphaSource], 10, sheet, globals);
    blendState.dstBlendAlpha = Clamped(blend[kBlendAlphaDestination], 10, sheet, globals);
    blendState.blendOp = Clamped(blend[kBlendOperation], 35, sheet, globals);
    blendState.blendOpAlpha = Clamped(blend[kBlendAlphaOperation], 35, sheet, globals);
    blendState.alphaTest = Clamped(blend[kBlendAlphaTest], 8, sheet, globals);
    blendState.alphaToMask = ToInt(Resolve(blend[kBlendAlphaToMask], sheet, globals)) != 0 ? 1 : 0;

    GfxDepthState depthState;
    depthState.depthWrite = ToInt(Resolve(depthWrite, sheet, globals)) != 0 ? 1 : 0;
    depthState.depthFunc = Clamped(depthTest, 8, sheet, globals);

    GfxRasterState rasterState;
    // The cull mode is settled before the stencil part, which picks its operations by it.
    rasterState.cullMode = std::clamp(ToInt(Resolve(cullMode, sheet, globals)), 0, 2);
    // The units are cut to an int while the slope factor stays a float: an offset of 1.5, 1.5 is
    // stored as a bias of 1 and a slope of 1.5.
    rasterState.depthBias = ToInt(Resolve(offsetUnits, sheet, globals));
    rasterState.slopeScaledDepthBias = Resolve(offsetFactor, sheet, globals);

    GfxStencilState stencilState;
    // Masks keep their low eight bits rather than being clamped: -1 gives 255, 256 gives 0 and 257
    // gives 1.
    stencilState.readMask = static_cast<uint8_t>(ToInt(Resolve(stencilReadMask, sheet, globals)) & 0xFF);
    stencilState.writeMask = static_cast<uint8_t>(ToInt(Resolve(stencilWriteMask, sheet, globals)) & 0xFF);
    const StencilOperations* front = &stencilFront;
    const StencilOperations* back = &stencilBack;
    // A two-sided set that differs from the default replaces the one-sided sets, except on the
    // face being culled, which keeps its own. With culling off both faces take it; with front
    // culling only the back does; otherwise only the front does.
    if (!IsDefault(stencilBoth))
    {
        front = rasterState.cullMode == kCullFront ? &stencilFront : &stencilBoth;
        back = rasterState.cullMode == kCullOff || rasterState.cullMode == kCullFront ? &stencilBoth : &stencilBack;
    }
    // The stencil is enabled only when a chosen face differs from the default, so a pass without
    // stencil commands leaves stencilEnable at its initial value. A face that stays default is not
    // written.
    if (!IsDefault(*front))
    {
        WriteFace(*front, sheet, globals, stencilState.stencilFuncFront, stencilState.stencilPassOpFront,
                  stencilState.stencilFailOpFront, stencilState.stencilZFailOpFront);
        stencilState.stencilEnable = 1;
    }
    if (!IsDefault(*back))
    {
        WriteFace(*back, sheet, globals, stencilState.stencilFuncBack, stencilState.stencilPassOpBack,
                  stencilState.stencilFailOpBack, stencilState.stencilZFailOpBack);
        stencilState.stencilEnable = 1;
    }

    entry.blendState = blendState;
    entry.depthState = depthState;
    entry.rasterState = rasterState;
    entry.stencilState = stencilState;
    // Without a device the entry is stored with its descriptions alone. ApplyShaderState makes the
    // objects later, when it sees that the serial differs.
    if (GfxDevice* device = GetGfxDevicePtr())
        MakeDeviceObjects(entry, *device);
    deviceStates.push_back(entry);
}

// Creates the four device objects from the stored descriptions and notes the serial of the device
// that made them. ApplyShaderState compares that serial to tell whether the objects belong to the
// present device.
void ShaderState::MakeDeviceObjects(DeviceStates& entry, GfxDevice& device)
{
    entry.blend = device.CreateBlendState(entry.blendState);
    entry.depth = device.CreateDepthState(entry.depthState);
    entry.raster = device.CreateRasterState(entry.rasterState);
    entry.stencil = device.CreateStencilState(entry.stencilState);
    entry.deviceSerial = device.GetSerial();
}

// Finds the properties that the baked device states read, without duplicates, and adds them to the
// shader's list in shaderIds, which may already hold ids from other passes. The order of
// stateProperties matters, because ComputeStateKey hashes the values in list order.
void ShaderState::CollectStateProperties(const PropertySheet& defaultSheet, std::vector<int32_t>& shaderIds)
{
    stateProperties.clear();
    dependsOnGlobalProperties = false;
    // The alpha and stencil references are left out on purpose of the key: they are not baked but
    // resolved at each bind, so a change in them needs no new entry. A value that newly goes into
    // CreateDeviceStates must be listed here too, or its changes would not alter the key.
    std::vector<const StateFloat*> values = {&blend[kBlendAlphaTest],       &blend[kBlendSource],
                                             &blend[kBlendDestination],     &blend[kBlendAlphaSource],
                                             &blend[kBlendAlphaDestination], &blend[kBlendColorMask],
                                             &blend[kBlendAlphaToMask],     &blend[kBlendOperation],
                                             &blend[kBlendAlphaOperation],  &depthWrite,
                                             &depthTest,                    &cullMode,
                                             &offsetUnits,                  &offsetFactor,
                                             &stencilReadMask,              &stencilWriteMask};
    for (const StencilOperations* set : {&stencilBoth, &stencilFront, &stencilBack})
        for (const StateFloat* value :
             {&set->compareFunction, &set->passOperation, &set->failOperation, &set->depthFailOperation})
            values.push_back(value);
    for (const StateFloat* value : values)
    {
        const int32_t id = value->propertyId;
        // Literals cannot change, and built-in names are skipped as well, so neither has any
        // effect on the key.
        if (id == -1 || FastPropertyName(id).IsBuiltin())
            continue;
        if (std::find(stateProperties.begin(), stateProperties.end(), id) == stateProperties.end())
            stateProperties.push_back(id);
        // A property the default sheet lacks may get its value from the globals, which can change
        // without the material changing. The flag makes ApplyShaderState compute the key anew at
        // each bind.
        if (defaultSheet.FindFloat(id) == nullptr)
            dependsOnGlobalProperties = true;
    }
    for (int32_t id : stateProperties)
        if (std::find(shaderIds.begin(), shaderIds.end(), id) == shaderIds.end())
            shaderIds.push_back(id);
}

// Judges the pass by its first baked entry, the one BuildPassState makes, against the capabilities
// of the graphics device. Later entries, baked from other property values, are not looked at.
bool ShaderState::IsBlendSupported() const
{
    if (programFailed)
        return false;
    // Serial 0 marks an entry baked while there was no device. There is nothing to test it against
    // yet, so the pass counts as supported.
    if (deviceStates.empty() || deviceStates[0].deviceSerial == 0)
        return true;
    const GfxBlendState& state = deviceStates[0].blendState;
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (!caps.hasBlendColorFactors && (state.srcBlend == 3 || state.srcBlend == 6 || state.dstBlend == 2 ||
                                       state.dstBlend == 4))
        return false;
    // Without separate alpha blending the alpha factors and operation must repeat the colour ones:
    // 5, 10 for colour with 1, 10 for alpha is refused.
    if (!caps.hasSeparateAlphaBlend && (state.srcBlendAlpha != state.srcBlend ||
                                        state.dstBlendAlpha != state.dstBlend || state.blendOpAlpha != state.blendOp))
        return false;
    for (const int operation : {static_cast<int>(state.blendOp), static_cast<int>(state.blendOpAlpha)})
    {
        if ((operation == 1 || operation == 2) && !caps.hasBlendSub)
            return false;
        if ((operation == 3 || operation == 4) && !caps.hasBlendMinMax)
            return false;
    }
    if (state.blendOp >= 5 && state.blendOp <= 20 && !caps.hasBlendLogicOps)
        return false;
    if (IsAdvanced(state.blendOp) && !caps.hasBlendAdvanced)
        return false;
    // An advanced operation has to be used for colour and alpha alike: 21 with 21 passes, 21 with
    // 0 does not. This also covers an advanced alpha operation, which the test above does not look
    // at, since an equal pair was already judged by its colour operation.
    if (state.blendOp != state.blendOpAlpha && (IsAdvanced(state.blendOp) || IsAdvanced(state.blendOpAlpha)))
        return false;
    return true;
}

// Fills a state from the parser's result, reports the properties that are read at bind time if
// usage is given, and bakes the entry with key 0. It expects a state without baked entries,
// because an entry already stored under key 0 would be kept with its old values.
void BuildPassState(ShaderState& state, const ParserShaderState& parsed, bool isShadowCaster, PropertyUsage* usage)
{
    state.alphaReference = parsed.alphaReference;
    state.shininess = parsed.shininess;
    state.color = parsed.color;
    state.ambient = parsed.ambient;
    state.diffuse = parsed.diffuse;
    state.specular = parsed.specular;
    state.emission = parsed.emission;
    state.stencilReference = parsed.stencilReference;
    state.fogStart = parsed.fogStart;
    state.fogEnd = parsed.fogEnd;
    state.fogDensity = parsed.fogDensity;
    state.fogColor = parsed.fogColor;
    state.blend[kBlendSource] = parsed.sourceFactor;
    state.blend[kBlendDestination] = parsed.destinationFactor;
    state.blend[kBlendAlphaSource] = parsed.alphaSourceFactor;
    state.blend[kBlendAlphaDestination] = parsed.alphaDestinationFactor;
    state.blend[kBlendOperation] = parsed.blendOperation;
    state.blend[kBlendAlphaOperation] = parsed.alphaBlendOperation;
    state.blend[kBlendColorMask] = parsed.colorMask;
    state.blend[kBlendAlphaTest] = parsed.alphaTest;
    state.blend[kBlendAlphaToMask] = parsed.alphaToMask;
    state.depthWrite = parsed.depthWrite;
    state.depthTest = parsed.depthTest;
    state.cullMode = parsed.cullMode;
    state.offsetUnits = parsed.offsetUnits;
    state.offsetFactor = parsed.offsetFactor;
    state.stencilReadMask = parsed.stencilReadMask;
    state.stencilWriteMask = parsed.stencilWriteMask;
    state.stencilBoth = Reorder(parsed.stencilBoth);
    state.stencilFront = Reorder(parsed.stencilFront);
    state.stencilBack = Reorder(parsed.stencilBack);

    // Only values resolved at each bind are reported here. The properties behind the baked states
    // are gathered separately by CollectStateProperties.
    AddUsage(usage, state.shininess);
    for (const StateVector* colour : {&state.color, &state.ambient, &state.diffuse, &state.specular, &state.emission})
        AddUsage(usage, *colour);
    AddUsage(usage, state.fogStart);
    AddUsage(usage, state.fogEnd);
    AddUsage(usage, state.fogDensity);
    AddUsage(usage, state.fogColor);
    AddUsage(usage, state.alphaReference);
    AddUsage(usage, state.stencilReference);

    // Shadow casters never keep a 1, 1 offset.
    if (isShadowCaster && IsLiteral(state.offsetFactor, 1.0f) && IsLiteral(state.offsetUnits, 1.0f))
        state.offsetFactor = state.offsetUnits = Literal(0.0f);

    state.colorMaterial = parsed.colorMaterial;
    state.fogMode = parsed.fogMode;
    state.lighting = parsed.lighting;
    state.separateSpecular = parsed.separateSpecular;
    state.gpuProgramId = parsed.gpuProgramId;

    const GlobalShaderState& globals = GetGlobalShaderState();
    // This comes last because it bakes the values set above, including the offset just cleared for
    // shadow casters. Key 0 is also what ComputeStateKey returns for a pass without state
    // properties, so such a pass finds this entry again.
    state.CreateDeviceStates(0, &globals.globalProperties, globals);
}

// Hashes the present values of the ids, in the order given, into the key of a DeviceStates entry.
// The same ids in another order generally give another key, so callers must keep to one order.
uint32_t ComputeStateKey(const std::vector<int32_t>& ids, const PropertySheet* sheet, const GlobalShaderState& globals)
{
    if (ids.empty())
        return 0;
    // Keys are computed per material change: below 500 ids on the stack.
    float local[500];
    std::vector<float> large;
    float* values = local;
    // Exactly 500 ids still fit the local array; from 501 on the values go to the heap.
    if (ids.size() > 500)
    {
        large.resize(ids.size());
        values = large.data();
    }
    for (size_t i = 0; i < ids.size(); ++i)
    {
        uint32_t source = 0;
        values[i] = *FindFloatValue(sheet, globals, ids[i], source);
    }
    // The raw bytes are hashed, so 0.0 and -0.0 count as different values. That costs at most a
    // second entry with the same states.
    return MurmurHash2A(values, ids.size() * sizeof(float), kStateHashSeed);
}

// Reads a queue name, optionally followed by a signed offset, in any letter case. If a name stands
// for 2000, that name followed by +10 gives 2010 and followed by -5 gives 1995. On failure queue
// is left as it was.
bool ParseRenderQueue(const char* text, int32_t& queue)
{
    if (text == nullptr)
        return false;
    std::string upper(text);
    // Only ASCII letters are raised, whatever the locale, so the names in the table have to be in
    // upper case to match.
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    for (const RenderQueueName& name : kRenderQueueNames)
    {
        const size_t length = std::strlen(name.name);
        if (upper.compare(0, length, name.name) != 0)
            continue;
        if (upper.size() == length)
        {
            queue = name.queue;
            return true;
        }
        const char* rest = upper.c_str() + length;
        char* end = nullptr;
        const long long offset = std::strtoll(rest, &end, 10);
        // No number follows the name. The search goes on instead of failing, as a later name in
        // the table may be a longer one with the same beginning.
        if (end == rest)
            continue;
        queue = static_cast<int32_t>(std::clamp<long long>(static_cast<long long>(name.queue) + offset, INT32_MIN,
                                                           INT32_MAX));
        return true;
    }
    return false;
}

// Resets a parsed state to what a pass has before its own commands are read. Anything set earlier
// is lost, so this must run before parsing the pass.
void SetDefaultPassState(ParserShaderState& state)
{
    state = ParserShaderState();
    state.depthTest = StateFloat::Literal(4.0f);
    state.depthWrite = StateFloat::Literal(1.0f);
    state.cullMode = StateFloat::Literal(2.0f);
    state.sourceFactor = StateFloat::Literal(1.0f);
    state.alphaSourceFactor = StateFloat::Literal(1.0f);
    state.colorMask = StateFloat::Literal(15.0f);
    const StateVector black = StateVector::Literal(0.0f, 0.0f, 0.0f, 1.0f);
    state.color = state.diffuse = state.ambient = state.specular = state.emission = black;
    // The fog values are bound to properties instead of literals, so a pass that sets no fog of
    // its own follows whatever these properties hold when it is applied.
    state.fogStart = StateFloat::Property(FastPropertyName::FromText("orvex_FogStart"));
    state.fogEnd = StateFloat::Property(FastPropertyName::FromText("orvex_FogEnd"));
    state.fogDensity = StateFloat::Property(FastPropertyName::FromText("orvex_FogDensity"));
    state.fogColor = StateVector::Property(FastPropertyName::FromText("orvex_FogColor"));
    // -1 means the pass names no fog mode; ApplyShaderState then asks for the scene's.
    state.fogMode = -1;
    state.colorMaterial = 0;
    state.stencilReadMask = StateFloat::Literal(255.0f);
    state.stencilWriteMask = StateFloat::Literal(255.0f);
    // Comparison 8 is what IsDefault expects. With any other literal here, every pass without
    // stencil commands would have the stencil switched on.
    for (ParserStencilSet* set : {&state.stencilBoth, &state.stencilFront, &state.stencilBack})
        set->compareFunction = StateFloat::Literal(8.0f);
    state.gpuProgramId = -1;
}
}

// ---- choosing and binding programs

namespace Prismel
{
namespace
{
const int kMaxProgramRestarts = 10;

// The language numbers colour-material modes 1 emission, 2 ambient and
// diffuse; the device the other way round.
int DeviceColorMaterial(int mode)
{
    return mode == 1 ? 2 : (mode == 2 ? 1 : 0);
}

// A bound vector supplies all four channels, x to w as red to alpha. Otherwise each component is
// resolved by itself, so literals and float properties may be mixed in one colour.
ColorRGBAf ResolveColor(const StateVector& value, const PropertySheet* sheet, const GlobalShaderState& globals)
{
    if (value.propertyId != -1)
    {
        uint32_t source = 0;
        const Vector4f* vector = FindVectorValue(sheet, globals, value.propertyId, source);
        return ColorRGBAf(vector->x, vector->y, vector->z, vector->w);
    }
    return ColorRGBAf(Resolve(value.x, sheet, globals), Resolve(value.y, sheet, globals),
                      Resolve(value.z, sheet, globals), Resolve(value.w, sheet, globals));
}
}

namespace
{
// A bound value is recorded by its id and not by its present number, which is why the recording
// calls are also given the sheet.
GfxRecordedValue Recorded(const StateFloat& value)
{
    GfxRecordedValue recorded;
    if (value.propertyId != -1)
        recorded.propertyId = value.propertyId;
    else
        recorded.value[0] = value.value;
    return recorded;
}

GfxRecordedValue Recorded(const StateVector& value, const PropertySheet* sheet, const GlobalShaderState& globals)
{
    GfxRecordedValue recorded;
    if (value.propertyId != -1)
    {
        recorded.propertyId = value.propertyId;
        return recorded;
    }
    // A recorded value has one id for the whole vector. Components bound one by one cannot be
    // expressed that way, so they are resolved now and recorded as fixed numbers.
    const ColorRGBAf colour = ResolveColor(value, sheet, globals);
    recorded.value[0] = colour.r;
    recorded.value[1] = colour.g;
    recorded.value[2] = colour.b;
    recorded.value[3] = colour.a;
    return recorded;
}
}

// The alpha reference travels beside the blend object instead of inside it, so materials that
// differ only in this value share one baked entry.
void ApplyPassBlendState(GfxDevice& device, const DeviceBlendState* blend, const StateFloat& alphaReference,
                         const PropertySheet* sheet, const GlobalShaderState& globals)
{
    if (device.IsRecording())
        device.RecordSetBlendState(blend, Recorded(alphaReference), sheet);
    else
        device.SetBlendState(blend, Resolve(alphaReference, sheet, globals));
}

void ApplyPassMaterial(GfxDevice& device, const StateVector& ambient, const StateVector& diffuse,
                       const StateVector& specular, const StateVector& emission, const StateFloat& shininess,
                       const PropertySheet* sheet, const GlobalShaderState& globals)
{
    if (device.IsRecording())
        device.RecordSetMaterial(Recorded(ambient, sheet, globals), Recorded(diffuse, sheet, globals),
                                 Recorded(specular, sheet, globals), Recorded(emission, sheet, globals),
                                 Recorded(shininess), sheet);
    else
        device.SetMaterial(ResolveColor(ambient, sheet, globals), ResolveColor(diffuse, sheet, globals),
                           ResolveColor(specular, sheet, globals), ResolveColor(emission, sheet, globals),
                           Resolve(shininess, sheet, globals));
}

void ApplyPassColor(GfxDevice& device, const StateVector& color, const PropertySheet* sheet,
                    const GlobalShaderState& globals)
{
    if (device.IsRecording())
        device.RecordSetColor(Recorded(color, sheet, globals), sheet);
    else
        device.SetColor(ResolveColor(color, sheet, globals));
}

void ApplyPassFog(GfxDevice& device, int fogMode, const StateVector& color, const StateFloat& start,
                  const StateFloat& end, const StateFloat& density, const PropertySheet* sheet,
                  const GlobalShaderState& globals)
{
    // Mode 0 turns fog off on both paths, recording or not. A mode of -1 must have been replaced
    // by the caller, as it would count as enabled here.
    if (fogMode == 0)
    {
        device.DisableFog();
        return;
    }
    if (device.IsRecording())
    {
        // The recording form keeps the device's start and end.
        device.RecordEnableFog(fogMode, Recorded(color, sheet, globals), Recorded(density), sheet);
        return;
    }
    GfxFogParams fog;
    fog.fogMode = fogMode;
    const ColorRGBAf colour = ResolveColor(color, sheet, globals);
    fog.color[0] = colour.r;
    fog.color[1] = colour.g;
    fog.color[2] = colour.b;
    fog.color[3] = colour.a;
    fog.start = Resolve(start, sheet, globals);
    fog.end = Resolve(end, sheet, globals);
    fog.density = Resolve(density, sheet, globals);
    device.EnableFog(fog);
}

// Picks one sub-program per slot for the current global keywords, leaving null where a slot has no
// program. When a program reports an unsupported variant, that keyword set is pruned from every
// slot and the choice starts over, so that all stages end up on variants that exist together. If
// that does not succeed, the programs of the default shader are put in instead. The pointers in
// out stay owned by their programs.
void ShaderState::SelectSubPrograms(const RuntimeShader* shader, const Pass* pass, SubProgram* out[kProgramSlotCount],
                                    const GlobalShaderState& globals)
{
    const ShaderKeywordSet keywords = globals.globalKeywords;
    int failures = 0;
    bool restarted = false;
    bool markedFailed = false;
    for (int slot = 0; slot < kProgramSlotCount;)
    {
        out[slot] = nullptr;
        if (programs[slot] == nullptr)
        {
            ++slot;
            continue;
        }
        ShaderKeywordSet chosen;
        int status = 0;
        out[slot] = programs[slot]->FindSubProgram(shader, pass, keywords, chosen, status);
        if (status == Program::kFindUnsupported)
        {
            // Failures one to nine each cause a restart. From the tenth on the slot is only marked
            // as failed and the loop moves ahead, which guarantees that it ends.
            if (++failures < kMaxProgramRestarts)
            {
                // Every program learns the failed sets; the choice starts over.
                const std::vector<ShaderKeywordSet> failed = programs[slot]->GetUnsupportedKeywords();
                // The list was copied first because this loop also prunes the very program it came
                // from.
                for (Program* program : programs)
                    if (program != nullptr)
                        program->RemoveUnsupportedVariants(failed);
                for (int i = 0; i < kProgramSlotCount; ++i)
                    out[i] = nullptr;
                restarted = true;
                slot = 0;
                continue;
            }
            markedFailed = true;
        }
        ++slot;
    }
    if (restarted)
    {
        // The sets learned during the restarts are added to the pass's own list, once each, so
        // that ShareProgramKeywords can apply the complete list to all programs.
        for (Program* program : programs)
            if (program != nullptr)
                for (const ShaderKeywordSet& failed : program->GetUnsupportedKeywords())
                    if (std::find(failedKeywords.begin(), failedKeywords.end(), failed) == failedKeywords.end())
                        failedKeywords.push_back(failed);
        ShareProgramKeywords();
        // Pruning may have destroyed a variant chosen before the last restart.
        for (int slot = 0; slot < kProgramSlotCount; ++slot)
            if (out[slot] != nullptr && programs[slot] != nullptr &&
                std::find(programs[slot]->GetSubPrograms().begin(), programs[slot]->GetSubPrograms().end(),
                          out[slot]) == programs[slot]->GetSubPrograms().end())
                out[slot] = nullptr;
    }
    const SubProgram* fragment = out[kProgramFragment];
    const bool fragmentOnly = out[kProgramVertex] == nullptr && fragment != nullptr &&
                              fragment->GetGpuProgram() != nullptr && fragment->GetGpuProgram()->implementation == 6;
    // The chosen programs are kept unless a restart ended in failure or a fragment program of
    // implementation 6 stands without a vertex program.
    if (!((restarted && (programFailed || markedFailed)) || fragmentOnly))
        return;
    for (int slot = 0; slot < kProgramSlotCount; ++slot)
        out[slot] = nullptr;
    const RuntimeShader* error = GetDefaultRuntimeShader();
    if (error != nullptr && !error->subshaders.empty())
    {
        // The active index is forced into range: -1 picks the first subshader, and an index past
        // the end picks the last.
        const size_t active = static_cast<size_t>(std::max(error->activeSubShader, 0));
        const SubShader& subShader = *error->subshaders[std::min(active, error->subshaders.size() - 1)];
        if (!subShader.passes.empty())
            for (int slot = 0; slot < kProgramSlotCount; ++slot)
            {
                Program* program = subShader.passes[0]->state.programs[slot];
                if (program == nullptr || program->GetSubPrograms().empty())
                    continue;
                // The first variant is taken without regard to keywords. Its GPU program is
                // created at this point, since nothing else in this function does so for the
                // default shader.
                out[slot] = program->GetSubPrograms()[0];
                out[slot]->CreateGpuProgram();
            }
    }
    // The shader goes to a different queue depending on the cause: failed variants ask for another
    // subshader check, a lone fragment program for the default shader.
    if (restarted)
        QueueShaderForSubShaderCheck(shader);
    else
        QueueShaderForDefault(shader);
}

// Binds the whole pass: programs first, then fixed-function values if needed, then the baked
// states. Returns the channels of the vertex sub-program, or null when there is no device or no
// vertex program. The pointer refers into the sub-program, so it must not outlive it.
const ChannelAssignments* ShaderState::ApplyShaderState(uint32_t stateKey, const PropertySheet* sheet,
                                                        const GlobalShaderState& globals, const RuntimeShader* shader,
                                                        const Pass* pass)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return nullptr;
    SubProgram* selected[kProgramSlotCount] = {};
    SelectSubPrograms(shader, pass, selected, globals);

    // Slots 1 to 5 are the device's vertex to domain stages.
    if (device->IsThreadable())
    {
        GpuProgram* gpuPrograms[kShaderTypeCount] = {};
        const GpuProgramParameters* parameters[kShaderTypeCount] = {};
        const uint8_t* buffers[kShaderTypeCount] = {};
        std::vector<uint8_t> values[kShaderTypeCount];
        for (int type = 0; type < kShaderTypeCount; ++type)
        {
            // Slot 0 has no device stage, hence the shift by one: type 0 takes slot 1.
            SubProgram* subProgram = selected[type + 1];
            if (subProgram == nullptr)
                continue;
            GpuProgramParameters& table = subProgram->GetParameters();
            table.Finalize();
            gpuPrograms[type] = subProgram->GetGpuProgram();
            parameters[type] = &table;
            // A stage without values passes a null buffer. Otherwise the values are computed here,
            // from the sheet and globals as they are now, into a buffer that lives only until the
            // end of this block.
            if (table.GetValuesSize() >= 1)
            {
                values[type].resize(static_cast<size_t>(table.GetValuesSize()));
                table.PrepareValues(sheet, globals, values[type].data(), nullptr, nullptr);
                buffers[type] = values[type].data();
            }
        }
        static_cast<GfxThreadableDevice*>(device)->SetShadersThreadable(gpuPrograms, parameters, buffers);
    }
    else
        device->SetShadersMainThread(selected + 1, sheet);

    const ChannelAssignments* channels = nullptr;
    // A vertex program replaces the fixed-function vertex work, so fog, lighting, material and
    // colour are set only without one. Material values matter just with lighting on and are
    // skipped otherwise.
    if (selected[kProgramVertex] != nullptr)
        channels = &selected[kProgramVertex]->GetChannels();
    else
    {
        ApplyPassFog(*device, fogMode != -1 ? fogMode : GetSceneFogMode(), fogColor, fogStart, fogEnd, fogDensity,
                     sheet, globals);
        device->SetFFLighting(lighting, separateSpecular, DeviceColorMaterial(colorMaterial));
        if (lighting)
            ApplyPassMaterial(*device, ambient, diffuse, specular, emission, shininess, sheet, globals);
        ApplyPassColor(*device, color, sheet, globals);
    }

    // The caller's key cannot know about globals that changed since it was computed. A fresh key
    // is made from this pass's own properties, and the entry is baked on first use; later binds
    // with the same values find it again.
    if (dependsOnGlobalProperties)
    {
        stateKey = ComputeStateKey(stateProperties, sheet, globals);
        CreateDeviceStates(stateKey, sheet, globals);
    }
    DeviceStates* entry = nullptr;
    for (DeviceStates& candidate : deviceStates)
        if (candidate.stateKey == stateKey)
        {
            entry = &candidate;
            break;
        }
    // A key without an entry falls back to the first one, so the pass is still drawn with a valid
    // set of states.
    if (entry == nullptr && !deviceStates.empty())
        entry = &deviceStates[0];
    if (entry != nullptr)
    {
        // The objects are missing or come from another device. The descriptions kept in the entry
        // are enough to make them again without resolving any property.
        if (entry->deviceSerial != device->GetSerial())
            MakeDeviceObjects(*entry, *device);
        ApplyPassBlendState(*device, entry->blend, alphaReference, sheet, globals);
        device->SetDepthState(entry->depth);
        device->SetRasterState(entry->raster);
        // While a render loop owns the stencil state the pass leaves it alone.
        if (GetApplyPassStencil())
            device->SetStencilState(entry->stencil, ToInt(Resolve(stencilReference, sheet, globals)));
    }
    return channels;
}
}
