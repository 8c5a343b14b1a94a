#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/Serialize/SerializeTraits.h"

// One sorting layer of renderers: its name and unique ID (1 until filled).
struct SortingLayerEntry
{
    DECLARE_SERIALIZE(SortingLayerEntry)

    std::string name;
    uint32_t uniqueID = 1;
    uint8_t locked = 0;  // not serialized
};

template<class TransferFunction>
void SortingLayerEntry::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(name, "name");
    transfer.Transfer(uniqueID, "uniqueID");
    transfer.Align();
}

// The project's names behind tags, layers (0-31) and renderer sorting layers.
// Every load starts from the built-in tags and layers and adds the project's:
// user tags get 20000, 20001, ... in order, and only layers 8-31 take names
// from the data.
class TagManager : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(TagManager, GlobalGameManager, 78)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kLayerCount = 32, kFirstUserTag = 20000, kLastUserTag = 30000, kFirstUserLayer = 8 };

    TagManager(MemLabelId label, ObjectCreationMode mode);

    void Reset() override;
    bool ShouldIgnoreInGarbageDependencyTracking() override { return true; }

    // Back to the built-in tags, layers and the one "Default" sorting layer.
    void RegisterDefaultTagsAndLayers();
    // The first registration of a name or a value stays.
    void RegisterTag(uint32_t value, const std::string& name);
    // A layer that has a name keeps it.
    void RegisterLayer(int index, const std::string& name);

    // The name of layer 0-31; out of bounds: "Layer index out of bounds", empty.
    std::string LayerToName(int index) const;
    // -1 when no layer has the name.
    int NameToLayer(const std::string& name) const;
    // The tag value of a name, or -1; the name of a value, or empty.
    int64_t TagNameToValue(const std::string& name) const;
    std::string TagValueToName(uint32_t value) const;
    // The ordering value of a sorting layer: 0 for ID 0, else its position
    // minus the default layer's; 0 for an unknown ID.
    int GetSortingLayerValueFromUniqueID(uint32_t uniqueID) const;

    const std::vector<SortingLayerEntry>& GetSortingLayers() const { return m_SortingLayers; }
    int GetDefaultSortingLayerPosition() const { return m_DefaultSortingLayerPosition; }

private:
    void RegisterUserTags(const std::vector<std::string>& tags);
    void RegisterUserLayers(std::vector<std::string>& layers);
    void FixDefaultSortingLayer();

    std::map<std::string, uint32_t> m_TagNameToValue;
    std::map<uint32_t, std::string> m_TagValueToName;
    std::map<std::string, int> m_LayerNameToIndex;
    std::string m_LayerNames[kLayerCount];
    std::vector<SortingLayerEntry> m_SortingLayers;
    int m_DefaultSortingLayerPosition;
};

// The tag manager of the manager context (entry 2), or null.
TagManager* GetTagManager();
