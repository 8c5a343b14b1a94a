#include "ProgramDrawFixture.h"

#include <algorithm>

#include "Runtime/GfxDevice/opengles/DataBufferGLES.h"
#include "Runtime/GfxDevice/opengles/TextureRecordMap.h"
#include "Runtime/Textures/RenderBufferManager.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Shaders/FastPropertyName.h"

using namespace orvex::test;

namespace
{
// Every covered pixel takes a ticket from the block's counter and writes it
// (plus one) into the block at that index; the image is only declared.
const char* const kCountingProgram =
    "!!GLES31\n"
    "#version 310 es\n"
    "#ifdef VERTEX\n"
    "in vec4 _glesVertex;\n"
    "void main() { gl_Position = _glesVertex; }\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "precision highp float;\n"
    "layout(binding = 1, offset = 0) uniform atomic_uint Tickets_counter;\n"
    "layout(std430, binding = 2) buffer Tickets { uint tickets[]; };\n"
    "layout(rgba8, binding = 3) writeonly uniform highp image2D _Target;\n"
    "out vec4 color;\n"
    "void main() {\n"
    "  uint ticket = atomicCounterIncrement(Tickets_counter);\n"
    "  if (ticket < 16u) tickets[ticket] = ticket + 1u;\n"
    "  if (ticket == 100000u) imageStore(_Target, ivec2(0), vec4(1.0));\n"
    "  color = vec4(0.0, 1.0, 0.0, 1.0);\n"
    "}\n"
    "#endif\n";

// The colour comes from a storage block the program only reads.
const char* const kReadingProgram =
    "!!GLES31\n"
    "#version 310 es\n"
    "#ifdef VERTEX\n"
    "in vec4 _glesVertex;\n"
    "void main() { gl_Position = _glesVertex; }\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "precision highp float;\n"
    "layout(std430, binding = 0) readonly buffer Palette { vec4 shade; };\n"
    "out vec4 color;\n"
    "void main() { color = shade; }\n"
    "#endif\n";

// The covered pixels of the lower-left 4 x 4 are stored into the image.
const char* const kImageProgram =
    "!!GLES31\n"
    "#version 310 es\n"
    "#ifdef VERTEX\n"
    "in vec4 _glesVertex;\n"
    "void main() { gl_Position = _glesVertex; }\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "precision highp float;\n"
    "layout(rgba8, binding = 1) writeonly uniform highp image2D _Target;\n"
    "out vec4 color;\n"
    "void main() {\n"
    "  ivec2 p = ivec2(gl_FragCoord.xy);\n"
    "  if (p.x < 4 && p.y < 4) imageStore(_Target, p, vec4(1.0, 0.0, 1.0, 1.0));\n"
    "  color = vec4(0.0, 1.0, 0.0, 1.0);\n"
    "}\n"
    "#endif\n";

class GLESStorageBindings : public GLESProgramDrawTest
{
protected:
    std::vector<uint8_t> BindAndDraw(Program& made)
    {
        Bind(made);
        return DrawCentre(made);
    }

    // The first words of a pool buffer, after the barrier CPU reads need.
    std::vector<uint32_t> ReadWords(const ComputeBufferGLES& record, DataBufferGLES* buffer, size_t count)
    {
        device->EnsureBarrier(record.lastWriteSerial, ComputeStateGLES::kBarrierBufferUpdate);
        std::vector<uint32_t> words(count);
        if (const void* mapped = buffer->Map(0, count * 4, GL_MAP_READ_BIT))
        {
            std::memcpy(words.data(), mapped, count * 4);
            buffer->Unmap();
        }
        return words;
    }
};

TEST_F(GLESStorageBindings, BlocksCountersAndImagesAreReflectedWithTheirBindings)
{
    ORVEX_START_GLES_DEVICE(kGLES31);
    Program& counting = Make(kCountingProgram);
    ASSERT_FALSE(HasFailure());
    GpuProgramParameters& parameters = counting.output.GetParameters();
    EXPECT_EQ((std::vector<int32_t>{1}), parameters.GetAtomicCounterBindings());
    ASSERT_EQ(3u, parameters.GetBufferParameters().size()) << "slots up to the block's binding";
    EXPECT_EQ(-1, parameters.GetBufferParameters()[0].nameId);
    const GpuProgramParameters::BufferParameter& block = parameters.GetBufferParameters()[2];
    EXPECT_EQ(FastPropertyName::FromText("Tickets"), block.nameId);
    EXPECT_EQ(2, block.index);
    EXPECT_EQ(1, block.value) << "the binding of the block's counter";
    ASSERT_EQ(1u, parameters.GetImageParameters().size());
    EXPECT_EQ(FastPropertyName::FromText("_Target"), parameters.GetImageParameters()[0].nameId);
    EXPECT_EQ(3, parameters.GetImageParameters()[0].unit);
    EXPECT_TRUE(parameters.GetValueParameters().empty()) << "the counter is no value";
}

// A buffer set as random-write target 2 is bound at the block's binding with
// its counter at the counter's binding, the counter reset before each draw;
// the second draw needs the storage barrier for the first one's writes.
TEST_F(GLESStorageBindings, RandomWriteBuffersTakeTheDrawsWritesBehindTheirBarriers)
{
    ORVEX_START_GLES_DEVICE(kGLES31);
    MakeMesh();
    Program& counting = Make(kCountingProgram);
    ASSERT_FALSE(HasFailure());
    const ComputeBufferID tickets = device->AllocateComputeBufferID();
    device->CreateComputeBuffer(tickets, 64, 4, 2);
    const ComputeBufferGLES* record = device->FindComputeBuffer(tickets);
    ASSERT_NE(nullptr, record);
    ASSERT_NE(nullptr, record->counter);
    EXPECT_EQ(std::vector<uint32_t>(4, 0), ReadWords(*record, record->data, 4)) << "made zeroed";
    device->SetRandomWriteTargetBuffer(2, tickets);

    int& barriers = CountGLCalls<&GLEntryPoints::glMemoryBarrier>(device->GetApi());
    EXPECT_EQ((std::vector<uint8_t>{0, 255, 0, 255}), BindAndDraw(counting));
    EXPECT_EQ(0, barriers) << "nothing was written before";
    for (int draw = 0; draw < 2; ++draw)
    {
        EXPECT_EQ(std::vector<uint32_t>{kDisplaySize * kDisplaySize}, ReadWords(*record, record->counter, 1))
            << "the counter starts at 0 for each draw";
        std::vector<uint32_t> written = ReadWords(*record, record->data, 16);
        std::sort(written.begin(), written.end());
        for (uint32_t i = 0; i < 16; ++i)
            EXPECT_EQ(i + 1, written[i]);
        barriers = 0;
        BindAndDraw(counting);
        EXPECT_EQ(1, barriers) << draw;
    }

    // Out of the slots: refused, the targets as they were.
    {
        LogCapture log;
        device->SetRandomWriteTargetBuffer(8, tickets);
        device->SetRandomWriteTargetTexture(-1, TextureID{5});
        EXPECT_EQ(2u, log.CountContaining("Random write target index out of bounds"));
    }
    EXPECT_EQ(2, device->GetComputeState().highestRandomWrite);
    EXPECT_EQ(tickets.m_ID, device->GetComputeState().randomWrite[2].buffer.m_ID);
    device->ClearRandomWriteTargets();
    EXPECT_EQ(-1, device->GetComputeState().highestRandomWrite);
    EXPECT_EQ(0u, device->GetComputeState().randomWrite[2].buffer.m_ID);
    device->DestroyComputeBuffer(tickets);
    EXPECT_EQ(nullptr, device->FindComputeBuffer(tickets));
}

TEST_F(GLESStorageBindings, ProgramsReadTheBuffersTheirValuesName)
{
    ORVEX_START_GLES_DEVICE(kGLES31);
    MakeMesh();
    Program& reading = Make(kReadingProgram);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(8u, reading.values.size()) << "one buffer slot";
    const ComputeBufferID palette = device->AllocateComputeBufferID();
    device->CreateComputeBuffer(palette, 1, 16, 0);
    const float blue[4] = {0, 0, 1, 1};
    device->FindComputeBuffer(palette)->data->Upload(0, sizeof(blue), blue);
    const uint64_t handle = palette.m_ID;
    std::memcpy(reading.values.data(), &handle, sizeof(handle));
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 255, 255}), BindAndDraw(reading));
    EXPECT_TRUE(device->FindComputeBuffer(palette)->data->IsInFlight());
    EXPECT_EQ(0u, device->FindComputeBuffer(palette)->lastWriteSerial) << "reading is not writing";
    // An unknown handle binds nothing and draws on.
    const uint64_t unknown = 0xFFFFFFu;
    std::memcpy(reading.values.data(), &unknown, sizeof(unknown));
    BindAndDraw(reading);
    device->DestroyComputeBuffer(palette);
}

// Only kinds outside the draw's mask pending: the issue still goes through
// GL with no bits and advances the serial; the direct barrier then clears it.
TEST_F(GLESStorageBindings, BarriersOutsideTheRelevantMaskWaitForTheirOwnIssue)
{
    ORVEX_START_GLES_DEVICE(kGLES31);
    ComputeStateGLES& state = device->GetComputeState();
    static std::vector<GLbitfield> issued;
    issued.clear();
    device->GetApi().glMemoryBarrier = [](GLbitfield bits) { issued.push_back(bits); };
    device->IssuePendingBarriers();
    EXPECT_TRUE(issued.empty()) << "nothing pending: no call";
    state.pendingBarriers = GL_BUFFER_UPDATE_BARRIER_BIT;
    const uint64_t serial = state.currentSerial;
    device->IssuePendingBarriers();
    EXPECT_EQ((std::vector<GLbitfield>{0}), issued);
    EXPECT_EQ(serial + 1, state.currentSerial);
    EXPECT_EQ(static_cast<uint32_t>(GL_BUFFER_UPDATE_BARRIER_BIT), state.pendingBarriers);
    device->EnsureBarrier(serial + 1, ComputeStateGLES::kBarrierBufferUpdate);
    EXPECT_EQ((std::vector<GLbitfield>{0, GL_BUFFER_UPDATE_BARRIER_BIT}), issued);
    EXPECT_EQ(0u, state.pendingBarriers);
    EXPECT_EQ(serial + 2, state.kindSerials[ComputeStateGLES::kBarrierBufferUpdate]);
    device->EnsureBarrier(serial + 1, ComputeStateGLES::kBarrierBufferUpdate);
    EXPECT_EQ(2u, issued.size()) << "issued since that serial";
    // A draw marks its writes one past the current serial: one direct barrier
    // covers them, a second one is not issued.
    const uint64_t drawWrites = state.currentSerial + 1;
    device->EnsureBarrier(drawWrites, ComputeStateGLES::kBarrierBufferUpdate);
    device->EnsureBarrier(drawWrites, ComputeStateGLES::kBarrierBufferUpdate);
    EXPECT_EQ(3u, issued.size());
    device->GetApi().glMemoryBarrier = nullptr;

    // A texture that is no render texture of an image format is refused.
    LogCapture log;
    device->BindImageTexture(TextureID{0x77}, 0);
    EXPECT_EQ(1u, log.CountContaining("Bad render texture format for random writes"));
}

// The buffers' storage went with the context: nothing keeps naming it.
TEST_F(GLESStorageBindings, ALostContextTakesTheComputeAndUniformBuffers)
{
    ORVEX_START_GLES_DEVICE(kGLES31);
    const ComputeBufferID buffer = device->AllocateComputeBufferID();
    device->CreateComputeBuffer(buffer, 4, 4, 2);
    device->RegisterConstantBuffer(FastPropertyName::FromText("LostBlock"), 32);
    ASSERT_NE(nullptr, device->FindComputeBuffer(buffer));
    ASSERT_EQ(1u, device->GetConstantBuffers().Size());
    device->OnDeviceLost();
    device->SetActiveContext(GLContextSet::kMainHandle);
    EXPECT_EQ(nullptr, device->FindComputeBuffer(buffer));
    EXPECT_EQ(0u, device->GetConstantBuffers().Size());
    // Sizes that are empty or do not fit an address are refused.
    LogCapture log;
    device->CreateComputeBuffer(buffer, 0, 4, 0);
    device->CreateComputeBuffer(buffer, size_t(1) << 40, size_t(1) << 40, 0);
    EXPECT_EQ(nullptr, device->FindComputeBuffer(buffer));
    EXPECT_EQ(2u, log.CountContaining("refused"));
}

// A render texture set as random-write target 1 is written as image unit 1;
// the next draw needs the image-access barrier for those writes.
TEST_F(GLESStorageBindings, RandomWriteTexturesAreWrittenAsImages)
{
    ORVEX_START_GLES_DEVICE(kGLES31);
    MakeMesh();
    Program& storing = Make(kImageProgram);
    ASSERT_FALSE(HasFailure());
    TempBufferManager pool;
    RenderTexture* target = pool.GetTempBuffer(4, 4, 0, 0, 0, 0, 1);
    ASSERT_TRUE(target != nullptr && target->Create());
    // OpenGL ES binds only immutable storage as an image; the surface's own
    // storage is not made so, so the record names storage that is.
    GLESTexture* record = TextureRecordMap::Find(target->GetTextureID());
    ASSERT_NE(nullptr, record);
    const GLuint surfaceTexture = record->name;
    GLuint image = 0;
    glGenTextures(1, &image);
    glBindTexture(GL_TEXTURE_2D, image);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 4, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    record->name = image;
    device->SetRandomWriteTargetTexture(1, target->GetTextureID());
    int& barriers = CountGLCalls<&GLEntryPoints::glMemoryBarrier>(device->GetApi());
    EXPECT_EQ((std::vector<uint8_t>{0, 255, 0, 255}), BindAndDraw(storing));
    EXPECT_EQ(0, barriers);
    BindAndDraw(storing);
    EXPECT_EQ(1, barriers);
    EXPECT_EQ(0u, device->GetComputeState().pendingBarriers);

    glMemoryBarrier(GL_FRAMEBUFFER_BARRIER_BIT);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, image, 0);
    EXPECT_EQ((std::vector<uint8_t>{255, 0, 255, 255}), ReadBound(3, 3, 1, 1));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    device->ClearRandomWriteTargets();
    record->name = surfaceTexture;
    glDeleteTextures(1, &image);
    pool.Cleanup();
}
}
