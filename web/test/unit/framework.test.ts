import { afterEach, describe, expect, it, vi } from "vitest";
import { convertFileSrc, errorText, invokeByName, listen, receive } from "../../src/framework/core";
import { getCurrentWindow, getVersion, openDialog } from "../../src/framework/window";
import { checkForUpdate } from "../../src/framework/updater";

describe("invokeByName", () => {
  it("passes name and arguments and resolves with the value", async () => {
    window.__quilletFakeAnswers!.greet = { value: { text: "hi" } };
    await expect(invokeByName("greet", { who: "cat" })).resolves.toEqual({ text: "hi" });
    expect(window.__quilletCalls).toEqual([{ cmd: "greet", args: { who: "cat" } }]);
  });

  it("rejects with the error text as a string", async () => {
    window.__quilletFakeAnswers!.fail = { error: "登录已过期" };
    await expect(invokeByName("fail")).rejects.toBe("登录已过期");
    window.__quilletFakeAnswers!.weird = { error: { code: 7 } };
    await expect(invokeByName("weird")).rejects.toBe('{"code":7}');
  });

  it("turns any failure into one text", () => {
    expect(
      ["登录已过期", new Error("disk gone"), { code: 7 }, [1, 2], 5, undefined].map((failure) => errorText(failure)),
    ).toEqual(["登录已过期", "disk gone", '{"code":7}', "[1,2]", "5", "undefined"]);
  });

  describe("through the webkit message handler", () => {
    afterEach(() => {
      delete window.webkit;
    });

    function useHandler(reply: (text: string) => unknown) {
      delete window.__quilletFakeTransport;
      const posted: string[] = [];
      window.webkit = {
        messageHandlers: {
          quillet: {
            postMessage: (text: string) => {
              posted.push(text);
              return reply(text);
            },
          },
        },
      };
      return posted;
    }

    it("posts {cmd, args} JSON and reads {ok, value} replies as objects or text", async () => {
      const posted = useHandler(() => Promise.resolve({ ok: true, value: "0.1.26" }));
      await expect(getVersion()).resolves.toBe("0.1.26");
      expect(JSON.parse(posted[0])).toEqual({ cmd: "app.version", args: {} });
      useHandler(() => Promise.resolve('{"ok":false,"value":"Command window.set_title not allowed by ACL"}'));
      await expect(getCurrentWindow().setTitle("x")).rejects.toBe("Command window.set_title not allowed by ACL");
    });

    it("rejects on a malformed reply or a failing handler", async () => {
      useHandler(() => Promise.resolve("not json"));
      await expect(invokeByName("x")).rejects.toBe("malformed reply to x");
      useHandler(() => Promise.reject(new Error("handler gone")));
      await expect(invokeByName("x")).rejects.toBe("handler gone");
    });

    it("rejects when there is no native bridge", async () => {
      delete window.__quilletFakeTransport;
      await expect(invokeByName("x")).rejects.toBe("native bridge unavailable");
    });
  });
});

describe("listen", () => {
  it("delivers payloads by event name until unlistened", () => {
    const got: unknown[] = [];
    const off = listen("pet-mode", (payload) => got.push(payload));
    const other = vi.fn();
    const offOther = listen("other", other);
    window.__quilletReceive!({ event: "pet-mode", payload: "walk" });
    receive('{"event":"pet-mode","payload":"idle"}');
    off();
    off();
    window.__quilletReceive!({ event: "pet-mode", payload: "late" });
    expect(got).toEqual(["walk", "idle"]);
    expect(other).not.toHaveBeenCalled();
    offOther();
  });

  it("keeps delivering when one handler throws, and ignores malformed messages", () => {
    const spy = vi.spyOn(console, "error").mockImplementation(() => {});
    const second = vi.fn();
    const offA = listen("e", () => {
      throw new Error("bad handler");
    });
    const offB = listen("e", second);
    receive({ event: "e", payload: 1 });
    receive("{oops");
    receive({ payload: 2 } as never);
    expect(second).toHaveBeenCalledTimes(1);
    offA();
    offB();
    spy.mockRestore();
  });
});

describe("built-in calls", () => {
  it("window operations map to their built-in commands", async () => {
    const win = getCurrentWindow();
    window.__quilletFakeAnswers!["window.scale_factor"] = { value: 1.5 };
    await expect(win.outerPosition()).resolves.toEqual({ x: 100, y: 200 });
    await expect(win.scaleFactor()).resolves.toBe(1.5);
    await win.setPosition(10.4, -3.6);
    await win.startDragging();
    await win.setFocus();
    const ended = vi.fn();
    const off = win.onDragEnded(ended);
    receive({ event: "fw:drag-ended", payload: null });
    off();
    expect(ended).toHaveBeenCalledTimes(1);
    expect(window.__quilletCalls!.slice(2)).toEqual([
      { cmd: "window.set_position", args: { x: 10, y: -4 } },
      { cmd: "window.start_dragging", args: {} },
      { cmd: "window.set_focus", args: {} },
    ]);
  });

  it("updater, dialog and asset addresses", async () => {
    await expect(checkForUpdate({ timeout: 10000 })).resolves.toBeNull();
    window.__quilletFakeAnswers!["updater.check"] = {
      value: { rid: 3, currentVersion: "0.1.26", version: "0.2.0", date: null, body: "notes" },
    };
    window.__quilletFakeAnswers!["updater.download"] = { value: 4 };
    window.__quilletFakeAnswers!["updater.install"] = { value: null };
    const update = await checkForUpdate();
    expect(update?.version).toBe("0.2.0");
    await update!.downloadAndInstall();
    window.__quilletFakeAnswers!["dialog.open"] = { value: ["/a.png", "/b.png"] };
    await expect(openDialog({ multiple: true })).resolves.toEqual(["/a.png", "/b.png"]);
    expect(window.__quilletCalls!.map((c) => c.cmd)).toEqual([
      "updater.check",
      "updater.check",
      "updater.download",
      "updater.install",
      "dialog.open",
    ]);
    expect(window.__quilletCalls![0].args).toEqual({ timeout: 10000 });
    expect(window.__quilletCalls![3].args).toEqual({ updateRid: 3, bytesRid: 4, restartAfterInstall: true });
    expect(convertFileSrc("/home/u/.local/share/app/pet-animations/a b/0001.png")).toBe(
      "asset://localhost/%2Fhome%2Fu%2F.local%2Fshare%2Fapp%2Fpet-animations%2Fa%20b%2F0001.png",
    );
  });
});
