#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Graph/BaseNode.h"
#include "Tracking/Services/CloudRecoConfig.h"
#include "Tracking/Services/ConfigDocumentCache.h"
#include "Tracking/Services/VisualSearchNode.h"

// A downloaded (or cached) recognition configuration document as the kit
// meets it: read, its records looked up and copied as the provider hands them
// out, its "DEFAULT" record asked of it as the target finder's configuration
// source, and a valid record used to initialise the recognition node and send
// a query.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace VRIX;
    SmartPtr<KitMemoryBuffer> payload(new KitMemoryBuffer(size, 16));
    if (size != 0)
        std::memcpy(payload->data(), data, size);
    const SmartPtr<CloudRecoConfig> config = ReadCloudRecoDocument(*payload);
    if (config == nullptr)
        return 0;
    volatile uint64_t seen = config->recordCount() + static_cast<uint64_t>(config->timeout);
    for (const char* name : {"DEFAULT", "", "other"})
        if (const RecoConfigRecord* stored = config->record(name))
        {
            const RecoConfigRecord copy = *stored;
            seen = seen + copy.name.length() + copy.base.length() + static_cast<uint64_t>(copy.valid);
        }
    (void)seen;
    RecoConfigSource& source = *config;
    RecoConfigRecord* record = source.createRecoConfig("DEFAULT");
    if (record == nullptr)
        return 0;
    volatile float sum = record->featuresDropped + record->areaLost + record->fqeMeanScale +
                         record->fqeVarianceScale + record->fqeMinFrameQuality + record->compressionRatio +
                         record->periodIncrement;
    if (!std::isfinite(sum))
        __builtin_trap();  // the reader lets no unreadable number through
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
