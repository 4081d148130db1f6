/*
 * Gives each test object its own temporary directory, from construction to destruction.
 */
#include "tests/support/test_directory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <system_error>

namespace prnctrl::test {

std::string ProcessTag() {
    return std::to_string(static_cast<long long>(::getpid()));
}

TestDirectory::TestDirectory(const std::string& prefix) {
    // Null when no test is running, hence the fallback name.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string test = info != nullptr ? info->name() : "test";
    dir_ = std::filesystem::temp_directory_path() /
           (prefix + test + "_" + ProcessTag() + "_" +
            std::to_string(reinterpret_cast<uintptr_t>(this)));
    // Process ids and addresses can recur, so a leftover directory may already have this name.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
}

TestDirectory::~TestDirectory() {
    // With an error code the removal reports failure without throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

}  // namespace prnctrl::test
