// Baked occlusion data come with scenes and bundles: any bytes must be taken
// or refused without fault, and data that load must answer queries and save
// back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Platform/Occlusion/OcclusionKit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    occlusionkit::Status status;
    occlusionkit::Tome* tome = occlusionkit::Tome::Load(data, size, status);
    if (tome == nullptr)
        return 0;
    if (status != occlusionkit::kStatusValid || tome->Save() != std::vector<uint8_t>(data, data + size))
        std::abort();
    // A camera at the origin looking down +z with a 90-degree view.
    occlusionkit::QueryCamera camera;
    camera.planes = {{1, 0, 1, 0}, {-1, 0, 1, 0}, {0, 1, 1, 0}, {0, -1, 1, 0}, {0, 0, 1, -0.1f}, {0, 0, -1, 1000}};
    std::vector<uint32_t> portals(static_cast<size_t>(tome->GetPortalStateWords()), 0u);
    for (int jobs : {1, 3})
        for (int job = 0; job < jobs; ++job)
        {
            std::vector<int32_t> objects(static_cast<size_t>(tome->GetObjectCount()) + 1);
            occlusionkit::Visibility visibility;
            visibility.objects = objects.data();
            visibility.objectCapacity = tome->GetObjectCount();
            visibility.cellCapacity = tome->GetCellCount();
            if (occlusionkit::QueryVisibility(*tome, portals.data(), camera, job, jobs, visibility) !=
                occlusionkit::kStatusValid)
                std::abort();
            for (int i = 0; i < visibility.objectCount; ++i)
                if (objects[static_cast<size_t>(i)] < 0 || objects[static_cast<size_t>(i)] >= tome->GetObjectCount())
                    std::abort();
        }
    occlusionkit::Tome::Release(tome);
    return 0;
}
