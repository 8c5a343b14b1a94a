/*
 * Replays a byte stream of graphics commands on the real device: RunCommand takes an id, reads its
 * operands and makes the matching device call. Startup creates the device and, when threaded,
 * starts a thread whose RunLoop feeds RunCommand from the main stream; a display list call
 * switches m_CurrentStream to the list's data until its return switches back. The stream has no
 * marks between commands, so a case has to read the operands in the order, size and alignment they
 * were written with, or what follows is misread. Results are stored through pointers the commands
 * carry, before a semaphore wakes the waiting caller. Payloads that cannot be read in place go
 * through the shared m_Scratch, one command at a time.
 */
#include "Runtime/GfxDevice/threaded/GfxDeviceWorker.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/GfxDevice/ThreadSharedObject.h"
#include "Runtime/GfxDevice/threaded/GfxCommands.h"
#include "Runtime/GfxDevice/threaded/ThreadedDisplayList.h"
#include "Runtime/GfxDevice/threaded/ThreadedRecords.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Shaders/ShaderPropertyBlock.h"
#include "Runtime/Shaders/TexEnv.h"

using namespace gfxcmd;

// RunCommand stores a command's id here once it has run, so while one runs this still names the
// one before it. The accesses are atomic but relaxed: the value is for the error log only, and no
// other data is published through it. Being static, it is shared by all workers in the process.
int GfxDeviceWorker::s_LastCommand = 0;

namespace
{
// Null means Startup falls back to CreateRealGfxDevice. Atomic, so that storing the factory on one
// thread and loading it in Startup on another is not a data race.
std::atomic<GfxDeviceWorker::DeviceFactory> g_WorkerDeviceFactory{nullptr};

// ReadMatrix hands out stream bytes as a Matrix4x4f without copying them. That holds only while
// the type is exactly the 64 bytes it takes and asks for no more than 4-byte alignment; a member
// added to the matrix or a stricter alignment stops the build here.
static_assert(sizeof(Matrix4x4f) == 64 && alignof(Matrix4x4f) <= 4);
// The matrix in place in the stream (its floats need no more than the
// stream's 4-byte alignment); zeros when the data ran out. Inlined: a call
// would cost a third of a matrix command's run on the worker.
[[gnu::always_inline]] inline const Matrix4x4f& ReadMatrix(CommandStreamBuffer& stream)
{
    // Static, because the function returns a reference that must outlive the call. In the normal
    // case the reference points into the stream instead, and is good only until those bytes are
    // marked consumed, so it goes straight into a device call and is not kept.
    static const float zeros[16] = {};
    const void* source = stream.GetReadDataPointer(64);
    return *static_cast<const Matrix4x4f*>(source != nullptr ? source : static_cast<const void*>(zeros));
}

// Copies a record out of the stream, so that later reads and releases cannot touch it. Pass
// aligned as true exactly when the record was written at a multiple of 8: with the read position
// at 12, true moves on to 16 first, while false reads at 12 and would take four bytes of padding
// as the first field.
template <class T>
T ReadRecord(CommandStreamBuffer& stream, bool aligned)
{
    if (aligned)
        AlignRead(stream, 8);
    // Value-initialised, so a plain record whose data ran out comes back as zeros: null pointers
    // and counts of 0, which the callers then treat as nothing to read.
    T value{};
    if (const void* source = stream.GetReadDataPointer(sizeof(T)))
        std::memcpy(&value, source, sizeof(T));
    return value;
}

// Returns the text where it lies in the stream when the command fits in place, else a copy in
// scratch. Either way it is good only until the stream is released or scratch changes, so callers
// release after the device call. nameBytes counts the terminator: for "abc" it is 4 and text[3] is
// the byte checked. A nameBytes of 0 is ruled out before it is used to index the last byte.
const char* ReadName(CommandStreamBuffer& stream, const NameRecord& record, std::vector<uint8_t>& scratch)
{
    // Both the room in scratch and the way ReadBlock reads depend on this one answer. In place,
    // scratch is not resized and its pointer is not meant to receive the name.
    const bool inPlace = CommandFitsInPlace(stream, NameBytes(record.nameBytes));
    if (!inPlace)
        scratch.resize(record.nameBytes);
    const char* text = static_cast<const char*>(ReadBlock(stream, record.nameBytes, inPlace, scratch.data()));
    // The terminator is the writer's; a name without one is not passed on.
    if (text == nullptr || record.nameBytes == 0 || text[record.nameBytes - 1] != '\0')
        return nullptr;
    return text;
}
} // namespace

// Read once by Startup, so a factory set later has no effect on a device that already exists. Null
// brings back the built-in creation.
void GfxDeviceWorker::SetDeviceFactory(DeviceFactory factory)
{
    g_WorkerDeviceFactory.store(factory);
}

// A depth below 1 is raised to 1, so 0 or -3 still allows one list to play. One stream object is
// made per nesting level and reused for list after list. The main stream belongs to the caller:
// the destructor deletes the list streams but not this one.
GfxDeviceWorker::GfxDeviceWorker(int maxDisplayListDepth, CommandStreamBuffer* mainStream)
    : m_CurrentStream(mainStream), m_MainStream(mainStream), m_MaxDepth(maxDisplayListDepth > 0 ? maxDisplayListDepth : 1)
{
    for (int i = 0; i < m_MaxDepth; ++i)
        m_ListStreams.push_back(ORVEX_NEW(CommandStreamBuffer, kMemGfxThread)());
    // Null marks a level with no list on it. The destructor relies on that when it releases
    // whatever is left on the stack.
    m_ListStack.assign(m_MaxDepth, nullptr);
}

// The thread goes first, because until it has ended it may be using the device, the streams and
// the lists. RunLoop ends when m_Quit is set, which the kQuit command does, so that command has to
// be in the stream before a threaded worker is destroyed, or the wait here has nothing to end it.
GfxDeviceWorker::~GfxDeviceWorker()
{
    if (m_Thread != nullptr)
    {
        m_Thread->WaitForExit(false);
        ORVEX_DELETE(m_Thread, kMemGfxThread);
        m_Thread = nullptr;
        // The thread gave the context up at its end; the device is
        // destroyed with it current here.
        if (m_Device != nullptr)
            m_Device->AcquireThreadOwnership();
    }
    if (m_Device != nullptr)
    {
        // Cleared only while the global pointer still names this device, so a device registered
        // since then stays registered. Done before the delete, so that the pointer never names a
        // destroyed device.
        if (GetRealGfxDevicePtr() == m_Device)
            SetRealGfxDevice(nullptr);
        ORVEX_DELETE(m_Device, kMemGfxDevice);
    }
    for (CommandStreamBuffer* stream : m_ListStreams)
        ORVEX_DELETE(stream, kMemGfxThread);
    // Lists still on the stack (a stream cut short) lose the replay's reference.
    for (ThreadedDisplayList* list : m_ListStack)
        if (list != nullptr)
            ThreadedDisplayList::Release(list);
}

// Takes over one reference to the list whatever happens: it is kept in m_ListStack until
// PopDisplayList, or dropped at once when the nesting is too deep. With m_MaxDepth at 2, lists go
// to levels 0 and 1 and a third is refused; the current stream is then unchanged, so replay goes
// on after the call as if the list were empty. The list must not be null, since its data is asked
// for here.
void GfxDeviceWorker::PushDisplayList(ThreadedDisplayList* list)
{
    if (m_Depth >= m_MaxDepth)
    {
        // Deeper than the streams go: not played, its reference dropped.
        ORVEX_LOG_ERROR("Display lists nested too deeply");
        ThreadedDisplayList::Release(list);
        return;
    }
    m_ListStack[m_Depth] = list;
    m_ListStreams[m_Depth]->CreateReadOnly(list->GetData(), list->GetSize());
    m_CurrentStream = m_ListStreams[m_Depth];
    ++m_Depth;
}

// Ends the innermost list and goes back to the stream that called it. A return met in the main
// stream, at depth 0, is ignored.
void GfxDeviceWorker::PopDisplayList()
{
    if (m_Depth <= 0)
        return;
    --m_Depth;
    ThreadedDisplayList* list = m_ListStack[m_Depth];
    // Emptied before the release below, so that the destructor cannot release the same reference a
    // second time.
    m_ListStack[m_Depth] = nullptr;
    // m_Depth has already gone down: from 2 to 1 it selects list stream 0, from 1 to 0 the main
    // stream. Each level has a stream object of its own, so the outer one still stands just after
    // its call command.
    m_CurrentStream = m_Depth < 1 ? m_MainStream : m_ListStreams[m_Depth - 1];
    // Last, because this may be the final reference and the stream just left was reading the
    // list's data.
    if (list != nullptr)
        ThreadedDisplayList::Release(list);
}

bool GfxDeviceWorker::ListStreamEnded()
{
    // A list's data ends with its return; data cut short ends the list too
    // rather than reading zeros as commands.
    CommandStreamBuffer& stream = *m_CurrentStream;
    // An id takes 4 bytes. In a list of 12 bytes, position 8 gives 12 and the list goes on;
    // position 12 gives 16 and it ends. The sum is made in 64 bits so that it cannot wrap. At
    // depth 0 the answer is no, since the main stream has no end and a read there waits for the
    // writer.
    if (m_Depth <= 0 || uint64_t(ReadPosition(stream)) + 4 <= stream.GetCurrentSize())
        return false;
    // The pop changes m_CurrentStream, so after a true result callers must fetch the stream again,
    // and test again, as the outer list may be at its end too.
    PopDisplayList();
    return true;
}

// Plays a list to its end on the calling thread before returning, instead of leaving it to
// RunLoop. A null list is ignored.
void GfxDeviceWorker::CallDisplayList(ThreadedDisplayList* list)
{
    if (list == nullptr)
        return;
    // Pays for the reference that PushDisplayList takes over, so the caller's own is untouched
    // afterwards.
    list->AddRef();
    // Taken before the push, so the loop below stops at the depth it started from. Lists called
    // from within this one raise the depth further and are played by the same loop. If the push
    // was refused the depth has not changed, and the loop does not run.
    const int32_t outer = m_Depth;
    PushDisplayList(list);
    // The list's own return pops it and ends the loop.
    while (m_Depth > outer)
        if (!ListStreamEnded())
            RunCommand(*m_CurrentStream);
}

// Copies one chunk of vertices, and indices if it has them, from the stream into the dynamic
// buffer. The first two words of the record multiply to the vertex bytes, the third is the index
// count at 2 bytes each: 32, 100 and 150 mean 3200 bytes of vertices followed by 300 bytes of
// indices. The fourth is handed to ReserveChunk as it is.
void GfxDeviceWorker::DynamicChunk(CommandStreamBuffer& stream)
{
    int32_t record[4] = {};
    if (const void* source = stream.GetReadDataPointer(sizeof(record)))
        std::memcpy(record, source, sizeof(record));
    // Through uint32_t first, so the product of two 32-bit values fits 64 bits whatever they are.
    // A negative word becomes a huge one here and is refused below by its sign.
    const uint64_t vertexBytes = uint64_t(uint32_t(record[0])) * uint32_t(record[1]);
    const uint32_t indexCount = record[2] > 0 ? uint32_t(record[2]) : 0;
    // The client never sends sizes past 32 bits or negative counts; a chunk
    // that has them anyway is consumed by its blocks' own size words, so
    // that the commands after it are read where they are.
    if (vertexBytes > UINT32_MAX || record[0] < 0 || record[1] < 0 || record[2] < 0 || indexCount > UINT32_MAX / 2)
    {
        ORVEX_LOG_ERROR("Dynamic vertex chunk with an impossible size");
        stream.SkipData(4, kStreamPieceSize);
        // Tests the raw word and not indexCount: a negative count was turned into 0 above, yet its
        // index block is still in the stream and has to be skipped.
        if (record[2] != 0)
            stream.SkipData(4, kStreamPieceSize);
        return;
    }
    DynamicVBO* vbo = m_Device->GetDynamicVBO();
    void* vertices = nullptr;
    void* indices = nullptr;
    const bool reserved = vbo != nullptr && vbo->ReserveChunk(uint32_t(record[0]), uint32_t(record[1]), indexCount,
                                                               record[3], &vertices, indexCount != 0 ? &indices : nullptr);
    // A reservation that failed may have set one of the pointers already. Both are cleared so that
    // the reads below consume the bytes without storing them.
    if (!reserved)
        vertices = indices = nullptr;
    // A failed chunk still consumes its data.
    stream.ReadData(vertices, static_cast<uint32_t>(vertexBytes), 4, kStreamPieceSize);
    if (indexCount != 0)
        stream.ReadData(indices, indexCount * 2, 4, kStreamPieceSize);
    // Only after both blocks are in place, and only for a chunk that was reserved.
    if (reserved)
        vbo->CommitChunk(uint32_t(record[1]), indexCount);
}

// Creates the device and makes it the global real device. Returns null, with nothing registered
// and no thread started, when creation fails. Without threading no thread is made and the context
// stays with the calling thread. The returned device still belongs to the worker, whose destructor
// deletes it.
GfxDevice* GfxDeviceWorker::Startup(GfxDeviceRenderer renderer, bool threaded, bool options)
{
    (void)options;  // what the real-device factory would be told; no factory here reads it
    DeviceFactory factory = g_WorkerDeviceFactory.load();
    GfxDevice* device = factory != nullptr ? factory(renderer) : CreateRealGfxDevice(renderer);
    if (device == nullptr)
        return nullptr;
    // Set before the thread starts, because RunThread uses m_Device in its first step.
    m_Device = device;
    SetRealGfxDevice(device);
    if (threaded)
    {
        m_Thread = ORVEX_NEW(Thread, kMemGfxThread)();
        m_Thread->SetName("OrvexGfxDeviceWorker");
        // The context leaves the main thread before the worker takes it.
        device->ReleaseThreadOwnership();
        m_Thread->Run(&GfxDeviceWorker::RunThread, this, 0, GetThreadProcessor());
        m_Thread->SetPriority(GetThreadPriority());
    }
    return device;
}

// Thread entry; userData is the worker that Startup passed. The context is current on this thread
// for the whole of RunLoop, so the device calls made there need no ownership handling of their
// own, apart from the two ownership commands.
void* GfxDeviceWorker::RunThread(void* userData)
{
    GfxDeviceWorker* worker = static_cast<GfxDeviceWorker*>(userData);
    worker->m_Device->AcquireThreadOwnership();
    worker->RunLoop();
    // The context leaves with the thread, so that whoever destroys the
    // device can make it current.
    worker->m_Device->ReleaseThreadOwnership();
    return nullptr;
}

// Runs until kQuit has set m_Quit; whatever was written after that command stays unread. One turn
// hands back read room if that is due and then calls RunCommand, which may run a whole series of
// commands.
void GfxDeviceWorker::RunLoop()
{
    // With a ring of 1048576 bytes, read room is handed back after every 131072 bytes or more.
    // RunCommand compares with the same figure to know when it has to come back here.
    m_PublishInterval = m_MainStream->GetCurrentSize() / 8;
    while (!m_Quit)
    {
        // Only lists are tested, as the main stream does not end. A pop has switched streams, so
        // the loop starts over: the outer list may have ended as well, and m_CurrentStream has to
        // be read anew.
        if (m_Depth > 0 && ListStreamEnded())
            continue;
        CommandStreamBuffer& stream = *m_CurrentStream;
        // A read that waits hands back what came before its command by
        // itself (RunCommand marks each command's start); publishing every
        // eighth of the ring besides lets the writer go on meanwhile. A
        // barrier per command would cost more than most commands.
        if (&stream == m_MainStream)
        {
            // The read count may wrap at 32 bits; the unsigned difference stays right across that.
            // With 4294967290 published and a count of 100, the difference is 106.
            const uint32_t count = stream.GetReadCount();
            if (count - m_PublishedCount >= m_PublishInterval)
            {
                stream.ReleaseReadData();
                m_PublishedCount = count;
            }
        }
        RunCommand(stream);
    }
}

// Blocks until as many fences have run as the given value asks for. The signed difference keeps
// the order right when the counter wraps: fence 3 against a counter of 4294967295 gives 4 and
// waits, against a counter of 5 it gives -2 and returns. That needs the two to be less than 2^31
// apart. The acquire load lets the caller see what the commands before the fence wrote.
void GfxDeviceWorker::WaitOnCPUFence(uint32_t fence)
{
    // Surplus signals are harmless: the counter is tested again after each.
    while (static_cast<int32_t>(fence - __atomic_load_n(&m_FenceCounter, __ATOMIC_ACQUIRE)) > 0)
        m_FenceSemaphore.WaitForSignal();
}

// Gives the figures as they were when kSynchronizeStats last ran, not those of the moment. The
// lock keeps a caller from seeing a copy the worker is halfway through writing, and the device
// itself is not touched from the calling thread.
void GfxDeviceWorker::GetLastFrameStats(GfxDeviceStats& out)
{
    MutexLock lock(m_StatsMutex);
    out = m_StatsCopy;
}

// An unknown id says nothing about how many operand bytes follow, so nothing is skipped here. That
// is why an id the writer can send needs a case that consumes exactly its operands.
void GfxDeviceWorker::ReportUnhandledCommand(int lastCommand, int command, CommandStreamBuffer& stream)
{
    (void)stream;
    LogMessageFormat(kLogModeError, "", __LINE__, 0, "Gfx command not handled: %d (Last command: %d)", command,
                     lastCommand);
}

// Gets a payload in one of three ways. The choice is worked out from the size and the flag, so
// these must be the values the command carries. The result may point into the caller's memory,
// into m_Scratch or into the stream; use it before the stream is released or m_Scratch changes.
// Nothing is freed here, so memory passed by pointer stays with its owner and must last until the
// command has run.
const void* GfxDeviceWorker::ReadBufferData(CommandStreamBuffer& stream, uint32_t size, bool byPointer)
{
    switch (ChooseDataForm(stream, size, byPointer))
    {
    case kDataByPointer:
    {
        const void* data = ReadAligned<const void*>(stream);
        // Only the pointer was in the stream, so its room can go back before the device starts on
        // the data.
        stream.ReleaseReadData();
        return data;
    }
    case kDataStreamed:
        // Arrives in pieces of kStreamPieceSize, so the writer can refill the ring while this side
        // copies and the whole payload need not fit at once. The device wants one block, hence the
        // copy.
        m_Scratch.resize(size);
        stream.ReadData(m_Scratch.data(), size, 4, kStreamPieceSize);
        return m_Scratch.data();
    case kDataInline:
    default:
        // The payload is copied out: the data is an item of its own.
        stream.ReleaseReadData();
        // The data takes whole 4-byte words in the stream: 10 bytes occupy 12. Asking for the bare
        // size would leave the reader in the padding, and the next id would be read from there.
        return stream.GetReadDataPointer(RoundUp4(size));
    }
}

// Copies a range of bytes from the stream into a vertex or index buffer through the device's begin
// and end calls. A record with size 0 has no data after it and does nothing.
void GfxDeviceWorker::PartialWrite(CommandStreamBuffer& stream, bool vertices)
{
    const BufferWriteRecord record = ReadRecord<BufferWriteRecord>(stream, true);
    if (record.size == 0)
        return;
    // The client refuses sizes past 32 bits; one that arrives is not read.
    if (record.size > UINT32_MAX)
    {
        ORVEX_LOG_ERROR(vertices ? "Illegal offset/size in BeginWriteVertices()" : "Illegal offset/size in BeginWriteIndices()");
        return;
    }
    // Read before the range is checked, so that a refused write has still consumed its data and
    // the next command is found where it begins.
    const void* data = ReadBufferData(stream, static_cast<uint32_t>(record.size), false);
    GfxBuffer* real = vertices ? static_cast<GfxBuffer*>(RealOf(static_cast<ThreadedVertexBuffer*>(record.clientBuffer)))
                               : static_cast<GfxBuffer*>(RealOf(static_cast<ThreadedIndexBuffer*>(record.clientBuffer)));
    // A missing real buffer counts as size 0. For a buffer of 100 bytes, a write of 20 at offset
    // 90 is refused because only 10 are left; the offset is tested first, so the subtraction
    // cannot go below zero.
    const uint64_t bufferSize = real != nullptr ? real->GetBufferSize() : 0;
    // offset + size <= bufferSize, compared without forming the sum.
    if (real == nullptr || record.offset > bufferSize || record.size > bufferSize - record.offset)
    {
        ORVEX_LOG_ERROR(vertices ? "Illegal offset/size in BeginWriteVertices()" : "Illegal offset/size in BeginWriteIndices()");
        stream.ReleaseReadData();
        return;
    }
    void* target = vertices ? m_Device->BeginVertexBufferWrite(static_cast<VertexBuffer*>(real), record.offset, record.size)
                            : m_Device->BeginIndexBufferWrite(static_cast<IndexBuffer*>(real), record.offset, record.size);
    // The end call belongs to a begin that returned memory. When the device gives none, or the
    // data ran out, neither the copy nor the end call is made.
    if (target != nullptr && data != nullptr)
    {
        std::memcpy(target, data, record.size);
        if (vertices)
            m_Device->EndVertexBufferWrite(static_cast<VertexBuffer*>(real), record.size);
        else
            m_Device->EndIndexBufferWrite(static_cast<IndexBuffer*>(real), record.size);
    }
    stream.ReleaseReadData();
}

// Reads a draw in three parts: the fixed record, an array of 16-byte stream entries, and the draw
// ranges. The entries hold client buffers, which are exchanged for the real ones here. If the
// whole command does not fit in place, only the ranges go through m_Scratch.
void GfxDeviceWorker::DrawBuffers(CommandStreamBuffer& stream)
{
    const DrawRecord r = ReadRecord<DrawRecord>(stream, true);
    AlignRead(stream, 8);
    // Negative counts are taken as 0 here and for the ranges, so the size sums below work on
    // unsigned values.
    const uint32_t streamCount = r.streamCount > 0 ? static_cast<uint32_t>(r.streamCount) : 0;
    const uint32_t rangeCount = r.rangeCount > 0 ? static_cast<uint32_t>(r.rangeCount) : 0;
    const uint64_t rangeBytes = uint64_t(rangeCount) * sizeof(MeshDrawRange);
    const bool inPlace = CommandFitsInPlace(stream, DrawBuffersBytes(streamCount, rangeCount));
    const auto* streams = static_cast<const StreamRecord*>(stream.GetReadDataPointer(streamCount * 16));
    // The streams are copied out before streamed ranges let their room go.
    VertexStreamSource real[kMaxDrawStreams];
    // Stops at the fixed array's end as well as at the count, and does nothing when the entries
    // ran out. Slots that are not filled keep their default values.
    for (uint32_t i = 0; i < streamCount && i < uint32_t(kMaxDrawStreams) && streams != nullptr; ++i)
    {
        real[i].buffer = RealOf(static_cast<ThreadedVertexBuffer*>(streams[i].vertexBuffer));
        real[i].stride = streams[i].stride;
    }
    // The client sends no more than 32-bit range bytes: of a count past them
    // nothing is read, as nothing could have been written.
    const bool readable = rangeBytes <= UINT32_MAX;
    if (!inPlace && readable)
        m_Scratch.resize(rangeBytes);
    const auto* ranges = readable ? static_cast<const MeshDrawRange*>(
                                        ReadBlock(stream, uint32_t(rangeBytes), inPlace, m_Scratch.data()))
                                  : nullptr;
    // The client refuses more streams than the fixed array holds; a stream
    // that carries more anyway is consumed but not drawn, and so is a draw
    // whose ranges ran out.
    if (streamCount > static_cast<uint32_t>(kMaxDrawStreams))
        ORVEX_LOG_ERROR("DrawBuffers: too many vertex streams");
    else if (rangeCount != 0 && ranges == nullptr)
        ORVEX_LOG_ERROR("DrawBuffers: draw ranges missing from the command");
    else
    {
        ChannelAssignments channels;
        static_assert(sizeof(ChannelAssignments) <= sizeof(r.channels));
        // The record carries the assignments as raw bytes, so they are copied into a real object
        // instead of being read through a cast pointer. The assertion above ensures that the copy
        // stays inside the record's field.
        std::memcpy(&channels, r.channels, sizeof(channels));
        m_Device->DrawBuffers(RealOf(static_cast<ThreadedIndexBuffer*>(r.indexBuffer)), real,
                              static_cast<int>(streamCount), ranges, static_cast<int>(rangeCount),
                              RealOf(static_cast<ThreadedVertexDeclaration*>(r.declaration)), channels);
    }
    stream.ReleaseReadData();
    // Swapping with an empty vector gives the memory back, which resize(0) would not do, so one
    // large draw does not keep its room for good. It comes after the draw because ranges may point
    // into m_Scratch. The other cases that end this way do so for the same reason.
    if (!inPlace)
        std::vector<uint8_t>().swap(m_Scratch);
}

// Binds the programs of all stages in one call. The record has a program, a parameter pointer and
// a block size per slot, and the parameter blocks follow in slot order. Slots 1 to
// kShaderTypeCount become device indices 0 upwards; the other slots are read but not passed on.
void GfxDeviceWorker::ShaderStages(CommandStreamBuffer& stream)
{
    const ShaderStagesRecord r = ReadRecord<ShaderStagesRecord>(stream, true);
    const bool inPlace = CommandFitsInPlace(stream, ShaderStagesBytes(r.sizes));
    size_t offsets[kStageRecordSlots] = {};
    size_t total = 0;
    // Finds where each block will lie if the blocks have to be copied. Sizes of 10, 0 and 6 give
    // offsets 0, 12 and 12 and a total of 20, since each is rounded up to 4. A size of 0 or less
    // takes no room.
    for (int slot = 0; slot < kStageRecordSlots; ++slot)
    {
        offsets[slot] = total;
        if (r.sizes[slot] > 0)
            total += RoundUp4(uint64_t(r.sizes[slot]));
    }
    // Sized once for all slots. The blocks array keeps pointers into m_Scratch, and growing it
    // slot by slot could move the blocks read earlier.
    if (!inPlace)
        m_Scratch.resize(total);
    GpuProgram* programs[kShaderTypeCount] = {};
    const GpuProgramParameters* parameters[kShaderTypeCount] = {};
    const uint8_t* blocks[kShaderTypeCount] = {};
    for (int slot = 0; slot < kStageRecordSlots; ++slot)
    {
        const uint8_t* block =
            r.sizes[slot] > 0 ? static_cast<const uint8_t*>(ReadBlock(stream, uint32_t(r.sizes[slot]), inPlace,
                                                                     m_Scratch.data() + offsets[slot]))
                              : nullptr;
        // After the read on purpose: a slot the device has no use for must still have its block
        // consumed.
        if (slot == 0 || slot > kShaderTypeCount)
            continue;
        programs[slot - 1] = static_cast<GpuProgram*>(r.programs[slot]);
        parameters[slot - 1] = static_cast<const GpuProgramParameters*>(r.parameters[slot]);
        blocks[slot - 1] = block;
    }
    // The cast holds only for a threadable device. For any other the command has been consumed in
    // full and nothing is bound.
    if (m_Device->IsThreadable())
        static_cast<GfxThreadableDevice&>(*m_Device).SetShadersThreadable(programs, parameters, blocks);
    if (!inPlace)
        std::vector<uint8_t>().swap(m_Scratch);
}

// Reads a property block as header, entries and float values, and passes it to the device. An
// empty block is passed on as well; the call is left out only when an entry or value array that
// should be there could not be read.
void GfxDeviceWorker::MaterialProperties(CommandStreamBuffer& stream)
{
    const MaterialPropertiesHeader h = ReadRecord<MaterialPropertiesHeader>(stream, false);
    const size_t entryCount = h.entryCount > 0 ? size_t(h.entryCount) : 0;
    const size_t valueCount = h.valueCount > 0 ? size_t(h.valueCount) : 0;
    const size_t entryBytes = entryCount * sizeof(ShaderPropertyBlockEntry), valueBytes = valueCount * sizeof(float);
    const bool inPlace = CommandFitsInPlace(stream, MaterialPropertiesBytes(entryCount, valueCount));
    // The client sends no block past 32-bit sizes: of one nothing is read.
    const bool readable = entryBytes <= UINT32_MAX && valueBytes <= UINT32_MAX;
    // One buffer takes both arrays, the values starting at entryBytes. It gets its full size
    // before the first read, since growing it later could move the entries already read.
    if (!inPlace && readable)
        m_Scratch.resize(entryBytes + valueBytes);
    const void* entries = entryCount != 0 && readable
                              ? ReadBlock(stream, uint32_t(entryBytes), inPlace, m_Scratch.data())
                              : nullptr;
    const void* values = valueCount != 0 && readable
                             ? ReadBlock(stream, uint32_t(valueBytes), inPlace, m_Scratch.data() + entryBytes)
                             : nullptr;
    if ((entryCount == 0 || entries != nullptr) && (valueCount == 0 || values != nullptr))
    {
        // A block over the entries where they are and a copy of the values.
        const ShaderPropertyBlock block(static_cast<const ShaderPropertyBlockEntry*>(entries), entryCount,
                                        static_cast<const float*>(values), valueCount);
        m_Device->SetMaterialProperties(block);
    }
    if (!inPlace)
        std::vector<uint8_t>().swap(m_Scratch);
}

// Runs one command, and goes on by itself as long as they are small state commands whose next id
// is already there. Callers must not count on one command per call. A case added to the loop must
// not push or pop a list or set m_Quit, because those are looked at only between calls.
void GfxDeviceWorker::RunCommand(CommandStreamBuffer& stream)
{
    // Every command starts an item: what the ones before it left is copied
    // out or done with.
    stream.MarkConsumed();
    uint32_t command = Read<uint32_t>(stream);
    GfxDevice& device = *m_Device;
    // The small state commands of every draw run here, in a frame of their
    // own, back to back while the next id is known to be there and no
    // publish is due (RunLoop's checks would change nothing in between); the
    // others in RunOtherCommand, whose frame holds the large records.
    for (;;)
    {
        switch (command)
        {
        case kSetBlendState:
        {
            // The padding, the record and the reference in one run when they
            // are known to be there (the writer's run, or its fields one by
            // one: the same bytes either way).
            const uint32_t pad = (0u - stream.GetReadOffset()) & 7;
            // The padding brings the read offset up to a multiple of 8: at offset 20 it is 4, at
            // 24 it is 0. Then come 8 bytes of pointer and 4 of float, hence the run of pad + 12.
            // The copies avoid any demand on the alignment of the run itself.
            ClientBlendState* r;
            float alphaRef;
            if (const uint8_t* run = stream.TryGetReadRun(pad + 12))
            {
                std::memcpy(&r, run + pad, 8);
                std::memcpy(&alphaRef, run + pad + 8, 4);
            }
            else
            {
                r = ReadAligned<ClientBlendState*>(stream);
                alphaRef = Read<float>(stream);
            }
            device.SetBlendState(RealOf(r), alphaRef);
            break;
        }
        // The stream carries the client's record, not the device's own state. The real one was put
        // into that record by the kCreateDepthState that ran earlier in the stream; the other
        // state commands work the same way.
        case kSetDepthState: device.SetDepthState(RealOf(ReadAligned<ClientDepthState*>(stream))); break;
        case kSetStencilState:
        {
            auto* r = ReadAligned<ClientStencilState*>(stream);
            const int32_t ref = Read<int32_t>(stream);
            device.SetStencilState(RealOf(r), ref);
            break;
        }
        case kSetRasterState: device.SetRasterState(RealOf(ReadAligned<ClientRasterState*>(stream))); break;
        // The device gets a reference into the stream, which holds only until the MarkConsumed
        // below. The device call is finished by then.
        case kSetWorldMatrix: device.SetWorldMatrix(ReadMatrix(stream)); break;
        case kSetViewMatrix: device.SetViewMatrix(ReadMatrix(stream)); break;
        case kSetProjectionMatrix: device.SetProjectionMatrix(ReadMatrix(stream)); break;
        default:
            // The command may have switched streams or set m_Quit, so control goes back to the
            // caller, which looks at both again before the next command.
            RunOtherCommand(command, stream);
            __atomic_store_n(&s_LastCommand, static_cast<int>(command), __ATOMIC_RELAXED);
            return;
        }
        __atomic_store_n(&s_LastCommand, static_cast<int>(command), __ATOMIC_RELAXED);
        // Leaves the series when read room is due to be handed back, which RunLoop does on its
        // next turn. A list stream has no writer waiting for room, so it is not tested.
        if (&stream == m_MainStream && stream.GetReadCount() - m_PublishedCount >= m_PublishInterval)
            return;
        // The next id, taken in place when it is known to be there.
        stream.MarkConsumed();
        // This does not wait. When the next id is not known to be there, the function returns, and
        // the waiting is left to the ordinary read at the start of the next call.
        const uint8_t* next = stream.TryGetReadRun(4);
        if (next == nullptr)
            return;
        std::memcpy(&command, next, 4);
    }
}

// Handles the commands outside the state series, one per call. The operand reads follow the
// written order, and a command that names a client record finds the real object in it only because
// the creating command ran earlier in the same order. Commands a caller waits for signal
// m_ReplySemaphore once, after their results are stored; a signal too many or too few would put
// later waiters out of step.
void GfxDeviceWorker::RunOtherCommand(uint32_t command, CommandStreamBuffer& stream)
{
    GfxDevice& device = *m_Device;
    switch (command)
    {
    case kInvalidateState: device.InvalidateState(); break;
    case kSetIntegerSetting: device.SetDeviceIntSetting(Read<int32_t>(stream)); break;
    case kClear:
    {
        const ClearRecord r = ReadRecord<ClearRecord>(stream, false);
        device.Clear(r.clearFlags, ColorRGBAf(r.color[0], r.color[1], r.color[2], r.color[3]), r.depth, r.stencil);
        break;
    }
    case kSetUserFrontFaceFlip: device.SetUserBackfaceMode(Read<int32_t>(stream) != 0); break;
    case kSetForcedCullMode: device.SetForceCullMode(static_cast<CullMode>(Read<int32_t>(stream))); break;
    case kSetInvertProjectionMatrix: device.SetInvertProjectionMatrix(Read<int32_t>(stream) != 0); break;
    case kCreateBlendState:
    {
        // The client allocated the record and may put its pointer into further commands at once,
        // without waiting: they run after this one and so find real filled in.
        auto* r = ReadAligned<ClientBlendState*>(stream);
        r->real = device.CreateBlendState(r->sourceState);
        break;
    }
    case kCreateDepthState:
    {
        auto* r = ReadAligned<ClientDepthState*>(stream);
        r->real = device.CreateDepthState(r->sourceState);
        break;
    }
    case kCreateStencilState:
    {
        auto* r = ReadAligned<ClientStencilState*>(stream);
        r->real = device.CreateStencilState(r->sourceState);
        break;
    }
    case kCreateRasterState:
    {
        auto* r = ReadAligned<ClientRasterState*>(stream);
        r->real = device.CreateRasterState(r->sourceState);
        break;
    }
    case kSetFadeLevel: device.SetLODFade(Read<float>(stream)); break;
    case kSetColor:
    {
        const Vector4f c = ReadRecord<Vector4f>(stream, false);
        device.SetColor(ColorRGBAf(c.x, c.y, c.z, c.w));
        break;
    }
    case kSetViewport: device.SetViewport(ReadRecord<RectInt>(stream, false)); break;
    case kSetScissorRect: device.SetScissorRect(ReadRecord<RectInt>(stream, false)); break;
    case kDisableScissor: device.DisableScissor(); break;
    case kSetTexture:
    {
        const TextureRecord r = ReadRecord<TextureRecord>(stream, true);
        device.SetTexture(static_cast<ShaderType>(r.shaderStage), r.unit, r.samplerUnit, TextureID{static_cast<uint32_t>(r.textureId)},
                          static_cast<TextureDimension>(r.dimension), r.mipBias);
        break;
    }
    case kDisableLights: device.DisableLights(Read<int32_t>(stream)); break;
    case kSetLight:
    {
        const int32_t index = Read<int32_t>(stream);
        const GfxVertexLight light = ReadRecord<GfxVertexLight>(stream, false);
        device.SetLight(index, light);
        break;
    }
    case kSetAmbient:
    {
        const Vector4f c = ReadRecord<Vector4f>(stream, false);
        device.SetAmbient(ColorRGBAf(c.x, c.y, c.z, c.w));
        break;
    }
    case kSetFog: device.EnableFog(ReadRecord<GfxFogParams>(stream, false)); break;
    case kDisableFog: device.DisableFog(); break;
    // Released in stream order, and so after the commands written before this one that may still
    // read the shared object.
    case kReleaseSharedObject: device.ReleaseSharedMeshData(ReadAligned<ThreadSharedObject*>(stream)); break;
    case kReleaseSharedObjectAlt: device.ReleaseSharedTextureData(ReadAligned<ThreadSharedObject*>(stream)); break;
    case kCreateRenderColorSurface:
    case kCreateRenderDepthSurface:
    {
        // Two separate items: the client's record pointer, then a surface record that is aligned
        // to 8 again. Both kinds of surface share the record layout; r.depth goes to the color
        // call only.
        auto* record = ReadAligned<ClientRenderSurface*>(stream);
        const SurfaceRecord r = ReadRecord<SurfaceRecord>(stream, true);
        record->real = command == kCreateRenderColorSurface
                           ? device.CreateRenderColorSurface(TextureID{static_cast<uint32_t>(r.textureId)}, r.width, r.height, r.samples,
                                                             r.depth, static_cast<TextureDimension>(r.dimension),
                                                             r.format, r.flags)
                           : device.CreateRenderDepthSurface(TextureID{static_cast<uint32_t>(r.textureId)}, r.width, r.height, r.samples,
                                                             static_cast<TextureDimension>(r.dimension), r.format,
                                                             r.flags);
        break;
    }
    case kDestroyRenderSurface:
    {
        // Frees the client's record as well as the real surface, if one was made. This must
        // therefore be the last command to name the record, and the client may not use the pointer
        // once it has written it. The delete commands for buffers follow the same rule.
        auto* record = ReadAligned<ClientRenderSurface*>(stream);
        if (record->real != nullptr)
            device.DestroyRenderSurface(record->real);
        ORVEX_DELETE(record, kMemGfxThread);
        break;
    }
    case kDiscardSurfaceContents:
    {
        auto* record = ReadAligned<ClientRenderSurface*>(stream);
        device.DiscardContents(record->real);
        break;
    }
    case kSetRenderTargets:
    {
        // The surface fields arrive holding client records and are replaced in this local copy by
        // the real surfaces before the device sees them.
        RenderTargetSetup setup = ReadRecord<RenderTargetSetup>(stream, true);
        // A missing record, or one without a real surface, is the back buffer.
        for (RenderSurfaceBase*& color : setup.color)
        {
            RenderSurfaceBase* real = RealOf(static_cast<ClientRenderSurface*>(color));
            color = real != nullptr ? real : (color != nullptr ? device.GetBackBufferColorSurface() : nullptr);
        }
        // The loop above leaves an empty color slot empty. Only the first slot is filled with the
        // back buffer then, and only if the setup has colors at all: with two slots, both empty,
        // the first becomes the back buffer and the second stays null.
        if (setup.colorCount > 0 && setup.color[0] == nullptr)
            setup.color[0] = device.GetBackBufferColorSurface();
        RenderSurfaceBase* depth = RealOf(static_cast<ClientRenderSurface*>(setup.depth));
        setup.depth = depth != nullptr ? depth : device.GetBackBufferDepthSurface();
        device.SetRenderTargets(setup);
        break;
    }
    case kUploadTexture2D:
    {
        const Upload2DRecord r = ReadRecord<Upload2DRecord>(stream, true);
        // Bit 0 of byPointer tells that the stream holds the address of the pixels and not the
        // pixels. In that case they must stay in memory until this command has run.
        const void* data = ReadBufferData(stream, static_cast<uint32_t>(r.dataSize), (r.byPointer & 1) != 0);
        device.UploadTexture2D(TextureID{static_cast<uint32_t>(r.textureId)}, static_cast<TextureDimension>(r.dimension),
                               static_cast<const uint8_t*>(data), static_cast<uint32_t>(r.dataSize), r.width,
                               r.height, r.format, static_cast<int>(r.flagsLow), r.flagsHigh,
                               static_cast<int>(r.extraLow), static_cast<TextureColorSpace>(r.extraHigh));
        // Only now, after the upload: data may point into the stream, and released room can be
        // overwritten by the writer.
        stream.ReleaseReadData();
        // A large upload does not keep its copy.
        std::vector<uint8_t>().swap(m_Scratch);
        break;
    }
    // The id travels as a 64-bit integer at a multiple of 8, of which the low 32 bits are kept.
    // Reading just 4 bytes would leave the reader in the middle of the operand.
    case kDeleteTexture: device.DeleteTexture(TextureID{static_cast<uint32_t>(ReadAligned<int64_t>(stream))}); break;
    case kBeginFrame: device.BeginFrame(); break;
    case kEndFrame: device.EndFrame(); break;
    case kPresentFrame:
    {
        const PresentHeader header = ReadRecord<PresentHeader>(stream, false);
        if (header.hasParams)
            stream.GetReadDataPointer(36);  // no device here takes present parameters
        device.PresentFrame();
        // Published before the signal, so a client woken by it sees this frame.
        __atomic_store_n(&m_PresentedFrame, header.presentCount, __ATOMIC_SEQ_CST);
        // The semaphore is signalled only when bit 0 asks for it, while m_PresentedFrame is stored
        // for every frame.
        if (header.noPresentPending & 1)
            Signal(m_PresentSemaphore);
        break;
    }
    case kFinishRendering:
        device.FinishRendering();
        Signal(m_ReplySemaphore);
        break;
    case kInsertCPUFence:
        // The room goes back first, then the counter goes up by one, and the signal comes last.
        // WaitOnCPUFence tests the counter again when it wakes, so signalling before the increment
        // could send it back to sleep with no further signal to come.
        stream.ReleaseReadData();
        __atomic_add_fetch(&m_FenceCounter, 1, __ATOMIC_SEQ_CST);
        Signal(m_FenceSemaphore);
        break;
    case kResetFrameStats: device.ResetFrameStats(); break;
    case kBeginFrameStats:
        device.BeginFrameStats();
        // Starts the measure of waiting time that kEndFrameStats takes off the total. Without the
        // reset, waits from before this frame would be taken off too.
        m_MainStream->ResetReaderWaitTime();
        break;
    case kEndFrameStats:
        // Time spent waiting for commands is not the device's.
        device.EndFrameStats();
        device.GetFrameStats().timerTotal -= static_cast<float>(m_MainStream->GetReaderWaitTime());
        break;
    case kSaveStats: device.SaveStats(); break;
    case kRestoreStats: device.RestoreStats(); break;
    case kSynchronizeStats:
    {
        // Copied out under the leaf lock; the device is not called inside it.
        const GfxDeviceStats stats = device.GetFrameStats();
        MutexLock lock(m_StatsMutex);
        m_StatsCopy = stats;
        break;
    }
    case kSetDepthBiasSettings:
    {
        // Read in statements of their own: C++ does not fix the order in which call arguments are
        // evaluated, so two reads inside one argument list could be swapped. The same goes for the
        // other cases that read several operands.
        const float bias = Read<float>(stream);
        const float slope = Read<float>(stream);
        device.SetUserDepthBias(bias, slope);
        break;
    }
    case kQuit:
        // Read by RunLoop on the same thread once this command has returned. The signal tells the
        // sender that the commands before it are done, not that the thread has ended; the
        // destructor waits for that.
        m_Quit = true;
        Signal(m_ReplySemaphore);
        break;
    case kCreateIndexBuffer: ReadAligned<ThreadedIndexBuffer*>(stream)->real = device.CreateIndexBuffer(); break;
    case kCreateVertexBuffer: ReadAligned<ThreadedVertexBuffer*>(stream)->real = device.CreateVertexBuffer(); break;
    case kUpdateIndexBuffer:
    case kUpdateVertexBuffer:
    {
        const BufferUpdateRecord r = ReadRecord<BufferUpdateRecord>(stream, true);
        // Without hasData no payload follows the record. The device then still gets the size, with
        // a null pointer.
        const void* data = r.hasData ? ReadBufferData(stream, static_cast<uint32_t>(r.size), (r.flags & 1) != 0)
                                     : nullptr;
        if (command == kUpdateIndexBuffer)
            device.UpdateIndexBuffer(RealOf(static_cast<ThreadedIndexBuffer*>(r.clientBuffer)), r.usage, r.mode,
                                     static_cast<size_t>(r.size), data);
        else
            device.UpdateVertexBuffer(RealOf(static_cast<ThreadedVertexBuffer*>(r.clientBuffer)), r.usage, r.mode,
                                      static_cast<size_t>(r.size), data);
        stream.ReleaseReadData();
        break;
    }
    case kEndIndexBufferWrite: PartialWrite(stream, false); break;
    case kEndVertexBufferWrite: PartialWrite(stream, true); break;
    case kDeleteIndexBuffer:
    {
        auto* record = ReadAligned<ThreadedIndexBuffer*>(stream);
        if (record->real != nullptr)
            device.DeleteIndexBuffer(record->real);
        ORVEX_DELETE(record, kMemGfxThread);
        break;
    }
    case kDeleteVertexBuffer:
    {
        auto* record = ReadAligned<ThreadedVertexBuffer*>(stream);
        if (record->real != nullptr)
            device.DeleteVertexBuffer(record->real);
        ORVEX_DELETE(record, kMemGfxThread);
        break;
    }
    case kDrawBuffers: DrawBuffers(stream); break;
    case kReleaseThreadOwnership:
        // Named from the client's side: when the client releases the device, the worker takes it.
        // The flag is set only once the context is current here, and the reply comes after both,
        // so a woken client finds the exchange complete.
        device.AcquireThreadOwnership();
        __atomic_store_n(&m_OwnsDevice, 1, __ATOMIC_RELEASE);
        Signal(m_ReplySemaphore);
        break;
    case kAcquireThreadOwnership:
        // The reverse: the worker lets go of the context before it replies, so that the client can
        // make it current as soon as it wakes.
        device.ReleaseThreadOwnership();
        __atomic_store_n(&m_OwnsDevice, 0, __ATOMIC_RELEASE);
        Signal(m_ReplySemaphore);
        break;
    case kSetTextureName:
    case kSetBufferName:
    case kSetBufferNameAlt:
    {
        // The object field is a texture id for the first command and the address of a client
        // buffer for the other two, so it must be interpreted by command. The stream is released
        // after the call because the name may lie in it.
        const NameRecord r = ReadRecord<NameRecord>(stream, true);
        const char* name = ReadName(stream, r, m_Scratch);
        if (command == kSetTextureName)
            device.SetTextureName(TextureID{static_cast<uint32_t>(r.object)}, name);
        else if (command == kSetBufferName)
            device.SetVertexBufferName(RealOf(reinterpret_cast<ThreadedVertexBuffer*>(r.object)), name);
        else
            device.SetIndexBufferName(RealOf(reinterpret_cast<ThreadedIndexBuffer*>(r.object)), name);
        stream.ReleaseReadData();
        break;
    }
    case kSetPipelineFlag: device.SetSRGBWrite(Read<int32_t>(stream) != 0); break;
    case kSetModeFlag: device.SetWireframe(Read<int32_t>(stream) != 0); break;
    case kSetNegativeScaleFlip:
    {
        // Only bit 0 of the first of the four bytes counts; a missing slot means false.
        const uint8_t* slot = static_cast<const uint8_t*>(stream.GetReadDataPointer(4));
        device.SetBackfaceMode(slot != nullptr && (slot[0] & 1) != 0);
        break;
    }
    case kSetLightingFlags:
    {
        // Flags are in bytes 0 and 1 and a value is in byte 4. The rest of the 8 bytes is consumed
        // but not used.
        uint8_t slot[8] = {};
        if (const void* source = stream.GetReadDataPointer(8))
            std::memcpy(slot, source, 8);
        device.SetFFLighting(slot[0] != 0, slot[1] != 0, slot[4]);
        break;
    }
    case kSetScaleOffset: device.SetLightmapScaleOffset(ReadRecord<Vector4f>(stream, false)); break;
    case kResolveColorSurface:
    {
        auto* source = ReadAligned<ClientRenderSurface*>(stream);
        auto* destination = ReadAligned<ClientRenderSurface*>(stream);
        device.ResolveColorSurface(RealOf(source), RealOf(destination));
        break;
    }
    case kSetSurfaceParams:
    {
        auto* surface = ReadAligned<ClientRenderSurface*>(stream);
        // Both words are read before the surface is looked at, so that a surface without a real
        // one still leaves the reader at the next command.
        const uint32_t newFlags = Read<uint32_t>(stream);
        const uint32_t keepMask = Read<uint32_t>(stream);
        if (RenderSurfaceBase* real = RealOf(surface))
            device.SetSurfaceFlags(real, newFlags, keepMask);
        break;
    }
    case kCallDisplayList:
    {
        auto* list = ReadAligned<ThreadedDisplayList*>(stream);
        if (list == nullptr)
            break;
        // The patches follow the pointer in the calling stream and have to be in the list before
        // its data is played. Here the calling stream is still the current one.
        list->ApplyPatchesFromStream(stream);
        stream.ReleaseReadData();
        // The call written from a recording holds no reference for this
        // replay (the recording's belongs to the outer list): take one.
        if (m_Depth > 0)
            list->AddRef();
        // Only switches the stream. The list's commands are run by the loop that called
        // RunCommand, which finds the new m_CurrentStream on its next turn. The reference handed
        // over here is dropped when the list returns.
        PushDisplayList(list);
        break;
    }
    case kReturnFromDisplayList: PopDisplayList(); break;
    case kDynamicChunk: DynamicChunk(stream); break;
    case kDynamicDraw:
    {
        const DynamicDrawRecord r = ReadRecord<DynamicDrawRecord>(stream, true);
        ChannelAssignments channels;
        std::memcpy(&channels, r.channels, sizeof(channels));
        // Draws what the last committed kDynamicChunk put into the dynamic buffer, so a chunk has
        // to come before it in the stream. The vertex data is not carried again.
        if (DynamicVBO* vbo = device.GetDynamicVBO())
            vbo->DrawLastChunk(channels, RealOf(static_cast<ThreadedVertexDeclaration*>(r.declaration)));
        break;
    }
    case kCreateVertexDeclaration:
    {
        auto* record = ReadAligned<ThreadedVertexDeclaration*>(stream);
        ChannelInfo layout[kVertexChannelCount];
        if (const void* source = stream.GetReadDataPointer(sizeof(layout)))
            std::memcpy(layout, source, sizeof(layout));
        record->real = device.GetVertexDeclaration(layout);
        break;
    }
    case kSetTextureParams:
    {
        const TextureParamsRecord r = ReadRecord<TextureParamsRecord>(stream, true);
        device.SetTextureParams(TextureID{static_cast<uint32_t>(r.textureId)}, static_cast<TextureDimension>(r.dimension),
                                static_cast<TextureFilterMode>(r.filter), static_cast<TextureWrapMode>(r.wrap),
                                r.anisoLevel, r.hasMipMap != 0, static_cast<TextureColorSpace>(r.colorSpace));
        break;
    }
    case kCreateGpuProgram:
    {
        // The text, the output object and the result cell are memory of the sender, used here from
        // the worker. They have to stay alive until the reply is signalled.
        const ProgramRecord r = ReadRecord<ProgramRecord>(stream, true);
        GpuProgram* program = device.CreateGpuProgram(r.text, *static_cast<CreateGpuProgramOutput*>(r.output));
        *static_cast<GpuProgram**>(r.resultCell) = program;
        // A full barrier, so that the stored program and the output are visible before the signal
        // lets the sender read them.
        __sync_synchronize();
        Signal(m_ReplySemaphore);
        break;
    }
    case kDestroySubProgram:
    {
        auto* subProgram = ReadAligned<Prismel::SubProgram*>(stream);
        device.DestroySubProgram(subProgram);
        break;
    }
    case kCreateConstantBuffer:
    {
        const int32_t nameId = Read<int32_t>(stream);
        const int32_t size = Read<int32_t>(stream);
        device.RegisterConstantBuffer(nameId, size);
        break;
    }
    case kSetMaterial:
    {
        // 68 bytes: four colors of 4 floats each, then a single float as m[16]. All are zero if
        // the data ran out.
        float m[17] = {};
        if (const void* source = stream.GetReadDataPointer(sizeof(m)))
            std::memcpy(m, source, sizeof(m));
        device.SetMaterial(ColorRGBAf(m[0], m[1], m[2], m[3]), ColorRGBAf(m[4], m[5], m[6], m[7]),
                           ColorRGBAf(m[8], m[9], m[10], m[11]), ColorRGBAf(m[12], m[13], m[14], m[15]), m[16]);
        break;
    }
    case kUploadTextureSubData2D:
    {
        const SubUploadRecord r = ReadRecord<SubUploadRecord>(stream, true);
        const uint32_t size = r.dataSize > 0 ? static_cast<uint32_t>(r.dataSize) : 0;
        const void* data = ReadBufferData(stream, size, false);
        device.UploadTextureSubData2D(TextureID{static_cast<uint32_t>(r.textureId)}, static_cast<const uint8_t*>(data),
                                      size, r.mipLevel, r.x, r.y, r.width, r.height, r.format,
                                      static_cast<TextureColorSpace>(r.colorSpace));
        stream.ReleaseReadData();
        std::vector<uint8_t>().swap(m_Scratch);
        break;
    }
    case kUploadTextureCube:
    {
        const CubeUploadRecord r = ReadRecord<CubeUploadRecord>(stream, true);
        const uint32_t size = r.dataSize > 0 ? static_cast<uint32_t>(r.dataSize) : 0;
        const void* data = ReadBufferData(stream, size, (r.byPointer & 1) != 0);
        device.UploadTextureCube(TextureID{static_cast<uint32_t>(r.textureId)}, static_cast<const uint8_t*>(data), size,
                                 r.faceDataSize > 0 ? static_cast<size_t>(r.faceDataSize) : 0, r.size, r.format,
                                 r.mipCount, r.uploadFlags, static_cast<TextureColorSpace>(r.colorSpace));
        stream.ReleaseReadData();
        std::vector<uint8_t>().swap(m_Scratch);
        break;
    }
    case kUploadTexture3D:
    {
        const Upload3DRecord r = ReadRecord<Upload3DRecord>(stream, true);
        const uint32_t size = r.dataSize > 0 ? static_cast<uint32_t>(r.dataSize) : 0;
        const void* data = ReadBufferData(stream, size, (r.byPointer & 1) != 0);
        device.UploadTexture3D(TextureID{static_cast<uint32_t>(r.textureId)}, static_cast<const uint8_t*>(data), size,
                               r.width, r.height, r.depth, r.format, r.mipCount, r.uploadFlags);
        stream.ReleaseReadData();
        std::vector<uint8_t>().swap(m_Scratch);
        break;
    }
    case kGetTextureInfo:
    {
        const QueryRecord r = ReadRecord<QueryRecord>(stream, true);
        const GfxDeviceQueryResult result =
            device.QueryDeviceResult(r.target, r.args[0], r.args[1], r.args[2], r.args[3], r.args[4]);
        *static_cast<GfxDeviceQueryResult*>(r.resultCell) = result;
        // Signalled after the result is stored, since the cell belongs to the waiting thread and
        // may be gone as soon as it wakes. The pixel readback cases below keep the same order.
        Signal(m_ReplySemaphore);
        break;
    }
    case kHandleInvalidState:
    {
        auto* result = ReadAligned<uint8_t*>(stream);
        const bool valid = device.HandleInvalidState();
        // The sender may pass no place for the result, but the reply is signalled all the same.
        if (result != nullptr)
            *result = valid ? 1 : 0;
        Signal(m_ReplySemaphore);
        break;
    }
    case kReadPixels:
    {
        const ReadPixelsRecord r = ReadRecord<ReadPixelsRecord>(stream, true);
        const bool done = device.CaptureScreenshot(r.left, r.bottom, r.width, r.height, static_cast<uint8_t*>(r.rgba));
        *static_cast<uint8_t*>(r.resultByte) = done ? 1 : 0;
        Signal(m_ReplySemaphore);
        break;
    }
    case kReadbackSurface:
    {
        const ReadbackRecord r = ReadRecord<ReadbackRecord>(stream, true);
        const bool done = device.ReadbackImage(*static_cast<ImageRef*>(r.image), r.left, r.bottom, r.width, r.height,
                                               r.destX, r.destY);
        *static_cast<uint8_t*>(r.resultByte) = done ? 1 : 0;
        Signal(m_ReplySemaphore);
        break;
    }
    case kCopyTargetToSurface:
    {
        const GrabRecord r = ReadRecord<GrabRecord>(stream, true);
        device.GrabIntoRenderTexture(RealOf(static_cast<ClientRenderSurface*>(r.color)),
                                     RealOf(static_cast<ClientRenderSurface*>(r.depth)), r.x, r.y, r.width, r.height);
        break;
    }
    // The three commands carry the same 12 bytes, so they share the read and differ only in the
    // device call.
    case kImmediateVertex:
    case kImmediateNormal:
    case kImmediateTexCoordAll:
    {
        float v[3] = {};
        if (const void* source = stream.GetReadDataPointer(sizeof(v)))
            std::memcpy(v, source, sizeof(v));
        if (command == kImmediateVertex)
            device.ImmediateVertex(v[0], v[1], v[2]);
        else if (command == kImmediateNormal)
            device.ImmediateNormal(v[0], v[1], v[2]);
        else
            device.ImmediateTexCoordAll(v[0], v[1], v[2]);
        break;
    }
    case kImmediateColor:
    {
        const Vector4f c = ReadRecord<Vector4f>(stream, false);
        device.ImmediateColor(c.x, c.y, c.z, c.w);
        break;
    }
    case kImmediateTexCoord:
    {
        const int32_t unit = Read<int32_t>(stream);
        float v[3] = {};
        if (const void* source = stream.GetReadDataPointer(sizeof(v)))
            std::memcpy(v, source, sizeof(v));
        device.ImmediateTexCoord(unit, v[0], v[1], v[2]);
        break;
    }
    case kImmediateBegin:
    {
        const ImmediateBeginRecord r = ReadRecord<ImmediateBeginRecord>(stream, false);
        ChannelAssignments channels;
        // The 36 bytes of layout follow only when bit 0 is set. Reading them without it would
        // swallow the commands behind; the device gets a null pointer then instead of the
        // assignments.
        if (r.hasLayout & 1)
        {
            uint8_t layout[36] = {};
            if (const void* source = stream.GetReadDataPointer(sizeof(layout)))
                std::memcpy(layout, source, sizeof(layout));
            std::memcpy(&channels, layout, sizeof(channels));
        }
        device.ImmediateBegin(r.topology, (r.hasLayout & 1) ? &channels : nullptr);
        break;
    }
    case kImmediateEnd: device.ImmediateEnd(); break;
    case kSetComputeBufferData:
    {
        const int64_t id = ReadAligned<int64_t>(stream);
        const int64_t size = ReadAligned<int64_t>(stream);
        // A size of 0 or less, or one past 32 bits, counts as no data: 5000000000 gives 0 bytes
        // and not the truncated 705032704.
        const uint32_t bytes = size > 0 && size <= int64_t(UINT32_MAX) ? static_cast<uint32_t>(size) : 0;
        m_Scratch.resize(bytes);
        stream.ReadData(bytes != 0 ? m_Scratch.data() : nullptr, bytes, 4, kStreamPieceSize);
        device.SetComputeBufferData(ComputeBufferID{static_cast<uint32_t>(id)}, m_Scratch.data(), bytes);
        std::vector<uint8_t>().swap(m_Scratch);
        break;
    }
    case kGetComputeBufferData:
    {
        const int64_t id = ReadAligned<int64_t>(stream);
        const int64_t size = ReadAligned<int64_t>(stream);
        // The device writes straight into the sender's memory, which must last until the signal
        // below.
        void* destination = ReadAligned<void*>(stream);
        device.GetComputeBufferData(ComputeBufferID{static_cast<uint32_t>(id)}, destination, static_cast<size_t>(size));
        Signal(m_ReplySemaphore);
        break;
    }
    case kCopyComputeBufferCount:
    {
        const int64_t source = ReadAligned<int64_t>(stream);
        const int64_t destination = ReadAligned<int64_t>(stream);
        const uint32_t offset = Read<uint32_t>(stream);
        device.CopyComputeBufferCount(ComputeBufferID{static_cast<uint32_t>(source)},
                                      ComputeBufferID{static_cast<uint32_t>(destination)}, offset);
        break;
    }
    case kSetRandomWriteTargetTexture:
    case kSetRandomWriteTargetBuffer:
    {
        const int32_t index = Read<int32_t>(stream);
        // The index takes 4 bytes and the id starts at a multiple of 8, so there may be padding
        // between them: an index at offset 8 puts the id at 16, one at offset 4 puts it at 8.
        const uint32_t id = static_cast<uint32_t>(ReadAligned<int64_t>(stream));
        if (command == kSetRandomWriteTargetTexture)
            device.SetRandomWriteTargetTexture(index, TextureID{id});
        else
            device.SetRandomWriteTargetBuffer(index, ComputeBufferID{id});
        break;
    }
    case kClearRandomWriteTargets: device.ClearRandomWriteTargets(); break;
    case kCreateComputeProgram:
    {
        auto* cell = ReadAligned<ComputeProgramCell*>(stream);
        const int64_t size = ReadAligned<int64_t>(stream);
        const uint32_t bytes = size > 0 && size <= int64_t(UINT32_MAX) ? static_cast<uint32_t>(size) : 0;
        m_Scratch.resize(bytes);
        stream.ReadData(bytes != 0 ? m_Scratch.data() : nullptr, bytes, 4, kStreamPieceSize);
        // The program code is in m_Scratch, which is given back right after this, so the pointer
        // is good for the length of the call only.
        cell->real = device.CreateComputeProgram(m_Scratch.data(), bytes);
        std::vector<uint8_t>().swap(m_Scratch);
        break;
    }
    case kDestroyComputeProgram:
    {
        auto* cell = ReadAligned<ComputeProgramCell*>(stream);
        if (cell->real != nullptr)
            device.DestroyComputeProgram(cell->real);
        ORVEX_DELETE(cell, kMemGfxThread);
        break;
    }
    case kCreateComputeBuffer:
    {
        const int64_t id = ReadAligned<int64_t>(stream);
        const int64_t count = ReadAligned<int64_t>(stream);
        const int64_t stride = ReadAligned<int64_t>(stream);
        const uint32_t flags = Read<uint32_t>(stream);
        device.CreateComputeBuffer(ComputeBufferID{static_cast<uint32_t>(id)}, static_cast<size_t>(count),
                                   static_cast<size_t>(stride), flags);
        break;
    }
    case kDestroyComputeBuffer:
        device.DestroyComputeBuffer(ComputeBufferID{static_cast<uint32_t>(ReadAligned<int64_t>(stream))});
        break;
    case kSetComputeProgramFlag: device.PrepareComputeProgram(RealOf(ReadAligned<ComputeProgramCell*>(stream))); break;
    case kDispatchComputeProgram:
    {
        auto* cell = ReadAligned<ComputeProgramCell*>(stream);
        const uint32_t x = Read<uint32_t>(stream);
        const uint32_t y = Read<uint32_t>(stream);
        const uint32_t z = Read<uint32_t>(stream);
        device.DispatchComputeProgram(RealOf(cell), x, y, z);
        break;
    }
    case kDrawWithoutVertexData:
    {
        const int32_t topology = Read<int32_t>(stream);
        const int32_t vertexCount = Read<int32_t>(stream);
        const int32_t instanceCount = Read<int32_t>(stream);
        device.DrawNullGeometry(topology, vertexCount, instanceCount);
        break;
    }
    case kDrawWithoutVertexDataIndirect:
    {
        const int32_t topology = Read<int32_t>(stream);
        const uint32_t id = static_cast<uint32_t>(ReadAligned<int64_t>(stream));
        const uint32_t offset = Read<uint32_t>(stream);
        device.DrawNullGeometryIndirect(topology, ComputeBufferID{id}, offset);
        break;
    }
    case kCreateTextureCombiners:
    {
        auto* record = ReadAligned<ClientTextureCombiners*>(stream);
        const CombinersCreateRecord r = ReadRecord<CombinersCreateRecord>(stream, false);
        // The sheet the caller resolved the stages with stays on its thread.
        record->real = device.CreateTextureCombiners(record->stageCount, record->stages, nullptr,
                                                     r.hasVertexColorOrLighting != 0, r.usesAddSpecular != 0);
        break;
    }
    case kDeleteTextureCombiners:
    {
        auto* record = ReadAligned<ClientTextureCombiners*>(stream);
        device.DeleteTextureCombiners(record->real);
        DeleteClientTextureCombiners(record);
        break;
    }
    case kSetTextureCombiners:
    {
        auto* record = ReadAligned<ClientTextureCombiners*>(stream);
        // The count comes from the client's record and not from the stream, and decides how many
        // bytes are read next. It is held to 0 to 4; with 0, neither padding nor blocks are read.
        const int count = std::clamp<int>(record->stageCount, 0, 4);
        const uint8_t* block = nullptr;
        const uint8_t* constants = nullptr;
        if (count > 0)
        {
            // The two blocks start at a multiple of 16. For 3 stages the first has 96 bytes, the
            // bindings from 0 and the vectors from 48, and the second holds 48 bytes of constants.
            AlignRead(stream, 16);
            block = static_cast<const uint8_t*>(stream.GetReadDataPointer(uint32_t(count) * 32));
            constants = static_cast<const uint8_t*>(stream.GetReadDataPointer(uint32_t(count) * 16));
        }
        // All of it is consumed; only a made set is bound.
        if (record->real.object != nullptr && block != nullptr && constants != nullptr && device.IsThreadable())
            static_cast<GfxThreadableDevice&>(device).SetTextureCombinersThreadable(
                record->real, reinterpret_cast<const Prismel::TextureBindingRecord*>(block),
                reinterpret_cast<const Vector4f*>(block + count * 16), reinterpret_cast<const Vector4f*>(constants));
        break;
    }
    case kSetShadersMainThread: ShaderStages(stream); break;
    case kSetGpuProgramConstants: MaterialProperties(stream); break;
    case kIssuePluginEvent:
    {
        // The event's own device calls reach the client, which leaves the
        // real device's state to this bracket.
        const int32_t eventId = Read<int32_t>(stream);
        device.BeforePluginEvent();
        device.InsertCustomMarker(eventId);
        device.AfterPluginEvent();
        break;
    }
    case kSetActiveContext:
        device.SetActiveContext(reinterpret_cast<void*>(ReadAligned<int64_t>(stream)));
        Signal(m_ReplySemaphore);
        break;
    case kSelectStereoEye: device.SetStereoTarget(Read<int32_t>(stream)); break;
    case kNotifyVRDeviceA: device.NotifyVRDeviceA(Read<int32_t>(stream)); break;
    case kNotifyVRDeviceB: device.NotifyVRDeviceB(Read<int32_t>(stream)); break;
    case kNotifyVRDeviceC: device.NotifyVRDeviceC(Read<int32_t>(stream)); break;
    case kRegisterNativeTexture:
    {
        const NativeTextureRecord r = ReadRecord<NativeTextureRecord>(stream, true);
        device.RegisterNativeTexture(TextureID{static_cast<uint32_t>(r.textureId)}, r.nativeHandle);
        break;
    }
    case kUnregisterNativeTexture:
        device.UnregisterNativeTexture(TextureID{static_cast<uint32_t>(ReadAligned<int64_t>(stream))});
        break;
    case kSetRenderSurfaceName:
    case kSetGpuProgramName:
    {
        // The two kinds of object differ: a surface is named by its client record, while a program
        // is named by the real pointer, because kCreateGpuProgram handed that one back to the
        // sender.
        const NameRecord r = ReadRecord<NameRecord>(stream, true);
        const char* name = ReadName(stream, r, m_Scratch);
        if (command == kSetRenderSurfaceName)
            device.SetRenderSurfaceName(RealOf(reinterpret_cast<ClientRenderSurface*>(r.object)), name);
        else
            device.SetGpuProgramName(reinterpret_cast<GpuProgram*>(r.object), name);
        stream.ReleaseReadData();
        break;
    }
    case kCopyDepthToTexture:
    {
        auto* color = ReadAligned<ClientRenderSurface*>(stream);
        auto* depth = ReadAligned<ClientRenderSurface*>(stream);
        device.ResolveDepthIntoTexture(RealOf(color), RealOf(depth));
        break;
    }
    case kUploadTextureSubData:
    {
        const DeviceDataRecord r = ReadRecord<DeviceDataRecord>(stream, true);
        const uint32_t size = r.dataSize > 0 ? static_cast<uint32_t>(r.dataSize) : 0;
        // With a size of 0 nothing follows the record, so ReadBufferData is not called and the
        // device gets a null pointer.
        const void* data = size != 0 ? ReadBufferData(stream, size, false) : nullptr;
        device.SubmitDeviceData(data, size, static_cast<int>(r.a), r.b, r.c, r.d);
        stream.ReleaseReadData();
        std::vector<uint8_t>().swap(m_Scratch);
        break;
    }
    case kAddBatchStats:
    case kAddStaticBatchStats:
    {
        const int32_t a = Read<int32_t>(stream);
        const int32_t b = Read<int32_t>(stream);
        const int32_t c = Read<int32_t>(stream);
        if (command == kAddBatchStats)
            device.AddStaticBatchStats(a, b, c);
        else
            device.AddDynamicBatchStats(a, b, c);
        break;
    }
    case kIncrementBatchCount: device.AddSetPassCall(); break;
    case kBeginDynamicBatching:
    {
        const BatchBeginRecord r = ReadRecord<BatchBeginRecord>(stream, true);
        ChannelAssignments channels;
        std::memcpy(&channels, r.channels, sizeof(channels));
        device.BeginDynamicBatching(channels, r.channelMask, r.stride,
                                    RealOf(static_cast<ThreadedVertexDeclaration*>(r.declaration)),
                                    static_cast<uint32_t>(r.vertexCount), static_cast<uint32_t>(r.indexCount),
                                    r.topology);
        break;
    }
    case kAppendMeshToBatch:
    {
        // Only the matrix is carried in the command; vertices and indices are pointers to the
        // sender's memory, which must stay valid and unchanged until this has run.
        const BatchMeshRecord r = ReadRecord<BatchMeshRecord>(stream, true);
        device.DynamicBatchMesh(Matrix4x4f(r.matrix), r.vertexData, r.firstVertex, r.vertexCount, r.indices,
                                r.indexCount, r.flags);
        break;
    }
    case kEndDynamicBatching: device.EndDynamicBatching(Read<int32_t>(stream)); break;
    case kAppendSpriteListToBatch:
    {
        const uint32_t memberCount = Read<uint32_t>(stream);
        const uint32_t wordCount = Read<uint32_t>(stream);
        // One allocation holds memberCount pointers and behind them the 32-bit words; with 3
        // members and 8-byte pointers the words start at byte 24. It was handed over with the
        // command and is freed here, so the sender must not touch it again and the device has to
        // be done with it when the call returns.
        auto* block = static_cast<uint8_t*>(const_cast<void*>(ReadAligned<const void*>(stream)));
        device.DynamicBatchInstances(reinterpret_cast<const void* const*>(block), memberCount,
                                     reinterpret_cast<const uint32_t*>(block + size_t(memberCount) * sizeof(void*)),
                                     wordCount);
        ORVEX_FREE(kMemGfxThread, block);
        break;
    }
    case kAppendSpriteToBatch:
    {
        const BatchSpriteRecord r = ReadRecord<BatchSpriteRecord>(stream, true);
        const Matrix4x4f matrix(r.matrix);
        // The matrix is built in any case but passed on only when the record says it has one; null
        // tells the device that there is none.
        device.DynamicBatchSprite(r.hasMatrix != 0 ? &matrix : nullptr, r.vertices, r.vertexCount, r.indices,
                                  r.indexCount, r.flags);
        break;
    }
    case kCreateGPUSkinPoseBuffer:
    {
        auto* record = ReadAligned<ThreadedGPUSkinPoseBuffer*>(stream);
        record->real = device.CreateGPUSkinPoseBuffer();
        break;
    }
    case kDeleteGPUSkinPoseBuffer:
    {
        auto* record = ReadAligned<ThreadedGPUSkinPoseBuffer*>(stream);
        if (record->real != nullptr)
            device.DeleteGPUSkinPoseBuffer(record->real);
        ORVEX_DELETE(record, kMemGfxThread);
        break;
    }
    case kUpdateSkinPoseBuffer:
    {
        auto* record = ReadAligned<ThreadedGPUSkinPoseBuffer*>(stream);
        const int32_t count = Read<int32_t>(stream);
        // 64 bytes per matrix, computed in 64 bits: up to 33554431 matrices stay within the limit
        // tested next. A negative count becomes 0 bytes.
        const uint64_t bytes = count > 0 ? uint64_t(count) * sizeof(Matrix4x4f) : 0;
        if (bytes > INT32_MAX)
        {
            // The client never sends such a count: nothing more of it is read.
            ORVEX_LOG_ERROR("Skin pose data with an impossible size");
            break;
        }
        const void* data = ReadBufferData(stream, static_cast<uint32_t>(bytes), false);
        device.UpdateSkinPoseBuffer(record->real, static_cast<const Matrix4x4f*>(data), count > 0 ? count : 0);
        record->TakeRealRefusal();
        stream.ReleaseReadData();
        std::vector<uint8_t>().swap(m_Scratch);
        break;
    }
    case kRunGpuSkinning:
    {
        const SkinningRecord r = ReadRecord<SkinningRecord>(stream, true);
        GfxSkinningInfo info;
        // The buffers named in the record are the client's and are exchanged for the real ones.
        // Buffers created earlier in the stream have theirs by now, as commands run in order.
        info.source = {RealOf(static_cast<ThreadedVertexBuffer*>(r.sourceBuffer)), r.sourceStride};
        info.boneInfluences = RealOf(static_cast<ThreadedVertexBuffer*>(r.boneInfluences));
        info.destination = RealOf(static_cast<ThreadedVertexBuffer*>(r.destination));
        info.vertexCount = r.vertexCount;
        info.bonesPerVertex = r.bonesPerVertex;
        info.channelMask = r.channelMask;
        info.flush = r.flush != 0;
        auto* pose = static_cast<ThreadedGPUSkinPoseBuffer*>(r.poseBuffer);
        device.SkinOnGPU(info, RealOf(pose));
        if (pose != nullptr)
            pose->TakeRealRefusal();
        break;
    }
    case kCreateComputeConstantBuffers:
    case kDestroyComputeConstantBuffers:
    {
        const int32_t count = Read<int32_t>(stream);
        ComputeConstantBufferHandle* handles[kMaxComputeEntries] = {};
        const int used = std::clamp(count, 0, kMaxComputeEntries);
        // Every handle is consumed; beyond the array's 16 none is kept.
        for (int32_t i = 0; i < count; ++i)
        {
            auto* handle = ReadAligned<ComputeConstantBufferHandle*>(stream);
            if (i < used)
                handles[i] = handle;
        }
        void* real[kMaxComputeEntries] = {};
        if (command == kCreateComputeConstantBuffers)
        {
            // A null handle keeps its place with size 0, so that real[i] still belongs to
            // handles[i] when the results are stored back.
            uint32_t sizes[kMaxComputeEntries] = {};
            for (int i = 0; i < used; ++i)
                sizes[i] = handles[i] != nullptr ? static_cast<uint32_t>(handles[i]->size) : 0;
            device.CreateComputeConstantBuffers(unsigned(used), sizes, real);
            for (int i = 0; i < used; ++i)
                if (handles[i] != nullptr)
                    handles[i]->real = real[i];
            break;
        }
        for (int i = 0; i < used; ++i)
        {
            // The real buffer is taken out before the handle that holds it is deleted. The device
            // call below then works on the collected array alone.
            real[i] = RealOf(handles[i]);
            if (handles[i] != nullptr)
                ORVEX_DELETE(handles[i], kMemGfxThread);
        }
        device.DestroyComputeConstantBuffers(unsigned(used), real);
        break;
    }
    case kUpdateComputeConstantBuffers:
    {
        // The command has a count, a mask, one entry per buffer, and then a single data block from
        // which each entry takes its part by offset and size.
        const int32_t count = Read<int32_t>(stream);
        const uint32_t dirtyMask = Read<uint32_t>(stream);
        const int used = std::clamp(count, 0, kMaxComputeEntries);
        void* real[kMaxComputeEntries] = {};
        uint32_t sizes[kMaxComputeEntries] = {};
        uint32_t offsets[kMaxComputeEntries] = {};
        int bindPoints[kMaxComputeEntries] = {};
        for (int32_t i = 0; i < count; ++i)
        {
            auto* handle = ReadAligned<ComputeConstantBufferHandle*>(stream);
            const uint32_t size = Read<uint32_t>(stream);
            const uint32_t offset = Read<uint32_t>(stream);
            const int32_t bindPoint = Read<int32_t>(stream);
            // Entries beyond the arrays are read first and then dropped, so that the data size is
            // found behind the last of them.
            if (i >= used)
                continue;
            real[i] = RealOf(handle);
            sizes[i] = size;
            offsets[i] = offset;
            bindPoints[i] = bindPoint;
        }
        const int64_t dataSize = ReadAligned<int64_t>(stream);
        const uint32_t bytes = dataSize > 0 && dataSize <= int64_t(UINT32_MAX) ? static_cast<uint32_t>(dataSize) : 0;
        m_Scratch.resize(bytes);
        stream.ReadData(bytes != 0 ? m_Scratch.data() : nullptr, bytes, 4, kStreamPieceSize);
        // An entry reaching past the data block is not passed on.
        int kept = 0;
        // Moves the entries that pass to the front. With 64 bytes of data and entries at 0, 48 and
        // 32 of sizes 16, 32 and 16, the second would end at 80 and is dropped, and the third
        // moves to slot 1. Since kept is never above i, no entry is overwritten before it was
        // looked at. The sum is made in 64 bits so that it cannot wrap.
        for (int i = 0; i < used; ++i)
            if (uint64_t(offsets[i]) + sizes[i] <= bytes)
            {
                real[kept] = real[i];
                sizes[kept] = sizes[i];
                offsets[kept] = offsets[i];
                bindPoints[kept] = bindPoints[i];
                ++kept;
            }
        device.UpdateComputeConstantBuffers(unsigned(kept), real, dirtyMask, m_Scratch.data(), sizes, offsets,
                                            bindPoints);
        std::vector<uint8_t>().swap(m_Scratch);
        break;
    }
    case kUpdateComputeResources:
    {
        // Four lists follow one another, each with its own count in front: textures, samplers,
        // buffers and images. Textures and buffers are passed on; the other two are read only to
        // get past them.
        TextureID textures[kMaxComputeEntries] = {};
        int textureBindPoints[kMaxComputeEntries] = {};
        ComputeBufferID buffers[kMaxComputeEntries] = {};
        int bufferBindPoints[kMaxComputeEntries] = {};
        const int32_t textureCount = Read<int32_t>(stream);
        for (int32_t i = 0; i < textureCount; ++i)
        {
            const int64_t id = ReadAligned<int64_t>(stream);
            const int32_t bindPoint = Read<int32_t>(stream);
            // Belongs to the entry and is not used. With it an entry is 16 bytes, so the next
            // 64-bit id needs no padding.
            Read<int32_t>(stream);
            stream.MarkConsumed();  // each entry is copied out as it comes
            if (i < kMaxComputeEntries)
            {
                textures[i] = TextureID{static_cast<uint32_t>(id)};
                textureBindPoints[i] = bindPoint;
            }
        }
        const int32_t samplerCount = Read<int32_t>(stream);
        for (int32_t i = 0; i < samplerCount; ++i)
            Read<int32_t>(stream);
        // Marked as done so that a later read that has to wait can hand this room back to the
        // writer. A command with long lists then does not have to fit the ring as a whole.
        stream.MarkConsumed();
        const int32_t bufferCount = Read<int32_t>(stream);
        for (int32_t i = 0; i < bufferCount; ++i)
        {
            const int64_t id = ReadAligned<int64_t>(stream);
            const int32_t bindPoint = Read<int32_t>(stream);
            Read<int32_t>(stream);
            stream.MarkConsumed();
            if (i < kMaxComputeEntries)
            {
                buffers[i] = ComputeBufferID{static_cast<uint32_t>(id)};
                bufferBindPoints[i] = bindPoint;
            }
        }
        const int32_t imageCount = Read<int32_t>(stream);
        for (int32_t i = 0; i < imageCount; ++i)
        {
            // The fields of an image entry take 28 bytes, and the aligned read of the next entry
            // skips 4 more. Leaving one of the reads out would shift everything after it.
            ReadAligned<int64_t>(stream);
            ReadAligned<int64_t>(stream);
            Read<int32_t>(stream);
            Read<int32_t>(stream);
            Read<int32_t>(stream);
            stream.MarkConsumed();
        }
        // The counts may be larger than the arrays, because surplus entries were consumed above
        // without being stored. They are held to the array length here, and a negative count
        // becomes 0.
        device.UpdateComputeResources(unsigned(std::clamp(textureCount, 0, kMaxComputeEntries)), textures,
                                      textureBindPoints, unsigned(std::clamp(bufferCount, 0, kMaxComputeEntries)),
                                      buffers, bufferBindPoints);
        break;
    }
    case kSetAntiAliasedLines: Read<int32_t>(stream); break;  // no device here draws smoothed lines
    default:
        // s_LastCommand still holds the command before this one, as RunCommand stores the new id
        // only after this function returns. The log thus shows both the unknown id and the command
        // whose operands came just before it.
        ReportUnhandledCommand(__atomic_load_n(&s_LastCommand, __ATOMIC_RELAXED), static_cast<int>(command), stream);
        break;
    }
}
