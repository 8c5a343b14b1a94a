// The services' thin wrappers, each over a recording native registered under
// the signature it asks with: a crossed signature, a swapped argument, a
// Boolean not passed as an integer or a mistyped result shows.
#include <functional>
#include <string>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtFormat.h"
#include "Scripting/OrvexEngine/AnimationApi.h"
#include "Scripting/OrvexEngine/AudioVideo.h"
#include "Scripting/OrvexEngine/CameraDisplay.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/OrvexEngine/TextGeneration.h"
#include "tests/Scripting/OrvexEngine/ForwardingCases.h"
#include "tests/artifacts/generated/common/runtime/BindingsFixture.h"

namespace service_forwarding_tests
{
namespace oe = OrvexEngine;

using namespace forwarding_cases;

// Call sites put a unary plus before a captureless lambda, which turns it into a plain function
// pointer, so F deduces to the function type. The cast then drops that type, and the compiler no
// longer checks it against the wrapper: each lambda's parameter and result types must be kept
// equal to those the wrapper calls with.
template<class F>
const void* Native(F* function)
{
    return reinterpret_cast<const void*>(function);
}

// Adds nothing to BindingsTest and only gives the suite its own name.
class ServiceForwardingTest : public binding_tests::BindingsTest
{
};

// Each row holds the signature, the recording native, a call through the wrapper and the expected
// text. In that text, what the native wrote to g_Heard stands before the arrow and what the call
// returned after it, so one string checks both directions.
TEST_F(ServiceForwardingTest, EachWrapperHandsOnItsArgumentsAndAnswersTheResult)
{
    // Two distinct objects, so that one passed in the other's place is visible in the text. They
    // are globals because the natives are captureless lambdas and could not reach locals of the
    // test.
    g_Self = mrt::ObjectNew(&mrt::kObjectClass);
    g_Other = mrt::ObjectNew(&mrt::kObjectClass);
    // Plain objects pose as a MeshFilter, a Camera and so on through casts. That holds only while
    // the pointers are passed on and named; a row that reads a field of the real type would need a
    // real instance.
    auto* self = reinterpret_cast<oe::Object*>(g_Self);
    auto* other = reinterpret_cast<oe::Object*>(g_Other);
    const std::vector<Forwarding> cases = {
        {"OrvexEngine.Screen::get_autorotateToLandscapeLeft()", Native(+[]() -> int32_t {
             // A static property, so the native takes no object. Its int32_t 1 has to come back as
             // the bool that Flag writes as true.
             g_Heard = "landscape left?";
             return 1;
         }),
         [] { return Flag(oe::Screen::get_autorotateToLandscapeLeft()); }, "landscape left? -> true"},
        {"OrvexEngine.Screen::set_autorotateToPortraitUpsideDown(System.Boolean)",
         Native(+[](int32_t value) { g_Heard = "upside down " + std::to_string(value); }),
         [] {
             // The wrapper returns nothing, so the lambda supplies a fixed word for the right side
             // of the arrow. The evidence is on the left: true must arrive as the integer 1.
             oe::Screen::set_autorotateToPortraitUpsideDown(true);
             return std::string("set");
         },
         "upside down 1 -> set"},
        {"OrvexEngine.Screen::set_orientation(OrvexEngine.ScreenOrientation)",
         Native(+[](int32_t value) { g_Heard = "orientation " + std::to_string(value); }),
         [] {
             // An enum travels as its integer value, here 3.
             oe::Screen::set_orientation(oe::ScreenOrientation::Landscape);
             return std::string("set");
         },
         "orientation 3 -> set"},
        {"OrvexEngine.MeshFilter::set_sharedMesh(OrvexEngine.Mesh)",
         Native(+[](mrt::Object* filter, mrt::Object* mesh) { g_Heard = "shared " + Who(filter) + " " + Who(mesh); }),
         [=] {
             // Swapped arguments would read "shared other self".
             oe::MeshFilter::set_sharedMesh(reinterpret_cast<oe::MeshFilter*>(self), reinterpret_cast<oe::Mesh*>(other));
             return std::string("done");
         },
         "shared self other -> done"},
        {"OrvexEngine.Mesh::INTERNAL_get_bounds(OrvexEngine.Bounds&)",
         Native(+[](mrt::Object* mesh, oe::Bounds* bounds) {
             // The result comes back through a pointer that the native fills. Bounds is built from
             // a centre and a size but prints extents, which are half the size: 2 becomes 1.0 on
             // each axis.
             g_Heard = "bounds " + Who(mesh);
             *bounds = oe::Bounds({1, 2, 3}, {2, 2, 2});
         }),
         [=] { return oe::Mesh::get_bounds(reinterpret_cast<oe::Mesh*>(self)).ToString(); },
         "bounds self -> Center: (1.0, 2.0, 3.0), Extents: (1.0, 1.0, 1.0)"},
        {"OrvexEngine.Texture2D::Resize(System.Int32,System.Int32,OrvexEngine.TextureFormat,System.Boolean)",
         Native(+[](mrt::Object* texture, int32_t w, int32_t h, int32_t format, int32_t mip) -> int32_t {
             // Width and height differ so that a swap would read 16x32. The native answers 0
             // although the last argument is 1, so an echoed argument cannot pass for the result.
             g_Heard = "resize " + Who(texture) + " " + std::to_string(w) + "x" + std::to_string(h) + " " +
                       std::to_string(format) + " " + std::to_string(mip);
             return 0;
         }),
         [=] {
             return Flag(oe::Texture2D::Resize(reinterpret_cast<oe::Texture2D*>(self), 32, 16, oe::TextureFormat::RGB565,
                                               true));
         },
         "resize self 32x16 7 1 -> false"},
        {"OrvexEngine.Texture2D::INTERNAL_CALL_ReadPixels(OrvexEngine.Texture2D,OrvexEngine.Rect&,System.Int32,System.Int32,System.Boolean)",
         Native(+[](mrt::Object* texture, const oe::Rect* source, int32_t x, int32_t y, int32_t mips) {
             // The rectangle is given by value to the wrapper but reaches the native as a pointer,
             // so its text also proves that the pointer leads to the caller's values.
             g_Heard = "read " + Who(texture) + " " + source->ToString() + " " + std::to_string(x) + "," +
                       std::to_string(y) + " " + std::to_string(mips);
         }),
         [=] {
             // The last argument is left out on purpose: the wrapper's default has to reach the
             // native as 1.
             oe::Texture2D::ReadPixels(reinterpret_cast<oe::Texture2D*>(self), oe::Rect{0, 0, 8, 4}, 2, 3);
             return std::string("read");
         },
         "read self (x:0.00, y:0.00, width:8.00, height:4.00) 2,3 1 -> read"},
        {"OrvexEngine.Texture2D::Apply(System.Boolean,System.Boolean)",
         Native(+[](mrt::Object*, int32_t mips, int32_t unreadable) {
             g_Heard = "apply " + std::to_string(mips) + " " + std::to_string(unreadable);
         }),
         [=] {
             // Both flags are left to their defaults, which differ (1, then 0), so passing them in
             // the wrong order would show as "apply 0 1".
             oe::Texture2D::Apply(reinterpret_cast<oe::Texture2D*>(self));
             return std::string("applied");
         },
         "apply 1 0 -> applied"},
        {"OrvexEngine.Material::SetPass(System.Int32)", Native(+[](mrt::Object* material, int32_t pass) -> int32_t {
             g_Heard = "pass " + Who(material) + " " + std::to_string(pass);
             return 1;
         }),
         [=] { return Flag(oe::Material::SetPass(reinterpret_cast<oe::Material*>(self), 2)); }, "pass self 2 -> true"},
        {"OrvexEngine.Renderer::get_materials()", Native(+[](mrt::Object* renderer) -> mrt::Object* {
             // Answers the other object rather than the one it was given, so a wrapper returning
             // its own argument fails. Only the pointer's identity is compared; it is never read
             // as an array of materials.
             g_Heard = "materials " + Who(renderer);
             return g_Other;
         }),
         [=] { return Who(oe::Renderer::get_materials(reinterpret_cast<oe::Renderer*>(self))); },
         "materials self -> other"},
        {"OrvexEngine.GL::Begin(System.Int32)", Native(+[](int32_t mode) { g_Heard = "begin " + std::to_string(mode); }),
         [] {
             // The constant is expected to arrive as 7.
             oe::GL::Begin(oe::GL::QUADS);
             return std::string("begun");
         },
         "begin 7 -> begun"},
        {"OrvexEngine.GL::INTERNAL_CALL_MultMatrix(OrvexEngine.Matrix4x4&)",
         Native(+[](const oe::Matrix4x4* m) { g_Heard = "matrix " + mrt::FloatToText(m->m03); }),
         [] {
             // Starting from identity leaves every other element off the diagonal at 0, so a
             // transposed matrix would print 0 here instead of 5.
             oe::Matrix4x4 m = oe::Matrix4x4::identity();
             m.m03 = 5.0f;
             oe::GL::MultMatrix(m);
             return std::string("multiplied");
         },
         "matrix 5 -> multiplied"},
        {"OrvexEngine.GUILayer::INTERNAL_CALL_HitTest(OrvexEngine.GUILayer,OrvexEngine.Vector3&)",
         Native(+[](mrt::Object* layer, const oe::Vector3* at) -> mrt::Object* {
             // Null is a valid answer and must come through as null, which Who writes as such.
             g_Heard = "hit " + Who(layer) + " " + at->ToString();
             return nullptr;
         }),
         [=] { return Who(oe::GUILayer::HitTest(reinterpret_cast<oe::GUILayer*>(self), {4, 5, 0})); },
         "hit self (4.0, 5.0, 0.0) -> null"},
        {"OrvexEngine.Camera::INTERNAL_CALL_WorldToScreenPoint(OrvexEngine.Camera,OrvexEngine.Vector3&)",
         Native(+[](mrt::Object* camera, const oe::Vector3* at) {
             // The x and y of the answer are fixed while z is copied from the argument, so 7.0 on
             // the right shows that the vector went in by pointer and the whole struct came back
             // by value.
             g_Heard = "to screen " + Who(camera) + " " + at->ToString();
             return oe::Vector3{320, 240, at->z};
         }),
         [=] { return oe::Camera::WorldToScreenPoint(reinterpret_cast<oe::Camera*>(self), {0, 0, 7}).ToString(); },
         "to screen self (0.0, 0.0, 7.0) -> (320.0, 240.0, 7.0)"},
        {"OrvexEngine.Camera::INTERNAL_CALL_ScreenPointToRay(OrvexEngine.Camera,OrvexEngine.Vector3&)",
         Native(+[](mrt::Object*, const oe::Vector3* at) {
             // The result is a struct of two vectors returned by value, larger than the other
             // rows' answers, so wrapper and native must agree on how such a struct is returned.
             g_Heard = "ray " + at->ToString();
             return oe::Ray{{0, 0, 0}, {0, 0, 1}};
         }),
         [=] { return oe::Camera::ScreenPointToRay(reinterpret_cast<oe::Camera*>(self), {10, 20, 0}).ToString(); },
         "ray (10.0, 20.0, 0.0) -> Origin: (0.0, 0.0, 0.0), Dir: (0.0, 0.0, 1.0)"},
        {"OrvexEngine.AudioSource::get_isPlaying()", Native(+[](mrt::Object* source) -> int32_t {
             // The false answer complements the true one of the first row.
             g_Heard = "playing " + Who(source);
             return 0;
         }),
         [=] { return Flag(oe::AudioSource::get_isPlaying(reinterpret_cast<oe::AudioSource*>(self))); },
         "playing self -> false"},
        {"OrvexEngine.AudioSource::set_loop(System.Boolean)",
         Native(+[](mrt::Object*, int32_t loop) { g_Heard = "loop " + std::to_string(loop); }),
         [=] {
             oe::AudioSource::set_loop(reinterpret_cast<oe::AudioSource*>(self), true);
             return std::string("set");
         },
         "loop 1 -> set"},
        {"OrvexEngine.WebCamTexture::set_requestedFPS(System.Single)",
         Native(+[](mrt::Object* texture, float fps) { g_Heard = "fps " + Who(texture) + " " + mrt::FloatToText(fps); }),
         [=] {
             // A fractional value shows that the float is passed as a float: taken for an integer
             // or a double, it would not print as 29.97.
             oe::WebCamTexture::set_requestedFPS(reinterpret_cast<oe::WebCamTexture*>(self), 29.97f);
             return std::string("set");
         },
         "fps self 29.97 -> set"},
        {"OrvexEngine.WebCamTexture::INTERNAL_CALL_Play(OrvexEngine.WebCamTexture)",
         Native(+[](mrt::Object* texture) { g_Heard = "capture " + Who(texture); }),
         [=] {
             oe::WebCamTexture::Play(reinterpret_cast<oe::WebCamTexture*>(self));
             return std::string("playing");
         },
         "capture self -> playing"},
        {"OrvexEngine.Animation::set_wrapMode(OrvexEngine.WrapMode)",
         Native(+[](mrt::Object* animation, int32_t mode) { g_Heard = "wrap " + Who(animation) + " " + std::to_string(mode); }),
         [=] {
             // PingPong has to arrive as 4.
             oe::Animation::set_wrapMode(reinterpret_cast<oe::Animation*>(self), oe::WrapMode::PingPong);
             return std::string("set");
         },
         "wrap self 4 -> set"},
        {"OrvexEngine.Animation::INTERNAL_CALL_Stop(OrvexEngine.Animation)",
         Native(+[](mrt::Object* animation) { g_Heard = "stop " + Who(animation); }),
         [=] {
             oe::Animation::Stop(reinterpret_cast<oe::Animation*>(self));
             return std::string("stopped");
         },
         "stop self -> stopped"},
        {"OrvexEngine.TextGenerator::get_rectExtents()", Native(+[](mrt::Object* generator) {
             // Four different numbers, so exchanged fields of the returned struct would show in
             // the text.
             g_Heard = "extents " + Who(generator);
             return oe::Rect{1, 2, 30, 40};
         }),
         [=] { return oe::TextGenerator::get_rectExtents(reinterpret_cast<oe::TextGenerator*>(self)).ToString(); },
         "extents self -> (x:1.00, y:2.00, width:30.00, height:40.00)"},
    };
    // The rows' calls hold copies of self and other, so the table can be run once it is complete.
    RunForwardingCases(cases);
}
}
