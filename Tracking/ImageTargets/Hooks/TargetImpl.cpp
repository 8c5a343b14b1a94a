#include "Tracking/ImageTargets/Hooks/TargetImpl.h"

#include <atomic>
#include <cmath>
#include <cstdlib>

#include "Tracking/Base/KitLogger.h"
#include "Tracking/Graph/TargetHandles.h"

namespace VRIX::ImageTargets
{
VRIX_DEFINE_TYPE(Rectangle, "Rectangle")
VRIX_DEFINE_TYPE(TrackableImpl, "TrackableImpl")
VRIX_DEFINE_TYPE(ImageTargetImpl, "ImageTarget")
VRIX_DEFINE_TYPE(MultiTargetImpl, "MultiTarget")
VRIX_DEFINE_TYPE(CylinderTargetImpl, "CylinderTarget")
VRIX_DEFINE_TYPE(RigidBodyTargetImpl, "RigidBodyTarget")

int32_t NextTrackableImplId()
{
    static std::atomic<int32_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

// ---- virtual buttons ------------------------------------------------------------

VirtualButtonImpl::VirtualButtonImpl(const KitString& name, const Rectangle* area)
    : m_Name(name), m_Area(area != nullptr ? new Rectangle(*area) : nullptr)
{
}

VirtualButtonImpl::~VirtualButtonImpl()
{
    delete m_Area;
}

bool VirtualButtonImpl::setArea(const Rectangle& area)
{
    if (!answers.setArea)
        return false;
    delete m_Area;
    m_Area = new Rectangle(area);
    return true;
}

bool VirtualButtonImpl::setSensitivity(int32_t sensitivity)
{
    m_Sensitivity = sensitivity;
    return answers.setSensitivity && sensitivity >= 0 && sensitivity <= 2;
}

bool VirtualButtonImpl::setEnabled(bool enabled)
{
    if (!answers.setEnabled)
        return false;
    m_Enabled = enabled;
    return true;
}

// ---- trackables -------------------------------------------------------------------

bool TrackableImpl::startExtendedTracking()
{
    if (answers.startExtendedTracking)
        m_ExtendedTracking = true;
    return answers.startExtendedTracking;
}

bool TrackableImpl::stopExtendedTracking()
{
    if (answers.stopExtendedTracking)
        m_ExtendedTracking = false;
    return answers.stopExtendedTracking;
}

ImageTargetImpl::ImageTargetImpl(int32_t id, const char* name, float width, float height)
    : TrackableImpl(id, name), m_Width(width), m_Height(height)
{
}

ImageTargetImpl::~ImageTargetImpl()
{
    for (VirtualButtonImpl* button : m_Buttons)
        delete button;
}

bool ImageTargetImpl::setSize(const Vec2F& size)
{
    if (!answers.setSize)
        return false;
    m_Width = size.data[0];
    m_Height = size.data[1];
    return true;
}

VirtualButtonImpl* ImageTargetImpl::getVirtualButton(int32_t index) const
{
    return index >= 0 && index < getNumVirtualButtons() ? m_Buttons[static_cast<uint64_t>(index)] : nullptr;
}

VirtualButtonImpl* ImageTargetImpl::createVirtualButton(const KitString& name, const Rectangle& area)
{
    if (!buttonAnswers.create)
        return nullptr;
    VirtualButtonImpl* button = new VirtualButtonImpl(name, &area);
    m_Buttons.pushBack(button);
    return button;
}

bool ImageTargetImpl::destroyVirtualButton(VirtualButtonImpl* button)
{
    for (uint64_t i = 0; i < m_Buttons.size(); ++i)
    {
        if (m_Buttons[i] != button)
            continue;
        if (!buttonAnswers.destroy)
            return false;
        m_Buttons.erase(i);
        delete button;
        return true;
    }
    return false;
}

// ---- multi targets ------------------------------------------------------------------

ImageTargetImpl* MultiTargetImpl::getPart(int32_t index) const
{
    return index >= 0 && index < getNumParts() ? m_Parts[static_cast<uint64_t>(index)] : nullptr;
}

int32_t MultiTargetImpl::addPart(ImageTargetImpl* part)
{
    if (!partAnswers.add || part == nullptr)
        return -1;
    m_Parts.pushBack(part);
    m_Offsets.pushBack(Matrix34F{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}});
    return getNumParts() - 1;
}

bool MultiTargetImpl::removePart(int32_t index)
{
    if (!partAnswers.remove || index < 0 || index >= getNumParts())
        return false;
    m_Parts.erase(static_cast<uint64_t>(index));
    m_Offsets.erase(static_cast<uint64_t>(index));
    return true;
}

bool MultiTargetImpl::setPartOffset(int32_t index, const Matrix34F& offset)
{
    if (!partAnswers.setOffset || index < 0 || index >= getNumParts())
        return false;
    m_Offsets[static_cast<uint64_t>(index)] = offset;
    return true;
}

bool MultiTargetImpl::getPartOffset(int32_t index, Matrix34F& offset) const
{
    if (index < 0 || index >= getNumParts())
        return false;
    offset = m_Offsets[static_cast<uint64_t>(index)];
    return true;
}

// ---- cylinders -----------------------------------------------------------------------

CylinderTargetImpl::CylinderTargetImpl(int32_t id, const char* name, float sideLength, float topDiameter,
                                       float bottomDiameter)
    : TrackableImpl(id, name),
      m_DataSetSide(sideLength),
      m_DataSetTop(topDiameter),
      m_DataSetBottom(bottomDiameter),
      m_SideLength(sideLength)
{
}

namespace
{
float PropertyValue(const ObjectTargetHandle& data, const char* key)
{
    const KitString* text = data.getProperties().find(key);
    if (text == nullptr || text->c_str() == nullptr)
        return 0.0f;
    char* end = nullptr;
    const float value = std::strtof(text->c_str(), &end);
    return end != text->c_str() && std::isfinite(value) ? value : 0.0f;
}
}

CylinderTargetImpl::CylinderTargetImpl(int32_t id, ObjectTargetHandle* trackerData, ObjectTargetHandle* detectorData)
    : TrackableImpl(id, trackerData != nullptr ? trackerData->getName().c_str() : ""),
      m_TrackerData(trackerData),
      m_DetectorData(detectorData),
      m_OverSides(true),
      m_DataSetSide(0),
      m_DataSetTop(0),
      m_DataSetBottom(0),
      m_SideLength(0)
{
    if (trackerData == nullptr || detectorData == nullptr)
        return;
    setUniqueTargetId(trackerData->getUniqueId().c_str());
    m_DataSetSide = PropertyValue(*trackerData, "sideLength");
    m_DataSetTop = PropertyValue(*trackerData, "topDiameter");
    m_DataSetBottom = PropertyValue(*trackerData, "bottomDiameter");
    setSideLength(PropertyValue(*trackerData, "userSideLength"));
}

float CylinderTargetImpl::scaled(float dataSetDiameter) const
{
    return m_DataSetSide == 0 ? 0 : dataSetDiameter * (m_SideLength / m_DataSetSide);
}

bool CylinderTargetImpl::setSideLength(float x)
{
    if (!(x > 0) || m_DataSetSide == 0)
        return false;
    if (m_OverSides)
    {
        if (m_TrackerData == nullptr || m_DetectorData == nullptr)
            return false;
        const float scale = x / m_DataSetSide;
        if (!m_DetectorData->setScale(scale) || !m_TrackerData->setScale(scale))
            return false;
    }
    m_SideLength = x;
    return true;
}

bool CylinderTargetImpl::setDiameter(float d, float dataSetDiameter)
{
    if (d < 0)
        return false;
    if (d == 0)
        return dataSetDiameter == 0;
    if (dataSetDiameter == 0)
        return false;
    return setSideLength(m_DataSetSide * d / dataSetDiameter);
}

// ---- object targets ---------------------------------------------------------------------

RigidBodyTargetImpl::RigidBodyTargetImpl(int32_t id, ObjectTargetHandle* targetData)
    : TrackableImpl(id, targetData != nullptr ? targetData->getName().c_str() : ""),
      m_Size{{0, 0, 0}},
      m_BaseSize{{0, 0, 0}},
      m_TargetData(targetData)
{
    if (targetData == nullptr)
        return;
    setUniqueTargetId(targetData->getUniqueId().c_str());
    float extent[3];
    targetData->getExtent(extent);
    m_Size = Vec3F{{extent[0], extent[1], extent[2]}};
    m_BaseSize = m_Size;
}

bool RigidBodyTargetImpl::setSize(const Vec3F& size)
{
    if (!answers.setSize)
        return false;
    const float ratio = size.data[0] / m_BaseSize.data[0];
    const float ratioY = size.data[1] / m_BaseSize.data[1];
    const float ratioZ = size.data[2] / m_BaseSize.data[2];
    // A zero base side gives no finite ratio: refused like a skewed one.
    if (!std::isfinite(ratio) || !std::isfinite(ratioY) || !std::isfinite(ratioZ) ||
        std::fabs(ratio - ratioY) > 1e-5f || std::fabs(ratio - ratioZ) > 1e-5f)
    {
        KitLogger::instance().error("Unable to set size for RigidBodyTarget, scale factor not uniform.");
        return false;
    }
    if (m_TargetData != nullptr)
        m_TargetData->setScale(ratio);
    m_Size = size;
    return true;
}
}
