#pragma once
// Managed objects are C++ structs deriving from the header; GCC lays them out
// as plain structs, so offsetof on them is sound.
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#include <cstddef>
#include <type_traits>
#include <utility>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCorlib.h"

// Building the static definitions of compiled managed code: the managed type of
// a C++ type, field definitions by offsetof, and methods whose invokers are
// generated from their C++ signatures.
//
//   struct Counter : mrt::Object { int32_t count; mrt::String* name;
//                                  static const mrt::ClassDef kClassDef; };
//   static int32_t Counter_Add(Counter* self, int32_t n) { return self->count += n; }
//   static const mrt::FieldDef kCounterFields[] = {MRT_FIELD(Counter, count), MRT_FIELD(Counter, name)};
//   static const mrt::MethodDef kCounterMethods[] = {mrt::InstanceMethod<&Counter_Add>("Add")};
//   const mrt::ClassDef Counter::kClassDef = {.nameSpace = "Game", .name = "Counter", ...};
namespace mrt
{
// Arrays of T as parameter, field or result types.
template<class T>
struct ArrayOf : Array
{
};

template<class T>
struct IsArrayOf : std::false_type
{
};
template<class T>
struct IsArrayOf<ArrayOf<T>> : std::true_type
{
};

template<class T, class = void>
struct HasClassDef : std::false_type
{
};
template<class T>
struct HasClassDef<T, std::void_t<decltype(&T::kClassDef)>> : std::true_type
{
};

template<class T>
struct ManagedTypeOf
{
    static constexpr TypeRef Get()
    {
        using Plain = std::remove_cv_t<std::remove_reference_t<T>>;
        constexpr uint8_t byRef = std::is_reference_v<T> ? kTypeModByRef : 0;
        if constexpr (std::is_void_v<Plain>)
            return TypeRef{&kVoidClass, 0};
        else if constexpr (std::is_same_v<Plain, bool>)
            return TypeRef{&kBooleanClass, byRef};
        else if constexpr (std::is_same_v<Plain, char16_t>)
            return TypeRef{&kCharClass, byRef};
        else if constexpr (std::is_same_v<Plain, int8_t>)
            return TypeRef{&kSByteClass, byRef};
        else if constexpr (std::is_same_v<Plain, uint8_t>)
            return TypeRef{&kByteClass, byRef};
        else if constexpr (std::is_same_v<Plain, int16_t>)
            return TypeRef{&kInt16Class, byRef};
        else if constexpr (std::is_same_v<Plain, uint16_t>)
            return TypeRef{&kUInt16Class, byRef};
        else if constexpr (std::is_same_v<Plain, int32_t>)
            return TypeRef{&kInt32Class, byRef};
        else if constexpr (std::is_same_v<Plain, uint32_t>)
            return TypeRef{&kUInt32Class, byRef};
        else if constexpr (std::is_same_v<Plain, int64_t>)
            return TypeRef{&kInt64Class, byRef};
        else if constexpr (std::is_same_v<Plain, uint64_t>)
            return TypeRef{&kUInt64Class, byRef};
        else if constexpr (std::is_same_v<Plain, float>)
            return TypeRef{&kSingleClass, byRef};
        else if constexpr (std::is_same_v<Plain, double>)
            return TypeRef{&kDoubleClass, byRef};
        else if constexpr (std::is_same_v<Plain, void*> || std::is_same_v<Plain, const void*>)
            return TypeRef{&kIntPtrClass, byRef};
        else if constexpr (std::is_pointer_v<Plain>)
        {
            using Pointee = std::remove_cv_t<std::remove_pointer_t<Plain>>;
            if constexpr (std::is_same_v<Pointee, Object>)
                return TypeRef{&kObjectClass, byRef};
            else if constexpr (std::is_same_v<Pointee, String>)
                return TypeRef{&kStringClass, byRef};
            else if constexpr (std::is_same_v<Pointee, Array>)
                return TypeRef{&kArrayClass, byRef};
            else if constexpr (HasClassDef<Pointee>::value)
                return TypeRef{&Pointee::kClassDef, byRef};
            else if constexpr (IsArrayOf<Pointee>::value)
                return ArrayTypeOf(static_cast<Pointee*>(nullptr), byRef);
            else
                // A native pointer kept in a managed field (System.IntPtr).
                return TypeRef{&kIntPtrClass, byRef};
        }
        else
        {
            static_assert(HasClassDef<Plain>::value, "a managed value type needs its kClassDef");
            return TypeRef{&Plain::kClassDef, byRef};
        }
    }

private:
    template<class Element>
    static constexpr TypeRef ArrayTypeOf(ArrayOf<Element>*, uint8_t byRef)
    {
        return TypeRef{ManagedTypeOf<Element>::Get().klass, static_cast<uint8_t>(byRef | kTypeModSzArray)};
    }
};

template<class T>
constexpr TypeRef TypeOf()
{
    return ManagedTypeOf<T>::Get();
}

namespace detail
{
template<class T>
constexpr bool kIsReference = std::is_pointer_v<T> && std::is_base_of_v<Object, std::remove_cv_t<std::remove_pointer_t<T>>>;

// An argument from its slot: the object itself for a reference, else the
// value the slot points at (by reference: the variable itself).
template<class T>
T ArgumentFrom(void* slot)
{
    if constexpr (kIsReference<T>)
        return static_cast<T>(static_cast<Object*>(slot));
    else if constexpr (std::is_lvalue_reference_v<T>)
        return *static_cast<std::remove_reference_t<T>*>(slot);
    else
        return *static_cast<T*>(slot);
}

template<class R>
Object* ResultOf(R&& value)
{
    using Plain = std::remove_cv_t<std::remove_reference_t<R>>;
    if constexpr (kIsReference<Plain>)
        return static_cast<Object*>(value);
    else
    {
        Plain copy = value;
        return Box(TypeOf<Plain>().klass, &copy);
    }
}

template<class... A>
struct Parameters
{
    static constexpr TypeRef kTypes[sizeof...(A) + 1] = {TypeOf<A>()..., TypeRef{nullptr, 0}};
};

template<auto Fn, class Signature>
struct StaticCall;
template<auto Fn, class R, class... A>
struct StaticCall<Fn, R (*)(A...)>
{
    template<size_t... I>
    static Object* Call(void** arguments, std::index_sequence<I...>)
    {
        if constexpr (std::is_void_v<R>)
        {
            Fn(ArgumentFrom<A>(arguments[I])...);
            return nullptr;
        }
        else
            return ResultOf(Fn(ArgumentFrom<A>(arguments[I])...));
    }
    static Object* Invoke(const MethodDef&, Object*, void** arguments)
    {
        return Call(arguments, std::index_sequence_for<A...>{});
    }
    static constexpr int kCount = sizeof...(A);
    static constexpr const TypeRef* kParameters = Parameters<A...>::kTypes;
    static constexpr TypeRef kReturn = TypeOf<R>();
};

template<auto Fn, class Signature>
struct InstanceCall;
template<auto Fn, class R, class Self, class... A>
struct InstanceCall<Fn, R (*)(Self*, A...)>
{
    template<size_t... I>
    static Object* Call(Object* target, void** arguments, std::index_sequence<I...>)
    {
        Self* self = static_cast<Self*>(target);
        if constexpr (std::is_void_v<R>)
        {
            Fn(self, ArgumentFrom<A>(arguments[I])...);
            return nullptr;
        }
        else
            return ResultOf(Fn(self, ArgumentFrom<A>(arguments[I])...));
    }
    static Object* Invoke(const MethodDef&, Object* target, void** arguments)
    {
        return Call(target, arguments, std::index_sequence_for<A...>{});
    }
    static constexpr int kCount = sizeof...(A);
    static constexpr const TypeRef* kParameters = Parameters<A...>::kTypes;
    static constexpr TypeRef kReturn = TypeOf<R>();
};

template<class Signature>
struct NoCode;
template<class R, class... A>
struct NoCode<R(A...)>
{
    static constexpr int kCount = sizeof...(A);
    static constexpr const TypeRef* kParameters = Parameters<A...>::kTypes;
    static constexpr TypeRef kReturn = TypeOf<R>();
};
}

// A static method whose code is Fn; its parameters are Fn's.
template<auto Fn>
constexpr MethodDef StaticMethod(const char* name, uint16_t flags = kMethodAttrPublic,
                                 const ClassDef* const* attributes = nullptr)
{
    using Call = detail::StaticCall<Fn, decltype(Fn)>;
    return MethodDef{name,           static_cast<uint16_t>(flags | kMethodAttrStatic), Call::kCount, Call::kParameters,
                     Call::kReturn,  reinterpret_cast<const void*>(Fn), &Call::Invoke, attributes, false};
}

// An instance method: Fn's first parameter is the object called on.
template<auto Fn>
constexpr MethodDef InstanceMethod(const char* name, uint16_t flags = kMethodAttrPublic,
                                   const ClassDef* const* attributes = nullptr)
{
    using Call = detail::InstanceCall<Fn, decltype(Fn)>;
    return MethodDef{name,          flags, Call::kCount, Call::kParameters, Call::kReturn,
                     reinterpret_cast<const void*>(Fn), &Call::Invoke, attributes, false};
}

// A method for which no code was generated: Signature gives its managed
// parameters (without the object called on). Calling it raises.
template<class Signature>
constexpr MethodDef MethodWithoutCode(const char* name, uint16_t flags = kMethodAttrPublic,
                                      const ClassDef* const* attributes = nullptr, bool genericDefinition = false)
{
    using Shape = detail::NoCode<Signature>;
    return MethodDef{name,    flags,   Shape::kCount, Shape::kParameters, Shape::kReturn, nullptr, nullptr,
                     attributes, genericDefinition};
}
}

// A field of a C++ struct laid out as the managed object it stands for.
#define MRT_FIELD_FLAGS(Struct, member, fieldFlags)                                                             \
    ::mrt::FieldDef{#member, ::mrt::TypeOf<decltype(Struct::member)>(),                                     \
                        static_cast<int32_t>(offsetof(Struct, member)), static_cast<uint16_t>(fieldFlags), nullptr}
#define MRT_FIELD(Struct, member) MRT_FIELD_FLAGS(Struct, member, ::mrt::kFieldAttrPublic)
// A static field: Statics is the C++ struct of the class's static storage.
#define MRT_STATIC_FIELD(Statics, member)                                                                         \
    ::mrt::FieldDef{#member, ::mrt::TypeOf<decltype(Statics::member)>(), static_cast<int32_t>(offsetof(Statics, member)), \
                    static_cast<uint16_t>(::mrt::kFieldAttrPublic | ::mrt::kFieldAttrStatic), nullptr}
#define MRT_COUNT(array) static_cast<int32_t>(sizeof(array) / sizeof((array)[0]))
