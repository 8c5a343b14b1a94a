/*
 * Runs compute programs on an OpenGL ES 3.1 device and checks reflection, resource binding, memory
 * barriers, indirect draws and failures. A test makes a program, binds buffers or textures with
 * UpdateComputeResources, dispatches, and then reads back or draws. Writes only note which kinds
 * of barrier are pending in the compute state, and a later operation issues those it needs. The
 * tests watch this by putting a recorder in place of the device's glMemoryBarrier entry. Programs
 * and buffers made through the fixture are listed so that they can be destroyed while the device
 * still exists.
 */
#include "ProgramDrawFixture.h"

#include <algorithm>

#include "Runtime/GfxDevice/opengles/DataBufferGLES.h"
#include "Runtime/GfxDevice/opengles/TextureRecordMap.h"
#include "Runtime/Shaders/ComputeShader.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Textures/RenderBufferManager.h"
#include "Runtime/Textures/RenderTexture.h"

using namespace orvex::test;

namespace
{
// values[i] = base + i * scale, with the scale from a uniform block and a
// matrix the test reads back.
const char kFillProgram[] =
    "#version 310 es\n"
    "layout(local_size_x = 4) in;\n"
    "layout(std430, binding = 0) buffer Out { uint values[]; };\n"
    "layout(std140) uniform Params { uint scale; };\n"
    "uniform uint base;\n"
    "uniform mat4 transform;\n"
    "void main() {\n"
    "  uint i = gl_GlobalInvocationID.x;\n"
    "  values[i] = base + i * scale + uint(transform[3][0]);\n"
    "}\n";

// Draw arguments for one triangle: count, instances, first, reserved.
const char kArgumentsProgram[] =
    "#version 310 es\n"
    "layout(local_size_x = 1) in;\n"
    "layout(std430, binding = 0) buffer Args { uint args[4]; };\n"
    "void main() { args[0] = 3u; args[1] = 1u; args[2] = 0u; args[3] = 0u; }\n";

// A full-target triangle from the vertex index alone.
const char kNoVertexDataProgram[] =
    "!!GLES31\n"
    "#version 310 es\n"
    "#ifdef VERTEX\n"
    "void main() { gl_Position = vec4(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0, 0.0, 1.0); }\n"
    "#endif\n"
    "#ifdef FRAGMENT\n"
    "precision highp float;\n"
    "out vec4 color;\n"
    "void main() { color = vec4(1.0, 0.0, 1.0, 1.0); }\n"
    "#endif\n";

// Records every glMemoryBarrier's bits.
std::vector<GLbitfield> g_Barriers;
// Passes the call on, because the read-backs and draws that follow still depend on the real
// barrier.
void RecordBarrier(GLbitfield bits)
{
    g_Barriers.push_back(bits);
    glMemoryBarrier(bits);
}

class GLESCompute : public GLESProgramDrawTest
{
protected:
    // A null result is listed as well, so TearDown also hands DestroyComputeProgram the null left
    // by a failed compile.
    void* MakeCompute(const char* text)
    {
        void* program = device->CreateComputeProgram(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
        made.push_back(program);
        return program;
    }

    // Elements are 4 bytes, so Buffer(8) holds 32 bytes, or 8 uints in the shaders here.
    ComputeBufferID Buffer(size_t count, uint32_t flags = 0)
    {
        ComputeBufferID buffer = device->AllocateComputeBufferID();
        device->CreateComputeBuffer(buffer, count, 4, flags);
        buffers.push_back(buffer);
        return buffer;
    }

    // Call it once the set-up is done: it also empties the record, so barriers from earlier steps
    // do not count.
    void RecordBarriers()
    {
        device->GetApi().glMemoryBarrier = &RecordBarrier;
        g_Barriers.clear();
    }

    static int Find(const std::vector<ComputeShaderResource>& list, const char* name)
    {
        const int id = FastPropertyName::FromText(name);
        const auto at = std::find_if(list.begin(), list.end(),
                                     [id](const ComputeShaderResource& entry) { return entry.name.index == id; });
        return at == list.end() ? -1 : int(at - list.begin());
    }

    void TearDown() override
    {
        // The device is null when a test could not start one, and then there is nothing to
        // destroy.
        if (device != nullptr)
        {
            for (void*& program : made)
                device->DestroyComputeProgram(program);
            for (ComputeBufferID buffer : buffers)
                device->DestroyComputeBuffer(buffer);
            // Called even if the test made no constant buffer, in which case the single entry is
            // still null.
            device->DestroyComputeConstantBuffers(1, constants);
        }
        // Comes last, since the destroy calls above need the device that the base class tears
        // down.
        GLESProgramDrawTest::TearDown();
    }

    std::vector<void*> made;
    std::vector<ComputeBufferID> buffers;
    void* constants[1] = {};
};

// Reflection fills the kernel's lists and the loose uniforms; the values,
// the block and the buffer bound by the resources reach the dispatch, whose
// writes the read-back waits for.
TEST_F(GLESCompute, ADispatchWritesAStorageBufferReadBack)
{
    ORVEX_START_GLES_DEVICE(kGLES31);
    void* program = MakeCompute(kFillProgram);
    ASSERT_NE(nullptr, program);
    ComputeShaderVariant variant;
    variant.kernels.resize(1);
    // The reference stays good only as long as the kernels vector is not resized again.
    ComputeShaderKernel& kernel = variant.kernels[0];
    ComputeKernelState state;
    device->ResolveComputeProgramResources(program, kernel, variant, state, false);
    ASSERT_EQ(1u, kernel.inBuffers.size());
    EXPECT_EQ(FastPropertyName::FromText("Out"), kernel.inBuffers[0].name.index);
    EXPECT_EQ(0, kernel.inBuffers[0].bindPoint);
    ASSERT_EQ(1u, kernel.cbs.size());
    ASSERT_EQ(1u, variant.constantBuffers.size());
    // The block holds one 4-byte uint, but std140 rounds its size up to 16.
    EXPECT_EQ(16, variant.constantBuffers[0].byteSize);
    ASSERT_EQ(1u, variant.constantBuffers[0].params.size());
    // Looks a uniform up by name. A missing one records a failure and returns a default parameter,
    // so the test goes on instead of reading past the list.
    const auto uniform = [&state](const char* name) {
        const int id = FastPropertyName::FromText(name);
        for (const ComputeShaderParam& param : state.uniforms)
            if (param.name.index == id)
                return param;
        ADD_FAILURE() << name;
        return ComputeShaderParam();
    };
    const ComputeShaderParam base = uniform("base");
    const ComputeShaderParam transform = uniform("transform");
    EXPECT_EQ(4, transform.rowCount);
    EXPECT_EQ(4, transform.colCount);

    const uint32_t baseValue = 100;
    device->UpdateComputeConstantBuffer(program, base, 4, &baseValue);
    // A matrix from 20 floats: set, the excess said; from 12: refused.
    float matrix[20] = {};
    // Matrices are column-major, so element 12 is column 3, row 0: the transform[3][0] that the
    // shader adds to each value.
    matrix[12] = 7.0f;
    float wrong[12] = {};
    wrong[0] = 1000.0f;
    {
        LogCapture log;
        // 80 bytes are 20 floats, of which the first 16 are used. The next call brings 48 bytes,
        // or 12 floats, too few for a matrix, so the earlier one has to stay in place.
        device->UpdateComputeConstantBuffer(program, transform, sizeof(matrix), matrix);
        device->UpdateComputeConstantBuffer(program, transform, sizeof(wrong), wrong);
        EXPECT_EQ(1u, log.LogEntriesContaining("Trying to set uniform with 20 elements whereas only 16 were expected. "
                                               "The excess data is being discarded.").size());
        EXPECT_EQ(1u, log.LogEntriesContaining("Trying to set uniform with 12 elements whereas 16 were expected. "
                                               "Could not set uniform.").size());
    }
    const uint32_t size = 16;
    device->CreateComputeConstantBuffers(1, &size, constants);
    ASSERT_NE(nullptr, constants[0]);
    // Fills the whole 16-byte block; the shader reads just the first uint as its scale.
    const uint32_t scale[4] = {3, 0, 0, 0};
    const uint32_t offset = 0;
    const int bindPoint = kernel.cbs[0].bindPoint;
    device->UpdateComputeConstantBuffers(1, constants, 1, reinterpret_cast<const uint8_t*>(scale), &size, &offset,
                                         &bindPoint);

    const ComputeBufferID out = Buffer(8);
    // The top bit marks the buffer as written by the dispatch, and the remaining bits give the
    // bind point.
    const int written = int(0x80000000u | uint32_t(kernel.inBuffers[0].bindPoint));
    device->UpdateComputeResources(0, nullptr, nullptr, 1, &out, &written);
    RecordBarriers();
    // Two groups of 4 invocations give 8, one for each element of the buffer.
    device->DispatchComputeProgram(program, 2, 1, 1);
    uint32_t values[8] = {};
    device->GetComputeBufferData(out, values, sizeof(values));
    // The sum is 100 from the uniform, 7 from the matrix and 3 for each index, so values[5] is
    // 122. A wrong uniform, matrix or block would shift the results.
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(107 + 3 * i, values[i]) << i;
    EXPECT_EQ((std::vector<GLbitfield>{GL_BUFFER_UPDATE_BARRIER_BIT}), g_Barriers)
        << "the read-back waits for the dispatch's writes";

    // Resolved again: the lists keep their entries and take the bind
    // points; a storage entry the program lacks goes.
    kernel.inBuffers.insert(kernel.inBuffers.begin(), ComputeShaderResource());
    kernel.inBuffers[0].name.index = FastPropertyName::FromText("Gone");
    // A wrong bind point that the second resolve has to replace with the program's own, 0.
    kernel.inBuffers[1].bindPoint = 9;
    // True keeps the existing entries and matches them by name: "Gone" is dropped, and "Out" moves
    // back to the front with its bind point corrected.
    device->ResolveComputeProgramResources(program, kernel, variant, state, true);
    ASSERT_EQ(1u, kernel.inBuffers.size());
    EXPECT_EQ(0, kernel.inBuffers[0].bindPoint);
    EXPECT_EQ(1u, variant.constantBuffers.size()) << "the layout is found again, not added";
}

// The serials: writes only mark what the next operation needs; a dispatch
// issues what its mask covers and leaves buffer updates pending.
TEST_F(GLESCompute, BarriersAreIssuedByTheMaskOfTheOperationThatNeedsThem)
{
    ORVEX_START_GLES_DEVICE(kGLES31);
    void* program = MakeCompute(kArgumentsProgram);
    ASSERT_NE(nullptr, program);
    ComputeStateGLES& compute = device->GetComputeState();
    const ComputeBufferID buffer = Buffer(4, 1);
    const ComputeBufferID target = Buffer(4);
    const int written = int(0x80000000u);
    // The program writes to target, while buffer is touched only by the upload below. That keeps
    // the buffer-update kind apart from what the dispatch needs.
    device->UpdateComputeResources(0, nullptr, nullptr, 1, &target, &written);
    RecordBarriers();
    const uint32_t zeros[4] = {};
    device->SetComputeBufferData(buffer, zeros, sizeof(zeros));
    EXPECT_EQ(GLbitfield(GL_BUFFER_UPDATE_BARRIER_BIT), compute.pendingBarriers & GL_BUFFER_UPDATE_BARRIER_BIT);
    const uint64_t serial = compute.currentSerial;
    device->DispatchComputeProgram(program, 1, 1, 1);
    // Something was pending, so the call is made, but the dispatch's mask leaves no bits in it.
    // The serial still advances, and the buffer-update kind stays pending for whoever needs it.
    EXPECT_EQ((std::vector<GLbitfield>{0}), g_Barriers) << "only kinds outside the mask were pending";
    EXPECT_EQ(serial + 1, compute.currentSerial);
    EXPECT_NE(0u, compute.pendingBarriers & GL_BUFFER_UPDATE_BARRIER_BIT);
    // The dispatch uses a mask of its own and puts the draw mask back afterwards, so later draws
    // do not inherit it.
    EXPECT_EQ(ComputeStateGLES::kDrawRelevantBarriers, compute.relevantBarriers);
    // Works with the draw mask, which does not cover buffer updates either: the serial moves on
    // once more and the kind remains pending.
    device->IssuePendingBarriers();
    EXPECT_EQ(serial + 2, compute.currentSerial);
    EXPECT_NE(0u, compute.pendingBarriers & GL_BUFFER_UPDATE_BARRIER_BIT);
    // Asks for one kind as of the current serial, so the barrier that both masks left out is
    // finally issued and its pending bit cleared.
    device->EnsureBarrier(compute.currentSerial, ComputeStateGLES::kBarrierBufferUpdate);
    EXPECT_EQ(GLbitfield(GL_BUFFER_UPDATE_BARRIER_BIT), g_Barriers.back());
    EXPECT_EQ(0u, compute.pendingBarriers & GL_BUFFER_UPDATE_BARRIER_BIT);
    // Nothing pending: no call, and the mask a dispatch set does not stay.
    g_Barriers.clear();
    device->DispatchComputeProgram(program, 1, 1, 1);
    EXPECT_TRUE(g_Barriers.empty());
    EXPECT_EQ(ComputeStateGLES::kDrawRelevantBarriers, compute.relevantBarriers);
}

// A render texture a dispatch wrote as an image, then bound as an image and
// sampled by the next one: both barriers go out in one call, and the serial
// advances once.
TEST_F(GLESCompute, AnImageWrittenThenSampledIssuesBothBarriersInOneCall)
{
    ORVEX_START_GLES_DEVICE(kGLES31);
    void* program = MakeCompute(kArgumentsProgram);
    ASSERT_NE(nullptr, program);
    TempBufferManager pool;
    RenderTexture* target = pool.GetTempBuffer(4, 4, 0, 0, 0, 0, 1);
    ASSERT_TRUE(target != nullptr && target->Create());
    // OpenGL ES binds only immutable storage as an image.
    GLESTexture* record = TextureRecordMap::Find(target->GetTextureID());
    ASSERT_NE(nullptr, record);
    // Kept so that the render texture gets its own name back before the pool destroys it.
    const GLuint surfaceTexture = record->name;
    GLuint image = 0;
    glGenTextures(1, &image);
    glBindTexture(GL_TEXTURE_2D, image);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 4, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    // The raw calls above changed the texture binding without the device knowing, so its cached
    // state has to be dropped.
    device->InvalidateState();
    // Puts the immutable texture behind the same TextureID, so the bindings below reach it through
    // the render texture's id.
    record->name = image;

    const TextureID texture = target->GetTextureID();
    // With the top bit the texture is bound as an image, without it as a sampled texture, both at
    // point 0.
    const int asImage = int(0x80000000u);
    const int asSampled = 0;
    device->UpdateComputeResources(1, &texture, &asImage, 0, nullptr, nullptr);
    // The program does not touch the image. Having it bound as one during a dispatch is enough for
    // the device to treat it as written.
    device->DispatchComputeProgram(program, 1, 1, 1);
    RecordBarriers();
    ComputeStateGLES& compute = device->GetComputeState();
    device->UpdateComputeResources(1, &texture, &asImage, 0, nullptr, nullptr);
    device->UpdateComputeResources(1, &texture, &asSampled, 0, nullptr, nullptr);
    const uint32_t both = GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT;
    // Binding the written texture as an image asks for the image-access kind, and binding it for
    // sampling asks for the texture-fetch kind. Both wait here for the next dispatch.
    EXPECT_EQ(both, compute.pendingBarriers & both);
    const uint64_t serial = compute.currentSerial;
    device->DispatchComputeProgram(program, 1, 1, 1);
    EXPECT_EQ((std::vector<GLbitfield>{both}), g_Barriers);
    EXPECT_EQ(serial + 1, compute.currentSerial);
    EXPECT_EQ(0u, compute.pendingBarriers & both);

    // The device still has the texture bound for sampling, so the slot is emptied before the name
    // is deleted.
    device->SetTexture(kShaderFragment, 0, 0, TextureID(), kTexDim2D, 0.0f);
    // The record gets the original name back before the cleanup, so the pool does not act on the
    // name deleted here.
    record->name = surfaceTexture;
    glDeleteTextures(1, &image);
    device->InvalidateState();
    pool.Cleanup();
}

// Arguments a dispatch wrote draw a triangle behind the command barrier.
TEST_F(GLESCompute, IndirectDrawsReadArgumentsADispatchWrote)
{
    ORVEX_START_GLES_DEVICE(kGLES31);
    MakeMesh();
    void* program = MakeCompute(kArgumentsProgram);
    ASSERT_NE(nullptr, program);
    const ComputeBufferID arguments = Buffer(4, 1);
    const int written = int(0x80000000u);
    device->UpdateComputeResources(0, nullptr, nullptr, 1, &arguments, &written);
    device->DispatchComputeProgram(program, 1, 1, 1);
    Program& draw = Make(kNoVertexDataProgram);
    Bind(draw);
    device->BindFramebuffer(0, displayFramebuffer);
    // Clearing to black makes the magenta pixel below proof that the triangle was drawn.
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    RecordBarriers();
    device->DrawNullGeometryIndirect(kPrimitiveTriangles, arguments, 0);
    ASSERT_FALSE(g_Barriers.empty());
    EXPECT_NE(0u, g_Barriers[0] & GL_COMMAND_BARRIER_BIT);
    // The vertices (-1, -1), (3, -1) and (-1, 3) cover the whole target, so the centre pixel must
    // be coloured.
    EXPECT_EQ((std::vector<uint8_t>{255, 0, 255, 255}), ReadDisplay(kDisplaySize / 2, kDisplaySize / 2, 1, 1));
    // Arguments past the buffer are not read.
    g_Barriers.clear();
    // The arguments take 16 bytes, and from offset 4 they would end at 20 in a 16-byte buffer. The
    // draw is dropped before it issues a barrier.
    device->DrawNullGeometryIndirect(kPrimitiveTriangles, arguments, 4);
    EXPECT_TRUE(g_Barriers.empty());
}

// A program that does not link keeps a handle holding no program, which
// dispatch and reflection skip; bind points past the device's are refused.
TEST_F(GLESCompute, FailedProgramsAndBindPointsPastTheLimitsAreSkipped)
{
    ORVEX_START_GLES_DEVICE(kGLES31);
    void* failed = nullptr;
    {
        LogCapture log;
        // No local size: the link fails.
        failed = MakeCompute("#version 310 es\nlayout(std430, binding = 0) buffer B { uint v[]; };\nvoid main() { v[0] = 1u; }\n");
        EXPECT_EQ(1u, log.LogEntriesContaining("ERROR: Unable to link compute shader!").size());
    }
    ASSERT_NE(nullptr, failed);
    {
        // The handle points to the OpenGL name, so a failed link shows as a valid handle whose
        // name is kGLNoObject.
        EXPECT_EQ(kGLNoObject, *static_cast<GLuint*>(failed));
        ComputeShaderVariant variant;
        variant.kernels.resize(1);
        ComputeKernelState state;
        const GLuint before = device->GetApi().GetCurrentProgram();
        device->ResolveComputeProgramResources(failed, variant.kernels[0], variant, state, false);
        device->DispatchComputeProgram(failed, 1, 1, 1);
        // An unchanged current program shows that neither the reflection nor the dispatch bound
        // anything for the failed handle.
        EXPECT_EQ(before, device->GetApi().GetCurrentProgram());
    }
    {
        LogCapture quiet;
        EXPECT_EQ(nullptr, MakeCompute("#version 310 es\nnot a shader\n")) << "a compile failure gives none";
    }

    const ComputeBufferID buffer = Buffer(4);
    const int pastStorage = 30;
    // The returned reference keeps counting later calls. It is taken after the buffer is made, so
    // that creating it cannot add to the count.
    int& binds = CountGLCalls<&GLEntryPoints::glBindBufferBase>(device->GetApi());
    LogCapture log;
    device->UpdateComputeResources(0, nullptr, nullptr, 1, &buffer, &pastStorage);
    // The bind point is refused before OpenGL is called, so the log entry is the only effect.
    EXPECT_EQ(0, binds);
    EXPECT_EQ(1u, log.LogEntriesContaining("Random write target index out of bounds").size());
}
}
