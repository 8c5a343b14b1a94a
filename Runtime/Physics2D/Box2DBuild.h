#pragma once
// What the 2D physics needs of the Box2D build beyond its published
// interface. Debian's Box2D 2.4.1 compiles its tuning constants in: of the
// eleven values the settings write, two are honoured at run time (the
// velocity threshold, as each fixture's restitution threshold, and the skin
// radius, as the radius of box and edge shapes); the others are stored only.
// Main thread only.

struct Box2DTuning
{
    float velocityThreshold = 1.0f;
    float maxLinearCorrection = 0.2f;
    float maxAngularCorrection = 8.0f * 0.017453292f;  // radians
    float maxTranslation = 2.0f;
    float maxTranslationSquared = 4.0f;
    float maxRotation = 0.5f * 3.14159265f;
    float maxRotationSquared = 0.5f * 3.14159265f * 0.5f * 3.14159265f;
    float polygonRadius = 0.01f;  // the skin radius
    float baumgarte = 0.2f;
    float toiBaumgarte = 0.75f;
    float timeToSleep = 0.5f;
    float linearSleepTolerance = 0.01f;
    float angularSleepTolerance = 2.0f * 0.017453292f;  // radians
};

// The build's values as the settings last wrote them.
Box2DTuning& GetBox2DTuning();
// The skin radius box and edge shapes take: the settings' value when it is a
// number within their range [0.0001, 1], else Box2D's own 0.01 (a NaN radius
// trips the library's time-of-impact assertion).
float GetPolygonSkinRadius();

class b2Body;

// The body's mass data by its Rigidbody2D's rule, after every reset Box2D
// makes (a fixture added or removed, the type or fixed rotation changed, the
// mass applied): the stored mass, the centre of the fixtures that are not
// sensors (by their shapes at density 1 for a collider's fixture, else at
// the fixture's own), and their inertia about that centre scaled to the
// stored mass (1 without such a fixture). Box2D takes the inertia about the
// origin and subtracts mass x |centre|^2 itself. Static and kinematic bodies
// keep no mass.
//
// Colliders hand their fixtures to Box2D with density 0: its own resets then
// leave the mass alone until this rule sets it (they assert on an inertia
// that rounds to nothing about a far centre).
void ApplyRigidbody2DMassData(b2Body& body, float mass);

class b2Contact;
class b2ContactListener;
class b2Fixture;
class b2World;

// Contacts kept disabled until they end (a one-way platform's): Box2D
// re-enables every contact at each update, so the listener's pre-solve
// disables the marked ones again, and its end of contact clears the mark.
// Marking also disables the contact now.
void MarkContactPersistentlyDisabled(b2Contact& contact);
bool IsContactPersistentlyDisabled(const b2Contact& contact);
void ClearContactPersistentlyDisabled(const b2Contact& contact);
// The world is going: its contacts with it.
void ForgetPersistentlyDisabledContacts();

// Box2D's collision phase skips the contacts of two bodies neither of which
// is awake, so a sensor between sleeping or static bodies would never begin
// or end. After each step every enabled sensor contact whose bodies are both
// asleep or static is updated once more against the listener (a sensor's
// update only tests the overlap again, so a contact the step did update
// gives the same answer and no callback).
// Colliders' sensor fixtures are counted as they are made and destroyed:
// without any, there is nothing to update.
void UpdateSleepingSensorContacts(b2World& world, b2ContactListener* listener);
void CountSensorFixtures(int change);
