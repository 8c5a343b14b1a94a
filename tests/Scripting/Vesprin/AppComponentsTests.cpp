#include <gtest/gtest.h>

#include <string>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Scripting/App/Vesprin/AppImage.h"
#include "Scripting/Vesprin/Behaviours/BackgroundPlaneBehaviour.h"
#include "Scripting/Vesprin/Behaviours/HideExcessAreaBehaviour.h"
#include "Scripting/Vesprin/Behaviours/SceneBehaviours.h"
#include "Scripting/Vesprin/Behaviours/VideoTextureRenderer.h"
#include "tests/Scripting/Vesprin/VesprinFixture.h"

// The application's image: its components found by name over the kit's,
// constructed as compiled code constructs them.
namespace vesprin_tests
{
namespace
{
using VesprinAppImage = VesprinTest;

TEST_F(VesprinAppImage, TheConcreteComponentsStandOnTheKitsAndRunItsConstructor)
{
    RegisterAppImage();
    const mrt::ImageDef* image = mrt::OpenImage("App.dll");
    ASSERT_NE(image, nullptr);
    const struct
    {
        const char* name;
        const mrt::ClassDef* base;
    } table[] = {
        {"BackgroundPlaneBehaviour", &Vesprin::BackgroundPlaneAbstractBehaviour::kClassDef},
        {"HideExcessAreaBehaviour", &Vesprin::HideExcessAreaAbstractBehaviour::kClassDef},
        {"VideoBackgroundBehaviour", &Vesprin::VideoBackgroundAbstractBehaviour::kClassDef},
        {"VideoTextureRenderer", &Vesprin::VideoTextureRendererAbstractBehaviour::kClassDef},
    };
    for (const auto& c : table)
    {
        SCOPED_TRACE(c.name);
        const mrt::ClassDef* klass = mrt::ClassFromName(image, "Vesprin", c.name);
        ASSERT_NE(klass, nullptr);
        EXPECT_EQ(klass->parent, c.base);
        EXPECT_NE(mrt::ClassFindMethod(klass, ".ctor", 0, 1 | 8), nullptr);  // its own
    }
    const mrt::ClassDef* plane = mrt::ClassFromName(image, "Vesprin", "BackgroundPlaneBehaviour");
    mrt::Object* made = mrt::ObjectNew(plane);
    mrt::Object* exception = nullptr;
    mrt::Invoke(mrt::ClassFindMethod(plane, ".ctor", 0, 0), made, nullptr, &exception);
    ASSERT_EQ(exception, nullptr);
    EXPECT_EQ(static_cast<Vesprin::BackgroundPlaneAbstractBehaviour*>(made)->defaultNumDivisions, 2);
    EXPECT_EQ(static_cast<Vesprin::BackgroundPlaneAbstractBehaviour*>(made)->mNumDivisions, 2);
}
}
}
