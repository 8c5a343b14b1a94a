#include <cstddef>
#include <cstdint>

#include "fuzz/SlamDensifyStep.h"
#include "fuzz/SlamFuzzing.h"

// A map from the input through the densifier and its task (the step the
// relocalisation harness runs after its own).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SlamFuzzReader in{data, size};
    RunSlamDensifyStep(in);
    return 0;
}
