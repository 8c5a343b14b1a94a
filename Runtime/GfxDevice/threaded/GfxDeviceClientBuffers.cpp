// The threaded client's buffers: index and vertex buffer records, their
// updates and mapped writes, vertex declarations, shared mesh and texture
// data released on the worker, and buffer names.
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"

#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/ThreadSharedObject.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClientWriting.h"
#include "Runtime/Logging/LogAssert.h"

using namespace gfxcmd;
using namespace gfxclient;

// ---- buffers
IndexBuffer* GfxDeviceClient::CreateIndexBuffer()
{
    // The caller gets this client record, not the real buffer. The lambda stores the real device's
    // buffer in record->real, and the record's own address goes along with the command, so the
    // handle is usable before a real buffer is known.
    auto* record = ORVEX_NEW(ThreadedIndexBuffer, kMemGfxThread)();
    LinkIndexBuffer(record);
    ForwardSubmitted(kCreateIndexBuffer, [&](GfxDevice& real) { record->real = real.CreateIndexBuffer(); }, record);
    return record;
}

VertexBuffer* GfxDeviceClient::CreateVertexBuffer()
{
    auto* record = ORVEX_NEW(ThreadedVertexBuffer, kMemGfxThread)();
    LinkVertexBuffer(record);
    ForwardSubmitted(kCreateVertexBuffer, [&](GfxDevice& real) { record->real = real.CreateVertexBuffer(); }, record);
    return record;
}

// Shared path for index and vertex updates. The vertices flag must match the record's true type,
// because it picks both the command and the static_cast that reaches the real buffer.
void GfxDeviceClient::UpdateBuffer(GfxBuffer* record, bool vertices, int usage, int mode, size_t bytes,
                                   const void* data)
{
    if (record == nullptr)
        return;
    // Usage and size are stored before the device check, so the record keeps them even with no
    // real device. BeginBufferWrite reads the size back later when a caller asks to map the whole
    // buffer.
    record->SetUsage(usage);
    record->SetBufferSize(bytes);
    if (m_Real == nullptr)
        return;
    if (m_Serialize)
    {
        // The format carries 32-bit data sizes.
        if (bytes > UINT32_MAX)
        {
            ORVEX_LOG_ERROR("Buffer update too large for the graphics thread");
            return;
        }
        BeginCommand(vertices ? kUpdateVertexBuffer : kUpdateIndexBuffer);
        // The record holds a pointer and 64-bit fields, so the stream is brought to an 8-byte
        // boundary before it is written.
        AlignWrite(Stream(), 8);
        // The last field tells the reader whether contents follow. An update of 4096 bytes with
        // null data still sends the command, with size 4096 and flag 0, and no payload after it.
        WriteRecord(Stream(), BufferUpdateRecord{record, usage, mode, static_cast<int64_t>(bytes), 0,
                                                 data != nullptr ? 1 : 0});
        if (data != nullptr)
            WriteBufferData(Stream(), data, static_cast<uint32_t>(bytes), false);
        Submit();
    }
    else if (vertices)
        m_Real->UpdateVertexBuffer(static_cast<ThreadedVertexBuffer*>(record)->real, usage, mode, bytes, data);
    else
        m_Real->UpdateIndexBuffer(static_cast<ThreadedIndexBuffer*>(record)->real, usage, mode, bytes, data);
}

void GfxDeviceClient::UpdateIndexBuffer(IndexBuffer* buffer, int usage, int mode, size_t bytes, const void* data)
{
    UpdateBuffer(buffer, false, usage, mode, bytes, data);
}

void GfxDeviceClient::UpdateVertexBuffer(VertexBuffer* buffer, int usage, int mode, size_t bytes, const void* data)
{
    UpdateBuffer(buffer, true, usage, mode, bytes, data);
}

namespace
{
// The mapped-write state sits in the two threaded record types, not in GfxBuffer, so this reaches
// it through a base pointer. R must be the record's real type, as the cast is unchecked. The
// accessors return references so that callers can assign through them.
template <class R>
struct WriteFields
{
    static void*& Scratch(GfxBuffer* b) { return static_cast<R*>(b)->writeScratch; }
    static uint64_t& Offset(GfxBuffer* b) { return static_cast<R*>(b)->writeOffset; }
    static uint64_t& Size(GfxBuffer* b) { return static_cast<R*>(b)->writeSize; }
};
} // namespace

// Starts a mapped write. In the direct case the real device's mapping is returned. When
// serializing, the caller gets a client scratch block instead, and no command is written until
// EndBufferWrite. The offset is not added to the pointer: with offset 256 and 64 bytes, the caller
// fills scratch bytes 0 to 63, and 256 is kept on the record for the command.
void* GfxDeviceClient::BeginBufferWrite(GfxBuffer* record, bool vertices, size_t offset, size_t bytes)
{
    if (record == nullptr || m_Real == nullptr)
        return nullptr;
    if (!m_Serialize)
        return vertices ? m_Real->BeginVertexBufferWrite(static_cast<ThreadedVertexBuffer*>(record)->real, offset, bytes)
                        : m_Real->BeginIndexBufferWrite(static_cast<ThreadedIndexBuffer*>(record)->real, offset, bytes);
    // Zero offset with zero bytes means the whole buffer, so after an update to 4096 bytes this
    // maps 4096. Zero bytes at a nonzero offset stays an empty write.
    if (offset == 0 && bytes == 0)
        bytes = record->GetBufferSize();
    void*& scratch = vertices ? WriteFields<ThreadedVertexBuffer>::Scratch(record)
                              : WriteFields<ThreadedIndexBuffer>::Scratch(record);
    // A scratch left from an earlier begin without an end is dropped here, and its contents are
    // not sent.
    if (scratch != nullptr)
        ORVEX_FREE(kMemGfxThread, scratch);
    // An empty mapping still requests one byte, while the stored size stays 0, so ending it sends
    // nothing.
    scratch = ORVEX_MALLOC_ALIGNED(kMemGfxThread, bytes != 0 ? bytes : 1, 32);
    (vertices ? WriteFields<ThreadedVertexBuffer>::Offset(record) : WriteFields<ThreadedIndexBuffer>::Offset(record)) =
        offset;
    (vertices ? WriteFields<ThreadedVertexBuffer>::Size(record) : WriteFields<ThreadedIndexBuffer>::Size(record)) =
        bytes;
    return scratch;
}

// Finishes what BeginBufferWrite started: sends the filled part of the scratch with its stored
// offset, then frees the scratch and clears the write state. The clearing happens even when no
// command was sent.
void GfxDeviceClient::EndBufferWrite(GfxBuffer* record, bool vertices, size_t bytesWritten)
{
    if (record == nullptr || m_Real == nullptr)
        return;
    if (!m_Serialize)
    {
        if (vertices)
            m_Real->EndVertexBufferWrite(static_cast<ThreadedVertexBuffer*>(record)->real, bytesWritten);
        else
            m_Real->EndIndexBufferWrite(static_cast<ThreadedIndexBuffer*>(record)->real, bytesWritten);
        return;
    }
    // These three are references into the record, so the resets at the end change the record
    // itself and not local copies.
    void*& scratch = vertices ? WriteFields<ThreadedVertexBuffer>::Scratch(record)
                              : WriteFields<ThreadedIndexBuffer>::Scratch(record);
    uint64_t& offset = vertices ? WriteFields<ThreadedVertexBuffer>::Offset(record)
                                : WriteFields<ThreadedIndexBuffer>::Offset(record);
    uint64_t& size = vertices ? WriteFields<ThreadedVertexBuffer>::Size(record)
                              : WriteFields<ThreadedIndexBuffer>::Size(record);
    // More than was mapped would read past the scratch.
    if (bytesWritten > size)
        bytesWritten = static_cast<size_t>(size);
    // After the clamp, 100 bytes reported on a 64-byte mapping become 64. An end without a begin
    // finds size 0, is clamped to 0 and sends no command.
    if (bytesWritten != 0 && scratch != nullptr && bytesWritten <= UINT32_MAX)
    {
        BeginCommand(vertices ? kEndVertexBufferWrite : kEndIndexBufferWrite);
        AlignWrite(Stream(), 8);
        WriteRecord(Stream(), BufferWriteRecord{record, offset, bytesWritten});
        WriteBufferData(Stream(), scratch, static_cast<uint32_t>(bytesWritten), false);
        Submit();
    }
    // The scratch goes away right after the submit, so WriteBufferData must be finished with that
    // memory by this point.
    if (scratch != nullptr)
        ORVEX_FREE(kMemGfxThread, scratch);
    // Clearing the pointer keeps a second end, a later begin or DeleteBufferRecord from freeing
    // the same block again.
    scratch = nullptr;
    offset = 0;
    size = 0;
}

void* GfxDeviceClient::BeginIndexBufferWrite(IndexBuffer* buffer, size_t offset, size_t bytes)
{
    return BeginBufferWrite(buffer, false, offset, bytes);
}

void GfxDeviceClient::EndIndexBufferWrite(IndexBuffer* buffer, size_t bytesWritten)
{
    EndBufferWrite(buffer, false, bytesWritten);
}

void* GfxDeviceClient::BeginVertexBufferWrite(VertexBuffer* buffer, size_t offset, size_t bytes)
{
    return BeginBufferWrite(buffer, true, offset, bytes);
}

void GfxDeviceClient::EndVertexBufferWrite(VertexBuffer* buffer, size_t bytesWritten)
{
    EndBufferWrite(buffer, true, bytesWritten);
}

// Common end of both delete methods. It takes over the record: depending on the mode, the record
// is handed to the worker or deleted here, so callers must not use it afterwards. The caller
// unlinks it first and supplies the call that deletes the matching real buffer.
template <class Record, class DeleteReal>
void GfxDeviceClient::DeleteBufferRecord(Record* record, uint32_t command, DeleteReal&& deleteReal)
{
    // A write that was begun but not ended still owns a scratch, which is released on the client
    // before the record leaves its hands.
    if (record->writeScratch != nullptr)
        ORVEX_FREE(kMemGfxThread, record->writeScratch);
    record->writeScratch = nullptr;
    if (m_Serialize)
    {
        // The worker deletes the real buffer and the record.
        BeginCommand(command);
        WriteAligned<void*>(Stream(), record);
        Submit();
        return;
    }
    // A record that did not get a real buffer skips the device call and is just deleted.
    if (record->real != nullptr)
        deleteReal(*m_Real);
    ORVEX_DELETE(record, kMemGfxThread);
}

void GfxDeviceClient::DeleteIndexBuffer(IndexBuffer* buffer)
{
    if (buffer == nullptr)
        return;
    auto* record = static_cast<ThreadedIndexBuffer*>(buffer);
    // Unlinking has to come first, since the record may already be gone once DeleteBufferRecord
    // returns.
    UnlinkIndexBuffer(record);
    DeleteBufferRecord(record, kDeleteIndexBuffer, [&](GfxDevice& real) { real.DeleteIndexBuffer(record->real); });
}

void GfxDeviceClient::DeleteVertexBuffer(VertexBuffer* buffer)
{
    if (buffer == nullptr)
        return;
    auto* record = static_cast<ThreadedVertexBuffer*>(buffer);
    UnlinkVertexBuffer(record);
    DeleteBufferRecord(record, kDeleteVertexBuffer, [&](GfxDevice& real) { real.DeleteVertexBuffer(record->real); });
}

// Returns the declaration record for a channel layout. The record comes from m_Declarations, and
// its created flag makes sure the real declaration is requested once per record, however often the
// same record is looked up.
VertexDeclaration* GfxDeviceClient::GetVertexDeclaration(const ChannelInfo* channels)
{
    if (channels == nullptr)
        return nullptr;
    auto* record = static_cast<ThreadedVertexDeclaration*>(m_Declarations.GetVertexDeclaration(channels));
    if (record == nullptr || record->created)
        return record;
    // Set before the request is made, so later lookups return the record at once without sending a
    // second command.
    record->created = true;
    if (m_Threaded && m_Serialize)
    {
        // Always on the main stream: the record is made once, not per replay.
        BeginMainCommand(kCreateVertexDeclaration);
        // The record's address goes first, followed by the full array. The copy reads
        // kVertexChannelCount entries, so channels must point to at least that many.
        WriteAligned<void*>(m_MainStream, record);
        if (void* target = m_MainStream.GetWriteDataPointer(sizeof(ChannelInfo) * kVertexChannelCount))
            std::memcpy(target, channels, sizeof(ChannelInfo) * kVertexChannelCount);
        m_MainStream.SubmitWrites();
        // This path writes to the main stream directly instead of going through Submit, so the
        // last submit count is updated by hand.
        m_LastSubmitCount = m_MainStream.GetWriteCount();
    }
    else if (m_Real != nullptr)
        record->real = m_Real->GetVertexDeclaration(channels);
    return record;
}

VertexDeclaration* GfxDeviceClient::RealDeclaration(VertexDeclaration* declaration)
{
    return RealOf(static_cast<ThreadedVertexDeclaration*>(declaration));
}

void GfxDeviceClient::WriteSharedRelease(ThreadSharedObject* data, bool texture)
{
    // Released by the worker after every update written before it.
    BeginMainCommand(texture ? kReleaseSharedObjectAlt : kReleaseSharedObject);
    WriteAligned<void*>(m_MainStream, data);
}

void GfxDeviceClient::ReleaseSharedMeshData(ThreadSharedObject* data)
{
    // Without threading or a real device there is no worker to order against, and the base class
    // handles the release. While recording, the release is queued in m_PendingReleases instead of
    // becoming part of the recorded commands.
    if (!m_Threaded || m_Real == nullptr)
        GfxDevice::ReleaseSharedMeshData(data);
    else if (m_RecordingDepth > 0)
        m_PendingReleases.push_back({data, false});  // after the recording's run, never at a replay
    else
        WriteSharedRelease(data, false);
}

// Follows the same three routes as the mesh version. The true flag travels with a queued entry
// too, so the choice of release command survives the delay.
void GfxDeviceClient::ReleaseSharedTextureData(ThreadSharedObject* data)
{
    if (!m_Threaded || m_Real == nullptr)
        GfxDevice::ReleaseSharedTextureData(data);
    else if (m_RecordingDepth > 0)
        m_PendingReleases.push_back({data, true});
    else
        WriteSharedRelease(data, true);
}

void GfxDeviceClient::SetVertexBufferName(VertexBuffer* buffer, const char* name)
{
    // When serializing, the client record's address identifies the buffer, since its real buffer
    // may not exist yet. The direct call needs the real one, hence RealOf there.
    if (m_Serialize)
        WriteNameCommand(kSetBufferName, reinterpret_cast<uint64_t>(buffer), name);
    else if (m_Real != nullptr)
        m_Real->SetVertexBufferName(RealOf(static_cast<ThreadedVertexBuffer*>(buffer)), name);
}

void GfxDeviceClient::SetIndexBufferName(IndexBuffer* buffer, const char* name)
{
    if (m_Serialize)
        WriteNameCommand(kSetBufferNameAlt, reinterpret_cast<uint64_t>(buffer), name);
    else if (m_Real != nullptr)
        m_Real->SetIndexBufferName(RealOf(static_cast<ThreadedIndexBuffer*>(buffer)), name);
}
