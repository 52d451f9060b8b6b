#include "framework/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "framework/https_get.hpp"
#include "framework/minisign.hpp"
#include "framework/semantic_version.hpp"

namespace quillet::fw {

namespace {

std::string text_field(const nlohmann::json& object, const char* key, bool required,
                       std::string& error) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        if (required) error = std::string("the release file has no \"") + key + "\"";
        return {};
    }
    if (!it->is_string()) {
        error = std::string("the release file's \"") + key + "\" is not a text";
        return {};
    }
    return it->get<std::string>();
}

std::string system_error(int code) { return std::strerror(code); }

// Closes the descriptor and removes the temporary file unless it was renamed.
struct TemporaryFile {
    std::string path;
    int fd = -1;
    bool kept = false;
    ~TemporaryFile() {
        if (fd >= 0) ::close(fd);
        if (!kept && !path.empty()) ::unlink(path.c_str());
    }
};

// The name of an install's temporary file beside the program, before its six random letters.
std::string update_file_prefix(const std::filesystem::path& program) {
    return "." + program.filename().string() + ".update-";
}

}  // namespace

void remove_update_leftovers(const std::filesystem::path& program) {
    namespace fs = std::filesystem;
    const std::string prefix = update_file_prefix(program);
    std::error_code ec;
    for (fs::directory_iterator it(program.parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
        std::string name = it->path().filename().string();
        std::error_code kind;
        if (name.size() == prefix.size() + 6 && name.starts_with(prefix) &&
            it->symlink_status(kind).type() == fs::file_type::regular) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
}

std::string_view release_platform() {
#if defined(__aarch64__)
    return "linux-aarch64";
#else
    return "linux-x86_64";
#endif
}

Result<Release> parse_release(std::string_view text, std::string_view platform) {
    auto record = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (record.is_discarded() || !record.is_object())
        return fail("the release file is not a JSON object");
    std::string error;
    Release release;
    release.version = text_field(record, "version", true, error);
    release.notes = text_field(record, "notes", false, error);
    release.pub_date = text_field(record, "pub_date", false, error);
    if (!error.empty()) return fail(error);
    if (!parse_semantic_version(release.version))
        return fail("the release file's version \"" + release.version +
                    "\" is not a semantic version");
    auto platforms = record.find("platforms");
    if (platforms == record.end() || !platforms->is_object())
        return fail("the release file has no \"platforms\"");
    auto entry = platforms->find(std::string(platform));
    if (entry == platforms->end() || !entry->is_object())
        return fail("the release file offers nothing for " + std::string(platform));
    release.url = text_field(*entry, "url", true, error);
    if (error.empty()) release.signature = text_field(*entry, "signature", true, error);
    if (!error.empty()) return fail(error + " for " + std::string(platform));
    return release;
}

Status Updater::newer(const Release& release) const {
    auto running = parse_semantic_version(current_version_);
    auto offered = parse_semantic_version(release.version);
    if (!running) return fail("the running version \"" + current_version_ + "\" is not valid");
    if (!offered) return fail("the release's version \"" + release.version + "\" is not valid");
    if (compare_semantic_versions(*offered, *running) <= 0)
        return fail("version " + release.version + " is not newer than the running version " +
                    current_version_);
    return {};
}

namespace {

// The release file is not signed: the version it names must be the one the signature's
// trusted comment names, or an old signed build could be offered as a newer one.
Status signed_for_version(const minisign::Signature& signature, const Release& release) {
    auto versions = minisign::trusted_comment_values(signature.trusted_comment, "version");
    if (versions.empty()) return fail("the update's signature names no version");
    if (versions.size() > 1) return fail("the update's signature names more than one version");
    if (versions.front() != release.version)
        return fail("the update's signature is for version " + versions.front() +
                    ", not for the offered version " + release.version);
    return {};
}

}  // namespace

// The signature and key of a release; with bytes, the bytes are checked as well.
Status Updater::verified(const Release& release, std::optional<std::string_view> bytes) const {
    auto invalid = [](const std::string& error) {
        return fail("the update's signature is not valid: " + error);
    };
    auto key = minisign::decode_public_key(config_.pubkey);
    if (!key) return invalid(key.error());
    auto signature = minisign::decode_signature(release.signature);
    if (!signature) return invalid(signature.error());
    auto status = bytes ? minisign::verify(*bytes, *signature, *key)
                        : minisign::verify_trusted_comment(*signature, *key);
    if (!status) return invalid(status.error());
    return signed_for_version(*signature, release);
}

Result<std::optional<Release>> Updater::check(std::chrono::milliseconds timeout) const {
    if (config_.endpoints.empty()) return fail("no release address is configured");
    std::string last_error;
    for (const auto& endpoint : config_.endpoints) {
        if (!is_https_url(endpoint)) {
            last_error = "the release address is not HTTPS: " + endpoint;
            continue;
        }
        HttpsGetOptions options;
        options.timeout = timeout;
        options.max_bytes = kMaxReleaseFileBytes;
        options.extra_ca_file = config_.extra_ca_file;
        auto text = https_get(endpoint, options);
        if (!text) {
            last_error = text.error();
            continue;
        }
        auto release = parse_release(*text, release_platform());
        if (!release) {
            last_error = release.error() + " (" + endpoint + ")";
            continue;
        }
        if (!is_https_url(release->url))
            return fail("the release's address is not HTTPS: " + release->url);
        if (!newer(*release)) return std::optional<Release>();
        // The signed version is read before the program is fetched.
        if (auto status = verified(*release, std::nullopt); !status) return fail(status.error());
        return std::optional<Release>(std::move(*release));
    }
    return fail(last_error);
}

Result<std::string> Updater::download(const Release& release, std::chrono::milliseconds timeout,
                                      const DownloadProgress& progress) const {
    HttpsGetOptions options;
    options.timeout = timeout;
    options.max_bytes = kMaxProgramBytes;
    options.extra_ca_file = config_.extra_ca_file;
    options.on_start = progress.on_start;
    options.on_piece = progress.on_piece;
    auto bytes = https_get(release.url, options);
    if (!bytes) return fail(bytes.error());
    if (auto status = verified(release, *bytes); !status) return fail(status.error());
    return bytes;
}

Status Updater::install(const Release& release, std::string_view bytes,
                        const std::filesystem::path& program) const {
    if (auto status = newer(release); !status) return status;
    if (auto status = verified(release, bytes); !status) return status;
    auto folder = program.parent_path();
    auto cannot = [&](const std::string& what, int code) {
        return fail("cannot install the update in " + folder.string() + ": " + what + ": " +
                    system_error(code));
    };
    TemporaryFile temp;
    std::string pattern = (folder / (update_file_prefix(program) + "XXXXXX")).string();
    temp.fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (temp.fd < 0) return cannot("cannot create a file there", errno);
    temp.path = pattern;
    for (size_t written = 0; written < bytes.size();) {
        ssize_t n = ::write(temp.fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return cannot("cannot write the new program", errno);
        written += static_cast<size_t>(n);
    }
    if (::fchmod(temp.fd, 0755) != 0)
        return cannot("cannot make the new program executable", errno);
    if (::fsync(temp.fd) != 0) return cannot("cannot flush the new program", errno);
    int fd = std::exchange(temp.fd, -1);
    if (::close(fd) != 0) return cannot("cannot flush the new program", errno);
    if (::rename(temp.path.c_str(), program.c_str()) != 0)
        return cannot("cannot put the new program in place", errno);
    temp.kept = true;
    // The rename itself survives a crash once the folder is flushed.
    if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace quillet::fw
