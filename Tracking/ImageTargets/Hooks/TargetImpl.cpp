/*
 * Implements the trackables an application handles (image, multi, cylinder and rigid-body
 * targets), their virtual buttons and the sources that make targets at run time. Objects either
 * stand alone and keep values in their own fields, or front a data set and pass work to
 * tracker-side and detector-side handles; m_OverSides, or a non-null record, handle or data set,
 * picks the path. Image and multi targets bracket data-set changes with beginChange and endChange,
 * so every path past a successful beginChange must reach endChange. Cylinders and rigid bodies
 * scale their handles directly. Sources add an image to a data set and fetch the new trackable as
 * the last one in its list. The answers flags let a single operation be refused up front.
 */
#include "Tracking/ImageTargets/Hooks/TargetImpl.h"

#include <atomic>
#include <cmath>
#include <cstdlib>

#include "Tracking/Base/KitLogger.h"
#include "Tracking/Graph/TargetHandles.h"
#include "Tracking/ImageTargets/Hooks/ImageTrackerImpl.h"
#include "Tracking/Services/CloudReco.h"

namespace VRIX::ImageTargets
{
// Gives a class a second id beside the one from VRIX_DEFINE_TYPE: ImageTargetImpl has the type
// text "ImageTargetImpl" and the kind text "ImageTarget". The array is static so that it outlives
// the call that returns it.
#define VRIX_DEFINE_KIND_TYPE(Class, Text)                                             \
    ::VRIX::TypeId Class::kindTypeId()                                                 \
    {                                                                                  \
        static const char name[] = Text;                                               \
        return name;                                                                   \
    }

VRIX_DEFINE_TYPE(Area, "Area")
VRIX_DEFINE_TYPE(Rectangle, "Rectangle")
VRIX_DEFINE_TYPE(Trackable, "Trackable")
VRIX_DEFINE_TYPE(TrackableImpl, "TrackableImpl")
VRIX_DEFINE_TYPE(ImageTargetImpl, "ImageTargetImpl")
VRIX_DEFINE_KIND_TYPE(ImageTargetImpl, "ImageTarget")
VRIX_DEFINE_TYPE(MultiTargetImpl, "MultiTargetImpl")
VRIX_DEFINE_KIND_TYPE(MultiTargetImpl, "MultiTarget")
VRIX_DEFINE_TYPE(CylinderTargetImpl, "CylinderTargetImpl")
VRIX_DEFINE_KIND_TYPE(CylinderTargetImpl, "CylinderTarget")
VRIX_DEFINE_TYPE(RigidBodyTargetImpl, "RigidBodyTargetImpl")
VRIX_DEFINE_KIND_TYPE(RigidBodyTargetImpl, "RigidBodyTarget")

int32_t NextTrackableImplId()
{
    // Ids start at 1. Relaxed order is enough because callers need distinct numbers only; no other
    // memory is published through the counter.
    static std::atomic<int32_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

// ---- virtual buttons ------------------------------------------------------------

VirtualButtonImpl::VirtualButtonImpl(const KitString& name, const Rectangle* area)
    : m_Name(name), m_Area(area != nullptr ? new Rectangle(*area) : nullptr)
{
}

// With a record the button is a front for it: the name is read once here, while sensitivity and
// the enabled state are read from the record on each query. The rectangle is a private copy.
VirtualButtonImpl::VirtualButtonImpl(int32_t id, const Rectangle& area, ::VRIX::VirtualButtonHandle* record,
                                     ImageTrackerDataSet* dataSet)
    : m_Id(id), m_Area(new Rectangle(area)), m_Record(record), m_DataSet(dataSet)
{
    if (record != nullptr)
        m_Name = record->getName();
}

// Frees the rectangle copy only. The record belongs to the tracker node's data and is removed
// through ImageTargetImpl::destroyVirtualButton.
VirtualButtonImpl::~VirtualButtonImpl()
{
    delete m_Area;
}

bool VirtualButtonImpl::setArea(const Rectangle& area)
{
    if (!answers.setArea)
        return false;
    if (m_Record != nullptr)
    {
        const float corners[4] = {area.leftTopX(), area.leftTopY(), area.rightBottomX(), area.rightBottomY()};
        // The record is changed first and the local copy only after it accepted, so a refusal
        // leaves both at the old rectangle.
        if (!editRecord([&] { return m_Record->setRectangle(corners); }))
            return false;
    }
    delete m_Area;
    m_Area = new Rectangle(area);
    return true;
}

bool VirtualButtonImpl::setSensitivity(int32_t sensitivity)
{
    if (m_Record != nullptr)
        return sensitivity >= 0 && sensitivity <= 2 && answers.setSensitivity &&
               editRecord([&] { return m_Record->setSensitivity(sensitivity); });
    m_Sensitivity = sensitivity;
    return answers.setSensitivity && sensitivity >= 0 && sensitivity <= 2;
}

int32_t VirtualButtonImpl::sensitivity() const
{
    return m_Record != nullptr ? m_Record->getSensitivity() : m_Sensitivity;
}

bool VirtualButtonImpl::setEnabled(bool enabled)
{
    if (!answers.setEnabled)
        return false;
    if (m_Record != nullptr)
        return editRecord([&] { return m_Record->setEnabled(enabled); });
    m_Enabled = enabled;
    return true;
}

// Runs the edit through the tracker when the button came with a data set that has one, directly
// otherwise, and passes the answer on. The setters go through here; the getters read the record
// without it.
template<class Edit>
bool VirtualButtonImpl::editRecord(Edit&& edit)
{
    // The record is the tracker node's data: an image tracker's data set
    // changes it only while the node has its data sets out.
    ImageTrackerImpl* tracker = m_DataSet != nullptr ? m_DataSet->tracker() : nullptr;
    return tracker != nullptr ? tracker->editTrackerData(edit) : edit();
}

bool VirtualButtonImpl::isEnabled() const
{
    return m_Record != nullptr ? m_Record->isEnabled() : m_Enabled;
}

// ---- trackable sources ------------------------------------------------------------

ImageBuffer& TrackableSourceImpl::sharedImage()
{
    // Sources are made and used on the application's thread only.
    static ImageBuffer image;
    // One buffer serves every source: set() on one source replaces the picture for all of them,
    // and createTrackable works on whatever was set last.
    return image;
}

TrackableSourceImpl::TrackableSourceImpl(const ImageBuffer& image, const char* name, float width)
    : m_Width(0), m_Height(0)
{
    set(image, name, width);
}

void TrackableSourceImpl::set(const ImageBuffer& image, const char* name, float width)
{
    ImageBuffer& shared = sharedImage();
    // A caller may pass the shared buffer itself, having filled it in place; assigning it from its
    // own pixels is skipped then.
    if (&image != &shared)
        shared.assign(image.pixels(), image.size(), image.bufferSize());
    m_Name = name != nullptr ? name : "";
    m_Width = width;
    // Keeps the picture's aspect: 640 by 480 pixels with a width of 0.2 give a height of 0.2 * 480
    // / 640 = 0.15. An image without width gives 0 instead of a division by zero.
    m_Height = image.width() > 0 ? width * static_cast<float>(image.height()) / static_cast<float>(image.width()) : 0;
    m_Identifier = "";
}

TrackableImpl* TrackableSourceImpl::createTrackable(ImageTrackerDataSet& dataSet) const
{
    const ImageBuffer& image = sharedImage();
    if (image.pixels() == nullptr || image.width() <= 0)
        return nullptr;
    // The height is worked out from the buffer's present image and not taken from m_Height,
    // because another source may have replaced the image since set(). The size then fits the
    // pixels passed on.
    const float size[2] = {m_Width, m_Width * static_cast<float>(image.height()) / static_cast<float>(image.width())};
    if (!dataSet.addUserTarget(m_Name, m_Identifier, size, image, nullptr, 0, 4, 40, true))
        return nullptr;
    // Relies on addUserTarget appending: the new trackable is the last in the data set's list.
    return dataSet.getTrackable(dataSet.getNumTrackables() - 1);
}

// Last step from a target to the node: ImageTargetImpl::onActivated calls this, and the finder
// passes id and number to the node's result filter. The finder's answer is ignored, so an
// uninitialised finder simply does nothing.
void CloudTargetRecord::onActivated()
{
    if (m_Finder != nullptr)
        m_Finder->setCloudTargetActive(m_UniqueTargetId, m_Number, true);
}

void CloudTargetRecord::onDeactivated()
{
    if (m_Finder != nullptr)
        m_Finder->setCloudTargetActive(m_UniqueTargetId, m_Number, false);
}

CloudRecoSearchResult::CloudRecoSearchResult(const CloudRecoResult& record)
    : m_Name(record.name), m_UniqueTargetId(record.uniqueTargetId), m_MetaData(record.metaData),
      m_Width(record.targetSize), m_Number(record.number)
{
    // A record without pixels gives a result without an image, and
    // CloudTrackableSource::createTrackable answers null for that.
    if (record.image != nullptr && record.image->pixels() != nullptr)
    {
        m_Image = new ImageBuffer();
        m_Image->assign(record.image->pixels(), record.image->size(), record.image->bufferSize());
    }
}

CloudRecoSearchResult::~CloudRecoSearchResult()
{
    delete m_Image;
}

void CloudTrackableSource::attachRecord(ImageTargetImpl& target) const
{
    // Binds the target to the search result it came from: the result's number travels with the id
    // on each activation, and the finder hands both to the node.
    SmartPtr<CloudTargetRecord> record(new CloudTargetRecord(target.uniqueTargetId(), m_Finder, m_Result->number()));
    target.setCloudRecord(record.get());
    target.setMetaData(m_Result->metaData().c_str());
}

TrackableImpl* CloudTrackableSource::createTrackable(ImageTrackerDataSet& dataSet) const
{
    const ImageBuffer* image = m_Result != nullptr ? m_Result->image() : nullptr;
    // These tests also guard the division by the image width below.
    if (image == nullptr || image->pixels() == nullptr || image->width() <= 0)
        return nullptr;
    const float width = m_Result->targetWidth();
    const float size[2] = {width, width * static_cast<float>(image->height()) / static_cast<float>(image->width())};
    if (!dataSet.addUserTarget(m_Result->targetName(), m_Result->uniqueTargetId(), size, *image, nullptr, 0, 4, 40,
                               false))
        return nullptr;
    TrackableImpl* made = dataSet.getTrackable(dataSet.getNumTrackables() - 1);
    // The record is attached before the target is handed out, so its first activation already
    // reaches the finder. A trackable of another type is returned without one.
    if (auto* target = TypeCast<ImageTargetImpl>(made))
        attachRecord(*target);
    return made;
}

// ---- trackables -------------------------------------------------------------------

TaggedByteArray TrackableImpl::getMapKey() const
{
    // The slot keeps equal names in different data sets apart; a trackable without a data set uses
    // 0. Only the low 16 bits of the slot enter the key.
    return TaggedByteArray(m_Name, static_cast<uint16_t>(m_DataSet != nullptr ? m_DataSet->slot() : 0));
}

bool TrackableImpl::startExtendedTracking()
{
    if (m_DataSet != nullptr)
    {
        ImageTrackerImpl* tracker = m_DataSet->tracker();
        if (tracker == nullptr)
            return false;
        // The flag takes the tracker's answer as it is, so a refused start also clears a flag left
        // from an earlier one.
        m_ExtendedTracking = tracker->startExtendedTracking(getId(), isUserDefined());
        return m_ExtendedTracking;
    }
    if (answers.startExtendedTracking)
        m_ExtendedTracking = true;
    return answers.startExtendedTracking;
}

bool TrackableImpl::stopExtendedTracking()
{
    if (m_DataSet != nullptr)
    {
        ImageTrackerImpl* tracker = m_DataSet->tracker();
        if (tracker == nullptr)
            return false;
        const bool stopped = tracker->stopExtendedTracking(getId(), isUserDefined());
        // A refused stop leaves the flag set, as tracking is then taken to go on.
        m_ExtendedTracking = !stopped;
        return stopped;
    }
    if (answers.stopExtendedTracking)
        m_ExtendedTracking = false;
    return answers.stopExtendedTracking;
}

ImageTargetImpl::ImageTargetImpl(int32_t id, const char* name, float width, float height)
    : TrackableImpl(id, name), m_Width(width), m_Height(height)
{
}

// m_OverSides is set even when the handles are null. Such a target reports size 0 and refuses size
// and button changes rather than falling back to the standalone fields.
ImageTargetImpl::ImageTargetImpl(int32_t id, ImageTargetHandle* trackerData, ImageTargetHandle* detectorData,
                                 ImageTargetButtonsHandle* buttonData, ImageTrackerDataSet* dataSet, bool userDefined)
    : TrackableImpl(id, trackerData != nullptr ? trackerData->getName().c_str() : ""),
      m_Width(0),
      m_Height(0),
      m_TrackerData(trackerData),
      m_DetectorData(detectorData),
      m_ButtonData(buttonData),
      m_OverSides(true),
      m_UserDefined(userDefined)
{
    setDataSet(dataSet);
    if (trackerData != nullptr)
        setUniqueTargetId(trackerData->getUniqueId().c_str());
}

ImageTargetImpl::~ImageTargetImpl()
{
    for (VirtualButtonImpl* button : m_Buttons)
        delete button;
}

void ImageTargetImpl::onActivated()
{
    if (m_CloudRecord != nullptr)
        m_CloudRecord->onActivated();
}

void ImageTargetImpl::onDeactivated()
{
    if (m_CloudRecord != nullptr)
        m_CloudRecord->onDeactivated();
}

Vec3F ImageTargetImpl::getSize() const
{
    if (m_TrackerData != nullptr)
    {
        float size[2];
        m_TrackerData->getSize(size);
        return Vec3F{{size[0], size[1], 0}};
    }
    // A data-set target gets here only without tracker data; its own width and height are not used
    // in that mode.
    return Vec3F{{m_OverSides ? 0 : m_Width, m_OverSides ? 0 : m_Height, 0}};
}

bool ImageTargetImpl::setSize(const Vec2F& size)
{
    if (!answers.setSize)
        return false;
    if (!m_OverSides)
    {
        m_Width = size.data[0];
        m_Height = size.data[1];
        return true;
    }
    ImageTrackerDataSet* set = dataSet();
    // beginChange stands last on purpose: when a handle or the data set is missing, no change has
    // begun and no endChange is owed. The other changes to image and multi targets test in the
    // same order.
    if (m_TrackerData == nullptr || m_DetectorData == nullptr || set == nullptr || !set->beginChange())
        return false;
    float old[2];
    m_TrackerData->getSize(old);
    bool changed = m_TrackerData->setSize(size.data[0], size.data[1]);
    // Both sides must agree on the size. If the tracker side went from 0.2 by 0.1 to 0.4 by 0.2
    // and the detector side refuses, the tracker side is put back to 0.2 by 0.1 and the call
    // answers false.
    if (changed && !m_DetectorData->setSize(size.data[0], size.data[1]))
    {
        m_TrackerData->setSize(old[0], old[1]);
        changed = false;
    }
    set->endChange();
    return changed;
}

VirtualButtonImpl* ImageTargetImpl::getVirtualButton(int32_t index) const
{
    return index >= 0 && index < getNumVirtualButtons() ? m_Buttons[static_cast<uint64_t>(index)] : nullptr;
}

// The first match wins when names repeat; a null name matches nothing.
VirtualButtonImpl* ImageTargetImpl::getVirtualButton(const char* name) const
{
    for (VirtualButtonImpl* button : m_Buttons)
        if (name != nullptr && button->name().equals(name))
            return button;
    return nullptr;
}

VirtualButtonImpl* ImageTargetImpl::createVirtualButton(const KitString& name, const Rectangle& area)
{
    if (!buttonAnswers.create)
        return nullptr;
    // A standalone button has no record, so its later settings stay in its own fields.
    if (!m_OverSides)
    {
        VirtualButtonImpl* button = new VirtualButtonImpl(name, &area);
        m_Buttons.pushBack(button);
        return button;
    }
    ImageTrackerDataSet* set = dataSet();
    if (m_ButtonData == nullptr || set == nullptr || !set->beginChange())
        return nullptr;
    const float corners[4] = {area.leftTopX(), area.leftTopY(), area.rightBottomX(), area.rightBottomY()};
    ::VRIX::VirtualButtonHandle* record = m_ButtonData->createVirtualButton(name, corners);
    VirtualButtonImpl* button = nullptr;
    // The button object is made only once the node's record exists, so a data-set target never
    // lists a button without one. A refusal still falls through to endChange.
    if (record != nullptr)
    {
        button = new VirtualButtonImpl(set->nextVirtualButtonId(), area, record, set);
        m_Buttons.pushBack(button);
    }
    set->endChange();
    return button;
}

bool ImageTargetImpl::destroyVirtualButton(VirtualButtonImpl* button)
{
    ImageTrackerDataSet* set = dataSet();
    // Only a data-set target opens a change here, and the matching endChange after the loop is
    // under the same condition.
    if (m_OverSides && (m_ButtonData == nullptr || set == nullptr || !set->beginChange()))
        return false;
    bool destroyed = false;
    for (uint64_t i = 0; i < m_Buttons.size(); ++i)
    {
        // Compared by identity, so null or a button of another target matches nothing and the call
        // answers false.
        if (m_Buttons[i] != button)
            continue;
        // The record goes first. If the node refuses, the button stays listed and usable.
        if (!buttonAnswers.destroy || (m_OverSides && !m_ButtonData->destroyVirtualButton(button->record())))
            break;
        // Erasing shifts the later entries, which is why the loop ends right after it. The
        // caller's pointer is dead once true is returned.
        m_Buttons.erase(i);
        delete button;
        destroyed = true;
        break;
    }
    if (m_OverSides)
        set->endChange();
    return destroyed;
}

// ---- multi targets ------------------------------------------------------------------

MultiTargetImpl::MultiTargetImpl(int32_t id, MultiTargetHandle* trackerData, ImageTrackerDataSet* dataSet)
    : TrackableImpl(id, trackerData != nullptr ? trackerData->getName().c_str() : ""),
      m_TrackerData(trackerData),
      m_OverSides(true)
{
    setDataSet(dataSet);
}

ImageTargetImpl* MultiTargetImpl::getPart(int32_t index) const
{
    return index >= 0 && index < getNumParts() ? m_Parts[static_cast<uint64_t>(index)] : nullptr;
}

ImageTargetImpl* MultiTargetImpl::getPart(const char* name) const
{
    for (ImageTargetImpl* part : m_Parts)
        if (name != nullptr && part->name().equals(name))
            return part;
    return nullptr;
}

// The two overloads split the work by mode: this one handles the standalone target, the other the
// data-set target. Each forwards only in the mode the other handles, so they cannot call each
// other in circles.
int32_t MultiTargetImpl::addPart(ImageTargetImpl* part)
{
    if (m_OverSides)
        return addPart(static_cast<TrackableImpl*>(part));
    if (!partAnswers.add || part == nullptr)
        return -1;
    m_Parts.pushBack(part);
    // The identity pose, three rows of four with no shift. One offset is pushed per part, so
    // m_Parts and m_Offsets stay equally long and share their indices.
    m_Offsets.pushBack(Matrix34F{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}});
    return getNumParts() - 1;
}

int32_t MultiTargetImpl::addPart(TrackableImpl* trackable)
{
    // TypeCast gives null for anything but an image target, and the other overload answers -1 for
    // null.
    if (!m_OverSides)
        return addPart(TypeCast<ImageTargetImpl>(trackable));
    ImageTrackerDataSet* set = dataSet();
    if (!partAnswers.add || m_TrackerData == nullptr || set == nullptr || !set->beginChange())
        return -1;
    int32_t index = -1;
    auto* image = TypeCast<ImageTargetImpl>(trackable);
    // Only a listed image target of this data set: one that is a part
    // already (here or elsewhere) is refused before the tracker side is
    // touched, so no tracker-side part is left that the kit does not know.
    if (image != nullptr && set->findTrackableByName(image->name().c_str()) != nullptr && set->isListed(image))
    {
        index = m_TrackerData->addPart(image->name().c_str());
        if (index >= 0)
        {
            // The part moves from the data set's list to this target's. removePart uses one index
            // for both the tracker side and m_Parts, so the two must keep the same order.
            set->unlistTrackable(image);
            m_Parts.pushBack(image);
        }
    }
    set->endChange();
    return index < 0 ? -1 : index;
}

bool MultiTargetImpl::removePart(int32_t index)
{
    if (!m_OverSides)
    {
        if (!partAnswers.remove || index < 0 || index >= getNumParts())
            return false;
        // Both lists are erased at the same index; dropping one of the two lines would give the
        // later parts their neighbours' offsets.
        m_Parts.erase(static_cast<uint64_t>(index));
        m_Offsets.erase(static_cast<uint64_t>(index));
        return true;
    }
    ImageTrackerDataSet* set = dataSet();
    if (!partAnswers.remove || m_TrackerData == nullptr || set == nullptr || !set->beginChange())
        return false;
    bool removed = false;
    // Refused before the tracker side changes when the part is listed again
    // already.
    if (index >= 0 && index < getNumParts() && !set->isListed(m_Parts[static_cast<uint64_t>(index)]) &&
        m_TrackerData->removePart(index))
    {
        // The part goes back to the data set's list before the erase, which removes the entry its
        // pointer is read from.
        set->relistTrackable(m_Parts[static_cast<uint64_t>(index)]);
        m_Parts.erase(static_cast<uint64_t>(index));
        removed = true;
    }
    set->endChange();
    return removed;
}

bool MultiTargetImpl::setPartOffset(int32_t index, const Matrix34F& offset)
{
    if (!partAnswers.setOffset)
        return false;
    if (m_OverSides)
    {
        ImageTrackerDataSet* set = dataSet();
        if (m_TrackerData == nullptr || set == nullptr || !set->beginChange())
            return false;
        // The tracker side holds the offsets in this mode and judges the index; m_Offsets serves
        // standalone targets only.
        const bool changed = m_TrackerData->setPartOffset(index, offset.data);
        set->endChange();
        return changed;
    }
    if (index < 0 || index >= getNumParts())
        return false;
    m_Offsets[static_cast<uint64_t>(index)] = offset;
    return true;
}

bool MultiTargetImpl::getPartOffset(int32_t index, Matrix34F& offset) const
{
    if (m_OverSides)
    {
        // Read into a local array first, so the caller's offset keeps its value when the tracker
        // side refuses.
        float pose[12];
        if (m_TrackerData == nullptr || !m_TrackerData->getPartOffset(index, pose))
            return false;
        for (int i = 0; i < 12; ++i)
            offset.data[i] = pose[i];
        return true;
    }
    if (index < 0 || index >= getNumParts())
        return false;
    offset = m_Offsets[static_cast<uint64_t>(index)];
    return true;
}

bool MultiTargetImpl::startExtendedTracking()
{
    ImageTrackerDataSet* set = dataSet();
    if (set == nullptr)
        return TrackableImpl::startExtendedTracking();
    ImageTrackerImpl* tracker = set->tracker();
    if (tracker == nullptr)
        return false;
    // The parts are started under their own ids before the multi target itself. The first refusal
    // ends the call, and the multi target is then not started.
    for (ImageTargetImpl* part : m_Parts)
        if (!tracker->startExtendedTracking(part->getId(), part->isUserDefined()))
            return false;
    const bool started = tracker->startExtendedTracking(getId(), false);
    setExtendedTrackingFlag(started);
    return started;
}

bool MultiTargetImpl::stopExtendedTracking()
{
    ImageTrackerDataSet* set = dataSet();
    if (set == nullptr)
        return TrackableImpl::stopExtendedTracking();
    ImageTrackerImpl* tracker = set->tracker();
    if (tracker == nullptr)
        return false;
    // The parts' answers are ignored so that one refusal does not keep the rest running; the multi
    // target's own answer sets the flag and the result.
    for (ImageTargetImpl* part : m_Parts)
        tracker->stopExtendedTracking(part->getId(), part->isUserDefined());
    const bool stopped = tracker->stopExtendedTracking(getId(), false);
    setExtendedTrackingFlag(!stopped);
    return stopped;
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
// Reads a number from the target's text properties and gives 0 for a missing key.
float PropertyValue(const ObjectTargetHandle& data, const char* key)
{
    const KitString* text = data.getProperties().find(key);
    if (text == nullptr || text->c_str() == nullptr)
        return 0.0f;
    char* end = nullptr;
    const float value = std::strtof(text->c_str(), &end);
    // Text that does not begin with a number leaves end at its start and gives 0, as do "nan",
    // "inf" and values too large for a float. Trailing text is ignored: "0.12x" gives 0.12.
    return end != text->c_str() && std::isfinite(value) ? value : 0.0f;
}
}

CylinderTargetImpl::CylinderTargetImpl(int32_t id, ObjectTargetHandle* trackerData, ObjectTargetHandle* detectorData,
                                       ImageTrackerDataSet* dataSet)
    : TrackableImpl(id, trackerData != nullptr ? trackerData->getName().c_str() : ""),
      m_TrackerData(trackerData),
      m_DetectorData(detectorData),
      m_OverSides(true),
      m_DataSetSide(0),
      m_DataSetTop(0),
      m_DataSetBottom(0),
      m_SideLength(0)
{
    setDataSet(dataSet);
    // Without both handles all dimensions stay 0, and setSideLength refuses every later change.
    if (trackerData == nullptr || detectorData == nullptr)
        return;
    setUniqueTargetId(trackerData->getUniqueId().c_str());
    m_DataSetSide = PropertyValue(*trackerData, "sideLength");
    m_DataSetTop = PropertyValue(*trackerData, "topDiameter");
    m_DataSetBottom = PropertyValue(*trackerData, "bottomDiameter");
    // Comes after the data set's own dimensions because setSideLength divides by m_DataSetSide.
    // Besides storing the length it passes the resulting scale to both handles.
    setSideLength(PropertyValue(*trackerData, "userSideLength"));
}

// Diameters follow the side length: with a data-set side of 0.2 and diameter of 0.1, a current
// side of 0.4 gives 0.1 * (0.4 / 0.2) = 0.2. A side of 0 answers 0 instead of dividing by it.
float CylinderTargetImpl::scaled(float dataSetDiameter) const
{
    return m_DataSetSide == 0 ? 0 : dataSetDiameter * (m_SideLength / m_DataSetSide);
}

bool CylinderTargetImpl::setSideLength(float x)
{
    // Written as a negated comparison so that NaN is refused along with zero and negative lengths.
    if (!(x > 0) || m_DataSetSide == 0)
        return false;
    if (m_OverSides)
    {
        if (m_TrackerData == nullptr || m_DetectorData == nullptr)
            return false;
        // Relative to the data set's length, not the current one, so repeated calls do not
        // multiply up: 0.3 over a data-set side of 0.2 is 1.5 whatever was set before.
        const float scale = x / m_DataSetSide;
        if (!m_DetectorData->setScale(scale) || !m_TrackerData->setScale(scale))
            return false;
    }
    // Stored only after both handles took the scale.
    m_SideLength = x;
    return true;
}

// Sets one diameter by finding the side length that yields it; the other diameter scales along. A
// diameter of 0 is accepted only where the data set has 0 too, as at the tip of a cone, and then
// changes nothing.
bool CylinderTargetImpl::setDiameter(float d, float dataSetDiameter)
{
    if (d < 0)
        return false;
    if (d == 0)
        return dataSetDiameter == 0;
    if (dataSetDiameter == 0)
        return false;
    // The inverse of scaled(): side 0.2, data-set diameter 0.1 and d = 0.15 give a side of 0.3,
    // from which scaled(0.1) is 0.15 again.
    return setSideLength(m_DataSetSide * d / dataSetDiameter);
}

// ---- object targets ---------------------------------------------------------------------

RigidBodyTargetImpl::RigidBodyTargetImpl(int32_t id, ObjectTargetHandle* targetData, ImageTrackerDataSet* dataSet)
    : TrackableImpl(id, targetData != nullptr ? targetData->getName().c_str() : ""),
      m_Size{{0, 0, 0}},
      m_BaseSize{{0, 0, 0}},
      m_TargetData(targetData)
{
    setDataSet(dataSet);
    if (targetData == nullptr)
        return;
    setUniqueTargetId(targetData->getUniqueId().c_str());
    float extent[3];
    targetData->getExtent(extent);
    m_Size = Vec3F{{extent[0], extent[1], extent[2]}};
    // Fixed from here on: setSize measures each request against it, so scales do not build up from
    // call to call.
    m_BaseSize = m_Size;
}

bool RigidBodyTargetImpl::setSize(const Vec3F& size)
{
    if (!answers.setSize)
        return false;
    // All three ratios must agree within 1e-5. A base of 0.1, 0.2, 0.3 and a request of 0.2, 0.4,
    // 0.6 give 2 each and pass; 0.2, 0.4, 0.5 gives about 1.67 for the last side and is refused.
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
    // One factor is enough for the handle, since the three were found equal; the first side's
    // ratio stands for all.
    if (m_TargetData != nullptr)
        m_TargetData->setScale(ratio);
    m_Size = size;
    return true;
}
}
