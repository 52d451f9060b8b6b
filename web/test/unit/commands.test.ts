import { describe, expect, it } from "vitest";
import { invoke } from "../../src/framework/commands";

describe("invoke", () => {
  it("sends the command's name and arguments, and no arguments as an empty object", async () => {
    window.__quilletFakeAnswers!.throw_pet = { value: null };
    window.__quilletFakeAnswers!.current_window_dock = {
      value: { docked: false, application: "", edge: "", targetX: 0, targetY: 0 },
    };
    await invoke("throw_pet", { velocityX: 1.5, velocityY: -2 });
    const dock = await invoke("current_window_dock");
    expect(dock.docked).toBe(false);
    expect(window.__quilletCalls).toEqual([
      { cmd: "throw_pet", args: { velocityX: 1.5, velocityY: -2 } },
      { cmd: "current_window_dock", args: {} },
    ]);
  });

  it("rejects with the command's error text", async () => {
    window.__quilletFakeAnswers!.set_autostart = { error: "设置开机启动失败" };
    await expect(invoke("set_autostart", { enabled: true })).rejects.toBe("设置开机启动失败");
  });

  // Checked when the pages are type-checked: each line must fail to compile.
  it("refuses unknown commands, renamed or missing keys and misread results", () => {
    const never = (): void => {
      // @ts-expect-error a command the native table does not hold
      void invoke("Throw_pet", { velocityX: 1, velocityY: 1 });
      // @ts-expect-error a renamed key
      void invoke("throw_pet", { velocityx: 1, velocityY: 1 });
      // @ts-expect-error a missing key
      void invoke("resize_pet_window", { width: 300 });
      // @ts-expect-error a key of the wrong type
      void invoke("set_autostart", { enabled: "true" });
      // @ts-expect-error arguments the command does not take
      void invoke("current_desktop_user", { uid: "u" });
      void invoke("should_quiet_for_fullscreen").then((quiet) => {
        // @ts-expect-error the answer is a flag, not a text
        quiet.length;
      });
    };
    expect(typeof never).toBe("function");
  });
});
