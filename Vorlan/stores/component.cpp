/*
 * Keeps one process-wide table of component classes, each entry holding a class id, a prog id and
 * a maker, filled with five entries on first use. registerClass adds an entry only when no held
 * entry matches its class id or prog id. createByClassId and createByProgId find the first
 * matching entry under the table's mutex and call its maker after the lock is released.
 * registeredClasses copies the id pairs out under the same lock. Ids are compared ignoring ASCII
 * case, and class ids also ignore one enclosing pair of braces.
 */
#include "vorlan/component.h"

#include <mutex>

#include "quillo/platform/ascii.h"

#include "vorlan/BrisaAccount.h"
#include "vorlan/BrisaHttpClass.h"
#include "vorlan/TNWEmail.h"
#include "vorlan/TNWFilter.h"
#include "vorlan/VorlanFilter.h"

namespace vorlan {

namespace {

// The classes of the component, one line each.
std::vector<ClassEntry> builtInClasses()
{
    std::vector<ClassEntry> table;
    table.push_back(classEntry<VorlanFilter>());
    table.push_back(classEntry<TNWEmail>());
    table.push_back(classEntry<TNWFilter>());
    table.push_back(classEntry<BrisaAccount>());
    table.push_back(classEntry<BrisaHttpClass>());
    return table;
}

struct Registry {
    std::mutex lock;
    std::vector<ClassEntry> classes = builtInClasses();
};

Registry& registry()
{
    // A function-local static is built once, on the first call, even with several threads, so the
    // built-in table exists before any caller takes the lock.
    static Registry r;
    return r;
}

std::string_view withoutBraces(std::string_view id)
{
    // Strips a brace only when both ends carry one: "{AB}" becomes "AB", "{AB" stays as it is, and
    // "{}" becomes empty.
    if (id.size() >= 2 && id.front() == '{' && id.back() == '}')
        return id.substr(1, id.size() - 2);
    return id;
}

// Makes the class whose entry `matches` accepts; the maker runs outside the lock.
template <class Matches>
std::unique_ptr<Component> createWhere(Matches matches)
{
    std::function<std::unique_ptr<Component>()> make;
    {
        Registry& r = registry();
        std::lock_guard guard(r.lock);
        for (const auto& c : r.classes)
            if (matches(c)) {
                // Copies the maker out so that it runs after the guard is released; a maker that
                // calls registerClass then does not wait on this lock.
                make = c.create;
                break;
            }
    }
    return make ? make() : nullptr;
}

} // namespace

bool registerClass(ClassEntry entry)
{
    if (entry.classId.empty() || entry.progId.empty() || !entry.create)
        return false;
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    for (const auto& c : r.classes)
        if (quillo::ascii::equalsIgnoreCase(withoutBraces(c.classId), withoutBraces(entry.classId)) || quillo::ascii::equalsIgnoreCase(c.progId, entry.progId))
            return false;
    r.classes.push_back(std::move(entry));
    return true;
}

std::unique_ptr<Component> createByClassId(std::string_view classId)
{
    if (classId.empty())
        return nullptr;
    return createWhere(
        [&](const ClassEntry& c) { return quillo::ascii::equalsIgnoreCase(withoutBraces(c.classId), withoutBraces(classId)); });
}

std::unique_ptr<Component> createByProgId(std::string_view progId)
{
    if (progId.empty())
        return nullptr;
    return createWhere([&](const ClassEntry& c) { return quillo::ascii::equalsIgnoreCase(c.progId, progId); });
}

std::vector<std::pair<std::string, std::string>> registeredClasses()
{
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& c : r.classes)
        out.emplace_back(c.classId, c.progId);
    return out;
}

} // namespace vorlan
