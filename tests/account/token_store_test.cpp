/*
 * Tests the on-disk login record, a compact JSON object holding a token and a device id.
 * accept_login_token, ensure_device_id and save_local_auth write it into the folder given to an
 * AuthState, and restore_local_auth reads it back into the state's token and device-id slots. Each
 * test points a fresh AuthState at its own temporary folder in SetUp and acts on it. It then
 * checks the file's bytes and permissions, or what a second AuthState restored from that folder
 * holds. Unreadable records stay on disk untouched, while a token that fails the device match is
 * dropped together with its file. Later tests cover concurrent callers, broken slots and a bounded
 * wait on a restore that is still running.
 */
#include "account/token_store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "net/text.hpp"
#include "support/standin_fixture.hpp"

namespace account = quillet::account;
namespace net = quillet::net;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quillet::ojson;
using quillet::testing_support::read_file;
using quillet::testing_support::TempDir;
using quillet::testing_support::write_file;

namespace {

// Builds a three-part dot-separated token whose middle part is the unpadded base64url of a claims
// object naming the device and platform. The outer parts are fixed filler. For example,
// token_for("d1", "windows") is "h." followed by the encoding of
// {"device_id":"d1","platform":"windows"} and then ".s".
std::string token_for(const std::string& device, const std::string& platform) {
    return "h." +
           net::encode_base64url_nopad(R"({"device_id":")" + device + R"(","platform":")" +
                                       platform + "\"}") +
           ".s";
}

// Same framing as token_for, but with any claims text, so cases can use duplicate keys, nulls or
// missing fields.
std::string claims_token(const std::string& claims_json) {
    return "h." + net::encode_base64url_nopad(claims_json) + ".s";
}

// Keeps only the permission bits, so a regular file with mode 0100600 answers 0600. If stat fails,
// st stays zeroed and the answer is 0.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

// SetUp does not create the folder, so a test can check that a restore with no record leaves it
// absent.
class TokenStore : public ::testing::Test {
  protected:
    TempDir temp;
    fs::path folder = temp.path() / "app.quillet.pet";
    fs::path file = folder / "desktop-auth.json";
    account::AuthState auth;

    // Only records where the state reads and writes; nothing touches the disk until a test
    // restores, ensures or accepts.
    void SetUp() override { account::set_auth_storage_dir(auth, folder); }

    // A fresh state that restores from the same folder, as a restart would.
    account::AuthState restarted() {
        // The fresh state shares nothing in memory with auth, so whatever it holds afterwards came
        // from the file.
        account::AuthState fresh;
        account::set_auth_storage_dir(fresh, folder);
        account::restore_local_auth(fresh);
        return fresh;
    }
};

}  // namespace

// With no file, both slots stay empty and the restore must not create the folder.
TEST_F(TokenStore, NoFileMeansSignedOutAndNothingWritten) {
    account::restore_local_auth(auth);
    EXPECT_FALSE(account::current_token(auth));
    EXPECT_FALSE(auth.device_id().read());
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(TokenStore, AcceptedTokenIsSavedPrivatelyAndRestoredAfterARestart) {
    // The first call makes a random version-4 UUID: hex groups of 8-4-4-4-12, the third group
    // starting with 4 and the fourth with 8, 9, a or b. It saves the UUID at once beside an empty
    // token.
    auto device = account::ensure_device_id(auth);
    ASSERT_TRUE(device) << device.error();
    EXPECT_TRUE(std::regex_match(
        *device,
        std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    // The record is written compactly with token before device_id, so the test can compare the
    // bytes exactly.
    EXPECT_EQ(read_file(file), R"({"token":"","device_id":")" + *device + "\"}");

    std::string token = token_for(*device, "Windows");  // platform is compared lower-cased
    ASSERT_TRUE(account::accept_login_token(auth, token));
    EXPECT_EQ(read_file(file), R"({"token":")" + token + R"(","device_id":")" + *device + "\"}");
    // The file is readable only by its owner and the folder only by its owner, and no ".writing"
    // sibling remains after the save.
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_FALSE(fs::exists(folder / "desktop-auth.json.writing"));

    // A restart restores both the token and the device id exactly as saved.
    auto fresh = restarted();
    EXPECT_EQ(account::current_token(fresh), token);
    EXPECT_EQ(fresh.device_id().read(), *device);
}

// An empty token reads as signed out but keeps the device id. ensure_device_id then answers that
// id without writing, so the file's modification time is unchanged.
TEST_F(TokenStore, AStoredEmptyTokenKeepsTheDeviceIdAndTheFile) {
    write_file(file, R"({"token":"","device_id":"dev-1"})");
    auto before = fs::last_write_time(file);
    auto fresh = restarted();
    EXPECT_FALSE(account::current_token(fresh));
    EXPECT_EQ(account::ensure_device_id(fresh), std::string("dev-1"));
    EXPECT_EQ(fs::last_write_time(file), before);  // nothing written
}

TEST_F(TokenStore, UnreadableFilesLeaveBothSlotsEmptyAndStayOnDisk) {
    // Each record fails differently: no device_id, a null device_id, a duplicate key, text after
    // the object, an array, and text that is not JSON. Every one leaves both slots empty, and the
    // file stays in place.
    for (const char* bytes : {R"({"token":"t"})", R"({"token":"t","device_id":null})",
                              R"({"token":"t","device_id":"d","token":"u"})",
                              R"({"token":"t","device_id":"d"} x)", R"(["t","d"])", "not json"}) {
        write_file(file, bytes);
        auto fresh = restarted();
        EXPECT_FALSE(account::current_token(fresh)) << bytes;
        EXPECT_FALSE(fresh.device_id().read()) << bytes;
        EXPECT_TRUE(fs::exists(file)) << bytes;
    }
    // A good record padded past the file's bound is not read at all.
    write_file(file, R"({"token":"","device_id":"d"})" + std::string(1024 * 1024, ' '));
    auto padded = restarted();
    EXPECT_FALSE(padded.device_id().read());
    EXPECT_TRUE(fs::exists(file));
}

// A FIFO sits where the record belongs. Opening a FIFO for reading waits for a writer, so the
// restore must refuse any path that is not a regular file instead of opening it.
TEST_F(TokenStore, AnythingButARegularFileIsUnreadableAndNeverBlocks) {
    fs::create_directories(folder);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    // Runs the restore on its own thread so a hang shows up as a 5 s timeout instead of stopping
    // the test run.
    auto fresh = std::async(std::launch::async, [this] { return restarted(); });
    if (fresh.wait_for(5s) != std::future_status::ready) {
        // Let the blocked open go on so that the test can end.
        int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
        fresh.wait();
        FAIL() << "restoring from a FIFO blocked";
    }
    auto restored = fresh.get();
    EXPECT_FALSE(account::current_token(restored));
    EXPECT_FALSE(restored.device_id().read());
    // symlink_status checks the FIFO itself without opening it.
    EXPECT_TRUE(fs::exists(fs::symlink_status(file))) << "the FIFO is left alone";
}

// The cases show that a stored token is kept only if its claims decode and hold exactly one
// device_id and a string platform. The platform is lower-cased but not trimmed, so " windows"
// fails. The claim must equal the stored id after that id is trimmed. A stored id that trims to
// nothing, such as U+3000 alone, matches no token.
TEST_F(TokenStore, RestoreKeepsOnlyTokensThatNameThisDevice) {
    struct Case {
        std::string token;
        std::string device;
        bool kept;
    };
    // Adds "==" padding to the base64url claims part; padded claims are refused.
    std::string padded =
        "h." + net::encode_base64url_nopad(R"({"device_id":"d1","platform":"windows"})") + "==.s";
    for (const Case& c : {
             Case{token_for("d1", "windows"), "d1", true},
             Case{token_for("d1", "WINDOWS"), "d1", true},
             Case{token_for("d1", "windows"), "d1 ", true},  // the stored id is trimmed here
             Case{token_for("d1", " windows"), "d1", false},
             Case{token_for("d1", "macos"), "d1", false},
             Case{token_for("d2", "windows"), "d1", false},
             Case{token_for("d1", "windows"), "", false},
             Case{padded, "d1", false},
             Case{"no-dots-at-all", "d1", false},
             Case{claims_token(R"({"platform":"windows"})"), "d1", false},
             Case{claims_token(R"({"device_id":"d1","platform":null})"), "d1", false},
             Case{claims_token(R"({"device_id":"d1","device_id":"d1","platform":"windows"})"), "d1",
                  false},
             Case{claims_token(R"({"device_id":"\u3000","platform":"windows"})"), "\u3000", false},
         }) {
        // dump_compact escapes ids that hold spaces or U+3000 correctly.
        write_file(file, net::dump_compact(ojson{{"token", c.token}, {"device_id", c.device}}));
        auto fresh = restarted();
        EXPECT_EQ(account::current_token(fresh).has_value(), c.kept)
            << c.token << " / " << c.device;
        // A dropped token also removes the file, and the device id is not kept in memory either.
        EXPECT_EQ(fs::exists(file), c.kept) << c.token;
        if (!c.kept) {
            EXPECT_FALSE(fresh.device_id().read());
        }
    }
}

// Unlike restore, accept compares the stored id untrimmed. With "d1 " on disk, a token for "d1" is
// refused with the mismatch error and nothing is stored, while a token for "d1 " is accepted.
TEST_F(TokenStore, AcceptComparesTheDeviceIdExactly) {
    write_file(file, R"({"token":"","device_id":"d1 "})");
    auth = restarted();
    EXPECT_EQ(account::accept_login_token(auth, token_for("d1", "windows")),
              quillet::Status(quillet::fail("登录令牌与本机设备不匹配，请重新扫码")));
    EXPECT_FALSE(account::current_token(auth));
    EXPECT_TRUE(account::accept_login_token(auth, token_for("d1 ", "windows")));
}

// The storage folder is placed below a regular file, so the save cannot create it.
// accept_login_token reports that error, yet the token stays usable in memory for the rest of the
// run.
TEST_F(TokenStore, AcceptedTokenStaysForTheRunWhenSavingFails) {
    ASSERT_TRUE(account::ensure_device_id(auth));
    auto device = *auth.device_id().read();
    write_file(temp.path() / "plain-file", "x");
    account::set_auth_storage_dir(auth, temp.path() / "plain-file" / "sub");
    auto accepted = account::accept_login_token(auth, token_for(device, "windows"));
    ASSERT_FALSE(accepted);
    EXPECT_FALSE(accepted.error().empty());
    EXPECT_EQ(account::current_token(auth), token_for(device, "windows"));
}

// A state that was never given a folder cannot save and reports the not-ready text.
// ensure_device_id still makes an id and keeps it in memory even though its save failed. A folder
// set explicitly to an empty path gives a different error.
TEST_F(TokenStore, SavingNeedsAStorageFolder) {
    account::AuthState bare;
    EXPECT_EQ(account::save_local_auth(bare), quillet::Status(quillet::fail("认证存储目录未就绪")));
    EXPECT_EQ(account::ensure_device_id(bare).error(), "认证存储目录未就绪");
    EXPECT_TRUE(bare.device_id().read());  // kept: the next call returns it without saving
    account::set_auth_storage_dir(bare, "");
    EXPECT_EQ(account::save_local_auth(bare), quillet::Status(quillet::fail("认证存储目录无效")));
}

// A device id of only spaces counts as none. ensure_device_id makes a new 36-character UUID and
// writes it to the file.
TEST_F(TokenStore, ABlankDeviceIdIsReplaced) {
    write_file(file, R"({"token":"","device_id":"   "})");
    auth = restarted();
    auto device = account::ensure_device_id(auth);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->size(), 36u);
    EXPECT_NE(read_file(file).find(*device), std::string::npos);
}

// Eight threads call ensure_device_id at once and must all get the same id, so it is created only
// once. Then eight concurrent saves must all succeed, leaving one complete record and no temporary
// file behind.
TEST_F(TokenStore, CallsAtTheSameTimeShareOneDeviceIdAndEverySaveSucceeds) {
    // The sign-in commands run on pool threads: a session start and a poll may both be the
    // first to need the id.
    std::vector<std::thread> threads;
    // Each slot starts as a failure, so a thread that never ran fails the assertion below.
    std::vector<quillet::Result<std::string>> ids(8, quillet::fail("not run"));
    for (std::size_t i = 0; i < ids.size(); ++i)
        threads.emplace_back([&, i] { ids[i] = account::ensure_device_id(auth); });
    for (auto& t : threads) t.join();
    for (const auto& id : ids) {
        ASSERT_TRUE(id) << id.error();
        EXPECT_EQ(*id, *ids[0]);
    }
    threads.clear();
    std::vector<quillet::Status> saves(8);
    for (std::size_t i = 0; i < saves.size(); ++i)
        threads.emplace_back([&, i] { saves[i] = account::save_local_auth(auth); });
    for (auto& t : threads) t.join();
    for (const auto& saved : saves) EXPECT_TRUE(saved) << saved.error();
    EXPECT_EQ(read_file(file), R"({"token":"","device_id":")" + *ids[0] + "\"}");
    EXPECT_FALSE(fs::exists(folder / "desktop-auth.json.writing"));
}

TEST_F(TokenStore, ForgetClearsOnlyTheTokenThatWasRejected) {
    ASSERT_TRUE(account::ensure_device_id(auth));
    std::string token = token_for(*auth.device_id().read(), "windows");
    ASSERT_TRUE(account::accept_login_token(auth, token));
    // other differs only in its last character: ".s" becomes ".t".
    std::string other = token;
    other.back() = 't';
    // forget_login_if_current acts only on an exact match. A mismatch answers false and keeps the
    // file. A match answers true, clears the token, deletes the file and keeps the device id.
    // Repeating the match answers false because nothing is stored any more.
    EXPECT_EQ(account::forget_login_if_current(auth, other), false);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(account::forget_login_if_current(auth, token), true);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(account::current_token(auth));
    EXPECT_TRUE(auth.device_id().read());
    EXPECT_EQ(account::forget_login_if_current(auth, token), false);
}

TEST_F(TokenStore, LogoutDeletesTheFileAndMayRunTwice) {
    ASSERT_TRUE(account::ensure_device_id(auth));
    ASSERT_TRUE(account::accept_login_token(auth, token_for(*auth.device_id().read(), "windows")));
    // A copy of AuthState shares its slots with auth, so logging out through the shared pointer
    // clears auth's token as well.
    auto shared = std::make_shared<account::AuthState>(auth);  // copies share the slots
    // Both logouts succeed; the second finds no token and no file to remove.
    EXPECT_TRUE(account::logout_desktop(shared));
    EXPECT_TRUE(account::logout_desktop(shared));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(account::current_token(auth));
    EXPECT_TRUE(auth.device_id().read());
}

TEST_F(TokenStore, ASlotBrokenByAFailedWriterReadsAsEmptyAndRefusesChanges) {
    ASSERT_TRUE(account::ensure_device_id(auth));
    std::string token = token_for(*auth.device_id().read(), "windows");
    ASSERT_TRUE(account::accept_login_token(auth, token));
    // A writer callback that throws leaves the token slot broken. From then on, reads of the slot
    // answer empty and every change fails with the lock error.
    EXPECT_THROW(auth.token().write([](std::optional<std::string>&) {
        throw std::runtime_error("holder failed");
    }),
                 std::runtime_error);
    EXPECT_FALSE(account::current_token(auth));
    EXPECT_EQ(account::accept_login_token(auth, token).error(), "login state lock failed");
    EXPECT_EQ(account::forget_login_if_current(auth, token).error(), "login state lock failed");
    auto shared = std::make_shared<account::AuthState>(auth);
    EXPECT_EQ(account::logout_desktop(shared).error(), "login state lock failed");
    // logout_desktop removed the file before it tried the broken lock.
    EXPECT_FALSE(fs::exists(file));  // deleted before the lock was tried

    // Saving still works and writes the broken token slot as an empty token.
    ASSERT_TRUE(account::save_local_auth(auth));
    EXPECT_TRUE(read_file(file).starts_with(R"({"token":"",)"));

    // Once the device-id slot is broken as well, ensure_device_id fails, and saving writes an
    // empty device_id.
    auth.device_id().mark_broken();
    EXPECT_EQ(account::ensure_device_id(auth).error(), "device state lock failed");
    ASSERT_TRUE(account::save_local_auth(auth));
    EXPECT_EQ(read_file(file), R"({"token":"","device_id":""})");

    // With the storage-dir slot broken, no record path can be formed, so saving reports the
    // not-ready text.
    auth.storage_dir().mark_broken();
    EXPECT_FALSE(account::local_auth_path(auth));
    EXPECT_EQ(account::save_local_auth(auth).error(), "认证存储目录未就绪");
}

// The restore fills each slot on its own, so a broken token slot does not stop the device id from
// being restored.
TEST_F(TokenStore, RestoreIntoBrokenSlotsStoresWhatItCan) {
    write_file(file, R"({"token":"","device_id":"d9"})");
    account::AuthState fresh;
    account::set_auth_storage_dir(fresh, folder);
    fresh.token().mark_broken();
    account::restore_local_auth(fresh);
    EXPECT_EQ(fresh.device_id().read(), "d9");
}

// After mark_restore_started, current_token waits until restore_local_auth finishes. Here the
// worker restores 150 ms later, and the main thread's read still sees the token.
TEST_F(TokenStore, ReadersWaitForARunningRestoreButNotLongerThanItsBound) {
    write_file(
        file, net::dump_compact(ojson{{"token", token_for("d1", "windows")}, {"device_id", "d1"}}));
    account::AuthState fresh;
    account::set_auth_storage_dir(fresh, folder);
    fresh.mark_restore_started();
    // The worker captures a copy; copies share slots, so its restore is what the main thread's
    // read waits for.
    std::thread worker([fresh] {
        std::this_thread::sleep_for(150ms);
        account::restore_local_auth(fresh);
    });
    EXPECT_EQ(account::current_token(fresh), token_for("d1", "windows"));
    worker.join();

    // This restore is marked as started but never runs, and the limit is 200 ms. The first read
    // waits about that long, with 10 ms of slack for timers, then answers empty. The spent bound
    // makes the second read return at once.
    account::AuthState stuck;
    stuck.set_restore_wait_limit(200ms);
    stuck.mark_restore_started();
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(account::current_token(stuck));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 190ms);
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(account::current_token(stuck));  // the bound is spent: no second wait
    EXPECT_LT(std::chrono::steady_clock::now() - start, 50ms);
}
