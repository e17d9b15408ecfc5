/*
 * Checks the class registry: each of the five stores can be created by its braced class id or by
 * its prog id, and each created object reports the other key back. A class id also matches when
 * lower-cased and without braces. createAs gives null for a prog id of another type, and unknown
 * or empty keys give null. Registering a new class works once and is refused when either key is
 * already taken.
 */
#include <gtest/gtest.h>

#include "vorlan/BrisaAccount.h"
#include "vorlan/TNWEmail.h"
#include "vorlan/TNWFilter.h"
#include "vorlan/VorlanFilter.h"
#include "vorlan/component.h"
#include "quillo/platform/ascii.h"

namespace vorlan {
namespace {

struct Case {
    const char* classId;
    const char* progId;
};

TEST(Component, CreatesEveryStoreByEitherKey)
{
    const Case cases[] = {
        {"{6F1CDCF6-58FB-4074-B1F3-2D302E1E6D52}", "Vorlan.VorlanFilter"},
        {"{C1F0E63E-A49C-48B9-A57F-0DF340F1A6E7}", "Vorlan.TNWEmail"},
        {"{CA4A8693-1A37-4E9D-9C53-C4357065354E}", "Vorlan.TNWFilter"},
        {"{BC5D1AB3-4903-47A2-8A64-0F707847DBBE}", "Vorlan.BrisaAccount"},
        {"{CDB894D9-A549-4A3D-94C3-E6CC04F7B5D7}", "Vorlan.BrisaHttpClass"},
    };
    for (const auto& c : cases) {
        auto byClass = createByClassId(c.classId);
        ASSERT_NE(byClass, nullptr) << c.progId;
        EXPECT_EQ(byClass->progId(), c.progId);
        auto byName = createByProgId(c.progId);
        ASSERT_NE(byName, nullptr) << c.progId;
        EXPECT_EQ(byName->classId(), c.classId);
        const std::string lower = quillo::ascii::lower(c.classId);
        // substr(1, size - 2) drops the first and last characters, so the 38-character braced id
        // becomes the 36-character bare lower-case form.
        EXPECT_NE(createByClassId(lower.substr(1, lower.size() - 2)), nullptr) << "no braces, lower case";
    }
    EXPECT_NE(createAs<TNWEmail>("Vorlan.TNWEmail"), nullptr);
    EXPECT_EQ(createAs<TNWEmail>("Vorlan.TNWFilter"), nullptr) << "another type";
    EXPECT_EQ(createByClassId("{00000000-0000-0000-0000-000000000000}"), nullptr);
    EXPECT_EQ(createByProgId("Vorlan.VorlanClass"), nullptr);
    EXPECT_EQ(createByProgId(""), nullptr);
}

class Probe : public Component {
public:
    static constexpr std::string_view ClassId = "{11111111-2222-3333-4444-555555555555}";
    static constexpr std::string_view ProgId = "Vorlan.Probe";
    std::string_view classId() const override { return ClassId; }
    std::string_view progId() const override { return ProgId; }
};

TEST(Component, RegistersNewClassesOnceAndRefusesTakenKeys)
{
    EXPECT_TRUE(registerClass(classEntry<Probe>()));
    EXPECT_FALSE(registerClass(classEntry<Probe>()));
    EXPECT_FALSE(registerClass({"{6F1CDCF6-58FB-4074-B1F3-2D302E1E6D52}", "Vorlan.Other", [] {
                                    return std::unique_ptr<Component>(new Probe());
                                }}));
    // Refused although the class id is new, because this prog id differs from Vorlan.TNWEmail only
    // in letter case.
    EXPECT_FALSE(registerClass({"{AAAAAAAA-2222-3333-4444-555555555555}", "vorlan.tnwemail", [] {
                                    return std::unique_ptr<Component>(new Probe());
                                }}));
    EXPECT_NE(createAs<Probe>("Vorlan.Probe"), nullptr);
    // The five built-in classes plus Probe.
    EXPECT_EQ(registeredClasses().size(), 6u);
}

} // namespace
} // namespace vorlan
