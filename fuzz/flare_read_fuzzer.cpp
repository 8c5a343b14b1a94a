// A flare asset from untrusted bytes: byte 0 picks the reader, the rest is
// the flare's data. Its element count must have been held to what the bytes
// can hold; then every element is built as a draw would build it (image cut
// from the sheet by the stored layout, size, orientation, colour), at and
// off the screen centre, and the flare is written back.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "Runtime/Camera/Flare.h"
#include "Runtime/Camera/OverlayVertices.h"
#include "fuzz/FuzzEngine.h"
#include "tests/support/TransferRoundTrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    EnsureFuzzObjectModel(Flare::kClassID);
    Flare* flare = static_cast<Flare*>(Object::Produce(Flare::kClassID, 0, kMemBaseObject, kCreateDefault));
    if (flare == nullptr)
        __builtin_trap();
    orvex::test::ReadObjectBytesAsGiven(*flare, data + 1, size - 1, orvex::test::kAllReaders[data[0] % 3]);
    if (flare->m_Elements.size() > size / FlareElement::kMinimumByteSize + 1)
        __builtin_trap();
    flare->OnAfterLoad(0);
    const Vector3f points[] = {Vector3f(0.0f, 0.0f, -10.0f), Vector3f(3.0f, -2.0f, -5.0f)};
    for (const FlareElement& element : flare->m_Elements)
        for (const Vector3f& p : points)
        {
            OverlayVertex quad[4];
            flare->BuildElement(element, p, ColorRGBAf(1.0f, 0.5f, 0.25f, 1.0f), 0.75f, quad);
            float rect[4];
            Flare::GetImageRect(flare->m_TextureLayout, element.m_ImageIndex, 0.01f, 0.01f, rect);
        }
    orvex::test::WriteObjectBytes(*flare);
    DestroySingleObject(flare);
    return 0;
}
