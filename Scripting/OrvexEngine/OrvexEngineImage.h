#pragma once
#include "Platform/ManagedRuntime/MrtTypes.h"

// The engine's managed assembly "OrvexEngine.dll": for now the shells of the
// engine classes (one per engine class, deriving as they do, with the
// wrapper's m_InstanceID and m_CachedPtr), the managed records the engine
// creates itself (asynchronous operations, asset-bundle requests and
// create requests, web
// requests, collisions, the interim texture), the engine's exception class,
// StackTraceUtility with its four methods, what coroutines yield
// (WaitForSeconds, WaitForFixedUpdate, WaitForEndOfFrame, Coroutine), and the
// small bodies of what the script components call by name
// (SetupCoroutine.InvokeMember, AttributeHelperEngine.GetRequiredComponents),
// then the classes the API's areas write out (AreaClasses.h) and the
// immediate-mode GUI's (GUI/GUIClasses.h). Compiled scripting API code grows into
// these classes.
namespace OrvexEngine
{
extern const mrt::ImageDef kImage;
}

// Registers "OrvexEngine.dll" with the runtime; the program entry and the
// tests' main call it before the runtime starts. Calling it again does nothing.
void RegisterOrvexEngineImage();
