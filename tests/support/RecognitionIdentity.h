#pragma once
// The device and application identifiers a recognition client's request
// token is made of, answered as a device's platform answers them (a test
// process has no identifier file of its own); the platform's functions are
// put back when it goes (the platform's hooks are installed first). Its
// network state ("arcgs") answers a Wi-Fi connection unless told otherwise. Header only.
#include <atomic>
#include <cstdint>

#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/PlatformExtensions.h"
#include "Tracking/Platform/PlatformInfo.h"

namespace orvex::test
{
class RecognitionIdentity
{
public:
    static constexpr const char* kDeviceId = "0123456789ABCDEF0123456789ABCDEF01234567";
    static constexpr const char* kAppId = "com.example.reco";

    RecognitionIdentity()
    {
        PLInstallPlatformHooks();
        m_Saved[0] = PLGetExtensionFunction("arigdid");
        m_Saved[1] = PLGetExtensionFunction("arigai");
        m_Saved[2] = PLGetExtensionFunction("arcgs");
        Install();
    }
    ~RecognitionIdentity()
    {
        PLSetExtensionFunction("arigdid", m_Saved[0]);
        PLSetExtensionFunction("arigai", m_Saved[1]);
        PLSetExtensionFunction("arcgs", m_Saved[2]);
        SetNetworkFlags(2);
    }
    RecognitionIdentity(const RecognitionIdentity&) = delete;
    RecognitionIdentity& operator=(const RecognitionIdentity&) = delete;

    // Again after something installed the platform's functions anew.
    static void Install()
    {
        PLSetExtensionFunction("arigdid", reinterpret_cast<PLExtensionFunction>(&DeviceId));
        PLSetExtensionFunction("arigai", reinterpret_cast<PLExtensionFunction>(&AppId));
        PLSetExtensionFunction("arcgs", NetworkFunction());
        SetNetworkFlags(2);
    }
    // The flags "arcgs" answers: bit 0 cellular, bit 1 Wi-Fi, 0 none.
    static void SetNetworkFlags(uint8_t flags) { NetworkFlags().store(flags); }

    // For a test that swaps in a table of its own: the three functions the
    // token asks for.
    static PLExtensionFunction DeviceIdFunction() { return reinterpret_cast<PLExtensionFunction>(&DeviceId); }
    static PLExtensionFunction AppIdFunction() { return reinterpret_cast<PLExtensionFunction>(&AppId); }
    static PLExtensionFunction MarketIdFunction() { return reinterpret_cast<PLExtensionFunction>(&MarketId); }
    static PLExtensionFunction NetworkFunction() { return reinterpret_cast<PLExtensionFunction>(&Network); }

private:
    static int MarketId(char*, uint32_t*) { return -1; }
    static std::atomic<uint8_t>& NetworkFlags()
    {
        static std::atomic<uint8_t> flags{2};
        return flags;
    }
    static int Network(uint8_t* flags)
    {
        *flags = NetworkFlags().load();
        return 0;
    }
    static int DeviceId(char* buffer, uint32_t* size) { return PLAnswerText(kDeviceId, buffer, size); }
    static int AppId(char* buffer, uint32_t* size) { return PLAnswerText(kAppId, buffer, size); }
    PLExtensionFunction m_Saved[3] = {};
};
}
