/*
 * Gives each wind test a fresh time manager at time zero and, once the test ends, destroys the
 * game objects it made. MakeZone puts each zone on a game object of its own and records that
 * object in made, the list TearDown walks. A test that destroys such an object itself must also
 * erase it from made, or it would be destroyed twice.
 */
#pragma once
// Zones placed through real game objects and the time manager driven by hand.
#include <gtest/gtest.h>

#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Wind/WindZone.h"
#include "tests/support/TransferRoundTrip.h"

namespace orvex::test
{
class WindTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetManagerInContext(kTimeManager, clocks.object);
        clocks->SetTime(0.0);
    }
    void TearDown() override
    {
        for (GameObject* go : made)
            DestroyObjectChecked(go);
        // The context is cleared before clocks goes, since the fixture's members outlive TearDown.
        SetManagerInContext(kTimeManager, nullptr);
    }

    // A zone at position; yawDegrees turns its forward axis about y.
    WindZone& MakeZone(int mode, const Vector3f& position, float yawDegrees = 0.0f)
    {
        GameObject* go = CreateGameObjectWithComponents("zone", "Transform", "WindZone", nullptr);
        made.push_back(go);
        go->GetComponentTransform().SetPosition(position);
        // A yaw of 90 becomes pi/2 and turns forward from +z to +x; zero leaves the rotation as
        // created.
        if (yawDegrees != 0.0f)
            go->GetComponentTransform().SetRotation(
                AxisAngleToQuaternion(Vector3f(0.0f, 1.0f, 0.0f), yawDegrees * 3.14159265f / 180.0f));
        WindZone& zone = *static_cast<WindZone*>(go->QueryComponentByClassID(WindZone::kClassID));
        zone.SetMode(mode);
        return zone;
    }

    // The zones of the global list, in list order.
    static std::vector<const WindZone*> ListedZones()
    {
        std::vector<const WindZone*> zones;
        const WindZoneList* head = GetWindZoneList();
        // The list is a ring closed by its head, so an empty one ends at once.
        for (const WindZoneListNode* node = head->next; node != head; node = node->next)
            zones.push_back(node->owner);
        return zones;
    }

    ScopedObject<TimeManager> clocks;
    std::vector<GameObject*> made;
};

inline void ExpectVector(const Vector4f& expected, const Vector4f& actual, float tolerance = 1e-6f)
{
    EXPECT_NEAR(expected.x, actual.x, tolerance);
    EXPECT_NEAR(expected.y, actual.y, tolerance);
    EXPECT_NEAR(expected.z, actual.z, tolerance);
    EXPECT_NEAR(expected.w, actual.w, tolerance);
}
}
