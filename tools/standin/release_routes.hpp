#pragma once
// The media service's release downloads: the release file "/downloads/latest-linux.json" and
// the program it names under "/downloads/". Nothing is published at first (both answer 404).
// A release is published with publish_release, or by a stand-in run as a program through
//   POST /__standin/release {"key_file", "file", "version", "notes"?, "tamper"?,
//                            "trusted_comment"?}
// which signs the file with the secret key file and publishes it; "tamper" serves the file
// with one byte changed after signing, so its signature no longer matches; "trusted_comment"
// signs that comment in place of the release tool's (which names the version).
#include <optional>
#include <string>

#include "base/result.hpp"
#include "standin.hpp"

namespace quillet::standin {

inline constexpr const char* kReleaseFileRoute = "GET /downloads/latest-linux.json";
inline constexpr const char* kReleaseProgramRoute = "GET /downloads/{name}";

struct ReleaseRequest {
    std::string key_file;      // an unencrypted minisign secret key file
    std::string program_file;  // the new program
    std::string version;
    std::string notes;
    bool tamper = false;
    std::optional<std::string> trusted_comment;  // none: the release tool's, with the version
};

void add_release_routes(Standin& standin);

// Signs and publishes a release on a started stand-in.
Status publish_release(Standin& standin, const ReleaseRequest& request);

}  // namespace quillet::standin
