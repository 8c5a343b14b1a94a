#pragma once
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/UserList.h"
#include "Runtime/Math/Vector3.h"

struct MessageIdentifier;

// What an animator controller can play (class 207, abstract): a named asset
// that keeps the objects depending on it (controllers) and tells them when
// it changes.
class Motion : public NamedObject
{
    REGISTER_DERIVED_ABSTRACT_CLASS(Motion, NamedObject, 207)
public:
    Motion(MemLabelId label, ObjectCreationMode mode);
    ~Motion() override;

    // Every user unlinked on both sides; the list left empty.
    void CleanupBeforeDelete() override;

    virtual float GetMotionDuration() = 0;
    virtual float GetMotionAngularSpeed() = 0;
    virtual Vector3f GetMotionVelocity() = 0;
    virtual float GetMotionEffectiveSpeed() = 0;
    virtual bool IsMotionLooping() = 0;
    virtual bool HasHumanMuscleCurves() = 0;
    virtual bool IsLegacyMotion() = 0;
    // Links the caller's list and this motion's users both ways.
    virtual void AddMotionUser(UserList& user);

    // Tells every user (an engine message without parameter).
    void NotifyUsers(const MessageIdentifier& message);
    UserList& GetUsers() { return m_Users; }

private:
    UserList m_Users;
};
