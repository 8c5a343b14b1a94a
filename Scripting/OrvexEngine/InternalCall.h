#pragma once
#include <algorithm>
#include <atomic>
#include <cstddef>

// Internal-call wrappers as compiled managed code makes them: each distinct
// signature string ("OrvexEngine.Transform::INTERNAL_get_position(OrvexEngine.Vector3&)")
// has one cached function pointer, shared by every wrapper that names it,
// resolved on its first call (the full signature, then the text before the
// first "(") and then only loaded. The entry is read without a lock and
// filled under the runtime's registry lock, which empties every filled entry
// when a registration changes and at the runtime's shutdown: a call made
// after either resolves again, to what is registered then.
//
//   float t = OrvexEngine::CallInternal<"OrvexEngine.Time::get_time()", float>();
//
// A signature that resolves to nothing raises System.MissingMethodException
// naming it (the entry stays empty, so a registration made later is found).
namespace OrvexEngine
{
// A signature as a template argument: one instantiation, and so one cached
// entry, per distinct text.
template<size_t N>
struct Signature
{
    char text[N];
    constexpr Signature(const char (&value)[N]) { std::copy_n(value, N, text); }
};

template<Signature S>
struct InternalCallEntry
{
    static inline std::atomic<const void*> function{nullptr};
};

// The function of the signature, bound into entry, or MissingMethodException.
const void* BindInternalCallOrRaise(const char* signature, std::atomic<const void*>* entry);

template<Signature S>
inline const void* BoundInternalCall()
{
    const void* function = InternalCallEntry<S>::function.load(std::memory_order_relaxed);
    if (function == nullptr) [[unlikely]]
        function = BindInternalCallOrRaise(S.text, &InternalCallEntry<S>::function);
    return function;
}

// Calls the signature's function with the arguments unchanged, in order,
// and answers what it answers.
template<Signature S, class R = void, class... A>
inline R CallInternal(A... arguments)
{
    return reinterpret_cast<R (*)(A...)>(const_cast<void*>(BoundInternalCall<S>()))(arguments...);
}

// Whether the signature's entry is filled (tests of the cache).
template<Signature S>
bool IsInternalCallCached()
{
    return InternalCallEntry<S>::function.load(std::memory_order_relaxed) != nullptr;
}
}
