// The threaded device's client: its threading mode, its ring and worker, the
// frame, fences and thread ownership, statistics, plug-in events, contexts,
// stereo and the VR device, and display lists. Its other operations are in
// the GfxDeviceClient*.cpp beside it, one concern each; they write by the
// forms of GfxDeviceClientWriting.h.
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClientWriting.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceWorker.h"
#include "Runtime/GfxDevice/threaded/ThreadedDynamicVBO.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Logging/LogAssert.h"

using namespace gfxcmd;
using namespace gfxclient;

namespace
{
// Atomic, so the mode can be read on one thread while another sets it. CreateClientGfxDevice sets
// it before it builds a client and puts it back to 0 when the worker fails to start.
std::atomic<int> g_ThreadingMode{0};

// The id and the matrix go in as two separate writes, so they need not lie in one run of the
// stream. When no room is handed out for the 64 bytes, the copy is skipped.
void WriteMatrix(CommandStreamBuffer& stream, uint32_t id, const Matrix4x4f& matrix)
{
    Write<uint32_t>(stream, id);
    if (void* target = stream.GetWriteDataPointer(64))
        std::memcpy(target, &matrix, 64);
}
} // namespace

void SetGfxThreadingMode(int mode)
{
    g_ThreadingMode.store(mode);
}

int GetGfxThreadingMode()
{
    return g_ThreadingMode.load();
}

GfxDeviceClient::GfxDeviceClient(bool threaded, bool noDevice, uint32_t ringSize)
    : m_Threaded(threaded), m_Serialize(threaded), m_CurrentStream(&m_MainStream)
{
    if (threaded)
    {
        // Only a threaded client creates the main stream. An unthreaded one leaves it uncreated,
        // so code that writes to it must test m_Threaded first.
        m_MainStream.Create(CommandStreamBuffer::kModeThreaded, std::max(ringSize, kMinimumRingSize));
        // A quarter of the ring may be written before SubmitIfFull publishes it. A ring of 8 MiB
        // gives an interval of 2 MiB (8388608 / 4 = 2097152 bytes).
        m_SubmitInterval = m_MainStream.GetCurrentSize() / 4;
    }
    // Without a device both m_Worker and m_Real stay null, which is why the direct paths test
    // m_Real before they call it.
    if (!noDevice)
        m_Worker = ORVEX_NEW(GfxDeviceWorker, kMemGfxThread)(4, &m_MainStream);
    m_BackColor = ORVEX_NEW(ClientRenderSurface, kMemGfxThread)();
    m_BackColor->colorSurface = true;
    m_BackColor->isBackBuffer = true;
    m_BackDepth = ORVEX_NEW(ClientRenderSurface, kMemGfxThread)();
    m_BackDepth->colorSurface = false;
    m_BackDepth->isBackBuffer = true;
    SetBackBufferColorSurface(m_BackColor);
    SetBackBufferDepthSurface(m_BackDepth);
    m_ActiveColor[0] = m_BackColor;
    m_ActiveDepth = m_BackDepth;
    m_World = m_View = m_Projection = m_DeviceProjection = m_ViewProjection = m_WorldView = Matrix4x4f::identity;
    if (noDevice)
    {
        // StartWorker copies these two from the real device. With no device it is not called, so
        // fixed values stand in for them.
        m_UsesOpenGLTextureCoords = true;
        m_DeviceIntSetting = 1;
    }
}

bool GfxDeviceClient::StartWorker(GfxDeviceRenderer renderer, bool startThread, bool options)
{
    if (m_Worker == nullptr)
        return false;
    // A null device means the startup failed. The worker object stays in place and the destructor
    // frees it, but with m_Real null it sends no quit.
    m_Real = m_Worker->Startup(renderer, startThread, options);
    if (m_Real == nullptr)
        return false;
    m_Renderer = m_Real->GetRenderer();
    m_UsesOpenGLTextureCoords = m_Real->UsesOpenGLTextureCoords();
    m_UsesHalfTexelOffset = m_Real->UsesHalfTexelOffset();
    m_DeviceIntSetting = m_Real->GetDeviceIntSetting();
    return true;
}

GfxDeviceClient::~GfxDeviceClient()
{
    // This comes first because the calls that free these buffers may still write commands, and
    // after the quit nothing would read them.
    DestroyDynamicVBO();
    // The base's own buffers are client records: deleted while the worker runs.
    ReleaseAuxiliaryBuffers();
    if (m_Threaded && m_Real != nullptr)
    {
        // Releases still held back by a recording are written ahead of the quit, so the worker
        // handles them before it stops.
        for (const PendingRelease& release : m_PendingReleases)
            WriteSharedRelease(release.data, release.texture);
        // Everything written before the quit has run once its reply comes.
        BeginCommand(kQuit);
        Submit();
        WaitForReply();
    }
    // The client's records go only after the quit has been answered, since commands queued before
    // it may still name them.
    ORVEX_DELETE(m_BackColor, kMemGfxThread);
    ORVEX_DELETE(m_BackDepth, kMemGfxThread);
    if (m_Worker != nullptr)
        ORVEX_DELETE(m_Worker, kMemGfxThread);
    // Each descriptor has one entry in its cache, so walking the four maps deletes each state
    // record once.
    for (auto& entry : m_BlendStates)
        ORVEX_DELETE(entry.second, kMemGfxThread);
    for (auto& entry : m_DepthStates)
        ORVEX_DELETE(entry.second, kMemGfxThread);
    for (auto& entry : m_StencilStates)
        ORVEX_DELETE(entry.second, kMemGfxThread);
    for (auto& entry : m_RasterStates)
        ORVEX_DELETE(entry.second, kMemGfxThread);
}

// Publishes the main stream when more than m_SubmitInterval has been written since the last
// submit. With an interval of 2097152 and a last submit at 1000000, the first call to find the
// count above 3097152 submits. While a recording is open the current stream is the list's own, so
// nothing happens.
void GfxDeviceClient::SubmitIfFull()
{
    // Pacing only (the ring publishes by itself before it waits): a long run
    // of commands that submit nothing reaches the worker a quarter of the
    // ring at a time, so that it works while the rest is written.
    if (m_CurrentStream == &m_MainStream && m_MainStream.GetWriteCount() - m_LastSubmitCount > m_SubmitInterval)
        Submit();
}

void GfxDeviceClient::WriteMatrixCommand(uint32_t id, const Matrix4x4f& matrix)
{
    SubmitIfFull();
    // The id and the matrix in one run when they fit before known room.
    if (uint8_t* target = Stream().TryGetWriteRun(4 + 64))
    {
        // The run is 68 bytes, the id at 0 and the matrix at 4. Both are copied with memcpy, so
        // the target needs no particular alignment.
        PrefetchForWrite(target);
        std::memcpy(target, &id, 4);
        std::memcpy(target + 4, &matrix, 64);
        return;
    }
    WriteMatrix(Stream(), id, matrix);
}

void GfxDeviceClient::WriteNameCommand(uint32_t id, uint64_t object, const char* name)
{
    SubmitIfFull();
    WriteName(Stream(), id, object, name);
}

// Publishes whichever stream is current. The count used for pacing belongs to the main stream, so
// a submit during a recording leaves it alone.
void GfxDeviceClient::Submit()
{
    Stream().SubmitWrites();
    if (m_CurrentStream == &m_MainStream)
        m_LastSubmitCount = m_MainStream.GetWriteCount();
}

// Pacing comes before the id is written, so its submit cannot fall between a command's id and the
// fields that the caller writes next. The prefetch readies the memory for those fields.
void GfxDeviceClient::BeginCommand(uint32_t id)
{
    SubmitIfFull();
    if (void* target = Stream().GetWriteDataPointer(4))
    {
        std::memcpy(target, &id, 4);
        PrefetchForWrite(target);
    }
}

void GfxDeviceClient::BeginMainCommand(uint32_t id)
{
    // SubmitIfFull acts only when the main stream is current, so it is made current for that one
    // call and then put back. Stream() may therefore still be a recording afterwards: callers must
    // write their fields to m_MainStream by name and submit that stream themselves, not through
    // Submit().
    CommandStreamBuffer* current = m_CurrentStream;
    m_CurrentStream = &m_MainStream;
    SubmitIfFull();
    m_CurrentStream = current;
    Write<uint32_t>(m_MainStream, id);
}

// Only marks the open recording. EndRecording still replays it once, then drops the list and
// returns false. Outside a recording this does nothing.
void GfxDeviceClient::FailRecording()
{
    if (m_RecordingDepth > 0)
        m_Context->failed = true;
}

// The command that asks for the reply must have been submitted first. Otherwise the worker may not
// see it, and this thread would wait for a signal that does not come.
void GfxDeviceClient::WaitForReply()
{
    // Unstarted worker: the caller runs the loop; nothing to wait for here.
    if (m_Worker != nullptr && m_Worker->IsThreaded())
        m_Worker->WaitForSignal();
}

bool GfxDeviceClient::QueryDeviceFlag()
{
    return QueryRealDevice([&](GfxDevice& d) { return d.QueryDeviceFlag(); });
}

// ---- frames
void GfxDeviceClient::BeginFrame()
{
    m_InsideFrame = true;
    if (m_Serialize)
    {
        // One wait here answers the last present, which keeps this thread from running further
        // frames ahead of the worker. The flag is cleared even for an unstarted worker, which has
        // no semaphore to wait on.
        if (m_PresentPending)
        {
            if (m_Worker != nullptr && m_Worker->IsThreaded())
                m_Worker->WaitForPresentSemaphore();
            m_PresentPending = false;
        }
        BeginCommand(kBeginFrame);
    }
    else if (m_Real != nullptr)
        m_Real->BeginFrame();
}

void GfxDeviceClient::EndFrame()
{
    // An end without a begin is ignored, so HandleInvalidState can close the frame early and a
    // later EndFrame sends nothing.
    if (!m_InsideFrame)
        return;
    m_InsideFrame = false;
    if (m_Serialize)
        BeginCommand(kEndFrame);
    else if (m_Real != nullptr)
        m_Real->EndFrame();
}

void GfxDeviceClient::PresentFrame()
{
    // The back buffer's flags last for one frame, so they are cleared here on the direct path and
    // the serialized path alike.
    m_BackColor->loadStoreFlags = 0;
    m_BackDepth->loadStoreFlags = 0;
    if (!m_Serialize)
    {
        if (m_Real != nullptr)
            m_Real->PresentFrame();
        return;
    }
    // The first byte of the header is 1 only if no present was pending. Two presents with no
    // BeginFrame between them send 1 and then 0, to go with the single wait that BeginFrame makes
    // for both.
    const bool wasPending = m_PresentPending;
    m_PresentPending = true;
    ++m_PresentCount;
    BeginCommand(kPresentFrame);
    WriteRecord(Stream(), PresentHeader{static_cast<uint8_t>(wasPending ? 0 : 1), 0, {0, 0}, m_PresentCount});
    // Submitted at once. Left to the pacing, a short frame could sit in the ring until a quarter
    // of it had filled.
    Submit();
}

bool GfxDeviceClient::IsValidState()
{
    return m_Real == nullptr || m_Real->IsValidState();
}

// The frame is closed around the recovery and reopened only if it succeeds. After a failure
// m_InsideFrame stays false, so the caller is outside a frame even if it was inside one before.
bool GfxDeviceClient::HandleInvalidState()
{
    if (IsValidState())
        return true;
    const bool wasInFrame = m_InsideFrame;
    if (wasInFrame)
        EndFrame();
    const bool answer = OnRealDevice([&](GfxDevice& d) { return d.HandleInvalidState(); });
    if (answer && wasInFrame)
        BeginFrame();
    return answer;
}

void GfxDeviceClient::FinishRendering()
{
    // m_Serialize alone would not do: an unthreaded client also serializes while it records, yet
    // has no ring and no worker thread to wait for.
    if (m_Threaded && m_Serialize)
    {
        BeginMainCommand(kFinishRendering);
        m_MainStream.SubmitWrites();
        m_LastSubmitCount = m_MainStream.GetWriteCount();
        WaitForReply();
    }
    else if (m_Real != nullptr)
        m_Real->FinishRendering();
}

uint32_t GfxDeviceClient::InsertCPUFence()
{
    if (!m_Threaded)
        return 0;
    // The number is not sent with the command. Fence n is simply the nth insert, so each
    // kInsertCPUFence written must raise m_FenceCounter exactly once.
    BeginMainCommand(kInsertCPUFence);
    m_MainStream.SubmitWrites();
    m_LastSubmitCount = m_MainStream.GetWriteCount();
    return ++m_FenceCounter;
}

uint32_t GfxDeviceClient::GetNextCPUFence()
{
    return m_Threaded ? m_FenceCounter + 1 : 0;
}

void GfxDeviceClient::WaitOnCPUFence(uint32_t fence)
{
    if (!m_Threaded)
        return;
    // The signed difference keeps the test right when the counter wraps. With the counter at 5,
    // fence 5 gives 0 and is waited for, while fence 6 gives 1 and is refused, as it has not been
    // inserted. With the counter at 2, fence 0xFFFFFFFF gives -3 and still counts as past.
    if (static_cast<int32_t>(fence - m_FenceCounter) < 1)
    {
        if (m_Worker != nullptr && m_Worker->IsThreaded())
            m_Worker->WaitOnCPUFence(fence);
    }
    else
        ORVEX_LOG_ERROR("CPU fence is invalid or very old!");
}

void GfxDeviceClient::AcquireThreadOwnership()
{
    if (!m_Threaded)
        return;
    if (m_OwnershipNesting++ > 0)
        return;
    // Only the outermost acquire talks to the worker. Its reply means that all earlier commands
    // have run, so direct calls made from here on keep their place in the order.
    BeginMainCommand(kAcquireThreadOwnership);
    m_MainStream.SubmitWrites();
    m_LastSubmitCount = m_MainStream.GetWriteCount();
    WaitForReply();
    if (m_Real != nullptr)
        m_Real->AcquireThreadOwnership();
    // Cleared last: from here on calls go straight to the real device, which this thread must own
    // by then.
    m_Serialize = false;
}

void GfxDeviceClient::ReleaseThreadOwnership()
{
    if (!m_Threaded || m_OwnershipNesting <= 0)
        return;
    if (--m_OwnershipNesting > 0)
        return;
    // The reverse of the acquire: this thread lets go of the device before the worker is told to
    // take it back. The final wait means that the worker has answered before any more commands are
    // written.
    if (m_Real != nullptr)
        m_Real->ReleaseThreadOwnership();
    m_Serialize = true;
    BeginMainCommand(kReleaseThreadOwnership);
    m_MainStream.SubmitWrites();
    m_LastSubmitCount = m_MainStream.GetWriteCount();
    WaitForReply();
}

// ---- statistics
void GfxDeviceClient::ResetFrameStats()
{
    // The client and the real device each keep statistics. The base call handles the client's own,
    // and the forwarded one handles the real device's.
    GfxDevice::ResetFrameStats();
    Forward(kResetFrameStats, [&](GfxDevice& real) { real.ResetFrameStats(); });
}

void GfxDeviceClient::BeginFrameStats()
{
    m_BackColor->loadStoreFlags = 0;
    m_BackDepth->loadStoreFlags = 0;
    GfxDevice::BeginFrameStats();
    if (m_Serialize)
    {
        // Zeroed here so that EndFrameStats takes off only the waiting done since this point. A
        // total of 10 with 3 spent waiting becomes 7.
        Stream().ResetWriterWaitTime();
        BeginCommand(kBeginFrameStats);
    }
    else if (m_Real != nullptr)
        m_Real->BeginFrameStats();
}

void GfxDeviceClient::EndFrameStats()
{
    GfxDevice::EndFrameStats();
    if (m_Serialize)
    {
        // Time spent waiting for room in the stream is not the frame's.
        m_Stats.timerTotal -= static_cast<float>(Stream().GetWriterWaitTime());
        BeginCommand(kEndFrameStats);
    }
    else if (m_Real != nullptr)
        m_Real->EndFrameStats();
}

void GfxDeviceClient::SaveStats()
{
    GfxDevice::SaveStats();
    Forward(kSaveStats, [&](GfxDevice& real) { real.SaveStats(); });
}

void GfxDeviceClient::RestoreStats()
{
    GfxDevice::RestoreStats();
    Forward(kRestoreStats, [&](GfxDevice& real) { real.RestoreStats(); });
}

void GfxDeviceClient::SynchronizeStats()
{
    if (m_Real == nullptr)
        return;
    if (!m_Threaded)
    {
        m_Stats = m_Real->GetFrameStats();
        return;
    }
    // Takes the figures the worker has already stored, without waiting for it. The command written
    // next asks for a newer set, so what the client shows lags behind the worker. m_Worker cannot
    // be null here, because m_Real comes from it.
    m_Worker->GetLastFrameStats(m_Stats);
    BeginCommand(kSynchronizeStats);
}

void GfxDeviceClient::RecreateAfterContextLoss()
{
    OnRealDevice([&](GfxDevice& d) { d.RecreateAfterContextLoss(); });
}

void* GfxDeviceClient::GetNativeGfxDevice()
{
    return QueryRealDevice([&](GfxDevice& d) { return d.GetNativeGfxDevice(); });
}

DynamicVBO* GfxDeviceClient::CreateDynamicVBO()
{
    return ORVEX_NEW(ThreadedDynamicVBO, kMemGfxDevice)(*this);
}

GfxDeviceQueryResult GfxDeviceClient::QueryDeviceResult(void* target, int a, int b, int c, int d, int e)
{
    if (!(m_Threaded && m_Serialize))
        return m_Real != nullptr ? m_Real->QueryDeviceResult(target, a, b, c, d, e) : GfxDeviceQueryResult();
    // Answered now: a recording cannot hold it.
    FailRecording();
    // The worker writes its answer through the address of this local, so the function must not
    // return before the reply has come.
    GfxDeviceQueryResult result;
    BeginMainCommand(kGetTextureInfo);
    WriteAligned(m_MainStream, QueryRecord{target, {a, b, c, d, e}, 0, &result});
    m_MainStream.SubmitWrites();
    m_LastSubmitCount = m_MainStream.GetWriteCount();
    WaitForReply();
    return result;
}

// ---- plug-in events, contexts, stereo and the VR device
void GfxDeviceClient::BeforePluginEvent()
{
    // Threaded, the worker brackets each event on the real device itself.
    if (!m_Threaded && m_Real != nullptr)
        m_Real->BeforePluginEvent();
}

void GfxDeviceClient::AfterPluginEvent()
{
    if (!m_Threaded && m_Real != nullptr)
        m_Real->AfterPluginEvent();
}

void GfxDeviceClient::InsertCustomMarker(int eventId)
{
    // A serialized event runs at its place among the commands. When unthreaded, the caller's own
    // BeforePluginEvent and AfterPluginEvent reach the real device. In a threaded ownership window
    // those two do nothing, so the bracket is made here.
    if (m_Serialize)
    {
        BeginCommand(kIssuePluginEvent);
        Write<int32_t>(Stream(), eventId);
    }
    else if (m_Real != nullptr && m_Threaded)
    {
        // In an ownership window the event's device calls reach this client,
        // which leaves them to whoever runs the event.
        m_Real->BeforePluginEvent();
        m_Real->InsertCustomMarker(eventId);
        m_Real->AfterPluginEvent();
    }
    else if (m_Real != nullptr)
        m_Real->InsertCustomMarker(eventId);
}

void GfxDeviceClient::SetActiveContext(void* context)
{
    if (!(m_Threaded && m_Serialize))
    {
        if (m_Real != nullptr)
            m_Real->SetActiveContext(context);
        return;
    }
    // Synchronous, so on the main stream: it happens now, not at a replay.
    FailRecording();
    BeginMainCommand(kSetActiveContext);
    WriteAligned<int64_t>(m_MainStream, reinterpret_cast<int64_t>(context));
    m_MainStream.SubmitWrites();
    m_LastSubmitCount = m_MainStream.GetWriteCount();
    WaitForReply();
}

void GfxDeviceClient::WriteIntCommand(uint32_t id, int32_t value)
{
    BeginCommand(id);
    Write<int32_t>(Stream(), value);
}

void GfxDeviceClient::SetStereoTarget(int eye)
{
    // The lambda is what runs when the client is not serializing, and the trailing argument is the
    // field written when it is. The cast fixes that field at 32 bits.
    Forward(kSelectStereoEye, [&](GfxDevice& real) { real.SetStereoTarget(eye); }, int32_t(eye));
}

void GfxDeviceClient::NotifyVRDeviceA(int value)
{
    Forward(kNotifyVRDeviceA, [&](GfxDevice& real) { real.NotifyVRDeviceA(value); }, int32_t(value));
}

void GfxDeviceClient::NotifyVRDeviceB(int value)
{
    Forward(kNotifyVRDeviceB, [&](GfxDevice& real) { real.NotifyVRDeviceB(value); }, int32_t(value));
}

void GfxDeviceClient::NotifyVRDeviceC(int value)
{
    Forward(kNotifyVRDeviceC, [&](GfxDevice& real) { real.NotifyVRDeviceC(value); }, int32_t(value));
}

void GfxDeviceClient::SubmitDeviceData(const void* data, size_t dataSize, int a, int b, int c, int d)
{
    if (!m_Serialize)
    {
        if (m_Real != nullptr)
            m_Real->SubmitDeviceData(data, dataSize, a, b, c, d);
        return;
    }
    // Checked before anything is written, so a refused call leaves no half command in the stream.
    // It also comes before the size is narrowed to 32 bits. Null data with size 0 passes and sends
    // the record with no payload.
    if (UploadTooLarge(dataSize) || (data == nullptr && dataSize != 0))
        return;
    // The command still goes into the open recording and runs in its one replay, but the list is
    // not handed out for more.
    FailRecording();
    BeginCommand(kUploadTextureSubData);
    WriteAligned(Stream(), DeviceDataRecord{a, b, c, d, static_cast<int32_t>(dataSize), 0, 0});
    if (dataSize != 0)
        WriteUploadData(data, static_cast<uint32_t>(dataSize));
    Submit();
}

// ---- display lists
bool GfxDeviceClient::BeginRecording()
{
    if (m_RecordingDepth >= 1)
    {
        // One level: a second begin would lose the first recording's context.
        ORVEX_LOG_ERROR("Display list recording is already open");
        return false;
    }
    DisplayListContext& previous = *m_Context;
    ++m_RecordingDepth;
    m_IsRecording = true;
    m_Context = &m_Contexts[m_RecordingDepth];
    m_Context->Reset();
    // Copied after the Reset, so that the recording starts from the flags in force outside it.
    std::memcpy(m_Context->stageFlags, previous.stageFlags, sizeof(m_Context->stageFlags));
    m_CurrentStream = &m_Context->stream;
    // Set even for an unthreaded client or inside an ownership window, since only serialized calls
    // end up in the list.
    m_Serialize = true;
    return true;
}

bool GfxDeviceClient::EndRecording(ThreadedDisplayList** outList, const Prismel::PropertySheet* properties)
{
    if (outList != nullptr)
        *outList = nullptr;
    if (m_RecordingDepth <= 0)
        return false;
    CommandStreamBuffer& stream = m_Context->stream;
    // Ends the list's commands, so that a replay goes back to the stream that called it. It must
    // be written before the list is built from the buffer.
    Write<uint32_t>(stream, kReturnFromDisplayList);
    // Read before the Reset, like the buffer and the context that the list is built from.
    const bool failed = m_Context->failed;
    auto* list = ORVEX_NEW(ThreadedDisplayList, kMemGfxThread)(*this, stream.GetBuffer(), stream.GetCurrentSize(),
                                                               *m_Context);
    m_Context->Reset();
    --m_RecordingDepth;
    m_IsRecording = m_RecordingDepth > 0;
    m_Context = &m_Contexts[m_RecordingDepth];
    // Back to the mode that held outside: true for a threaded client with no ownership window
    // open, false for an unthreaded one or inside a window. This and the stream are restored
    // before Call, or the list would be called from within its own recording.
    m_Serialize = m_RecordingDepth > 0 || (m_Threaded && m_OwnershipNesting == 0);
    m_CurrentStream = m_RecordingDepth > 0 ? &m_Context->stream : &m_MainStream;
    // The recorded commands run once in any case; what they still read is
    // released after that run.
    list->Call(properties);
    if (m_RecordingDepth == 0)
    {
        // Written after the call, so the worker replays the commands that use this data before it
        // releases it.
        for (const PendingRelease& release : m_PendingReleases)
            WriteSharedRelease(release.data, release.texture);
        m_PendingReleases.clear();
    }
    if (failed)
    {
        ThreadedDisplayList::Release(list);
        return false;
    }
    if (outList != nullptr)
        *outList = list;
    else
        ThreadedDisplayList::Release(list);
    return true;
}

void GfxDeviceClient::WriteDisplayListCall(ThreadedDisplayList* list, const DisplayListPatches& patches,
                                           const Prismel::PropertySheet* properties)
{
    // Written into the main stream, the call holds the replay's reference,
    // dropped by the worker at the list's return. Written into a recording,
    // the list built from it holds one for as long as it lives, and the
    // worker takes one for each replay of it.
    list->AddRef();
    if (m_RecordingDepth > 0)
        m_Context->calledLists.push_back(list);
    BeginCommand(kCallDisplayList);
    // Id, list pointer and patch values follow one another in this order, and the reader has to
    // take them in the same one.
    WriteAligned<void*>(Stream(), list);
    patches.Write(Stream(), properties);
}

void GfxDeviceClient::SetStageFlags(const uint8_t flags[6])
{
    // The array parameter is really a pointer, so the size is taken from the member.
    std::memcpy(m_Context->stageFlags, flags, sizeof(m_Context->stageFlags));
}

// ---- creation
GfxDevice* CreateClientGfxDevice(GfxDeviceRenderer renderer, uint32_t flags)
{
    if (flags & kClientDeviceForceRealDevice)
        return CreateRealGfxDevice(renderer);
    const bool threaded = (flags & kClientDeviceThreaded) != 0;
    PrintConsole("GfxDevice: creating device client; threaded=%i\n", threaded ? 1 : 0);
    // Set before the client exists, so a worker thread started below already finds the right mode.
    SetGfxThreadingMode(threaded ? 1 : 2);
    const bool noDevice = (flags & kClientDeviceNoDevice) != 0;
    auto* client = ORVEX_NEW(GfxDeviceClient, kMemGfxDevice)(threaded, noDevice);
    if (noDevice)
        return client;
    if (!client->StartWorker(renderer, threaded && !(flags & kClientDeviceDontStartThread),
                             (flags & kClientDeviceRealOption) != 0))
    {
        SetGfxThreadingMode(0);
        ORVEX_DELETE(client, kMemGfxDevice);
        return nullptr;
    }
    return client;
}
