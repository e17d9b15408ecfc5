// The address-book exports over the desktop's vCard address book, through the shared library as
// the manager reaches them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quillo/platform/cp949.h"
#include "quillo/platform/installation.h"
#include "quillo/platform/registry.h"
#include "test_root.h"
#include "test_support.h"
#include "vnlibrary/loader.h"
#include "wab/address_book_reader.h"

namespace fs = std::filesystem;
namespace registry = quillo::platform::registry;
namespace loader = vnlib::loader;
using quillo::testing::ScopedEnv;

namespace {

class WabTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(loader::available()) << loader::loadError();
        loader::ClearWabContent();
    }
    void TearDown() override { loader::ClearWabContent(); }

    // Names the address book in the setting (empty: the desktop's places).
    void setAddressBook(const std::string& place)
    {
        registry::Key key;
        ASSERT_EQ(registry::createKey(registry::Hive::Machine, quillo::platform::installation::kWebKey, key), registry::Outcome::Success);
        ASSERT_EQ(key.setString(vnlib::wab::kAddressBookPathValue, place), registry::Outcome::Success);
    }

    fs::path write(const std::string& name, const std::string& bytes)
    {
        const fs::path file = root.path() / name;
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }

    // Every row as the friend import walks it: the address after each MoveNextEmail.
    static std::vector<std::string> walk()
    {
        std::vector<std::string> rows;
        while (loader::MoveNextEmail() == 1) {
            char email[80];
            const std::int32_t n = loader::GetWabEmail(email, sizeof email);
            EXPECT_EQ(static_cast<std::size_t>(n), std::strlen(email));
            rows.emplace_back(email);
        }
        return rows;
    }

    quillo::testing::TestRoot root;
};

std::string person(const std::string& name, const std::vector<std::string>& emails)
{
    std::string card = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + name + "\r\n";
    for (const std::string& e : emails)
        card += "EMAIL:" + e + "\r\n";
    return card + "END:VCARD\r\n";
}

const std::string groupCard = "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nFN:Family\r\nEND:VCARD\r\n";

} // namespace

// Rows of persons, several addresses each, persons without one and groups between them: a group's
// row keeps the entry before it, and leads to an empty address when it comes first.
TEST_F(WabTest, WalksPersonsAddressesAndGroups)
{
    setAddressBook(write("book.vcf", groupCard + person("Ara", {"ara@example.com", "ara@work.example.com"}) +
                                         groupCard + person("Nobody", {}) +
                                         person("하늘", {"하늘@example.kr"}))
                       .string());
    ASSERT_EQ(loader::LoadWabContent(), 1);
    EXPECT_EQ(walk(), (std::vector<std::string>{"", "ara@example.com", "ara@work.example.com", "ara@work.example.com",
                                                "", quillo::platform::utf8ToCp949("하늘@example.kr")}));
    EXPECT_EQ(loader::MoveNextEmail(), 0); // the end stays the end

    // A second load starts again from the first row.
    ASSERT_EQ(loader::LoadWabContent(), 1);
    ASSERT_EQ(loader::MoveNextEmail(), 1);
    ASSERT_EQ(loader::MoveNextEmail(), 1);
    char email[80];
    EXPECT_EQ(loader::GetWabEmail(email, sizeof email), 15);
    EXPECT_STREQ(email, "ara@example.com");
    EXPECT_EQ(loader::GetWabError(email, sizeof email), 0);
    EXPECT_STREQ(email, "");
}

TEST_F(WabTest, CutsTheAddressToTheBufferAndGivesItsWholeLength)
{
    setAddressBook(write("book.vcf", person("Twenty", {"abcdefgh@example.com"})).string());
    ASSERT_EQ(loader::LoadWabContent(), 1);
    ASSERT_EQ(loader::MoveNextEmail(), 1);
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(loader::GetWabEmail(buffer, 10), 20);
    EXPECT_EQ(std::string(buffer, 10), std::string("abcdefgh@\0", 10));
    EXPECT_EQ(buffer[10], '#');
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(loader::GetWabEmail(buffer, 0), 20);
    EXPECT_EQ(loader::GetWabEmail(nullptr, 80), 20);
    EXPECT_EQ(buffer[0], '#');
}

// No address book: 0 from the load, and every other call as without a reader.
TEST_F(WabTest, NoAddressBookAndNoReader)
{
    char buffer[8] = "xxxxxxx";
    EXPECT_EQ(loader::MoveNextEmail(), 0);
    EXPECT_EQ(loader::GetWabEmail(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(loader::GetWabError(buffer, sizeof buffer), 0);
    EXPECT_EQ(loader::ClearWabContent(), 1);

    setAddressBook((root.path() / "no-such-book.vcf").string());
    EXPECT_EQ(loader::LoadWabContent(), 0);
    EXPECT_EQ(loader::MoveNextEmail(), 0);

    // Without the setting: the desktop's places, here none of them.
    setAddressBook("");
    ScopedEnv home("HOME", (root.path() / "home").string());
    ScopedEnv data("XDG_DATA_HOME", (root.path() / "home/.local/share").string());
    EXPECT_EQ(loader::LoadWabContent(), 0);
    write("home/.local/share/contacts/1.vcf", person("Desk", {"desk@example.com"}));
    write("home/.contacts/family/2.vcf", person("Sync", {"sync@example.com"}));
    ASSERT_EQ(loader::LoadWabContent(), 1);
    EXPECT_EQ(walk(), (std::vector<std::string>{"desk@example.com", "sync@example.com"}));
}

// Files that cannot be read whole are counted and the first is named; the readable cards still
// give their rows, and an address that the code page cannot hold is never handed out altered.
TEST_F(WabTest, NamesTheFilesThatCouldNotBeReadWhole)
{
    write("book/a-good.vcf", person("Good", {"good@example.com"}));
    const fs::path broken = write("book/b-broken.vcf", person("Fine", {"fine@example.com"}) +
                                                          "BEGIN:VCARD\r\nEMAIL:cut@example.com\r\n");
    write("book/c-emoji.vcf", person("Emoji", {"\xF0\x9F\x98\x80@example.com", "plain@example.com"}));
    setAddressBook((root.path() / "book").string());
    ASSERT_EQ(loader::LoadWabContent(), 1);
    char first[512];
    EXPECT_EQ(loader::GetWabError(first, sizeof first), 2);
    EXPECT_EQ(std::string(first), broken.string());
    EXPECT_EQ(walk(), (std::vector<std::string>{"good@example.com", "fine@example.com", "plain@example.com"}));
}
