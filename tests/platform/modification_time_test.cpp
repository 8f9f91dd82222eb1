// Modification times as the HTML results show them: seconds since 1970 UTC,
// in both builds.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "platform/file_system.h"
#include "tests/support/temporary_directory.h"

namespace dupfinder::platform {
namespace {

using testing::TemporaryDirectory;

void SetModificationTime(const std::string& path, std::int64_t secondsSince1970) {
    const auto time = std::chrono::sys_seconds(std::chrono::seconds(secondsSince1970));
    std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(time));
}

TEST(ModificationTime, IsTheTimeTheFileWasGivenInSecondsSince1970) {
    TemporaryDirectory directory;
    const std::string path = directory.WriteFile("photo.jpg", "bytes");
    // Times a 32-bit time_t holds: the Windows build's C runtime sets no others.
    for (const std::int64_t time : {std::int64_t{946684800}, std::int64_t{1700000000}, std::int64_t{2147483000}}) {
        SetModificationTime(path, time);
        EXPECT_EQ(ModificationTimeOf(path), std::optional<std::int64_t>(time));
    }
}

TEST(ModificationTime, AMissingFileHasNone) {
    TemporaryDirectory directory;
    EXPECT_EQ(ModificationTimeOf(directory.TextOf("missing.txt")), std::nullopt);
}

}  // namespace
}  // namespace dupfinder::platform
