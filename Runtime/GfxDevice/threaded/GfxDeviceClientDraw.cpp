// The threaded client's drawing: clears, buffer draws, immediate mode,
// batching, GPU skinning's pose buffers and null-geometry draws.
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"

#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClientWriting.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Math/Vector3.h"

using namespace gfxcmd;
using namespace gfxclient;

// Turns drawing calls into commands for a graphics thread, or passes them straight to the real
// device when the client runs without one. On the direct path, client wrappers for buffers and
// declarations are swapped for the real objects first; on the threaded path the client pointers
// travel inside fixed records. A command is begun, its payload written in the order the reader
// expects, and it is usually submitted last. Clears and draws also update the tracking of the
// active surfaces. Pose buffers are created and deleted on the main stream, while their updates go
// wherever Stream() points.
void GfxDeviceClient::Clear(uint32_t clearFlags, const ColorRGBAf& color, float depth, int stencil)
{
    if (m_SurfaceTracking)
    {
        // Bit 1 selects the color surfaces, while bits 2 and 4 share the one depth surface. Flags
        // of 7 mark both kinds; flags of 4 mark just the depth surface. The mark is 1 here and 2
        // in BeforeDrawCall, so the two events stay distinguishable.
        if (clearFlags & 1)
            for (int i = 0; i < m_ActiveColorCount; ++i)
                SetSurfaceTracking(m_ActiveColor[i], 1);
        if (clearFlags & 6)
            SetSurfaceTracking(m_ActiveDepth, 1);
    }
    ForwardSubmitted(kClear, [&](GfxDevice& real) { real.Clear(clearFlags, color, depth, stencil); },
                     ClearRecord{clearFlags, {color.r, color.g, color.b, color.a}, depth, stencil});
}

void GfxDeviceClient::DrawBuffers(IndexBuffer* indices, const VertexStreamSource* streams, int streamCount,
                                  const MeshDrawRange* ranges, int rangeCount, VertexDeclaration* declaration,
                                  const ChannelAssignments& channels)
{
    // Surface tracking is the client's own state, so it is updated before the threaded and direct
    // paths part.
    BeforeDrawCall();
    // Negative counts are refused too, since both counts are multiplied into byte sizes further
    // down. The same test bounds the fixed array that the direct path fills on the stack.
    if (streamCount < 0 || rangeCount < 0 || streamCount > kMaxDrawStreams)
    {
        // The worker's stream array holds 8; refusing here keeps the stream whole.
        ORVEX_LOG_ERROR("DrawBuffers: too many vertex streams");
        return;
    }
    if (m_Real == nullptr)
        return;
    if (!m_Threaded)
    {
        // The caller's streams name client wrappers. The real device needs its own buffers, so a
        // translated copy is built and the caller's array stays untouched.
        VertexStreamSource real[kMaxDrawStreams];
        for (int i = 0; i < streamCount; ++i)
            real[i] = {RealOf(static_cast<ThreadedVertexBuffer*>(streams[i].buffer)), streams[i].stride};
        m_Real->DrawBuffers(RealOf(static_cast<ThreadedIndexBuffer*>(indices)), real, streamCount, ranges,
                            rangeCount, RealDeclaration(declaration), channels);
        return;
    }
    // Multiplied in 64 bits so that the limit test sees the true size. In 32 bits, 2^30 entries of
    // 16 bytes would wrap from 2^34 to zero and pass.
    const uint64_t rangeBytes = uint64_t(rangeCount) * sizeof(MeshDrawRange);
    // Tested before BeginCommand, so a refused draw leaves no half-written command in the stream.
    // A null range pointer is accepted when the count is zero.
    if (rangeBytes > UINT32_MAX || (rangeCount != 0 && ranges == nullptr))
    {
        ORVEX_LOG_ERROR("DrawBuffers: draw ranges the graphics thread cannot take");
        return;
    }
    // Into a recording too: a draw replays with the state around it.
    CommandStreamBuffer& stream = Stream();
    BeginCommand(kDrawBuffers);
    // The record holds pointers, hence the 8-byte alignment. It is repeated before the stream
    // table for the same reason, and a reader has to skip the same padding.
    AlignWrite(stream, 8);
    // The index buffer and declaration go in as client pointers, without the RealOf and
    // RealDeclaration steps of the direct path.
    DrawRecord record{indices, streamCount, rangeCount, declaration, {}, 0};
    std::memcpy(record.channels, &channels, sizeof(channels));
    WriteRecord(stream, record);
    AlignWrite(stream, 8);
    // Each stream takes 16 bytes: the buffer pointer, the stride and a zero filler. Three streams
    // therefore reserve 48 bytes. Nothing is filled in when the stream hands back no memory.
    if (auto* target = static_cast<StreamRecord*>(stream.GetWriteDataPointer(streamCount * 16)))
        for (int i = 0; i < streamCount; ++i)
            target[i] = {streams[i].buffer, streams[i].stride, 0};
    // Ranges past the in-place limit are streamed, however many there are.
    WriteBlock(stream, ranges, uint32_t(rangeBytes), CommandFitsInPlace(stream, DrawBuffersBytes(streamCount, rangeCount)));
    // Comes after the record, the stream table and the ranges, so the draw is submitted as one
    // complete command.
    Submit();
}




void GfxDeviceClient::BeforeDrawCall()
{
    if (!m_SurfaceTracking)
        return;
    // Every active color surface and the depth surface get mark 2, replacing the 1 that a clear
    // may have left. ImmediateEnd calls this as well as DrawBuffers.
    for (int i = 0; i < m_ActiveColorCount; ++i)
        SetSurfaceTracking(m_ActiveColor[i], 2);
    SetSurfaceTracking(m_ActiveDepth, 2);
}

// ---- immediate mode: the real device's own, command by command
void GfxDeviceClient::ImmediateVertex(float x, float y, float z)
{
    ForwardSubmitted(kImmediateVertex, [&](GfxDevice& real) { real.ImmediateVertex(x, y, z); }, Vector3f(x, y, z));
}

void GfxDeviceClient::ImmediateNormal(float x, float y, float z)
{
    Forward(kImmediateNormal, [&](GfxDevice& real) { real.ImmediateNormal(x, y, z); }, Vector3f(x, y, z));
}

void GfxDeviceClient::ImmediateColor(float r, float g, float b, float a)
{
    Forward(kImmediateColor, [&](GfxDevice& real) { real.ImmediateColor(r, g, b, a); }, Vector4f(r, g, b, a));
}

void GfxDeviceClient::ImmediateTexCoordAll(float x, float y, float z)
{
    Forward(kImmediateTexCoordAll, [&](GfxDevice& real) { real.ImmediateTexCoordAll(x, y, z); }, Vector3f(x, y, z));
}

void GfxDeviceClient::ImmediateTexCoord(int unit, float x, float y, float z)
{
    // The unit is written ahead of the coordinates, and the reader must take them in that order
    // because the payload carries no field names.
    Forward(kImmediateTexCoord, [&](GfxDevice& real) { real.ImmediateTexCoord(unit, x, y, z); }, int32_t(unit),
            Vector3f(x, y, z));
}

void GfxDeviceClient::ImmediateBegin(int32_t topology, const ChannelAssignments* channels)
{
    // The channel layout is optional and passed by pointer, so this call cannot use the plain
    // forwarding helper with a fixed payload and writes its command by hand.
    if (!m_Serialize)
    {
        if (m_Real != nullptr)
            m_Real->ImmediateBegin(topology, channels);
        return;
    }
    BeginCommand(kImmediateBegin);
    // The flag byte tells the reader whether a 36-byte layout follows. Without it, a null pointer
    // would make the reader take the next command's bytes as a layout.
    WriteRecord(Stream(), ImmediateBeginRecord{topology, static_cast<uint8_t>(channels != nullptr ? 1 : 0), {0, 0, 0}});
    if (channels != nullptr)
    {
        // Zeroed first, so any bytes beyond the size of the channel structure have a defined value
        // in the stream.
        uint8_t layout[36] = {};
        std::memcpy(layout, channels, sizeof(*channels));
        WriteRecord(Stream(), layout);
    }
    Submit();
}

void GfxDeviceClient::ImmediateEnd()
{
    // The surfaces are marked here and not at ImmediateBegin, because the vertices collected in
    // between count as a draw once the sequence ends.
    BeforeDrawCall();
    ForwardSubmitted(kImmediateEnd, [&](GfxDevice& real) { real.ImmediateEnd(); });
}

void GfxDeviceClient::DrawNullGeometry(int32_t topology, int vertexCount, int instanceCount)
{
    Forward(kDrawWithoutVertexData, [&](GfxDevice& real) { real.DrawNullGeometry(topology, vertexCount, instanceCount); },
            topology, int32_t(vertexCount), int32_t(instanceCount));
}

void GfxDeviceClient::DrawNullGeometryIndirect(int32_t topology, ComputeBufferID arguments, uint32_t argumentsOffset)
{
    // The argument buffer is named by its id, widened to 64 bits, so there is no wrapper to
    // translate on either path.
    Forward(kDrawWithoutVertexDataIndirect,
            [&](GfxDevice& real) { real.DrawNullGeometryIndirect(topology, arguments, argumentsOffset); }, topology,
            int64_t(arguments.m_ID), argumentsOffset);
}

// ---- batching: counted and drawn by the real device
void GfxDeviceClient::AddStaticBatchStats(int primitives, int vertices, int ranges)
{
    if (!m_Threaded)
    {
        if (m_Real != nullptr)
            m_Real->AddStaticBatchStats(primitives, vertices, ranges);
        return;
    }
    // The three counts have no header of their own. Their order is the whole contract with the
    // reader.
    BeginCommand(kAddBatchStats);
    Write<int32_t>(Stream(), primitives);
    Write<int32_t>(Stream(), vertices);
    Write<int32_t>(Stream(), ranges);
}

void GfxDeviceClient::AddDynamicBatchStats(int primitives, int vertices, int objects)
{
    if (!m_Threaded)
    {
        if (m_Real != nullptr)
            m_Real->AddDynamicBatchStats(primitives, vertices, objects);
        return;
    }
    BeginCommand(kAddStaticBatchStats);
    Write<int32_t>(Stream(), primitives);
    Write<int32_t>(Stream(), vertices);
    Write<int32_t>(Stream(), objects);
}

void GfxDeviceClient::AddSetPassCall()
{
    if (!m_Threaded)
    {
        if (m_Real != nullptr)
            m_Real->AddSetPassCall();
        return;
    }
    // The command has no payload; its id alone is the message.
    BeginCommand(kIncrementBatchCount);
}

void GfxDeviceClient::BeginDynamicBatching(const ChannelAssignments& channels, uint32_t channelMask, uint32_t stride,
                                           VertexDeclaration* declaration, uint32_t vertexCount, uint32_t indexCount,
                                           int32_t topology)
{
    if (!m_Threaded)
    {
        if (m_Real != nullptr)
            m_Real->BeginDynamicBatching(channels, channelMask, stride, RealDeclaration(declaration), vertexCount,
                                         indexCount, topology);
        return;
    }
    // The empty braces zero the channel bytes until the copy below, and the literal zeros fill the
    // unused fields. The declaration stays a client pointer here, whereas the direct path
    // translates it.
    BatchBeginRecord record{{}, channelMask, stride, 0, declaration, vertexCount, indexCount, topology, 0};
    // Stops the build if the two layouts drift apart, since the copy below would then read past
    // the source or leave channels unset.
    static_assert(sizeof(ChannelAssignments) == sizeof(record.channels));
    std::memcpy(record.channels, &channels, sizeof(record.channels));
    BeginCommand(kBeginDynamicBatching);
    WriteAligned(Stream(), record);
}

void GfxDeviceClient::DynamicBatchMesh(const Matrix4x4f& matrix, const void* vertexData, uint32_t firstVertex,
                                       uint32_t vertexCount, const uint16_t* indices, uint32_t indexCount,
                                       uint32_t flags)
{
    if (!m_Threaded)
    {
        if (m_Real != nullptr)
            m_Real->DynamicBatchMesh(matrix, vertexData, firstVertex, vertexCount, indices, indexCount, flags);
        return;
    }
    // Vertices and indices travel as addresses, not as copies, so the caller's arrays must stay
    // valid until the worker has read them. The matrix is copied into the record and may change as
    // soon as this call returns.
    BatchMeshRecord record{{}, vertexData, firstVertex, vertexCount, indices, indexCount, flags};
    std::memcpy(record.matrix, &matrix, sizeof(record.matrix));
    BeginCommand(kAppendMeshToBatch);
    WriteAligned(Stream(), record);
    Submit();
}

void GfxDeviceClient::EndDynamicBatching(int transformType)
{
    if (!m_Threaded)
    {
        if (m_Real != nullptr)
            m_Real->EndDynamicBatching(transformType);
        return;
    }
    // Closes the sequence opened by BeginDynamicBatching. Meshes and sprites are appended between
    // the two, so the order of calls is also the order in the stream.
    WriteIntCommand(kEndDynamicBatching, transformType);
    Submit();
}

void GfxDeviceClient::DynamicBatchInstances(const void* const* members, uint32_t memberCount, const uint32_t* words,
                                            uint32_t wordCount)
{
    if (!m_Threaded)
    {
        if (m_Real != nullptr)
            m_Real->DynamicBatchInstances(members, memberCount, words, wordCount);
        return;
    }
    // A null table is refused even when memberCount is zero, and fewer than 8 words are refused as
    // well. The call then writes no command.
    if (members == nullptr || words == nullptr || wordCount < 8)
        return;
    // The table and the words are the caller's for this call only: the
    // worker gets a copy it frees (the members' own data stays the caller's,
    // kept by the fence the caller stamps into it).
    const size_t tableBytes = size_t(memberCount) * sizeof(const void*);
    // One allocation holds the pointer table followed by the words. With 3 members and 10 words
    // that is 24 + 40 = 64 bytes, and the words start at byte 24. The 8-byte alignment is for the
    // pointers at the front.
    auto* block = static_cast<uint8_t*>(ORVEX_MALLOC_ALIGNED(kMemGfxThread, tableBytes + size_t(wordCount) * 4, 8));
    if (block == nullptr)
        return;
    if (tableBytes != 0)
        std::memcpy(block, members, tableBytes);
    std::memcpy(block + tableBytes, words, size_t(wordCount) * 4);
    BeginCommand(kAppendSpriteListToBatch);
    // Both counts precede the block's address because the block has no header: the reader needs
    // memberCount to find where the words begin.
    Write<uint32_t>(Stream(), memberCount);
    Write<uint32_t>(Stream(), wordCount);
    WriteAligned<const void*>(Stream(), block);
    Submit();
}

void GfxDeviceClient::DynamicBatchSprite(const Matrix4x4f* matrix, const void* vertices, uint32_t vertexCount,
                                         const uint16_t* indices, uint32_t indexCount, uint32_t flags)
{
    if (!m_Threaded)
    {
        if (m_Real != nullptr)
            m_Real->DynamicBatchSprite(matrix, vertices, vertexCount, indices, indexCount, flags);
        return;
    }
    // A null matrix is legal and is signalled by the flag byte; the matrix field then stays zeroed
    // and must not be read as a transform. Vertices and indices are passed by address, as in
    // DynamicBatchMesh.
    BatchSpriteRecord record{{}, vertices, vertexCount, uint8_t(matrix != nullptr ? 1 : 0), {}, indices, indexCount,
                             flags};
    if (matrix != nullptr)
        std::memcpy(record.matrix, matrix, sizeof(record.matrix));
    BeginCommand(kAppendSpriteToBatch);
    WriteAligned(Stream(), record);
    Submit();
}

void GfxDeviceClient::DynamicBatchSprites(const DynamicBatchSpriteEntry* sprites, size_t count)
{
    if (!m_Threaded)
    {
        if (m_Real != nullptr)
            m_Real->DynamicBatchSprites(sprites, count);
        return;
    }
    // The worker appends them one record at a time.
    for (size_t i = 0; i < count; ++i)
        DynamicBatchSprite(sprites[i].matrix, sprites[i].vertices, sprites[i].vertexCount, sprites[i].indices,
                           sprites[i].indexCount, sprites[i].color);
}

// ---- GPU skinning: pose buffers are client records
GPUSkinPoseBuffer* GfxDeviceClient::CreateGPUSkinPoseBuffer()
{
    if (m_Real == nullptr)
        return nullptr;
    // The caller gets this record at once in both modes. On the threaded path its real buffer is
    // not set here, so later calls pass the record itself and leave the lookup to the worker.
    auto* record = ORVEX_NEW(ThreadedGPUSkinPoseBuffer, kMemGfxThread)();
    if (!m_Threaded)
    {
        record->real = m_Real->CreateGPUSkinPoseBuffer();
        return record;
    }
    // Made once: on the main stream even while recording.
    BeginMainCommand(kCreateGPUSkinPoseBuffer);
    WriteAligned<void*>(m_MainStream, record);
    m_MainStream.SubmitWrites();
    // This command bypasses Submit(), so the submit count is brought up to date by hand, as the
    // other main-stream commands do.
    m_LastSubmitCount = m_MainStream.GetWriteCount();
    return record;
}

void GfxDeviceClient::DeleteGPUSkinPoseBuffer(GPUSkinPoseBuffer* poseBuffer)
{
    auto* record = static_cast<ThreadedGPUSkinPoseBuffer*>(poseBuffer);
    if (record == nullptr)
        return;
    // Without a worker or a real device, nobody else could free the record, so it is deleted right
    // here after its real buffer.
    if (!m_Threaded || m_Real == nullptr)
    {
        if (m_Real != nullptr && record->real != nullptr)
            m_Real->DeleteGPUSkinPoseBuffer(record->real);
        ORVEX_DELETE(record, kMemGfxThread);
        return;
    }
    BeginMainCommand(kDeleteGPUSkinPoseBuffer);
    // The record is not freed on this thread: commands already in the stream may still name it.
    // Its address goes to the worker with the delete command.
    WriteAligned<void*>(m_MainStream, record);
    m_MainStream.SubmitWrites();
    m_LastSubmitCount = m_MainStream.GetWriteCount();
}

void GfxDeviceClient::UpdateSkinPoseBuffer(GPUSkinPoseBuffer* poseBuffer, const Matrix4x4f* poses, int boneCount)
{
    auto* record = static_cast<ThreadedGPUSkinPoseBuffer*>(poseBuffer);
    // Zero bones with a null pointer is a valid, empty update. Null with a positive count is
    // dropped, because the copy would read from it.
    if (record == nullptr || boneCount < 0 || (poses == nullptr && boneCount != 0))
        return;
    if (!m_Threaded)
    {
        record->boneCount = boneCount;
        if (m_Real != nullptr)
            m_Real->UpdateSkinPoseBuffer(record->real, poses, boneCount);
        record->TakeRealRefusal();
        return;
    }
    const uint64_t bytes = uint64_t(boneCount) * sizeof(Matrix4x4f);
    // Tested before boneCount is stored, so an upload that is refused leaves the record with its
    // previous count. At 64 bytes a matrix, 100 bones need 6400 bytes.
    if (UploadTooLarge(bytes))
        return;
    record->boneCount = boneCount;
    BeginCommand(kUpdateSkinPoseBuffer);
    WriteAligned<void*>(Stream(), record);
    Write<int32_t>(Stream(), boneCount);
    // Copied: the caller's matrices change with the next frame.
    WriteBufferData(Stream(), poses, static_cast<uint32_t>(bytes), false);
    Submit();
}

// The fallback names the base class explicitly, which calls its implementation directly instead of
// dispatching back into this override.
bool GfxDeviceClient::CanHoldSkinPose(int boneCount) const
{
    // A fixed property of the real device: asked on this thread.
    return m_Real != nullptr ? m_Real->CanHoldSkinPose(boneCount) : GfxDevice::CanHoldSkinPose(boneCount);
}

void GfxDeviceClient::SkinOnGPU(const GfxSkinningInfo& skinning, GPUSkinPoseBuffer* poseBuffer)
{
    if (!m_Threaded)
    {
        if (m_Real == nullptr)
            return;
        // The description is const and holds client wrappers in three places, so a local copy gets
        // the real source, influence and destination buffers.
        GfxSkinningInfo real = skinning;
        real.source.buffer = RealOf(static_cast<ThreadedVertexBuffer*>(skinning.source.buffer));
        real.boneInfluences = RealOf(static_cast<ThreadedVertexBuffer*>(skinning.boneInfluences));
        real.destination = RealOf(static_cast<ThreadedVertexBuffer*>(skinning.destination));
        auto* record = static_cast<ThreadedGPUSkinPoseBuffer*>(poseBuffer);
        m_Real->SkinOnGPU(real, RealOf(record));
        if (record != nullptr)
            record->TakeRealRefusal();
        return;
    }
    BeginCommand(kRunGpuSkinning);
    // The same three buffers and the pose record go in as client pointers, since a pose buffer
    // created shortly before may not have its real object yet.
    WriteAligned(Stream(), SkinningRecord{skinning.source.buffer, skinning.source.stride, 0, skinning.boneInfluences,
                                          poseBuffer, skinning.destination, skinning.vertexCount,
                                          skinning.bonesPerVertex, skinning.channelMask,
                                          uint8_t(skinning.flush ? 1 : 0), {}});
    Submit();
}
