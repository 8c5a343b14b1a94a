#pragma once
#include <cstdint>
#include <set>

#include "Runtime/Serialize/GenerateIDFunctor.h"
#include "Runtime/Serialize/SerializationFlags.h"
#include "Runtime/Utilities/dynamic_array.h"

class Object;

// Copying an object's serialized state through a byte buffer, and collecting
// the objects an object depends on through its followed references.

// Clears buffer and fills it with the object's data written in native order;
// logs "Error while writing serialized data." when the writing went wrong.
void WriteObjectToVector(Object& object, dynamic_array<uint8_t>& buffer, TransferInstructionFlags flags = 0);
// Reads the object's data from buffer; logs "Error while reading serialized
// data." when the object read beyond it (reading less is fine).
void ReadObjectFromVector(Object& object, dynamic_array<uint8_t>& buffer, TransferInstructionFlags flags = 0);
// Copies source's serialized state into destination (without game-object
// links), then wakes destination with OnAfterLoad(4). Objects of different
// classes, or whose layouts differ, are refused with "Source and Destination
// Types do not match" and destination stays untouched.
void CopySerialized(Object& source, Object& destination);

// Follows every reference that carries kStrongPPtrMask, loading what is not
// loaded, and collects the instance IDs it reaches. Reference chains come
// from files and may be of any length: the objects met are visited from a
// work list, never by recursion.
class IDCollectorFunctor : public GenerateIDFunctor
{
public:
    explicit IDCollectorFunctor(std::set<InstanceID>& ids) : m_IDs(&ids), m_Pending(kMemTempAlloc) {}
    InstanceID GenerateInstanceID(InstanceID instanceID, TransferMetaFlags metaFlags) override;

private:
    std::set<InstanceID>* m_IDs;
    dynamic_array<InstanceID> m_Pending;
    bool m_Visiting = false;
};

// Adds the object's ID and that of every object reachable from it through
// followed references to ids.
void CollectDependencies(Object* object, std::set<InstanceID>& ids);
