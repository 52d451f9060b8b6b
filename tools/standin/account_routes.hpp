#pragma once
// The stand-in's account routes: the QR sign-in sessions and the user profile.
//
//   POST /api/desktop-login/sessions                {"device_id", "device_name"?}
//   POST /api/desktop-login/sessions/{id}/exchange  {"poll_token", "device_id"}
//   GET  /api/user                                  with a bearer token
//
// A session answers "pending" until it is approved (Standin::approve_session, or at its first
// poll with approve_qr), then "authorized" with a new token once, then "consumed"; past its
// five minutes it is "expired". The profile answers 401 without an accepted token, and for a
// rejected one 401 or the envelope with status 110002.
#include "service_model.hpp"
#include "standin.hpp"

namespace quillet::standin {

void add_account_routes(Standin& standin, ServiceModel& model, bool approve_qr);

}  // namespace quillet::standin
