#pragma once
// What every vision tracker node keeps of its camera: the calibration it was
// given (or read from the graph), the working size asked of it and the
// calibration it works with, and the IVisionTracker adapter over the node's
// own operations. The node's lock is held around every call.
#include <cstdint>

#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/KitType.h"

namespace VRIX
{
struct CalibrationInput
{
    CameraCalibration received;  // as given, or read from the graph
    CameraCalibration working;   // what the node's apply step made of it
    int32_t size[2] = {0, 0};    // the working size asked for; 0 x 0: the received one's
    bool valid = false;          // the working calibration was accepted

    // Takes the calibration given (null: the camera's, read from the graph's
    // store; false when there is none), clears the size and runs apply. When
    // apply refuses, all four come back and refused runs (after them).
    template<class Apply, class Refused>
    bool update(const CameraCalibration* calibration, NodeGraph* graph, const char* camera, Apply apply,
                Refused refused)
    {
        const CalibrationInput kept = *this;
        if (calibration != nullptr)
            received = *calibration;
        else
        {
            CameraCalibration read;
            if (!ReadCameraCalibration(graph, camera, read))
                return false;
            received = read;
        }
        size[0] = size[1] = 0;
        if (apply())
            return true;
        *this = kept;
        refused();
        return false;
    }
    template<class Apply>
    bool update(const CameraCalibration* calibration, NodeGraph* graph, const char* camera, Apply apply)
    {
        return update(calibration, graph, camera, apply, [] {});
    }
    // The working calibration: the received one fitted to the size asked
    // (FitCalibrationToRequestedSize); false when it does not fit.
    bool fit()
    {
        working = received;
        return FitCalibrationToRequestedSize(working, size[0], size[1]);
    }
    // Asks for the size and runs apply; a refused size comes back.
    template<class Apply>
    bool resize(int32_t width, int32_t height, Apply apply)
    {
        const int32_t kept[2] = {size[0], size[1]};
        size[0] = width;
        size[1] = height;
        if (apply())
            return true;
        size[0] = kept[0];
        size[1] = kept[1];
        return false;
    }
};

// The adapter of a node with setCameraName, cameraName, updateCalibration,
// setImageSize and getImageFormats.
template<class Node>
class VisionTrackerFace final : public IVisionTracker
{
public:
    explicit VisionTrackerFace(Node* node) : IVisionTracker(node, node->interfaces()), m_Node(*node) {}
    void setCameraName(const KitString& name) override { m_Node.setCameraName(name); }
    KitString getCameraName() override { return m_Node.cameraName(); }
    bool setCalibration(const CameraCalibration* calibration) override
    {
        return m_Node.updateCalibration(calibration);
    }
    bool setImageSize(int32_t width, int32_t height) override { return m_Node.setImageSize(width, height); }
    bool getImageFormats(KitVector<ImageFormatRecord>& out) override { return m_Node.getImageFormats(out); }

private:
    Node& m_Node;
};
}
