// quillet-standin: the local stand-in of the cloud services, as a program of its own.
//
//   quillet-standin [--host H] [--port P] [--tls-cert F --tls-key F | --tls-dir D]
//                   [--approve-qr] [--chat-gap-ms N] [--long-answer] [--animations DIR] [--quiet]
//                   [--tokens FILE]
//                   [--release-key SECRET_KEY_FILE --release-file F --release-version V]
//
// --chat-gap-ms N: the pieces of a chat answer come N ms apart; --long-answer: the chat answer
// is a long one of many pieces (with a gap, long enough to stop it halfway).
// --animations DIR: the per-action bundles DIR/<action>.zip (tools/art/make_custom_animation.py)
// become the custom animation of the demo pet.
// --tokens FILE: the tokens issued are kept in FILE and accepted by a later stand-in started
// with it, so a saved sign-in stays valid from one run to the next.
// With the release options it publishes F as release V, signed with the secret key, at
// /downloads/latest-linux.json (see release_routes.hpp).
//
// Prints "listening <base address>" (and, with --tls-dir, "ca-file <path>", "media-host <host>"
// and "connect-to <libcurl entries>") on standard output,
// logs every request to standard error (credentials hidden), and reads commands from standard
// input:
//   approve [session-id] [uid]   approve the latest (or the named) QR sign-in session
//   answer <text>|<text>|...     the pieces of the next chat answers, split at each "|"
//   evidence                     the next chat answers show an event video
//   quit
// Scripted replies and faults: POST /__standin/script, see standin.hpp.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "animation_routes.hpp"
#include "net/service_address.hpp"
#include "release_routes.hpp"
#include "standin.hpp"

namespace {

// A long answer in short pieces, for trying the stop button.
// clang-format off
const std::vector<std::string> kLongAnswer = {
    "让我想想……", "今天早上", "天刚亮，", "我先在窗台上", "晒了一会儿太阳，", "然后把你桌上的", "笔",
    "推到了地上，", "看着它", "滚到床底下。", "后来", "我去厨房", "转了一圈，", "闻到了", "煎蛋的味道，",
    "可惜", "没有人", "分给我。", "中午", "吃了一小碗", "猫粮，", "又喝了", "好多水，", "然后", "在沙发上",
    "打了个盹。", "下午", "我在沙发底下", "找到了", "一个瓶盖，", "拍来拍去", "玩了", "很久很久，",
    "直到它", "卡在了", "门缝里。", "傍晚的时候", "窗外飞过", "一只鸟，", "我盯着它", "看了", "好半天，",
    "尾巴", "一直在", "甩来甩去。", "天黑以后", "我听见", "楼道里", "有脚步声，", "还以为", "是你回来了，",
    "跑到门口", "等了", "一会儿，", "原来", "是邻居。", "现在", "我有点困了，", "想在你的", "键盘旁边",
    "睡一会儿，", "你别", "把我", "挪开哦。", "你今天", "过得怎么样？", "有没有", "想我？"};
// clang-format on

int usage() {
    std::cerr
        << "usage: quillet-standin [--host H] [--port P] [--tls-cert F --tls-key F | --tls-dir D]"
           " [--approve-qr] [--chat-gap-ms N] [--long-answer] [--animations DIR] [--quiet]"
           " [--tokens FILE] [--release-key SECRET_KEY_FILE --release-file F --release-version "
           "V]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quillet::standin;
    Standin::Options options;
    options.log = &std::cerr;
    std::string tls_cert, tls_key, tls_dir, animations;
    bool long_answer = false;
    ReleaseRequest release;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--host") {
            options.host = next();
        } else if (arg == "--port") {
            options.port = std::stoi(next());
        } else if (arg == "--tls-cert") {
            tls_cert = next();
        } else if (arg == "--tls-key") {
            tls_key = next();
        } else if (arg == "--tls-dir") {
            tls_dir = next();
        } else if (arg == "--approve-qr") {
            options.approve_qr = true;
        } else if (arg == "--chat-gap-ms") {
            options.chat_gap = std::chrono::milliseconds(std::stoi(next()));
        } else if (arg == "--long-answer") {
            long_answer = true;
        } else if (arg == "--animations") {
            animations = next();
        } else if (arg == "--release-key") {
            release.key_file = next();
        } else if (arg == "--release-file") {
            release.program_file = next();
        } else if (arg == "--release-version") {
            release.version = next();
        } else if (arg == "--tokens") {
            options.token_file = next();
        } else if (arg == "--quiet") {
            options.log = nullptr;
        } else {
            return usage();
        }
    }
    if (!tls_dir.empty()) {
        auto files = make_test_certificates(tls_dir);
        if (!files) {
            std::cerr << "quillet-standin: " << files.error() << "\n";
            return 1;
        }
        options.tls = *files;
        // With its own certificate the stand-in also plays the media service under the
        // configured host names (the certificate names them; QUILLET_CONNECT_TO leads there).
        options.media_base_url = builtin_media_base_url();
    } else if (!tls_cert.empty() || !tls_key.empty()) {
        if (tls_cert.empty() || tls_key.empty()) return usage();
        options.tls = TlsFiles{"", tls_cert, tls_key};
    }

    // SIGINT and SIGTERM end the program; they are taken by sigwait below.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    Standin standin(options);
    if (long_answer) standin.set_chat_answer(kLongAnswer);
    auto catalog = add_animation_routes(standin);
    if (!animations.empty()) {
        if (auto loaded = catalog->load_action_bundles(std::string(kDemoAnimationPet), animations);
            !loaded) {
            std::cerr << "quillet-standin: " << loaded.error() << "\n";
            return 1;
        }
    }
    if (auto started = standin.start(); !started) {
        std::cerr << "quillet-standin: " << started.error() << "\n";
        return 1;
    }
    if (!release.key_file.empty()) {
        if (release.program_file.empty() || release.version.empty()) return usage();
        if (auto published = publish_release(standin, release); !published) {
            std::cerr << "quillet-standin: " << published.error() << "\n";
            return 1;
        }
    }
    std::cout << "listening " << standin.base_url() << "\n";
    if (options.tls && !options.tls->ca_cert.empty()) {
        std::cout << "ca-file " << options.tls->ca_cert << "\n";
        std::string at = "::" + options.host + ":" + std::to_string(standin.port());
        std::cout << "media-host " << builtin_media_host() << "\n";
        std::cout << "connect-to " << quillet::net::builtin_ai_service_host() << at << ","
                  << builtin_media_host() << at << "," QUILLET_WEB_HOST << at << "\n";
    }
    standin.set_user("user-1", std::nullopt,
                     standin.media_base_url() + "/media/images/avatar-user.png");
    std::cout.flush();

    std::thread([&standin] {
        std::string line;
        while (std::getline(std::cin, line)) {
            std::istringstream words(line);
            std::string command;
            words >> command;
            if (command == "approve") {
                std::string id, uid = "user-1";
                words >> id >> uid;
                bool ok =
                    standin.approve_session(id == "-" ? "" : id, uid.empty() ? "user-1" : uid);
                std::cout << (ok ? "approved" : "no pending session") << std::endl;
            } else if (command == "answer") {
                std::string rest;
                std::getline(words >> std::ws, rest);
                std::vector<std::string> pieces;
                std::size_t pos = 0;
                while (pos <= rest.size()) {
                    auto bar = rest.find('|', pos);
                    pieces.push_back(rest.substr(pos, bar == std::string::npos ? bar : bar - pos));
                    if (bar == std::string::npos) break;
                    pos = bar + 1;
                }
                standin.set_chat_answer(pieces);
                std::cout << "answer set" << std::endl;
            } else if (command == "evidence") {
                std::string video = standin.media_base_url() + "/media/videos/evt-1.mp4";
                standin.set_chat_answer(
                    {"我找到了这段视频。"},
                    ojson{{"events",
                           ojson::array({ojson{{"eventId", "evt-1"}, {"videoUrl", video}}})}});
                std::cout << "evidence set" << std::endl;
            } else if (command == "quit") {
                kill(getpid(), SIGTERM);
                return;
            } else if (!command.empty()) {
                std::cout << "unknown command" << std::endl;
            }
        }
    }).detach();

    int received = 0;
    sigwait(&signals, &received);
    catalog->close_streams();
    standin.stop();
    return 0;
}
