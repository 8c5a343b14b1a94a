/*
 * Turns an XML description and its zip archive into image, object, cylinder and multi targets with
 * virtual buttons, and lets callers edit the result afterwards. A load checks the files, parses
 * the description, mounts the archive, fills the info table from "config.info" and then builds
 * targets in four passes; multi targets and buttons come last because they look up image targets
 * already in the set. The target set owns the targets, while tracked lists, multi-target parts and
 * button lists hold plain pointers into it, which fixes the order of deletion. Edits and tracking
 * exclude each other through beginChange/endChange and beginUse/endUse, which refuse at once
 * instead of waiting. Outside callers reach the data set through small interface adapters that
 * check indices and wrap changes in that guard.
 */
#include "Tracking/NaturalFeatureTracker/TrackerDataSet.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include <tinyxml.h>

#include "Tracking/Api/Base/DataSetFiles.h"
#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Base/KitChars.h"
#include "Tracking/Base/KitZipStorage.h"
#include "Tracking/Base/KitXml.h"
#include "Tracking/Geometry/PoseMath.h"
#include "Tracking/NaturalFeatureTracker/DataSetInfo.h"
#include "Tracking/NaturalFeatureTracker/TargetBuilder.h"

namespace VRIX
{
namespace
{
// For lists that own their items. The list is emptied too, so no dangling pointer stays behind and
// a second call does nothing.
template<class T>
void DeleteAll(KitVector<T*>& items)
{
    for (T* item : items)
        delete item;
    items.clear();
}

// Reads count numbers separated by white space. On false, out may already hold the numbers before
// the bad one, so callers use it only after true. With count 2, "0.2 0.1" reads, "0.2" fails at
// the second number and "0.2,0.1" fails at the comma; numbers beyond count are ignored.
bool ReadFloats(const TiXmlElement& element, const char* name, float* out, int count)
{
    const char* text = element.Attribute(name);
    if (text == nullptr)
        return false;
    for (int i = 0; i < count; ++i)
    {
        char* end = nullptr;
        const double value = std::strtod(text, &end);
        // strtod leaves end at text when it finds no number. It does accept "inf" and "nan", so
        // those need the second test.
        if (end == text || !std::isfinite(value))
            return false;
        out[i] = static_cast<float>(value);
        text = end;
    }
    return true;
}

// Sensitivity words ignoring case: 0 high, 1 medium, 2 low (also the
// default); -1 for any other word.
int32_t SensitivityOf(const char* text)
{
    if (text == nullptr || StringEqualsIgnoreCase(text, "low"))
        return 2;
    if (StringEqualsIgnoreCase(text, "medium"))
        return 1;
    if (StringEqualsIgnoreCase(text, "high"))
        return 0;
    return -1;
}

// Expects a unit quaternion in the order x, y, z, w and writes the matrix row by row. For (0, 0,
// 0.7071, 0.7071), a quarter turn about z, r[0] = 1 - 2 * 0.5 = 0, r[1] = -1, r[3] = 1, r[4] = 0
// and r[8] = 1, so the x axis turns onto the y axis.
void QuaternionToRows(const float q[4], float r[9])
{
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    r[0] = 1 - 2 * (y * y + z * z);
    r[1] = 2 * (x * y - z * w);
    r[2] = 2 * (x * z + y * w);
    r[3] = 2 * (x * y + z * w);
    r[4] = 1 - 2 * (x * x + z * z);
    r[5] = 2 * (y * z - x * w);
    r[6] = 2 * (x * z - y * w);
    r[7] = 2 * (y * z + x * w);
    r[8] = 1 - 2 * (x * x + y * y);
}

// "enabled" of a target element: exactly "false" disables, exactly "true"
// enables, anything else keeps the default.
bool TargetEnabled(const TiXmlElement& element, bool current)
{
    const char* text = element.Attribute("enabled");
    if (text == nullptr)
        return current;
    if (std::strcmp(text, "false") == 0)
        return false;
    if (std::strcmp(text, "true") == 0)
        return true;
    return current;
}

// "%f" writes six decimals, so 0.1 becomes "0.100000". Smaller differences are lost in the text.
KitString Formatted(float value)
{
    KitString text;
    text.format("%f", static_cast<double>(value));
    return text;
}
}

// ---- buttons

bool TrackerButtonRecord::getRectangle(float rectangle[4]) const
{
    // Answers from the record's own copy, which setRectangle changes only after the tracker button
    // has accepted the new values.
    for (int i = 0; i < 4; ++i)
        rectangle[i] = m_Rectangle[i];
    return true;
}

// The order is left, top, right, bottom with y growing upwards: {-0.05, 0.02, 0.05, -0.02} passes,
// because 0.05 > -0.05 and 0.02 > -0.02. The comparisons are negated so that a NaN is refused as
// well. The record's copy is written last, so a refused rectangle leaves the old one in place.
bool TrackerButtonRecord::setRectangle(const float rectangle[4])
{
    // A rectangle whose right bottom does not lie right of and below its
    // left top has no grid.
    if (!(rectangle[2] > rectangle[0]) || !(rectangle[1] > rectangle[3]) ||
        !m_Button.setRectangle(rectangle[0], rectangle[1], rectangle[2], rectangle[3]))
        return false;
    for (int i = 0; i < 4; ++i)
        m_Rectangle[i] = rectangle[i];
    return true;
}

// Takes the same numbers that SensitivityOf returns, 0 to 2. The record and the tracker button are
// set together so that they agree; a number out of range changes neither.
bool TrackerButtonRecord::setSensitivity(int32_t sensitivity)
{
    if (sensitivity < 0 || sensitivity > 2)
        return false;
    m_Sensitivity = sensitivity;
    m_Button.setSensitivity(sensitivity);
    return true;
}

// The records belong to this list; the target's virtualButtons() holds pointers to the tracker
// buttons inside them.
TrackerButtonList::~TrackerButtonList()
{
    DeleteAll(m_Records);
}

// The range is tested before the cast, since a negative index would turn into a huge unsigned one.
VirtualButtonHandle* TrackerButtonList::getVirtualButton(int32_t index)
{
    return index >= 0 && index < getVirtualButtonCount() ? m_Records[static_cast<uint64_t>(index)] : nullptr;
}

// The new button goes into both lists, or neither.
bool TrackerButtonList::enrol(TrackerButtonRecord* record)
{
    // On false the record still belongs to the caller, which deletes it.
    if (!m_Records.pushBack(record))
        return false;
    // A list without a target keeps the button in its own records only.
    if (m_Target != nullptr && !m_Target->virtualButtons().pushBack(&record->tracker()))
    {
        // Takes back the record just appended, so that no pointer to it remains when the caller
        // deletes it.
        m_Records.erase(m_Records.size() - 1);
        return false;
    }
    return true;
}

// The entry for callers outside a load: it takes the change guard itself and returns null while
// the data set is in use or already changing. Names are unique within one list, so a name already
// present also gives null.
VirtualButtonHandle* TrackerButtonList::createVirtualButton(const KitString& name, const float rectangle[4])
{
    if (rectangle == nullptr || m_DataSet == nullptr || !m_DataSet->beginChange())
        return nullptr;
    TrackerButtonRecord* made = nullptr;
    bool named = false;
    for (const TrackerButtonRecord* record : m_Records)
        named = named || record->getName().equals(name);
    if (!named)
    {
        // Attached, named, then its rectangle: a rectangle the target cannot
        // hold (no size, no texture) deletes the button again.
        auto* record = new TrackerButtonRecord(name, rectangle);
        record->tracker().setTarget(m_Target);
        if (record->setName(name) && record->setRectangle(rectangle) && enrol(record))
            made = record;
        else
            delete record;
    }
    // Reached whether or not a button was made; without it the data set would refuse later changes
    // and uses.
    m_DataSet->endChange();
    return made;
}

// Takes the guard around removeButton. False means either that the data set could not be changed
// now or that the button is not in this list.
bool TrackerButtonList::destroyVirtualButton(VirtualButtonHandle* button)
{
    if (m_DataSet == nullptr || !m_DataSet->beginChange())
        return false;
    const bool removed = removeButton(button);
    m_DataSet->endChange();
    return removed;
}

// The loader's way to add a button. It does not take the change guard, because a load started
// through the data set's interface already holds it and beginChange refuses a second holder. A
// repeated name gives null, so the first button of that name stays.
TrackerButtonRecord* TrackerButtonList::addButton(const KitString& name, const float rectangle[4])
{
    for (const TrackerButtonRecord* record : m_Records)
        if (record->getName().equals(name))
            return nullptr;
    auto* record = new TrackerButtonRecord(name, rectangle);
    NaturalFeatures::TrackerVirtualButton& button = record->tracker();
    // The rectangle is laid out on the tracker button only when it accepts the target and the
    // target has a pyramid; then a refusal drops the button. Without a pyramid the button is
    // enrolled anyway, with the rectangle passed to its record.
    if ((m_Target != nullptr && button.setTarget(m_Target) && !m_Target->pyramid().empty() &&
         !button.setRectangle(rectangle[0], rectangle[1], rectangle[2], rectangle[3])) ||
        !enrol(record))
    {
        delete record;
        return nullptr;
    }
    return record;
}

bool TrackerButtonList::removeButton(VirtualButtonHandle* button)
{
    // Only this target's own buttons: another target's handle is not found.
    for (uint64_t i = 0; i < m_Records.size(); ++i)
        if (m_Records[i] == button)
        {
            // The tracker button is part of the record, so its pointer has to leave the target's
            // list before the record is deleted.
            if (m_Target != nullptr)
            {
                KitVector<NaturalFeatures::TrackerVirtualButton*>& buttons = m_Target->virtualButtons();
                for (uint64_t k = 0; k < buttons.size(); ++k)
                    if (buttons[k] == &m_Records[i]->tracker())
                    {
                        buttons.erase(k);
                        break;
                    }
            }
            delete m_Records[i];
            m_Records.erase(i);
            // Returning at once matters: the erase has moved the list under the loop's index, and
            // a button is enrolled once.
            return true;
        }
    return false;
}

// ---- targets

bool TrackerImageTarget::setName(const KitString& name)
{
    return ChangeUnderGuard(m_DataSet, [&] {
        setTargetName(name);
        return true;
    });
}

void TrackerImageTarget::getSize(float size[2]) const
{
    size[0] = this->size()[0];
    size[1] = this->size()[1];
}

// The negated comparisons refuse NaN along with zero and negative sides. A refused size leaves the
// target as it was.
bool TrackerImageTarget::setSize(float width, float height)
{
    // An endless side would carry every feature and edgel to infinity.
    if (!(width > 0.0f) || !(height > 0.0f) || !std::isfinite(width) || !std::isfinite(height))
        return false;
    const float size[2] = {width, height};
    return ChangeUnderGuard(m_DataSet, [&] { return TrackingTarget::setSize(size); });
}

bool TrackerImageTarget::setEnabled(bool enabled)
{
    return ChangeUnderGuard(m_DataSet, [&] {
        setEnabledFlag(enabled);
        return true;
    });
}

// Gives back the use counted on the image target of each part. This reads those targets, so they
// must still be alive, which is why a set deletes its multi targets before its image targets.
TrackerMultiTarget::~TrackerMultiTarget()
{
    for (uint64_t i = 0; i < partCount(); ++i)
        static_cast<TrackerImageTarget*>(part(i).target)->addPartUse(-1);
}

bool TrackerMultiTarget::setName(const KitString& name)
{
    return ChangeUnderGuard(m_DataSet, [&] {
        setMultiName(name);
        return true;
    });
}

// Null for an index outside the parts. Otherwise the text belongs to the part's target and not to
// the caller.
const char* TrackerMultiTarget::getPartName(int32_t index) const
{
    const TrackerImageTarget* target = partTarget(index);
    return target != nullptr ? target->name().c_str() : nullptr;
}

// Adds an image target of the same set by name and returns the new part's index. The result is -1
// when there is no set, the data set is in use, the name is null, a part already has that name, no
// image target has it or the base class refuses the part.
int32_t TrackerMultiTarget::addPart(const char* name)
{
    TrackingTargetSet* set = targetSet();
    if (set == nullptr || m_DataSet == nullptr || !m_DataSet->beginChange())
        return -1;
    int32_t index = -1;
    // A null name counts as already taken, which skips both searches below and leaves target null.
    bool named = name == nullptr;
    for (int32_t i = 0; !named && i < getPartCount(); ++i)
        named = std::strcmp(getPartName(i), name) == 0;
    TrackerImageTarget* target = nullptr;
    for (uint64_t i = 0; !named && target == nullptr && i < set->imageTargets.size(); ++i)
        if (set->imageTargets[i]->getName().equals(name))
            target = set->imageTargets[i];
    if (target != nullptr)
    {
        const uint64_t added = TrackingMultiTarget::addPart(target);
        // The base class reports failure with an index that is not below the part count.
        if (added < partCount())
        {
            // Uses are counted in pairs: one up here or in readParts, one down in removePart or
            // the destructor. An unpaired change would make destroyTargetsNamed misjudge whether
            // the image target is still a part.
            target->addPartUse(1);
            index = static_cast<int32_t>(added);
        }
    }
    m_DataSet->endChange();
    return index;
}

bool TrackerMultiTarget::removePart(int32_t index)
{
    return ChangeUnderGuard(m_DataSet, [&] {
        TrackerImageTarget* target = partTarget(index);
        if (target == nullptr)
            return false;
        // The use is given back while the part is still in the list and its target is known.
        target->addPartUse(-1);
        return TrackingMultiTarget::removePart(static_cast<uint64_t>(index));
    });
}

// Takes a pose as three rows of four, the translation in the last column. The rotation is made
// orthonormal before it is stored, so getPartOffset may return slightly different numbers from
// those given here.
bool TrackerMultiTarget::setPartOffset(int32_t index, const float pose[12])
{
    if (pose == nullptr)
        return false;
    // 3 x 4 row by row into the part pose's rotation rows, then translation.
    float rows[12];
    // Splits the rows into nine rotation values followed by three translation values. For r = 1,
    // pose[6] goes to rows[5] and pose[7], the translation in y, goes to rows[10].
    for (int r = 0; r < 3; ++r)
    {
        for (int c = 0; c < 3; ++c)
            rows[3 * r + c] = pose[4 * r + c];
        rows[9 + r] = pose[4 * r + 3];
    }
    OrthonormalizeRotation(rows);
    // Rows that are not independent leave no number: no part is posed by it.
    for (float value : rows)
        if (!std::isfinite(value))
            return false;
    // A negative index is refused before the cast, which would turn -1 into a huge number.
    return ChangeUnderGuard(m_DataSet, [&] { return index >= 0 && setPartPose(static_cast<uint64_t>(index), rows); });
}

// The reverse of the split in setPartOffset: stored[5] goes back to pose[6] and stored[10] to
// pose[7]. On false the caller's array is untouched.
bool TrackerMultiTarget::getPartOffset(int32_t index, float pose[12]) const
{
    if (index < 0 || index >= getPartCount() || pose == nullptr)
        return false;
    const float* stored = part(static_cast<uint64_t>(index)).pose;
    for (int r = 0; r < 3; ++r)
    {
        for (int c = 0; c < 3; ++c)
            pose[4 * r + c] = stored[3 * r + c];
        pose[4 * r + 3] = stored[9 + r];
    }
    return true;
}

bool TrackerMultiTarget::setEnabled(bool on)
{
    return ChangeUnderGuard(m_DataSet, [&] {
        enabled = on;
        return true;
    });
}

TrackerImageTarget* TrackerMultiTarget::partTarget(int32_t index) const
{
    // The parts of a data set's multi target are its image targets.
    return index >= 0 && index < getPartCount() ? static_cast<TrackerImageTarget*>(part(static_cast<uint64_t>(index)).target)
                                                : nullptr;
}

// Index of the first part that uses this target, or -1. Compares pointers and not names, so
// readParts can tell whether a target is already a part.
int32_t TrackerMultiTarget::partOf(const TrackerImageTarget* target) const
{
    for (uint64_t i = 0; i < partCount(); ++i)
        if (part(i).target == target)
            return static_cast<int32_t>(i);
    return -1;
}

// m_PriorCount says how many slots are valid now, while m_Priors keeps its largest size so far.
// With three slots and a count of 0, the next two calls overwrite slots 0 and 1, slot 2 holds
// stale data beyond the count, and a fourth call would append.
void TrackedTargetBase::addPrior(const float pose[12], const KitString& source)
{
    // The slots of earlier frames are reused: no allocation once warm.
    if (m_PriorCount < m_Priors.size())
    {
        PoseHypothesis& slot = m_Priors[m_PriorCount];
        std::memcpy(slot.pose, pose, sizeof(slot.pose));
        slot.source = source;
    }
    else
    {
        PoseHypothesis hypothesis;
        std::memcpy(hypothesis.pose, pose, sizeof(hypothesis.pose));
        hypothesis.source = source;
        // When the list cannot grow the prior is dropped and the count stays, so the count does
        // not pass the number of slots.
        if (!m_Priors.pushBack(hypothesis))
            return;
    }
    ++m_PriorCount;
}

// ---- the target set

TrackingTargetSet::~TrackingTargetSet()
{
    clear();
}

void TrackingTargetSet::clear()
{
    // The tracked lists only point at targets owned by the lists below, so they are emptied before
    // anything is deleted.
    for (int i = 0; i < 2; ++i)
    {
        imageTracked[i].clear();
        multiTracked[i].clear();
        objectTracked[i].clear();
    }
    // Multi targets first: they hold their parts.
    DeleteAll(multiTargets);
    DeleteAll(imageTargets);
    DeleteAll(objectTargets);
}

// Forgets what is being tracked but keeps the targets loaded. Both sets of tracked lists are
// emptied together with the per-target state, so no list names a target whose state has just been
// reset.
void TrackingTargetSet::resetTracking()
{
    for (int i = 0; i < 2; ++i)
    {
        imageTracked[i].resize(0);
        multiTracked[i].resize(0);
        objectTracked[i].resize(0);
    }
    for (TrackerImageTarget* target : imageTargets)
    {
        target->trackedThisFrame = 0;
        target->trackingState().reinitialise();
        target->resetTracking();
    }
    for (TrackerMultiTarget* target : multiTargets)
        target->resetTracking();
    for (TrackerObjectTarget* target : objectTargets)
    {
        target->trackingState().reinitialise();
        target->resetTracking();
    }
}

// ---- the readers

bool readTargetInfoFile(KitInputFile* file, TargetInfoTable& table)
{
    return ReadDataSetInfo(file, table);
}

// Reads two forms. "AD: x y z angle" or "AR: x y z angle" is an axis and an angle in degrees or
// radians, with further turns after semicolons; any other text is a quaternion x y z w. "AD: 0 0 1
// 90" gives an angle of 1.5708 and so q = (0, 0, 0.7071, 0.7071). q is written only on success.
bool parseRotationText(const char* text, float q[4])
{
    // The list form starts reading at the fourth character, so shorter text must not get that far.
    if (text == nullptr || std::strlen(text) < 3)
        return false;
    const bool list = (text[0] == 'A' || text[0] == 'a') &&
                      (text[1] == 'D' || text[1] == 'd' || text[1] == 'R' || text[1] == 'r');
    float result[4] = {0, 0, 0, 1};
    if (list)
    {
        const bool degrees = text[1] == 'D' || text[1] == 'd';
        // Skips the two letters and one separator; which character the separator is does not
        // matter.
        const char* at = text + 3;
        while (true)
        {
            float axis[3], angle;
            int used = 0;
            // "%n" stores how many characters were read but does not count in sscanf's result, so
            // a full segment gives 4.
            if (std::sscanf(at, "%f %f %f %f%n", &axis[0], &axis[1], &axis[2], &angle, &used) != 4)
                return false;
            at += used;
            if (degrees)
                angle *= 0.017453294f;
            const float length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
            // An axis of length zero has no direction and would divide by zero below.
            if (!(length > 0.0f) || !std::isfinite(length) || !std::isfinite(angle))
                return false;
            // A quaternion holds the sine and cosine of half the angle.
            const float s = std::sin(angle / 2), c = std::cos(angle / 2);
            const float b[4] = {axis[0] / length * s, axis[1] / length * s, axis[2] / length * s, c};
            // b (x) result: each segment applies after the ones before it.
            const float a[4] = {result[0], result[1], result[2], result[3]};
            // The product reads from the copy a, because result is overwritten line by line. For
            // "AD: 0 0 1 90; 1 0 0 90", a = (0, 0, 0.7071, 0.7071) and b = (0.7071, 0, 0, 0.7071)
            // give (0.5, -0.5, 0.5, 0.5): first the turn about z, then the one about x.
            result[3] = b[3] * a[3] - b[0] * a[0] - b[1] * a[1] - b[2] * a[2];
            result[0] = b[3] * a[0] + b[0] * a[3] + b[1] * a[2] - b[2] * a[1];
            result[1] = b[3] * a[1] - b[0] * a[2] + b[1] * a[3] + b[2] * a[0];
            result[2] = b[3] * a[2] + b[0] * a[1] - b[1] * a[0] + b[2] * a[3];
            while (*at == ' ' || *at == '\t')
                ++at;
            // A semicolon promises another segment, so text that ends with one fails at the next
            // sscanf.
            if (*at == ';')
            {
                ++at;
                continue;
            }
            if (*at == '\0')
                break;
            return false;
        }
    }
    else
    {
        // Four numbers are enough here: text after them is ignored, unlike in the list form. The
        // result is scaled to unit length, so "0 0 0 2" becomes (0, 0, 0, 1); four zeros are
        // refused.
        if (std::sscanf(text, "%f %f %f %f", &result[0], &result[1], &result[2], &result[3]) != 4)
            return false;
        const float length = std::sqrt(result[0] * result[0] + result[1] * result[1] + result[2] * result[2] +
                                       result[3] * result[3]);
        if (!(length > 0.0f) || !std::isfinite(length))
            return false;
        for (float& v : result)
            v /= length;
    }
    std::memcpy(q, result, sizeof(result));
    return true;
}

namespace
{
KitString MemberName(const char* name, const char* suffix)
{
    KitString member(name);
    member.append(suffix, std::strlen(suffix));
    return member;
}

// Pass 1: false when any element failed (the pass stops at an element
// without an image entry in "config.info").
bool ReadImageTargets(TrackingTargetSet& set, DuridazAZO5_DataSet* owner, const TiXmlElement& tracking,
                      ArchiveMembers& members, TargetInfoTable& infos)
{
    // A target whose data does not load is noted here and the loop goes on, so the other targets
    // still get their turn before the pass reports failure.
    bool failed = false;
    for (const TiXmlElement* e = tracking.FirstChildElement("ImageTarget"); e != nullptr;
         e = e->NextSiblingElement("ImageTarget"))
    {
        const char* name = e->Attribute("name");
        float size[2];
        // Fewer than two numbers count as a missing size.
        if (name == nullptr || !ReadFloats(*e, "size", size, 2))
            continue;
        // Looked up before anything is made for it: a description may name
        // far more targets than the verified archive holds.
        TargetInfo* info = infos.find(name);
        // The kind from "config.info" has to match the element: 0 for an image target, 1 for an
        // object target, 2 for a cylinder target.
        if (info == nullptr || info->kind != 0)
            return false;
        auto* target = new TrackerImageTarget(owner, KitString(name), size[0], size[1]);
        target->setUnpaddedSize(info->unpaddedWidth, info->unpaddedHeight);
        target->setIdentifier(info->targetId);
        target->setEnabledFlag(TargetEnabled(*e, true));
        const KitString texturePath = MemberName(name, ".tex.jpg");
        const KitString keypointPath = MemberName(name, ".kpts");
        ImageBuffer texture;
        KitInputFile* textureFile = members.open(texturePath);
        // The file is destroyed below whether or not the picture decodes; the decoded pixels are
        // in texture by then.
        const bool decoded = textureFile != nullptr && readImageGrayFile(*textureFile, texture);
        if (textureFile != nullptr)
            KitInputFile::destroy(textureFile);
        info->texturePath = StoragePath(texturePath.c_str(), kStorageFull);
        info->keypointPath = StoragePath(keypointPath.c_str(), kStorageFull);
        const float unpadded[2] = {static_cast<float>(info->unpaddedWidth), static_cast<float>(info->unpaddedHeight)};
        // Without a decoded texture the keypoint data is not tried, and the target counts as
        // failed.
        const bool loaded =
            decoded && NaturalFeatures::loadImageTargetData(*target, size, unpadded, texture, members, keypointPath);
        // Until pushBack succeeds the target belongs to this loop, so it is deleted here;
        // afterwards the set owns it.
        if (!loaded || !set.imageTargets.pushBack(target))
        {
            delete target;
            failed = true;
            continue;
        }
        target->setTargetSet(&set);
        // The key joins the name with the data set's id, cut to 16 bits, so equal names in two
        // data sets can be told apart.
        target->setKey(TaggedByteArray(name, static_cast<uint16_t>(set.dataSetId)));
    }
    return !failed;
}

// Pass 2: object and cylinder targets in document order.
bool ReadObjectTargets(TrackingTargetSet& set, DuridazAZO5_DataSet* owner, const TiXmlElement& tracking,
                       ArchiveMembers& members, TargetInfoTable& infos)
{
    bool partsFailed = false;
    for (const TiXmlElement* e = tracking.FirstChildElement(); e != nullptr; e = e->NextSiblingElement())
    {
        const bool cylinder = std::strcmp(e->Value(), "CylinderTarget") == 0;
        if (!cylinder && std::strcmp(e->Value(), "ObjectTarget") != 0)
            continue;
        const char* name = e->Attribute("name");
        if (name == nullptr)
            continue;
        const TargetInfo* info = infos.find(name);
        const char* side = e->Attribute("sideLength");
        // A missing entry, an entry of the other kind or a cylinder without "sideLength" ends the
        // pass at once. Targets read before it stay in the set.
        if (info == nullptr || info->kind != (cylinder ? 2 : 1) || (cylinder && side == nullptr))
            return false;
        auto* target = new TrackerObjectTarget(owner, KitString(name));
        target->setEnabledFlag(TargetEnabled(*e, true) ? 1 : 0);
        target->setIdentifier(info->targetId);
        if (cylinder)
        {
            // Both extents come from the info table, not from the description. With top 0.06,
            // bottom 0.08 and side 0.1 the widest is 0.08, so first is {0.08, 0.1, 0.08} and
            // second is {0.06, 0.1, 0.08}.
            const float widest = info->topDiameter > info->bottomDiameter ? info->topDiameter : info->bottomDiameter;
            const float first[3] = {widest, info->sideLength, widest};
            const float second[3] = {info->topDiameter, info->sideLength, info->bottomDiameter};
            target->setExtents(first, second);
            SortedStringMap<KitString>& properties = target->properties();
            properties.set("targetSubType", KitString("CylinderTarget"));
            // This keeps the side length as written in the description, while "sideLength" holds
            // the value from the info table; the two may differ.
            properties.set("userSideLength", KitString(side));
            properties.set("sideLength", Formatted(info->sideLength));
            properties.set("topDiameter", Formatted(info->topDiameter));
            properties.set("bottomDiameter", Formatted(info->bottomDiameter));
        }
        if (!set.objectTargets.pushBack(target))
        {
            delete target;
            return false;
        }
        target->setTargetSet(&set);
        target->setKey(TaggedByteArray(name, static_cast<uint16_t>(set.dataSetId)));
        // A failed part fails the load once every element is read; the
        // target keeps the parts that were read.
        if (!NaturalFeatures::readObjectTargetParts(*target, members, info->keyframes, info->bottomDiameter,
                                                    info->topDiameter, info->sideLength, &set,
                                                    static_cast<uint16_t>(set.dataSetId)))
            partsFailed = true;
        // Runs after the parts are read, because they are what it has to take into account, and
        // also when one of them failed.
        target->updateBounds();
    }
    return !partsFailed;
}

// A part's offset: false for a translation of fewer than three numbers or
// a rotation text that does not read.
bool ReadPartOffset(const TiXmlElement& part, float offset[12])
{
    float q[4] = {0, 0, 0, 1};
    // The translation goes to offset[9] to offset[11] and the rotation to offset[0] to offset[8],
    // the layout setPartPose takes. A missing "rotation" fails too, since parseRotationText
    // refuses null.
    if (!ReadFloats(part, "translation", offset + 9, 3) || !parseRotationText(part.Attribute("rotation"), q))
        return false;
    QuaternionToRows(q, offset);
    OrthonormalizeRotation(offset);
    return true;
}

// Pass 3: a multi target is dropped whole by a part lacking a name, a
// translation or a rotation; a part naming no loaded image target is
// skipped.
void ReadMultiTargets(TrackingTargetSet& set, DuridazAZO5_DataSet* owner, const TiXmlElement& tracking)
{
    for (const TiXmlElement* e = tracking.FirstChildElement("MultiTarget"); e != nullptr;
         e = e->NextSiblingElement("MultiTarget"))
    {
        const char* name = e->Attribute("name");
        auto* multi = new TrackerMultiTarget(owner, KitString(name != nullptr ? name : ""));
        multi->setTargetSet(&set);
        if (!multi->readParts(*e, set) || !set.multiTargets.pushBack(multi))
        {
            // The destructor gives back the uses readParts had counted for the parts read before
            // the failure. Dropping one multi target does not fail the load.
            delete multi;
            continue;
        }
        multi->setKey(TaggedByteArray(name != nullptr ? name : "", static_cast<uint16_t>(set.dataSetId)));
    }
}

// Pass 4: buttons of the first loaded target of each element's name.
void ReadVirtualButtons(TrackingTargetSet& set, const TiXmlElement& tracking)
{
    for (const TiXmlElement* e = tracking.FirstChildElement("ImageTarget"); e != nullptr;
         e = e->NextSiblingElement("ImageTarget"))
    {
        const char* name = e->Attribute("name");
        if (name == nullptr || e->FirstChildElement("VirtualButton") == nullptr)
            continue;
        TrackerImageTarget* target = nullptr;
        // If two targets share a name, the first gets the buttons of both elements, and addButton
        // drops a button name it already has.
        for (TrackerImageTarget* candidate : set.imageTargets)
            if (candidate->getName().equals(name))
            {
                target = candidate;
                break;
            }
        if (target == nullptr)
            continue;
        for (const TiXmlElement* b = e->FirstChildElement("VirtualButton"); b != nullptr;
             b = b->NextSiblingElement("VirtualButton"))
        {
            const char* buttonName = b->Attribute("name");
            float rectangle[4];
            const int32_t sensitivity = SensitivityOf(b->Attribute("sensitivity"));
            // A faulty button is skipped by itself; the target and its other buttons are kept.
            // Unlike a missing sensitivity, which means low, an unknown word lands here as -1.
            if (buttonName == nullptr || !ReadFloats(*b, "rectangle", rectangle, 4) || sensitivity < 0)
                continue;
            TrackerButtonRecord* record = target->buttons().addButton(KitString(buttonName), rectangle);
            if (record == nullptr)
                continue;
            record->setSensitivity(sensitivity);
            const char* enabled = b->Attribute("enabled");
            // A missing "enabled" switches the button on and any word other than "true" switches
            // it off. This differs from targets, where an unknown word keeps the default and case
            // matters.
            record->setEnabled(enabled == nullptr || StringEqualsIgnoreCase(enabled, "true"));
        }
    }
}
}

bool NaturalFeatures::TrackingMultiTarget::readParts(const TiXmlElement& element, TrackingTargetSet& set)
{
    // Parts are replaced, not added to. Removing from the end keeps the remaining indices valid.
    while (partCount() > 0)
        removePart(partCount() - 1);
    if (const char* name = element.Attribute("name"))
        setMultiName(KitString(name));
    for (const TiXmlElement* p = element.FirstChildElement("Part"); p != nullptr; p = p->NextSiblingElement("Part"))
    {
        const char* partName = p->Attribute("name");
        float pose[12];
        // Returns with the earlier parts still in place; ReadMultiTargets then deletes the whole
        // multi target.
        if (partName == nullptr || !ReadPartOffset(*p, pose))
            return false;
        TrackerImageTarget* target = nullptr;
        for (TrackerImageTarget* candidate : set.imageTargets)
            if (std::strcmp(candidate->name().c_str(), partName) == 0)
            {
                target = candidate;
                break;
            }
        if (target == nullptr)
            continue;
        // A data set's multi target counts its parts' uses on the handles.
        auto* handle = dynamic_cast<TrackerMultiTarget*>(this);
        // The first part of a target wins: a second one naming the same target is skipped, with
        // its offset.
        if (handle != nullptr && handle->partOf(target) >= 0)
            continue;
        const uint64_t index = addPart(target);
        if (index >= partCount())
            return false;
        // Counted only after the part has been added, so that the destructor gives back exactly
        // what was taken.
        if (handle != nullptr)
            target->addPartUse(1);
        setPartPose(index, pose);
    }
    return true;
}

bool readTrackingSection(TrackingTargetSet& set, DuridazAZO5_DataSet* owner, const TiXmlElement& tracking,
                         ArchiveMembers& members, TargetInfoTable& infos)
{
    // If either pass fails, multi targets and buttons are not read. Failed object targets are
    // therefore enough to leave a set without its multi targets.
    if (!ReadImageTargets(set, owner, tracking, members, infos) ||
        !ReadObjectTargets(set, owner, tracking, members, infos))
        return false;
    ReadMultiTargets(set, owner, tracking);
    ReadVirtualButtons(set, tracking);
    return true;
}

// ---- the adapters

class DuridazAZO5_DataSet::DataSetFace final : public IDataSet
{
public:
    explicit DataSetFace(DuridazAZO5_DataSet* owner) : IDataSet(owner, owner->interfaces()), m_Owner(*owner) {}
    bool load(const StoragePath& description) override
    {
        // The guard is taken here and not inside load, so code that calls load directly has to
        // hold it already.
        return ChangeUnderGuard(&m_Owner, [&] { return m_Owner.load(description); });
    }
    bool unload() override
    {
        // While the data set is in use the targets stay loaded and the caller gets false.
        if (!m_Owner.beginChange())
            return false;
        m_Owner.unload();
        m_Owner.endChange();
        return true;
    }
    BaseDataSet* getDataSet() override { return &m_Owner; }

private:
    DuridazAZO5_DataSet& m_Owner;
};

class DuridazAZO5_DataSet::ImagesFace final : public IImageTargetDataSet
{
public:
    explicit ImagesFace(DuridazAZO5_DataSet* owner) : IImageTargetDataSet(owner, owner->interfaces()), m_Owner(*owner)
    {
    }
    // The data set answers with an empty list when nothing is loaded, so the count is 0 and any
    // index gives null.
    int32_t getImageTargetCount() override { return static_cast<int32_t>(m_Owner.imageTargets().size()); }
    ImageTargetHandle* getImageTarget(int32_t index) override
    {
        return index >= 0 && index < getImageTargetCount() ? m_Owner.imageTargets()[static_cast<uint64_t>(index)]
                                                           : nullptr;
    }

private:
    DuridazAZO5_DataSet& m_Owner;
};

class DuridazAZO5_DataSet::ButtonsFace final : public IVirtualButtonDataSet
{
public:
    explicit ButtonsFace(DuridazAZO5_DataSet* owner)
        : IVirtualButtonDataSet(owner, owner->interfaces()), m_Owner(*owner)
    {
    }
    int32_t getImageTargetCount() override { return static_cast<int32_t>(m_Owner.imageTargets().size()); }
    ImageTargetButtonsHandle* getVirtualButtonList(int32_t index) override
    {
        // Uses the same indices as the image target interface: list i holds the buttons of image
        // target i.
        return index >= 0 && static_cast<uint64_t>(index) < m_Owner.imageTargets().size()
                   ? &m_Owner.imageTargets()[static_cast<uint64_t>(index)]->buttons()
                   : nullptr;
    }

private:
    DuridazAZO5_DataSet& m_Owner;
};

class DuridazAZO5_DataSet::MultisFace final : public IMultiTargetDataSet
{
public:
    explicit MultisFace(DuridazAZO5_DataSet* owner) : IMultiTargetDataSet(owner, owner->interfaces()), m_Owner(*owner)
    {
    }
    int32_t getMultiTargetCount() override { return static_cast<int32_t>(m_Owner.multiTargets().size()); }
    MultiTargetHandle* getMultiTarget(int32_t index) override
    {
        return index >= 0 && index < getMultiTargetCount() ? m_Owner.multiTargets()[static_cast<uint64_t>(index)]
                                                           : nullptr;
    }
    MultiTargetHandle* createMultiTarget(const char* name) override
    {
        TrackerMultiTarget* made = nullptr;
        // The new target leaves the lambda through made, which stays null when the lambda does not
        // run or creates nothing.
        ChangeUnderGuard(&m_Owner, [&] { return (made = m_Owner.createMultiTarget(name)) != nullptr; });
        return made;
    }
    bool destroyMultiTarget(MultiTargetHandle* target) override
    {
        return ChangeUnderGuard(&m_Owner, [&] { return m_Owner.destroyMultiTarget(target); });
    }

private:
    DuridazAZO5_DataSet& m_Owner;
};

class DuridazAZO5_DataSet::ObjectsFace final : public IObjectTargetDataSet
{
public:
    explicit ObjectsFace(DuridazAZO5_DataSet* owner)
        : IObjectTargetDataSet(owner, owner->interfaces()), m_Owner(*owner)
    {
    }
    int32_t getObjectTargetCount() override { return static_cast<int32_t>(m_Owner.objectTargets().size()); }
    ObjectTargetHandle* getObjectTarget(int32_t index) override
    {
        return index >= 0 && index < getObjectTargetCount() ? m_Owner.objectTargets()[static_cast<uint64_t>(index)]
                                                            : nullptr;
    }

private:
    DuridazAZO5_DataSet& m_Owner;
};

class DuridazAZO5_DataSet::TrackerFace final : public IDuridazAZO5_DataSet
{
public:
    explicit TrackerFace(DuridazAZO5_DataSet* owner)
        : IDuridazAZO5_DataSet(owner, owner->interfaces()), m_Owner(*owner)
    {
    }
    // Hands out the set without the guard, unlike the two changing calls below.
    TrackingTargetSet* targetSet() override { return m_Owner.targetSet(); }
    bool createImageTarget(const char* name, const char* targetId, const float size[2], const ImageBuffer& image,
                           KitSize imageSize, const CameraCalibration* calibration) override
    {
        return ChangeUnderGuard(&m_Owner, [&] {
            return m_Owner.createImageTarget(name, targetId, size, image, imageSize, calibration);
        });
    }
    bool destroyTargetsNamed(const char* name) override
    {
        return ChangeUnderGuard(&m_Owner, [&] { return m_Owner.destroyTargetsNamed(name); });
    }

private:
    DuridazAZO5_DataSet& m_Owner;
};

// ---- the data set

VRIX_DEFINE_TYPE(DuridazAZO5_DataSet, "DuridazAZO5_DataSet")

DuridazAZO5_DataSet::DuridazAZO5_DataSet()
    : m_DataSetFace(new DataSetFace(this)), m_ImagesFace(new ImagesFace(this)), m_ButtonsFace(new ButtonsFace(this)),
      m_MultisFace(new MultisFace(this)), m_ObjectsFace(new ObjectsFace(this)), m_TrackerFace(new TrackerFace(this))
{
    // The adapters exist by now, since the initialiser list made them after the base class whose
    // interfaces() they need. Each is registered under its own interface name and type.
    registerInterface(IDataSet::interfaceName(), IDataSet::typeId(), m_DataSetFace);
    registerInterface(IImageTargetDataSet::interfaceName(), IImageTargetDataSet::typeId(), m_ImagesFace);
    registerInterface(IMultiTargetDataSet::interfaceName(), IMultiTargetDataSet::typeId(), m_MultisFace);
    registerInterface(IObjectTargetDataSet::interfaceName(), IObjectTargetDataSet::typeId(), m_ObjectsFace);
    registerInterface(IVirtualButtonDataSet::interfaceName(), IVirtualButtonDataSet::typeId(), m_ButtonsFace);
    registerInterface(IDuridazAZO5_DataSet::interfaceName(), IDuridazAZO5_DataSet::typeId(), m_TrackerFace);
}

DuridazAZO5_DataSet::~DuridazAZO5_DataSet()
{
    // Targets go first, while the adapters still exist; the adapters follow in the reverse order
    // of their creation. dataSetId() reads from m_DataSetFace, which therefore goes last.
    unload();
    DeleteXmlDocument(&m_Description);
    delete m_TrackerFace;
    delete m_ObjectsFace;
    delete m_MultisFace;
    delete m_ButtonsFace;
    delete m_ImagesFace;
    delete m_DataSetFace;
}

int32_t DuridazAZO5_DataSet::dataSetId() const
{
    // The id is the slot of the main adapter and not a stored number, so it needs m_DataSetFace to
    // be alive.
    return m_DataSetFace->slotIndex();
}

namespace
{
// Stand in for the lists while no set exists, so callers can loop and count without a null test
// and the accessors can return references.
const KitVector<TrackerImageTarget*> kNoImages;
const KitVector<TrackerMultiTarget*> kNoMultis;
const KitVector<TrackerObjectTarget*> kNoObjects;
}

const KitVector<TrackerImageTarget*>& DuridazAZO5_DataSet::imageTargets() const
{
    return m_TargetSet != nullptr ? m_TargetSet->imageTargets : kNoImages;
}

const KitVector<TrackerMultiTarget*>& DuridazAZO5_DataSet::multiTargets() const
{
    return m_TargetSet != nullptr ? m_TargetSet->multiTargets : kNoMultis;
}

const KitVector<TrackerObjectTarget*>& DuridazAZO5_DataSet::objectTargets() const
{
    return m_TargetSet != nullptr ? m_TargetSet->objectTargets : kNoObjects;
}

// Lets image targets be made from pictures in a data set that has loaded nothing.
TrackingTargetSet& DuridazAZO5_DataSet::ensureTargetSet()
{
    if (m_TargetSet == nullptr)
        m_TargetSet = new TrackingTargetSet(dataSetId());
    return *m_TargetSet;
}

// Deletes the targets and the info table but keeps the parsed description. Target pointers handed
// out earlier are invalid afterwards; with nothing loaded this does no harm.
void DuridazAZO5_DataSet::unload()
{
    delete m_TargetSet;
    m_TargetSet = nullptr;
    m_TargetInfos.clear();
}

TrackerImageTarget* DuridazAZO5_DataSet::imageTargetNamed(const char* name) const
{
    for (TrackerImageTarget* target : imageTargets())
        if (target->getName().equals(name))
            return target;
    return nullptr;
}

namespace
{
// Counts elements, not targets that loaded, because load uses the totals to decide whether it
// needs the archive at all. Multi targets are not counted: they are made of image targets and have
// no members of their own to read.
void CountElements(const TiXmlElement& tracking, uint64_t& images, uint64_t& objects)
{
    images = objects = 0;
    for (const TiXmlElement* e = tracking.FirstChildElement(); e != nullptr; e = e->NextSiblingElement())
    {
        if (std::strcmp(e->Value(), "ImageTarget") == 0)
            ++images;
        else if (std::strcmp(e->Value(), "ObjectTarget") == 0 || std::strcmp(e->Value(), "CylinderTarget") == 0)
            ++objects;
    }
}

// Null when there is no document, the root has another name or there is no "Tracking" child. The
// element belongs to the document and must not be used after it is deleted.
const TiXmlElement* TrackingOf(const TiXmlDocument* document)
{
    const TiXmlElement* root = document != nullptr ? document->RootElement() : nullptr;
    return root != nullptr && std::strcmp(root->Value(), "VRIXConfig") == 0 ? root->FirstChildElement("Tracking")
                                                                          : nullptr;
}

// The archive's members through a storage of this load's own.
class MountedMembers final : public ArchiveMembers
{
public:
    explicit MountedMembers(ZipStorage& archive) : m_Archive(archive) {}
    KitInputFile* open(const KitString& name) override
    {
        // The caller owns the opened file and hands it back with KitInputFile::destroy. The
        // storage is only borrowed and has to outlive this object.
        return m_Archive.openFile(StoragePath(name.c_str(), kStorageFull), 0);
    }

private:
    ZipStorage& m_Archive;
};
}

bool DuridazAZO5_DataSet::readDescription(const StoragePath& path)
{
    DeleteXmlDocument(&m_Description);
    m_DescriptionPath = path;
    m_Description = LoadXmlDocument(path, 0);
    const TiXmlElement* tracking = TrackingOf(m_Description);
    // A description that is not usable is not kept: the document is deleted again before false is
    // returned.
    if (tracking == nullptr)
    {
        DeleteXmlDocument(&m_Description);
        return false;
    }
    CountElements(*tracking, m_ImageElements, m_ObjectElements);
    // An explicit "file" attribute names the archive; otherwise the name is the description's base
    // name followed by ".dat".
    if (const char* file = tracking->Attribute("file"))
        m_ArchiveName = file;
    else
    {
        KitString base;
        path.getBaseName(base);
        m_ArchiveName = MemberName(base.c_str(), ".dat");
    }
    return true;
}

// Needs a description already read and the info table already filled, because the passes look up
// each target there. On false, the targets made before the failure remain in the new set until the
// next unload or build.
bool DuridazAZO5_DataSet::buildTargets(ArchiveMembers& members)
{
    const TiXmlElement* tracking = TrackingOf(m_Description);
    if (tracking == nullptr)
        return false;
    delete m_TargetSet;
    m_TargetSet = new TrackingTargetSet(dataSetId());
    return readTrackingSection(*m_TargetSet, this, *tracking, members, m_TargetInfos);
}

bool DuridazAZO5_DataSet::load(const StoragePath& description)
{
    // A loaded data set is unloaded first: its targets never outlive the
    // description they came from.
    unload();
    // The description read is the one checked, and the archive mounted is
    // the checked one, from its verified bytes.
    DataSetFiles files;
    const DataSetCheck check = CheckDataSetFiles(description, files);
    if (!readDescription(description))
        return false;
    // A description without image, object or cylinder elements loads without its archive, so the
    // check result does not matter here. No target set is made in that case.
    if (m_ImageElements + m_ObjectElements == 0)
        return true;
    // From here on targets have to come from the archive, and one that did not pass the check is
    // not opened.
    if (check != DataSetCheck::Verified)
        return false;
    ZipStorage archive;
    // Locals are destroyed in reverse order, so the storage goes before the files object whose
    // bytes the memory file was made from. Keep files declared above archive.
    if (!archive.mountArchiveFile(new KitMemoryFile(files.bytes(), files.archiveLength()),
                                  ZipStorage::kMountReadOnly | ZipStorage::kMountKeepOpen | ZipStorage::kMountVerified))
        return false;
    MountedMembers members(archive);
    KitInputFile* info = members.open(KitString("config.info"));
    // The table comes first: without it the passes would find no entry for any target and fail.
    bool loaded = info != nullptr && readTargetInfoFile(info, m_TargetInfos);
    if (info != nullptr)
        KitInputFile::destroy(info);
    loaded = loaded && buildTargets(members);
    // The archive is unmounted with its storage on every path.
    return loaded;
}

// A target made from an image joins the set (keyed by its name, recovered
// after loss); the set owns it, or it is destroyed when the set is full.
bool DuridazAZO5_DataSet::enrolImageTarget(TrackingTargetSet& set, TrackerImageTarget* target, const KitString& name)
{
    target->setKey(TaggedByteArray(name, static_cast<uint16_t>(set.dataSetId)));
    target->setTargetSet(&set);
    target->setRegisteredForRecovery(true);
    if (!set.imageTargets.pushBack(target))
    {
        delete target;
        return false;
    }
    return true;
}

// Names may repeat here, unlike those of multi targets, and destroyTargetsNamed removes the
// matches together. The caller holds the change guard.
bool DuridazAZO5_DataSet::createImageTarget(const char* name, const char* targetId, const float size[2],
                                            const ImageBuffer& image, KitSize imageSize,
                                            const CameraCalibration* calibration)
{
    // The null tests stand before the reads of name and size that depend on them, and a NaN side
    // fails the negated comparisons.
    if (name == nullptr || name[0] == '\0' || size == nullptr || !(size[0] > 0.0f) || !(size[1] > 0.0f) ||
        image.pixels() == nullptr || imageSize.width <= 0 || imageSize.height <= 0)
        return false;
    auto* target = new TrackerImageTarget(this, KitString(name), size[0], size[1]);
    target->setIdentifier(KitString(targetId));
    NaturalFeatures::TargetBuildOptions options;
    options.set(1000, -1, -1);
    const int32_t sides[2] = {imageSize.width, imageSize.height};
    if (!NaturalFeatures::buildTargetFromImage(options, *target, size, image, sides, 0, calibration,
                                               StoragePath("", kStorageFull)))
    {
        delete target;
        return false;
    }
    // The set is made only now, so a failed build does not leave an empty one behind.
    return enrolImageTarget(ensureTargetSet(), target, name);
}

namespace
{
// Moves kept items forward in place and preserves their order. From [A, B, C] with B dropped, A
// stays, C moves to slot 1 and the list shrinks to 2. drop runs once for each item and the item is
// not read after it returns true, so drop may delete it.
template<class Pointer, class Drop>
void RemoveWhere(KitVector<Pointer>& list, Drop drop)
{
    uint64_t kept = 0;
    for (uint64_t i = 0; i < list.size(); ++i)
        if (!drop(list[i]))
            list[kept++] = list[i];
    list.resize(kept);
}
}

bool DuridazAZO5_DataSet::destroyTargetsNamed(const char* name)
{
    if (name == nullptr || m_TargetSet == nullptr)
        return false;
    // Multi-target parts stay: their multi targets hold them.
    const auto named = [name](const TrackerImageTarget* target) {
        return target->getName().equals(name) && !target->isMultiTargetPart();
    };
    // Done before the deletion below, since the test reads the name of targets that must still
    // exist.
    for (KitVector<TrackerImageTarget*>& tracked : m_TargetSet->imageTracked)
        RemoveWhere(tracked, named);
    bool removed = false;
    RemoveWhere(m_TargetSet->imageTargets, [&](TrackerImageTarget* target) {
        if (!named(target))
            return false;
        // The pointer is overwritten or cut off by RemoveWhere once this returns true.
        delete target;
        removed = true;
        return true;
    });
    return removed;
}

// The new multi target starts without parts, which addPart brings in by name. A set has to exist
// already, as it supplies the image targets to choose from; a name in use gives null.
TrackerMultiTarget* DuridazAZO5_DataSet::createMultiTarget(const char* name)
{
    if (name == nullptr || m_TargetSet == nullptr)
        return nullptr;
    TrackingTargetSet& set = *m_TargetSet;
    for (const TrackerMultiTarget* existing : set.multiTargets)
        if (existing->getName().equals(name))
            return nullptr;
    auto* multi = new TrackerMultiTarget(this, KitString(name));
    multi->setKey(TaggedByteArray(name, static_cast<uint16_t>(set.dataSetId)));
    multi->setTargetSet(&set);
    if (!set.multiTargets.pushBack(multi))
    {
        delete multi;
        return nullptr;
    }
    return multi;
}

bool DuridazAZO5_DataSet::destroyMultiTarget(MultiTargetHandle* target)
{
    if (m_TargetSet == nullptr)
        return false;
    KitVector<TrackerMultiTarget*>& multis = m_TargetSet->multiTargets;
    for (uint64_t i = 0; i < multis.size(); ++i)
        if (multis[i] == target)
        {
            // Pointers in the tracked lists go before the target is deleted, so none of them
            // outlives it.
            for (KitVector<TrackerMultiTarget*>& tracked : m_TargetSet->multiTracked)
                RemoveWhere(tracked, [target](const TrackerMultiTarget* m) { return m == target; });
            // Its destructor gives back the uses of its parts, so this has to happen while the
            // image targets exist.
            delete multis[i];
            multis.erase(i);
            return true;
        }
    return false;
}

// One change at a time, and none while the data set is in use: after two beginUse calls this
// returns false until two endUse calls have followed. The mutex covers only the test and the flag,
// not the change itself. A holder that calls this again is refused, so nested changes need the
// unguarded methods.
bool DuridazAZO5_DataSet::beginChange()
{
    KitLockGuard<KitMutex> guard(m_ChangeLock);
    if (m_ActiveCount > 0 || m_Changing)
        return false;
    m_Changing = true;
    return true;
}

void DuridazAZO5_DataSet::endChange()
{
    KitLockGuard<KitMutex> guard(m_ChangeLock);
    // A call without a matching beginChange finds the flag clear and does nothing.
    if (m_Changing && m_ActiveCount <= 0)
        m_Changing = false;
}

// Several users may hold the data set together; a running change refuses them all. Each true has
// to be matched by one endUse, or later changes stay blocked.
bool DuridazAZO5_DataSet::beginUse()
{
    KitLockGuard<KitMutex> guard(m_ChangeLock);
    if (m_Changing)
        return false;
    ++m_ActiveCount;
    return true;
}

void DuridazAZO5_DataSet::endUse()
{
    KitLockGuard<KitMutex> guard(m_ChangeLock);
    // The test keeps the count from going below 0 when there is no use to end.
    if (m_ActiveCount > 0 && !m_Changing)
        --m_ActiveCount;
}

// A snapshot: another thread may change the count as soon as the lock is released, so a caller
// that wants to change something relies on beginChange instead.
int32_t DuridazAZO5_DataSet::activeCount()
{
    KitLockGuard<KitMutex> guard(m_ChangeLock);
    return m_ActiveCount;
}
}
