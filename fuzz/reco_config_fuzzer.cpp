#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Graph/BaseNode.h"
#include "Tracking/Services/CloudRecoConfig.h"
#include "Tracking/Services/ConfigDocumentCache.h"
#include "Tracking/Services/VisualSearchNode.h"

// A recognition configuration document as the target finder meets it: read,
// its "DEFAULT" record asked of it as a configuration source, and a valid
// record used to initialise the recognition node and send a query.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace VRIX;
    SmartPtr<KitMemoryBuffer> payload(new KitMemoryBuffer(size, 16));
    if (size != 0)
        std::memcpy(payload->data(), data, size);
    const SmartPtr<CloudRecoConfig> config = ReadCloudRecoDocument(*payload);
    if (config == nullptr)
        return 0;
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
            search->update();
        }
        search->deinit();
    }
    delete record;
    return 0;
}
