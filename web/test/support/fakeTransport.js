// A fake of the native side for page tests. It answers commands from a table of
// {value} / {error} entries, records every call, and is installed as
// window.__quilletFakeTransport before the page scripts run (by Vitest's setup or by
// playwright's addInitScript, which serialises this function: keep it self-contained).
export function installFakeTransport(answers) {
  const defaults = {
    "app.version": { value: "0.1.26" },
    "app.name": { value: "Quillet" },
    "window.outer_position": { value: { x: 100, y: 200 } },
    "window.scale_factor": { value: 1 },
    "window.set_position": { value: null },
    "window.start_dragging": { value: null },
    "window.set_focus": { value: null },
    "window.set_title": { error: "Command window.set_title not allowed by ACL" },
    "updater.check": { value: null },
    current_window_dock: {
      value: { docked: false, application: "", edge: "", targetX: 0, targetY: 0 },
    },
    release_window_dock: { value: null },
    should_quiet_for_fullscreen: { value: false },
    set_always_on_top: { value: null },
    set_autostart: { value: null },
    resize_pet_window: { value: null },
    desktop_action: { value: null },
    record_pet_video_diagnostic: { value: null },
    // A signed-in user without pets, so the sign-in panel stays closed unless a test opens it.
    current_desktop_user: { value: { logged_in: true, uid: "u-1", nickname: "Mimi", avatar: "" } },
    list_pet_conversations: { value: [] },
    reconnect_event_service: { value: null },
  };
  const table = Object.assign({}, defaults, answers || {});
  const calls = [];
  window.__quilletCalls = calls;
  window.__quilletFakeAnswers = table;
  window.__quilletFakeTransport = {
    call(cmd, args) {
      calls.push({ cmd, args });
      const entry = window.__quilletFakeAnswers[cmd];
      if (!entry) return Promise.reject(`unknown command ${cmd}`);
      if ("error" in entry) return Promise.reject(entry.error);
      return Promise.resolve(entry.value);
    },
  };
  return calls;
}
