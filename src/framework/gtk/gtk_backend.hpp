#pragma once
// The desktop backend: GTK 3 windows hosting WebKitGTK views, on X11.
#include <memory>

#include "framework/backend.hpp"

namespace quillet::fw::gtk {

// Opens the display and prepares the toolkit. Recognises and removes "--automation" (lets
// WebKitWebDriver control the views) from argv. Writes a clear message to standard error and
// ends the process with exit code 101 when there is no display or no EGL driver.
std::unique_ptr<Backend> create_backend(int& argc, char**& argv);

}  // namespace quillet::fw::gtk
