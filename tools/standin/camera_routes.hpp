#pragma once
// The media service's camera routes of the stand-in: the user's cameras, their playback
// addresses, a snapshot picture per camera and a short live stream (VP8 in WebM, which the
// webview plays; its address stands where the service gives an HLS address).
//
// Cameras (ids are hexadecimal with hyphens, as the service gives them):
//   c0ffee00-0001 "客厅"          online; plays the stream
//   c0ffee00-0002 "阳台"          online; its stream address answers 404, so pages fall back
//                                 to its snapshot
//   c0ffee00-0003 "卧室 <猫窝>"   offline
#include "standin.hpp"

namespace quillet::standin {

void add_camera_routes(Standin& standin);

}  // namespace quillet::standin
