// A compressed rotation curve from untrusted bytes (byte 0 picks the
// reader), decompressed, evaluated across its keys and compressed again.
#include <cstddef>
#include <cstdint>

#include "Runtime/SkinnedMesh/CompressedMesh.h"
#include "fuzz/FuzzEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    EnsureFuzzEngine();
    dynamic_array<uint8_t> bytes;
    bytes.assign(data + 1, data + size);
    CompressedAnimationCurve compressed;
    const TypeTree tree = orvex::test::ValueTypeTree(compressed);
    orvex::test::ReadValueBytes(compressed, bytes, tree, orvex::test::kAllReaders[data[0] % 3]);
    QuaternionCurve curve;
    if (compressed.Decompress(curve) && curve.curve.GetKeyCount() > 0)
    {
        const auto range = curve.curve.GetRange();
        for (int i = 0; i <= 8; ++i)
            curve.curve.EvaluateClamp(range.first + (range.second - range.first) * float(i) / 8.0f);
        CompressedAnimationCurve again;
        again.Compress(curve);
    }
    return 0;
}
