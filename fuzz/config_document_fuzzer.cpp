#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Services/ServiceHandlers.h"
#include "fuzz/ProfileFuzzing.h"

// A configuration document as the kit meets it from the server, the cache
// or the bundle: the bytes as a received (stage 2), verified (stage 1) and
// XML (stage 0) document of each kind 1-3 through the handlers, with the
// fuzz keys installed; then every profile read is used as the kit uses it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace VRIX;
    static EVP_PKEY* const ready = SetUpProfileFuzzing();
    (void)ready;
    if (size == 0)
        return 0;
    SmartPtr<KitMemoryBuffer> payload(new KitMemoryBuffer(size, 16));
    std::memcpy(payload->data(), data, size);
    ServiceMessageFactory factory;
    for (uint32_t kind = 1; kind <= 3; ++kind)
        for (uint32_t stage = 0; stage <= 2; ++stage)
        {
            ConfigRecords records;
            if (!ProcessConfigDocument(factory, ConfigDocument(payload.get(), kind, stage), records))
            {
                if (!records.profiles.empty() || !records.analytics.empty())
                    __builtin_trap();  // a refused document appends nothing
                continue;
            }
            for (const SmartPtr<DeviceProfile>& profile : records.profiles)
                UseFuzzProfile(profile.get());
        }
    return 0;
}
