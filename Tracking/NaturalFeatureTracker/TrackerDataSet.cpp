#include "Tracking/NaturalFeatureTracker/TrackerDataSet.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include <tinyxml.h>

#include "Tracking/Api/Base/DataSetFiles.h"
#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Base/KitZipStorage.h"
#include "Tracking/NaturalFeatureTracker/DataSetInfo.h"

namespace VRIX
{
namespace
{
template<class T>
void DeleteAll(KitVector<T*>& items)
{
    for (T* item : items)
        delete item;
    items.clear();
}

bool ReadFloats(const TiXmlElement& element, const char* name, float* out, int count)
{
    const char* text = element.Attribute(name);
    if (text == nullptr)
        return false;
    for (int i = 0; i < count; ++i)
    {
        char* end = nullptr;
        const double value = std::strtod(text, &end);
        if (end == text || !std::isfinite(value))
            return false;
        out[i] = static_cast<float>(value);
        text = end;
    }
    return true;
}

// "AD: x y z degrees" (an axis and an angle) as a rotation, row by row.
bool ReadRotation(const char* text, float rotation[9])
{
    float axis[3], degrees;
    if (text == nullptr || std::sscanf(text, "AD: %f %f %f %f", &axis[0], &axis[1], &axis[2], &degrees) != 4)
        return false;
    const float length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    const float angle = degrees * 3.14159265358979f / 180.0f;
    const float c = std::cos(angle), s = std::sin(angle), t = 1.0f - c;
    const float x = length > 0 ? axis[0] / length : 1.0f, y = length > 0 ? axis[1] / length : 0.0f,
                z = length > 0 ? axis[2] / length : 0.0f;
    const float m[9] = {t * x * x + c,     t * x * y - s * z, t * x * z + s * y, t * x * y + s * z, t * y * y + c,
                        t * y * z - s * x, t * x * z - s * y, t * y * z + s * x, t * z * z + c};
    std::memcpy(rotation, m, sizeof(m));
    return std::isfinite(angle);
}

int32_t SensitivityOf(const char* text)
{
    if (text == nullptr)
        return 0;
    if (std::strcmp(text, "MEDIUM") == 0)
        return 1;
    if (std::strcmp(text, "LOW") == 0)
        return 2;
    return 0;
}

KitString Formatted(float value)
{
    KitString text;
    text.format("%f", static_cast<double>(value));
    return text;
}
}

// ---- buttons

void TrackerButtonRecord::getRectangle(float rectangle[4]) const
{
    for (int i = 0; i < 4; ++i)
        rectangle[i] = m_Rectangle[i];
}

bool TrackerButtonRecord::setArea(const float rectangle[4])
{
    if (!(rectangle[2] > rectangle[0]) || !(rectangle[1] > rectangle[3]))
        return false;
    for (int i = 0; i < 4; ++i)
        m_Rectangle[i] = rectangle[i];
    return true;
}

bool TrackerButtonRecord::setSensitivity(int32_t sensitivity)
{
    if (sensitivity < 0 || sensitivity > 2)
        return false;
    m_Sensitivity = sensitivity;
    return true;
}

TrackerButtonList::~TrackerButtonList()
{
    DeleteAll(m_Records);
}

VirtualButtonRecord* TrackerButtonList::getRecord(int32_t index)
{
    return index >= 0 && index < getCount() ? m_Records[static_cast<uint64_t>(index)] : nullptr;
}

VirtualButtonRecord* TrackerButtonList::createRecord(const KitString& name, const float rectangle[4])
{
    for (const TrackerButtonRecord* record : m_Records)
        if (record->getName().equals(name))
            return nullptr;
    auto* record = new TrackerButtonRecord(name, rectangle);
    if (!m_Records.pushBack(record))
    {
        delete record;
        return nullptr;
    }
    return record;
}

bool TrackerButtonList::destroyRecord(VirtualButtonRecord* record)
{
    for (uint64_t i = 0; i < m_Records.size(); ++i)
        if (m_Records[i] == record)
        {
            delete m_Records[i];
            m_Records.erase(i);
            return true;
        }
    return false;
}

// ---- targets

bool TrackerImageTarget::setName(const KitString& name)
{
    return ChangeUnderGuard(m_DataSet, [&] {
        m_Name = name;
        return true;
    });
}

void TrackerImageTarget::getSize(float size[2]) const
{
    size[0] = m_Size[0];
    size[1] = m_Size[1];
}

bool TrackerImageTarget::setSize(float width, float height)
{
    if (!(width > 0.0f) || !(height > 0.0f))
        return false;
    m_Size[0] = width;
    m_Size[1] = height;
    return true;
}

bool TrackerImageTarget::setEnabled(bool enabled)
{
    return ChangeUnderGuard(m_DataSet, [&] {
        m_Enabled = enabled;
        return true;
    });
}

TrackerMultiTarget::~TrackerMultiTarget()
{
    for (Part& part : m_Parts)
        part.target->addPartUse(-1);
}

bool TrackerMultiTarget::setName(const KitString& name)
{
    return ChangeUnderGuard(m_DataSet, [&] {
        m_Name = name;
        return true;
    });
}

const char* TrackerMultiTarget::getPartName(int32_t index) const
{
    return index >= 0 && index < getPartCount() ? m_Parts[static_cast<uint64_t>(index)].target->getName().c_str()
                                                : nullptr;
}

int32_t TrackerMultiTarget::addPart(const char* name)
{
    TrackerImageTarget* target = name != nullptr ? m_DataSet->imageTargetNamed(name) : nullptr;
    if (target == nullptr)
        return -1;
    for (const Part& part : m_Parts)
        if (part.target == target)
            return -1;
    Part part{target, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}};
    if (!m_Parts.pushBack(part))
        return -1;
    target->addPartUse(1);
    return getPartCount() - 1;
}

bool TrackerMultiTarget::removePart(int32_t index)
{
    if (index < 0 || index >= getPartCount())
        return false;
    m_Parts[static_cast<uint64_t>(index)].target->addPartUse(-1);
    m_Parts.erase(static_cast<uint64_t>(index));
    return true;
}

bool TrackerMultiTarget::setPartOffset(int32_t index, const float pose[12])
{
    if (index < 0 || index >= getPartCount() || pose == nullptr)
        return false;
    std::memcpy(m_Parts[static_cast<uint64_t>(index)].pose, pose, sizeof(float) * 12);
    return true;
}

bool TrackerMultiTarget::getPartOffset(int32_t index, float pose[12]) const
{
    if (index < 0 || index >= getPartCount() || pose == nullptr)
        return false;
    std::memcpy(pose, m_Parts[static_cast<uint64_t>(index)].pose, sizeof(float) * 12);
    return true;
}

// ---- the adapters

class DuridazAZO5_DataSet::DataSetFace final : public IDataSet
{
public:
    explicit DataSetFace(DuridazAZO5_DataSet* owner) : IDataSet(owner, owner->interfaces()), m_Owner(*owner) {}
    bool load(const StoragePath& description) override
    {
        return ChangeUnderGuard(&m_Owner, [&] { return m_Owner.load(description); });
    }
    bool unload() override
    {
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
    int32_t getImageTargetCount() override { return static_cast<int32_t>(m_Owner.m_Images.size()); }
    ImageTargetHandle* getImageTarget(int32_t index) override
    {
        return index >= 0 && index < getImageTargetCount() ? m_Owner.m_Images[static_cast<uint64_t>(index)] : nullptr;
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
    VirtualButtonList* getVirtualButtonList(int32_t index) override
    {
        return index >= 0 && static_cast<uint64_t>(index) < m_Owner.m_Images.size()
                   ? &m_Owner.m_Images[static_cast<uint64_t>(index)]->buttons()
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
    int32_t getMultiTargetCount() override { return static_cast<int32_t>(m_Owner.m_Multis.size()); }
    MultiTargetHandle* getMultiTarget(int32_t index) override
    {
        return index >= 0 && index < getMultiTargetCount() ? m_Owner.m_Multis[static_cast<uint64_t>(index)] : nullptr;
    }
    MultiTargetHandle* createMultiTarget(const char* name) override { return m_Owner.createMultiTarget(name); }
    bool destroyMultiTarget(MultiTargetHandle* target) override { return m_Owner.destroyMultiTarget(target); }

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
    int32_t getObjectTargetCount() override { return static_cast<int32_t>(m_Owner.m_Objects.size()); }
    ObjectTargetHandle* getObjectTarget(int32_t index) override
    {
        return index >= 0 && index < getObjectTargetCount() ? m_Owner.m_Objects[static_cast<uint64_t>(index)]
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
    bool createTarget(const KitString& name, const KitString& identifier, const float size[2], const ImageBuffer& image,
                      KitSize imageSize, int32_t parameter) override
    {
        return ChangeUnderGuard(&m_Owner,
                       [&] { return m_Owner.createTarget(name, identifier, size, image, imageSize, parameter); });
    }
    bool removeTarget(const char* name) override
    {
        return ChangeUnderGuard(&m_Owner, [&] { return m_Owner.removeTarget(name); });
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
    registerInterface(IDataSet::interfaceName(), IDataSet::typeId(), m_DataSetFace);
    registerInterface(IImageTargetDataSet::interfaceName(), IImageTargetDataSet::typeId(), m_ImagesFace);
    registerInterface(IVirtualButtonDataSet::interfaceName(), IVirtualButtonDataSet::typeId(), m_ButtonsFace);
    registerInterface(IMultiTargetDataSet::interfaceName(), IMultiTargetDataSet::typeId(), m_MultisFace);
    registerInterface(IObjectTargetDataSet::interfaceName(), IObjectTargetDataSet::typeId(), m_ObjectsFace);
    registerInterface(IDuridazAZO5_DataSet::interfaceName(), IDuridazAZO5_DataSet::typeId(), m_TrackerFace);
}

DuridazAZO5_DataSet::~DuridazAZO5_DataSet()
{
    unload();
    delete m_TrackerFace;
    delete m_ObjectsFace;
    delete m_MultisFace;
    delete m_ButtonsFace;
    delete m_ImagesFace;
    delete m_DataSetFace;
}

void DuridazAZO5_DataSet::unload()
{
    // Multi targets first: they hold their parts.
    DeleteAll(m_Multis);
    DeleteAll(m_Images);
    DeleteAll(m_Objects);
    m_TargetInfos.clear();
}

TrackerImageTarget* DuridazAZO5_DataSet::imageTargetNamed(const char* name) const
{
    for (TrackerImageTarget* target : m_Images)
        if (target->getName().equals(name))
            return target;
    return nullptr;
}

bool DuridazAZO5_DataSet::load(const StoragePath& description)
{
    unload();
    DataSetFiles files;
    const DataSetCheck check = CheckDataSetFiles(description, files);
    const TiXmlElement* root = files.document() != nullptr ? files.document()->RootElement() : nullptr;
    const TiXmlElement* tracking =
        root != nullptr && std::strcmp(root->Value(), "VRIXConfig") == 0 ? root->FirstChildElement("Tracking") : nullptr;
    if (tracking == nullptr)
        return false;
    bool anyTarget = false;
    for (const char* kind : {"ImageTarget", "CylinderTarget", "MultiTarget"})
        anyTarget = anyTarget || tracking->FirstChildElement(kind) != nullptr;
    if (!anyTarget)
        return true;
    // Targets come only with the archive whose signature holds.
    if (check != DataSetCheck::Verified)
        return false;
    {
        ZipStorage archive;
        if (!archive.mountArchiveFile(new KitMemoryFile(files.bytes(), files.archiveLength()),
                                      ZipStorage::kMountReadOnly | ZipStorage::kMountKeepOpen))
            return false;
        KitInputFile* info = archive.openFile(StoragePath("config.info", kStorageFull), 0);
        const bool read = ReadDataSetInfo(info, m_TargetInfos);
        if (info != nullptr)
            KitInputFile::destroy(info);
        if (!read)
        {
            unload();
            return false;
        }
    }
    bool ok = true;
    for (const TiXmlElement* e = tracking->FirstChildElement("ImageTarget"); e != nullptr && ok;
         e = e->NextSiblingElement("ImageTarget"))
    {
        const char* name = e->Attribute("name");
        float size[2];
        if (name == nullptr || !ReadFloats(*e, "size", size, 2))
            continue;
        auto* target = new TrackerImageTarget(this, KitString(name), size[0], size[1]);
        m_Images.pushBack(target);
        if (const TargetInfo* info = m_TargetInfos.find(name))
            target->setIdentifier(info->targetId);
        if (const char* enabled = e->Attribute("enabled"))
            target->setEnabledFlag(std::strcmp(enabled, "false") != 0);
        for (const TiXmlElement* b = e->FirstChildElement("VirtualButton"); b != nullptr;
             b = b->NextSiblingElement("VirtualButton"))
        {
            const char* buttonName = b->Attribute("name");
            float rectangle[4];
            if (buttonName == nullptr || !ReadFloats(*b, "rectangle", rectangle, 4))
                continue;
            VirtualButtonRecord* record = target->buttons().createRecord(KitString(buttonName), rectangle);
            if (record == nullptr)
                continue;
            record->setSensitivity(SensitivityOf(b->Attribute("sensitivity")));
            if (const char* enabled = b->Attribute("enabled"))
                record->setEnabled(std::strcmp(enabled, "false") != 0);
        }
    }
    for (const TiXmlElement* e = tracking->FirstChildElement("MultiTarget"); e != nullptr && ok;
         e = e->NextSiblingElement("MultiTarget"))
    {
        const char* name = e->Attribute("name");
        auto* multi = new TrackerMultiTarget(this, KitString(name != nullptr ? name : ""));
        m_Multis.pushBack(multi);
        for (const TiXmlElement* p = e->FirstChildElement("Part"); p != nullptr && ok; p = p->NextSiblingElement("Part"))
        {
            float pose[12];
            const int32_t index = multi->addPart(p->Attribute("name"));
            ok = index >= 0 && ReadRotation(p->Attribute("rotation"), pose) && ReadFloats(*p, "translation", pose + 9, 3) &&
                 multi->setPartOffset(index, pose);
        }
    }
    for (const TiXmlElement* e = tracking->FirstChildElement("CylinderTarget"); e != nullptr && ok;
         e = e->NextSiblingElement("CylinderTarget"))
    {
        const char* name = e->Attribute("name");
        const char* side = e->Attribute("sideLength");
        const TargetInfo* info = name != nullptr ? m_TargetInfos.find(name) : nullptr;
        ok = name != nullptr && side != nullptr && info != nullptr && info->kind == 2;
        if (!ok)
            break;
        auto* target = new TrackerObjectTarget(this, KitString(name));
        m_Objects.pushBack(target);
        target->setIdentifier(info->targetId);
        const float widest = info->topDiameter > info->bottomDiameter ? info->topDiameter : info->bottomDiameter;
        const float first[3] = {widest, info->sideLength, widest};
        const float second[3] = {info->topDiameter, info->sideLength, info->bottomDiameter};
        target->setExtents(first, second);
        SortedStringMap<KitString>& properties = target->properties();
        properties.set("targetSubType", KitString("CylinderTarget"));
        properties.set("userSideLength", KitString(side));
        properties.set("sideLength", Formatted(info->sideLength));
        properties.set("topDiameter", Formatted(info->topDiameter));
        properties.set("bottomDiameter", Formatted(info->bottomDiameter));
    }
    if (!ok)
        unload();
    return ok;
}

bool DuridazAZO5_DataSet::createTarget(const KitString& name, const KitString& identifier, const float size[2],
                                       const ImageBuffer& image, KitSize imageSize, int32_t)
{
    if (name.empty() || size == nullptr || !(size[0] > 0.0f) || !(size[1] > 0.0f) || image.pixels() == nullptr ||
        imageSize.width <= 0 || imageSize.height <= 0)
        return false;
    auto* target = new TrackerImageTarget(this, name, size[0], size[1]);
    target->setIdentifier(identifier);
    if (!m_Images.pushBack(target))
    {
        delete target;
        return false;
    }
    return true;
}

bool DuridazAZO5_DataSet::removeTarget(const char* name)
{
    if (name == nullptr)
        return false;
    bool removed = false;
    for (uint64_t i = 0; i < m_Images.size();)
    {
        if (m_Images[i]->getName().equals(name) && !m_Images[i]->isMultiTargetPart())
        {
            delete m_Images[i];
            m_Images.erase(i);
            removed = true;
        }
        else
            ++i;
    }
    return removed;
}

TrackerMultiTarget* DuridazAZO5_DataSet::createMultiTarget(const char* name)
{
    if (name == nullptr)
        return nullptr;
    auto* multi = new TrackerMultiTarget(this, KitString(name));
    if (!m_Multis.pushBack(multi))
    {
        delete multi;
        return nullptr;
    }
    return multi;
}

bool DuridazAZO5_DataSet::destroyMultiTarget(MultiTargetHandle* target)
{
    for (uint64_t i = 0; i < m_Multis.size(); ++i)
        if (m_Multis[i] == target)
        {
            delete m_Multis[i];
            m_Multis.erase(i);
            return true;
        }
    return false;
}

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
    if (m_Changing && m_ActiveCount <= 0)
        m_Changing = false;
}

bool DuridazAZO5_DataSet::activate()
{
    KitLockGuard<KitMutex> guard(m_ChangeLock);
    if (m_Changing)
        return false;
    ++m_ActiveCount;
    return true;
}

void DuridazAZO5_DataSet::deactivate()
{
    KitLockGuard<KitMutex> guard(m_ChangeLock);
    if (m_ActiveCount > 0 && !m_Changing)
        --m_ActiveCount;
}

int32_t DuridazAZO5_DataSet::activeCount()
{
    KitLockGuard<KitMutex> guard(m_ChangeLock);
    return m_ActiveCount;
}
}
