#include <cstddef>
#include <cstdint>

#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Services/ServiceResult.h"

// A usage-service answer: parsed as the sender reads a finished response,
// then its code turned into a status and its data text read through.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace VRIX;
    SmartPtr<KitMemoryBuffer> body(new KitMemoryBuffer(size, 16));
    for (size_t i = 0; i < size; ++i)
        body->data()[i] = data[i];
    ServiceResultParser parser;
    int32_t code = 0;
    SmartPtr<KitMemoryBuffer> text;
    if (!parser.parseResponse(body.get(), &code, &text))
        return 0;
    volatile uint64_t seen = static_cast<uint64_t>(parser.statusFor(code)) + static_cast<uint32_t>(parser.lastResult());
    if (text)
        for (uint64_t i = 0; i < text->size(); ++i)
            seen = seen + text->data()[i];
    (void)seen;
    return 0;
}
