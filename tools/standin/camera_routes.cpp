/*
 * Serves a fixed list of three cameras. A signed-in JSON listing and a signed-in playback
 * description point at media addresses under /media/cameras/. The media routes need no token: they
 * serve an SVG snapshot drawn per request and a WebM stream embedded in the program. A counter
 * shared by all snapshot requests numbers each picture and moves its ball. An unknown camera id
 * answers 404 on every route.
 */
#include "camera_routes.hpp"

#include <atomic>
#include <chrono>
#include <ctime>

namespace quillet::standin {

// The live route sends all kCameraStream_size bytes as one body, whichever streaming camera asked.
extern const unsigned char kCameraStream[];
extern const std::size_t kCameraStream_size;

namespace {

// The online flag only appears in the listing. The streams flag decides whether live.webm answers
// 200 or 404, so a camera can be online yet have no stream.
struct Camera {
    const char* id;
    const char* name;
    bool online;
    bool streams;
};

constexpr Camera kCameras[] = {
    {"c0ffee00-0001", "客厅", true, true},
    {"c0ffee00-0002", "阳台", true, false},
    {"c0ffee00-0003", "卧室 <猫窝>", false, false},
};

// Linear search comparing ids exactly. It returns nullptr for an unknown id, which every route
// turns into a 404.
const Camera* find_camera(const std::string& id) {
    for (const Camera& camera : kCameras) {
        if (id == camera.id) return &camera;
    }
    return nullptr;
}

// Builds a host-relative path: camera c0ffee00-0001 and "snapshot.svg" give
// /media/cameras/c0ffee00-0001/snapshot.svg. The listing uses it as is, while playback prefixes
// own_base.
std::string media_path(const Camera& camera, const char* file) {
    return std::string("/media/cameras/") + camera.id + "/" + file;
}

// The address the caller reached this service by, so absolute addresses name the same host.
std::string own_base(const LoggedRequest& req) {
    auto host = req.header("Host");
    // Without a Host header the base is empty, and the playback addresses stay host-relative
    // paths.
    return host ? "https://" + *host : "";
}

// Every media reply carries Cache-Control: no-store, so a page that reloads a snapshot asks again
// and gets the next picture number.
Reply plain(int status, const std::string& body, const std::string& type) {
    Reply r;
    r.status = status;
    r.content_type = type;
    r.body = body;
    r.headers.emplace_back("Cache-Control", "no-store");
    return r;
}

// Escapes &, <, > and " so that a name containing angle brackets, like the third camera's, stays
// text inside the SVG. Every other byte, including each byte of multi-byte UTF-8, is copied
// unchanged.
std::string escape_xml(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// A picture of the camera's view: its name, the time and a ball that moves with every picture.
std::string snapshot_svg(const Camera& camera, long long serial) {
    std::time_t now = std::time(nullptr);
    char clock[16];
    // Local wall-clock time as HH:MM:SS; 16 bytes leave room for the eight characters and the
    // terminator.
    std::strftime(clock, sizeof clock, "%H:%M:%S", std::localtime(&now));
    // The ball's x runs from 60 to 579, stepping 37 per picture and wrapping modulo 520: serial 1
    // gives 97, serial 14 gives 578, serial 15 gives 60 + 555 % 520 = 95.
    int x = 60 + static_cast<int>((serial * 37) % 520);
    return "<svg xmlns='http://www.w3.org/2000/svg' width='640' height='360' viewBox='0 0 640 360'>"
           "<rect width='640' height='360' fill='#2e4a3a'/>"
           "<rect y='250' width='640' height='110' fill='#5b7f5e'/>"
           "<circle cx='" +
           std::to_string(x) +
           "' cy='230' r='22' fill='#f2b15a'/>"
           "<text x='24' y='44' font-family='sans-serif' font-size='26' fill='#edf3ef'>" +
           escape_xml(camera.name) +
           " · 快照</text>"
           "<text x='24' y='332' font-family='monospace' font-size='20' fill='#edf3ef'>" +
           clock + " #" + std::to_string(serial) + "</text></svg>";
}

}  // namespace

void add_camera_routes(Standin& standin) {
    // A request counts as signed in when token_user finds a user for its token. The lambdas
    // capture standin by reference, so it must outlive the routes.
    auto signed_in = [&standin](const LoggedRequest& req) {
        return standin.token_user(req).has_value();
    };
    auto unauthorized = [] { return json_reply(ojson{{"error", "unauthorized"}}, 401); };

    // Every camera is listed, offline ones included, each with its host-relative snapshot path.
    standin.add_route("GET /api/app/cameras", [=](const LoggedRequest& req, const RouteMatch&) {
        if (!signed_in(req)) return unauthorized();
        ojson cameras = ojson::array();
        for (const Camera& camera : kCameras) {
            cameras.push_back({{"camera_id", camera.id},
                               {"camera_name", camera.name},
                               {"online", camera.online},
                               {"snapshot_url", media_path(camera, "snapshot.svg")}});
        }
        return json_reply(cameras);
    });
    standin.add_route("GET /api/app/cameras/{id}/playback", [=](const LoggedRequest& req,
                                                                const RouteMatch& m) {
        if (!signed_in(req)) return unauthorized();
        // raw holds the id as it appeared in the path, so it is compared without decoding.
        const Camera* camera = find_camera(m.raw.at("id"));
        if (camera == nullptr) return json_reply(ojson{{"error", "no such camera"}}, 404);
        std::string base = own_base(req);
        return json_reply(ojson{{"fallback", {{"url", base + media_path(*camera, "live.webm")}}},
                                {"snapshot_url", base + media_path(*camera, "snapshot.svg")}});
    });

    // The media itself is fetched by the page's image and video elements, without a token.
    auto serial = std::make_shared<std::atomic<long long>>(0);
    // The counter is shared through a shared_ptr captured by value, so it outlives this function.
    // The increment is atomic, so concurrent snapshots get distinct numbers, starting at 1.
    standin.add_route("GET /media/cameras/{id}/snapshot.svg",
                      [serial](const LoggedRequest&, const RouteMatch& m) {
                          const Camera* camera = find_camera(m.raw.at("id"));
                          if (camera == nullptr) return plain(404, "", "text/plain");
                          return plain(200, snapshot_svg(*camera, ++*serial), "image/svg+xml");
                      });
    standin.add_route(
        "GET /media/cameras/{id}/live.webm", [](const LoggedRequest&, const RouteMatch& m) {
            const Camera* camera = find_camera(m.raw.at("id"));
            // An unknown id and a camera without a stream both answer 404 with an empty body. This
            // is what sends the second camera's page to its snapshot.
            if (camera == nullptr || !camera->streams) return plain(404, "", "text/plain");
            // The body is a copy of the whole embedded stream, sent with status 200 in one piece,
            // without byte ranges.
            return plain(
                200, std::string(reinterpret_cast<const char*>(kCameraStream), kCameraStream_size),
                "video/webm");
        });
}

}  // namespace quillet::standin
