#pragma once
// The "app" scheme (the embedded pages, with their security policy) and the "asset" scheme
// (local files within the asset scope) of the program's web context.
#include <webkit2/webkit2.h>

#include <functional>

#include "framework/app_context.hpp"
#include "framework/paths.hpp"

namespace quillet::fw::gtk {

// Whether a request made by this view may be served (views of remote pages get nothing).
using ViewFilter = std::function<bool(WebKitWebView*)>;

// Registers both schemes on context, as secure and CORS-enabled. context_data and paths must
// outlive the web context.
void register_page_schemes(WebKitWebContext* context, const AppContext& context_data,
                           const PathService& paths, ViewFilter filter);

}  // namespace quillet::fw::gtk
