/*
 * Exposes datasets and their targets as plain C functions for the managed side. Apart from the
 * existence check, the calls take an opaque dataset handle, resolve it through the object tracker,
 * then find the target by name or id among the listed trackables and pass the request on to it.
 * Nothing is kept between calls, so each one repeats the lookup and a target destroyed in the
 * meantime is simply not found. Results are integers, mostly 1 for success and 0 for failure, with
 * -1, counts and type codes where noted. Image targets that are parts of a multi target are not in
 * the list and cannot be reached by name or id here.
 */
#include <cstring>

#include "Tracking/Api/Area.h"
#include "Tracking/Api/DataSetImpl.h"
#include "Tracking/Api/Entry/CInterface.h"
#include "Tracking/Api/Trackable.h"
#include "Tracking/Api/TrackerManager.h"
#include "Tracking/Api/Trackers.h"

using namespace VRIX;
using namespace VRIX::capi;

namespace
{
// Uses existing() and accepts null from it, so a call made while there is no tracker manager ends
// as a missing tracker.
ObjectTracker* ObjectTrackerOf()
{
    TrackerManager* manager = TrackerManager::existing();
    return manager != nullptr ? static_cast<ObjectTracker*>(manager->getTracker(ObjectTracker::getClassType()))
                              : nullptr;
}

// The object tracker's data set of the handle, or null. The managed side
// hands back what objectTrackerCreateDataSet answered; a handle the kit no
// longer has (destroyed, or gone with its tracker or the kit) or never
// issued is compared against the tracker's own list, never read through.
DataSet* DataSetOf(void* handle)
{
    // A null handle is answered without asking for the tracker. The result is good for the current
    // call only and must not be stored, since the dataset can be destroyed between calls.
    ObjectTracker* tracker = handle != nullptr ? ObjectTrackerOf() : nullptr;
    return tracker != nullptr ? tracker->findDataSet(handle) : nullptr;
}

// The first trackable of the data set with the name that is of the type
// (derived types count); with last, the last such one.
template<class Target>
Target* Named(DataSet& dataSet, const char* name, bool last = false)
{
    // strcmp must not be given null, so a null name matches nothing.
    if (name == nullptr)
        return nullptr;
    Target* found = nullptr;
    for (int32_t i = 0; i < dataSet.getNumTrackables(); ++i)
    {
        Trackable* trackable = dataSet.getTrackable(i);
        // The type test comes first and is what makes the downcast below valid. A trackable with
        // the right name but another type is passed over, so an image target and a cylinder target
        // may share a name.
        if (trackable == nullptr || !trackable->isOfType(Target::getClassType()) ||
            std::strcmp(trackable->getName(), name) != 0)
            continue;
        found = static_cast<Target*>(trackable);
        // With last, the loop runs on and later matches replace earlier ones. For image targets
        // named A, B, A a search for A gives index 0 by default and index 2 with last.
        if (!last)
            break;
    }
    return found;
}

// Searches like Named, but by id and with no regard to the type.
Trackable* WithId(DataSet& dataSet, int32_t id, bool last = false)
{
    Trackable* found = nullptr;
    for (int32_t i = 0; i < dataSet.getNumTrackables(); ++i)
    {
        Trackable* trackable = dataSet.getTrackable(i);
        if (trackable == nullptr || trackable->getId() != id)
            continue;
        found = trackable;
        if (!last)
            break;
    }
    return found;
}

// Copies the name with its terminating zero when both fit; false otherwise
// (the buffer is left as it was).
bool CopyName(const char* name, char* buffer, int32_t capacity)
{
    // The capacity must be known to be positive before the cast below, where a negative one would
    // become a huge size and pass the test.
    if (name == nullptr || buffer == nullptr || capacity <= 0)
        return false;
    const size_t length = std::strlen(name);
    // The terminating zero needs room too: a name of 5 characters fits a capacity of 6, and with 5
    // nothing is written. Names are never cut short.
    if (length + 1 > static_cast<size_t>(capacity))
        return false;
    std::memcpy(buffer, name, length + 1);
    return true;
}

constexpr const char* kNoDataSet = "Error: Data set does not exist.";
// The virtual-button and target rows' text has no full stop.
constexpr const char* kNoDataSetShort = "Error: Data set does not exist";

// The image target's button of that name, logging nothing.
VirtualButton* ButtonOf(DataSet& dataSet, const char* targetName, const char* buttonName)
{
    // A missing target, a null button name and an unknown button all give null, so callers cannot
    // tell them apart.
    ImageTarget* target = Named<ImageTarget>(dataSet, targetName);
    return target != nullptr && buttonName != nullptr ? target->getVirtualButton(buttonName) : nullptr;
}

Rectangle RectangleOfData(const RectangleData& area)
{
    // The corners are passed in the order left, top, right, bottom and are not sorted or checked
    // here.
    return Rectangle(area.leftTopX, area.leftTopY, area.rightBottomX, area.rightBottomY);
}

// The target of that kind and name (logging the text when it is missing).
template<class Target>
Target* NamedOrLogged(void* dataSet, const char* name, const char* missing)
{
    // Logs one of two texts, depending on whether the dataset or the target is missing. The caller
    // sees null in both cases and needs a single test.
    DataSet* set = DataSetOf(dataSet);
    if (set == nullptr)
    {
        vrixPlatformLog("%s", kNoDataSetShort);
        return nullptr;
    }
    Target* target = Named<Target>(*set, name);
    if (target == nullptr)
        vrixPlatformLog("%s", missing);
    return target;
}

CylinderTarget* CylinderNamed(void* dataSet, const char* name, const char* missing)
{
    return NamedOrLogged<CylinderTarget>(dataSet, name, missing);
}

ObjectTarget* ObjectNamed(void* dataSet, const char* name, const char* missing)
{
    return NamedOrLogged<ObjectTarget>(dataSet, name, missing);
}
}

extern "C" {
// ---- data sets ---------------------------------------------------------------------

int32_t dataSetExists(const char* relativePath, int32_t storageType)
{
    vrixPlatformLog("dataSetExists");
    // Works on the path alone, so it can be asked before a dataset has been created.
    return DataSet::exists(relativePath, storageType) ? 1 : 0;
}

int32_t dataSetLoad(const char* relativePath, int32_t storageType, void* dataSet)
{
    vrixPlatformLog("dataSetLoad");
    DataSet* set = DataSetOf(dataSet);
    if (set == nullptr)
    {
        vrixPlatformLog("%s", kNoDataSet);
        return 0;
    }
    // 0 covers each refusal of the load: an active dataset, one already loaded, a bad path or
    // storage type, and files that failed their check. The reason, where there is one to tell, is
    // in the log.
    return set->load(relativePath, storageType) ? 1 : 0;
}

int32_t dataSetGetNumTrackableType(int32_t typeCode, void* dataSet)
{
    vrixPlatformLog("dataSetGetNumTrackableType");
    DataSet* set = DataSetOf(dataSet);
    if (set == nullptr)
    {
        vrixPlatformLog("%s", kNoDataSet);
        // -1 sets a missing dataset apart from one that has no trackables of the type, which gives
        // 0.
        return -1;
    }
    const uint16_t type = TypeForCode(typeCode);
    int32_t count = 0;
    for (int32_t i = 0; i < set->getNumTrackables(); ++i)
    {
        const Trackable* trackable = set->getTrackable(i);
        // A type of 0 stands for a code without a type and counts nothing, so an unknown code also
        // gives 0.
        count += trackable != nullptr && type != 0 && trackable->isOfType(type) ? 1 : 0;
    }
    return count;
}

// Fills an array the caller has allocated, with one record per trackable of the type. How many
// were written is not reported, so the caller should take the count from
// dataSetGetNumTrackableType first.
int32_t dataSetGetTrackablesOfType(int32_t typeCode, void* records, int32_t capacity, void* dataSet)
{
    vrixPlatformLog("dataSetGetTrackablesOfType");
    DataSet* set = DataSetOf(dataSet);
    if (set == nullptr)
    {
        vrixPlatformLog("%s", kNoDataSet);
        return 0;
    }
    const uint16_t type = TypeForCode(typeCode);
    // The requested type fixes the record layout for the whole array: image targets use
    // ImageTargetData, and multi, cylinder and object targets use SimpleTargetData. The caller
    // must allocate that same record, because the array arrives untyped.
    const bool images = type != 0 && type == ImageTarget::getClassType();
    const bool simple = type != 0 && (type == MultiTarget::getClassType() || type == CylinderTarget::getClassType() ||
                                      type == ObjectTarget::getClassType());
    if (!images && !simple)
    {
        vrixPlatformLog("Error: Unsupported type");
        return 0;
    }
    // No array is fine when no room was claimed, so an empty request succeeds; a null array with a
    // positive capacity fails.
    if (records == nullptr)
        return capacity <= 0 ? 1 : 0;
    // The record kind is the requested type's; what each record holds is the
    // trackable's own.
    int32_t written = 0;
    // Stops quietly when the array is full: with 5 matching trackables and a capacity of 3 the
    // first 3 are written and the answer is still 1.
    for (int32_t i = 0; i < set->getNumTrackables() && written < capacity; ++i)
    {
        Trackable* trackable = set->getTrackable(i);
        if (trackable == nullptr || !trackable->isOfType(type))
            continue;
        if (images)
        {
            // Indexed by the records written and not by the list position, so skipped trackables
            // leave no gaps. A list of image, cylinder, image fills records 0 and 1.
            ImageTargetData& record = static_cast<ImageTargetData*>(records)[written];
            record.id = trackable->getId();
            if (trackable->isOfType(ImageTarget::getClassType()))
            {
                const Vec3F size = static_cast<ImageTarget*>(trackable)->getSize();
                for (int k = 0; k < 3; ++k)
                    record.size[k] = size.data[k];
            }
        }
        else
            static_cast<SimpleTargetData*>(records)[written].id = trackable->getId();
        ++written;
    }
    return 1;
}

int32_t dataSetGetTrackableName(void* dataSet, int32_t trackableId, char* name, int32_t nameMaxLength)
{
    vrixPlatformLog("dataSetGetTrackableName");
    DataSet* set = DataSetOf(dataSet);
    if (set == nullptr)
    {
        vrixPlatformLog("%s", kNoDataSet);
        return 0;
    }
    const Trackable* trackable = WithId(*set, trackableId);
    // 0 means an unknown id or a buffer that is null or too small; in each case the buffer is left
    // untouched.
    return trackable != nullptr && CopyName(trackable->getName(), name, nameMaxLength) ? 1 : 0;
}

// Turns a trackable source into a live image target. The answer is the type code of the new
// trackable and not a plain 1, with 0 for failure.
int32_t dataSetCreateTrackable(void* dataSet, void* trackableSource, char* name, int32_t nameMaxLength,
                               int32_t* trackableId)
{
    DataSet* set = DataSetOf(dataSet);
    ObjectTracker* tracker = set != nullptr ? ObjectTrackerOf() : nullptr;
    // The source handle is looked up with the tracker just as the dataset handle is, and the
    // dataset is asked only when both were found.
    const TrackableSource* source = tracker != nullptr ? tracker->findTrackableSource(trackableSource) : nullptr;
    if (source == nullptr)
        return 0;
    Trackable* trackable = set->createTrackable(source);
    if (trackable == nullptr)
        return 0;
    // The outcome of the copy does not change the answer. The target exists by now, so with a name
    // too long for the buffer the caller still gets the id and the type code.
    CopyName(trackable->getName(), name, nameMaxLength);
    if (trackableId != nullptr)
        *trackableId = trackable->getId();
    return CodeForType(trackable->getType());
}

int32_t dataSetDestroyTrackable(void* dataSet, int32_t trackableId)
{
    DataSet* set = DataSetOf(dataSet);
    if (set == nullptr)
        return 0;
    // Takes the last trackable with the id, which is the one added latest, since new trackables go
    // to the end of the list. The dataset then applies its own rules and refuses, for example,
    // while it is active.
    Trackable* trackable = WithId(*set, trackableId, true);
    return trackable != nullptr && set->destroy(trackable) ? 1 : 0;
}

int32_t dataSetHasReachedTrackableLimit(void* dataSet)
{
    DataSet* set = DataSetOf(dataSet);
    // A missing dataset gives 0, the same answer as a dataset with room left.
    return set != nullptr && set->hasReachedTrackableLimit() ? 1 : 0;
}

// ---- image targets and virtual buttons ---------------------------------------------

int32_t imageTargetGetNumVirtualButtons(void* dataSet, const char* targetName)
{
    vrixPlatformLog("imageTargetGetNumVirtualButtons");
    DataSet* set = DataSetOf(dataSet);
    if (set == nullptr)
    {
        vrixPlatformLog("%s", kNoDataSetShort);
        return 0;
    }
    // 0 is the answer for a missing target as well as for one without buttons; only the log tells
    // them apart.
    const ImageTarget* target = Named<ImageTarget>(*set, targetName);
    if (target == nullptr)
    {
        vrixPlatformLog("Image Target not found when trying to get number of Virtual Buttons.");
        return 0;
    }
    return target->getNumVirtualButtons();
}

// Fills two parallel arrays, so that buttons[n] and areas[n] describe the same button. Both must
// have room for capacity entries.
int32_t imageTargetGetVirtualButtons(VirtualButtonData* buttons, RectangleData* areas, int32_t capacity,
                                     void* dataSet, const char* targetName)
{
    vrixPlatformLog("imageTargetGetVirtualButtons");
    DataSet* set = DataSetOf(dataSet);
    if (set == nullptr)
    {
        vrixPlatformLog("%s", kNoDataSetShort);
        return 0;
    }
    const ImageTarget* target = Named<ImageTarget>(*set, targetName, true);
    if (target == nullptr)
    {
        vrixPlatformLog("Error: Image Target could not be found.");
        return 0;
    }
    if (buttons == nullptr || areas == nullptr)
        return capacity <= 0 ? 1 : 0;
    int32_t written = 0;
    for (int32_t i = 0; i < target->getNumVirtualButtons() && written < capacity; ++i)
    {
        const VirtualButton* button = target->getVirtualButton(i);
        const Area* area = button != nullptr ? button->getArea() : nullptr;
        // The area's type is tested before the downcast to Rectangle. A button without a
        // rectangular area is logged and left out, and the call still answers 1.
        if (area == nullptr || area->getType() != Area::RECTANGLE)
        {
            vrixPlatformLog("Virtual Button could not be read.");
            continue;
        }
        const auto& rectangle = static_cast<const Rectangle&>(*area);
        // Left-out buttons leave no gap, so a position in the arrays can differ from the button's
        // index. If button 1 of 3 is left out, entries 0 and 1 hold buttons 0 and 2.
        buttons[written].id = button->getId();
        areas[written] = RectangleData{rectangle.getLeftTopX(), rectangle.getLeftTopY(), rectangle.getRightBottomX(),
                                       rectangle.getRightBottomY()};
        ++written;
    }
    return 1;
}

int32_t imageTargetGetVirtualButtonName(void* dataSet, const char* targetName, int32_t index, char* name,
                                        int32_t nameMaxLength)
{
    vrixPlatformLog("imageTargetGetVirtualButtonName");
    DataSet* set = DataSetOf(dataSet);
    if (set == nullptr)
    {
        vrixPlatformLog("%s", kNoDataSetShort);
        return 0;
    }
    const ImageTarget* target = Named<ImageTarget>(*set, targetName);
    if (target == nullptr)
    {
        vrixPlatformLog("Error: Image Target could not be found.");
        return 0;
    }
    // The index counts the target's own buttons from 0; with 3 buttons, 0 to 2 are accepted.
    if (index < 0 || index >= target->getNumVirtualButtons())
    {
        vrixPlatformLog("Error: Invalid virtual button index.");
        return 0;
    }
    const VirtualButton* button = target->getVirtualButton(index);
    if (button == nullptr)
    {
        vrixPlatformLog("Error: Virtual Button could not be read.");
        return 0;
    }
    return CopyName(button->getName(), name, nameMaxLength) ? 1 : 0;
}

int32_t imageTargetCreateVirtualButton(void* dataSet, const char* targetName, const char* buttonName,
                                       const RectangleData* area)
{
    vrixPlatformLog("imageTargetCreateVirtualButton");
    DataSet* set = DataSetOf(dataSet);
    if (set == nullptr)
    {
        vrixPlatformLog("%s", kNoDataSetShort);
        return 0;
    }
    ImageTarget* target = Named<ImageTarget>(*set, targetName);
    if (target == nullptr)
    {
        vrixPlatformLog("Image Target not found when trying to create Virtual Button.");
        return 0;
    }
    // The null tests come before the area is read. A null argument and a refusal by the target end
    // in the same message.
    if (buttonName != nullptr && area != nullptr && target->createVirtualButton(buttonName, RectangleOfData(*area)))
    {
        vrixPlatformLog("Virtual Button successfully created.");
        return 1;
    }
    vrixPlatformLog("Virtual Button could not be created.");
    return 0;
}

int32_t imageTargetDestroyVirtualButton(void* dataSet, const char* targetName, const char* buttonName)
{
    vrixPlatformLog("imageTargetDestroyVB");
    DataSet* set = DataSetOf(dataSet);
    if (set == nullptr)
    {
        vrixPlatformLog("%s", kNoDataSetShort);
        return 0;
    }
    ImageTarget* target = Named<ImageTarget>(*set, targetName);
    // A missing target is not logged here, unlike when a button is created.
    if (target == nullptr || buttonName == nullptr)
        return 0;
    // The target destroys buttons by pointer, so the name is turned into one first. An unknown
    // name gives 0.
    VirtualButton* button = target->getVirtualButton(buttonName);
    return button != nullptr && target->destroyVirtualButton(button) ? 1 : 0;
}

int32_t virtualButtonGetId(void* dataSet, const char* targetName, const char* buttonName)
{
    vrixPlatformLog("virtualButtonGetId");
    DataSet* set = DataSetOf(dataSet);
    if (set == nullptr)
    {
        vrixPlatformLog("%s", kNoDataSetShort);
        return 0;
    }
    const VirtualButton* button = ButtonOf(*set, targetName, buttonName);
    // A missing button gives -1 while a missing dataset gives 0, so the two failures have
    // different answers.
    return button != nullptr ? button->getId() : -1;
}

int32_t virtualButtonSetEnabled(void* dataSet, const char* targetName, const char* buttonName, int32_t enabled)
{
    vrixPlatformLog("virtualButtonSetEnabled");
    DataSet* set = DataSetOf(dataSet);
    if (set == nullptr)
    {
        vrixPlatformLog("%s", kNoDataSetShort);
        return 0;
    }
    VirtualButton* button = ButtonOf(*set, targetName, buttonName);
    // Only 1 enables; other values, such as 2 or -1, disable. The result tells whether the button
    // accepted the change and not which state it is in.
    return button != nullptr && button->setEnabled(enabled == 1) ? 1 : 0;
}

int32_t virtualButtonSetSensitivity(void* dataSet, const char* targetName, const char* buttonName,
                                    int32_t sensitivity)
{
    vrixPlatformLog("virtualButtonSetSensitivity");
    DataSet* set = DataSetOf(dataSet);
    if (set == nullptr)
    {
        vrixPlatformLog("%s", kNoDataSetShort);
        return 0;
    }
    VirtualButton* button = ButtonOf(*set, targetName, buttonName);
    // The value is passed on as given; which sensitivities are accepted is for the button to
    // decide.
    return button != nullptr && button->setSensitivity(sensitivity) ? 1 : 0;
}

int32_t virtualButtonSetAreaRectangle(void* dataSet, const char* targetName, const char* buttonName,
                                      const RectangleData* area)
{
    vrixPlatformLog("virtualButtonSetAreaRectangle");
    DataSet* set = DataSetOf(dataSet);
    if (set == nullptr)
    {
        vrixPlatformLog("%s", kNoDataSetShort);
        return 0;
    }
    VirtualButton* button = ButtonOf(*set, targetName, buttonName);
    // The area is tested before it is read, and a null one leaves the button as it was.
    return button != nullptr && area != nullptr && button->setArea(RectangleOfData(*area)) ? 1 : 0;
}

// ---- cylinder and object targets ---------------------------------------------------

int32_t cylinderTargetGetDimensions(void* dataSet, const char* name, float* dimensions)
{
    vrixPlatformLog("cylinderTargetGetDimensions");
    const CylinderTarget* target =
        CylinderNamed(dataSet, name, "Cylinder Target not found when trying to get dimensions.");
    // The lookup has already run, so a missing target is logged even when the output pointer is
    // null.
    if (target == nullptr || dimensions == nullptr)
        return 0;
    // The array must hold three floats, in the order side length, top diameter, bottom diameter.
    // Nothing is written on failure.
    dimensions[0] = target->getSideLength();
    dimensions[1] = target->getTopDiameter();
    dimensions[2] = target->getBottomDiameter();
    return 1;
}

int32_t cylinderTargetSetSideLength(void* dataSet, const char* name, float sideLength)
{
    vrixPlatformLog("cylinderTargetSetSideLength");
    CylinderTarget* target = CylinderNamed(dataSet, name, "Cylinder Target not found when trying to set sidelength.");
    // The setters for the cylinder pass on the target's own answer, so 0 can mean a missing
    // target, which is logged, or a value the target refused.
    return target != nullptr && target->setSideLength(sideLength) ? 1 : 0;
}

int32_t cylinderTargetSetTopDiameter(void* dataSet, const char* name, float diameter)
{
    vrixPlatformLog("cylinderTargetSetTopDiameter");
    CylinderTarget* target =
        CylinderNamed(dataSet, name, "Cylinder Target not found when trying to set top diameter.");
    return target != nullptr && target->setTopDiameter(diameter) ? 1 : 0;
}

int32_t cylinderTargetSetBottomDiameter(void* dataSet, const char* name, float diameter)
{
    vrixPlatformLog("cylinderTargetSetBottomDiameter");
    CylinderTarget* target =
        CylinderNamed(dataSet, name, "Cylinder Target not found when trying to set bottom diameter.");
    return target != nullptr && target->setBottomDiameter(diameter) ? 1 : 0;
}

int32_t objectTargetSetSize(void* dataSet, const char* name, const Vec3Data* size)
{
    vrixPlatformLog("objectTargetSetSize");
    ObjectTarget* target = ObjectNamed(dataSet, name, "Object Target not found when trying to set size.");
    // The size is read only after both null tests have passed. The inner braces fill the array
    // inside Vec3F in the order x, y, z.
    return target != nullptr && size != nullptr && target->setSize(Vec3F{{size->x, size->y, size->z}}) ? 1 : 0;
}

int32_t objectTargetGetSize(void* dataSet, const char* name, Vec3Data* size)
{
    vrixPlatformLog("objectTargetGetSize");
    const ObjectTarget* target =
        ObjectNamed(dataSet, name, "Object Target not found when trying to get scale factor.");
    // On failure the caller's structure keeps its old contents, so the answer has to be checked
    // before the size is used.
    if (target == nullptr || size == nullptr)
        return 0;
    const Vec3F value = target->getSize();
    *size = Vec3Data{value.data[0], value.data[1], value.data[2]};
    return 1;
}
}
