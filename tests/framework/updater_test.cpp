// The updater's built-in commands as the pet window calls them, against the stand-in over TLS:
// a newer signed release is checked, downloaded and installed over the program file; every
// failing pass leaves the program file as it was.
#include "framework/updater.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "framework/app.hpp"
#include "framework/memory/memory_backend.hpp"
#include "framework/release_keys.hpp"
#include "framework/semantic_version.hpp"
#include "release_routes.hpp"
#include "support/standin_fixture.hpp"

namespace quillet {
namespace {

using testing_support::other_key;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::test_key;
using testing_support::test_tls_files;
using testing_support::write_file;

// Every test starts from this program file, and every failing case checks that the file still
// reads exactly this, byte for byte.
const std::string kOldProgram = "#!/bin/sh\necho old program\n";
// This is padded with 300000 '#' bytes. The download test adds up the chunkLength of every
// Progress message and expects this exact size.
const std::string kNewProgram = "#!/bin/sh\necho new program\n" + std::string(300000, '#') + "\n";

// Each test gets a fresh TLS service, a temporary folder that holds only the program file, and an
// app whose updater reads the service's release file. Members are destroyed in reverse order, so
// temp_ outlives the app and the service that use it.
class Updater : public ::testing::Test {
  protected:
    // The service has to be running before start_app, because the endpoint is built from its
    // base_url. The file release.bin has to exist before any publish() signs it.
    void SetUp() override {
        standin::Standin::Options options;
        options.tls = test_tls_files();
        service_ = std::make_unique<standin::Standin>(options);
        ASSERT_TRUE(service_->start());
        std::filesystem::create_directory(folder());
        write_file(program(), kOldProgram);
        // The mode is set to 0755 so that the install test can check the new program keeps the
        // same permission bits.
        std::filesystem::permissions(program(), std::filesystem::perms(0755));
        // publish() signs this file and serves it as the new program. Its bytes are kNewProgram,
        // which is what a successful install must leave in place.
        write_file(temp_.path() / "release.bin", kNewProgram);
        start_app(service_->base_url() + "/downloads/latest-linux.json");
    }

    // Builds a new MemoryApp each time it is called. This drops update handles and restores
    // program_path, so the failure-case loop calls it after each case. updater.windows lists only
    // "main", so calls from "pet-chat" are refused even though both windows are granted the
    // commands.
    void start_app(const std::string& endpoint) {
        fw::AppContext ctx;
        ctx.product_name = "Quillet";
        ctx.version = "0.1.26";
        ctx.windows = {fw::memory::hidden_window("main", "index.html"),
                       fw::memory::hidden_window("pet-chat", "chat.html")};
        ctx.permission_windows = {"main", "pet-chat"};
        ctx.granted_builtins = {"updater.check", "updater.download", "updater.install",
                                "updater.download_and_install", "resource.close"};
        ctx.updater.endpoints = {endpoint};
        // Only releases signed with the secret that belongs to test_key() pass. Releases signed
        // with other_key() fail with "another key".
        ctx.updater.pubkey = test_key().public_key_base64;
        ctx.updater.windows = {"main"};
        // Adds the service's test CA so the updater can reach it over TLS.
        ctx.updater.reach.extra_ca_file = test_tls_files().ca_cert;
        memory_ = std::make_unique<fw::memory::MemoryApp>(std::move(ctx));
        // Points installs at the program in the temporary folder. The folder-taken case changes
        // this, and the next start_app puts it back.
        memory_->world->program_path = program();
    }

    // Makes the service offer release.bin as the given version, signed with key. The "bad
    // signature" case sets tamper. When trusted_comment is given, it replaces the comment the
    // signature carries.
    void publish(const std::string& version, bool tamper = false,
                 const testing_support::ReleaseKey& key = test_key(),
                 std::optional<std::string> trusted_comment = std::nullopt) {
        auto published =
            standin::publish_release(*service_, {key.file, (temp_.path() / "release.bin").string(),
                                                 version, "", tamper, std::move(trusted_comment)});
        ASSERT_TRUE(published) << published.error();
    }
    // A release file naming version, whose program is signed with the trusted comment.
    void publish_signed_as(const std::string& version, const std::string& trusted_comment) {
        publish(version, false, test_key(), trusted_comment);
    }

    // Runs a built-in command as the page of window label would. When ok is false, value holds the
    // error text rather than a result.
    fw::memory::PageAnswer call(const std::string& name, const ojson& args = ojson::object(),
                                const std::string& label = "main") {
        return fw::memory::call_from_page(*memory_->app, *memory_->backend, label, name, args);
    }

    // One whole pass as the update loop makes it; the first failure's text, or "" when the
    // program was installed, or "up-to-date".
    std::string pass() {
        // The rid that check returns identifies the found update. Download takes it, and install
        // takes it again together with the download's own handle.
        auto found = call("updater.check", {{"timeout", 10000}});
        if (!found.ok) return found.value.get<std::string>();
        // When check finds no newer release, it succeeds with a null value, so this case is
        // reported apart from the error texts.
        if (found.value.is_null()) return "up-to-date";
        auto bytes = call("updater.download", {{"rid", found.value["rid"]}, {"timeout", 120000}});
        if (!bytes.ok) return bytes.value.get<std::string>();
        auto installed = call("updater.install", {{"updateRid", found.value["rid"]},
                                                  {"bytesRid", bytes.value},
                                                  {"restartAfterInstall", true}});
        return installed.ok ? "" : installed.value.get<std::string>();
    }

    // The folder holds only the program file. Tests count its entries and expect exactly 1, which
    // shows no temporary install file was left beside it.
    std::filesystem::path folder() const { return temp_.path() / "program"; }
    std::filesystem::path program() const { return folder() / "quillet"; }

    TempDir temp_;
    std::unique_ptr<standin::Standin> service_;
    std::unique_ptr<fw::memory::MemoryApp> memory_;
};

TEST_F(Updater, InstallsANewerSignedReleaseOverTheProgram) {
    publish("0.2.0");
    auto found = call("updater.check", {{"timeout", 10000}});
    ASSERT_TRUE(found.ok) << found.value;
    EXPECT_EQ(found.value["version"], "0.2.0");
    EXPECT_EQ(found.value["currentVersion"], "0.1.26");

    auto bytes = call("updater.download",
                      {{"rid", found.value["rid"]}, {"timeout", 120000}, {"onEvent", 7}});
    ASSERT_TRUE(bytes.ok) << bytes.value;
    // Downloading only holds the bytes in memory behind a handle. The program file changes only at
    // install.
    EXPECT_EQ(read_file(program()), kOldProgram) << "written before the install";
    // Channel messages are queued, and pump delivers them to the window before they are read back.
    memory_->backend->pump();
    std::vector<ojson> messages;
    for (const auto& [event, payload] : fw::memory::events_received(*memory_->world, "main"))
        if (event == "fw:channel" && payload["id"] == 7) messages.push_back(payload["message"]);
    // At least Started, one Progress and Finished.
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages.front(),
              (ojson{{"event", "Started"}, {"data", {{"contentLength", kNewProgram.size()}}}}));
    EXPECT_EQ(messages.back(), (ojson{{"event", "Finished"}}));
    uint64_t pieces = 0;
    for (const auto& m : messages)
        if (m["event"] == "Progress") pieces += m["data"]["chunkLength"].get<uint64_t>();
    EXPECT_EQ(pieces, kNewProgram.size());

    auto installed = call("updater.install", {{"updateRid", found.value["rid"]},
                                              {"bytesRid", bytes.value},
                                              {"restartAfterInstall", true}});
    ASSERT_TRUE(installed.ok) << installed.value;
    EXPECT_EQ(read_file(program()), kNewProgram);
    // The new file has to keep the old program's 0755 mode, or it would no longer be executable.
    EXPECT_EQ(std::filesystem::status(program()).permissions(), std::filesystem::perms(0755));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder()), {}), 1)
        << "a temporary file was left beside the program";
}

// Each case arranges one fault, runs a whole pass, and expects the error text to contain the
// case's substring. After each case, the scripts are cleared and the app is rebuilt, so no
// published release or handle carries over to the next case.
TEST_F(Updater, AFailingPassLeavesTheProgramAsItWas) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string error;
    } cases[] = {
        {"nothing published", [] {}, "answered HTTP 404"},
        {"bad signature", [&] { publish("0.2.0", true); }, "signature is not valid"},
        {"signed with another key", [&] { publish("0.2.0", false, other_key()); }, "another key"},
        // The release file is not signed; the version the signature names is.
        {"an old signed build offered as newer",
         [&] {
             // The signed comment names 0.1.9 while the release file offers 0.2.0. The check
             // compares the version inside the signature with the offered one.
             publish_signed_as("0.2.0", release_key::release_trusted_comment(
                                            1765843200, "quillet-0.1.9", "0.1.9"));
         },
         "signature is for version 0.1.9, not for the offered version 0.2.0"},
        {"a signature that names no version",
         [&] { publish_signed_as("0.2.0", "timestamp:1765843200\tfile:quillet-0.2.0"); },
         "signature names no version"},
        {"a signature that names two versions",
         [&] { publish_signed_as("0.2.0", "version:0.2.0\tversion:0.1.9"); },
         "more than one version"},
        {"a signature for a pre-release of the offered version",
         [&] { publish_signed_as("0.2.0", "timestamp:1\tversion:0.2.0-rc.1"); },
         "signature is for version 0.2.0-rc.1"},
        {"the same version", [&] { publish("0.1.26"); }, "up-to-date"},
        {"an older version", [&] { publish("0.1.9"); }, "up-to-date"},
        {"a pre-release of the running version", [&] { publish("0.1.26-rc.1"); }, "up-to-date"},
        {"a program address over plain HTTP",
         [&] {
             // The release file is scripted by hand so the program url is plain http. The updater
             // refuses it with "not HTTPS".
             service_->script(
                 standin::kReleaseFileRoute,
                 standin::json_reply(
                     {{"version", "0.2.0"},
                      {"platforms",
                       {{"linux-x86_64",
                         {{"url", "http://127.0.0.1/quillet"}, {"signature", "x"}}}}}}));
         },
         "not HTTPS"},
        {"a release address over plain HTTP",
         [&] { start_app("http://127.0.0.1:" + std::to_string(service_->port()) + "/x.json"); },
         "not HTTPS"},
        {"no entry for this platform",
         [&] {
             // The platforms object is present but empty, so this platform has no entry to
             // download.
             service_->script(
                 standin::kReleaseFileRoute,
                 standin::json_reply({{"version", "0.2.0"}, {"platforms", ojson::object()}}));
         },
         "offers nothing for linux-x86_64"},
        {"a release file that is not JSON",
         [&] {
             // A reply that is not JSON, used to reach the parse error.
             standin::Reply reply;
             reply.body = "<html>";
             service_->script(standin::kReleaseFileRoute, reply);
         },
         "not a JSON object"},
        {"the program's place is taken by a folder",
         [&] {
             // A valid release is published, but the install target is a directory, so putting the
             // new file in place fails. The real program file is not touched.
             publish("0.2.0");
             memory_->world->program_path = temp_.path() / "program" / "taken";
             std::filesystem::create_directory(temp_.path() / "program" / "taken");
         },
         "cannot put the new program in place"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        std::string outcome = pass();
        // The test only looks for a substring, because the updater's messages carry context around
        // the key phrase.
        EXPECT_NE(outcome.find(c.error), std::string::npos) << outcome;
        EXPECT_EQ(read_file(program()), kOldProgram);
        std::error_code ignored;
        // The error_code overload keeps this from throwing in the cases where "taken" was never
        // made.
        std::filesystem::remove(folder() / "taken", ignored);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder()), {}), 1)
            << "a temporary file was left beside the program";
        // Removes every route an arrange step scripted. start_app then restores the normal
        // endpoint and program_path for the next case.
        service_->clear_scripts();
        start_app(service_->base_url() + "/downloads/latest-linux.json");
    }
}

// Each step checks the signed version again: a program downloaded for one release is not
// installed for another.
TEST_F(Updater, TheInstallChecksTheSignedVersionAgain) {
    // Calls the Updater directly, with no app or service. This lets one release record carry a
    // signature for a different version than its own.
    fw::UpdaterConfig config;
    config.pubkey = test_key().public_key_base64;
    fw::Updater updater(config, "0.1.26");
    // Signs kNewProgram with the test key, with a trusted comment naming version, and
    // base64-encodes it the way a release file carries it.
    auto signed_as = [&](const std::string& version) {
        release_key::SignOptions options;
        options.trusted_comment = release_key::release_trusted_comment(1, "quillet", version);
        return fw::minisign::base64_encode(
            release_key::sign(kNewProgram, test_key().secret, options));
    };
    // The record offers 0.3.0, but its signature names 0.2.0. Install has to refuse, even though
    // the bytes and the key are both genuine.
    fw::Release release{"0.3.0", "", "", "https://127.0.0.1/quillet", signed_as("0.2.0")};
    auto refused = updater.install(release, kNewProgram, program());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("signature is for version 0.2.0"), std::string::npos)
        << refused.error();
    EXPECT_EQ(read_file(program()), kOldProgram);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder()), {}), 1);

    // The same bytes re-signed for 0.3.0 install. This shows the only thing that failed before was
    // the version check.
    release.signature = signed_as("0.3.0");
    ASSERT_TRUE(updater.install(release, kNewProgram, program()));
    EXPECT_EQ(read_file(program()), kNewProgram);
}

// What an install cut short left beside the program goes at the next start; nothing else does.
TEST_F(Updater, TheNextStartRemovesTheTemporaryFilesOfAnInstallCutShort) {
    // The two removed names are ".quillet.update-" plus exactly six characters. The kept names
    // differ by suffix length (3 or 7), by a missing leading dot, by another product name, or by
    // not matching at all.
    const std::vector<std::string> leftovers{".quillet.update-a1B2c3", ".quillet.update-XXXXXX"};
    const std::vector<std::string> kept{".quillet.update-abc", ".quillet.update-abcdefg",
                                        "quillet.update-abcdef", ".other.update-abcdef",
                                        "notes.txt"};
    for (const auto& name : leftovers) write_file(folder() / name, "partial program");
    for (const auto& name : kept) write_file(folder() / name, "kept");
    // A directory that matches the six-character pattern is kept, so only regular files are
    // removed.
    std::filesystem::create_directory(folder() / ".quillet.update-folder");

    fw::AppContext ctx;
    ctx.product_name = "Quillet";
    ctx.version = "0.1.26";
    // No windows are created and the setup hook exits at once. Any cleanup seen afterwards must
    // therefore have happened during startup, before setup.
    fw::memory::MemoryApp started(std::move(ctx), /*create_windows=*/false);
    started.world->program_path = program();
    started.app->set_setup_hook([](fw::App& app) -> Status {
        app.exit(0);
        return {};
    });
    ASSERT_EQ(started.app->run(), 0);

    for (const auto& name : leftovers) EXPECT_FALSE(std::filesystem::exists(folder() / name));
    for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(folder() / name)) << name;
    EXPECT_TRUE(std::filesystem::is_directory(folder() / ".quillet.update-folder"));
    EXPECT_EQ(read_file(program()), kOldProgram);
}

TEST_F(Updater, AFolderThatCannotBeWrittenFailsTheInstall) {
    // The superuser can write into a 0555 folder, so the install would not fail.
    if (::geteuid() == 0) GTEST_SKIP() << "folder permissions do not bind the superuser";
    publish("0.2.0");
    // Without write permission on the folder, no temporary file can be made beside the program.
    std::filesystem::permissions(folder(), std::filesystem::perms(0555));
    std::string outcome = pass();
    // Write permission is restored before the expectations run, so TempDir can still delete the
    // folder.
    std::filesystem::permissions(folder(), std::filesystem::perms(0755));
    EXPECT_NE(outcome.find("cannot install the update in " + folder().string()), std::string::npos)
        << outcome;
    EXPECT_EQ(read_file(program()), kOldProgram);
}

TEST_F(Updater, OnlyThePetWindowMayUseItAndHandlesMustMatch) {
    publish("0.2.0");
    auto refused = call("updater.check", ojson::object(), "pet-chat");
    EXPECT_FALSE(refused.ok);
    // The updater's window list includes only "main", so "pet-chat" is refused by the ACL text.
    EXPECT_EQ(refused.value, "Command updater.check not allowed by ACL");

    auto found = call("updater.check");
    ASSERT_TRUE(found.ok) << found.value;
    // 999 is a handle that was never issued. Install reports the missing download before anything
    // else.
    auto wrong = call("updater.install", {{"updateRid", found.value["rid"]}, {"bytesRid", 999}});
    EXPECT_EQ(wrong.value, "no downloaded program for this update");
    EXPECT_EQ(call("updater.download", {{"rid", 999}}).value, "no such update");
    // Closing the update handle makes the same rid unknown to download.
    EXPECT_TRUE(call("resource.close", {{"rid", found.value["rid"]}}).ok);
    EXPECT_EQ(call("updater.download", {{"rid", found.value["rid"]}}).value, "no such update");
}

TEST_F(Updater, TheCheckEndsAtItsTimeLimit) {
    standin::Reply hang;
    // The service holds back the response head, so only the 300 ms limit can end the check.
    hang.hang_head = true;
    service_->script(standin::kReleaseFileRoute, hang);
    auto started = std::chrono::steady_clock::now();
    auto found = call("updater.check", {{"timeout", 300}});
    // Frees the held request so the service is not left waiting.
    service_->release_hangs();
    EXPECT_FALSE(found.ok);
    EXPECT_NE(found.value.get<std::string>().find("took longer than 300 ms"), std::string::npos)
        << found.value;
    // A bound well above 300 ms that still shows the limit applied.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

// Adjacent pairs are compared both ways. For example, alpha < alpha.1 because fewer fields sort
// first, alpha.1 < alpha.beta because a numeric field sorts before text, beta.2 < beta.11 because
// numbers compare by value, and rc.1 < 0.1.26 because a pre-release sorts before its release.
TEST(SemanticVersion, PrecedenceOrder) {
    // Each version sorts before the next; build metadata does not count.
    const char* ordered[] = {
        "0.1.9",         "0.1.26-alpha",   "0.1.26-alpha.1", "0.1.26-alpha.beta",
        "0.1.26-beta.2", "0.1.26-beta.11", "0.1.26-rc.1",    "0.1.26",
        "0.2.0",         "1.0.0"};
    for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
        auto a = *fw::parse_semantic_version(ordered[i]);
        auto b = *fw::parse_semantic_version(ordered[i + 1]);
        EXPECT_TRUE(fw::compare_semantic_versions(a, b) < 0)
            << ordered[i] << " < " << ordered[i + 1];
        EXPECT_TRUE(fw::compare_semantic_versions(b, a) > 0)
            << ordered[i + 1] << " > " << ordered[i];
    }
    // "+build.7" is build metadata, so it compares equal to the plain version.
    EXPECT_TRUE(fw::compare_semantic_versions(*fw::parse_semantic_version("0.2.0+build.7"),
                                              *fw::parse_semantic_version("0.2.0")) == 0);
}

}  // namespace
}  // namespace quillet
