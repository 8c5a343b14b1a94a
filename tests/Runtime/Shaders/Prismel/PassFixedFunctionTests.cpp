/*
 * Applies the same pass state twice, once to a device that executes at once and once to a device
 * that records, and compares what reaches it. Property references are looked up first in the sheet
 * handed in and then in the global one. An immediate call receives the finished numbers, while a
 * recorded call receives values that carry either a property id or a literal. The record overrides
 * share one list, so the indices checked at the end follow from the order of the Apply calls.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Prismel/ShaderState.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "tests/support/RecordingGfxDevice.h"

using namespace Prismel;

namespace
{
// Keeps what the fixed-function operations receive, immediate or recorded.
class FixedFunctionDevice : public orvex::test::RecordingGfxDevice
{
public:
    // Flips the inherited flag that decides which route the Apply functions take, so one device
    // serves both halves of the test.
    void SetRecording(bool recording) { m_IsRecording = recording; }

    void SetBlendState(const DeviceBlendState* state, float alphaRef) override
    {
        // The value is kept here and the call still goes on to the base class, which does its own
        // bookkeeping.
        alpha = alphaRef;
        RecordingGfxDevice::SetBlendState(state, alphaRef);
    }
    void RecordSetBlendState(const DeviceBlendState*, const GfxRecordedValue& alphaRef,
                             const Prismel::PropertySheet* properties) override
    {
        recorded.push_back(alphaRef);
        // This is the only record override that keeps the sheet pointer. It is borrowed and
        // compared by address, not read through.
        recordedSheet = properties;
    }
    void SetMaterial(const ColorRGBAf& a, const ColorRGBAf& d, const ColorRGBAf& s, const ColorRGBAf& e,
                     float shininess) override
    {
        material = {a, d, s, e};
        materialShininess = shininess;
    }
    void RecordSetMaterial(const GfxRecordedValue& a, const GfxRecordedValue& d, const GfxRecordedValue& s,
                           const GfxRecordedValue& e, const GfxRecordedValue& shininess,
                           const Prismel::PropertySheet*) override
    {
        // Five entries go in at once, in argument order, so a material call moves every later
        // index by five.
        recorded.insert(recorded.end(), {a, d, s, e, shininess});
    }
    void SetColor(const ColorRGBAf& c) override { color = c; }
    void RecordSetColor(const GfxRecordedValue& c, const Prismel::PropertySheet*) override { recorded.push_back(c); }
    void EnableFog(const GfxFogParams& fog) override { fogs.push_back(fog); }
    void DisableFog() override { ++fogsOff; }
    void RecordEnableFog(int mode, const GfxRecordedValue& c, const GfxRecordedValue& density,
                         const Prismel::PropertySheet*) override
    {
        recordedFogMode = mode;
        // The mode is a plain int and is stored apart, so a fog call adds just two entries, colour
        // and then density.
        recorded.insert(recorded.end(), {c, density});
    }

    // The test never passes -1 as a reference, so finding it unchanged means that no immediate
    // call came in.
    float alpha = -1;
    std::vector<ColorRGBAf> material;
    float materialShininess = -1;
    ColorRGBAf color;
    std::vector<GfxFogParams> fogs;
    int fogsOff = 0;
    int recordedFogMode = -1;
    std::vector<GfxRecordedValue> recorded;
    const Prismel::PropertySheet* recordedSheet = nullptr;
};

TEST(PassFixedFunction, ReferencesResolveNowOrGoUnresolvedIntoARecording)
{
    const int cutoff = FastPropertyName::FromText("_PassTestCutoff");
    const int tint = FastPropertyName::FromText("_PassTestTint");
    const int globalDensity = FastPropertyName::FromText("_PassTestDensity");
    PropertySheet sheet;
    sheet.SetFloat(cutoff, 0.25f);
    sheet.SetVector(tint, Vector4f(0.1f, 0.2f, 0.3f, 0.4f));
    GlobalShaderState& globals = GetGlobalShaderState();
    // The density is set in the global sheet alone, so a lookup that stopped at the local sheet
    // could not give 0.7.
    globals.globalProperties.SetFloat(globalDensity, 0.7f);

    const StateFloat alpha = StateFloat::Property(cutoff);
    const StateVector colour = StateVector::Property(tint);
    const StateVector literal = StateVector::Literal(1, 0, 0, 1);
    // A vector whose second component names a float property.
    StateVector mixed = StateVector::Literal(0, 0, 0, 1);
    // One component is now a reference and the others are literals, so no single property id can
    // describe this vector.
    mixed.y = StateFloat::Property(cutoff);
    const StateFloat start = StateFloat::Literal(2), end = StateFloat::Literal(9);
    const StateFloat density = StateFloat::Property(globalDensity);

    FixedFunctionDevice device;
    ApplyPassBlendState(device, nullptr, alpha, &sheet, globals);
    EXPECT_EQ(0.25f, device.alpha);
    ApplyPassColor(device, colour, &sheet, globals);
    EXPECT_EQ(ColorRGBAf(0.1f, 0.2f, 0.3f, 0.4f), device.color);
    ApplyPassMaterial(device, literal, colour, mixed, literal, alpha, &sheet, globals);
    ASSERT_EQ(4u, device.material.size());
    // Only the second component was looked up: (0, cutoff, 0, 1) becomes (0, 0.25, 0, 1).
    EXPECT_EQ(ColorRGBAf(0, 0.25f, 0, 1), device.material[2]);
    EXPECT_EQ(0.25f, device.materialShininess);
    ApplyPassFog(device, 3, colour, start, end, density, &sheet, globals);
    ASSERT_EQ(1u, device.fogs.size());
    EXPECT_EQ(3, device.fogs[0].fogMode);
    EXPECT_EQ(9.0f, device.fogs[0].end);
    EXPECT_EQ(0.7f, device.fogs[0].density) << "from the global sheet";
    // Mode 0 takes the DisableFog route, so the fog list keeps its single entry.
    ApplyPassFog(device, 0, colour, start, end, density, &sheet, globals);
    EXPECT_EQ(1, device.fogsOff);
    EXPECT_TRUE(device.recorded.empty());

    device.SetRecording(true);
    // The immediate half left 0.25 here, so the marker is set again before the recorded half.
    device.alpha = -1;
    ApplyPassBlendState(device, nullptr, alpha, &sheet, globals);
    ApplyPassColor(device, literal, &sheet, globals);
    ApplyPassMaterial(device, literal, colour, mixed, literal, StateFloat::Literal(5), &sheet, globals);
    ApplyPassFog(device, 2, colour, start, end, density, &sheet, globals);
    EXPECT_EQ(-1.0f, device.alpha) << "nothing immediate while recording";
    // Nine is 1 for blend, 1 for colour, 5 for material and 2 for fog, which puts them at indices
    // 0, 1, 2 to 6, and 7 to 8.
    ASSERT_EQ(9u, device.recorded.size());
    EXPECT_EQ(cutoff, device.recorded[0].propertyId);
    EXPECT_EQ(&sheet, device.recordedSheet);
    // An id of -1 marks a literal, whose number travels in the value itself.
    EXPECT_EQ(-1, device.recorded[1].propertyId);
    EXPECT_EQ(1.0f, device.recorded[1].value[0]);
    EXPECT_EQ(tint, device.recorded[3].propertyId) << "diffuse";
    EXPECT_EQ(-1, device.recorded[4].propertyId) << "the mixed vector resolved now";
    EXPECT_EQ(0.25f, device.recorded[4].value[1]);
    EXPECT_EQ(5.0f, device.recorded[6].value[0]);
    EXPECT_EQ(2, device.recordedFogMode);
    EXPECT_EQ(tint, device.recorded[7].propertyId);
    // A reference that only the global sheet can satisfy is recorded by id just like a local one.
    EXPECT_EQ(globalDensity, device.recorded[8].propertyId);
    // The global state outlives this test, so the density is set to zero for whatever runs next.
    globals.globalProperties.SetFloat(globalDensity, 0.0f);
}
}
