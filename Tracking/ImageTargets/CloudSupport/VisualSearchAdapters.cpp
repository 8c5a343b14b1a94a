/*
 * Puts two interfaces in front of a single VisualSearch node, so callers can drive it without
 * knowing its class. Each face adds only a reference to the node, and both act on the same object:
 * a camera name set through either face goes to the same node call. The two make functions at the
 * end create the faces, whose classes are defined only here. Calls pass straight through, with no
 * locking or checks added in the faces.
 */
#include "Tracking/Services/VisualSearchNode.h"

// The cloud-recognition node's two adapters, facets of the node compiled
// with it: "IVisualSearch" forwards the recognition operations in their
// table order, "IVisionTracker" the camera's name, calibration and sizes.
namespace VRIX
{
class VisualSearch::SearchFace final : public IVisualSearch
{
public:
    // The node is dereferenced while the base is being built, so it must not be null, and it has
    // to outlive the face.
    explicit SearchFace(VisualSearch* node) : IVisualSearch(node, node->interfaces()), m_Node(*node) {}
    int32_t init(const RecoClientParameters* parameters) override { return m_Node.init(parameters); }
    bool deinit() override
    {
        // The node's call yields no result here, so the interface's true means only that the call
        // was made; stopRecognition does the same.
        m_Node.deinit();
        return true;
    }
    void setKeys(const KitString& accessKey, const KitString& secretKey) override
    {
        m_Node.setCredentials(accessKey, secretKey);
    }
    bool startRecognition() override { return m_Node.startRecognition(); }
    bool stopRecognition() override
    {
        m_Node.stopRecognition();
        return true;
    }
    bool isRecognitionRunning() override { return m_Node.isRunning(); }
    int32_t updateResults() override { return m_Node.update(); }
    int32_t resultCount() override { return m_Node.resultCount(); }
    SmartPtr<ImageTargets::TargetSearchResult> result(int32_t index) override { return m_Node.result(index); }
    void setResultFilter(const KitString& targetId, int32_t value, bool add) override
    {
        m_Node.setResultFilter(targetId, value, add);
    }
    void setQueryValue(int32_t value) override { m_Node.setQueryValue(value); }
    bool framePoints(KitVector<VisualSearchPoint>& out) override
    {
        m_Node.scenePoints(out);
        // Success is judged by the list after the call: a frame without points gives false.
        return !out.empty();
    }
    void setCameraName(const KitString& name) override { m_Node.setCameraName(name); }
    bool isRequesting() override { return m_Node.isRequesting(); }
    void setQueryPixelFormat(uint32_t format) override { m_Node.setQueryFormat(format); }
    // Points at a member inside the node: the caller must not delete it or use it after the node
    // is gone.
    CloudRecoRecorder* client() override { return &m_Node.m_Client; }

private:
    VisualSearch& m_Node;
};

class VisualSearch::VisionFace final : public IVisionTracker
{
public:
    explicit VisionFace(VisualSearch* node) : IVisionTracker(node, node->interfaces()), m_Node(*node) {}
    void setCameraName(const KitString& name) override { m_Node.setCameraName(name); }
    KitString getCameraName() override { return m_Node.cameraName(); }
    bool setCalibration(const CameraCalibration* calibration) override { return m_Node.setCalibration(calibration); }
    bool setImageSize(int32_t width, int32_t height) override { return m_Node.setRequestedSize(width, height); }
    bool getImageFormats(KitVector<ImageFormatRecord>& out) override { return m_Node.imageFormats(out); }

private:
    VisualSearch& m_Node;
};

IVisualSearch* VisualSearch::makeSearchFace(VisualSearch* node)
{
    return new SearchFace(node);
}

IVisionTracker* VisualSearch::makeVisionFace(VisualSearch* node)
{
    return new VisionFace(node);
}
}
