#pragma once

#include <filesystem>
#include <string>

namespace prnctrl::test {

// A fresh directory under the system's temporary folder for the running test, named after it
// (and after the object, so that parameterised cases do not meet), removed with everything in it
// when the object goes.
class TestDirectory {
public:
    explicit TestDirectory(const std::string& prefix);
    ~TestDirectory();
    TestDirectory(const TestDirectory&) = delete;
    TestDirectory& operator=(const TestDirectory&) = delete;

    const std::filesystem::path& path() const { return dir_; }

private:
    std::filesystem::path dir_;
};

}  // namespace prnctrl::test
