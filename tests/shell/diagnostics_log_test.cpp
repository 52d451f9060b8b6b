#include "shell/diagnostics_log.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "shell/pet_window_harness.hpp"

namespace {

using namespace std::chrono;
using quillet::testing::PetWindowHarness;
namespace fs = std::filesystem;

system_clock::time_point at(sys_days day, nanoseconds since_midnight) {
    return system_clock::time_point(
        duration_cast<system_clock::duration>(day.time_since_epoch() + since_midnight));
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(DiagnosticTime, FractionHasThreeSixOrNineDigitsOnlyWhenNotZero) {
    const sys_days day = 2026y / March / 7d;
    const auto noon = hours(13) + minutes(4) + seconds(5);
    struct Case {
        nanoseconds fraction;
        const char* text;
    };
    for (auto [fraction, text] : {
             Case{nanoseconds(0), "2026-03-07T13:04:05+00:00"},
             Case{milliseconds(500), "2026-03-07T13:04:05.500+00:00"},
             Case{microseconds(1), "2026-03-07T13:04:05.000001+00:00"},
             Case{microseconds(123400), "2026-03-07T13:04:05.123400+00:00"},
             Case{nanoseconds(123456700), "2026-03-07T13:04:05.123456700+00:00"},
             Case{nanoseconds(1), "2026-03-07T13:04:05.000000001+00:00"},
         }) {
        EXPECT_EQ(quillet::format_rfc3339_utc(at(day, noon + fraction)), text);
    }
    EXPECT_EQ(quillet::format_rfc3339_utc(system_clock::time_point{}), "1970-01-01T00:00:00+00:00");
    EXPECT_EQ(quillet::format_rfc3339_utc(
                  at(2024y / December / 31d, hours(23) + minutes(59) + seconds(59))),
              "2024-12-31T23:59:59+00:00");
}

TEST(DiagnosticLine, FourFieldsWithLineBreaksAndTabsCleaned) {
    const auto time = at(2026y / January / 2d, hours(3));
    EXPECT_EQ(quillet::diagnostic_line(time, "frame-load-error", "idle/3.png", "a\tb\nc\r\nd"),
              "2026-01-02T03:00:00+00:00\tframe-load-error\tidle/3.png\ta b c  d\n");
    EXPECT_EQ(quillet::diagnostic_line(time, "", "", ""), "2026-01-02T03:00:00+00:00\t\t\t\n");
    EXPECT_EQ(quillet::diagnostic_line(time, "custom-ready", "宠物", "帧 加载"),
              "2026-01-02T03:00:00+00:00\tcustom-ready\t宠物\t帧 加载\n");
}

struct LogFixture : ::testing::Test {
    fs::path root = fs::temp_directory_path() /
                    ("quillet-diagnostics-" +
                     std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::path log = root / "local" / "logs" / "pet-video-diagnostic.log";
    PetWindowHarness h{false};
    void SetUp() override {
        fs::remove_all(root);
        h.world->local = root / "local";
    }
    void TearDown() override { fs::remove_all(root); }
};

TEST_F(LogFixture, CreatesTheFoldersAndAppendsOneLinePerRecord) {
    ASSERT_TRUE(quillet::record_pet_video_diagnostic(*h.app, "playing-frames", "png", "idle"));
    const std::regex line(
        R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00\t[^\t\n]*\t[^\t\n]*\t[^\t\n]*\n)");
    auto first = read_all(log);
    EXPECT_TRUE(std::regex_match(first, line)) << first;
    EXPECT_TRUE(first.ends_with("\tplaying-frames\tpng\tidle\n"));

    ASSERT_TRUE(quillet::record_pet_video_diagnostic(*h.app, "frame-load-error", "x\ty", "1\n2"));
    auto both = read_all(log);
    ASSERT_TRUE(both.starts_with(first));
    auto second = both.substr(first.size());
    EXPECT_TRUE(std::regex_match(second, line)) << second;
    EXPECT_TRUE(second.ends_with("\tframe-load-error\tx y\t1 2\n"));
}

TEST_F(LogFixture, FailuresAnswerTheirText) {
    h.world->local.reset();
    EXPECT_EQ(quillet::record_pet_video_diagnostic(*h.app, "a", "b", "c").error(), "unknown path");

    h.world->local = root / "local";
    fs::create_directories(root);
    std::ofstream(root / "local") << "a file where the folder should be";
    auto blocked = quillet::record_pet_video_diagnostic(*h.app, "a", "b", "c");
    ASSERT_FALSE(blocked);
    EXPECT_FALSE(blocked.error().empty());

    fs::remove(root / "local");
    fs::create_directories(log);  // the log's name taken by a folder
    auto refused = quillet::record_pet_video_diagnostic(*h.app, "a", "b", "c");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Is a directory");
}

}  // namespace
