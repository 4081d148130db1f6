#pragma once

#include <filesystem>
#include <string>

namespace prnctrl::test {

// The running process's id as text, for the names of temporary files and folders: the same test
// runs at once in several processes (the native and sanitizer suites side by side, shards).
std::string ProcessTag();

// A fresh directory under the system's temporary folder for the running test, named after it,
// the process and the object (so that parameterised cases and other processes do not meet),
// removed with everything in it when the object goes.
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
