#pragma once
// A private QUILLO_ROOT for one test: made fresh in the temporary folder (with the installation key
// that the set-up makes), removed afterwards.
#include <filesystem>
#include <string>

namespace quillo::testing {

class TestRoot {
public:
    TestRoot();
    ~TestRoot();
    TestRoot(const TestRoot&) = delete;
    TestRoot& operator=(const TestRoot&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    void makeInstallationKey();

    std::filesystem::path path_;
    std::string previous_;
    bool hadPrevious_ = false;
};

} // namespace quillo::testing
