#pragma once
#include <cstdint>

#include "Tracking/Base/KitString.h"
#include "Tracking/ImageTargets/Hooks/TargetImpl.h"

// The image tracker's builder of user-defined targets as the public builder
// reaches it. Least form with settable answers: a build is accepted while a
// scan runs, for a non-empty name and a positive scene width, unless the test
// refuses it; its source appears once the test says the build finished. The
// image tracker grows it in place.
namespace VRIX::ImageTargets
{
class ImageTargetBuilder
{
public:
    static constexpr int32_t kNoQuality = 255;
    struct Answers
    {
        int32_t frameQuality = 2;  // what a running scan reads
        bool build = true;
        bool finished = true;  // a build's source is ready when fetched
    };

    ImageTargetBuilder() = default;
    ~ImageTargetBuilder();
    ImageTargetBuilder(const ImageTargetBuilder&) = delete;
    ImageTargetBuilder& operator=(const ImageTargetBuilder&) = delete;

    void startScan() { m_Scanning = true; }
    void stopScan() { m_Scanning = false; }
    bool isScanning() const { return m_Scanning; }
    // 255 while no scan runs.
    int32_t getFrameQuality() const { return m_Scanning ? answers.frameQuality : kNoQuality; }
    bool build(const KitString& name, float sceneSizeWidth);
    // The finished build's source (kept by the builder until the next
    // build), made under the unique id; null before.
    TrackableSourceImpl* getTrackableSource(const KitString& uniqueId);
    const KitString& lastUniqueId() const { return m_UniqueId; }
    int32_t buildCount() const { return m_Builds; }

    Answers answers;

private:
    bool m_Scanning = false;
    bool m_Pending = false;
    KitString m_Name;
    float m_Width = 0;
    KitString m_UniqueId;
    TrackableSourceImpl* m_Source = nullptr;
    int32_t m_Builds = 0;
};
}
