#pragma once
#include <cstdint>

#include "Runtime/Serialize/SerializationFlags.h"

typedef int32_t InstanceID;

// Called for every persistent reference that a PPtrVisitTransfer visits, with
// the reference's instance ID and the meta flags in force; answers the ID to
// store back when the visitor writes back.
class GenerateIDFunctor
{
public:
    virtual InstanceID GenerateInstanceID(InstanceID instanceID, TransferMetaFlags metaFlags) = 0;
    virtual ~GenerateIDFunctor() {}
};
