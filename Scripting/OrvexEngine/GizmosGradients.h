#pragma once
#include <cstdint>

#include "Platform/ManagedRuntime/MrtTypes.h"
#include "Scripting/OrvexEngine/MathTypes.h"

// Small services the GUI and the tracking kit's scene behaviours use: debug
// drawing that has no effect in the player, the handle on a native colour
// gradient, the API's one composite-formatting call and the handle on the
// native on-screen keyboard (of which only the release is ours).
namespace OrvexEngine
{
struct Gizmos
{
    static const mrt::ClassDef kClassDef;
    // Each copies its arguments into locals and crosses by reference, as
    // compiled code does; the natives draw nothing.
    static void DrawLine(Vector3 from, Vector3 to);
    static void DrawWireCube(Vector3 center, Vector3 size);
    static void DrawCube(Vector3 center, Vector3 size);
    static void set_color(Color value);
    static void set_matrix(Matrix4x4 value);
};

struct GradientColorKey
{
    Color color;
    float time;
    static const mrt::ClassDef kClassDef;
    static GradientColorKey New(Color col, float time) { return {col, time}; }
};

struct GradientAlphaKey
{
    float alpha;
    float time;
    static const mrt::ClassDef kClassDef;
    static GradientAlphaKey New(float alpha, float time) { return {alpha, time}; }
};

// Handed to native code as its pointer alone (see the natives).
struct Gradient : mrt::Object
{
    void* m_Ptr;
    static const mrt::ClassDef kClassDef;

    // The root constructor, then Init.
    static Gradient* New();
    static void Init(Gradient* self);
    static void Cleanup(Gradient* self);
};

struct OrvexString
{
    static const mrt::ClassDef kClassDef;
    // The runtime's composite formatting: boxed numbers keep their kind (so
    // "{0:F2}" formats them), other arguments give their ToString text, a
    // null argument the empty text. A null format or argument array raises
    // ArgumentNullException, a bad placeholder FormatException.
    static mrt::String* Format(mrt::String* fmt, mrt::Array* args);
};

struct TouchScreenKeyboard : mrt::Object
{
    void* m_Ptr;  // the native keyboard; zero once released
    static const mrt::ClassDef kClassDef;
    static void Destroy(TouchScreenKeyboard* self);
};
}
