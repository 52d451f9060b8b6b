/*
 * Implements the update steps. It fetches the release file over HTTPS from each configured address
 * in turn and parses its entry for this platform. It requires a strictly newer version whose
 * signature's trusted comment names that same version. It downloads the program within a size and
 * time limit and writes it durably over the program. Every step returns an error text rather than
 * throwing, and install repeats the version and signature checks instead of relying on the bytes
 * having come through download.
 */
#include "framework/updater.hpp"

#include <chrono>
#include <utility>

#include "base/ascii.hpp"
#include "base/file_writer.hpp"
#include "framework/minisign.hpp"
#include "framework/semantic_version.hpp"
#include "net/http_client.hpp"
#include "net/json_read.hpp"

namespace quillet::fw {

namespace {

// An absent or null value gives empty text and sets error only when required; a value of another
// type sets error even when optional. A later failure overwrites an earlier error and a success
// leaves it as it was, so callers check error once after several calls.
std::string text_field(const ojson& object, const char* key, bool required, std::string& error) {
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

// What an install was doing when writing the new program failed.
std::string install_step_text(base::WriteStep step) {
    switch (step) {
        case base::WriteStep::Create:
            return "cannot create a file there";
        case base::WriteStep::Mode:
            return "cannot make the new program executable";
        case base::WriteStep::Write:
            return "cannot write the new program";
        case base::WriteStep::Flush:
            return "cannot flush the new program";
        // Rename, and any value outside the listed cases, falls through to the text after the
        // switch.
        case base::WriteStep::Rename:
            break;
    }
    return "cannot put the new program in place";
}

// The name of an install's temporary file beside the program, before its six random letters.
std::string update_file_prefix(const std::filesystem::path& program) {
    // For "/opt/app/quillet" this is ".quillet.update-". install appends "XXXXXX", and
    // remove_update_leftovers matches the same prefix plus six characters.
    return "." + program.filename().string() + ".update-";
}

// Whether url is an absolute https:// address.
bool is_https_url(std::string_view url) {
    return url.size() > 8 && base::ascii_istarts_with(url, "https://");
}

struct FetchOptions {
    std::chrono::milliseconds timeout;
    std::size_t max_bytes;
    net::ClientReach reach;
    std::string user_agent;
    DownloadProgress progress;
};

// The whole body of a 200 answer to a GET of an https address, through the one HTTP client:
// redirects followed to https addresses only, the whole transfer within the time limit, the
// body within the size limit. Otherwise an error text that names the address.
Result<std::string> https_get(const std::string& url, const FetchOptions& options) {
    if (!is_https_url(url)) return fail("the address is not HTTPS: " + url);
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    // Any failure after the deadline has passed is reported as the time limit rather than with the
    // client's reason.
    auto failed = [&](const std::string& why) {
        if (std::chrono::steady_clock::now() >= deadline)
            return fail("fetching " + url + " took longer than " +
                        std::to_string(options.timeout.count()) + " ms");
        return fail("cannot fetch " + url + ": " + why);
    };
    auto too_large = [&] {
        return fail(url + " is larger than " + std::to_string(options.max_bytes) + " bytes");
    };
    net::ClientProfile profile{options.timeout, options.timeout, options.max_bytes,
                               net::kDefaultLineLimit, options.reach};
    auto client = net::build_http_client(profile);
    net::HttpRequest request;
    request.url = url;
    request.headers.emplace_back("User-Agent", options.user_agent);
    request.https_redirects = 5;
    request.total_limit = options.timeout;
    auto response = client.send(request);
    if (!response) return failed(response.error());
    if (response->status() != 200)
        return fail(url + " answered HTTP " + std::to_string(response->status()));
    auto announced = response->content_length();
    // A declared length over the limit is refused before any byte is read.
    if (announced && *announced > options.max_bytes) return too_large();
    std::string body;
    bool started = false;
    for (;;) {
        auto piece = response->read_chunk();
        if (!piece) return failed(piece.error());
        if (!*piece) break;
        // Written as a subtraction because body never exceeds max_bytes, so this cannot wrap,
        // while body.size() plus the piece could. With max_bytes 10 and 8 bytes held, a piece of 3
        // is refused.
        if ((*piece)->size() > options.max_bytes - body.size()) return too_large();
        // on_start runs once, before the first piece is added, with the declared length or none;
        // an empty body never calls it.
        if (!std::exchange(started, true) && options.progress.on_start)
            options.progress.on_start(announced);
        body += **piece;
        if (options.progress.on_piece) options.progress.on_piece((*piece)->size());
    }
    return body;
}

}  // namespace

void remove_update_leftovers(const std::filesystem::path& program) {
    namespace fs = std::filesystem;
    const std::string prefix = update_file_prefix(program);
    std::error_code ec;
    // Errors go into ec instead of being thrown; an error while opening or advancing ends the scan
    // and leaves the remaining entries in place.
    for (fs::directory_iterator it(program.parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
        std::string name = it->path().filename().string();
        std::error_code kind;
        // symlink_status does not follow links, so only regular files named exactly like an
        // install's temporary file are removed; a failed removal is ignored.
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
    // Read as every reply is: nesting bounded by net::kMaxJsonDepth.
    auto parsed = net::parse_json(text);
    if (!parsed || !parsed->is_object()) return fail("the release file is not a JSON object");
    const ojson& record = *parsed;
    std::string error;
    Release release;
    release.version = text_field(record, "version", true, error);
    release.notes = text_field(record, "notes", false, error);
    release.pub_date = text_field(record, "pub_date", false, error);
    if (!error.empty()) return fail(error);
    // The version is parsed here only to reject bad text; Updater::newer parses it again when
    // comparing.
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
    // signature is read only when url succeeded, so the error names the first missing field; the
    // platform is then appended to it.
    if (error.empty()) release.signature = text_field(*entry, "signature", true, error);
    if (!error.empty()) return fail(error + " for " + std::string(platform));
    return release;
}

Status Updater::newer(const Release& release) const {
    auto running = parse_semantic_version(current_version_);
    auto offered = parse_semantic_version(release.version);
    if (!running) return fail("the running version \"" + current_version_ + "\" is not valid");
    if (!offered) return fail("the release's version \"" + release.version + "\" is not valid");
    // The offered version must be strictly greater. With 0.1.26 running, 0.1.26 and 0.1.26-rc.1
    // are refused, and 0.2.0-rc.1 is accepted.
    if (compare_semantic_versions(*offered, *running) <= 0)
        return fail("version " + release.version + " is not newer than the running version " +
                    current_version_);
    return {};
}

namespace {

// The release file is not signed: the version it names must be the one the signature's
// trusted comment names, or an old signed build could be offered as a newer one.
Status signed_for_version(const minisign::Signature& signature, const Release& release) {
    // Exactly one version field must be present, so a comment naming several versions matches no
    // release.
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
    // Without bytes, only the trusted comment's signature is checked; with bytes, the whole
    // signature is checked, trusted comment included.
    auto status = bytes ? minisign::verify(*bytes, *signature, *key)
                        : minisign::verify_trusted_comment(*signature, *key);
    if (!status) return invalid(status.error());
    // This runs after the cryptographic check, so the version it compares comes from a comment
    // already shown to be signed by the key.
    return signed_for_version(*signature, release);
}

Result<std::optional<Release>> Updater::check(std::chrono::milliseconds timeout) const {
    if (config_.endpoints.empty()) return fail("no release address is configured");
    std::string last_error;
    for (const auto& endpoint : config_.endpoints) {
        // A non-HTTPS address, a failed fetch or an unreadable release file moves on to the next
        // address, keeping only the latest error for when all addresses fail.
        if (!is_https_url(endpoint)) {
            last_error = "the release address is not HTTPS: " + endpoint;
            continue;
        }
        auto text = https_get(
            endpoint, {timeout, kMaxReleaseFileBytes, config_.reach, config_.user_agent, {}});
        if (!text) {
            last_error = text.error();
            continue;
        }
        auto release = parse_release(*text, release_platform());
        if (!release) {
            last_error = release.error() + " (" + endpoint + ")";
            continue;
        }
        // Once a release file parses, its answer is final: a non-HTTPS program address or a bad
        // signature fails the check without trying later addresses.
        if (!is_https_url(release->url))
            return fail("the release's address is not HTTPS: " + release->url);
        // A release that is not newer means no update rather than an error: an empty optional
        // inside a success.
        if (!newer(*release)) return std::optional<Release>();
        // The signed version is read before the program is fetched.
        if (auto status = verified(*release, std::nullopt); !status) return fail(status.error());
        return std::optional<Release>(std::move(*release));
    }
    return fail(last_error);
}

Result<std::string> Updater::download(const Release& release, std::chrono::milliseconds timeout,
                                      const DownloadProgress& progress) const {
    // The program fetch gets the larger kMaxProgramBytes limit and the caller's progress
    // callbacks, where the release file fetch passes none.
    auto bytes = https_get(
        release.url, {timeout, kMaxProgramBytes, config_.reach, config_.user_agent, progress});
    if (!bytes) return fail(bytes.error());
    // The bytes are returned only after they match the signature.
    if (auto status = verified(release, *bytes); !status) return fail(status.error());
    return bytes;
}

Status Updater::install(const Release& release, std::string_view bytes,
                        const std::filesystem::path& program) const {
    if (auto status = newer(release); !status) return status;
    if (auto status = verified(release, bytes); !status) return status;
    auto folder = program.parent_path();
    auto cannot = [&](const std::string& what, const std::string& why) {
        return fail("cannot install the update in " + folder.string() + ": " + what + ": " + why);
    };
    base::WriteFileOptions executable;
    executable.mode = 0755;
    executable.exact_mode = true;
    // The six X's are the part replaced to form the temporary name. Together with the prefix, this
    // is the pattern remove_update_leftovers looks for.
    executable.temporary = update_file_prefix(program) + "XXXXXX";
    auto written = base::write_file_durably(program, bytes, executable);
    // The failing write step picks the first part of the message, and the writer's own text
    // follows it.
    if (!written) return cannot(install_step_text(written.error().step), written.error().text);
    return {};
}

}  // namespace quillet::fw
