#pragma once
// A private QUILLO_ROOT for one test: made fresh in the temporary folder, removed afterwards. By
// default it holds what the set-up makes together: the installation key and the machine hive with
// the set-up's mark (a key without that hive is a damaged root). Bare makes an empty folder.
#include <filesystem>
#include <string>

namespace quillo::testing {

class TestRoot {
public:
    enum class Start { SetUp, Bare };

    explicit TestRoot(Start start = Start::SetUp);
    ~TestRoot();
    TestRoot(const TestRoot&) = delete;
    TestRoot& operator=(const TestRoot&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    void makeInstallationKey();
    void makeMachineHive();

    std::filesystem::path path_;
    std::string previous_;
    bool hadPrevious_ = false;
};

} // namespace quillo::testing
