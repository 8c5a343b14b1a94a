#pragma once
#include <cstddef>

// Internal calls: managed methods without a managed body whose native
// implementation the runtime finds by signature. The engine registers each
// under its head, "Ns.Class::method" without the parameter list
// ("OrvexEngine.Collider::set_enabled"); managed code asks with the full
// signature ("OrvexEngine.AssetBundle::Unload(System.Boolean)"), which
// resolves by an exact entry, else by its part before "(". Keys are byte
// strings compared case-sensitively; a later registration of a key replaces
// the earlier one, and a null function takes the key out. Registration happens on the main thread before the
// runtime's root domain exists; afterwards the registry is only read.
void AddInternalCall(const char* name, const void* function);
// The function for a signature, or null.
const void* FindInternalCall(const char* signature);
size_t GetInternalCallCount();

// The scripting API's registrations as a whole: each module that has internal
// calls adds its registration function at start-up (once; adding one again
// does nothing), and RegisterInternalCalls, which the runtime's start-up
// calls first, runs them in the order added.
void AddInternalCallRegistration(void (*registration)());
void RegisterInternalCalls();

// The registered function as its own type, or null: what managed code bound
// to the signature would call.
template<class Function>
Function FindInternalCallAs(const char* signature)
{
    return reinterpret_cast<Function>(const_cast<void*>(FindInternalCall(signature)));
}
