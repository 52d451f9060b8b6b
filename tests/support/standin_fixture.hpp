#pragma once
// Tests against the local stand-in over real loopback sockets: starts it (HTTP or TLS with a
// certificate made for the run), points the base address of the client profiles the test
// passes on at it, trusts its certificate in them and shortens their limits.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "net/client_profiles.hpp"
#include "net/http_client.hpp"
#include "standin.hpp"
#include "support/files.hpp"

namespace quillet::testing_support {

using namespace std::chrono_literals;

// The test certificates, made once per test binary.
inline const standin::TlsFiles& test_tls_files() {
    static TempDir dir;
    static standin::TlsFiles files = [] {
        auto made = standin::make_test_certificates(dir.path());
        if (!made) throw std::runtime_error(made.error());
        return *made;
    }();
    return files;
}

// A body that never ends: first, then fill bytes as fast as they are taken, so that no wait
// limit ever passes.
inline standin::Reply endless_reply(std::string first = "", char fill = ' ') {
    standin::Reply reply;
    auto next = std::make_shared<std::optional<std::string>>(std::move(first));
    reply.generator = [next, fill]() -> std::optional<std::string> {
        if (*next && !(*next)->empty()) return std::exchange(*next, std::nullopt);
        return std::string(65536, fill);
    };
    return reply;
}

class StandinTest : public ::testing::Test {
  protected:
    void SetUp() override { start_service(false); }

    void TearDown() override {
        if (service_) service_->stop();
    }

    // (Re)starts the stand-in; TLS makes it trusted through the profiles' extra CA bundle.
    void start_service(bool tls, standin::Standin::Options options = {}) {
        if (service_) service_->stop();
        if (tls) options.tls = test_tls_files();
        service_ = std::make_unique<standin::Standin>(options);
        auto started = service_->start();
        ASSERT_TRUE(started) << started.error();
        clients.ai_base_url = service_->base_url();
        clients.reach_through(reach());
        limits(2s, 2s);
    }

    // How the test's clients reach the stand-in: its test CA trusted when it speaks TLS.
    net::ClientReach reach() const {
        net::ClientReach reach;
        if (service_ && service_->base_url().starts_with("https:"))
            reach.extra_ca_file = test_tls_files().ca_cert;
        return reach;
    }

    // Shortens the waits of the account and chat profiles; their byte bounds stay the built-in
    // ones.
    void limits(std::chrono::milliseconds account, std::chrono::milliseconds chat) {
        const net::ClientProfiles built_in;
        clients.account = built_in.account;
        clients.account.connect_limit = 2s;
        clients.account.request_limit = account;
        clients.account.reach = reach();
        clients.chat = built_in.chat;
        clients.chat.connect_limit = 2s;
        clients.chat.request_limit = chat;
        clients.chat.reach = reach();
    }

    standin::Standin& service() { return *service_; }

    // The profiles the test's clients are built with.
    net::ClientProfiles clients;
    std::string base() const { return service_->base_url(); }

  private:
    std::unique_ptr<standin::Standin> service_;
};

}  // namespace quillet::testing_support
