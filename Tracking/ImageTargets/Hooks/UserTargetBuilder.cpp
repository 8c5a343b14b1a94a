#include "Tracking/ImageTargets/Hooks/UserTargetBuilder.h"

namespace VRIX::ImageTargets
{
ImageTargetBuilder::ImageTargetBuilder(ImageTrackerImpl* tracker, NodeHandle* planeFinder, uint32_t client)
    : m_Tracker(tracker), m_PlaneFinder(planeFinder), m_Client(client)
{
}

ImageTargetBuilder::~ImageTargetBuilder()
{
    delete m_Source;
}

bool ImageTargetBuilder::startScan()
{
    m_Scanning = true;
    return m_PlaneFinder.get() == nullptr || m_PlaneFinder->activate(m_Client);
}

void ImageTargetBuilder::stopScan()
{
    if (m_PlaneFinder.get() != nullptr)
        m_PlaneFinder->deactivate(m_Client);
    m_Scanning = false;
}

void ImageTargetBuilder::onFrame(AttributeStore&)
{
    if (!m_Scanning)
        return;
    ++m_ScannedFrames;
}

bool ImageTargetBuilder::build(const KitString& name, float sceneSizeWidth)
{
    if (!m_Scanning || name.empty() || !(sceneSizeWidth > 0) || !answers.build)
        return false;
    delete m_Source;
    m_Source = nullptr;
    m_Name = name;
    m_Width = sceneSizeWidth;
    m_Pending = true;
    ++m_Builds;
    return true;
}

TrackableSourceImpl* ImageTargetBuilder::getTrackableSource(const KitString& uniqueId)
{
    if (m_Pending && answers.finished)
    {
        // A square target of the scene width, as a camera image gives none.
        m_Source = new TrackableSourceImpl(m_Name.c_str(), m_Width, m_Width);
        m_UniqueId = uniqueId;
        m_Pending = false;
    }
    return m_Source;
}
}
