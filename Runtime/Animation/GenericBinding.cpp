/*
 * Passes a binding's fields to a transfer in a fixed order under their stored names, with one
 * template serving the instantiated transfer functions.
 */
#include "Runtime/Animation/AnimationBinding.h"

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Serialize/TransferFunctions.h"

template<class TransferFunction>
void GenericBinding::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(path, "path");
    transfer.Transfer(attribute, "attribute");
    // Held as an instance ID; stored (and remapped) as a persistent reference.
    PPtr<Object> scriptReference(script);
    transfer.Transfer(scriptReference, "script");
    // Copied back because a transfer that reads fills only the temporary reference.
    script = scriptReference.GetInstanceID();
    transfer.Transfer(classID, "classID");
    transfer.Transfer(customType, "customType");
    transfer.Transfer(isPPtrCurve, "isPPtrCurve");
}

INSTANTIATE_TEMPLATE_TRANSFER(GenericBinding)
