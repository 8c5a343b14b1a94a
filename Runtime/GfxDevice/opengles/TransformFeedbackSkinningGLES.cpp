// Skinning on the GPU by transform feedback: a vertex shader blends up to
// four bone matrices per vertex and writes position, normal and tangent into
// the destination buffer with the rasteriser off. Requests queue until a
// flush and run together, ordered by program.

#include "Runtime/GfxDevice/opengles/TransformFeedbackSkinningGLES.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/DataBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/GLESDeviceState.h"
#include "Runtime/GfxDevice/opengles/UniformValueCacheGLES.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Math/Matrix4x4.h"

namespace
{
// Advanced when the context's objects went: methods made before hold names
// of a context gone.
uint32_t g_SkinningEpoch = 1;

// The texture format of four 32-bit floats a texel.
const int kSkinBoneTextureFormat = 20;

// Each bone takes three vec4 uniforms and ten vec4s are held back from the budget. With 1024
// components: 1024 / 4 - 10 = 246, and 246 / 3 = 82. Callers compare with less-than, so a capacity
// of 80 passes and the next one, 88, does not.
int UniformArrayBoneLimit()
{
    return (GetGraphicsCaps().gles.maxVertexUniforms / 4 - 10) / 3;
}

// 48 bytes is one bone: three rows of four floats. A block limit of 16384 gives 341 bones, so a
// capacity of 336 fits and 344 does not.
bool UniformBufferCanHold(int capacity)
{
    const GraphicsCapsGLES& gles = GetGraphicsCaps().gles;
    return gles.useUniformBuffers && gles.maxUniformBlockSize / 48 >= capacity;
}

// The device's unit records forget a texture about to be deleted (GL binds
// 0 in its place and may hand the name out again).
void DeleteSkinTexture(GLApi& api, GLuint& texture)
{
    // The units are searched while the name is still held, before the delete below takes the
    // variable by reference. Without a device state there are no records to correct.
    if (GLESDeviceState* state = GetGLESDeviceState())
        for (TextureUnitGLES& unit : state->textureUnits)
            if (unit.texture == texture)
                unit.texture = kGLNoObject;
    api.DeleteTextureObject(texture);
}

// Keeps the matrices in CPU memory and sends them only at bind time. Uniform values belong to the
// program, and poses of the same shape share one program, so each draw has to set its own pose
// again.
class UniformTFMethod : public TFMethod
{
public:
    UniformTFMethod() : TFMethod(kUniformArray) {}
    float* GetBoneStorage(size_t floatCount) override
    {
        // The size is kept exact, not just large enough, because BindBones derives the vec4 count
        // from it: 16 bones are 192 floats, hence 48 vec4s, the length of the shader's array.
        if (m_Floats.size() != floatCount)
            m_Floats.resize(floatCount);
        return m_Floats.data();
    }
    void UploadBones(GfxDeviceGLES&) override {}
    void BindBones(GfxDeviceGLES& device, int location) override
    {
        device.GetApi().glUniform4fv(location, static_cast<GLsizei>(m_Floats.size() / 4), m_Floats.data());
    }
    void AfterSkinDraw(GfxDeviceGLES&) override {}
    bool CanHandleBoneCount(int capacity) const override { return capacity < UniformArrayBoneLimit(); }

private:
    std::vector<float> m_Floats;
};

// Puts each pose in a buffer acquired from the pool for that update. The matrices go straight into
// mapped memory or, where mapping gives null, through a staging vector that UploadBones sends.
class UniformBufferTFMethod : public TFMethod
{
public:
    UniformBufferTFMethod() : TFMethod(kUniformBuffer) {}
    ~UniformBufferTFMethod() override
    {
        if (m_Buffer != nullptr)
            m_Buffer->Release();
    }
    float* GetBoneStorage(size_t floatCount) override
    {
        // The previous pose's buffer goes back first. The pointer is replaced a few lines below
        // with no return in between, so the released buffer is not released again by the
        // destructor.
        if (m_Buffer != nullptr)
            m_Buffer->Release();
        const size_t bytes = floatCount * sizeof(float);
        m_Buffer = BufferPoolGLES::Get().AcquireBuffer(bytes, kDataBufferUniforms);
        m_Buffer->EnsureAllocated(bytes);
        // The mapping invalidates the old contents, so whatever the caller does not write is
        // undefined. Update writes only the bones it was given, not the padding up to the
        // capacity.
        m_Mapped = static_cast<float*>(m_Buffer->Map(0, bytes, GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT));
        if (m_Mapped != nullptr)
            return m_Mapped;
        // Not mappable: written here and uploaded.
        m_Staging.resize(floatCount);
        return m_Staging.data();
    }
    void UploadBones(GfxDeviceGLES&) override
    {
        if (m_Buffer == nullptr)
            return;
        // m_Mapped tells which way GetBoneStorage went. A mapped buffer has to be unmapped before
        // a draw may read it, and the pointer is dead afterwards, hence the reset below.
        if (m_Mapped != nullptr)
            m_Buffer->Unmap();
        else
            m_Buffer->Upload(0, m_Staging.size() * sizeof(float), m_Staging.data());
        m_Mapped = nullptr;
        m_Buffer->RecordUpdate();
    }
    // The location is not needed: linking tied the program's block to binding point 0, and the
    // buffer is attached to that same point.
    void BindBones(GfxDeviceGLES& device, int) override
    {
        if (m_Buffer != nullptr)
            device.GetApi().BindUniformBufferBase(0, m_Buffer->GetName());
    }
    void AfterSkinDraw(GfxDeviceGLES&) override
    {
        // The use is recorded on the buffer after the draw that read it was issued, as the
        // counterpart of RecordUpdate in UploadBones.
        if (m_Buffer != nullptr)
            m_Buffer->RecordRender();
    }
    bool CanHandleBoneCount(int capacity) const override { return UniformBufferCanHold(capacity); }
    void Forget() override
    {
        // A stale pool buffer is freed without GL.
        if (m_Buffer != nullptr)
            m_Buffer->Release();
        // Cleared so that the destructor, which runs right after this in DropMethod, does not
        // release the buffer a second time.
        m_Buffer = nullptr;
        m_Mapped = nullptr;
    }

private:
    DataBufferGLES* m_Buffer = nullptr;
    float* m_Mapped = nullptr;
    std::vector<float> m_Staging;
};

// ---- programs and the queue

struct SkinProgram
{
    GLuint program = 0;
    GLuint vertexShader = 0;
    // For a uniform buffer program, -1 means the block was not found: GL_INVALID_INDEX has all
    // bits set and becomes -1 as an int.
    int location = -1;  // of "bones", or the block index of "MtxBlock"
};

// The skinning info is copied, but the pose, the program and the vertex buffers are held by
// pointer until the flush. Whoever destroys a pose or one of those buffers must call
// ForgetQueuedSkinning first. The matrices are read at the flush, so an update made after queueing
// is what gets drawn.
struct SkinRequest
{
    const SkinProgram* program;
    GfxSkinningInfo info;
    TransformFeedbackSkinPoseBuffer* pose;
};

// Process-wide and unguarded: the device's thread only.
std::map<uint64_t, SkinProgram> g_SkinPrograms;
// Kept sorted by GL program name at insertion, so a flush walks it front to back and requests of
// one program run next to each other.
std::vector<SkinRequest> g_SkinQueue;
// Shared by all skinning programs and created with the first of them. 0 means not made yet, or
// that the last attempt failed.
GLuint g_SkinFragmentShader = 0;

const char kSkinFragmentText[] = "#version 300 es\n\nprecision lowp float;\nout vec4 outcol;\nvoid main(void) { "
                                 "outcol = vec4(1.0, 1.0, 1.0, 1.0); }\n";

// Both 0 and kGLNoObject stand for having no shader, so neither may be taken for a compiled one or
// handed to a delete.
bool IsSkinShader(GLuint name)
{
    return name != 0 && name != kGLNoObject;
}

// The cached program of the key, or null (the failure said; nothing cached,
// so the next request tries again).
const SkinProgram* FindOrLinkSkinProgram(GfxDeviceGLES& device, GLApi& api, int bones, int mask, int kind,
                                         int capacity)
{
    // The capacity is part of the key because it is written into the shader text as the array
    // length. Rounding capacities to multiples of 8 keeps the number of distinct programs down.
    const uint64_t key = SkinningProgramKey(bones, mask, kind, capacity);
    const auto found = g_SkinPrograms.find(key);
    if (found != g_SkinPrograms.end())
        return &found->second;
    if (!IsSkinShader(g_SkinFragmentShader))
    {
        g_SkinFragmentShader = api.CreateShader(kGLStageFragment, kSkinFragmentText);
        if (!api.CheckShader(g_SkinFragmentShader))
        {
            g_SkinFragmentShader = 0;
            PrintConsole("ERROR: Unable to compile Transform Feedback fragment shader!\n");
            return nullptr;
        }
    }
    const std::string text = GenerateSkinningVertexShader(bones, mask, kind, static_cast<uint32_t>(capacity));
    GLuint vertex = api.CreateShader(kGLStageVertex, text.c_str());
    if (!api.CheckShader(vertex))
    {
        PrintConsole("ERROR: Unable to compile Transform Feedback vertex shader!\n");
        return nullptr;
    }
    GLuint program = api.CreateProgram(vertex, 0, 0, 0, g_SkinFragmentShader);
    const char* outputs[3];
    GLsizei count = 0;
    // The order of these names is the order of the fields in each output vertex, and the same mask
    // bits give the size in SkinnedVertexStride. The two have to change together.
    if ((mask & 1) != 0)
        outputs[count++] = "out_pos";
    if ((mask & 2) != 0)
        outputs[count++] = "out_normal";
    if ((mask & 0x80) != 0)
        outputs[count++] = "out_tangent";
    // GL applies the list of captured outputs at the next link, so it has to be set before
    // glLinkProgram.
    api.glTransformFeedbackVaryings(program, count, outputs, GL_INTERLEAVED_ATTRIBS);
    api.glLinkProgram(program);
    if (!api.CheckProgram(program))
    {
        PrintConsole("ERROR: Unable to link Transform Feedback shader!\n");
        api.DeleteShader(vertex);
        return nullptr;
    }
    SkinProgram made;
    made.program = program;
    made.vertexShader = vertex;
    if (kind == TFMethod::kUniformBuffer)
    {
        made.location = static_cast<int>(api.glGetUniformBlockIndex(program, "MtxBlock"));
        // A block that was not found has no index to bind. Otherwise it reads from binding point
        // 0, where BindBones attaches the pose's buffer.
        if (made.location != static_cast<int>(GL_INVALID_INDEX))
            api.glUniformBlockBinding(program, static_cast<GLuint>(made.location), 0);
    }
    else
    {
        made.location = api.glGetUniformLocation(program, "bones");
        if (kind == TFMethod::kTexture)
        {
            // glUniform1i acts on the current program, so this one is made current first. The
            // sampler's unit stays with the program, which is why the texture method's BindBones
            // only binds a texture.
            device.BindProgram(program);
            api.glUniform1i(made.location, 0);
        }
    }
    // Map nodes do not move when others are added, so queued requests can hold this pointer until
    // the cache is cleared.
    return &g_SkinPrograms.emplace(key, made).first->second;
}

// Draws the source vertices as points with the destination as capture buffer. The vertex layout
// built here has to agree with the inputs that GenerateSkinningVertexShader declares for the same
// mask and bone count.
void RunSkinRequest(GfxDeviceGLES& device, GLApi& api, const SkinRequest& request)
{
    const GfxSkinningInfo& info = request.info;
    const int mask = info.channelMask;
    VertexBufferGLES* destination = static_cast<VertexBufferGLES*>(info.destination);
    // The count is widened before multiplying. With position, normal and tangent a vertex takes 40
    // bytes, so 1000 vertices need 40000.
    const size_t bytes = static_cast<size_t>(info.vertexCount) * SkinnedVertexStride(mask);
    DataBufferGLES* output = destination->PrepareWrittenStorage(bytes);
    // Without storage to write into, this request alone is skipped; the rest of the queue still
    // runs.
    if (output == nullptr)
        return;
    api.BindTransformFeedbackBufferBase(0, output->GetName());
    device.BindProgram(request.program->program);
    request.pose->GetMethod()->BindBones(device, request.program->location);

    // Only the channels bound below are filled in. Entries with a leading 0 read the source
    // vertices and those with a leading 1 the bone influences, matching the two streams set up
    // further down.
    ChannelInfo layout[kVertexChannelCount];
    ChannelAssignments inputs;
    layout[0] = ChannelInfo{0, 0, 0, 3};
    inputs.Bind(0, 0);
    if ((mask & 2) != 0)
    {
        layout[1] = ChannelInfo{0, 12, 0, 3};
        inputs.Bind(1, 2);
    }
    if ((mask & 0x80) != 0)
    {
        // The tangent follows whatever precedes it in the source vertex: at byte 24 after position
        // and normal, at byte 12 when there is no normal.
        layout[7] = ChannelInfo{0, static_cast<uint8_t>((mask & 2) != 0 ? 24 : 12), 0, 4};
        inputs.Bind(7, 4);
    }
    uint32_t influenceStride = 1;
    switch (info.bonesPerVertex)
    {
    case 4:
        // An influence record holds the weights first and the indices after them: four floats fill
        // bytes 0 to 15, four ints bytes 16 to 31. With two bones the indices start at byte 8 of
        // 16.
        layout[4] = ChannelInfo{1, 16, 4, 4};
        layout[5] = ChannelInfo{1, 0, 0, 4};
        influenceStride = 32;
        break;
    case 2:
        layout[4] = ChannelInfo{1, 8, 4, 2};
        layout[5] = ChannelInfo{1, 0, 0, 2};
        influenceStride = 16;
        break;
    default:
        // With one bone the record is a single index of 4 bytes. There is no weight, and the
        // second influence channel is left unbound below.
        layout[4] = ChannelInfo{1, 0, 4, 1};
        influenceStride = 4;
        break;
    }
    inputs.Bind(4, 5);
    if (info.bonesPerVertex >= 2)
        inputs.Bind(5, 6);
    VertexStreamSource streams[2];
    streams[0] = info.source;
    streams[1].buffer = info.boneInfluences;
    streams[1].stride = influenceStride;
    SetupVertexAttributes(device, api, inputs, layout, streams, 2, 0);
    // Drawn as points, each source vertex gives exactly one output vertex in the same order, so no
    // index data is needed.
    api.DrawTransformFeedback(kPrimitivePoints, static_cast<GLsizei>(info.vertexCount));
    request.pose->GetMethod()->AfterSkinDraw(device);
    output->RecordUpdate();
}

void FlushSkinQueue(GfxDeviceGLES& device, GLApi& api)
{
    if (g_SkinQueue.empty())
        return;
    // Rasterising nothing still needs a complete framebuffer.
    device.GetRenderTargetState().ApplyPendingTargets();
    // Set once around the whole queue. Only the captured vertices matter, so nothing may reach the
    // render targets.
    api.Enable(kGLRasterizerDiscard);
    for (const SkinRequest& request : g_SkinQueue)
        RunSkinRequest(device, api, request);
    g_SkinQueue.clear();
    api.Disable(kGLRasterizerDiscard);
    // Detaches the last request's pose and destination from slot 0, so the skinned vertices are no
    // longer a capture target when later draws read them.
    api.BindUniformBufferBase(0, 0);
    api.BindTransformFeedbackBufferBase(0, 0);
    // The pass's program is current again for the draws that follow.
    if (GlslGpuProgramGLES* current = device.GetCurrentProgram())
        device.BindProgram(current->GetGLName(), current->HasTessellation(), current->GetLinked().patchVertices);
}

// Checked before queueing, since the run uses these values unchecked. The two inputs must already
// have data, while the destination need only exist: its storage is prepared when the request runs.
bool SkinningInputsUsable(const GfxSkinningInfo& info)
{
    const auto hasData = [](VertexBuffer* buffer) {
        return buffer != nullptr && static_cast<VertexBufferGLES*>(buffer)->GetDataBuffer() != nullptr;
    };
    return info.vertexCount > 0 && (info.bonesPerVertex == 1 || info.bonesPerVertex == 2 || info.bonesPerVertex == 4) &&
           info.destination != nullptr && hasData(info.source.buffer) && hasData(info.boneInfluences) &&
           info.source.stride != 0;
}
}

// ---- the texture method

TextureTFMethod::TextureTFMethod() : TFMethod(kTexture)
{
    GLApi& api = *GetCurrentGLApi();
    // These are bare names: m_Allocated starts at 0, so the first upload to each one replaces it
    // with a texture that has storage.
    for (GLuint& texture : m_Textures)
        texture = api.CreateTexture(2);
}

TextureTFMethod::~TextureTFMethod()
{
    if (GLApi* api = GetCurrentGLApi())
        for (GLuint& texture : m_Textures)
            DeleteSkinTexture(*api, texture);
}

float* TextureTFMethod::GetBoneStorage(size_t floatCount)
{
    // Twelve floats make a bone, one row of three four-float texels, so the bone count is also the
    // texture's height: 192 floats give 16 rows. The vector only grows, and any tail beyond this
    // count is not uploaded.
    m_BoneCount = static_cast<int>(floatCount / 12);
    if (m_Floats.size() < floatCount)
        m_Floats.resize(floatCount);
    return m_Floats.data();
}

void TextureTFMethod::UploadBones(GfxDeviceGLES& device)
{
    GLApi& api = device.GetApi();
    // The turn moves on once the last pose was drawn from: every request of
    // one flush reads the pose uploaded before it.
    if (m_Drawn)
        m_Current = (m_Current + 1) % 3;
    m_Drawn = false;
    GLuint& texture = m_Textures[m_Current];
    // Storage is made for the exact height, so a taller pose needs a new texture: 24 bones do not
    // fit one made for 16. Only the texture whose turn it is gets replaced, and the other two wait
    // for theirs.
    if (m_Allocated[m_Current] < m_BoneCount)
    {
        DeleteSkinTexture(api, texture);
        texture = api.CreateTextureWithStorage(kSkinBoneTextureFormat, 3, m_BoneCount);
    }
    // Through the device: its record of unit 0 stays true.
    device.BindTextureOnUnit(texture, kTexDim2D, 0, TextureUnitGLES::kSamplerNone);
    api.UploadTextureSubImage(0, kSkinBoneTextureFormat, 0, 0, 3, m_BoneCount, 0, m_Floats.data());
    m_Allocated[m_Current] = m_BoneCount;
}

void TextureTFMethod::BindBones(GfxDeviceGLES& device, int)
{
    device.BindTextureOnUnit(m_Textures[m_Current], kTexDim2D, 0, TextureUnitGLES::kSamplerNone);
}

void TextureTFMethod::AfterSkinDraw(GfxDeviceGLES& device)
{
    device.BindTextureOnUnit(0, kTexDim2D, 0, TextureUnitGLES::kSamplerNone);
    // Makes the next UploadBones move on, from index 2 back to 0. Updates with no draw in between
    // write the same texture again.
    m_Drawn = true;
}

bool TextureTFMethod::CanHandleBoneCount(int capacity) const
{
    // Bones are stacked one per row, so the capacity is the texture's height.
    return capacity <= GetGraphicsCaps().maxTextureSize;
}

void TextureTFMethod::Forget()
{
    // The destructor still runs after this. In a new context the old names could belong to other
    // textures, so they must not reach the delete.
    for (GLuint& texture : m_Textures)
        texture = kGLNoObject;
}

// ---- methods and pose buffers

int ChooseTFMethodKind(int capacity)
{
    // The order of the tests is the preference: plain uniforms for small poses, then the uniform
    // buffer, and the texture for what neither can hold. A capacity of 0 comes from an empty or
    // oversized pose and gets no method.
    if (capacity <= 0)
        return -1;
    if (capacity < UniformArrayBoneLimit())
        return TFMethod::kUniformArray;
    if (UniformBufferCanHold(capacity))
        return TFMethod::kUniformBuffer;
    if (capacity <= GetGraphicsCaps().maxTextureSize)
        return TFMethod::kTexture;
    return -1;
}

TFMethod* CreateTFMethod(int kind)
{
    switch (kind)
    {
    case TFMethod::kUniformArray: return ORVEX_NEW(UniformTFMethod, kMemGfxDevice)();
    case TFMethod::kUniformBuffer: return ORVEX_NEW(UniformBufferTFMethod, kMemGfxDevice)();
    case TFMethod::kTexture: return ORVEX_NEW(TextureTFMethod, kMemGfxDevice)();
    // Also taken for the -1 of ChooseTFMethodKind. Update treats the null as a refused pose.
    default: return nullptr;
    }
}

TransformFeedbackSkinPoseBuffer::~TransformFeedbackSkinPoseBuffer()
{
    DropMethod();
}

void TransformFeedbackSkinPoseBuffer::DropMethod()
{
    if (m_Method == nullptr)
        return;
    // A different epoch means the method's GL names died with their context. Forget has to come
    // before the delete, or the destructor would act on those names.
    if (m_Epoch != g_SkinningEpoch)
        m_Method->Forget();
    ORVEX_DELETE(m_Method, kMemGfxDevice);
    m_Method = nullptr;
}

int SkinPoseCapacity(int count)
{
    // Ten bones give 17 / 8 = 2, so 16; eight stay 8. In 32 bits, adding 7 to a count near the int
    // limit would overflow before the range test below.
    const int64_t rounded = count > 0 ? (static_cast<int64_t>(count) + 7) / 8 * 8 : 0;
    return rounded > (1 << 24) ? 0 : static_cast<int>(rounded);
}

void TransformFeedbackSkinPoseBuffer::Update(GfxDeviceGLES& device, const Matrix4x4f* poses, int count)
{
    // A pose no method can hold is refused before any GL object is made.
    const int capacity = SkinPoseCapacity(count);
    // Tested ahead of the capacity, so a method from a lost context is replaced even when the pose
    // keeps its size.
    if (m_Method != nullptr && m_Epoch != g_SkinningEpoch)
        DropMethod();
    // A method that can still hold the new capacity stays, even if a fresh choice would differ: a
    // pose that shrinks from the texture's range to 8 bones keeps its texture.
    if (m_Method != nullptr && capacity != m_Capacity && (capacity == 0 || !m_Method->CanHandleBoneCount(capacity)))
        DropMethod();
    m_Capacity = capacity;
    if (m_Method == nullptr)
    {
        m_Method = CreateTFMethod(ChooseTFMethodKind(capacity));
        m_Epoch = g_SkinningEpoch;
        if (m_Method == nullptr)
        {
            m_Capacity = 0;
            SetRefused(true);
            return;
        }
        // A new method ends the earlier refusal, so a later one is reported again.
        m_SaidRefused = false;
    }
    SetRefused(false);
    // With null matrices the call only settles the capacity and the method; nothing is uploaded.
    if (poses == nullptr)
        return;
    // Room is asked for the full capacity but only count bones are written. For 10 bones, 120 of
    // 192 floats are set, so the influences must not index past the last real bone.
    float* rows = m_Method->GetBoneStorage(static_cast<size_t>(capacity) * 12);
    for (int bone = 0; bone < count; ++bone)
    {
        const float* m = poses[bone].m_Data;
        float* out = rows + static_cast<size_t>(bone) * 12;
        // The input is column by column and the output row by row, so the indices swap: the
        // translation in m[12], m[13] and m[14] lands in out[3], out[7] and out[11]. The fourth
        // row is dropped, and the shader supplies it as a constant.
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < 4; ++column)
                out[row * 4 + column] = m[column * 4 + row];
    }
    m_Method->UploadBones(device);
}

// ---- texts and keys

uint64_t SkinningProgramKey(int bonesPerVertex, int channelMask, int methodKind, int capacity)
{
    // The fields do not overlap for the values in use: the mask lies below bit 16, the bones (up
    // to 4) in bits 16 to 18, the kind from bit 19 and the capacity from bit 25. Four bones, mask
    // 0x83, the texture and capacity 64 give 2148794499, already beyond a signed 32-bit int.
    return static_cast<uint64_t>(static_cast<int64_t>(bonesPerVertex) * 65536 + channelMask +
                                 static_cast<int64_t>(methodKind) * 524288 +
                                 static_cast<int64_t>(capacity) * 33554432);
}

uint32_t SkinnedVertexStride(int channelMask)
{
    // Mask 0x83 gives 12 + 12 + 16 = 40 bytes; position alone gives 12.
    return ((channelMask & 1) != 0 ? 12u : 0u) + ((channelMask & 2) != 0 ? 12u : 0u) +
           ((channelMask & 0x80) != 0 ? 16u : 0u);
}

std::string GenerateSkinningVertexShader(int bonesPerVertex, int channelMask, int methodKind, uint32_t capacity)
{
    std::string text;
    text.reserve(2048);
    text += "#version 300 es\n\nconst int max_bone_count = " + std::to_string(capacity) +
            ";\nconst highp float max_bone_count_inv = 1.0 / float(max_bone_count); \nconst highp float half_texel "
            "= 0.5 * max_bone_count_inv; \nlayout(location=0) in vec3 in_vertex;\n";
    if ((channelMask & 2) != 0)
        text += "layout(location=2) in vec3 in_normal;\n";
    if ((channelMask & 0x80) != 0)
        text += "layout(location=3) in vec4 in_tangent;\n";
    if (bonesPerVertex == 2)
        text += "layout(location=4) in ivec2 in_boneIndices;\nlayout(location=5) in vec2  in_boneWeights;\n";
    else if (bonesPerVertex == 4)
        text += "layout(location=4) in ivec4 in_boneIndices;\nlayout(location=5) in vec4  in_boneWeights;\n";
    else
        text += "layout(location=4) in int in_boneIndices;\n";
    // Declared whatever the mask says, because gl_Position is computed from it. Bit 0 only decides
    // whether it is captured and counted in the stride.
    text += "out vec3 out_pos;\n";
    if ((channelMask & 2) != 0)
        text += "out vec3 out_normal;\n";
    if ((channelMask & 0x80) != 0)
        text += "out vec4 out_tangent;\n";
    text += "\n";
    // Each case leaves the GET_MATRIX macro open after its three rows. The text appended after the
    // switch adds the fourth vector and the closing bracket, so a new case must end the same way.
    switch (methodKind)
    {
    case TFMethod::kUniformBuffer:
        text += "uniform MtxBlock { vec4 bones[max_bone_count*3]; } Matrices;\n";
        text += "#define GET_MATRIX(idx) mat4( Matrices.bones[int(idx)*3 + 0], Matrices.bones[int(idx)*3 + 1], "
                "Matrices.bones[int(idx)*3 + 2]";
        break;
    case TFMethod::kTexture:
        // highp: a vertex shader's samplers default to lowp, which may
        // return the matrices at half precision. Rows by texel index: a
        // texture kept from a larger pose is taller than max_bone_count, so
        // coordinates scaled by it would read other bones' rows.
        text += "uniform highp sampler2D bones;\n";
        text += "#define GET_MATRIX(idx) mat4("
                "texelFetch(bones, ivec2(0, int(idx)), 0), "
                "texelFetch(bones, ivec2(1, int(idx)), 0), "
                "texelFetch(bones, ivec2(2, int(idx)), 0) ";
        break;
    default:
        text += "uniform vec4 bones[max_bone_count*3];\n";
        text += "#define GET_MATRIX(idx) mat4( bones[int(idx)*3 + 0], bones[int(idx)*3 + 1], bones[int(idx)*3 + 2]";
        break;
    }
    text += ", vec4(0.0, 0.0, 0.0, 1.0))\n\nvoid main(void)\n{\n\tvec4 inpos = vec4(in_vertex.xyz, 1.0);\n";
    if (bonesPerVertex == 2 || bonesPerVertex == 4)
    {
        // The first weight is used unconditionally and the others only when above zero, which
        // spares fetching matrices that add nothing. The weights are not normalised here, so they
        // should sum to 1.
        text += " mat4 localToWorldMatrix = GET_MATRIX(in_boneIndices.x) * in_boneWeights[0];\n"
                "\tif(in_boneWeights[1] > 0.0)\n"
                "\t\tlocalToWorldMatrix += GET_MATRIX(in_boneIndices.y) * in_boneWeights[1] ;\n ";
        if (bonesPerVertex == 4)
            text += "\tif(in_boneWeights[2] > 0.0)\n"
                    "\t\tlocalToWorldMatrix += GET_MATRIX(in_boneIndices.z) * in_boneWeights[2] ;\n "
                    "\tif(in_boneWeights[3] > 0.0)\n"
                    "\t\tlocalToWorldMatrix += GET_MATRIX(in_boneIndices.w) * in_boneWeights[3] ;\n ";
    }
    else
        text += " mat4 localToWorldMatrix = GET_MATRIX(in_boneIndices);\n";
    // The stored rows became the columns of the mat4, so the vector stands on the left: each
    // output component is the dot product of the position with one row.
    text += "\tout_pos = (inpos * localToWorldMatrix).xyz;\n\tgl_Position = vec4(out_pos.xyz, 1.0);\n";
    // With w at 0 the translation drops out and the fourth component of the product is 0, so
    // normalising the vec4 gives the length of xyz alone. The tangent works the same way and
    // passes its own w through.
    if ((channelMask & 2) != 0)
        text += "\tout_normal = normalize( ( vec4(in_normal.xyz, 0.0) * localToWorldMatrix)).xyz;\n";
    if ((channelMask & 0x80) != 0)
        text += "\tout_tangent = vec4( normalize( ( vec4(in_tangent.xyz, 0.0) * localToWorldMatrix)).xyz, "
                "in_tangent.w);\n";
    text += "}\n";
    return text;
}

// ---- the queue

void QueueTransformFeedbackSkinning(GfxDeviceGLES& device, GLApi& api, const GfxSkinningInfo& skinning,
                                    TransformFeedbackSkinPoseBuffer& pose)
{
    TFMethod* method = pose.GetMethod();
    if (method == nullptr)
    {
        if (!pose.SaidRefused())
            ORVEX_LOG_ERROR("GPU skinning: no bone upload method can hold this pose; the request is dropped");
        // Set on the pose, so a mesh queued each frame reports the refusal once.
        pose.SaidRefused() = true;
    }
    else if (!SkinningInputsUsable(skinning))
        ORVEX_LOG_ERROR("GPU skinning: a request without usable buffers or counts is dropped");
    else if (const SkinProgram* program = FindOrLinkSkinProgram(device, api, skinning.bonesPerVertex,
                                                                skinning.channelMask, method->GetKind(),
                                                                pose.GetBoneCount()))
    {
        SkinRequest request{program, skinning, &pose};
        // upper_bound finds the place after all requests with the same program name, which keeps
        // those in the order they were queued.
        const auto at = std::upper_bound(g_SkinQueue.begin(), g_SkinQueue.end(), request,
                                         [](const SkinRequest& a, const SkinRequest& b) {
                                             return a.program->program < b.program->program;
                                         });
        g_SkinQueue.insert(at, request);
    }
    else
        pose.SetRefused(true);  // the failure was said; its model skins on the CPU
    // Runs even if this request was dropped, since earlier ones may be waiting for the flush.
    if (skinning.flush)
        FlushSkinQueue(device, api);
}

void ForgetQueuedSkinning(const void* object)
{
    if (g_SkinQueue.empty() || object == nullptr)
        return;
    // remove_if keeps the order of what remains, so the queue is still sorted by program
    // afterwards.
    g_SkinQueue.erase(std::remove_if(g_SkinQueue.begin(), g_SkinQueue.end(),
                                     [object](const SkinRequest& request) {
                                         return request.pose == object || request.info.source.buffer == object ||
                                                request.info.boneInfluences == object ||
                                                request.info.destination == object;
                                     }),
                      g_SkinQueue.end());
}

size_t GetQueuedSkinningCount()
{
    return g_SkinQueue.size();
}

void ReleaseSkinningPrograms(GLApi& api, bool deleteGL)
{
    // Goes first, because the requests point into the program cache that is emptied below.
    g_SkinQueue.clear();
    for (auto& entry : g_SkinPrograms)
        if (deleteGL)
        {
            api.DeleteProgram(entry.second.program);
            api.DeleteShader(entry.second.vertexShader);
        }
    g_SkinPrograms.clear();
    if (deleteGL && IsSkinShader(g_SkinFragmentShader))
        api.DeleteShader(g_SkinFragmentShader);
    g_SkinFragmentShader = 0;
    // Advanced only when the objects were lost with their context. After an ordinary release the
    // pose buffers' own GL objects still exist, so their methods stay valid.
    if (!deleteGL)
        ++g_SkinningEpoch;
}

size_t GetSkinningProgramCount()
{
    return g_SkinPrograms.size();
}
