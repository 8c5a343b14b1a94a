#pragma once
#include <cstdint>

#include "Platform/ManagedRuntime/MrtDelegate.h"
#include "Scripting/OrvexEngine/Components.h"
#include "Scripting/OrvexEngine/MathTypes.h"
#include "Scripting/OrvexEngine/Object.h"

// The small engine services scripts call: logging, the application and its
// log callback, input, time, random numbers, preferences, device
// information, layer masks, scriptable objects, the legacy particle record
// the colliders and their two setters, the terrain's neighbours. Nearly all
// are internal-call wrappers.
namespace OrvexEngine
{
enum class LogType : int32_t
{
    Error = 0,
    Assert = 1,
    Warning = 2,
    Log = 3,
    Exception = 4,
};

// The text of a managed object: a string itself, a boxed number its default
// text, otherwise what its class's ToString answers (the class name when it
// has none).
mrt::String* ObjectToString(mrt::Object* object);

struct Debug
{
    // "Null" for a null message.
    static void Log(mrt::Object* message);
    // A null message raises NullReferenceException.
    static void LogWarning(mrt::Object* message, Object* context = nullptr);
    // "Null" for a null message.
    static void LogError(mrt::Object* message, Object* context = nullptr);
    static void Internal_Log(int32_t level, mrt::String* msg, Object* obj);
};

extern const mrt::ClassDef kApplicationClass;
struct Application
{
    // Application.LogCallback(condition, stackTrace, type).
    struct LogCallback : mrt::DelegateObject
    {
        static const mrt::ClassDef kClassDef;
    };
    struct Statics
    {
        LogCallback* s_LogCallbackHandler;
        LogCallback* s_LogCallbackHandlerThreaded;
    };
    static Statics& GetStatics();

    static void Quit();
    static bool get_isPlaying();
    static bool get_isEditor();
    static int32_t get_platform();
    static void set_runInBackground(bool value);
    static mrt::String* get_dataPath();
    static mrt::String* get_orvexVersion();
    // Native logging's call: the main-thread handler (on the main thread
    // only), then the threaded one; a chain calls its delegates in combine
    // order and an exception stops the rest and goes to the caller.
    static void CallLogCallback(mrt::String* logString, mrt::String* stackTrace, LogType type,
                                bool invokedOnMainThread);
};

struct Input
{
    static bool GetKey(int32_t key) { return GetKeyInt(key); }
    static bool GetKeyInt(int32_t key);
    static bool GetMouseButton(int32_t button);
    static bool GetMouseButtonDown(int32_t button);
    static bool GetMouseButtonUp(int32_t button);
    static Vector3 get_mousePosition();
};

struct Time
{
    static float get_time();
    static float get_deltaTime();
    static int32_t get_frameCount();
};

struct Random
{
    static int32_t Range(int32_t min, int32_t max) { return RandomRangeInt(min, max); }
    static int32_t RandomRangeInt(int32_t min, int32_t max);
};

struct PlayerPrefs
{
    static mrt::String* GetString(mrt::String* key, mrt::String* defaultValue);
    // The empty string as default.
    static mrt::String* GetString(mrt::String* key);
};

struct SystemInfo
{
    static mrt::String* get_deviceUniqueIdentifier();
};

struct LayerMask
{
    int32_t m_Mask;
    static const mrt::ClassDef kClassDef;

    int32_t get_value() const { return m_Mask; }
    void set_value(int32_t value) { m_Mask = value; }
    static LayerMask FromInt(int32_t value) { return LayerMask{value}; }
    static int32_t ToInt(LayerMask mask) { return mask.m_Mask; }
    static mrt::String* LayerToName(int32_t layer);
    static int32_t NameToLayer(mrt::String* layerName);
    // Bits of the named layers; unknown names are skipped; a null array
    // raises NullReferenceException.
    static int32_t GetMask(mrt::Array* layerNames);
};

struct ScriptableObject : Object
{
    // Written out over the made "OrvexEngine.Object": the constructor binds
    // the native object, so an engine class table row would not do.
    static const mrt::ClassDef kClassDef;

    // new ScriptableObject(): the wrapper of klass (a script class deriving
    // from ScriptableObject), its native object made by the internal call.
    static ScriptableObject* New(const mrt::ClassDef* klass);
    static void Internal_CreateScriptableObject(ScriptableObject* self);
    static ScriptableObject* CreateInstance(mrt::String* className);
    static ScriptableObject* CreateInstance(mrt::Object* type) { return CreateInstanceFromType(type); }
    static ScriptableObject* CreateInstanceFromType(mrt::Object* type);
    // CreateInstance<T>.
    static ScriptableObject* CreateInstanceOfClass(const mrt::ClassDef* klass);
};

// The legacy particle record, packed without gaps.
struct Particle
{
    Vector3 m_Position;
    Vector3 m_Velocity;
    float m_Size;
    float m_Rotation;
    float m_AngularVelocity;
    float m_Energy;
    float m_StartEnergy;
    Color m_Color;
    static const mrt::ClassDef kClassDef;
};
static_assert(sizeof(Particle) == 60 && offsetof(Particle, m_Color) == 44, "the particle record is packed");

// new WaitForSeconds(seconds): the value kept as given (zero and negative
// too); the other yield instructions have only the base constructor.
mrt::Object* NewWaitForSeconds(float seconds);
mrt::Object* NewYieldInstruction(const char* className);

struct Collider : Component
{
    static void set_enabled(Collider* self, bool value);
};
struct MeshCollider : Collider
{
    static void set_sharedMesh(MeshCollider* self, Object* value);
};
// Its size and centre come from the scene; smart terrain fits the box by
// its object's transform, so it needs no call of its own.
struct BoxCollider : Collider
{
};
// A script seams terrains laid side by side: each names the terrains beside
// it (null for none), and cameras then draw them without cracks between.
struct Terrain : Behaviour
{
    static void SetNeighbors(Terrain* self, Terrain* left, Terrain* top, Terrain* right, Terrain* bottom);
};
}
