// Baked occlusion data come with scenes and bundles: any bytes must be taken
// or refused without fault, and data that load must answer queries (from
// the origin and from inside each of the first cells, with the portals open
// and closed) and save back to the same bytes.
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
    std::vector<occlusionkit::Vec3> eyes = {{0, 0, 0}};
    for (int c = 0; tome->HasCells() && c < tome->GetCellCount() && c < 4; ++c)
    {
        const occlusionkit::Box& box = tome->GetCell(c).bounds;
        eyes.push_back({box.min.x * 0.5f + box.max.x * 0.5f, box.min.y * 0.5f + box.max.y * 0.5f,
                        box.min.z * 0.5f + box.max.z * 0.5f});
    }
    for (const occlusionkit::Vec3& eye : eyes)
        for (uint32_t state : {0xffffffffu, 0x55555555u})
        {
            // Looking down +z from the eye with a 90-degree view.
            occlusionkit::QueryCamera camera;
            camera.eye = eye;
            camera.planes = {{1, 0, 1, 0}, {-1, 0, 1, 0}, {0, 1, 1, 0}, {0, -1, 1, 0}, {0, 0, 1, -0.1f}, {0, 0, -1, 1000}};
            for (occlusionkit::Plane& p : camera.planes)
                p.d -= p.a * eye.x + p.b * eye.y + p.c * eye.z;
            std::vector<uint32_t> portals(static_cast<size_t>(tome->GetPortalStateWords()), state);
            for (int jobs : {1, 3})
                for (int job = 0; job < jobs; ++job)
                {
                    std::vector<int32_t> objects(static_cast<size_t>(tome->GetObjectCount()) + 1);
                    occlusionkit::Visibility visibility;
                    visibility.objects = objects.data();
                    visibility.objectCapacity = tome->GetObjectCount();
                    visibility.cellCapacity = tome->GetCellCount();
                    const occlusionkit::Status answer =
                        occlusionkit::QueryVisibility(*tome, portals.data(), camera, job, jobs, visibility);
                    // Only cell data may find the eye outside every cell.
                    if (answer != occlusionkit::kStatusValid &&
                        !(answer == occlusionkit::kStatusCameraOutsideCells && tome->HasCells()))
                        std::abort();
                    std::vector<uint8_t> seen(static_cast<size_t>(tome->GetObjectCount()), 0);
                    for (int i = 0; i < visibility.objectCount; ++i)
                    {
                        const int32_t object = objects[static_cast<size_t>(i)];
                        if (object < 0 || object >= tome->GetObjectCount() || seen[static_cast<size_t>(object)]++)
                            std::abort();
                    }
                    for (int32_t cell : visibility.cells)
                        if (cell < 0 || cell >= tome->GetCellCount())
                            std::abort();
                    (void)visibility.buffer.IsBoxVisible(occlusionkit::Box{{-1, -1, 1}, {1, 1, 3}});
                }
        }
    occlusionkit::Tome::Release(tome);
    return 0;
}
