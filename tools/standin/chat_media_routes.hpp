#pragma once
// The stand-in's chat media: the upload route of the AI service, and the media service's
// evidence images, event videos and event-video page.
//
//   POST /api/upload/media        multipart part "pics"; answers {"url"} under /uploads/
//   GET  /uploads/{name}          an uploaded file, by byte ranges (byte_range_reply)
//   GET  /__standin/uploads       what was uploaded: field, name, type, size, SHA-256
//   GET  /media/images/{name}     a small PNG (avatar-user.png, avatar-pet.png, else the pet's)
//   GET  /media/videos/{name}     a short MP4, by byte ranges; "?bytes=N" pads it to N bytes
//                                 (benchmarks)
//   GET  /media/event-video/{id}  a page playing the video that tries to call a command
namespace quillet::standin {

class Standin;

void add_chat_media_routes(Standin& standin);

}  // namespace quillet::standin
