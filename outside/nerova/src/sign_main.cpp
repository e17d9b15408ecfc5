// nerova-sign: the signing side of the stand-in's update folder.
//
//   nerova-sign keygen --key FILE [--header FILE]   make the signing key when FILE is missing; with
//                                                    --header, write a C++ header that holds the
//                                                    public key (the updater's factory key)
//   nerova-sign public --key FILE                   print the public key (base64)
//   nerova-sign publish --key FILE FOLDER           write FOLDER/update.sha256 and its signature
//
// The build makes the stand-in's test key with keygen and signs the update folder of the content it
// copies; a person who changes an update folder signs it again with publish.
#include "update_signing.h"

#include "quillo/platform/base64.h"
#include "quillo/platform/file_io.h"
#include "quillo/platform/signature.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace fs = std::filesystem;

namespace {

int usage()
{
    std::fprintf(stderr, "usage: nerova-sign keygen --key FILE [--header FILE]\n"
                         "       nerova-sign public --key FILE\n"
                         "       nerova-sign publish --key FILE FOLDER\n");
    return 64;
}

int failed(const quillo::Error& error)
{
    std::fprintf(stderr, "nerova-sign: %s\n", error.message.c_str());
    return 1;
}

// The header is rewritten only when its text changes, so that what includes it is not rebuilt.
quillo::Status writeHeader(const fs::path& header, const std::string& publicKey)
{
    const std::string text = "// Made by the build (nerova-sign keygen): the public half of the product server stand-in's\n"
                             "// update signing key, the factory value of the updater's key.\n"
                             "#pragma once\n"
                             "#define QUILLO_STAND_IN_UPDATE_KEY \"" + quillo::base64::encode(publicKey) + "\"\n";
    auto old = quillo::platform::readWholeFile(header, 4096);
    if (old && *old == text)
        return {};
    std::error_code ec;
    fs::create_directories(header.parent_path(), ec);
    return quillo::platform::replaceFileAtomically(header, text);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const std::string command = argv[1];
    fs::path keyFile, header, folder;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--key") == 0 && i + 1 < argc)
            keyFile = argv[++i];
        else if (std::strcmp(argv[i], "--header") == 0 && i + 1 < argc)
            header = argv[++i];
        else if (argv[i][0] != '-' && folder.empty())
            folder = argv[i];
        else
            return usage();
    }
    if (keyFile.empty())
        return usage();

    auto key = command == "keygen" ? nerova::loadOrMakeSigningKey(keyFile) : nerova::readSigningKey(keyFile);
    if (!key)
        return failed(key.error());
    if (command == "keygen" || command == "public") {
        auto publicKey = quillo::platform::ed25519PublicKey(*key);
        if (!publicKey)
            return failed(publicKey.error());
        if (command == "public")
            std::printf("%s\n", quillo::base64::encode(*publicKey).c_str());
        else if (!header.empty())
            if (auto written = writeHeader(header, *publicKey); !written)
                return failed(written.error());
        return 0;
    }
    if (command == "publish" && !folder.empty()) {
        if (auto published = nerova::publishUpdateFolder(folder, *key); !published)
            return failed(published.error());
        return 0;
    }
    return usage();
}
