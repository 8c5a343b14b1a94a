/*
 * Shows camera frames in a texture by driving a capture session through a table of service
 * functions. Play finds the camera, creates a record and hands its address to the new session;
 * each arriving frame marks that record. Update takes up the mark once per step, while
 * GetImageBuffer copies pixels to memory only when asked and at most once per frame. Stop ends the
 * session and frees the record and the buffer. While m_IsCapturing is true, the record and its
 * controller exist, and the methods rely on that without testing them.
 */
#include "Runtime/Video/WebCamTexture.h"

#include <cmath>
#include <limits>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/Metal/GfxDeviceMetal.h"
#include "Runtime/Logging/LogAssert.h"

// Registered under the texture class, not the video base: the class table
// has it so.
void WebCamTexture::InitializeClass()
{
    // Makes sure the parent class is in the table before this one names it as its base.
    if (FindClassInfo(Texture::GetClassIDStatic()) == nullptr)
        Texture::InitializeClass();
    RegisterClassInfo(kClassID, Texture::GetClassIDStatic(), "WebCamTexture", static_cast<int>(sizeof(WebCamTexture)),
                      &WebCamTexture::ProduceHelper, kIsAbstractClass);
}

Object* WebCamTexture::ProduceHelper(MemLabelId label, ObjectCreationMode mode)
{
    return ProduceObjectOfClass<WebCamTexture>(label, mode);
}

void RegisterClass_WebCamTexture()
{
    RegisterClass(WebCamTexture::kClassID, &WebCamTexture::InitializeClass, nullptr, nullptr, nullptr);
}

namespace
{
// Never null: setting a null callback puts the default back.
WebCamFrameCallback g_WebCamFrameCallback = &WebCamFrameArrived;
// Only the pointer is kept, so the table must outlive its use. It must also stay set while a
// texture is capturing, since Pause, Update and the read methods call through it untested.
const WebCamCaptureServices* g_CaptureServices = nullptr;

const char kNoCameraName[] = "no camera available.";
}

void WebCamFrameArrived(intptr_t texture, void* captureRecord)
{
    if (captureRecord == nullptr)
        return;
    WebCamTextureCaptureRecord& record = *static_cast<WebCamTextureCaptureRecord*>(captureRecord);
    record.lastTexture = texture;
    // A flag and not a count: several frames arriving between two updates become one. Clearing
    // frameReadToMemory makes the next GetImageBuffer read again.
    record.newFrame = true;
    record.frameReadToMemory = false;
    if (record.textureID.m_ID == 0)
        return;
    // An OpenGL ES texture name or a Metal texture, as the device knows it.
    if (GfxDevice* device = GetGfxDevicePtr())
        device->RegisterNativeTexture(record.textureID, static_cast<uint64_t>(texture));
}

WebCamFrameCallback GetWebCamFrameCallback()
{
    return g_WebCamFrameCallback;
}

void SetWebCamFrameCallback(WebCamFrameCallback callback)
{
    g_WebCamFrameCallback = callback != nullptr ? callback : &WebCamFrameArrived;
}

void SetWebCamCaptureServices(const WebCamCaptureServices* services)
{
    g_CaptureServices = services;
}

const WebCamCaptureServices* GetWebCamCaptureServices()
{
    return g_CaptureServices;
}

std::vector<WebCamDeviceEntry> GetPlatformWebCamDevices()
{
    std::vector<WebCamDeviceEntry> devices;
    if (g_CaptureServices == nullptr || g_CaptureServices->listDevices == nullptr)
        return devices;
    // A lambda without captures can pass as a plain function pointer, so the vector travels
    // through the void pointer.
    g_CaptureServices->listDevices(&devices, [](void* list, const char* name, int frontFacing) {
        auto& entries = *static_cast<std::vector<WebCamDeviceEntry>*>(list);
        WebCamDeviceEntry entry;
        entry.name = name != nullptr ? name : "";
        entry.frontFacing = frontFacing != 0;
        // Each clash appends the attempt number to the name built so far.
        for (int attempt = 1;; ++attempt)
        {
            bool clash = false;
            for (const WebCamDeviceEntry& earlier : entries)
                if (earlier.name == entry.name)
                {
                    clash = true;
                    break;
                }
            if (!clash)
                break;
            // Three cameras called "Cam" become "Cam", "Cam 1" and "Cam 1 2": the third clashes
            // with the first, then with the second.
            entry.name += " " + std::to_string(attempt);
        }
        entries.push_back(std::move(entry));
    });
    return devices;
}

int FindWebCamDevice(const std::string& name)
{
    // The list is fetched anew on each call, and the result is a position in it. Play passes that
    // position to the service's create, so the order must be kept as the service listed it.
    const std::vector<WebCamDeviceEntry> devices = GetPlatformWebCamDevices();
    if (name.empty())
    {
        if (!devices.empty())
            return 0;
        ORVEX_LOG_ERROR("No available webcams are found. Either there is no webcam connected, or they are all in use "
                        "by other applications (like Skype).");
        return -1;
    }
    for (size_t i = 0; i < devices.size(); ++i)
        if (devices[i].name == name)
            return static_cast<int>(i);
    ORVEX_LOG_ERROR(("Cannot find webcam device " + name + ".").c_str());
    return -1;
}

std::string WebCamTexture::GetDefaultDeviceName()
{
    const std::vector<WebCamDeviceEntry> devices = GetPlatformWebCamDevices();
    // With no camera the placeholder text goes out as if it were a device name, and
    // CreateWebCamTexture stores it as such.
    return devices.empty() ? std::string(kNoCameraName) : devices.front().name;
}

WebCamTexture* CreateWebCamTexture(const std::string& device, int requestedWidth, int requestedHeight,
                                   float requestedFPS)
{
    WebCamTexture* texture = static_cast<WebCamTexture*>(
        Object::Produce(WebCamTexture::kClassID, 0, kMemTexture, kCreateDefault));
    if (texture == nullptr)
        return nullptr;
    texture->Reset();
    texture->OnAfterLoad(4);
    // The requested values follow Reset and OnAfterLoad, so neither can overwrite them. No session
    // is opened until Play.
    texture->SetDevice(device.empty() ? WebCamTexture::GetDefaultDeviceName() : device);
    texture->SetRequestedWidth(requestedWidth);
    texture->SetRequestedHeight(requestedHeight);
    texture->SetRequestedFPS(requestedFPS);
    return texture;
}

WebCamTexture::~WebCamTexture()
{
    StopCapture();
}

void WebCamTexture::StopCapture()
{
    if (m_Capture != nullptr)
    {
        // Stopping first: the session drops frames it still has queued.
        if (m_Capture->controller != nullptr && g_CaptureServices != nullptr)
            g_CaptureServices->stop(m_Capture->controller);
        // The session was given this record's address, so the record may go only after the stop.
        ORVEX_DELETE(m_Capture, kMemTexture);
        m_Capture = nullptr;
    }
    m_IsCapturing = false;
}

void WebCamTexture::Play()
{
    // A paused texture still has its session and skips straight to the start below.
    if (!m_IsCapturing)
    {
        // Keeps InitVideoMemory from making a buffer or uploading black; GetImageBuffer allocates
        // one when pixels are first wanted.
        m_UsesImageBuffer = false;
        const int index = FindWebCamDevice(m_DeviceName);
        if (index >= 0 && g_CaptureServices != nullptr)
        {
            m_Capture = ORVEX_NEW(WebCamTextureCaptureRecord, kMemTexture)();
            // Filled in before create, which receives the record and may lead to a frame callback
            // that reads the ID.
            m_Capture->textureID = m_TexID;
            m_Capture->controller = g_CaptureServices->create(index, m_RequestedWidth, m_RequestedHeight,
                                                              static_cast<int>(m_RequestedFPS), m_Capture);
            m_IsCapturing = m_Capture->controller != nullptr;
            // Without a controller the record is still allocated; Stop frees it because it tests
            // m_Capture as well as m_IsCapturing.
            if (!m_IsCapturing)
                Stop();
            else if (GfxDeviceMetal* metal = GetGfxDeviceMetal())
                metal->RegisterVideoPlaceholderTexture(m_TexID);
        }
    }
    if (m_IsCapturing)
        g_CaptureServices->start(m_Capture->controller);
    // Set even if no session was opened. Update then returns at once, and another Play tries the
    // camera again.
    m_IsPlaying = true;
}

void WebCamTexture::Pause()
{
    if (m_IsCapturing)
        g_CaptureServices->pause(m_Capture->controller);
    m_IsPlaying = false;
}

void WebCamTexture::Stop()
{
    if (m_IsCapturing || m_Capture != nullptr)
    {
        StopCapture();
        ReleaseVideoMemory();
    }
    m_IsPlaying = false;
}

void WebCamTexture::Update()
{
    if (!m_IsCapturing || !m_Capture->newFrame)
        return;
    g_CaptureServices->size(m_Capture->controller, &m_VideoWidth, &m_VideoHeight);
    // Applies while no buffer size is known, as at the first frame. A later change of the camera's
    // size reaches these fields through GetImageBuffer.
    if (m_BufferWidth == 0 || m_BufferHeight == 0)
    {
        m_BufferWidth = m_TextureWidth = m_VideoWidth;
        m_BufferHeight = m_TextureHeight = m_VideoHeight;
    }
    if (GetGfxDeviceMetal() == nullptr)
        if (GfxDevice* device = GetGfxDevicePtr())
        {
            // Repeated for each new frame, as the callback may have registered another native
            // texture under the same ID.
            device->SetTexture(static_cast<ShaderType>(2), 0, 0, m_TexID, kTexDim2D, std::numeric_limits<float>::infinity());
            device->SetTextureParams(m_TexID, kTexDim2D, kTexFilterBilinear, kTexWrapClamp, 1, false,
                                     kTexColorSpaceLinear);
        }
    m_DidUpdateThisFrame = true;
    m_Capture->newFrame = false;
}

uint32_t* WebCamTexture::GetImageBuffer()
{
    if (!m_IsCapturing)
        return m_ImageBuffer;
    if (m_Capture->frameReadToMemory)
        return m_ImageBuffer;
    int width = 0, height = 0;
    g_CaptureServices->size(m_Capture->controller, &width, &height);
    // A session without a usable size yet must not lead to an empty allocation or a read.
    if (width <= 0 || height <= 0)
        return m_ImageBuffer;
    // A change from 640x480 to 1280x720 frees the old block and allocates 1280 * 720 * 4 = 3686400
    // bytes, so a pointer from an earlier call may no longer be valid.
    if (m_ImageBuffer == nullptr || m_BufferWidth != m_TextureWidth || m_BufferHeight != m_TextureHeight ||
        m_TextureWidth != width || m_TextureHeight != height)
    {
        m_BufferWidth = m_TextureWidth = width;
        m_BufferHeight = m_TextureHeight = height;
        ReleaseVideoMemory();
        m_ImageAllocation = static_cast<uint32_t*>(
            AllocateWithLabel(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 16, GetMemoryLabel(),
                              kAllocateOptionNone, "", __LINE__));
        m_ImageBuffer = m_ImageAllocation;
    }
    // Always the size just asked for: the shell copies nothing at another.
    g_CaptureServices->readToMemory(m_Capture->controller, m_ImageBuffer, width, height);
    // Later calls return the same pixels without another copy until WebCamFrameArrived clears
    // this.
    m_Capture->frameReadToMemory = true;
    return m_ImageBuffer;
}

int WebCamTexture::GetVideoRotationAngle() const
{
    return m_IsCapturing ? g_CaptureServices->rotationDegrees(m_Capture->controller) : 0;
}

bool WebCamTexture::IsVideoVerticallyMirrored() const
{
    // The order matters: without a session m_Capture is null, and the first test keeps it from
    // being used.
    return m_IsCapturing && g_CaptureServices->isFlipped(m_Capture->controller) != 0;
}
