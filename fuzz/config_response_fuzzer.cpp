#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "Tracking/Base/HttpClient.h"
#include "Tracking/Services/RemoteConfig.h"
#include "Tracking/Services/ServiceHandlers.h"
#include "fuzz/ProfileFuzzing.h"
#include "tools/DatasetBuilder/DatasetBuilder.h"
#include "tools/DeviceProfileTool/DeviceProfileTool.h"

// The configuration server's answer as the kit meets it: the bytes come back
// through a configuration request's completion (status 200) into a cache
// folder of the harness's own, then the remote-configuration client's fetch
// reads them from there as the next start does, and the profile it gives is
// used as the kit uses it. The first byte chooses the answer: 0 the bytes as
// they are; otherwise the bytes are a combined document the harness signs,
// encrypts and encodes with the document keys it installed, so the
// container and its parts are reached.
namespace
{
// The transport: every request is answered at once with the input.
class AnswerProvider : public VRIX::HttpConnectionProvider
{
public:
    ARHttpRequest_t* create(const char*, uint32_t, uint32_t, uint32_t, PLHttpCallback callback,
                            void* userData) override
    {
        m_Callback = callback;
        m_UserData = userData;
        return reinterpret_cast<ARHttpRequest_t*>(this);
    }
    int destroy(ARHttpRequest_t*) override { return 0; }
    int addHeader(ARHttpRequest_t*, const char*, const char*) override { return 0; }
    int setResponseLimit(ARHttpRequest_t*, uint64_t) override { return 0; }
    int send(ARHttpRequest_t*) override
    {
        m_Callback(200, reinterpret_cast<const uint8_t*>(body.data()), body.size(), "text/plain", "", 0, m_UserData);
        return 0;
    }
    int cancel(ARHttpRequest_t*) override { return 0; }

    std::string body;

private:
    PLHttpCallback m_Callback = nullptr;
    void* m_UserData = nullptr;
};

struct Setup
{
    std::unique_ptr<orvex::tools::DataSetSigner> signer;
    std::vector<uint8_t> cipherKey{1, 2, 3, 4, 5, 6, 7, 8};  // SetUpProfileFuzzing's
    std::string root;
};

Setup& Ready()
{
    static Setup* const setup = [] {
        SetUpProfileFuzzing();
        auto* made = new Setup();
        made->signer = orvex::tools::DataSetSigner::Generate();
        if (!made->signer)
            __builtin_trap();
        // The signer's public half replaces the harness key as key 0.
        const std::vector<uint8_t> key = made->signer->PublicKeyDer();
        if (PLSetPublicKey(VRIX::kDocumentKeyIndex, key.data(), static_cast<uint32_t>(key.size())) != 0)
            __builtin_trap();
        // Below TMPDIR: a seed replay's private folder, which goes with it.
        std::string folder = (std::filesystem::temp_directory_path() / "config_response_XXXXXX").string();
        if (mkdtemp(folder.data()) == nullptr)
            __builtin_trap();
        made->root = folder + "/";
        static std::string removed;
        removed = folder;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(removed, ignored);
        });
        return made;
    }();
    return *setup;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace VRIX;
    Setup& setup = Ready();
    if (size == 0)
        return 0;
    std::remove((setup.root + "somedata3").c_str());
    std::remove((setup.root + "ts3").c_str());

    AnswerProvider provider;
    if (data[0] == 0)
        provider.body.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    else
        provider.body = orvex::tools::ReceivedDocument(std::vector<uint8_t>(data + 1, data + size), setup.cipherKey,
                                                      *setup.signer);
    {
        // The request as the client sends it, its answer stored by its
        // completion.
        ServiceMessageFactory factory;
        ConfigDocumentCache cache(KitString(setup.root.c_str()), &factory);
        HttpRequest request(KitString("http://config.invalid/config"), false, &provider);
        request.setMethod(KitString("GET"));
        request.listener = &cache;
        request.retries = 0;
        request.responseLimit = kConfigDocumentMaxBytes;
        request.execute(3, ConfigDocument::kStageReceived);
    }

    RemoteConfigClient client;
    client.setStorageRoot(StoragePath(setup.root.c_str(), kStorageFull));
    client.setDatabase(nullptr);
    SmartPtr<DeviceProfileView> profile;
    AnalyticsConfig analytics;
    client.fetch(profile, analytics, false);
    if (!profile)
        __builtin_trap();  // a profile always comes
    if (profile->profile() != nullptr)
        UseFuzzProfile(profile->profile());
    return 0;
}
