// The threaded client's compute: buffers and programs travel as their ids,
// constant buffers and resources as client records.
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"

#include <algorithm>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClientWriting.h"
#include "Runtime/Logging/LogAssert.h"

using namespace gfxcmd;
using namespace gfxclient;

// ---- compute: ids travel as themselves, programs and constant buffers as
// client records
void GfxDeviceClient::SetComputeBufferData(ComputeBufferID buffer, const void* data, size_t bytes)
{
    // The direct path passes the arguments on unchanged, so the size and null checks below apply
    // to the serialized path alone.
    if (!m_Serialize)
    {
        if (m_Real != nullptr)
            m_Real->SetComputeBufferData(buffer, data, bytes);
        return;
    }
    // The stream write takes a 32-bit size: 4294967295 bytes still pass, one more is refused. Null
    // data is accepted only together with zero bytes.
    if (bytes > UINT32_MAX || (data == nullptr && bytes != 0))
    {
        ORVEX_LOG_ERROR("Compute buffer data too large for the graphics thread");
        return;
    }
    // Comes after the checks, so a refused call has no effect on a recording.
    FailRecording();
    BeginCommand(kSetComputeBufferData);
    WriteAligned<int64_t>(Stream(), buffer.m_ID);
    // The size precedes the payload so that the reader knows how many bytes to take. The payload
    // itself is written in pieces of kStreamPieceSize.
    WriteAligned<int64_t>(Stream(), static_cast<int64_t>(bytes));
    Stream().WriteData(data, static_cast<uint32_t>(bytes), 4, kStreamPieceSize);
    Submit();
}

// A blocking read-back. The command carries the raw destination pointer and the method waits for
// the reply, so the destination has to stay valid until this returns. It costs the caller a full
// wait for the worker to get through the commands ahead of it.
void GfxDeviceClient::GetComputeBufferData(ComputeBufferID buffer, void* destination, size_t bytes)
{
    if (!(m_Threaded && m_Serialize))
    {
        if (m_Real != nullptr)
            m_Real->GetComputeBufferData(buffer, destination, bytes);
        return;
    }
    FailRecording();
    BeginMainCommand(kGetComputeBufferData);
    WriteAligned<int64_t>(m_MainStream, buffer.m_ID);
    WriteAligned<int64_t>(m_MainStream, static_cast<int64_t>(bytes));
    WriteAligned<void*>(m_MainStream, destination);
    // The submit must come before the wait; otherwise the worker could not see the command that it
    // has to answer.
    m_MainStream.SubmitWrites();
    m_LastSubmitCount = m_MainStream.GetWriteCount();
    WaitForReply();
}

void GfxDeviceClient::CopyComputeBufferCount(ComputeBufferID source, ComputeBufferID destination, uint32_t offset)
{
    // The lambda is the direct call on the real device, and the trailing values are what the
    // command carries. Their explicit types fix the width and order in the stream, so changing one
    // means changing the reader as well.
    Forward(kCopyComputeBufferCount,
            [&](GfxDevice& real) { real.CopyComputeBufferCount(source, destination, offset); },
            int64_t(source.m_ID), int64_t(destination.m_ID), offset);
}

void GfxDeviceClient::SetRandomWriteTargetTexture(int index, TextureID texture)
{
    Forward(kSetRandomWriteTargetTexture, [&](GfxDevice& real) { real.SetRandomWriteTargetTexture(index, texture); },
            int32_t(index), int64_t(texture.m_ID));
}

void GfxDeviceClient::SetRandomWriteTargetBuffer(int index, ComputeBufferID buffer)
{
    Forward(kSetRandomWriteTargetBuffer, [&](GfxDevice& real) { real.SetRandomWriteTargetBuffer(index, buffer); },
            int32_t(index), int64_t(buffer.m_ID));
}

void GfxDeviceClient::ClearRandomWriteTargets()
{
    Forward(kClearRandomWriteTargets, [&](GfxDevice& real) { real.ClearRandomWriteTargets(); });
}

// Returns a new cell on every path, including when there is no real device or the code is refused.
// A non-null result therefore does not prove that a program exists behind it.
void* GfxDeviceClient::CreateComputeProgram(const uint8_t* code, size_t codeSize)
{
    auto* cell = ORVEX_NEW(ComputeProgramCell, kMemGfxThread)();
    if (!m_Serialize)
    {
        if (m_Real != nullptr)
            cell->real = m_Real->CreateComputeProgram(code, codeSize);
        return cell;
    }
    if (codeSize > UINT32_MAX || (code == nullptr && codeSize != 0))
    {
        ORVEX_LOG_ERROR("Compute program too large for the graphics thread");
        return cell;
    }
    FailRecording();
    BeginCommand(kCreateComputeProgram);
    // The cell's address travels with the code so that the worker has a place to put the real
    // program, while the caller can already use the cell in later commands.
    WriteAligned<void*>(Stream(), cell);
    WriteAligned<int64_t>(Stream(), static_cast<int64_t>(codeSize));
    Stream().WriteData(code, static_cast<uint32_t>(codeSize), 4, kStreamPieceSize);
    Submit();
    return cell;
}

// Takes the caller's pointer by reference and clears it first, so a second call with the same
// variable finds null and does nothing.
void GfxDeviceClient::DestroyComputeProgram(void*& program)
{
    auto* cell = static_cast<ComputeProgramCell*>(program);
    program = nullptr;
    if (cell == nullptr)
        return;
    // The cell is not deleted here when serializing: this command carries its address, and
    // commands written earlier may still refer to it.
    if (m_Serialize)
    {
        BeginCommand(kDestroyComputeProgram);
        WriteAligned<void*>(Stream(), cell);
        return;
    }
    if (m_Real != nullptr && cell->real != nullptr)
        m_Real->DestroyComputeProgram(cell->real);
    ORVEX_DELETE(cell, kMemGfxThread);
}

void GfxDeviceClient::CreateComputeBuffer(ComputeBufferID buffer, size_t count, size_t stride, uint32_t flags)
{
    Forward(kCreateComputeBuffer, [&](GfxDevice& real) { real.CreateComputeBuffer(buffer, count, stride, flags); },
            int64_t(buffer.m_ID), static_cast<int64_t>(count), static_cast<int64_t>(stride), flags);
}

void GfxDeviceClient::DestroyComputeBuffer(ComputeBufferID buffer)
{
    // Id 0 stands for no buffer, so destroying it is a no-op and writes no command.
    if (buffer.m_ID == 0)
        return;
    Forward(kDestroyComputeBuffer, [&](GfxDevice& real) { real.DestroyComputeBuffer(buffer); }, int64_t(buffer.m_ID));
}

void GfxDeviceClient::PrepareComputeProgram(void* program)
{
    auto* cell = static_cast<ComputeProgramCell*>(program);
    if (cell == nullptr)
        return;
    // cell->real is read inside the lambda and not up front. When serializing, the cell itself is
    // sent, because the real program may not have been made yet.
    Forward(kSetComputeProgramFlag, [&](GfxDevice& real) { real.PrepareComputeProgram(cell->real); }, cell);
}

void GfxDeviceClient::DispatchComputeProgram(void* program, unsigned threadGroupsX, unsigned threadGroupsY,
                                             unsigned threadGroupsZ)
{
    // A null program makes the dispatch a silent no-op. A non-null one must be a cell from
    // CreateComputeProgram, since the cast is unchecked.
    auto* cell = static_cast<ComputeProgramCell*>(program);
    if (cell == nullptr)
        return;
    Forward(kDispatchComputeProgram,
            [&](GfxDevice& real) { real.DispatchComputeProgram(cell->real, threadGroupsX, threadGroupsY, threadGroupsZ); },
            cell, uint32_t(threadGroupsX), uint32_t(threadGroupsY), uint32_t(threadGroupsZ));
}

// ---- compute constant buffers and resources
void GfxDeviceClient::CreateComputeConstantBuffers(unsigned count, const uint32_t* sizes, void** outBuffers)
{
    // Exactly kMaxComputeEntries buffers are accepted. A larger count is refused as a whole,
    // leaving outBuffers untouched.
    if (count > unsigned(kMaxComputeEntries))
    {
        // The worker's arrays hold 16.
        ORVEX_LOG_ERROR("Too many compute constant buffers at once");
        return;
    }
    // The caller's void* slots are used directly as the handle array, so what the caller receives
    // are client handles and not real buffers.
    auto** handles = reinterpret_cast<ComputeConstantBufferHandle**>(outBuffers);
    for (unsigned i = 0; i < count; ++i)
    {
        // Handles are made before the mode is looked at, so the caller has one in each slot on
        // return even if there is no real device.
        handles[i] = ORVEX_NEW(ComputeConstantBufferHandle, kMemGfxThread)();
        handles[i]->size = static_cast<int32_t>(sizes[i]);
    }
    if (m_Serialize)
    {
        // Made once, not at every replay.
        FailRecording();
        // The command's integer is the count, and exactly that many handle addresses must follow
        // it.
        WriteIntCommand(kCreateComputeConstantBuffers, static_cast<int32_t>(count));
        for (unsigned i = 0; i < count; ++i)
            WriteAligned<void*>(Stream(), handles[i]);
        return;
    }
    if (m_Real == nullptr)
        return;
    // Real buffers are collected in a local array first, because the device fills plain void*
    // slots. Index i matches handle i in the copy below.
    void* real[kMaxComputeEntries] = {};
    m_Real->CreateComputeConstantBuffers(count, sizes, real);
    for (unsigned i = 0; i < count; ++i)
        handles[i]->real = real[i];
}

// Destroys a batch of handles and clears the caller's slots. When serializing, the handles are not
// deleted here, as their addresses are in the stream. In the direct case they are deleted here,
// even without a real device.
void GfxDeviceClient::DestroyComputeConstantBuffers(unsigned count, void** buffers)
{
    if (count > unsigned(kMaxComputeEntries))
    {
        ORVEX_LOG_ERROR("Too many compute constant buffers at once");
        return;
    }
    auto** handles = reinterpret_cast<ComputeConstantBufferHandle**>(buffers);
    if (m_Serialize)
    {
        FailRecording();
        WriteIntCommand(kDestroyComputeConstantBuffers, static_cast<int32_t>(count));
        for (unsigned i = 0; i < count; ++i)
            WriteAligned<void*>(Stream(), handles[i]);
    }
    else
    {
        void* real[kMaxComputeEntries] = {};
        for (unsigned i = 0; i < count; ++i)
        {
            // The real pointer has to be taken out before the handle that holds it is deleted. The
            // device call then works from the local array.
            real[i] = RealOf(handles[i]);
            if (handles[i] != nullptr)
                ORVEX_DELETE(handles[i], kMemGfxThread);
        }
        if (m_Real != nullptr)
            m_Real->DestroyComputeConstantBuffers(count, real);
    }
    // Both modes end here, so the caller is left with no stale handles. A refused count returns
    // earlier and keeps its slots.
    for (unsigned i = 0; i < count; ++i)
        buffers[i] = nullptr;
}

// Updates a batch of constant buffers from one shared data block, in which each entry has its own
// offset and size. The sizes, offsets and bindPoints arrays must all hold count entries.
void GfxDeviceClient::UpdateComputeConstantBuffers(unsigned count, void** buffers, uint32_t dirtyMask,
                                                   const uint8_t* data, const uint32_t* sizes,
                                                   const uint32_t* offsets, const int* bindPoints)
{
    if (count > unsigned(kMaxComputeEntries))
    {
        ORVEX_LOG_ERROR("Too many compute constant buffers at once");
        return;
    }
    auto** handles = reinterpret_cast<ComputeConstantBufferHandle**>(buffers);
    if (!m_Serialize)
    {
        if (m_Real == nullptr)
            return;
        void* real[kMaxComputeEntries] = {};
        for (unsigned i = 0; i < count; ++i)
            real[i] = RealOf(handles[i]);
        m_Real->UpdateComputeConstantBuffers(count, real, dirtyMask, data, sizes, offsets, bindPoints);
        return;
    }
    // The data block spans every entry's range.
    uint64_t dataSize = 0;
    // Finds the end of the furthest range. Offsets 0 and 256 with sizes 64 and 128 give ends 64
    // and 384, so 384 bytes are sent, gaps included. The 64-bit sum matters: offset 4294967040
    // plus size 512 would wrap to 256 in 32 bits and pass the check below.
    for (unsigned i = 0; i < count; ++i)
        dataSize = std::max<uint64_t>(dataSize, uint64_t(offsets[i]) + sizes[i]);
    if (dataSize > UINT32_MAX || (data == nullptr && dataSize != 0))
    {
        ORVEX_LOG_ERROR("Compute buffer data too large for the graphics thread");
        return;
    }
    BeginCommand(kUpdateComputeConstantBuffers);
    Write<int32_t>(Stream(), static_cast<int32_t>(count));
    Write<uint32_t>(Stream(), dirtyMask);
    // All entries are written whatever dirtyMask says, and the mask is sent alongside them. Each
    // entry is handle, size, offset and bind point, in that order.
    for (unsigned i = 0; i < count; ++i)
    {
        WriteAligned<void*>(Stream(), handles[i]);
        Write<uint32_t>(Stream(), sizes[i]);
        Write<uint32_t>(Stream(), offsets[i]);
        Write<int32_t>(Stream(), bindPoints[i]);
    }
    WriteAligned<int64_t>(Stream(), static_cast<int64_t>(dataSize));
    Stream().WriteData(data, static_cast<uint32_t>(dataSize), 4, kStreamPieceSize);
    Submit();
}

// Sends texture and buffer bindings as ids, so no client records are involved. The entry limit is
// checked on the serialized path only; the direct call passes the counts through as given.
void GfxDeviceClient::UpdateComputeResources(unsigned textureCount, const TextureID* textures,
                                             const int* textureBindPoints, unsigned bufferCount,
                                             const ComputeBufferID* buffers, const int* bufferBindPoints)
{
    if (!m_Serialize)
    {
        if (m_Real != nullptr)
            m_Real->UpdateComputeResources(textureCount, textures, textureBindPoints, bufferCount, buffers,
                                           bufferBindPoints);
        return;
    }
    if (textureCount > unsigned(kMaxComputeEntries) || bufferCount > unsigned(kMaxComputeEntries))
    {
        ORVEX_LOG_ERROR("Too many compute resources at once");
        return;
    }
    CommandStreamBuffer& stream = Stream();
    // The fields are positional. Two textures and one buffer give count 2, two texture entries, 0,
    // count 1, one buffer entry and a final 0.
    WriteIntCommand(kUpdateComputeResources, static_cast<int32_t>(textureCount));
    for (unsigned i = 0; i < textureCount; ++i)
    {
        WriteAligned<int64_t>(stream, textures[i].m_ID);
        Write<int32_t>(stream, textureBindPoints[i]);
        // With this trailing zero an entry is 8 + 4 + 4 = 16 bytes, so the id of the next entry
        // already falls on an 8-byte boundary.
        Write<int32_t>(stream, 0);
    }
    Write<int32_t>(stream, 0);  // no samplers of their own here
    Write<int32_t>(stream, static_cast<int32_t>(bufferCount));
    for (unsigned i = 0; i < bufferCount; ++i)
    {
        WriteAligned<int64_t>(stream, buffers[i].m_ID);
        Write<int32_t>(stream, bufferBindPoints[i]);
        Write<int32_t>(stream, 0);
    }
    // The zero is written even though nothing follows it, because a reader that takes the fields
    // in order would otherwise read into the next command.
    Write<int32_t>(stream, 0);  // nor images
}
