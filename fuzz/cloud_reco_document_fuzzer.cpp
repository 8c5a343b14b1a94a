#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Services/CloudRecoConfig.h"
#include "Tracking/Services/ConfigDocumentCache.h"

// A downloaded (or cached) cloud-recognition document: read into its
// configuration, then its records looked up and copied as the provider hands
// them to the recognition client.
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
        if (const RecoConfigRecord* record = config->record(name))
        {
            const RecoConfigRecord copy = *record;
            seen = seen + copy.name.length() + copy.base.length() + static_cast<uint64_t>(copy.valid);
        }
    (void)seen;
    return 0;
}
