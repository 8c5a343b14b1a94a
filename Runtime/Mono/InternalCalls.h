#pragma once
#include <cstddef>

// The managed runtime finds the native implementation of a managed method
// marked as an internal call by its signature text, as
// "OrvexEngine.Input::GetKeyInt(System.Int32)". Every module registers its
// calls before the runtime starts; a later registration under the same
// signature replaces the earlier one.
void RegisterInternalCall(const char* signature, const void* function);
// The function registered under signature, or null.
const void* FindInternalCall(const char* signature);
size_t GetInternalCallCount();
// Forgets every registration (runtime shutdown).
void ClearInternalCalls();

// The scripting API's registrations as a whole: each module that has internal
// calls adds its registration function at start-up (once; adding one again
// does nothing), and RegisterInternalCalls, which the runtime's start calls
// through RegisterAllInternalCallsHook, runs them in the order added.
void AddInternalCallRegistration(void (*registration)());
void RegisterInternalCalls();

// The registered function as its own type, or null: what managed code bound
// to the signature would call.
template<class Function>
Function FindInternalCallAs(const char* signature)
{
    return reinterpret_cast<Function>(const_cast<void*>(FindInternalCall(signature)));
}
