/*
 * Checks how a parsed render pass becomes GPU state: queue text turns into a number, and parsed
 * values, literal or bound to a property, turn into blend, depth, raster and stencil objects. Most
 * tests start from default parsed state, change a few fields, call BuildPassState and read the
 * resulting entry back by its key. Building makes the entry for key 0; CreateDeviceStates adds
 * entries for other keys, with properties resolved from a sheet. The current device and the
 * graphics capabilities are global, so the fixture installs a recording device before each test
 * and clears both afterwards.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Prismel/ParserTree.h"
#include "Runtime/Shaders/Prismel/PropertyUsage.h"
#include "Runtime/Shaders/Prismel/ShaderState.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "tests/support/RecordingGfxDevice.h"

using namespace Prismel;

namespace
{
// Owns the device that the global pointer refers to during a test. GoogleTest constructs a new
// fixture for each test, so objects recorded by one test don't reach the next.
class ShaderStateTest : public ::testing::Test
{
protected:
    void SetUp() override { SetGfxDevice(&device); }
    void TearDown() override
    {
        SetGfxDevice(nullptr);
        // The blend test writes to the shared capabilities, which would otherwise carry over into
        // whichever test runs next.
        ResetGraphicsCaps();
    }
    // The device objects of the state's first entry, as built.
    static const ShaderState::DeviceStates& Entry(const ShaderState& state, uint32_t key = 0)
    {
        // This is a lookup and creates nothing, so the key must have been built first. The default
        // key 0 is the one BuildPassState makes. The returned reference belongs to the state,
        // which has to outlive it.
        const ShaderState::DeviceStates* entry = state.FindDeviceStates(key);
        EXPECT_NE(nullptr, entry);
        return *entry;
    }
    // Gives a fresh copy of the default pass, so a test states just the fields it cares about.
    // Expectations on untouched fields, such as depth function 4 or write mask 15, come from these
    // defaults.
    ParserShaderState Defaults()
    {
        ParserShaderState parsed;
        SetDefaultPassState(parsed);
        return parsed;
    }
    // As a member it exists before SetUp registers its address and is destroyed after TearDown has
    // unregistered it.
    orvex::test::RecordingGfxDevice device;
};

int Id(const char* name)
{
    return FastPropertyName::FromText(name);
}

TEST(ParseRenderQueueTest, NamesAndOffsets)
{
    // A name gives a base and the rest an offset: "transparent-10" is 3000 - 10 = 2990. Case is
    // ignored, and a space before the number adds, so "BACKGROUND 5" is 1000 + 5. A sign without
    // digits or an unknown name fails. Offsets too large for 32 bits saturate at the limits and
    // still count as parsed.
    const struct
    {
        const char* text;
        bool parsed;
        int32_t queue;
    } cases[] = {
        {"Overlay+5", true, 4005},      {"AlphaTest", true, 2450},       {"Geometry+1", true, 2001},
        {"transparent-10", true, 2990}, {"BACKGROUND 5", true, 1005},    {"Geometry+", false, 0},
        {"Opaque", false, 0},           {"", false, 0},                  {"Overlay+99999999999", true, INT32_MAX},
        {"Background-99999999999", true, INT32_MIN},
    };
    for (const auto& c : cases)
    {
        // The value -7 is no expected result, so finding it afterwards proves that a failed parse
        // leaves the output untouched.
        int32_t queue = -7;
        EXPECT_EQ(c.parsed, ParseRenderQueue(c.text, queue)) << c.text;
        EXPECT_EQ(c.parsed ? c.queue : -7, queue) << c.text;
    }
}

TEST_F(ShaderStateTest, DeviceStatesClampResolvedValues)
{
    Prismel::PropertySheet sheet;
    // Enum values lose their fraction and are clamped to their range: 12.7 ends as blend factor
    // 10, -3 as 0, and cull 7 as 2.
    sheet.SetFloat(Id("_SrcBlend"), 12.7f);
    sheet.SetFloat(Id("_DstBlend"), -3.0f);
    sheet.SetFloat(Id("_Cull"), 7.0f);
    ParserShaderState parsed = Defaults();
    parsed.sourceFactor = StateFloat::Property(Id("_SrcBlend"));
    parsed.destinationFactor = StateFloat::Property(Id("_DstBlend"));
    parsed.cullMode = StateFloat::Property(Id("_Cull"));
    // The units become an integer by truncation towards zero, so -2.9 gives -2 where rounding down
    // would give -3. The factor stays a float and keeps 1.5.
    parsed.offsetUnits = StateFloat::Literal(-2.9f);
    parsed.offsetFactor = StateFloat::Literal(1.5f);
    ShaderState state;
    BuildPassState(state, parsed, false, nullptr);
    state.CreateDeviceStates(42, &sheet, GetGlobalShaderState());
    const ShaderState::DeviceStates& entry = Entry(state, 42);
    EXPECT_EQ(10, entry.blend->sourceState.srcBlend);
    EXPECT_EQ(0, entry.blend->sourceState.dstBlend);
    EXPECT_EQ(15u, entry.blend->sourceState.renderTargetWriteMask);
    EXPECT_EQ(4, entry.depth->sourceState.depthFunc);
    EXPECT_EQ(2, entry.raster->sourceState.cullMode);
    EXPECT_EQ(-2, entry.raster->sourceState.depthBias);
    EXPECT_EQ(1.5f, entry.raster->sourceState.slopeScaledDepthBias);
    // Key 0 (made while building) resolved the missing properties as 0.
    EXPECT_EQ(0, Entry(state).blend->sourceState.srcBlend);
    EXPECT_EQ(0, Entry(state).raster->sourceState.cullMode);
    // Repeating a key must not add an entry: the count stays at two, for keys 0 and 42.
    state.CreateDeviceStates(42, &sheet, GetGlobalShaderState());
    EXPECT_EQ(2u, state.deviceStates.size()) << "one entry per key";
}

TEST_F(ShaderStateTest, ShadowCastersDropALiteralUnitOffset)
{
    ParserShaderState parsed = Defaults();
    // With literal units of 1, a shadow caster loses both the units and the factor, while the same
    // input built as a non-caster keeps its bias of 1.
    parsed.offsetFactor = parsed.offsetUnits = StateFloat::Literal(1.0f);
    ShaderState caster, other, bound;
    BuildPassState(caster, parsed, true, nullptr);
    BuildPassState(other, parsed, false, nullptr);
    // The units are now known only once the property is resolved, so the drop doesn't happen at
    // build time and the literal factor remains 1.
    parsed.offsetUnits = StateFloat::Property(Id("_Units"));
    BuildPassState(bound, parsed, true, nullptr);
    EXPECT_EQ(0, Entry(caster).raster->sourceState.depthBias);
    EXPECT_EQ(0.0f, Entry(caster).raster->sourceState.slopeScaledDepthBias);
    EXPECT_EQ(1, Entry(other).raster->sourceState.depthBias);
    EXPECT_EQ(1.0f, bound.offsetFactor.value) << "a property-bound offset is left alone";
}

TEST_F(ShaderStateTest, StencilFacesFollowTheCullMode)
{
    ParserShaderState parsed = Defaults();
    // Values given for both faces go to the face that is drawn. Back faces are culled here, so the
    // front gets 3 and 2 while the back keeps the defaults 8 and 0.
    parsed.stencilBoth.compareFunction = StateFloat::Literal(3.0f);
    parsed.stencilBoth.passOperation = StateFloat::Literal(2.0f);
    parsed.stencilReadMask = StateFloat::Literal(0x1F0);
    ShaderState both;
    BuildPassState(both, parsed, false, nullptr);  // culls back faces
    const GfxStencilState& s = Entry(both).stencil->sourceState;
    EXPECT_EQ(1, s.stencilEnable);
    EXPECT_EQ(0xF0, s.readMask) << "the low 8 bits";
    EXPECT_EQ(3, s.stencilFuncFront);
    EXPECT_EQ(2, s.stencilPassOpFront);
    EXPECT_EQ(8, s.stencilFuncBack);
    EXPECT_EQ(0, s.stencilPassOpBack);

    ParserShaderState faces = Defaults();
    faces.stencilFront.compareFunction = StateFloat::Literal(2.0f);
    faces.stencilBack.failOperation = StateFloat::Literal(5.0f);
    // Values given for one named face stay on that face under each of the three cull modes. The
    // back compare function was not set, so it remains 8 beside the failure operation 5.
    for (float cull : {0.0f, 1.0f, 2.0f})
    {
        faces.cullMode = StateFloat::Literal(cull);
        ShaderState own;
        BuildPassState(own, faces, false, nullptr);
        const GfxStencilState& f = Entry(own).stencil->sourceState;
        EXPECT_EQ(2, f.stencilFuncFront) << cull;
        EXPECT_EQ(5, f.stencilFailOpBack) << cull;
        EXPECT_EQ(8, f.stencilFuncBack) << cull;
    }

    ShaderState none;
    // Default stencil values leave the stencil test disabled; the cases above enable it by
    // changing a value.
    BuildPassState(none, Defaults(), false, nullptr);
    EXPECT_EQ(0, Entry(none).stencil->sourceState.stencilEnable);
}

TEST_F(ShaderStateTest, StatePropertiesKeysAndUsage)
{
    Prismel::PropertySheet defaults;
    defaults.SetFloat(Id("_Declared"), 5.0f);
    ParserShaderState parsed = Defaults();
    // One property feeds two factors, to show below that collecting its id lists it once.
    parsed.sourceFactor = StateFloat::Property(Id("_Declared"));
    parsed.destinationFactor = StateFloat::Property(Id("_Declared"));
    parsed.shininess = StateFloat::Property(Id("_Shininess"));
    parsed.diffuse = StateVector::Property(Id("_Diffuse"));
    PropertyUsage usage;
    ShaderState state;
    BuildPassState(state, parsed, false, &usage);
    // The fixed-function values report their ids; the device-state values do
    // not; the fog defaults read built-ins or ordinary names.
    EXPECT_EQ(1u, usage.ids.count(Id("_Shininess")));
    EXPECT_EQ(1u, usage.ids.count(Id("_Diffuse")));
    EXPECT_EQ(0u, usage.ids.count(Id("_Declared")));

    std::vector<int32_t> shaderIds = {Id("_Other")};
    // Collects the ids that device state depends on and appends the new ones to the shader's list.
    // The shininess and diffuse ids are left out, as they don't affect the device objects.
    state.CollectStateProperties(defaults, shaderIds);
    EXPECT_EQ(std::vector<int32_t>{Id("_Declared")}, state.stateProperties);
    EXPECT_FALSE(state.dependsOnGlobalProperties);
    EXPECT_EQ((std::vector<int32_t>{Id("_Other"), Id("_Declared")}), shaderIds);
    // This id is absent from the default sheet, so its value must come from the globals. The
    // second collection adds it without repeating the earlier ids, taking the list from two to
    // three.
    state.depthTest = StateFloat::Property(Id("_GlobalZTest"));
    state.CollectStateProperties(defaults, shaderIds);
    EXPECT_TRUE(state.dependsOnGlobalProperties);
    EXPECT_EQ(3u, shaderIds.size());

    const GlobalShaderState& globals = GetGlobalShaderState();
    // With no state properties the key is 0, which matches the entry made while building.
    EXPECT_EQ(0u, ComputeStateKey({}, &defaults, globals));
    const uint32_t key = ComputeStateKey({Id("_Declared")}, &defaults, globals);
    EXPECT_EQ(key, ComputeStateKey({Id("_Declared")}, &defaults, globals));
    // The key follows the property's value, so a change from 5 to 6 selects a different entry
    // instead of reusing objects built for 5.
    defaults.SetFloat(Id("_Declared"), 6.0f);
    EXPECT_NE(key, ComputeStateKey({Id("_Declared")}, &defaults, globals));
}

TEST_F(ShaderStateTest, BlendSupportFollowsTheCapabilities)
{
    const struct
    {
        // The destination factor serves colour and alpha alike, so a row can make the two differ
        // through the source factor or the operation.
        float source, destination, alphaSource, operation, alphaOperation;
        bool separate, sub, logic, advanced;
        bool supported;
    } cases[] = {
        {1, 0, 1, 0, 0, false, false, false, false, true},
        {3, 0, 3, 0, 0, false, false, false, false, false},  // a colour factor without blend colour factors
        {1, 0, 5, 0, 0, false, false, false, false, false},  // separate alpha needed
        {1, 0, 5, 0, 0, true, false, false, false, true},
        {1, 0, 1, 2, 2, false, false, false, false, false},  // reverse subtract
        {1, 0, 1, 2, 2, false, true, false, false, true},
        {1, 0, 1, 7, 0, true, false, false, false, false},   // logical operation
        {1, 0, 1, 7, 0, true, false, true, false, true},
        {1, 0, 1, 21, 21, true, false, false, true, true},
        {1, 0, 1, 21, 0, true, false, false, true, false},   // advanced beside another operation
    };
    for (const auto& c : cases)
    {
        // This is a reference to the shared capabilities. Each row sets the same four flags, so
        // nothing carries over from the row before.
        GraphicsCaps& caps = GetGraphicsCaps();
        caps.hasSeparateAlphaBlend = c.separate;
        caps.hasBlendSub = c.sub;
        caps.hasBlendLogicOps = c.logic;
        caps.hasBlendAdvanced = c.advanced;
        ParserShaderState parsed = Defaults();
        parsed.sourceFactor = StateFloat::Literal(c.source);
        parsed.destinationFactor = parsed.alphaDestinationFactor = StateFloat::Literal(c.destination);
        parsed.alphaSourceFactor = StateFloat::Literal(c.alphaSource);
        parsed.blendOperation = StateFloat::Literal(c.operation);
        parsed.alphaBlendOperation = StateFloat::Literal(c.alphaOperation);
        ShaderState state;
        BuildPassState(state, parsed, false, nullptr);
        EXPECT_EQ(c.supported, state.IsBlendSupported()) << c.source << " " << c.alphaSource << " " << c.operation;
    }
    ShaderState failed;
    BuildPassState(failed, Defaults(), false, nullptr);
    // A failed program makes the pass unsupported regardless of its blend values.
    failed.programFailed = true;
    EXPECT_FALSE(failed.IsBlendSupported());
}

// A process may destroy its device and make another (the player's device
// reset, tests): a pass must bind objects of the device current when it is
// applied, never objects a destroyed device freed, nor the null objects of a
// pass built before any device existed.
TEST_F(ShaderStateTest, APassBindsTheObjectsOfTheCurrentDevice)
{
    ParserShaderState parsed = Defaults();
    parsed.sourceFactor = StateFloat::Literal(5.0f);
    parsed.cullMode = StateFloat::Literal(1.0f);
    const GlobalShaderState& globals = GetGlobalShaderState();
    // Both states are declared outside the block so that they outlive the earlier device.
    ShaderState madeEarlier, madeWithoutDevice;
    {
        orvex::test::RecordingGfxDevice earlier;
        SetGfxDevice(&earlier);
        BuildPassState(madeEarlier, parsed, false, nullptr);
        madeEarlier.ApplyShaderState(0, nullptr, globals, nullptr, nullptr);
        EXPECT_EQ(Entry(madeEarlier).blend, earlier.boundBlend);
        // Unregistering the device first lets the second pass be built with none, and leaves no
        // global pointer to the earlier device when the block ends.
        SetGfxDevice(nullptr);
        BuildPassState(madeWithoutDevice, parsed, false, nullptr);
    }
    SetGfxDevice(&device);
    for (ShaderState* state : {&madeEarlier, &madeWithoutDevice})
    {
        // Clearing the record makes sure the checks see a bind from this pass and not one left by
        // the previous iteration.
        device.boundBlend = nullptr;
        state->ApplyShaderState(0, nullptr, globals, nullptr, nullptr);
        const ShaderState::DeviceStates& entry = Entry(*state);
        // Asking the device again with the entry's stored description should return the object
        // already bound, which ties that object to the current device.
        EXPECT_EQ(device.CreateBlendState(entry.blendState), device.boundBlend);
        EXPECT_EQ(device.CreateRasterState(entry.rasterState), device.boundRaster);
        EXPECT_EQ(device.CreateDepthState(entry.depthState), device.boundDepth);
        ASSERT_NE(nullptr, device.boundBlend);
        EXPECT_EQ(5, device.boundBlend->sourceState.srcBlend);
        EXPECT_EQ(1, device.boundRaster->sourceState.cullMode);
    }
}
}
