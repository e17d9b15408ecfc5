#pragma once
// The component's classes and their factory.
//
// Each class of the component carries its class identifier (a GUID text with braces) and its
// programmatic name ("Vorlan.<class>") as constants `ClassId` and `ProgId`. Callers create a class
// by either key; an unknown key gives null. Both keys compare without letter case, and a class
// identifier may be given with or without its braces.
//
// Adding a class: derive it from `Component`, give it `ClassId`, `ProgId` (and `InterfaceId`),
// then add one line `table.push_back(classEntry<MyClass>());` to the component's table in
// Vorlan/stores/component.cpp, or call `registerClass(classEntry<MyClass>())` at run time.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorlan {

class Component {
public:
    virtual ~Component() = default;
    virtual std::string_view classId() const = 0;
    virtual std::string_view progId() const = 0;
};

struct ClassEntry {
    std::string classId;
    std::string progId;
    std::function<std::unique_ptr<Component>()> create;
};

template <class T>
ClassEntry classEntry()
{
    return ClassEntry{std::string(T::ClassId), std::string(T::ProgId),
                      [] { return std::unique_ptr<Component>(new T()); }};
}

// Adds a class to the factory; false (and nothing added) when its class identifier or
// programmatic name is already taken or empty, or it has no maker.
bool registerClass(ClassEntry entry);

// Creates a class by its class identifier; null when no class has it.
std::unique_ptr<Component> createByClassId(std::string_view classId);

// Creates a class by its programmatic name; null when no class has it.
std::unique_ptr<Component> createByProgId(std::string_view progId);

// The class identifier and programmatic name of every class the factory knows.
std::vector<std::pair<std::string, std::string>> registeredClasses();

// Creates a class by either key and gives it as T; null when unknown or of another type.
template <class T>
std::unique_ptr<T> createAs(std::string_view key)
{
    std::unique_ptr<Component> made = createByClassId(key);
    if (!made)
        made = createByProgId(key);
    if (auto* typed = dynamic_cast<T*>(made.get())) {
        made.release();
        return std::unique_ptr<T>(typed);
    }
    return nullptr;
}

} // namespace vorlan
