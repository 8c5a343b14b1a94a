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
#include "Tracking/Platform/PlatformInfo.h"
#include "Tracking/Platform/RenderScheduler.h"

namespace
{
// The render-view rotation: written by the kit's C interface, read on other
// threads.
std::atomic<int32_t> g_RenderRotation{0};

// Lets the functions below set the reason and return their failure code in one statement.
int Fail(int32_t code)
{
    PLSetLastError(code);
    return -1;
}

// ---- render scheduling

bool RenderModeSupported(uint32_t mode)
{
    // Answers with a bool, unlike its neighbours, and an unsupported mode also sets the last
    // error.
    if (mode == VRIX::VRIXExt::kRenderModeOff || mode == VRIX::VRIXExt::kRenderModeScheduled)
        return true;
    PLSetLastError(kPLErrorInvalidArgument);
    return false;
}

int RenderGetMode(uint32_t* mode)
{
    if (mode == nullptr)
        return Fail(kPLErrorInvalidArgument);
    *mode = VRIX::VRIXExt::instance().renderMode();
    return 0;
}

// The mode is passed on without a check here; the extension object's own result goes back to the
// caller.
int RenderSetMode(uint32_t mode)
{
    return VRIX::VRIXExt::instance().setRenderMode(mode);
}

int RenderSetFrequency(int32_t synchronous, int64_t synchronousRate, int64_t otherRate)
{
    return VRIX::VRIXExt::instance().setFrequency(synchronous, synchronousRate, otherRate);
}

// A constant: no setting made through the other render keys changes it.
int RenderFrameInterval()
{
    return 1;
}

// An already accepted view keeps the selector it was accepted with.
int RenderSetSelector(const char* name)
{
    if (name == nullptr)
        return Fail(kPLErrorFailed);
    VRIX::VRIXExt::instance().setRenderFrameSelectorName(name);
    return 0;
}

int RenderRequest()
{
    return VRIX::VRIXExt::instance().requestRender();
}

// The fixed-function projection is loaded by the camera textures' library
// (PLInstallTextureHooks), which holds the GL calls; without it the key
// fails as it does outside OpenGL ES 1.
int RenderSetProjection(const float*)
{
    return Fail(kPLErrorFailed);
}

// Pairs with the release store in SetRenderRotation, so a thread that sees a new code also sees
// what the writer did before storing it.
int32_t GetRenderRotation()
{
    return g_RenderRotation.load(std::memory_order_acquire);
}

// Returns the code just stored, not the previous one, and does no range check.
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
    // Status is 0 for unreachable, 1 for a cellular link and 2 for any other. A failed flags query
    // also counts as 0, and the call still succeeds, so callers cannot tell the two apart.
    if (orvex::platform::GetReachabilityFlags(flags) && (flags & orvex::platform::kReachabilityReachable) != 0)
        *status = (flags & orvex::platform::kReachabilityIsWWAN) != 0 ? 1 : 2;
    return 0;
}

// Common answer for keys that are registered but have no service behind them: callers get a clear
// error in place of a missing function.
int NotOffered()
{
    return Fail(kPLErrorNotSupported);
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

// Stands behind two keys in the table below, "ariis" and "arigmcf"; changing its result changes
// both.
int Zero()
{
    return 0;
}

int ProcessorCount()
{
    // A positive device setting wins over the system's count. The system is asked for configured
    // processors, not those online at the moment, and an error from sysconf falls back to 1.
    if (const int set = orvex::ui::GetDeviceSettings().processorCount; set > 0)
        return set;
    const long count = sysconf(_SC_NPROCESSORS_CONF);
    return count > 0 ? static_cast<int>(count) : 1;
}


// The setting is tested before PLAnswerText, so an empty identifier fails even for a size query.
// The error then depends on whether size was given.
int BundleIdentifier(char* buffer, uint32_t* size)
{
    const std::string& identifier = orvex::ui::GetDeviceSettings().bundleIdentifier;
    if (identifier.empty())
        return Fail(size == nullptr ? kPLErrorInvalidArgument : kPLErrorFailed);
    return PLAnswerText(identifier.c_str(), buffer, size);
}

int BundleVersion(char* buffer, uint32_t* size)
{
    const std::string& version = orvex::ui::GetDeviceSettings().bundleVersion;
    if (version.empty())
        return Fail(size == nullptr ? kPLErrorInvalidArgument : kPLErrorFailed);
    return PLAnswerText(version.c_str(), buffer, size);
}

int HardwareModel(char* buffer, uint32_t* size)
{
    const std::string& model = orvex::ui::GetDeviceSettings().hardwareModel;
    // The reference keeps the settings string itself, so its c_str stays usable for the call; a
    // null size is left to PLAnswerText.
    return PLAnswerText(model.empty() ? "unknown" : model.c_str(), buffer, size);
}

int Manufacturer(char* buffer, uint32_t* size)
{
    return PLAnswerText("Apple", buffer, size);
}

int SystemName(char* buffer, uint32_t* size)
{
    return PLAnswerText("iOS", buffer, size);
}


int MachineName(char* buffer, uint32_t* size)
{
    const std::string& model = orvex::ui::GetDeviceSettings().model;
    return PLAnswerText(model.empty() ? "unknown" : model.c_str(), buffer, size);
}

int SystemMajorVersion(char* buffer, uint32_t* size)
{
    const std::string& version = orvex::ui::GetDeviceSettings().systemVersion;
    if (version.empty())
        return Fail(size == nullptr ? kPLErrorInvalidArgument : kPLErrorFailed);
    // Cuts at the first dot: "17.4.1" gives "17". Without a dot, find returns npos and substr
    // keeps the whole text. The temporary string lives until PLAnswerText has returned.
    return PLAnswerText(version.substr(0, version.find('.')).c_str(), buffer, size);
}

// An empty setting is answered as an empty text of size 1, where SystemMajorVersion fails.
int SystemVersion(char* buffer, uint32_t* size)
{
    return PLAnswerText(orvex::ui::GetDeviceSettings().systemVersion.c_str(), buffer, size);
}


// Follows the size protocol of PLAnswerText with a fixed need of 33: 32 digits without hyphens,
// and the terminator. Each full call makes a new UUID, and a size query makes none.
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
    // The high half of byte 6 carries the version: 0xB7 becomes 0x47, so the 13th digit is 4.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    // The top two bits of byte 8 carry the variant: 0xE5 becomes 0xA5, so the 17th digit is 8, 9,
    // A or B.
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

// Escapes by byte everything but letters, digits and - . _ ~, so "a b" becomes "a%20b". Slashes
// and colons are escaped too: this suits one component of a URL, not a whole address.
int EscapeUrl(const char* text, char* buffer, uint32_t* size)
{
    if (text == nullptr || size == nullptr)
        return Fail(kPLErrorInvalidArgument);
    std::string escaped;
    // The worst case, each byte becoming three characters, so the loop does not need to
    // reallocate.
    escaped.reserve(std::strlen(text) * 3);
    static const char kHex[] = "0123456789ABCDEF";
    for (const char* c = text; *c != '\0'; ++c)
    {
        // Made unsigned first: where char is signed, a byte above 127 would be negative and the
        // shift below would index outside kHex.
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
    return PLAnswerText(escaped.c_str(), buffer, size);
}

// Erases the signature so that functions of different types fit one table. A caller must cast back
// to the exact type before calling, since calling through another type is undefined.
template<class Function>
PLExtensionFunction Entry(Function function)
{
    return reinterpret_cast<PLExtensionFunction>(function);
}
}

uint32_t PLRenderMode()
{
    return VRIX::VRIXExt::instance().renderMode();
}

int64_t PLRenderFrequency()
{
    return VRIX::VRIXExt::instance().renderScheduler().timerFrequencyHz();
}

namespace
{
// The view extension's start-up step: the process-wide extension exists from
// PLInit on (its shutdown step does nothing).
int MakeViewExtension()
{
    // Called for its side effect: a first call to instance() makes the object here, during
    // start-up, and not at some later render call.
    VRIX::VRIXExt::instance();
    return 0;
}
}

// The camera hooks also register two extension keys, "arcgacis" and "aracs", which is why they do
// not appear in the table below.
void PLInstallPlatformHooks()
{
    PLInstallFolderHooks();
    PLInstallCameraHooks();
    PLSetModuleHooks(PLModule::ViewExtension, PLModuleHooks{&MakeViewExtension, nullptr, nullptr});
    const struct
    {
        // The array is gone when this function returns, but the keys are string literals and last
        // for the whole run. The static_cast in each row makes the compiler check the function
        // against the type its callers use; Entry alone would accept any signature.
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
        {"arigdidr", Entry(static_cast<PLDeviceIdDigestFunction>(&PLDeviceIdentifierDigest))},
        {"ariis", Entry(static_cast<PLIntegerQueryFunction>(&Zero))},
        {"arignp", Entry(static_cast<PLIntegerQueryFunction>(&ProcessorCount))},
        {"arigmcf", Entry(static_cast<PLIntegerQueryFunction>(&Zero))},
        {"ariguuid", Entry(static_cast<PLTextQueryFunction>(&NewUuid))},
        {"arritq", Entry(static_cast<PLQuadProgramFunction>(&QuadProgram))},
        {"arrdtq", Entry(static_cast<PLQuadDrawFunction>(&QuadDraw))},
        {"arie", Entry(static_cast<PLEncodeJpegFunction>(&PLEncodeImageJpeg))},
        {"arigai", Entry(static_cast<PLTextQueryFunction>(&BundleIdentifier))},
        {"arigav", Entry(static_cast<PLTextQueryFunction>(&BundleVersion))},
        {"arigdid", Entry(static_cast<PLTextQueryFunction>(&PLDeviceIdentifierText))},
        {"arighid", Entry(static_cast<PLTextQueryFunction>(&HardwareModel))},
        {"arigm", Entry(static_cast<PLTextQueryFunction>(&Manufacturer))},
        {"arigmn", Entry(static_cast<PLTextQueryFunction>(&MachineName))},
        {"arigosn", Entry(static_cast<PLTextQueryFunction>(&SystemName))},
        {"arigosv", Entry(static_cast<PLTextQueryFunction>(&SystemMajorVersion))},
        {"arigkv", Entry(static_cast<PLTextQueryFunction>(&SystemVersion))},
        {"arigmid", Entry(static_cast<PLTextQueryFunction>(&PLItemIdentifier))},
        {"aricsturie", Entry(static_cast<PLEscapeUrlFunction>(&EscapeUrl))},
    };
    for (const auto& entry : entries)
        PLSetExtensionFunction(entry.key, entry.function);
}
