// The navigation area table from untrusted bytes: byte 0 picks the reader
// (native, byte-swapping, or converting along the class's own tree); the
// rest is the table's stored data. Then what the engine does with it: every
// area's cost asked (and two indices past the table), and the table written
// again.
#include <cstddef>
#include <cstdint>

#include "Runtime/Navigation/NavMeshAreas.h"
#include "Runtime/Navigation/NavMeshData.h"
#include "fuzz/FuzzEngine.h"

namespace
{
const bool g_Registered = (RegisterNavigationClasses(), true);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || !g_Registered)
        return 0;
    EnsureFuzzObjectModel(NavMeshAreas::kClassID);
    NavMeshAreas* table =
        static_cast<NavMeshAreas*>(Object::Produce(NavMeshAreas::kClassID, 0, kMemBaseObject, kCreateDefault));
    if (table == nullptr)
        __builtin_trap();
    table->Reset();
    orvex::test::ReadObjectBytesAsGiven(*table, data + 1, size - 1, orvex::test::kAllReaders[data[0] % 3]);
    float sum = 0.0f;
    for (uint32_t i = 0; i < 34; ++i)
        sum += table->GetAreaCost(i);
    if (table->GetArea(0).name == "Default")
        __builtin_trap();
    const dynamic_array<uint8_t> written = orvex::test::WriteObjectBytes(*table);
    (void)sum;
    (void)written;
    DestroySingleObject(table);
    return 0;
}
