/*
 * Checks what the OpenGL ES device layer hands to GL for uniforms and for vertex inputs. The
 * uniform test swaps three entry points of the device's GLApi for recorders that append to static
 * vectors, so it can count the sends and compare their values, and it puts the saved table back at
 * its end. The vertex test leaves the entry points alone and reads the attribute state back from
 * GL after SetupVertexAttributes.
 */
#include "GLESDeviceFixture.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/opengles/DataBufferGLES.h"
#include "Runtime/GfxDevice/opengles/UniformValueCacheGLES.h"

using namespace orvex::test;

namespace
{
// What the cache sends, caught at the entry points (no GL program needed).
struct SentUniforms
{
    // Static because GL entry points are plain function pointers without an object; the lists
    // outlive a test, so the test clears them before it counts.
    static inline std::vector<std::vector<float>> floats;
    static inline std::vector<std::vector<int>> ints;
    static void Float4(GLint, GLsizei, const GLfloat* v) { floats.push_back({v[0], v[1], v[2], v[3]}); }
    static void Float2(GLint, GLsizei, const GLfloat* v) { floats.push_back({v[0], v[1]}); }
    static void Int4(GLint, GLsizei, const GLint* v) { ints.push_back({v[0], v[1], v[2], v[3]}); }
};

class GLESUniformCache : public GLESDeviceTest
{
};

TEST_F(GLESUniformCache, OnlyChangedValuesReachGL)
{
    ORVEX_START_GLES_DEVICE(kGLES20);
    GLApi& api = device->GetApi();
    // Keeps only the GLEntryPoints part of the GLApi, and the last line of the test writes back
    // just that part.
    const GLEntryPoints saved = api;
    api.glUniform4fv = &SentUniforms::Float4;
    api.glUniform2fv = &SentUniforms::Float2;
    api.glUniform4iv = &SentUniforms::Int4;
    SentUniforms::floats.clear();
    SentUniforms::ints.clear();

    GpuProgramParameters parameters;
    parameters.AddValueParameter(3, kGpuParameterFloat, 4, "_Tint", -1, nullptr);
    parameters.AddValueParameter(5, kGpuParameterInt, 4, "_Steps", -1, nullptr);
    parameters.AddMatrixParameter(9, kGpuParameterFloat, "_Matrix", 4, 4, -1, nullptr);
    UniformValueCacheGLES cache;
    cache.Create(api, parameters, -1, -1);
    // The count is the highest cached index plus one: 5 + 1 = 6. Had the matrix at 9 been counted,
    // it would be 10.
    EXPECT_EQ(6, cache.GetSlotCount()) << "matrices are not cached";

    const float tint[4] = {0.5f, 0.25f, 1.0f, 1.0f};
    cache.Set4(false, 3, tint);
    cache.Set4(false, 3, tint);
    EXPECT_EQ(1u, SentUniforms::floats.size());
    const float sameFirst[4] = {0.5f, 0.75f, 1.0f, 1.0f};
    // Set2 is compared with the first two stored words only: 0.5 matches, 0.75 against 0.25 does
    // not, so both are sent again.
    cache.Set2(false, 3, sameFirst);
    ASSERT_EQ(2u, SentUniforms::floats.size()) << "the second word differs";
    EXPECT_EQ((std::vector<float>{0.5f, 0.75f}), SentUniforms::floats[1]);

    const float steps[4] = {2.7f, -2.7f, 0.0f, 9.99f};
    // With true the floats go out as integers cut towards zero: -2.7 becomes -2, not -3, and 9.99
    // becomes 9.
    cache.Set4(true, 5, steps);
    ASSERT_EQ(1u, SentUniforms::ints.size());
    EXPECT_EQ((std::vector<int>{2, -2, 0, 9}), SentUniforms::ints[0]);

    // Outside the slots: sent every time, nothing written past them.
    cache.Set4(false, 40, tint);
    // Index 40 lies past the 6 slots, so there is no stored value to compare with: two earlier
    // sends plus these two make 4.
    cache.Set4(false, 40, tint);
    EXPECT_EQ(4u, SentUniforms::floats.size());

    GpuProgramParameters onlyArrays;
    onlyArrays.AddMatrixParameter(0, kGpuParameterFloat, "_Bones", 4, 4, -1, nullptr);
    // A second Create on the same cache must drop the old 6 slots.
    cache.Create(api, onlyArrays, -1, -1);
    EXPECT_EQ(0, cache.GetSlotCount());
    static_cast<GLEntryPoints&>(api) = saved;
}

class GLESVertexAttributes : public GLESDeviceTest
{
protected:
    static GLint AttributeValue(int location, GLenum name)
    {
        GLint value = 0;
        glGetVertexAttribiv(static_cast<GLuint>(location), name, &value);
        return value;
    }
};

TEST_F(GLESVertexAttributes, InputsGoToTheirFixedLocationsWithDefaultsForMissingChannels)
{
    ORVEX_START_GLES_DEVICE(kGLES30);
    GLApi& api = device->GetApi();
    VertexBuffer* vertices = device->CreateVertexBuffer();
    device->UpdateVertexBuffer(vertices, 0, 0, 10 * 32, nullptr);
    const GLint verticesName = static_cast<GLint>(static_cast<VertexBufferGLES*>(vertices)->GetDataBuffer()->GetName());

    ChannelInfo layout[kVertexChannelCount];
    layout[0] = ChannelInfo{0, 0, 0, 3};   // position
    // Only one stream is passed below, so stream 1 does not exist and the default channel stream
    // has to stand in.
    layout[1] = ChannelInfo{1, 0, 0, 3};   // normal: on the stream past the last
    layout[4] = ChannelInfo{0, 12, 0, 2};  // second texture coordinates
    ChannelAssignments inputs;
    inputs.Bind(0, 0);
    // The first number is the channel in the layout, the second the shader input: normals go to
    // input 2, which is location 2.
    inputs.Bind(1, 2);
    inputs.Bind(4, 5);
    VertexStreamSource stream;
    stream.buffer = vertices;
    stream.stride = 32;
    SetupVertexAttributes(*device, api, inputs, layout, &stream, 1, 10);
    EXPECT_EQ((1u << 0) | (1u << 2) | (1u << 4), api.GetEnabledAttributes());
    EXPECT_EQ(verticesName, AttributeValue(0, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING));
    EXPECT_EQ(verticesName, AttributeValue(4, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING)) << "input 5 at location 4";
    EXPECT_EQ(2, AttributeValue(4, GL_VERTEX_ATTRIB_ARRAY_SIZE));
    const VertexStreamSource normals = device->GetDefaultChannelStream(1, 10);
    ASSERT_NE(nullptr, normals.buffer);
    EXPECT_EQ(static_cast<GLint>(static_cast<VertexBufferGLES*>(normals.buffer)->GetDataBuffer()->GetName()),
              AttributeValue(2, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING));
    EXPECT_EQ(8, AttributeValue(2, GL_VERTEX_ATTRIB_ARRAY_STRIDE));

    // Input 12 is generic attribute 0, normalised; input 3 is refused; the
    // locations no longer used go off.
    ChannelAssignments generic;
    generic.Bind(0, 12);
    generic.Bind(4, 3);
    LogCapture log;
    // Only location 0 stays on, so the mask falls from 21 (1 + 4 + 16) to 1.
    SetupVertexAttributes(*device, api, generic, layout, &stream, 1, 0);
    EXPECT_TRUE(log.Contains("Warning: unspecified texcoord bound"));
    EXPECT_EQ(1u, api.GetEnabledAttributes());
    EXPECT_EQ(GL_TRUE, AttributeValue(0, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED));
    device->DeleteVertexBuffer(vertices);
}
}
