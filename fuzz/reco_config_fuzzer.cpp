#include <cstddef>
#include <cstdint>
#include <cstring>

#include <unistd.h>

#include "Tracking/Base/HttpClient.h"
#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Graph/BaseNode.h"
#include "Tracking/Platform/PlatformExtensions.h"
#include "Tracking/Platform/PlatformInfo.h"
#include "Tracking/Services/CloudRecoConfig.h"
#include "Tracking/Services/ServiceHandlers.h"
#include "Tracking/Services/VisualSearchNode.h"

// A downloaded (or cached) recognition configuration document as the kit
// meets it: through the handler of its stage (the first byte: odd, the
// binary container; even, XML text), its records looked up and copied as the
// provider hands them out, its "DEFAULT" record asked of it as the target
// finder's configuration source, and a valid record used to initialise the
// recognition node and send a query. (A received document is decrypted and
// its signature checked before anything reads it: the fuzzer could not
// forge one.)
namespace
{
using namespace VRIX;

class RefusingTransport : public HttpConnectionProvider
{
public:
    ARHttpRequest_t* create(const char*, uint32_t, uint32_t, uint32_t, PLHttpCallback, void*) override
    {
        return nullptr;
    }
};

int DeviceId(char* buffer, uint32_t* size)
{
    return PLAnswerText("0123456789ABCDEF0123456789ABCDEF01234567", buffer, size);
}

int AppId(char* buffer, uint32_t* size)
{
    return PLAnswerText("com.example.fuzz", buffer, size);
}

int Connected(uint8_t* flags)
{
    *flags = 2;
    return 0;
}

// The platform's functions, with the identifiers and network state of a
// device that has them.
bool InstallPlatform()
{
    PLInstallPlatformHooks();
    PLSetExtensionFunction("arigdid", reinterpret_cast<PLExtensionFunction>(&DeviceId));
    PLSetExtensionFunction("arigai", reinterpret_cast<PLExtensionFunction>(&AppId));
    PLSetExtensionFunction("arcgs", reinterpret_cast<PLExtensionFunction>(&Connected));
    return true;
}

SmartPtr<AttributeImage> CameraImage()
{
    SmartPtr<SharedImage> image(SharedImage::create(KitSize{32, 24}, kPixelFormatGrayscale, 16));
    std::memset(image->pixels(), 90, static_cast<size_t>(image->stride()) * 24);
    SmartPtr<AttributeImage> attribute(new AttributeImage(nullptr, 0));
    attribute->setName("camera-image");
    attribute->setImage(image.get());
    return attribute;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool installed = InstallPlatform();
    (void)installed;
    if (size == 0)
        return 0;
    const uint32_t stage = (data[0] & 1) != 0 ? ConfigDocument::kStageVerified : ConfigDocument::kStageXml;
    SmartPtr<KitMemoryBuffer> payload(new KitMemoryBuffer(size - 1, 16));
    if (size > 1)
        std::memcpy(payload->data(), data + 1, size - 1);
    InstallServiceMessageHandlers();
    ServiceMessageFactory factory;
    ConfigRecords records;
    if (!ProcessConfigDocument(factory, ConfigDocument(payload.get(), 8, stage), records))
        return 0;
    if (records.recognition.size() != 1)
        __builtin_trap();  // one document, one configuration
    const SmartPtr<CloudRecoConfig> config = records.recognition[0];
    volatile uint64_t seen = config->recordCount() + static_cast<uint64_t>(config->timeout);
    for (const char* name : {"DEFAULT", "", "other"})
        if (const RecoClientParameters* stored = config->record(name))
        {
            const RecoClientParameters copy = *stored;
            seen = seen + copy.name.length() + copy.base.length() + static_cast<uint64_t>(copy.valid);
        }
    (void)seen;
    RecoConfigSource& source = *config;
    RecoClientParameters* record = source.createRecoConfig("DEFAULT");
    if (record == nullptr)
        return 0;
    // Numbers read as atof reads them: infinities and NaN reach the node.
    volatile float sum = record->featuresDropped + record->areaLost + record->fqeMeanScale +
                         record->fqeVarianceScale + record->fqeMinFrameQuality + record->compressionRatio +
                         record->periodIncrement;
    (void)sum;
    if (record->valid != 0)
    {
        // The node initialised with the record over a transport that
        // refuses every request (no ping, no query leaves), and a camera
        // image handed to its query thread, whose send then fails.
        static RefusingTransport transport;
        SmartPtr<BaseNode> node(new VisualSearch());
        auto& typed = *static_cast<VisualSearch*>(node.get());
        typed.setHttpClient(&transport);
        IVisualSearch* search = node->findInterface<IVisualSearch>();
        search->setKeys(KitString("access"), KitString("secret"));
        if (search->init(record) != 0 || !search->startRecognition())
            __builtin_trap();  // a valid record initialises
        if (typed.submitImage(CameraImage().get(), true))
        {
            for (int i = 0; i < 2000 && typed.awaitingAnswer(); ++i)
                usleep(100);
            if (typed.awaitingAnswer() || search->updateResults() != -4)
                __builtin_trap();  // nothing can be sent: the query failed
        }
        search->deinit();
    }
    delete record;
    return 0;
}
