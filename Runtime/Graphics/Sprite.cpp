#include "Runtime/Graphics/Sprite.h"

#include "Runtime/Serialize/TransferFunctions.h"

// Registering Sprite registers NamedObject first when it is not yet.
IMPLEMENT_REGISTER_CLASS(Sprite, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(Sprite)

template<class TransferFunction>
void Sprite::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}
