#pragma once
#include <cstdint>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Base/SortedStringMap.h"
#include "Tracking/Graph/BaseDataSet.h"
#include "Tracking/Graph/TargetHandles.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/NaturalFeatureTracker/TargetInfo.h"

// The natural-feature tracker's side of a data set in its least form: the
// description's image targets (with their virtual buttons), multi targets
// and cylinder targets read into entries the trackables reach through
// handles, "config.info" read from the checked archive, targets added from a
// camera image at run time and removed by name, under the same change guard
// as the detector's side. No textures, keypoints or tracking yet: the
// tracker grows them.
namespace VRIX
{
class DuridazAZO5_DataSet;

// A virtual button of an image target.
class TrackerButtonRecord : public VirtualButtonRecord
{
public:
    TrackerButtonRecord(const KitString& name, const float rectangle[4]) : m_Name(name)
    {
        for (int i = 0; i < 4; ++i)
            m_Rectangle[i] = rectangle[i];
    }
    const KitString& getName() const override { return m_Name; }
    void getRectangle(float rectangle[4]) const override;
    // False for a rectangle whose right bottom is not right of and below
    // its left top.
    bool setArea(const float rectangle[4]) override;
    bool setSensitivity(int32_t sensitivity) override;
    int32_t getSensitivity() const override { return m_Sensitivity; }
    bool setEnabled(bool enabled) override
    {
        m_Enabled = enabled;
        return true;
    }
    bool isEnabled() const override { return m_Enabled; }

private:
    KitString m_Name;
    float m_Rectangle[4];
    int32_t m_Sensitivity = 0;
    bool m_Enabled = true;
};

class TrackerButtonList : public VirtualButtonList
{
public:
    ~TrackerButtonList() override;
    int32_t getCount() const override { return static_cast<int32_t>(m_Records.size()); }
    VirtualButtonRecord* getRecord(int32_t index) override;
    VirtualButtonRecord* createRecord(const KitString& name, const float rectangle[4]) override;
    bool destroyRecord(VirtualButtonRecord* record) override;

private:
    KitVector<TrackerButtonRecord*> m_Records;  // owned
};

// The tracker side's image target (an ImageTargetHandle).
class TrackerImageTarget : public ImageTargetHandle
{
public:
    TrackerImageTarget(DuridazAZO5_DataSet* dataSet, const KitString& name, float width, float height)
        : m_DataSet(dataSet), m_Name(name), m_Size{width, height}
    {
    }
    const KitString& getName() const override { return m_Name; }
    // Under the change guard.
    bool setName(const KitString& name) override;
    void getSize(float size[2]) const override;
    // Positive sizes only (no guard: the trackable brackets the change).
    bool setSize(float width, float height) override;
    bool setEnabled(bool enabled) override;
    bool getEnabled() const override { return m_Enabled; }
    const KitString& getUniqueId() const override { return m_Identifier; }
    bool isMultiTargetPart() const override { return m_PartCount > 0; }

    void setIdentifier(const KitString& identifier) { m_Identifier = identifier; }
    void setEnabledFlag(bool enabled) { m_Enabled = enabled; }
    TrackerButtonList& buttons() { return m_Buttons; }
    void addPartUse(int32_t change) { m_PartCount += change; }

private:
    DuridazAZO5_DataSet* m_DataSet;
    KitString m_Name;
    float m_Size[2];
    KitString m_Identifier;
    bool m_Enabled = true;
    int32_t m_PartCount = 0;
    TrackerButtonList m_Buttons;
};

// The tracker side's multi target (17.203's multi-target handle).
class TrackerMultiTarget : public MultiTargetHandle
{
public:
    TrackerMultiTarget(DuridazAZO5_DataSet* dataSet, const KitString& name) : m_DataSet(dataSet), m_Name(name) {}
    ~TrackerMultiTarget() override;
    const KitString& getName() const override { return m_Name; }
    bool setName(const KitString& name) override;
    int32_t getPartCount() const override { return static_cast<int32_t>(m_Parts.size()); }
    const char* getPartName(int32_t index) const override;
    // A part must be an image target of the data set and not yet a part of
    // this multi target.
    int32_t addPart(const char* name) override;
    bool removePart(int32_t index) override;
    bool setPartOffset(int32_t index, const float pose[12]) override;
    bool getPartOffset(int32_t index, float pose[12]) const override;

private:
    struct Part
    {
        TrackerImageTarget* target;
        float pose[12];
    };
    DuridazAZO5_DataSet* m_DataSet;
    KitString m_Name;
    KitVector<Part> m_Parts;
};

// The tracker side's object (cylinder) target with its handle's operations.
class TrackerObjectTarget : public DataSetObjectTarget<DuridazAZO5_DataSet>
{
public:
    using DataSetObjectTarget::DataSetObjectTarget;
};

class DuridazAZO5_DataSet : public BaseDataSet
{
    VRIX_TYPE(DuridazAZO5_DataSet, BaseDataSet)

public:
    DuridazAZO5_DataSet();
    ~DuridazAZO5_DataSet() override;

    // The description and (with targets) its checked archive's
    // "config.info": image targets with buttons, multi targets of them and
    // cylinder targets. A failure leaves the data set empty. Guarded only
    // through IDataSet.
    bool load(const StoragePath& description);
    void unload();
    bool createTarget(const KitString& name, const KitString& identifier, const float size[2],
                      const ImageBuffer& image, KitSize imageSize, int32_t parameter);
    bool removeTarget(const char* name);
    TrackerMultiTarget* createMultiTarget(const char* name);
    bool destroyMultiTarget(MultiTargetHandle* target);

    bool beginChange();
    void endChange();
    bool activate();
    void deactivate();
    int32_t activeCount();

    const KitVector<TrackerImageTarget*>& imageTargets() const { return m_Images; }
    const KitVector<TrackerMultiTarget*>& multiTargets() const { return m_Multis; }
    const KitVector<TrackerObjectTarget*>& objectTargets() const { return m_Objects; }
    const TargetInfoTable& targetInfos() const { return m_TargetInfos; }
    TrackerImageTarget* imageTargetNamed(const char* name) const;

private:
    class DataSetFace;
    class ImagesFace;
    class ButtonsFace;
    class MultisFace;
    class ObjectsFace;
    class TrackerFace;
    DataSetFace* m_DataSetFace;
    ImagesFace* m_ImagesFace;
    ButtonsFace* m_ButtonsFace;
    MultisFace* m_MultisFace;
    ObjectsFace* m_ObjectsFace;
    TrackerFace* m_TrackerFace;
    KitVector<TrackerImageTarget*> m_Images;   // owned
    KitVector<TrackerMultiTarget*> m_Multis;   // owned
    KitVector<TrackerObjectTarget*> m_Objects;  // owned
    TargetInfoTable m_TargetInfos;
    int32_t m_ActiveCount = 0;  // under m_ChangeLock
    bool m_Changing = false;    // under m_ChangeLock
    KitMutex m_ChangeLock;
};
}
