/*
 * Tests the pet-video diagnostics log from the text up to the file. The pure parts come first: RFC
 * 3339 UTC timestamps and the tab-separated four-field line with cleaned and byte-bounded fields.
 * Then record_pet_video_diagnostic writes under the memory world's local folder, where it creates
 * folders, appends, reports failures as text and moves a full log aside to ".1". Last,
 * append_diagnostic_line is called directly from racing threads with a small bound to force many
 * rotations.
 */
#include "shell/diagnostics_log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include "support/files.hpp"
#include "support/pet_window_harness.hpp"

namespace {

using namespace std::chrono;
using quillet::testing_support::PetWindowHarness;
using quillet::testing_support::read_file;
using quillet::testing_support::TempDir;
namespace fs = std::filesystem;

// Adds the offset to the day's count since the epoch, then converts to system_clock's duration;
// duration_cast truncates anything finer than that clock's tick.
system_clock::time_point at(sys_days day, nanoseconds since_midnight) {
    return system_clock::time_point(
        duration_cast<system_clock::duration>(day.time_since_epoch() + since_midnight));
}

// A zero fraction prints nothing, and any other prints the shortest of 3, 6 or 9 digits that holds
// it exactly. For example, 500 ms gives ".500", and 123400 µs gives ".123400" because 123.4 ms
// does not fit in three digits.
TEST(DiagnosticTime, FractionHasThreeSixOrNineDigitsOnlyWhenNotZero) {
    const sys_days day = 2026y / March / 7d;
    // The offset is 13:04:05 into the day, to which each case's fraction is added.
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
    // The epoch itself has a zero fraction, so it prints without one.
    EXPECT_EQ(quillet::format_rfc3339_utc(system_clock::time_point{}), "1970-01-01T00:00:00+00:00");
    EXPECT_EQ(quillet::format_rfc3339_utc(
                  at(2024y / December / 31d, hours(23) + minutes(59) + seconds(59))),
              "2024-12-31T23:59:59+00:00");
}

// A tab and an LF each become one space, so "c\r\nd" gives two spaces between c and d. Empty
// fields still leave three tabs and the newline, and multi-byte text passes unchanged.
TEST(DiagnosticLine, FourFieldsWithLineBreaksAndTabsCleaned) {
    const auto time = at(2026y / January / 2d, hours(3));
    EXPECT_EQ(quillet::diagnostic_line(time, "frame-load-error", "idle/3.png", "a\tb\nc\r\nd"),
              "2026-01-02T03:00:00+00:00\tframe-load-error\tidle/3.png\ta b c  d\n");
    EXPECT_EQ(quillet::diagnostic_line(time, "", "", ""), "2026-01-02T03:00:00+00:00\t\t\t\n");
    EXPECT_EQ(quillet::diagnostic_line(time, "custom-ready", "宠物", "帧 加载"),
              "2026-01-02T03:00:00+00:00\tcustom-ready\t宠物\t帧 加载\n");
}

// 20000 three-byte characters make 60000 bytes, past the field bound. The expected cut is the
// bound rounded down to a multiple of 3, so no character is split; a bound of 1000 would keep 999
// bytes.
TEST(DiagnosticLine, ALongFieldIsCutAtAWholeCharacter) {
    const auto time = at(2026y / January / 2d, hours(3));
    std::string long_detail;
    for (int i = 0; i < 20000; ++i) long_detail += "宠";  // three bytes each
    auto line = quillet::diagnostic_line(time, "frame-load-error", long_detail, "a\nb");
    const std::string head = "2026-01-02T03:00:00+00:00\tframe-load-error\t";
    ASSERT_TRUE(line.starts_with(head));
    ASSERT_TRUE(line.ends_with("\ta b\n"));
    // Five bytes are dropped from the end: the tab, "a", the space, "b" and the newline that
    // follow the cut field.
    auto source = line.substr(head.size(), line.size() - head.size() - 5);
    EXPECT_EQ(source, long_detail.substr(0, quillet::kDiagnosticFieldMaxBytes / 3 * 3));
}

// The harness has no window, and SetUp points its local folder at the temporary root, so records
// land in root/local/logs.
struct LogFixture : ::testing::Test {
    TempDir temp;
    fs::path root = temp.path();
    fs::path log = root / "local" / "logs" / "pet-video-diagnostic.log";
    fs::path previous = root / "local" / "logs" / "pet-video-diagnostic.log.1";
    PetWindowHarness h{false};
    void SetUp() override { h.world->local = root / "local"; }
};

TEST_F(LogFixture, CreatesTheFoldersAndAppendsOneLinePerRecord) {
    ASSERT_TRUE(quillet::record_pet_video_diagnostic(*h.app, "playing-frames", "png", "idle"));
    // The real clock is used here, so the fraction may be absent or have 3, 6 or 9 digits. Each of
    // the other three fields must be free of tabs and newlines.
    const std::regex line(
        R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00\t[^\t\n]*\t[^\t\n]*\t[^\t\n]*\n)");
    auto first = read_file(log);
    EXPECT_TRUE(std::regex_match(first, line)) << first;
    EXPECT_TRUE(first.ends_with("\tplaying-frames\tpng\tidle\n"));

    ASSERT_TRUE(quillet::record_pet_video_diagnostic(*h.app, "frame-load-error", "x\ty", "1\n2"));
    auto both = read_file(log);
    // The second record is appended after the first, which is left byte for byte unchanged.
    ASSERT_TRUE(both.starts_with(first));
    auto second = both.substr(first.size());
    EXPECT_TRUE(std::regex_match(second, line)) << second;
    EXPECT_TRUE(second.ends_with("\tframe-load-error\tx y\t1 2\n"));
}

// There are four failures, and each returns an error instead of writing. An unset local folder
// gives "unknown path", a file where the folder belongs gives some text, and a directory at the
// log's name gives the system's "Is a directory".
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

    // A FIFO at the name is refused, never waited on (a reader is opened after 2 s to let a
    // waiting call go).
    fs::remove(log);
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    auto call = std::async(std::launch::async, [&] {
        return quillet::record_pet_video_diagnostic(*h.app, "a", "b", "c");
    });
    // If the call is still running after 2 s, it is blocked on the FIFO. Opening a non-blocking
    // reader lets it return, so get() cannot hang the test.
    bool prompt = call.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    int reader = prompt ? -1 : ::open(log.c_str(), O_RDONLY | O_NONBLOCK);
    auto fifo = call.get();
    if (reader >= 0) ::close(reader);
    EXPECT_TRUE(prompt);
    EXPECT_FALSE(fifo);
}

// The log starts 100 bytes under kDiagnosticsLogMaxBytes. A short record fits within that room,
// but one carrying 100 extra bytes cannot.
TEST_F(LogFixture, ALogARecordWouldTakePastItsBoundIsMovedAsideForANewOne) {
    fs::create_directories(log.parent_path());
    std::ofstream(previous) << "the oldest records\n";
    std::string earlier(quillet::kDiagnosticsLogMaxBytes - 100, 'a');
    earlier.back() = '\n';
    std::ofstream(log, std::ios::binary) << earlier;

    // A record that fits is appended.
    ASSERT_TRUE(quillet::record_pet_video_diagnostic(*h.app, "custom-ready", "s", "d"));
    auto kept = read_file(log);
    ASSERT_TRUE(kept.starts_with(earlier));
    EXPECT_TRUE(kept.ends_with("\tcustom-ready\ts\td\n"));
    EXPECT_EQ(read_file(previous), "the oldest records\n");

    // One that does not moves the file to ".1", in place of the older one, and begins anew.
    ASSERT_TRUE(quillet::record_pet_video_diagnostic(*h.app, "frame-load-error", "s",
                                                     std::string(100, 'x')));
    // The full file replaced the old ".1" whole, so the oldest records are gone.
    EXPECT_EQ(read_file(previous), kept);
    auto fresh = read_file(log);
    EXPECT_EQ(std::count(fresh.begin(), fresh.end(), '\n'), 1);
    EXPECT_TRUE(fresh.ends_with("\tframe-load-error\ts\t" + std::string(100, 'x') + "\n"));
    EXPECT_LE(fs::file_size(previous), quillet::kDiagnosticsLogMaxBytes);
}

// Four threads each append 400 lines of 37 to 39 bytes, about 60 KB in all against a 4096-byte
// bound, so the log is moved aside many times while the threads write.
TEST_F(LogFixture, WritersThatRaceKeepWholeLinesInOrderAndWholeFiles) {
    fs::create_directories(log.parent_path());
    constexpr std::size_t bound = 4096;
    constexpr int writers = 4, lines = 400;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&, w] {
            for (int i = 0; i < lines; ++i) {
                auto line = "writer " + std::to_string(w) + " line " + std::to_string(i) + " " +
                            std::string(20, 'p') + "\n";
                EXPECT_TRUE(quillet::append_diagnostic_line(log, line, bound));
            }
        });
    for (auto& t : threads) t.join();

    EXPECT_LE(fs::file_size(log), bound);
    EXPECT_LE(fs::file_size(previous), bound);
    // The older file is a whole generation, not a later one's first lines put in its place.
    EXPECT_GT(fs::file_size(previous), bound - 64);
    std::vector<int> last(writers, -1);
    const std::regex whole(R"(writer (\d) line (\d+) p{20})");
    // Reading ".1" first and then the log gives the lines in the order they were written. Each
    // line must be whole, and each writer's numbers must only rise; gaps are lines lost with older
    // generations.
    std::istringstream text(read_file(previous) + read_file(log));
    for (std::string line; std::getline(text, line);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
        int w = std::stoi(m[1]), i = std::stoi(m[2]);
        EXPECT_GT(i, last[w]) << line;
        last[w] = i;
    }
}

}  // namespace
