#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Graph/BaseNode.h"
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
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace VRIX;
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
        SmartPtr<BaseNode> node(new VisualSearch());
        IVisualSearch* search = node->findInterface<IVisualSearch>();
        if (search->init(record) == 0 && search->startRecognition())
        {
            auto& typed = *static_cast<VisualSearch*>(node.get());
            // A query goes out only with an address to send it to.
            if (typed.submitQuery() == record->base.empty())
                __builtin_trap();
            search->updateResults();
        }
        search->deinit();
    }
    delete record;
    return 0;
}
