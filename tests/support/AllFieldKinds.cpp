/*
 * Defines how AllFieldKindsObject transfers its fields and registers the class on demand,
 * returning at once when its ID is already known so that a repeated call changes nothing.
 */
#include "tests/support/AllFieldKinds.h"

#include "Runtime/Serialize/TransferFunctions.h"

namespace orvex::test
{
template<class TransferFunction>
void AllFieldKindsObject::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Fields, "m_Fields");
}

IMPLEMENT_REGISTER_CLASS(AllFieldKindsObject, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(AllFieldKindsObject)

void RegisterAllFieldKindsObjectClass()
{
    if (FindClassInfo(AllFieldKindsObject::kClassID) != nullptr)
        return;
    RegisterClass_AllFieldKindsObject();
    InitializeAllClasses();
}
}
