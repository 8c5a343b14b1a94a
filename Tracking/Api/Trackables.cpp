/*
 * Implements three layers over the trackers' internal targets, buttons and markers: live wrappers
 * that forward to them, snapshots that copy a wrapper's values, and results that pair a snapshot
 * with a pose. Data runs one way: a live object is copied into a snapshot by copyFrom(), and a
 * result's set() joins that snapshot to a tracker record. Live objects and snapshots share the
 * user-data registry, reached by id. Changes to an image target or to a multi target's parts run
 * between the dataset's beginModify() and endModify(), and each path that opens this bracket has
 * to close it. Button snapshots, part snapshots and nested results go back to StateObjectPool on
 * reset() or clear().
 */
#include "Tracking/Api/Trackables.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "Tracking/Api/DataSetImpl.h"
#include "Tracking/Api/State.h"
#include "Tracking/Api/TrackerManager.h"
#include "Tracking/Api/Trackers.h"
#include "Tracking/Base/KitLogger.h"
#include "Tracking/FrameMarkers/Hooks/MarkerTrackerImpl.h"
#include "Tracking/ImageTargets/Hooks/ImageTrackerImpl.h"
#include "Tracking/SmartTerrain/Hooks/SmartTerrainImpl.h"
#include "Tracking/TextDetection/Hooks/TextTrackerImpl.h"

namespace VRIX
{
namespace
{
// Turns a missing string into an empty one, so the name getters never answer null. The returned
// text belongs to the string passed in and lasts no longer than it does.
const char* TextOf(const KitString* text)
{
    return text != nullptr ? text->c_str() : "";
}

// Null on either side counts as no match, which also keeps strcmp() from being given a null
// pointer. The comparison is exact, letter case included.
bool SameName(const char* a, const char* b)
{
    return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

template<class T>
T* At(const KitVector<T*>& list, int32_t index)
{
    // The sign is tested before the cast because a negative index would become a huge unsigned
    // number. With three entries, index 2 gives the last one, while 3 and -1 both give null.
    return index >= 0 && static_cast<uint64_t>(index) < list.size() ? list[static_cast<uint64_t>(index)] : nullptr;
}

// The first entry whose name is the given one; null for a null name.
template<class T>
T* Named(const KitVector<T*>& list, const char* name)
{
    if (name == nullptr)
        return nullptr;
    for (T* entry : list)
    {
        // The search runs in list order, so with duplicate names the entry added first is the one
        // found.
        if (SameName(entry->getName(), name))
            return entry;
    }
    return nullptr;
}

// The two texts differ only in the class they mention. Multi and cylinder targets use the image
// target's text as well, since the choice below only singles out ObjectTarget.
const char kImageTargetRefusal[] =
    "ImageTarget::startExtendedTracking(): Cannot start extended tracking because SmartTerrain is already started.";
const char kObjectTargetRefusal[] =
    "ObjectTarget::startExtendedTracking(): Cannot start extended tracking because SmartTerrain is already started.";

// Refused while a started smart-terrain tracker exists; else the internal
// target's answer becomes the flag.
bool StartExtendedTracking(ImageTargets::TrackableImpl* target, bool& flag, const char* refusal)
{
    // Without a manager there can be no started terrain tracker to ask, so the check is skipped
    // and the target alone decides.
    if (TrackerManager::exists())
    {
        const auto* terrain =
            static_cast<SmartTerrainTracker*>(TrackerManager::instance().getTracker(SmartTerrainTracker::getClassType()));
        // A terrain tracker that exists but is not started does not block extended tracking.
        if (terrain != nullptr && terrain->isStarted())
        {
            KitLogger::instance().error(refusal);
            return false;
        }
    }
    if (target == nullptr)
        return false;
    // The flag follows the answer both ways: a false answer also clears a flag that was set
    // before. The two early returns above leave it as it was.
    flag = target->startExtendedTracking();
    return flag;
}

// Needs no look at smart terrain, unlike starting. The flag takes the opposite of the target's
// answer, so a successful stop clears it; a null target leaves it alone.
bool StopExtendedTracking(ImageTargets::TrackableImpl* target, bool& flag)
{
    if (target == nullptr)
        return false;
    const bool stopped = target->stopExtendedTracking();
    flag = !stopped;
    return stopped;
}

// The tracker's rectangle from a public one.
ImageTargets::Rectangle TrackerRectangle(const Area& area)
{
    // The cast is unchecked, so the caller must have tested getType() for Area::RECTANGLE first,
    // as setArea() and createVirtualButton() both do.
    const Rectangle& r = static_cast<const Rectangle&>(area);
    return ImageTargets::Rectangle(r.getLeftTopX(), r.getLeftTopY(), r.getRightBottomX(), r.getRightBottomY());
}

// Gives the getters that return a reference something to refer to when no snapshot is stored.
// There is one constant instance per snapshot type, shared by all results of that type.
template<class Snapshot>
const Snapshot& DefaultSnapshot()
{
    // Built on first use, destroyed at exit.
    static const Snapshot empty;
    return empty;
}
}

// ---- common parts ---------------------------------------------------------------------

template<class Interface>
LiveTrackable<Interface>::~LiveTrackable()
{
    // Snapshots look their data up in the same registry under the same id. Without this step they
    // could still hand out the pointer of a trackable that is gone.
    if (m_UserData != nullptr)
        m_UserData->set(static_cast<uint32_t>(m_Id), nullptr);
}

template<class Interface>
bool LiveTrackable<Interface>::setUserData(void* data)
{
    // False means only that there is no registry. The pointer is stored as it is and never freed
    // here, so the caller keeps ownership of what it points to.
    if (m_UserData == nullptr)
        return false;
    m_UserData->set(static_cast<uint32_t>(m_Id), data);
    return true;
}

template<class Interface>
void* LiveTrackable<Interface>::getUserData() const
{
    return m_UserData != nullptr ? m_UserData->get(static_cast<uint32_t>(m_Id)) : nullptr;
}

// The registry is asked at the time of the call, not when the snapshot was taken, so data set on
// the live trackable afterwards shows up here too.
template<class Interface>
void* TrackableSnapshot<Interface>::getUserData() const
{
    return m_UserData != nullptr ? m_UserData->get(static_cast<uint32_t>(m_Id)) : nullptr;
}

template<class Interface>
void TrackableSnapshot<Interface>::copyCommon(const Trackable& live, TrackableUserDataRegistry* userData)
{
    m_Id = live.getId();
    m_Name = live.getName();
    // Only the pointer to the registry is taken over, so the registry has to outlive the snapshot
    // or the snapshot's next reset().
    m_UserData = userData;
}

template<class Interface, class Impl>
const char* DataSetTargetLive<Interface, Impl>::getName() const
{
    return TextOf(m_Target != nullptr ? &m_Target->name() : nullptr);
}

template<class Interface, class Impl>
bool DataSetTargetLive<Interface, Impl>::startExtendedTracking()
{
    // The message is picked at compile time from the interface type. m_ExtendedTracking is passed
    // by reference and updated by the helper.
    return StartExtendedTracking(m_Target, m_ExtendedTracking,
                                 std::is_same_v<Interface, ObjectTarget> ? kObjectTargetRefusal : kImageTargetRefusal);
}

template<class Interface, class Impl>
bool DataSetTargetLive<Interface, Impl>::stopExtendedTracking()
{
    return StopExtendedTracking(m_Target, m_ExtendedTracking);
}

template<class Interface, class Impl>
const char* DataSetTargetLive<Interface, Impl>::getUniqueTargetId() const
{
    return TextOf(m_Target != nullptr ? &m_Target->uniqueTargetId() : nullptr);
}

// The bodies of these templates are in this .cpp, so other translation units can link only against
// the kinds instantiated here. A new kind of live target or snapshot needs its own line, or its
// members stay undefined at link time.
template class DataSetTargetLive<ImageTarget, ImageTargets::ImageTargetImpl>;
template class DataSetTargetLive<MultiTarget, ImageTargets::MultiTargetImpl>;
template class DataSetTargetLive<CylinderTarget, ImageTargets::CylinderTargetImpl>;
template class DataSetTargetLive<ObjectTarget, ImageTargets::RigidBodyTargetImpl>;
template class LiveTrackable<ImageTarget>;
template class LiveTrackable<MultiTarget>;
template class LiveTrackable<CylinderTarget>;
template class LiveTrackable<ObjectTarget>;
template class LiveTrackable<Marker>;
template class TrackableSnapshot<ImageTarget>;
template class TrackableSnapshot<MultiTarget>;
template class TrackableSnapshot<CylinderTarget>;
template class TrackableSnapshot<ObjectTarget>;
template class TrackableSnapshot<Marker>;
template class TrackableSnapshot<Word>;
template class TrackableSnapshot<Surface>;
template class TrackableSnapshot<Prop>;
template class TrackableSnapshot<ObjectTargetRaw>;

// ---- virtual buttons ---------------------------------------------------------------------

VirtualButtonLive::VirtualButtonLive(ImageTargets::VirtualButtonImpl* button, int32_t id) : m_Button(button), m_Id(id)
{
    // TypeCast gives null for an area that is not the tracker's rectangle. m_Area then stays null,
    // which getArea() passes on and VirtualButtonState::copyFrom() allows for. The const_cast only
    // serves the cast's parameter type; the area is just read.
    const auto* area =
        button != nullptr ? TypeCast<ImageTargets::Rectangle>(const_cast<BaseType*>(button->getArea())) : nullptr;
    if (area != nullptr)
        m_Area = new Rectangle(area->leftTopX(), area->leftTopY(), area->rightBottomX(), area->rightBottomY());
}

VirtualButtonLive::~VirtualButtonLive()
{
    // Only the public area is owned. The internal button is left alone here;
    // ImageTargetLive::destroyVirtualButton() has the internal target remove it before deleting
    // the wrapper.
    delete m_Area;
}

bool VirtualButtonLive::setArea(const Area& area)
{
    // The same lock is held by VirtualButtonState::copyFrom(), so a snapshot cannot read m_Area
    // between the delete and the new assignment below.
    KitLockGuard<KitMutex> guard(m_Lock);
    if (area.getType() != Area::RECTANGLE)
    {
        KitLogger::instance().error("VirtualButton::setArea(): This area is not supported");
        return false;
    }
    // The internal button is asked first, so when it refuses, m_Area still describes the area in
    // force.
    if (m_Button == nullptr || !m_Button->setArea(TrackerRectangle(area)))
    {
        KitLogger::instance().error("VirtualButton::setArea(): Failed to set area.");
        return false;
    }
    // Pointers handed out earlier by getArea() end here; they are valid only until the next
    // successful setArea().
    delete m_Area;
    m_Area = new Rectangle(static_cast<const Rectangle&>(area));
    return true;
}

bool VirtualButtonLive::setSensitivity(int32_t sensitivity)
{
    // Maps public levels to the tracker's levels; at present each level maps to itself.
    static constexpr int32_t kTable[3] = {0, 1, 2};
    KitLockGuard<KitMutex> guard(m_Lock);
    // One unsigned comparison rejects both ends of the range: -1 becomes 4294967295, which is
    // above 2. It must stay ahead of the table access.
    if (static_cast<uint32_t>(sensitivity) > 2 || m_Button == nullptr)
        return false;
    return m_Button->setSensitivity(kTable[sensitivity]);
}

bool VirtualButtonLive::setEnabled(bool enabled)
{
    KitLockGuard<KitMutex> guard(m_Lock);
    return m_Button != nullptr && m_Button->setEnabled(enabled);
}

// Takes no lock itself. VirtualButtonState::copyFrom() calls it with the button's lock already
// held, so locking here would take the same mutex twice on one thread.
bool VirtualButtonLive::isEnabled() const
{
    return m_Button != nullptr && m_Button->isEnabled();
}

const char* VirtualButtonLive::getName() const
{
    return m_Button != nullptr ? m_Button->name().c_str() : "";
}

void VirtualButtonState::copyFrom(VirtualButtonLive& live)
{
    // Held until the end of the copy, so no setter can run halfway and the area, flag and name
    // belong together. The live button is passed as non-const because lock() is.
    KitLockGuard<KitMutex> guard(live.lock());
    m_Id = live.getId();
    // A snapshot may be refilled, so the area of the previous fill is freed first.
    delete m_Area;
    const Area* area = live.getArea();
    m_Area = area != nullptr ? new Rectangle(static_cast<const Rectangle&>(*area)) : nullptr;
    m_Enabled = live.isEnabled();
    m_Name = live.getName();
}

void VirtualButtonState::reset()
{
    delete m_Area;
    // Nulled because the destructor and the next copyFrom() both delete m_Area again.
    m_Area = nullptr;
    m_Id = 0;
    m_Enabled = false;
    m_Name.assign("", 0);
}

const VirtualButtonState& VirtualButtonResult::getVirtualButton() const
{
    return m_Button != nullptr ? *m_Button : DefaultSnapshot<VirtualButtonState>();
}

// ---- image targets -------------------------------------------------------------------------

ImageTargetLive::ImageTargetLive(ImageTargets::ImageTargetImpl* target, int32_t id, DataSetImpl* dataSet,
                                 TrackableUserDataRegistry* userData, int32_t origin)
    : DataSetTargetLive(target, id, dataSet, userData, origin)
{
    // The meta data is read once, here, into a counted holder. Snapshots share this holder through
    // metaDataHolder() instead of copying the text. With a null target it stays empty and
    // getMetaData() answers an empty string.
    if (target != nullptr)
        m_MetaData = new SharedString(target->metaData());
}

ImageTargetLive::~ImageTargetLive()
{
    // The wrappers in m_Buttons are owned by this object, so pointers from getVirtualButton() die
    // with it. The internal target is not deleted here.
    for (VirtualButtonLive* button : m_Buttons)
        delete button;
}

void ImageTargetLive::wrapVirtualButtons()
{
    if (m_Target == nullptr)
        return;
    // Appends without looking at what is already listed, so a second call would wrap the same
    // buttons again. The ids come from the counter that trackables use too.
    for (int32_t i = 0; i < m_Target->getNumVirtualButtons(); ++i)
        m_Buttons.pushBack(new VirtualButtonLive(m_Target->getVirtualButton(i),
                                                 static_cast<int32_t>(TrackerManager::instance().nextTrackableId())));
}

Vec3F ImageTargetLive::getSize() const
{
    return m_Target != nullptr ? m_Target->getSize() : Vec3F{};
}

bool ImageTargetLive::setSize(const Vec3F& size)
{
    // beginModify() comes last in the condition, so none of these early returns leaves the bracket
    // open.
    if (m_Target == nullptr || m_DataSet == nullptr || !m_DataSet->beginModify())
        return false;
    // Only the first two components count; the third is ignored. The answer is kept in a variable
    // so that endModify() runs whether or not the size was accepted.
    const bool accepted = m_Target->setSize(Vec2F{{size.data[0], size.data[1]}});
    m_DataSet->endModify();
    return accepted;
}

VirtualButtonLive* ImageTargetLive::buttonAt(int32_t index) const
{
    return At(m_Buttons, index);
}

VirtualButton* ImageTargetLive::getVirtualButton(int32_t index)
{
    return At(m_Buttons, index);
}

const VirtualButton* ImageTargetLive::getVirtualButton(int32_t index) const
{
    return At(m_Buttons, index);
}

VirtualButton* ImageTargetLive::getVirtualButton(const char* name)
{
    return Named(m_Buttons, name);
}

const VirtualButton* ImageTargetLive::getVirtualButton(const char* name) const
{
    return Named(m_Buttons, name);
}

VirtualButton* ImageTargetLive::createVirtualButton(const char* name, const Area& area)
{
    KitLogger& log = KitLogger::instance();
    // The arguments are checked before the bracket is opened, so these returns need no
    // endModify().
    if (area.getType() != Area::RECTANGLE)
    {
        log.error("ImageTarget::createVirtualButton(): This area is not supported");
        return nullptr;
    }
    if (name == nullptr)
    {
        log.error("ImageTarget::createVirtualButton(): Invalid name");
        return nullptr;
    }
    if (m_DataSet == nullptr || !m_DataSet->beginModify())
    {
        log.error("Failed to create VirtualButton because the dataset is currently active.");
        return nullptr;
    }
    ImageTargets::VirtualButtonImpl* made =
        m_Target != nullptr ? m_Target->createVirtualButton(KitString(name), TrackerRectangle(area)) : nullptr;
    if (made == nullptr)
    {
        log.error("ImageTarget::createVirtualButton(): Failed to create virtual button.");
        // From here on each way out has to call endModify() first, the failed one included.
        m_DataSet->endModify();
        return nullptr;
    }
    VirtualButtonLive* button =
        new VirtualButtonLive(made, static_cast<int32_t>(TrackerManager::instance().nextTrackableId()));
    // The list now owns the wrapper. The caller gets a borrowed pointer, good until
    // destroyVirtualButton() or the end of this target.
    m_Buttons.pushBack(button);
    m_DataSet->endModify();
    log.info("ImageTarget::createVirtualButton(): Successfully created VirtualButton");
    return button;
}

bool ImageTargetLive::destroyVirtualButton(VirtualButton* button)
{
    KitLogger& log = KitLogger::instance();
    if (button == nullptr)
    {
        log.error("ImageTarget::destroyVirtualButton(): Invalid button");
        return false;
    }
    if (m_DataSet == nullptr || !m_DataSet->beginModify())
    {
        log.error("Failed to destroy the VirtualButton because the dataset is currently active.");
        return false;
    }
    for (uint64_t i = 0; i < m_Buttons.size(); ++i)
    {
        // Buttons are matched by address. One that belongs to another target, or is a snapshot, is
        // never found: nothing changes, the bracket is closed and the answer is false without a
        // message.
        if (m_Buttons[i] != button)
            continue;
        // The internal button goes first. If the tracker refuses, the wrapper stays listed and
        // usable.
        if (m_Target == nullptr || !m_Target->destroyVirtualButton(m_Buttons[i]->button()))
        {
            log.error("ImageTarget::destroyVirtualButton(): Failed to destroy virtual button");
            m_DataSet->endModify();
            return false;
        }
        // The pointer is saved before erase(), because afterwards slot i no longer holds this
        // button. Once deleted, the caller's own pointer is dead as well.
        VirtualButtonLive* found = m_Buttons[i];
        m_Buttons.erase(i);
        delete found;
        m_DataSet->endModify();
        log.info("ImageTarget::destroyVirtualButton(): Successfully destroyed virtual button");
        return true;
    }
    m_DataSet->endModify();
    return false;
}

const char* ImageTargetLive::getMetaData() const
{
    return m_MetaData ? m_MetaData->text().c_str() : "";
}

void ImageTargetState::copyFrom(const ImageTargetLive& live)
{
    copyTarget(live);
    m_MetaData = live.metaDataHolder();
    // Button snapshots are appended, so this snapshot must be new or reset(); otherwise the
    // buttons of the last fill would stay in front of the new ones.
    const int32_t buttons = live.getNumVirtualButtons();
    if (buttons <= 0)
        return;
    StateObjectPool& pool = StateObjectPool::instance();
    for (int32_t i = 0; i < buttons; ++i)
        m_Buttons.pushBack(pool.takeVirtualButtonState(*live.buttonAt(i)));
}

void ImageTargetState::reset()
{
    TargetSnapshot::reset();
    m_MetaData.reset();
    // The destructor runs this too, also for the static default snapshot at exit. The pool is
    // therefore asked for only when there are buttons to give back.
    if (!m_Buttons.empty())
    {
        StateObjectPool& pool = StateObjectPool::instance();
        for (VirtualButtonState* button : m_Buttons)
            pool.releaseVirtualButtonState(button);
        m_Buttons.reserve(0);
    }
}

VirtualButtonState* ImageTargetState::buttonAt(int32_t index) const
{
    return At(m_Buttons, index);
}

VirtualButtonState* ImageTargetState::buttonNamed(const char* name) const
{
    return Named(m_Buttons, name);
}

// ---- multi targets ------------------------------------------------------------------------------

MultiTargetLive::MultiTargetLive(ImageTargets::MultiTargetImpl* target, int32_t id, DataSetImpl* dataSet,
                                 TrackableUserDataRegistry* userData)
    : DataSetTargetLive(target, id, dataSet, userData, 0)
{
}

ImageTargetLive* MultiTargetLive::partAt(int32_t index) const
{
    return At(m_Parts, index);
}

ImageTargetLive* MultiTargetLive::partNamed(const char* name) const
{
    return Named(m_Parts, name);
}

// Moves an image target out of the dataset's list and into this target's parts. It answers the
// part's index, or -1 on refusal.
int32_t MultiTargetLive::addPart(Trackable* part)
{
    if (m_Target == nullptr)
        return -1;
    KitLogger& log = KitLogger::instance();
    // The type must be exactly the live image target's, so a snapshot is refused. The static_cast
    // further down relies on this test.
    if (part == nullptr || !TypeRegistry::instance().isSameType(part->getType(), ImageTargetLive::getClassType()))
    {
        log.error("Failed to add Part because the trackable is invalid.");
        return -1;
    }
    if (m_DataSet == nullptr || !m_DataSet->beginModify())
    {
        log.error("Failed to add Part because the dataset is  currently active.");
        return -1;
    }
    bool listed = false;
    // The part has to be listed in this target's own dataset. Comparing addresses keeps out
    // targets of other datasets.
    for (int32_t i = 0; !listed && i < m_DataSet->getNumTrackables(); ++i)
        listed = m_DataSet->getTrackable(i) == part;
    if (!listed)
    {
        log.error("Failed to add Part because the trackable is invalid.");
        m_DataSet->endModify();
        return -1;
    }
    ImageTargetLive* image = static_cast<ImageTargetLive*>(part);
    // The index is the internal target's. removePart() uses a single index for both the internal
    // parts and m_Parts, so the two lists have to keep the same order.
    const int32_t index = m_Target->addPart(image->target());
    if (index < 0)
    {
        log.error("Failed to add Part.");
        m_DataSet->endModify();
        return -1;
    }
    if (!m_DataSet->removeTrackable(part))
    {
        m_DataSet->endModify();
        return -1;
    }
    m_Parts.pushBack(image);
    m_DataSet->endModify();
    return index;
}

bool MultiTargetLive::removePart(int32_t index)
{
    if (m_Target == nullptr)
        return false;
    if (m_DataSet == nullptr || !m_DataSet->beginModify())
    {
        KitLogger::instance().error("Failed to remove Part because the dataset is  currently active.");
        return false;
    }
    bool removed = false;
    // The order matters: the range test guards the access to m_Parts in the same condition, and
    // the wrapper is handed back to the dataset before it leaves m_Parts, as the dataset is what
    // lists it from then on.
    if (index >= 0 && index < getNumParts() && m_Target->removePart(index) &&
        m_DataSet->addTrackable(m_Parts[static_cast<uint64_t>(index)]))
    {
        m_Parts.erase(static_cast<uint64_t>(index));
        removed = true;
    }
    m_DataSet->endModify();
    return removed;
}

bool MultiTargetLive::setPartOffset(int32_t index, const Matrix34F& offset)
{
    if (m_Target == nullptr)
        return false;
    if (m_DataSet == nullptr || !m_DataSet->beginModify())
    {
        KitLogger::instance().error("Failed to set Part offset because the dataset is  currently active.");
        return false;
    }
    const Matrix34F copy = offset;
    // The index is not checked here; the internal target decides, and its answer is returned after
    // the bracket is closed.
    const bool accepted = m_Target->setPartOffset(index, copy);
    m_DataSet->endModify();
    return accepted;
}

bool MultiTargetLive::getPartOffset(int32_t index, Matrix34F& offset) const
{
    // Read into a local first, so the caller's matrix is unchanged when the answer is false.
    Matrix34F found;
    if (m_Target == nullptr || !m_Target->getPartOffset(index, found))
        return false;
    offset = found;
    return true;
}

void MultiTargetState::copyFrom(const MultiTargetLive& live)
{
    copyTarget(live);
}

void MultiTargetState::reset()
{
    TargetSnapshot::reset();
    if (!m_Parts.empty())
    {
        StateObjectPool& pool = StateObjectPool::instance();
        // Parts given to addPart() are this snapshot's to return, so their pointers must not be
        // used after a reset.
        for (ImageTargetState* part : m_Parts)
            pool.releaseTrackable(part);
        m_Parts.reserve(0);
    }
    m_Offsets.reserve(0);
}

void MultiTargetState::addPart(ImageTargetState* part, const Matrix34F& offset)
{
    // The two lists run in parallel: entry i of m_Offsets belongs to part i. getPartOffset()
    // checks its index against the parts only, so nothing may be added to one list alone.
    m_Parts.pushBack(part);
    m_Offsets.pushBack(offset);
}

bool MultiTargetState::getPartOffset(int32_t index, Matrix34F& offset) const
{
    if (index < 0 || index >= getNumParts())
        return false;
    offset = m_Offsets[static_cast<uint64_t>(index)];
    return true;
}

ImageTargetState* MultiTargetState::partAt(int32_t index) const
{
    return At(m_Parts, index);
}

ImageTargetState* MultiTargetState::partNamed(const char* name) const
{
    return Named(m_Parts, name);
}

// ---- cylinder and object targets ------------------------------------------------------------

Vec3F CylinderTargetLive::getSize() const
{
    // The side is the slant of a cone frustum, so the height follows from Pythagoras with half the
    // difference of the diameters. For top 0, bottom 6 and side 5, half is 3, the height is
    // sqrt(25 - 9) = 4 and the size is (6, 4, 6). When the diameters are practically equal, the
    // side is the height. The side must be at least as long as half, or the root has no real
    // value.
    const float top = getTopDiameter(), bottom = getBottomDiameter(), side = getSideLength();
    const float width = bottom > top ? bottom : top;
    const float half = (bottom - top) * 0.5f;
    const float height = std::fabs(half) < 0.00001f
                             ? side
                             : static_cast<float>(std::sqrt(static_cast<double>(side * side - half * half)));
    return Vec3F{{width, height, width}};
}

bool CylinderTargetLive::setSize(const Vec3F& size)
{
    // Only the width is read. With top 4 and bottom 8 the width is 8; asking for 12 gives a scale
    // of 1.5 and passes on a bottom diameter of 12. Without a target the width is 0 and the
    // quotient is not finite, but setBottomDiameter() then answers false.
    const float scale = size.data[0] / getSize().data[0];
    return setBottomDiameter(scale * getBottomDiameter());
}

float CylinderTargetLive::getSideLength() const
{
    return m_Target != nullptr ? m_Target->getSideLength() : 0;
}

// The three measure setters go straight to the internal target without the dataset's modify
// bracket, unlike ImageTargetLive::setSize().
bool CylinderTargetLive::setSideLength(float sideLength)
{
    return m_Target != nullptr && m_Target->setSideLength(sideLength);
}

float CylinderTargetLive::getTopDiameter() const
{
    return m_Target != nullptr ? m_Target->getTopDiameter() : 0;
}

bool CylinderTargetLive::setTopDiameter(float diameter)
{
    return m_Target != nullptr && m_Target->setTopDiameter(diameter);
}

float CylinderTargetLive::getBottomDiameter() const
{
    return m_Target != nullptr ? m_Target->getBottomDiameter() : 0;
}

bool CylinderTargetLive::setBottomDiameter(float diameter)
{
    return m_Target != nullptr && m_Target->setBottomDiameter(diameter);
}

void CylinderTargetState::copyFrom(const CylinderTargetLive& live)
{
    copyTarget(live);
    // copyTarget() has already stored the size worked out from these same measures, so they are
    // copied right after it to match.
    m_SideLength = live.getSideLength();
    m_TopDiameter = live.getTopDiameter();
    m_BottomDiameter = live.getBottomDiameter();
}

void CylinderTargetState::reset()
{
    TargetSnapshot::reset();
    m_SideLength = m_TopDiameter = m_BottomDiameter = 0;
}

Vec3F ObjectTargetLive::getSize() const
{
    return m_Target != nullptr ? m_Target->getSize() : Vec3F{};
}

bool ObjectTargetLive::setSize(const Vec3F& size)
{
    const Vec3F copy = size;
    return m_Target != nullptr && m_Target->setSize(copy);
}

// ---- markers ---------------------------------------------------------------------------------------

MarkerLive::MarkerLive(FrameMarkers::FrameMarkerImpl* marker, int32_t id, TrackableUserDataRegistry* userData)
    : LiveTrackable(id, userData), m_Marker(marker)
{
}

const char* MarkerLive::getName() const
{
    return TextOf(m_Marker != nullptr ? &m_Marker->getName() : nullptr);
}

Vec2F MarkerLive::getSize() const
{
    return m_Marker != nullptr ? m_Marker->getSize() : Vec2F{{0, 0}};
}

bool MarkerLive::setSize(const Vec2F& size)
{
    return m_Marker != nullptr && m_Marker->setSize(size);
}

// Answers -1 without an internal marker, while a reset MarkerState answers 0.
int32_t MarkerLive::getMarkerId() const
{
    return m_Marker != nullptr ? m_Marker->getMarkerId() : -1;
}

void MarkerState::copyFrom(const MarkerLive& live)
{
    copyCommon(live, live.userDataRegistry());
    m_MarkerId = live.getMarkerId();
    m_MarkerType = live.getMarkerType();
    m_Size = live.getSize();
}

void MarkerState::reset()
{
    TrackableSnapshot::reset();
    m_MarkerId = m_MarkerType = 0;
    m_Size = Vec2F{};
}

// ---- results -------------------------------------------------------------------------------------------

template<class Base, class Snapshot, class Record, bool Extended>
const Trackable& ResultOf<Base, Snapshot, Record, Extended>::getTrackable() const
{
    // Never a dangling or null answer for an empty result: the kind's shared default stands in,
    // with id 0. The this-> is needed because m_Trackable comes from a base that depends on a
    // template parameter.
    return this->m_Trackable != nullptr ? *this->m_Trackable : DefaultSnapshot<Snapshot>();
}

// The image tracker's results are read through their kinds' interfaces; the
// other trackers' records are plain.
namespace
{
// The image tracker's poses are the graph's: the rotation row by row, then
// the translation. A public pose is three rows of four.
Matrix34F RowsOfFour(const Matrix34F& pose)
{
    // Elements 0 to 8 are the rotation and 9 to 11 the translation, which has to end each row.
    // Numbered by source, the result reads 0 1 2 9, 3 4 5 10, 6 7 8 11.
    const float* r = pose.data;
    return Matrix34F{{r[0], r[1], r[2], r[9], r[3], r[4], r[5], r[10], r[6], r[7], r[8], r[11]}};
}

template<class Record>
Matrix34F PoseOf(const Record& record)
{
    // Having a getPose() is what marks a record as the image tracker's. Adding such a method to
    // another tracker's record would silently send its pose through the reordering.
    if constexpr (requires { record.getPose(); })
        return RowsOfFour(record.getPose());
    else
        return record.pose;
}
}

template<class Base, class Snapshot, class Record, bool Extended>
void ResultOf<Base, Snapshot, Record, Extended>::set(const Snapshot* snapshot, const Record& record)
{
    bool extended = false;
    // For kinds without Extended the status call is never compiled, so their records need no
    // getStatus(). Any status other than 1 counts as plain tracking.
    if constexpr (Extended)
        extended = record.getStatus() == 1;
    this->setRecord(snapshot, PoseOf(record), extended ? TrackableResult::EXTENDED_TRACKED : TrackableResult::TRACKED);
}

// As with the live kinds, set() and getTrackable() have their bodies here, so each combination of
// base, snapshot and record must be listed. Surfaces and props share one record type but differ in
// their snapshot.
template class ResultOf<TrackableResult, ObjectTargetState, ImageTargets::RigidBodyTargetResult>;
template class ResultOf<ObjectTargetResult, ImageTargetState, ImageTargets::ImageTargetResult, true>;
template class ResultOf<ObjectTargetResult, MultiTargetState, ImageTargets::MultiTargetResult, true>;
template class ResultOf<ObjectTargetResult, CylinderTargetState, ImageTargets::CylinderTargetResult, true>;
template class ResultOf<TrackableResult, MarkerState, FrameMarkers::MarkerResult>;
template class ResultOf<TrackableResult, WordState, TextDetection::WordResult>;
template class ResultOf<TrackableResult, SurfaceState, SmartTerrain::SmartTerrainResult>;
template class ResultOf<TrackableResult, PropState, SmartTerrain::SmartTerrainResult>;
template class ResultOf<TrackableResult, ObjectTargetRawState, SmartTerrain::ObjectTargetRawResult>;

void ImageTargetResult::set(const ImageTargetState* snapshot, const ImageTargets::ImageTargetResult& record)
{
    // ResultOf::set() is not declared virtual and is hidden by this one. Called through the base
    // it would set the pose but no button results.
    ResultOf::set(snapshot, record);
    // Buttons and records are paired by index, which means nothing if the counts differ. The
    // result then keeps its pose and simply has no button results.
    if (snapshot == nullptr || snapshot->getNumVirtualButtons() != record.getNumVirtualButtonResults())
        return;
    StateObjectPool& pool = StateObjectPool::instance();
    for (int32_t i = 0; i < snapshot->getNumVirtualButtons(); ++i)
    {
        const VirtualButtonState* button = snapshot->buttonAt(i);
        const ImageTargets::VirtualButtonRecord* state = record.getVirtualButtonResult(i);
        // A skipped pair leaves no gap, so later results move down: if the record lacks button 0,
        // result 0 belongs to button 1. Looking up by name is not affected.
        if (button == nullptr || state == nullptr)
            continue;
        VirtualButtonResult* result = pool.takeVirtualButtonResult();
        // Stores a pointer to the snapshot's button, not a copy, so the snapshot must not be reset
        // while this result is in use.
        result->set(button, state->pressed);
        m_Buttons.pushBack(result);
    }
}

void ImageTargetResult::clear()
{
    ObjectTargetResult::clear();
    if (m_Buttons.empty())
        return;
    // Button results came from the pool in set() and return to it here. As set() only appends, a
    // result has to be cleared before it is filled again.
    StateObjectPool& pool = StateObjectPool::instance();
    for (VirtualButtonResult* result : m_Buttons)
        pool.releaseVirtualButtonResult(result);
    m_Buttons.reserve(0);
}

const VirtualButtonResult* ImageTargetResult::getVirtualButtonResult(int32_t index) const
{
    return At(m_Buttons, index);
}

const VirtualButtonResult* ImageTargetResult::getVirtualButtonResult(const char* name) const
{
    if (name == nullptr)
        return nullptr;
    // Named() does not fit here because a button result has no name of its own; the name is read
    // through its button snapshot.
    for (const VirtualButtonResult* result : m_Buttons)
    {
        if (SameName(result->getVirtualButton().getName(), name))
            return result;
    }
    return nullptr;
}

void MultiTargetResult::addPartResult(ImageTargetResult* part)
{
    // From here the part result is this object's to give back: clear() releases it to the pool, so
    // the same part must not be added to two results.
    if (part != nullptr)
        m_Parts.pushBack(part);
}

void MultiTargetResult::clear()
{
    ObjectTargetResult::clear();
    if (m_Parts.empty())
        return;
    StateObjectPool& pool = StateObjectPool::instance();
    for (ImageTargetResult* part : m_Parts)
        pool.releaseResult(part);
    m_Parts.reserve(0);
}

const TrackableResult* MultiTargetResult::getPartResult(int32_t index) const
{
    return At(m_Parts, index);
}

const TrackableResult* MultiTargetResult::getPartResult(const char* name) const
{
    if (name == nullptr)
        return nullptr;
    for (const ImageTargetResult* part : m_Parts)
    {
        // A part is found by the name of its image target snapshot, and the first match wins.
        if (SameName(part->getTrackable().getName(), name))
            return part;
    }
    return nullptr;
}

void WordResult::set(const WordState* snapshot, const TextDetection::WordResult& record)
{
    ResultOf::set(snapshot, record);
    // The box comes from the record alone, so it is stored even when the snapshot is null.
    m_Obb = Obb2D(record.box.centre, record.box.halfExtents, record.box.rotation);
}
}
