#pragma once
// The tray icon: a StatusNotifier item (AppIndicator) where a host runs, else an X11 system
// tray icon. AppIndicator hosts handle mouse clicks themselves (every click opens the menu) and
// report no icon events, and show no tooltip; the X11 tray icon reports presses, releases and
// double clicks (no enter, move or leave) and shows the tooltip.
#include <filesystem>
#include <memory>

#include "framework/tray.hpp"

namespace quillet::fw::gtk {

class GtkTray {
  public:
    // icon_folder receives the icon image for the StatusNotifier host to read.
    static Result<std::unique_ptr<GtkTray>> create(TrayConfig config,
                                                   const std::filesystem::path& icon_folder);
    ~GtkTray();
    GtkTray(const GtkTray&) = delete;
    GtkTray& operator=(const GtkTray&) = delete;

    bool uses_status_notifier() const;

    struct Native;

  private:
    explicit GtkTray(std::unique_ptr<Native> native);
    std::unique_ptr<Native> native_;
};

// Whether a StatusNotifier host (org.kde.StatusNotifierWatcher) is on the session bus.
bool status_notifier_host_present();

}  // namespace quillet::fw::gtk
