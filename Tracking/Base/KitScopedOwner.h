#pragma once
#include <utility>

namespace VRIX
{
// Owns one polymorphic object: deletes it on reset or at scope end.
template<class T>
class KitScopedOwner
{
public:
    KitScopedOwner() = default;
    explicit KitScopedOwner(T* object) : m_Object(object) {}
    ~KitScopedOwner() { reset(); }
    KitScopedOwner(const KitScopedOwner&) = delete;
    KitScopedOwner& operator=(const KitScopedOwner&) = delete;

    void reset(T* object = nullptr)
    {
        T* old = std::exchange(m_Object, object);
        delete old;
    }
    T* get() const { return m_Object; }
    T* operator->() const { return m_Object; }
    explicit operator bool() const { return m_Object != nullptr; }

private:
    T* m_Object = nullptr;
};
}
