#pragma once
// Standard reason phrases and the texts that describe a failed HTTP status.
#include <string>
#include <string_view>

namespace quillet::net {

// The standard reason phrase of an HTTP status, or empty when the status has none.
std::string_view reason_phrase(int status);

// "503 Service Unavailable"; "499 <unknown status code>" for a status without a phrase.
std::string status_with_reason(int status);

// "HTTP status client error (404 Not Found) for url (http://host/path)" for 400..499,
// "HTTP status server error (...)" for 500..599.
std::string status_failure_text(int status, std::string_view url);

}  // namespace quillet::net
