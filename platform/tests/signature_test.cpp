// Digests and signatures against published test vectors, and the ways a signature must fail.
#include "quillo/platform/file_io.h"
#include "quillo/platform/signature.h"
#include "test_root.h"

#include <gtest/gtest.h>

#include <string>

using namespace quillo::platform;
namespace fs = std::filesystem;

namespace {

// Reads two hex digits at a time; a trailing odd digit is dropped, and std::stoi throws on text
// that is not hex.
std::string unhex(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    return out;
}

} // namespace

// Each digest is taken once from memory and once from a file of the same bytes, and the two must
// match the known hex digest.
TEST(Signature, Sha256MatchesKnownDigestsInMemoryAndFromFiles)
{
    quillo::testing::TestRoot root;
    struct Case {
        std::string bytes;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // Longer than one read piece, so the file digest is fed in several updates.
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sha256Hex(c.bytes), c.digest) << c.bytes.size();
        // The same file is replaced for every case, so each file digest covers only that case's
        // bytes.
        const fs::path file = root.path() / "piece";
        ASSERT_TRUE(replaceFileAtomically(file, c.bytes));
        auto fromFile = sha256FileHex(file);
        ASSERT_TRUE(fromFile) << fromFile.error().message;
        EXPECT_EQ(*fromFile, c.digest);
    }
    // A file that does not exist gives an error and not a digest.
    EXPECT_FALSE(sha256FileHex(root.path() / "missing"));
}

TEST(Signature, Ed25519MatchesTheRfcVectorAndRefusesEveryChange)
{
    // RFC 8032, section 7.1, test 2 (a one-byte message).
    const std::string seed = unhex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb");
    const std::string publicKey = unhex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
    const std::string message = unhex("72");
    const std::string expected = unhex("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
                                       "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
    // The public key derived from the seed must equal the vector's.
    auto derived = ed25519PublicKey(seed);
    ASSERT_TRUE(derived);
    EXPECT_EQ(*derived, publicKey);
    auto signature = signEd25519(seed, message);
    ASSERT_TRUE(signature);
    // Ed25519 signing is deterministic, so the signature can be compared byte for byte.
    EXPECT_EQ(*signature, expected);
    EXPECT_TRUE(verifyEd25519(publicKey, message, expected));

    auto other = generateEd25519();
    ASSERT_TRUE(other);
    // Feeding the generated private key back through ed25519PublicKey yields the generated public
    // key, so the two functions take keys in the same form.
    EXPECT_EQ(*ed25519PublicKey(other->privateKey), other->publicKey);
    std::string flipped = expected;
    // Flipping one bit in byte 10 is enough to make the signature fail.
    flipped[10] = static_cast<char>(flipped[10] ^ 1);
    struct Refusal {
        const char* name;
        std::string key, message, signature;
    } refusals[] = {
        {"other message", publicKey, "s", expected},
        {"changed signature", publicKey, message, flipped},
        {"other key", other->publicKey, message, expected},
        {"short signature", publicKey, message, expected.substr(0, 63)},
        {"short key", publicKey.substr(1), message, expected},
        {"empty", "", "", ""},
    };
    // Each refusal changes one input, or cuts the key or signature by one byte, and every one of
    // them must fail to verify.
    for (const Refusal& r : refusals)
        EXPECT_FALSE(verifyEd25519(r.key, r.message, r.signature)) << r.name;
    EXPECT_FALSE(signEd25519("short", message));
    // A 31-byte seed is one byte short of an Ed25519 seed, so no key is derived.
    EXPECT_FALSE(ed25519PublicKey(std::string(31, 'x')));
}

TEST(Signature, KeysAreReadFromBase64OfExactlyTheirSize)
{
    const std::string publicKey = unhex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
    // The base64 text decodes to exactly the 32 bytes of the public key above.
    EXPECT_EQ(ed25519KeyFromBase64("PUAXw+hDiVqStwqnTRt+vJyYLM8uxJaMwM1V8Sr0Zgw="), publicKey);
    const struct {
        const char* name;
        const char* text;
    } refused[] = {
        {"empty", ""},
        {"31 bytes", "PUAXw+hDiVqStwqnTRt+vJyYLM8uxJaMwM1V8Sr0Zg=="},
        {"33 bytes", "PUAXw+hDiVqStwqnTRt+vJyYLM8uxJaMwM1V8Sr0ZgwA"},
        {"no base64", "not a key at all, not even close to one!!!!"},
    };
    // Text that decodes to 31 or 33 bytes, or that is not base64 at all, gives no key.
    for (const auto& r : refused)
        EXPECT_FALSE(ed25519KeyFromBase64(r.text)) << r.name;
}
