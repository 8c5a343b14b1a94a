// A scene's preload list from untrusted bytes: the first byte picks the
// reader (native, swapped, or converting along the class's own tree); the
// rest is the PreloadData's data. Damaged data must leave a list the loader
// can use: its IDs taken, its bundle names read, its references visited as
// the unused-asset collection visits them, and the object written again.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/FuzzEngine.h"
#include "Runtime/Preload/PreloadData.h"
#include "Runtime/Preload/PreloadRegistration.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "tests/support/TransferRoundTrip.h"

namespace
{
// Before the engine's classes register (the replay test's main registers them).
const bool g_Registered = (RegisterPreloadClasses(), true);

// Counts what a reference visit shows, as the collector's visitor would mark it.
struct CountingVisitor : GenerateIDFunctor
{
    size_t seen = 0;
    InstanceID GenerateInstanceID(InstanceID instanceID, TransferMetaFlags) override
    {
        ++seen;
        return instanceID;
    }
};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    EnsureFuzzObjectModel(PreloadData::kClassID);
    const int readerKind = data[0] % 3;
    PreloadData* preload =
        static_cast<PreloadData*>(Object::Produce(PreloadData::kClassID, 0, kMemBaseObject, kCreateDefault));
    if (preload == nullptr)
        __builtin_trap();
    orvex::test::ReadObjectBytesAsGiven(*preload, data + 1, size - 1, orvex::test::kAllReaders[readerKind]);

    // What a scene load takes of it.
    dynamic_array<InstanceID> preloadList(kMemTempAlloc);
    for (const PPtr<Object>& asset : preload->m_Assets)
        preloadList.push_back(asset.GetInstanceID());
    size_t nameBytes = 0;
    for (const InternedString& dependency : preload->m_Dependencies)
        nameBytes += std::strlen(dependency.c_str());
    CountingVisitor visitor;
    PPtrVisitTransfer visit(visitor, false);
    preload->VirtualRedirectTransfer(visit);
    // The visit reports the assets only.
    if (visitor.seen != preload->m_Assets.size())
        __builtin_trap();
    orvex::test::WriteObjectBytes(*preload);
    (void)nameBytes;
    DestroySingleObject(preload);
    return 0;
}
