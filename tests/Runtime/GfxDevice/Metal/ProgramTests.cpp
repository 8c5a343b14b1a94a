/*
 * Checks how Metal GPU programs are built from text, source or a library, and how parameter values
 * reach the constant areas and texture units. Three tests follow one path: create a program,
 * describe its buffers in GpuProgramParameters, finalise them, pack matching bytes with Values,
 * call ApplyParameters and look at what the device received. The finalised list and the packed
 * bytes have to agree in order, because the bytes carry no names or offsets. Where the width of a
 * write matters, the memory holds a known pattern first. The last test calls the constant writers
 * directly and needs no device.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GpuProgramCreation.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/Metal/GpuProgramMetal.h"
#include "Runtime/Shaders/TexEnv.h"
#include "Runtime/Utilities/SharedValues.h"
#include "tests/Runtime/GfxDevice/Metal/MetalDeviceFixture.h"
#include "tests/support/LogCapture.h"

using namespace orvex;
using orvex::test::MetalDeviceTest;

namespace
{
// Both sources name their entry xlatMtlMain, the function that creation from text has to find; the
// "no entry" case below fails because its function is called other.
const char kVertexSource[] = "vertex float4 xlatMtlMain(uint i [[vertex_id]]) { return float4(0); }\n";
const char kFragmentSource[] = "fragment half4 xlatMtlMain() { return half4(1); }\n";

// The values buffer as PrepareValues lays it out: the table's own values, then
// each constant buffer's, in finalised order; then the textures.
struct Values
{
    std::vector<uint8_t> bytes;
    // Takes 16 bytes whatever the parameter's own type and count, so a bool3 or a single float
    // still uses four floats here and the value after it starts 16 bytes on.
    void Vector(float x, float y = 0, float z = 0, float w = 0)
    {
        const float v[4] = {x, y, z, w};
        Append(v, 16);
    }
    // A matrix takes 68 bytes: a 32-bit element count of 16, then sixteen floats counting up from
    // first. Matrix(1.0f) therefore ends in 16.0f, the number the half matrix check looks for.
    void Matrix(float first)
    {
        const int32_t count = 16;
        Append(&count, 4);
        for (int i = 0; i < 16; ++i)
        {
            const float value = first + i;
            Append(&value, 4);
        }
    }
    // The record is copied as 16 raw bytes and has to follow the values of all constant buffers,
    // since that is where the reader expects the textures to begin.
    void Texture(TextureID id, float bias)
    {
        Prismel::TextureBindingRecord record;
        record.texture = id;
        record.mipBias = bias;
        record.dimension = kTexDim2D;
        Append(&record, 16);
    }
    void Append(const void* data, size_t size)
    {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + size);
    }
};

// Records the texture bindings the programs ask for.
class RecordingMetalDevice : public GfxDeviceMetal
{
public:
    // Every request: the bound fast path would answer repeats before them.
    explicit RecordingMetalDevice(orvex::metal::Device* device) : GfxDeviceMetal(device)
    {
        m_BoundTextureFastPath = false;
    }
    struct Binding
    {
        ShaderType stage;
        int unit, sampler;
        TextureID texture;
        float bias;
    };
    void SetTextureOnDevice(ShaderType stage, int unit, int samplerUnit, TextureID texture,
                            TextureDimension dimension, float mipBias) override
    {
        // Recorded before forwarding, so the list holds what the program asked for whatever the
        // base class then does with it.
        bindings.push_back({stage, unit, samplerUnit, texture, mipBias});
        GfxDeviceMetal::SetTextureOnDevice(stage, unit, samplerUnit, texture, dimension, mipBias);
    }
    std::vector<Binding> bindings;
};
}

TEST_F(MetalDeviceTest, ProgramTextsCompileAsVertexOrFragmentProgramsWithTheirEntry)
{
    struct Case
    {
        const char* name;
        std::string text;
        int type;
        bool supported;
    };
    // The stage prefix is nine characters including its separator, and "metal_xx " keeps that
    // length with a space in place of the newline. The bare "metal_vs" has eight, so no source can
    // follow it.
    const Case cases[] = {
        {"metal_vs", std::string("metal_vs\n") + kVertexSource, GpuProgram::kProgramTypeVertex, true},
        {"metal_fs", std::string("metal_fs\n") + kFragmentSource, GpuProgram::kProgramTypeFragment, true},
        {"any other text is a fragment program", std::string("metal_xx ") + kFragmentSource,
         GpuProgram::kProgramTypeFragment, true},
        {"no entry", std::string("metal_fs\nfragment half4 other() { return 1; }\n"), GpuProgram::kProgramTypeFragment,
         false},
        {"an error", std::string("metal_vs\n#error broken\n") + kVertexSource, GpuProgram::kProgramTypeVertex, false},
        {"too short for a source", "metal_vs", GpuProgram::kProgramTypeVertex, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new capture for each case keeps the messages of a failing text out of the count
        // expected for the next one.
        test::LogCapture log;
        GpuProgram* program = CreateGpuProgramMetalFromText(c.text.c_str());
        ASSERT_NE(nullptr, program) << "failures stay in place, not supported";
        EXPECT_EQ(c.type, program->programType);
        EXPECT_EQ(c.supported, program->IsSupported());
        EXPECT_EQ(GpuProgramMetal::kImplementationMetal, program->implementation);
        GpuProgramMetal* metal = static_cast<GpuProgramMetal*>(program);
        // An unsupported program is still a real object with a stage and an implementation, but
        // its function and an empty log are expected just for supported ones.
        if (c.supported)
        {
            ASSERT_NE(nullptr, metal->GetFunction());
            EXPECT_EQ("xlatMtlMain", metal->GetFunction()->GetName());
            EXPECT_EQ(0u, log.Count());
        }
        // Failed programs are objects too and have to be destroyed like working ones.
        Device().DestroyGpuProgram(program);
    }
    // Through the program-text selection of the running device.
    CreateGpuProgramOutput output;
    // The temporary string lives until the end of this statement, so its c_str() pointer is good
    // for the call but must not be kept by the test.
    GpuProgram* selected = Device().CreateGpuProgram((std::string("metal_vs\n") + kVertexSource).c_str(), output);
    ASSERT_NE(nullptr, selected);
    EXPECT_EQ(GpuProgramMetal::kImplementationMetal, selected->implementation);
    // A program has no label until SetGpuProgramName gives it one, so null is the expected state
    // here and the dereference further down has to come after the naming.
    EXPECT_EQ(nullptr, static_cast<GpuProgramMetal*>(selected)->GetLabel());
    Device().SetGpuProgramName(selected, "Unlit");
    EXPECT_EQ("Unlit", *static_cast<GpuProgramMetal*>(selected)->GetLabel());
    Device().DestroyGpuProgram(selected);
}

TEST_F(MetalDeviceTest, CompileProblemsArePrintedWithTheSource)
{
    test::LogCapture log;
    GpuProgram* warned = CreateGpuProgramMetalFromText((std::string("metal_fs\n#warning slow\n") + kFragmentSource).c_str());
    EXPECT_TRUE(warned->IsSupported()) << "warnings only";
    EXPECT_EQ("Compilation succeeded with warnings: \nprogram_source:1: warning: slow\n\n"
              "#warning slow\nfragment half4 xlatMtlMain() { return half4(1); }\n",
              log.AllText());
    Device().DestroyGpuProgram(warned);
    log.Clear();

    // Creation from source returns null on failure, unlike creation from text, which hands back an
    // unsupported program.
    EXPECT_EQ(nullptr, CreateGpuProgramMetalFromSource(GpuProgramMetal::kStageVertex, "vertex float4 f() }\n", "f"));
    EXPECT_EQ("Compilation failed: \nprogram_source:1: error: unbalanced '}'\n\nvertex float4 f() }\n", log.AllText());
    log.Clear();
    // One compiled library serves both lookups: a missing entry yields null and a message but
    // leaves the library usable for the next name.
    std::shared_ptr<metal::Library> library = CompileMetalLibrary(kFragmentSource);
    ASSERT_NE(nullptr, library);
    EXPECT_EQ(nullptr, CreateGpuProgramMetalFromLibrary(GpuProgramMetal::kStageFragment, library, "missing"));
    EXPECT_EQ("Metal: Failed to get shader entry point 'missing'\n", log.AllText());
    GpuProgramMetal* found = CreateGpuProgramMetalFromLibrary(GpuProgramMetal::kStageFragment, library, "xlatMtlMain");
    ASSERT_NE(nullptr, found);
    Device().DestroyGpuProgram(found);
}

TEST_F(MetalDeviceTest, ValuesAreWrittenInTheTypesTheShaderDeclares)
{
    GpuProgram* program = CreateGpuProgramMetalFromText((std::string("metal_fs\n") + kFragmentSource).c_str());
    GpuProgramParameters parameters;
    // Both buffers have a value at offset 0. Only the first one's values are expected in the
    // 128-byte area, so the 9.0f vector of the second must not replace _Float4.
    const int first = parameters.AddConstantBuffer(1, 128, 0);
    const int second = parameters.AddConstantBuffer(2, 64, 1);
    parameters.AddValueParameter(0, kGpuParameterFloat, 4, "_Float4", first, nullptr);
    parameters.AddValueParameter(16, kGpuParameterBool, 3, "_Bool3", first, nullptr);
    parameters.AddValueParameter(20, kGpuParameterHalf, 4, "_Half4", first, nullptr);
    parameters.AddValueParameter(30, kGpuParameterShort, 2, "_Short2", first, nullptr);
    parameters.AddValueParameter(32, kGpuParameterInt, 2, "_Int2", first, nullptr);
    // The half matrix covers bytes 48 to 79, which leaves bytes 80 and 81 untouched as a guard for
    // the check on matrix[16].
    parameters.AddMatrixParameter(48, kGpuParameterHalf, "_HalfMatrix", 4, 4, first, nullptr);
    parameters.AddValueParameter(0, kGpuParameterFloat, 4, "_Second", second, nullptr);
    parameters.Finalize();
    Values values;
    // The values are packed by walking the finalised list rather than in the order of the Add
    // calls, because ApplyParameters reads them in the finalised order. Each parameter is
    // recognised by its byte offset, and the remaining offset, 48, is the matrix.
    for (const auto& p : parameters.GetConstantBuffers()[0].valueParameters)
    {
        const std::string name = p.index == 0    ? "float"
                                 : p.index == 16 ? "bool"
                                 : p.index == 20 ? "half"
                                 : p.index == 30 ? "short"
                                 : p.index == 32 ? "int"
                                                 : "matrix";
        if (name == "float")
            values.Vector(1.5f, 2.5f, 3.5f, 4.5f);
        else if (name == "bool")
            values.Vector(0.0f, 2.0f, -1.0f, 5.0f);
        else if (name == "half")
            values.Vector(1.0f, 0.5f, -2.0f, 65504.0f);
        else if (name == "short")
            values.Vector(70000.0f, -2.7f);
        else if (name == "int")
            values.Vector(-2.7f, 3.9f);
        else
            values.Matrix(1.0f);
    }
    values.Vector(9.0f, 9.0f, 9.0f, 9.0f);  // the second buffer's
    // Asking for the area before the program runs gives the test a pointer to prefill.
    // ApplyParameters then needs the same 128 bytes, and the checks below read its writes through
    // this pointer.
    uint8_t* area = Device().GetConstantArea(GpuProgramMetal::kStageFragment, 128);
    std::memset(area, 0xAB, 128);
    program->ApplyParameters(parameters, values.bytes.data());

    float floats[4];
    std::memcpy(floats, area, 16);
    EXPECT_EQ((std::vector<float>{1.5f, 2.5f, 3.5f, 4.5f}), std::vector<float>(floats, floats + 4))
        << "not overwritten by the second buffer's value at the same offset";
    // Each bool becomes one byte that is 0 or 1: 0.0 gives 0, while 2.0 and -1.0 both give 1. The
    // fourth input, 5.0, is beyond the count of 3, so byte 19 keeps its fill.
    EXPECT_EQ((std::vector<uint8_t>{0, 1, 1, 0xAB}), std::vector<uint8_t>(area + 16, area + 20))
        << "three bytes for three bools";
    // Four halves take bytes 20 to 27; the fifth element reads bytes 28 and 29, which lie in the
    // gap before the shorts at 30.
    uint16_t halves[5];
    std::memcpy(halves, area + 20, 10);
    EXPECT_EQ(ConvertFloatToHalf(0.5f), halves[1]);
    EXPECT_EQ(ConvertFloatToHalf(65504.0f), halves[3]);
    EXPECT_EQ(0xABAB, halves[4]) << "eight bytes for four halves";
    int16_t shorts[2];
    std::memcpy(shorts, area + 30, 4);
    // 70000 does not fit 16 bits and wraps instead of saturating: 70000 - 65536 = 4464.
    EXPECT_EQ(static_cast<int16_t>(70000 & 0xFFFF), shorts[0]) << "the low 16 bits of 70000";
    // Fractions are cut toward zero, so -2.7 gives -2, not -3. Bytes 32 and 33 are also the low
    // half of the first int, which is -2 as well, so the order of the two writes does not change
    // the result.
    EXPECT_EQ(-2, shorts[1]);
    int32_t ints[2];
    std::memcpy(ints, area + 32, 8);
    EXPECT_EQ(-2, ints[0]);
    EXPECT_EQ(3, ints[1]);
    uint16_t matrix[17];
    std::memcpy(matrix, area + 48, 34);
    EXPECT_EQ(ConvertFloatToHalf(16.0f), matrix[15]);
    EXPECT_EQ(0xABAB, matrix[16]) << "32 bytes for a half matrix";
    // The second buffer would have asked for 64 bytes; the size staying at 128 shows that it did
    // not touch this area.
    EXPECT_EQ(128u, Device().GetConstantAreaSize(GpuProgramMetal::kStageFragment)) << "only the first buffer";
    Device().DestroyGpuProgram(program);
}

TEST_F(MetalDeviceTest, AParameterPastItsBufferIsNotWrittenAndReportedOnce)
{
    GpuProgram* program = CreateGpuProgramMetalFromText((std::string("metal_vs\n") + kVertexSource).c_str());
    GpuProgramParameters parameters;
    const int buffer = parameters.AddConstantBuffer(1, 32, 0);
    // Four floats from offset 24 would end at byte 40 of a 32-byte buffer. Nothing of it may be
    // written, not even the 8 bytes that would fit.
    parameters.AddValueParameter(24, kGpuParameterFloat, 4, "_PastTheEnd", buffer, nullptr);
    parameters.AddValueParameter(-4, kGpuParameterFloat, 1, "_BeforeTheStart", buffer, nullptr);
    parameters.Finalize();
    Values values;
    values.Vector(1, 2, 3, 4);
    values.Vector(5);
    uint8_t* area = Device().GetConstantArea(GpuProgramMetal::kStageVertex, 32);
    std::memset(area, 0, 32);
    test::LogCapture log;
    program->ApplyParameters(parameters, values.bytes.data());
    program->ApplyParameters(parameters, values.bytes.data());
    EXPECT_EQ(std::vector<uint8_t>(32, 0), std::vector<uint8_t>(area, area + 32));
    // Two bad parameters over two calls make four refused writes, yet the log may hold one entry
    // with this text, so a bad shader does not flood it every draw.
    EXPECT_EQ(1u, log.LogEntriesContaining("outside its 32-byte constant buffer").size());
    Device().DestroyGpuProgram(program);
}

TEST_F(MetalDeviceTest, BuiltInValuesAndTexturesComeFromTheirTables)
{
    RecordingMetalDevice* recording = ORVEX_NEW(RecordingMetalDevice, kMemGfxDevice)(&Metal());
    // The recording device has to be the current one while the programs are created and applied,
    // so that their requests reach its override.
    SetGfxDevice(recording);
    GpuProgramParameters parameters;
    const int buffer = parameters.AddConstantBuffer(1, 32, 0);
    parameters.AddValueParameter(16, kGpuParameterFloat, 4, GetBuiltinVectorName(3), buffer, nullptr);
    parameters.AddTextureParameter(2, 5, "_MainTex", kTexDim2D, nullptr);
    parameters.Finalize();
    // The built-in name turns into an id whose low part is the index 3, the same index that is
    // filled in builtins.vectors below.
    ASSERT_EQ(0x40000003, parameters.GetConstantBuffers()[0].valueParameters[0].nameId);
    BuiltinParamValues builtins;
    builtins.vectors[3] = Vector4f(1, 2, 3, 4);
    const TextureID texture = NewID();
    Values values;
    // The built-in parameter keeps its 16 bytes in the values buffer even though its value comes
    // from the table. Without them the texture record would be read from the wrong place.
    values.Vector(0);
    values.Texture(texture, 1.5f);
    for (int stage : {GpuProgramMetal::kStageVertex, GpuProgramMetal::kStageFragment})
    {
        SCOPED_TRACE(stage);
        GpuProgram* program = CreateGpuProgramMetalFromText(
            stage == GpuProgramMetal::kStageVertex ? (std::string("metal_vs\n") + kVertexSource).c_str()
                                                   : (std::string("metal_fs\n") + kFragmentSource).c_str());
        static_cast<GpuProgramMetal*>(program)->ApplyBuiltinParameters(parameters, builtins);
        float written[4];
        // Read before ApplyParameters runs, because the values buffer holds 0 for this same
        // parameter. Offset 16 is where the vector was declared, so written[2] is its third
        // component, 3.
        std::memcpy(written, recording->GetConstantArea(stage, 32) + 16, 16);
        EXPECT_EQ(3.0f, written[2]);
        // Emptied for each stage so that exactly one binding is counted and index 0 belongs to the
        // program under test.
        recording->bindings.clear();
        program->ApplyParameters(parameters, values.bytes.data());
        ASSERT_EQ(1u, recording->bindings.size());
        const RecordingMetalDevice::Binding& binding = recording->bindings[0];
        EXPECT_EQ(stage == GpuProgramMetal::kStageVertex ? kShaderVertex : kShaderFragment, binding.stage);
        EXPECT_EQ(2, binding.unit);
        EXPECT_EQ(5, binding.sampler);
        EXPECT_EQ(texture, binding.texture);
        EXPECT_EQ(stage == GpuProgramMetal::kStageVertex ? 0.0f : 1.5f, binding.bias)
            << "only fragment programs pass the bias";
        recording->DestroyGpuProgram(program);
    }
    // The fixture's device becomes current again before the recording one is deleted, so the
    // current device never points at freed memory.
    SetGfxDevice(m_Device);
    ORVEX_DELETE(recording, kMemGfxDevice);
}

TEST(MetalProgramWriters, MaterialPropertiesGoAsIntegersOrHalvesUnlessFloat)
{
    const float values[16] = {1.5f, -2.7f, 0.0f, 70000.0f, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    struct Case
    {
        const char* name;
        int type;
        bool matrix;
        size_t bytes;
    };
    // The writers choose other types than ApplyParameters does: a bool vector takes four 32-bit
    // integers here instead of one byte per component, and a short vector goes out as halves.
    const Case cases[] = {
        {"float vector", kGpuParameterFloat, false, 16},
        {"bool vector as 32-bit integers", kGpuParameterBool, false, 16},
        {"half vector", kGpuParameterHalf, false, 8},
        {"short vector", kGpuParameterShort, false, 8},
        {"float matrix", kGpuParameterFloat, true, 64},
        {"int matrix as halves", kGpuParameterInt, true, 32},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The block has 8 guard bytes in front, room for the largest value of 64 bytes, and 16
        // more behind it.
        std::vector<uint8_t> block(8 + 80, 0xCD);
        if (c.matrix)
            WriteMatrixConstant(block.data(), 8, c.type, values);
        else
            WriteVectorConstant(block.data(), 8, c.type, values, 4);
        EXPECT_EQ(0xCD, block[7]);
        EXPECT_EQ(0xCD, block[8 + c.bytes]) << "exactly the bytes of the type";
        EXPECT_NE(0xCD, block[8 + c.bytes - 1]);
        if (c.type == kGpuParameterBool)
        {
            int32_t ints[4];
            std::memcpy(ints, block.data() + 8, 16);
            // Bools are truncated rather than reduced to 0 or 1: 1.5 gives 1 and -2.7 gives -2.
            EXPECT_EQ((std::vector<int32_t>{1, -2, 0, 70000}), std::vector<int32_t>(ints, ints + 4));
        }
        if (c.matrix && c.type != kGpuParameterFloat)
        {
            uint16_t last;
            // The sixteenth half sits at bytes 30 and 31 of the 32 written.
            std::memcpy(&last, block.data() + 8 + 30, 2);
            EXPECT_EQ(ConvertFloatToHalf(16.0f), last);
        }
    }
}
