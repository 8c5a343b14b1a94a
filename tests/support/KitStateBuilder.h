#pragma once
// States with chosen results, made through the state pool as the state
// updater makes them: image targets with buttons, words with letter masks
// and boxes, surfaces and props with meshes (or none), NaN poses, camera
// images of chosen formats. Live image targets persist across the States a
// builder makes (so ids repeat); everything else is described anew for each
// State. Header only: tests and benchmarks that link vrix_api use it.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "Tracking/Api/Geometry.h"
#include "tests/support/TrackingFakes.h"

namespace orvex::test
{
inline VRIX::Matrix34F TranslationPose(float x, float y, float z)
{
    return VRIX::Matrix34F{{1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z}};
}

inline VRIX::Matrix34F NaNPose()
{
    VRIX::Matrix34F pose = TranslationPose(0, 0, 0);
    pose.data[5] = std::numeric_limits<float>::quiet_NaN();
    return pose;
}

class KitStateBuilder
{
public:
    KitStateBuilder() = default;
    KitStateBuilder(const KitStateBuilder&) = delete;
    KitStateBuilder& operator=(const KitStateBuilder&) = delete;

    // A live image target with the buttons (made once; its copies in every
    // State keep its id).
    VRIX::ImageTargetLive& target(const char* name, int buttons = 0)
    {
        return m_Targets.addImageTarget(name, 1, 1, buttons);
    }

    // The target's copy and a result with one pressed flag per button
    // (the flags must match the button count for the button results).
    VRIX::ImageTargetResult& imageResult(VRIX::ImageTargetLive& live, const VRIX::Matrix34F& pose,
                                         const std::vector<bool>& pressed = {}, int32_t status = -1)
    {
        VRIX::StateObjectPool& pool = VRIX::StateObjectPool::instance();
        VRIX::ImageTargetState* copy = pool.takeImageTargetState(live);
        m_State.addTrackable(copy);
        VRIX::ImageTargets::ImageTargetResultImpl record;
        record.pose = pose;
        for (size_t i = 0; i < pressed.size(); ++i)
            record.buttonResults.pushBack(VRIX::ImageTargets::VirtualButtonRecord{int32_t(i), bool(pressed[i])});
        VRIX::ImageTargetResult* result = pool.takeImageTargetResult();
        result->set(copy, record);
        if (status >= 0)
            result->setStatus(status);
        m_State.addTrackableResult(result);
        return *result;
    }

    // A word of the id and text; a mask of the size (filled with the id's
    // low byte) when both sides are positive; letters boxes (j, 0)-(j+1, 1).
    VRIX::WordResult& word(int32_t id, const char16_t* text, VRIX::Vec2F size, VRIX::KitSize mask = {0, 0},
                           int letters = 0, const VRIX::Matrix34F& pose = TranslationPose(0, 0, 1))
    {
        VRIX::StateObjectPool& pool = VRIX::StateObjectPool::instance();
        VRIX::WordState* copy = pool.takeWordState();
        VRIX::KitWideString wide;
        size_t units = 0;
        while (text[units] != 0)
            ++units;
        wide.assignUnits(text, units);
        VRIX::SmartPtr<VRIX::SharedImageView> view;
        if (mask.width > 0 && mask.height > 0)
        {
            VRIX::SmartPtr<VRIX::SharedImage> image(new VRIX::SharedImage());
            image->allocate(mask, mask, VRIX::kPixelFormatGrayscale, 16);
            std::memset(image->pixels(), id & 0xFF,
                        static_cast<size_t>(image->stride()) * static_cast<size_t>(mask.height));
            view = new VRIX::SharedImageView(image.get());
        }
        copy->fill(id, id, size, wide, view.get());
        for (int j = 0; j < letters; ++j)
            copy->addLetterBox(VRIX::Rectangle(float(j), 0, float(j + 1), 1));
        m_State.addTrackable(copy);
        VRIX::TextDetection::WordResult record;
        record.pose = pose;
        record.box = VRIX::TextDetection::WordBox{VRIX::Vec2F{{1, 2}}, VRIX::Vec2F{{3, 4}}, 0.5f};
        VRIX::WordResult* result = pool.takeWordResult();
        result->set(copy, record);
        m_State.addTrackableResult(result);
        return *result;
    }

    // A surface of the id and revision, with a three-vertex mesh (normals
    // optional) and a navigation mesh, or without meshes.
    VRIX::SurfaceState& surface(int32_t id, int32_t revision, bool withMesh = true, bool normals = true)
    {
        VRIX::SurfaceState* copy = VRIX::StateObjectPool::instance().takeSurfaceState();
        copy->setId(id);
        copy->setRevision(revision);
        copy->setLocalPose(TranslationPose(float(id), 0, 0));
        if (withMesh)
        {
            copy->setMesh(MakeMesh(normals, true));
            copy->setNavMesh(MakeMesh(false, false));
        }
        copy->setBoundingBox(VRIX::Rectangle(-1, -2, 3, 4));
        m_State.addTrackable(copy);
        return *copy;
    }

    // A prop of the id and revision standing on the surface (or on none),
    // with a mesh or without; a result with the pose when asked.
    VRIX::PropState& prop(int32_t id, int32_t revision, VRIX::SurfaceState* parent, bool withMesh = true)
    {
        VRIX::PropState* copy = VRIX::StateObjectPool::instance().takePropState();
        copy->setId(id);
        copy->setRevision(revision);
        copy->setParent(parent);
        if (parent != nullptr)
            parent->addChild(copy);
        if (withMesh)
            copy->setMesh(MakeMesh(true, false));
        const float box[9] = {1, 2, 3, 4, 5, 6, 0, 0, 0.25f};
        copy->setBoundingBox(box);
        copy->setLocalPosition(VRIX::Vec2F{{7, 8}});
        m_State.addTrackable(copy);
        return *copy;
    }
    VRIX::PropResult& propResult(VRIX::PropState& prop, const VRIX::Matrix34F& pose)
    {
        VRIX::SmartTerrain::SmartTerrainResult record;
        record.pose = pose;
        VRIX::PropResult* result = VRIX::StateObjectPool::instance().takePropResult();
        result->set(&prop, record);
        m_State.addTrackableResult(result);
        return *result;
    }

    // A camera image of the kit's format and size, every byte the value.
    void image(uint32_t format, int32_t width, int32_t height, uint8_t value)
    {
        m_Images.push_back(ImageSpec{format, width, height, value});
    }

    // The State described so far, with a camera frame of the index; the
    // builder starts the next one empty.
    VRIX::State build(int32_t frameIndex)
    {
        FakeCameraFrame frame(frameIndex);
        for (const ImageSpec& spec : m_Images)
        {
            frame.addImage(spec.format, spec.width, spec.height);
            VRIX::SharedImage* image = frame.get()->image(frame.get()->imageCount() - 1);
            std::memset(image->pixels(), spec.value,
                        static_cast<size_t>(image->stride()) * static_cast<size_t>(spec.height) *
                            (spec.format == VRIX::kPixelFormatNV12 ? 3 : 2) / 2);
        }
        m_Images.clear();
        VRIX::Frame handle;
        VRIX::FrameBody::makeFrame(handle, frame.get());
        m_State.setFrame(handle);
        VRIX::State built;
        built.swap(m_State);
        return built;
    }

    FakeTargets& targets() { return m_Targets; }

private:
    struct ImageSpec
    {
        uint32_t format;
        int32_t width;
        int32_t height;
        uint8_t value;
    };

    static VRIX::Mesh* MakeMesh(bool normals, bool boundary)
    {
        auto* record = new VRIX::SmartTerrain::MeshRecord();
        for (int i = 0; i < 3; ++i)
        {
            record->positions.pushBack(VRIX::Vec3F{{float(i), 0, 0}});
            if (normals)
                record->normals.pushBack(VRIX::Vec3F{{0, 0, 1}});
            record->indices.pushBack(uint16_t(i));
        }
        if (boundary)
        {
            record->boundaries.pushBack(VRIX::Vec2F{{0, 0}});
            record->boundaries.pushBack(VRIX::Vec2F{{1, 1}});
        }
        return new VRIX::Mesh(record);
    }

    FakeTargets m_Targets;
    VRIX::State m_State;
    std::vector<ImageSpec> m_Images;
};
}
