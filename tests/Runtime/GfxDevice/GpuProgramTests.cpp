/*
 * Tests how a program text becomes a GPU program and how the parameters of such a program are laid
 * out. The text's tag, the renderer and the capabilities decide which registered maker gets the
 * text; the fake makers note what they receive in a global list, which the fixture reads back. The
 * parameter tests add entries to a GpuProgramParameters, look them up, and let PrepareValues write
 * the value block with its list of patches. Splitting by #ifdef and recognising array names are
 * tested as plain text functions.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GpuProgramCreation.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Prismel/PropertyUsage.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingGfxDevice.h"

namespace
{
// A program that only records which text a maker was given.
class FakeProgram : public GpuProgram
{
public:
    explicit FakeProgram(std::string text) : text(std::move(text)) {}
    void ApplyParameters(const GpuProgramParameters&, const uint8_t*) override {}
    std::string text;
};

std::vector<std::string> g_Made;

// Receives the text with its tag already cut off. The new program belongs to the caller, which
// hands it back through DestroyGpuProgram.
GpuProgram* MakeGLES(const char* text, CreateGpuProgramOutput& output)
{
    g_Made.push_back(std::string("gles:") + text);
    output.GetParameters().AddValueParameter(0, kGpuParameterFloat, 4, "_Color", -1, output.usage);
    return ORVEX_NEW(FakeProgram, kMemGfxDevice)(text);
}

GpuProgram* MakeMetal(const char* text, CreateGpuProgramOutput&)
{
    g_Made.push_back(std::string("metal:") + text);
    return ORVEX_NEW(FakeProgram, kMemGfxDevice)(text);
}

class GpuProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetGfxDevice(&device);
        // The makers are global, one for each program family, so TearDown has to take them out
        // again with null.
        SetGpuProgramMaker(kGpuProgramFamilyGLES, &MakeGLES);
        SetGpuProgramMaker(kGpuProgramFamilyMetal, &MakeMetal);
        g_Made.clear();
    }
    void TearDown() override
    {
        SetGpuProgramMaker(kGpuProgramFamilyGLES, nullptr);
        SetGpuProgramMaker(kGpuProgramFamilyMetal, nullptr);
        SetGfxDevice(nullptr);
        ResetGraphicsCaps();
    }
    // The maker's call for the text on the current device ("" when none).
    std::string Create(const char* text)
    {
        g_Made.clear();
        CreateGpuProgramOutput output;
        GpuProgram* program = GetGfxDevice().CreateGpuProgram(text, output);
        GetGfxDevice().DestroyGpuProgram(program);
        // A program must exist exactly when one maker ran once. Two calls, or a maker's program
        // that got lost on the way, fail here.
        EXPECT_EQ(program != nullptr, g_Made.size() == 1) << text;
        return g_Made.empty() ? "" : g_Made[0];
    }
    orvex::test::RecordingGfxDevice device;
};

TEST_F(GpuProgramTest, ProgramTextsByTagRendererAndLevel)
{
    // The shorter tags are beginnings of the longer ones: "!!GLES" starts "!!GLES3", "!!GLES31"
    // and "!!GLES31AEP". The longest match has to win, or a maker would be handed "31void main" or
    // "AEPvoid main". A 3.1 text needs the capability flag at level 2 but not at level 4.
    const struct
    {
        GfxDeviceRenderer renderer;
        int level;
        bool accepts31, acceptsGLESOn3;
        const char* text;
        // Independent of made: with acceptsGLESOn3 a "!!GLES" text counts as meant for another
        // device and is still made into a program.
        bool other;        // IsProgramTextForOtherDevice
        const char* made;  // what the maker got ("" none)
    } cases[] = {
        // OpenGL ES 3.0.
        {kGfxRendererOpenGLES3x, 2, false, false, "!!GLES3void main", false, "gles:void main"},
        {kGfxRendererOpenGLES3x, 2, false, false, "!!GLES31void main", true, ""},
        {kGfxRendererOpenGLES3x, 2, true, false, "!!GLES31void main", false, "gles:void main"},
        {kGfxRendererOpenGLES3x, 2, false, false, "!!GLESvoid main", true, ""},
        {kGfxRendererOpenGLES3x, 2, false, true, "!!GLESvoid main", true, "gles:void main"},
        {kGfxRendererOpenGLES3x, 2, false, false, "metal_vs x", true, ""},
        {kGfxRendererOpenGLES3x, 2, false, false, "vs_4_0 x", true, ""},
        // OpenGL ES 2.0 and 3.1 with the extension pack.
        {kGfxRendererOpenGLES20, 1, false, false, "!!GLESvoid main", false, "gles:void main"},
        {kGfxRendererOpenGLES20, 1, false, false, "!!GLES3void main", true, ""},
        {kGfxRendererOpenGLES3x, 4, true, false, "!!GLES31AEPvoid main", false, "gles:void main"},
        {kGfxRendererOpenGLES3x, 4, false, false, "!!GLES31void main", false, "gles:void main"},
        {kGfxRendererOpenGLES3x, 4, false, false, "!!GLSL x", true, ""},
        // Metal: the whole text, tag included; no OpenGL text.
        {kGfxRendererMetal, 0, false, false, "metal_fs fragment", false, "metal:metal_fs fragment"},
        {kGfxRendererMetal, 0, true, true, "!!GLES3void main", true, ""},
        {kGfxRendererMetal, 0, false, false, "!!GL3x x", true, ""},
        {kGfxRendererMetal, 0, false, false, "3.0-!!ARBfp1.0", true, ""},
        // The null device uses everything and makes nothing.
        {kGfxRendererNull, 0, false, false, "vs_4_0 x", false, ""},
    };
    for (const auto& c : cases)
    {
        device.SetRenderer(c.renderer);
        // The capabilities are global and carry over from row to row, so every row sets all three
        // fields.
        GraphicsCaps& caps = GetGraphicsCaps();
        caps.glLevel = c.level;
        caps.acceptsGLES31Programs = c.accepts31;
        caps.acceptsGLESProgramsOnLevel3 = c.acceptsGLESOn3;
        EXPECT_EQ(c.other, IsProgramTextForOtherDevice(c.text)) << c.text << " on " << c.renderer;
        EXPECT_EQ(c.made, Create(c.text)) << c.text << " on " << c.renderer;
    }
}

TEST_F(GpuProgramTest, TextsWithoutAProgramAreReported)
{
    device.SetRenderer(kGfxRendererMetal);
    orvex::test::LogCapture log;
    EXPECT_EQ("", Create("abc"));
    EXPECT_EQ(1u, log.LogEntriesContaining("Failed to create a shader variant (starts with 'abc'). You probably have "
                                           "precompiled shader asset from an old Orvex version.")
                      .size());
    // The message quotes at most ten characters: sixteen are given and the quote ends after the 9.
    // The shorter text above is quoted whole.
    EXPECT_EQ("", Create("0123456789abcdef"));
    EXPECT_EQ(1u, log.LogEntriesContaining("(starts with '0123456789')").size());
    EXPECT_EQ("", Create(""));
    EXPECT_EQ(1u, log.LogEntriesContaining("GpuProgram creation error: empty shader string").size());
    EXPECT_EQ("", Create("!!error"));
    EXPECT_TRUE(log.Contains("Shader had programs with errors, disabling subshader\n"));
}

TEST(GpuProgramText, IfdefSections)
{
    // The nested #ifdef has an #endif of its own, which must not close the outer section, so v2
    // still belongs to it. VERTEXB begins with VERTEX but is another name and stays in the
    // remainder.
    const std::string text = "head\n#ifdef VERTEX\nv1\n#ifdef OTHER\nnested\n#endif\nv2\n#endif\nmid\n"
                             "#ifdef VERTEXB\nb\n#endif\ntail";
    std::string remainder;
    EXPECT_EQ("\nv1\n#ifdef OTHER\nnested\n#endif\nv2\n", ExtractIfdefSections("VERTEX", text, &remainder));
    // The section goes together with its two directives, while the line breaks before and after it
    // stay, which leaves an empty line between head and mid.
    EXPECT_EQ("head\n\nmid\n#ifdef VERTEXB\nb\n#endif\ntail", remainder);
    // Two sections; none at all; one left open takes the rest of the text.
    EXPECT_EQ(" a\n b\n", ExtractIfdefSections("S", "#ifdef S a\n#endif x #ifdef S b\n#endif", nullptr));
    // Without a matching section the result is empty and the remainder is the whole text,
    // replacing what the previous call left there.
    EXPECT_EQ("", ExtractIfdefSections("FRAGMENT", text, &remainder));
    EXPECT_EQ(text, remainder);
    EXPECT_EQ(" open #if X", ExtractIfdefSections("S", "pre#ifdef S open #if X", &remainder));
    EXPECT_EQ("pre", remainder);
}

TEST(GpuProgramText, ArrayUniformNames)
{
    // The second argument is the length of the name. A "[0]" at the end marks an array even when
    // the third argument is 1, while "L" with 4 is accepted but not marked, so the second call has
    // to overwrite the true left by the first. A "[0]" with no name before it is refused.
    bool isArray = true;
    EXPECT_TRUE(IsArrayUniformName("_Light[0]", 9, 1, &isArray) && isArray);
    EXPECT_TRUE(IsArrayUniformName("L", 1, 4, &isArray) && !isArray);
    EXPECT_FALSE(IsArrayUniformName("[0]", 3, 1, &isArray) || isArray);
}

TEST(GpuProgramParametersTest, AddingParametersSizesTheValuesAndReportsUsage)
{
    GpuProgramParameters parameters;
    Prismel::PropertyUsage usage;
    parameters.AddMatrixParameter(0, kGpuParameterFloat, "glstate_matrix_mvp", 4, 4, -1, &usage);
    EXPECT_EQ(0, parameters.GetValuesSize()) << "a per-draw matrix takes no value bytes";
    EXPECT_EQ(0, parameters.GetPerDrawMatrix(0).index);
    EXPECT_EQ(4, parameters.GetPerDrawMatrix(0).rowCount);
    parameters.AddMatrixParameter(64, kGpuParameterFloat, "_MyMatrix", 4, 4, -1, &usage);
    // A matrix takes 68 bytes: a 4-byte count of its floats, then 16 floats of 4 bytes.
    EXPECT_EQ(68, parameters.GetValuesSize());
    parameters.AddBufferParameter(2, "_Particles", &usage, 0);
    // The index is a position in the list, so adding at 2 makes three entries of 8 bytes each.
    // Entries 0 and 1 only fill the gap and have the name id -1.
    EXPECT_EQ(68 + 24, parameters.GetValuesSize());
    ASSERT_EQ(3u, parameters.GetBufferParameters().size());
    EXPECT_EQ(-1, parameters.GetBufferParameters()[0].nameId);
    EXPECT_EQ(-1, parameters.GetBufferParameters()[1].nameId);
    // Indices from program text are bounded.
    {
        orvex::test::LogCapture log;
        // As the index sets the length of the list, 1 << 30 would ask for more than a billion
        // entries. Both calls are logged and leave the list as it was.
        parameters.AddBufferParameter(1 << 30, "_Huge", &usage, 0);
        parameters.AddBufferParameter(-1, "_Negative", &usage, 0);
        EXPECT_EQ(2u, log.LogEntries().size());
    }
    EXPECT_EQ(3u, parameters.GetBufferParameters().size());
    parameters.AddValueParameter(0, kGpuParameterFloat, 4, "_Time", -1, &usage);  // a built-in: no usage
    // Only _MyMatrix and _Particles count as used properties, with 68 and 8 bytes. The per-draw
    // matrix, the built-in _Time and the two filler entries add nothing.
    EXPECT_EQ(2u, usage.ids.size());
    EXPECT_EQ(68 + 8, usage.byteSize);
}

TEST(GpuProgramParametersTest, FinalizedLookUpFindsParametersInConstantBuffers)
{
    GpuProgramParameters parameters;
    const int first = parameters.AddConstantBuffer(FastPropertyName::FromText("$Globals"), 20, 0);
    const int second = parameters.AddConstantBuffer(FastPropertyName::FromText("PerMaterial"), 16, 1);
    EXPECT_EQ(32, parameters.GetConstantBuffers()[0].size) << "rounded up to 16 bytes";
    parameters.AddValueParameter(0, kGpuParameterFloat, 4, "_Zeta", first, nullptr);
    parameters.AddValueParameter(16, kGpuParameterFloat, 1, "_Alpha", second, nullptr);
    parameters.AddValueParameter(3, kGpuParameterFloat, 4, "_Own", -1, nullptr);
    parameters.AddMatrixParameter(0, kGpuParameterFloat, "glstate_matrix_mvp", 4, 4, second, nullptr);
    // The name id lies in the low bits, and above them, from bit 16 on, stands 16, the size
    // PerMaterial was added with.
    EXPECT_EQ(FastPropertyName::FromText("PerMaterial") | 16 << 16, parameters.GetPerDrawMatrix(0).bufferInfo);
    EXPECT_EQ(second, parameters.FindConstantBuffer(FastPropertyName::FromText("PerMaterial")));
    EXPECT_EQ(-1, parameters.FindConstantBuffer(FastPropertyName::FromText("Nothing")));
    parameters.Finalize();
    EXPECT_EQ(GpuProgramParameters::kStateFinalized, parameters.GetState());
    // 7 is neither a buffer's index nor the -1 for a parameter outside all buffers, so a look-up
    // that leaves it unwritten is noticed.
    int buffer = 7;
    const GpuProgramParameters::ValueParameter* alpha =
        parameters.FindValueParameter(FastPropertyName::FromText("_Alpha"), &buffer);
    ASSERT_NE(nullptr, alpha);
    EXPECT_EQ(1, buffer);
    EXPECT_EQ(16, alpha->index);
    ASSERT_NE(nullptr, parameters.FindValueParameter(FastPropertyName::FromText("_Own"), &buffer));
    EXPECT_EQ(-1, buffer);
    EXPECT_EQ(nullptr, parameters.FindValueParameter(FastPropertyName::FromText("_Missing"), &buffer));
}

TEST(GpuProgramParametersTest, PrepareValuesLaysOutEveryKindAndRecordsPatches)
{
    orvex::test::RecordingGfxDevice device;
    SetGfxDevice(&device);
    Prismel::PropertySheet sheet;
    // The sheet holds only this vector. The other values have to come from the global state or a
    // default.
    sheet.SetVector(FastPropertyName::FromText("_Tint"), Vector4f(1, 2, 3, 4));
    GpuProgramParameters parameters;
    parameters.AddValueParameter(0, kGpuParameterFloat, 1, "_MissingFloat", -1, nullptr);
    parameters.AddValueParameter(1, kGpuParameterFloat, 4, "_Tint", -1, nullptr);
    parameters.AddMatrixParameter(2, kGpuParameterFloat, "_Matrix", 4, 4, -1, nullptr);
    parameters.AddTextureParameter(0, 0, "_MainTex", 2, nullptr);
    parameters.AddBufferParameter(0, "_Buffer", nullptr, 0);
    // The 0xCD bytes make a gap visible: a value that is missing has to be written as zeros, not
    // skipped.
    std::vector<uint8_t> values(static_cast<size_t>(parameters.GetValuesSize()), 0xCD);
    GfxPatchInfo patches;
    bool missing = false;
    uint8_t* end = parameters.PrepareValues(&sheet, GetGlobalShaderState(), values.data(), &patches, &missing);
    // The caller allocates by GetValuesSize, so writing has to end exactly there; one byte more
    // would land past the block.
    EXPECT_EQ(values.data() + values.size(), end);
    // A lone float takes a full 16 bytes, like a vector. With the matrix at 68, the texture at 16
    // and the buffer at 8 this makes 124.
    EXPECT_EQ(16u + 16 + 68 + 16 + 8, values.size());
    // Finalised order is by name id; read the entries back by their kinds.
    float floats[4];
    // Adds up the sizes of the value parameters in their stored order until the name turns up. It
    // must run after PrepareValues, since the order depends on name ids and not on the order of
    // adding. An unknown name gives the end of the value part.
    const auto entry = [&](const char* name) {
        size_t offset = 0;
        for (const GpuProgramParameters::ValueParameter& p : parameters.GetValueParameters())
        {
            if (p.nameId == FastPropertyName::FromText(name))
                return offset;
            offset += p.isMatrix ? 68 : 16;
        }
        return offset;
    };
    std::memcpy(floats, values.data() + entry("_Tint"), sizeof(floats));
    EXPECT_EQ(3.0f, floats[2]);
    std::memcpy(floats, values.data() + entry("_MissingFloat"), sizeof(floats));
    EXPECT_TRUE(floats[0] == 0 && floats[1] == 0 && floats[2] == 0 && floats[3] == 0);
    int32_t count = 0;
    // A matrix found nowhere is still written with its count of 16 and becomes the identity, not
    // zeros.
    std::memcpy(&count, values.data() + entry("_Matrix"), sizeof(count));
    EXPECT_EQ(16, count);
    float identity[16];
    std::memcpy(identity, values.data() + entry("_Matrix") + 4, sizeof(identity));
    EXPECT_EQ(1.0f, identity[0]);
    EXPECT_EQ(0.0f, identity[1]);
    // The missing float is patched from nowhere; the sheet's vector is not
    // patched; the texture came from the defaults.
    ASSERT_EQ(1u, patches.floats.size());
    EXPECT_EQ(nullptr, patches.floats[0].source);
    EXPECT_EQ(entry("_MissingFloat"), patches.floats[0].offset);
    EXPECT_TRUE(patches.vectors.empty());
    ASSERT_EQ(1u, patches.matrices.size());
    // The patch points behind the 4-byte count, at the floats themselves, so patching leaves the
    // count alone.
    EXPECT_EQ(entry("_Matrix") + 4, patches.matrices[0].offset);
    EXPECT_TRUE(missing);
    EXPECT_EQ(1u, patches.buffers.size());
    // There is no fixture here to do it: the device lives on this test's stack and has to leave
    // the global before it goes.
    SetGfxDevice(nullptr);
}
}
