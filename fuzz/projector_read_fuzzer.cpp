// A projector from untrusted bytes: byte 0 picks the reader (native, swapped
// or converting along the class's own tree); the rest is its data. It is
// repaired, held by a live game object (so it registers with the camera
// registry at its material's queue), its matrices made for the stored
// frustum and its draw asked for with an empty camera result, then written
// again and destroyed (leaving the registry).
#include <cstddef>
#include <cstdint>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/CullResults.h"
#include "Runtime/Lighting/Projector.h"
#include "fuzz/FrameFuzzing.h"
#include "fuzz/FuzzEngine.h"
#include "tests/support/TransferRoundTrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    EnsureFuzzObjectModel(Projector::kClassID);
    Projector* projector =
        static_cast<Projector*>(Object::Produce(Projector::kClassID, 0, kMemBaseObject, kCreateDefault));
    if (projector == nullptr)
        __builtin_trap();
    projector->Reset();
    orvex::test::ReadObjectBytesAsGiven(*projector, data + 1, size - 1, orvex::test::kAllReaders[data[0] % 3]);
    projector->CheckConsistency();
    GameObject* holder = HoldFuzzComponent(*projector);
    projector->AddToManager();
    projector->GetRenderQueue();
    const Projector::Matrices matrices = projector->SetupProjectorMatrices();
    (void)matrices;
    CameraCullOutput empty;
    projector->RenderRenderable(empty);
    orvex::test::WriteObjectBytes(*projector);
    DestroyObjectChecked(holder);
    return 0;
}
