#include "Runtime/Animation/Motion.h"

#include "Runtime/BaseClasses/ClassRegistration.h"

IMPLEMENT_REGISTER_CLASS(Motion, nullptr, nullptr, nullptr)

Motion::Motion(MemLabelId label, ObjectCreationMode mode) : NamedObject(label, mode), m_Users(this)
{
}

Motion::~Motion()
{
}

void Motion::CleanupBeforeDelete()
{
    m_Users.Clear();
    Super::CleanupBeforeDelete();
}

void Motion::AddMotionUser(UserList& user)
{
    m_Users.LinkBoth(user);
}

void Motion::NotifyUsers(const MessageIdentifier& message)
{
    m_Users.SendMessage(message);
}
