#include "Scripting/OrvexEngine/Object.h"

#include <string>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "Scripting/OrvexEngine/InternalCall.h"
#include "Scripting/OrvexEngine/OrvexEngineImage.h"

namespace OrvexEngine
{
const void* BindInternalCallOrRaise(const char* signature, std::atomic<const void*>* entry)
{
    const void* function = mrt::BindInternalCall(signature, entry);
    if (function == nullptr)
        mrt::RaiseByName("System", "MissingMethodException", (std::string("No internal call for ") + signature).c_str());
    return function;
}

void ThrowNullReference()
{
    mrt::RaiseByName("System", "NullReferenceException", "");
}

const mrt::ClassDef* EngineClassDef(const char* name)
{
    return mrt::ClassFromName(&kImage, "OrvexEngine", name);
}

mrt::Object* CastTo(mrt::Object* object, const mrt::ClassDef* klass)
{
    if (object == nullptr || mrt::ClassIsSubclassOf(object->klass, klass))
        return object;
    const std::string message = "Cannot cast from source type '" + mrt::TypeGetName(mrt::TypeRef{object->klass, 0}) +
                                "' to destination type '" + mrt::TypeGetName(mrt::TypeRef{klass, 0}) + "'.";
    mrt::RaiseByName("System", "InvalidCastException", message.c_str());
}

bool Object::IsNativeObjectAlive(Object* o)
{
    return NotNull(o)->m_CachedPtr != nullptr;
}

bool Object::CompareBaseObjects(Object* lhs, Object* rhs)
{
    if (lhs == nullptr && rhs == nullptr)
        return true;
    if (rhs == nullptr)
        return !IsNativeObjectAlive(lhs);
    if (lhs == nullptr)
        return !IsNativeObjectAlive(rhs);
    return lhs->m_InstanceID == rhs->m_InstanceID;
}

bool Object::Equals(Object* self, mrt::Object* o)
{
    // "o as Object": a value of another class compares as null.
    Object* other = o != nullptr && mrt::ClassIsSubclassOf(o->klass, EngineClassDef("Object")) ? static_cast<Object*>(o)
                                                                                                 : nullptr;
    return CompareBaseObjects(NotNull(self), other);
}

Object* Object::Instantiate(Object* original)
{
    if (original == nullptr)
        mrt::RaiseByName("System", "ArgumentException", "The thing you want to instantiate is null.");
    return CallInternal<"OrvexEngine.Object::Internal_CloneSingle(OrvexEngine.Object)", Object*>(original);
}

void Object::Destroy(Object* obj, float t)
{
    CallInternal<"OrvexEngine.Object::Destroy(OrvexEngine.Object,System.Single)">(obj, t);
}

mrt::Array* Object::FindObjectsOfType(mrt::Object* type)
{
    return CallInternal<"OrvexEngine.Object::FindObjectsOfType(System.Type)", mrt::Array*>(type);
}

Object* Object::FindObjectOfType(mrt::Object* type)
{
    mrt::Array* found = NotNull(FindObjectsOfType(type));
    if (mrt::ArrayLength(found) == 0)
        return nullptr;
    return *reinterpret_cast<Object**>(mrt::ArrayData(found));
}

void Object::DontDestroyOnLoad(Object* target)
{
    CallInternal<"OrvexEngine.Object::DontDestroyOnLoad(OrvexEngine.Object)">(target);
}

mrt::String* Object::get_name(Object* self)
{
    return CallInternal<"OrvexEngine.Object::get_name()", mrt::String*>(self);
}

void Object::set_name(Object* self, mrt::String* value)
{
    CallInternal<"OrvexEngine.Object::set_name(System.String)">(self, value);
}

void Object::set_hideFlags(Object* self, HideFlags value)
{
    CallInternal<"OrvexEngine.Object::set_hideFlags(OrvexEngine.HideFlags)">(self, static_cast<int32_t>(value));
}

mrt::String* Object::ToString(Object* self)
{
    return CallInternal<"OrvexEngine.Object::ToString()", mrt::String*>(self);
}
}
