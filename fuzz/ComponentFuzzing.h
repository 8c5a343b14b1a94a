#pragma once
// Components of a scene from untrusted bytes, for the harnesses that read
// several of them from one input: each part led by its length (two bytes,
// little-endian, cut to what is left), read by the harness's reader,
// repaired, then moved onto a game object of the harness's own and woken as
// loading wakes it.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "Runtime/BaseClasses/GameObject.h"
#include "tests/support/TransferRoundTrip.h"

namespace orvex::fuzz
{
struct FuzzParts
{
    const uint8_t* at;
    size_t left;
    void Next(const uint8_t*& data, size_t& size)
    {
        size_t length = 0;
        if (left >= 2)
        {
            length = size_t(at[0]) | size_t(at[1]) << 8;
            at += 2;
            left -= 2;
        }
        else
            left = 0;
        size = std::min(length, left);
        data = at;
        at += size;
        left -= size;
    }
};

template<class T>
T* ReadFuzzedPart(FuzzParts& parts, orvex::test::Reader reader)
{
    const uint8_t* data = nullptr;
    size_t size = 0;
    parts.Next(data, size);
    Object* object = Object::Produce(T::kClassID, 0, kMemBaseObject, kCreateDefault);
    if (object == nullptr)
        __builtin_trap();
    orvex::test::ReadObjectBytesAsGiven(*object, data, size, reader);
    object->CheckConsistency();
    return static_cast<T*>(object);
}

// The component on holder, out of whatever game object its stored owner
// named, woken as loading wakes it.
inline void AdoptFuzzedComponent(GameObject& holder, Component& component)
{
    if (GameObject* owner = component.GetGameObjectPtr())
        if (const int index = owner->GetComponentIndex(&component); index >= 0)
            owner->RemoveComponentAtIndex(index);
    component.SetGameObjectInternal(nullptr);
    holder.AddComponentInternal(&component);
    component.OnAfterLoad(0);
}
}  // namespace orvex::fuzz
