// quillet-sign-release: signs a release file and prints the release record for it.
//
//   quillet-sign-release --key SECRET_KEY_FILE --file FILE --version V --url URL
//                        [--notes TEXT] [--date ISO] [--platform P] [--legacy]
//                        [--trusted-comment TEXT] [--signature-only]
//
// The secret key file is the unencrypted one that make-release-key writes; keep it outside
// the repository. The signature's trusted comment holds the time, the file name and the
// version (the updater refuses a release whose signature names another version than its
// record); --trusted-comment replaces it as given. The record goes to standard output (with
// --signature-only, the signature file's text instead). Publish FILE at URL and the record at
// the updater's release address.
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include "framework/updater.hpp"
#include "release_signing.hpp"

namespace {

int usage() {
    std::cerr << "usage: quillet-sign-release --key SECRET_KEY_FILE --file FILE --version V"
                 " --url URL [--notes TEXT] [--date ISO] [--platform P] [--legacy]"
                 " [--trusted-comment TEXT] [--signature-only]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quillet::release_key;
    std::map<std::string, std::string> values;
    bool legacy = false, signature_only = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--legacy") {
            legacy = true;
        } else if (arg == "--signature-only") {
            signature_only = true;
        } else if (arg.starts_with("--") && i + 1 < argc) {
            values[arg.substr(2)] = argv[++i];
        } else {
            return usage();
        }
    }
    for (const char* required : {"key", "file", "version"})
        if (!values.contains(required)) return usage();
    if (!signature_only && !values.contains("url")) return usage();

    auto key = read_secret_key(values["key"]);
    if (!key) {
        std::cerr << "quillet-sign-release: " << key.error() << "\n";
        return 1;
    }
    std::ifstream in(values["file"], std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        std::cerr << "quillet-sign-release: cannot read " << values["file"] << "\n";
        return 1;
    }
    std::time_t now = std::time(nullptr);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
    SignOptions options;
    options.prehashed = !legacy;
    options.trusted_comment =
        values.contains("trusted-comment")
            ? values["trusted-comment"]
            : release_trusted_comment(now,
                                      std::filesystem::path(values["file"]).filename().string(),
                                      values["version"]);
    std::string signature = sign(data, *key, options);
    if (signature_only) {
        std::cout << signature;
        return 0;
    }
    ReleaseInfo release{values["version"], values["notes"],
                        values.contains("date") ? values["date"] : std::string(date),
                        values.contains("platform") ? values["platform"]
                                                    : std::string(quillet::fw::release_platform()),
                        values["url"]};
    std::cout << release_json(release, signature);
    return 0;
}
