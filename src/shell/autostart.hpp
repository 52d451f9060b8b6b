#pragma once
// The set_autostart command: starts or stops starting the running program at sign-in. The
// platform keeps the registration (an XDG autostart entry on Linux, a value under the per-user
// Run key on Windows); the backend writes it (fw::Backend::set_autostart).
#include "base/result.hpp"
#include "framework/app.hpp"

namespace quillet {

inline constexpr const char* kAutostartFailed = "设置开机启动失败";

// The platform's refusal gives kAutostartFailed; a registration that could not be asked for
// gives the system's text.
Status set_autostart(fw::App& app, bool enabled);

}  // namespace quillet
