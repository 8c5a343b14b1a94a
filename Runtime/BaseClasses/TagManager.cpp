/*
 * Keeps the project's tags, layers and sorting layers, and translates between their names and
 * numbers. The built-in entries are registered by the constructor, by Reset and at the start of
 * each read; a read then adds the user's entries through the same RegisterTag and RegisterLayer,
 * and last of all locates the default sorting layer. Names and numbers sit in paired tables where
 * the first registration wins and later clashes are logged. Writing stores only the user's tags,
 * but the names of all layers.
 */
#include "Runtime/BaseClasses/TagManager.h"

#include <cstdio>
#include <type_traits>

#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Serialize/TransferFunctions.h"

namespace
{
// Written by the project settings; stored and passed on here.
const TransferMetaFlags kTagManagerListFlags = 0x800;
}

IMPLEMENT_REGISTER_CLASS(TagManager, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(TagManager)

TagManager::TagManager(MemLabelId label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode), m_DefaultSortingLayerPosition(0)
{
    RegisterDefaultTagsAndLayers();
}

void TagManager::Reset()
{
    GlobalGameManager::Reset();
    RegisterDefaultTagsAndLayers();
}

void TagManager::RegisterDefaultTagsAndLayers()
{
    // The tables must be empty before the built-ins go in, or each would clash with its earlier
    // self and be logged as already registered.
    m_TagNameToValue.clear();
    m_TagValueToName.clear();
    m_LayerNameToIndex.clear();
    for (std::string& name : m_LayerNames)
        name.clear();
    m_SortingLayers.clear();
    SortingLayerEntry defaultLayer;
    defaultLayer.name = "Default";
    // Unique ID 0 is what identifies the default sorting layer in the lookups and in
    // FixDefaultSortingLayer; the name plays no part.
    defaultLayer.uniqueID = 0;
    m_SortingLayers.push_back(defaultLayer);
    m_DefaultSortingLayerPosition = 0;

    // The values are explicit and have a gap at 4, so the order of these calls does not affect
    // them.
    RegisterTag(0, "Untagged");
    RegisterTag(1, "Respawn");
    RegisterTag(2, "Finish");
    RegisterTag(3, "EditorOnly");
    RegisterTag(5, "MainCamera");
    RegisterTag(7, "GameController");
    RegisterTag(6, "Player");
    RegisterLayer(0, "Default");
    RegisterLayer(1, "TransparentFX");
    RegisterLayer(2, "Ignore Raycast");
    RegisterLayer(4, "Water");
    RegisterLayer(5, "UI");
}

void TagManager::RegisterTag(uint32_t value, const std::string& name)
{
    // emplace never overwrites, and the two maps are filled independently. Registering an unused
    // value 20 as "Player" logs a clash and leaves the name giving 6, yet 20 still maps back to
    // "Player".
    if (!m_TagNameToValue.emplace(name, value).second && !name.empty())
        LogMessage(("Default GameObject Tag: " + name + " already registered").c_str(), 0, "", __LINE__, kLogModeLog,
                   GetInstanceID());
    if (!m_TagValueToName.emplace(value, name).second)
        LogMessage(("Default GameObject Tag for name: " + name + " already registered").c_str(), 0, "", __LINE__,
                   kLogModeLog, GetInstanceID());
}

void TagManager::RegisterLayer(int index, const std::string& name)
{
    if (index < 0 || index >= kLayerCount)
        return;
    // An unnamed layer has no name to be found by.
    if (!name.empty() && !m_LayerNameToIndex.emplace(name, index).second)
        LogMessage(("Default GameObject BitMask: " + name + " already registered").c_str(), 0, "", __LINE__,
                   kLogModeLog, GetInstanceID());
    // An index keeps the first name it gets. An empty name for an occupied index is dropped
    // without a message.
    if (!m_LayerNames[index].empty())
    {
        if (!name.empty())
            LogMessage(("Default GameObject BitMask for name: " + name + " already registered").c_str(), 0, "",
                       __LINE__, kLogModeLog, GetInstanceID());
        return;
    }
    m_LayerNames[index] = name;
}

std::string TagManager::LayerToName(int index) const
{
    if (index < 0 || index >= kLayerCount)
    {
        LogMessage("Layer index out of bounds", 0, "", __LINE__, kLogModeError, GetInstanceID());
        return std::string();
    }
    return m_LayerNames[index];
}

int TagManager::NameToLayer(const std::string& name) const
{
    const auto found = m_LayerNameToIndex.find(name);
    return found != m_LayerNameToIndex.end() ? found->second : -1;
}

int64_t TagManager::TagNameToValue(const std::string& name) const
{
    const auto found = m_TagNameToValue.find(name);
    // The 64-bit result leaves room for -1 as "unknown", which no uint32_t tag value can equal.
    return found != m_TagNameToValue.end() ? static_cast<int64_t>(found->second) : -1;
}

std::string TagManager::TagValueToName(uint32_t value) const
{
    const auto found = m_TagValueToName.find(value);
    return found != m_TagValueToName.end() ? found->second : std::string();
}

// The result is the layer's position relative to the default layer, so layers listed before it are
// negative. With IDs 7, 0, 9 the default position is 1: ID 7 gives 0 - 1 = -1 and ID 9 gives 2 - 1
// = 1. An unknown ID gives 0, the same as the default layer.
int TagManager::GetSortingLayerValueFromUniqueID(uint32_t uniqueID) const
{
    if (uniqueID == 0)
        return 0;
    for (size_t i = 0; i < m_SortingLayers.size(); ++i)
        if (m_SortingLayers[i].uniqueID == uniqueID)
            return static_cast<int>(i) - m_DefaultSortingLayerPosition;
    return 0;
}

void TagManager::RegisterUserTags(const std::vector<std::string>& tags)
{
    // Advances only for non-empty names: "A", "", "B" get kFirstUserTag for A and kFirstUserTag +
    // 1 for B.
    uint32_t value = kFirstUserTag;
    for (const std::string& name : tags)
        if (!name.empty())
            RegisterTag(value++, name);
}

void TagManager::RegisterUserLayers(std::vector<std::string>& layers)
{
    // Names missing from the data count as empty.
    if (layers.size() < static_cast<size_t>(kLayerCount))
        layers.resize(kLayerCount);
    // Entries below kFirstUserLayer are ignored, so stored data cannot rename the built-in layers.
    for (int i = kFirstUserLayer; i < kLayerCount; ++i)
        RegisterLayer(i, layers[static_cast<size_t>(i)]);
}

void TagManager::FixDefaultSortingLayer()
{
    size_t position = 0;
    while (position < m_SortingLayers.size() && m_SortingLayers[position].uniqueID != 0)
        ++position;
    // A list without an entry of ID 0 gets one at the front, which shifts the others up by one.
    if (position == m_SortingLayers.size())
    {
        SortingLayerEntry defaultLayer;
        defaultLayer.name = "Default";
        defaultLayer.uniqueID = 0;
        m_SortingLayers.insert(m_SortingLayers.begin(), defaultLayer);
        position = 0;
    }
    m_DefaultSortingLayerPosition = static_cast<int>(position);
}

template<class TransferFunction>
void TagManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    if constexpr (TransferFunction::IsReading())
    {
        // Drops whatever an earlier read left behind, so the user's entries are added to the
        // built-ins alone.
        RegisterDefaultTagsAndLayers();
        std::vector<std::string> tags;
        // Gives the list one element per layer, which lets the version 1 branch below store by
        // index.
        std::vector<std::string> layers(std::begin(m_LayerNames), std::end(m_LayerNames));
        transfer.Transfer(tags, "tags", kTagManagerListFlags);
        bool haveTags = true;
        bool haveLayers = true;
        // Only the converting reader is asked about versions and absent fields; the other readers
        // take both lists as present in the current layout.
        if constexpr (std::is_same_v<TransferFunction, ConvertingReadTransfer>)
        {
            haveTags = transfer.DidReadLastProperty();
            if (transfer.IsVersion(1))
            {
                // Version 1 stored every layer as a field of its own.
                for (int i = 0; i < kLayerCount; ++i)
                {
                    char name[32];
                    // The number is the overall layer index; it does not restart at the first user
                    // layer.
                    snprintf(name, sizeof(name), i < kFirstUserLayer ? "Builtin Layer %d" : "User Layer %d", i);
                    std::string layer;
                    transfer.Transfer(layer, name);
                    if (transfer.DidReadLastProperty())
                        layers[static_cast<size_t>(i)] = layer;
                }
            }
            else
            {
                transfer.Transfer(layers, "layers", kTagManagerListFlags);
                haveLayers = transfer.DidReadLastProperty();
            }
        }
        else
            transfer.Transfer(layers, "layers", kTagManagerListFlags);
        if (haveTags)
            RegisterUserTags(tags);
        if (haveLayers)
            RegisterUserLayers(layers);
        transfer.Transfer(m_SortingLayers, "m_SortingLayers");
        // The list just read may hold the default layer anywhere or not at all, so the cached
        // position has to be worked out again.
        FixDefaultSortingLayer();
    }
    else
    {
        std::vector<std::string> tags;
        // Walks the tags in ascending value order. The values themselves are not written: reading
        // numbers the names again from kFirstUserTag, so their order carries the values.
        for (auto it = m_TagValueToName.lower_bound(kFirstUserTag);
             it != m_TagValueToName.end() && it->first <= static_cast<uint32_t>(kLastUserTag); ++it)
            tags.push_back(it->second);
        std::vector<std::string> layers(std::begin(m_LayerNames), std::end(m_LayerNames));
        transfer.Transfer(tags, "tags", kTagManagerListFlags);
        transfer.Transfer(layers, "layers", kTagManagerListFlags);
        transfer.Transfer(m_SortingLayers, "m_SortingLayers");
    }
}

TagManager* GetTagManager()
{
    Object* manager = GetManagerFromContext(kTagManager);
    // Gives null both when the context holds no manager and when the object there is of another
    // class, so callers must check.
    return manager != nullptr && manager->IsDerivedFrom<TagManager>() ? static_cast<TagManager*>(manager) : nullptr;
}
