// The platform extension table's functions of this layer: render scheduling
// keys, device, system and application information, URL escaping, and the
// keys whose services this build does not offer yet.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <string>

#include "Platform/Reachability.h"
#include "Platform/Services/Device.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/Files/PlatformFiles.h"
#include "Tracking/Platform/PlatformCamera.h"
#include "Tracking/Platform/PlatformExtensions.h"

namespace
{
constexpr char kDefaultSelector[] = "renderFrameVRIX";

// Render state: written by the kit's camera device, read by its frame-state
// code on other threads.
std::atomic<uint32_t> g_RenderMode{0};
std::atomic<bool> g_Synchronous{false};
std::atomic<int64_t> g_RenderFrequency{0};
std::atomic<int32_t> g_RenderRotation{0};
// A leaf lock.
std::mutex g_SelectorLock;
std::string g_Selector = kDefaultSelector;

int Fail(int32_t code)
{
    PLSetLastError(code);
    return -1;
}

// The two-call protocol: a null size fails, a null buffer asks for the size.
int AnswerText(const char* text, char* buffer, uint32_t* size)
{
    if (size == nullptr)
        return Fail(kPLErrorInvalidArgument);
    const size_t needed = std::strlen(text) + 1;
    if (buffer == nullptr)
    {
        *size = static_cast<uint32_t>(needed);
        return 0;
    }
    if (*size < needed)
        return Fail(kPLErrorInvalidArgument);
    std::memmove(buffer, text, needed);
    *size = static_cast<uint32_t>(needed);
    return 0;
}

// ---- render scheduling

bool RenderModeSupported(uint32_t mode)
{
    if (mode == 0 || mode == 2)
        return true;
    PLSetLastError(kPLErrorInvalidArgument);
    return false;
}

int RenderGetMode(uint32_t* mode)
{
    if (mode == nullptr)
        return Fail(kPLErrorInvalidArgument);
    *mode = g_RenderMode.load(std::memory_order_acquire);
    return 0;
}

int RenderSetMode(uint32_t mode)
{
    if (mode == 2)
    {
        // The scheduled mode renders through an application view that answers
        // the render-frame selector; none does here, so the view search fails
        // and the mode stays as it is.
        std::string selector;
        {
            std::lock_guard<std::mutex> lock(g_SelectorLock);
            selector = g_Selector;
        }
        PLLogDebug("Could not find a UIView with CAEAGLLayer layer class that responds to selector %s",
                   selector.c_str());
        return Fail(kPLErrorFailed);
    }
    if (mode == 0)
    {
        g_RenderMode.store(0, std::memory_order_release);
        return 0;
    }
    return Fail(kPLErrorInvalidArgument);
}

int RenderSetFrequency(int32_t synchronous, int64_t synchronousRate, int64_t otherRate)
{
    g_Synchronous.store(synchronous == 1, std::memory_order_release);
    g_RenderFrequency.store(synchronous == 1 ? synchronousRate : otherRate, std::memory_order_release);
    return 0;
}

int RenderFrameInterval()
{
    return 1;
}

int RenderSetSelector(const char* name)
{
    if (name == nullptr)
        return Fail(kPLErrorFailed);
    std::lock_guard<std::mutex> lock(g_SelectorLock);
    g_Selector = name;
    return 0;
}

// Without a scheduler thread (no view accepts scheduled rendering) a request
// has nothing to wake.
int RenderRequest()
{
    return 0;
}

// Only the fixed-function interface takes a projection here; the engine
// renders with OpenGL ES 2 and 3, where this fails as it does on the phone.
int RenderSetProjection(const float*)
{
    return Fail(kPLErrorFailed);
}

int32_t GetRenderRotation()
{
    return g_RenderRotation.load(std::memory_order_acquire);
}

int32_t SetRenderRotation(int32_t code)
{
    g_RenderRotation.store(code, std::memory_order_release);
    return code;
}

// ---- information

int NetworkStatus(uint8_t* status)
{
    if (status == nullptr)
        return Fail(kPLErrorInvalidArgument);
    *status = 0;
    uint32_t flags = 0;
    if (orvex::platform::GetReachabilityFlags(flags) && (flags & orvex::platform::kReachabilityReachable) != 0)
        *status = (flags & orvex::platform::kReachabilityIsWWAN) != 0 ? 1 : 2;
    return 0;
}

int NotOffered()
{
    return Fail(kPLErrorNotSupported);
}

int DeviceIdDigest(uint8_t*, uint32_t* size, int32_t*)
{
    return Fail(size == nullptr ? kPLErrorInvalidArgument : kPLErrorNotSupported);
}

int DeviceIdText(char*, uint32_t* size)
{
    return Fail(size == nullptr ? kPLErrorInvalidArgument : kPLErrorNotSupported);
}

int EncodeJpeg(const ARImageBuffer_*, void*, uint8_t**, uint32_t*, int32_t)
{
    return NotOffered();
}

int QuadDraw(void*, const float*, const float*, const float*, int32_t, int32_t, int32_t, int32_t, float, float,
             const float*)
{
    return NotOffered();
}

// Only under OpenGL ES 2 is there a program to build; elsewhere nothing is done.
int QuadProgram()
{
    const PLPlatformContext* context = PLGetPlatformContext();
    if (context == nullptr || context->renderingInterface != kPLRenderingGLES2)
        return 0;
    return NotOffered();
}

int Zero()
{
    return 0;
}

int ProcessorCount()
{
    const long count = sysconf(_SC_NPROCESSORS_CONF);
    return count > 0 ? static_cast<int>(count) : 1;
}

int NoText(char*, uint32_t* size)
{
    return Fail(size == nullptr ? kPLErrorInvalidArgument : kPLErrorFailed);
}

int Manufacturer(char* buffer, uint32_t* size)
{
    return AnswerText("Apple", buffer, size);
}

int SystemName(char* buffer, uint32_t* size)
{
    return AnswerText("iOS", buffer, size);
}

int HardwareModel(char* buffer, uint32_t* size)
{
    return AnswerText("unknown", buffer, size);
}

int MachineName(char* buffer, uint32_t* size)
{
    const std::string& model = orvex::ui::GetDeviceSettings().model;
    return AnswerText(model.empty() ? "unknown" : model.c_str(), buffer, size);
}

int SystemMajorVersion(char* buffer, uint32_t* size)
{
    const std::string& version = orvex::ui::GetDeviceSettings().systemVersion;
    if (version.empty())
        return Fail(size == nullptr ? kPLErrorInvalidArgument : kPLErrorFailed);
    return AnswerText(version.substr(0, version.find('.')).c_str(), buffer, size);
}

int SystemVersion(char* buffer, uint32_t* size)
{
    return AnswerText(orvex::ui::GetDeviceSettings().systemVersion.c_str(), buffer, size);
}

// The store item identifier lives in a property list that only a store
// installation has: none here.
int ItemIdentifier(char*, uint32_t* size)
{
    return size == nullptr ? Fail(kPLErrorInvalidArgument) : -1;
}

int NewUuid(char* record, uint32_t* size)
{
    if (size == nullptr)
        return Fail(kPLErrorInvalidArgument);
    if (record == nullptr)
    {
        *size = 33;
        return 0;
    }
    if (*size < 33)
        return Fail(kPLErrorInvalidArgument);
    // A random (version 4) UUID's 32 hexadecimal digits.
    std::random_device source;
    uint8_t bytes[16];
    for (uint8_t& byte : bytes)
        byte = static_cast<uint8_t>(source());
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    static const char kHex[] = "0123456789ABCDEF";
    for (int i = 0; i < 16; ++i)
    {
        record[2 * i] = kHex[bytes[i] >> 4];
        record[2 * i + 1] = kHex[bytes[i] & 15];
    }
    record[32] = '\0';
    *size = 33;
    return 0;
}

int EscapeUrl(const char* text, char* buffer, uint32_t* size)
{
    if (text == nullptr || size == nullptr)
        return Fail(kPLErrorInvalidArgument);
    std::string escaped;
    escaped.reserve(std::strlen(text) * 3);
    static const char kHex[] = "0123456789ABCDEF";
    for (const char* c = text; *c != '\0'; ++c)
    {
        const unsigned char byte = static_cast<unsigned char>(*c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
        if (plain)
            escaped += static_cast<char>(byte);
        else
        {
            escaped += '%';
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 15];
        }
    }
    return AnswerText(escaped.c_str(), buffer, size);
}

template<class Function>
PLExtensionFunction Entry(Function function)
{
    return reinterpret_cast<PLExtensionFunction>(function);
}
}

uint32_t PLRenderMode()
{
    return g_RenderMode.load(std::memory_order_acquire);
}

int64_t PLRenderFrequency()
{
    return g_RenderFrequency.load(std::memory_order_acquire);
}

void PLInstallPlatformHooks()
{
    PLInstallFolderHooks();
    PLInstallCameraHooks();
    const struct
    {
        const char* key;
        PLExtensionFunction function;
    } entries[] = {
        {"arrims", Entry(static_cast<PLRenderModeSupportedFunction>(&RenderModeSupported))},
        {"arrgm", Entry(static_cast<PLRenderGetModeFunction>(&RenderGetMode))},
        {"arrsm", Entry(static_cast<PLRenderSetModeFunction>(&RenderSetMode))},
        {"arrsfl", Entry(static_cast<PLRenderSetFrequencyFunction>(&RenderSetFrequency))},
        {"arrgfit", Entry(static_cast<PLRenderNoArgumentFunction>(&RenderFrameInterval))},
        {"arrsfi", Entry(static_cast<PLRenderSetSelectorFunction>(&RenderSetSelector))},
        {"arrrr", Entry(static_cast<PLRenderNoArgumentFunction>(&RenderRequest))},
        {"arrsp", Entry(static_cast<PLRenderSetProjectionFunction>(&RenderSetProjection))},
        {"arrgrvr", Entry(static_cast<PLGetRenderRotationFunction>(&GetRenderRotation))},
        {"arrsrvr", Entry(static_cast<PLSetRenderRotationFunction>(&SetRenderRotation))},
        {"arcgs", Entry(static_cast<PLNetworkStatusFunction>(&NetworkStatus))},
        {"arigdidr", Entry(static_cast<PLDeviceIdDigestFunction>(&DeviceIdDigest))},
        {"ariis", Entry(static_cast<PLIntegerQueryFunction>(&Zero))},
        {"arignp", Entry(static_cast<PLIntegerQueryFunction>(&ProcessorCount))},
        {"arigmcf", Entry(static_cast<PLIntegerQueryFunction>(&Zero))},
        {"ariguuid", Entry(static_cast<PLTextQueryFunction>(&NewUuid))},
        {"arritq", Entry(static_cast<PLQuadProgramFunction>(&QuadProgram))},
        {"arrdtq", Entry(static_cast<PLQuadDrawFunction>(&QuadDraw))},
        {"arie", Entry(static_cast<PLEncodeJpegFunction>(&EncodeJpeg))},
        {"arigai", Entry(static_cast<PLTextQueryFunction>(&NoText))},
        {"arigav", Entry(static_cast<PLTextQueryFunction>(&NoText))},
        {"arigdid", Entry(static_cast<PLTextQueryFunction>(&DeviceIdText))},
        {"arighid", Entry(static_cast<PLTextQueryFunction>(&HardwareModel))},
        {"arigm", Entry(static_cast<PLTextQueryFunction>(&Manufacturer))},
        {"arigmn", Entry(static_cast<PLTextQueryFunction>(&MachineName))},
        {"arigosn", Entry(static_cast<PLTextQueryFunction>(&SystemName))},
        {"arigosv", Entry(static_cast<PLTextQueryFunction>(&SystemMajorVersion))},
        {"arigkv", Entry(static_cast<PLTextQueryFunction>(&SystemVersion))},
        {"arigmid", Entry(static_cast<PLTextQueryFunction>(&ItemIdentifier))},
        {"aricsturie", Entry(static_cast<PLEscapeUrlFunction>(&EscapeUrl))},
    };
    for (const auto& entry : entries)
        PLSetExtensionFunction(entry.key, entry.function);
}
