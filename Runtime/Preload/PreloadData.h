#pragma once
#include <vector>

#include "Runtime/BaseClasses/InternedString.h"
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Utilities/dynamic_array.h"

// The list of objects a scene needs before its own objects load, stored at
// local identifier 1 of the scene's shared-assets file, with the names of the
// asset bundles those objects depend on. Its reference visit reports only the
// assets, and the unused-asset collection marks it without following them.
class PreloadData : public NamedObject
{
    REGISTER_DERIVED_CLASS(PreloadData, NamedObject, 150)
    DECLARE_OBJECT_SERIALIZE()
public:
    PreloadData(MemLabelId label, ObjectCreationMode mode) : NamedObject(label, mode) {}

    bool ShouldIgnoreInGarbageDependencyTracking() override { return true; }

    // In load order.
    dynamic_array<PPtr<Object>> m_Assets;
    std::vector<InternedString> m_Dependencies;
};
