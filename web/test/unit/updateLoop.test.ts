import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { UPDATE_ACTIVITY_KEY, UPDATE_STATE_KEY } from "../../src/pageStorage";
import { createUpdateActivity } from "../../src/updateActivity";
import { UpdateLoop } from "../../src/update/updateLoop";

type Handler = (args: Record<string, unknown>) => unknown;

const T0 = 1_765_843_200_000;
let handlers: Record<string, Handler>;
let calls: { cmd: string; args: Record<string, unknown>; at: number }[];
let writes: { stage: string; version?: string; error?: string; at: string; t: number }[];
let stop: () => void;

const release = { rid: 5, currentVersion: "0.1.26", version: "0.2.0", date: null, body: "" };
const newerRelease: Record<string, Handler> = {
  "updater.check": () => release,
  "updater.download": () => 6,
  "updater.install": () => null,
  "process.restart": () => new Promise(() => {}),
};

function start(answers: Record<string, Handler>) {
  handlers = answers;
  stop = new UpdateLoop().start();
}
const count = (cmd: string) => calls.filter((c) => c.cmd === cmd).length;
const stages = () => writes.map((w) => w.stage);
const state = () => JSON.parse(localStorage.getItem(UPDATE_STATE_KEY)!);
const setOnline = (online: boolean) =>
  Object.defineProperty(navigator, "onLine", { configurable: true, get: () => online });

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T0);
  setOnline(true);
  calls = [];
  writes = [];
  window.__quilletFakeTransport = {
    async call(cmd, args) {
      calls.push({ cmd, args: args as Record<string, unknown>, at: Date.now() - T0 });
      const handler = handlers[cmd];
      if (!handler) throw `unknown command ${cmd}`;
      return handler(args as Record<string, unknown>);
    },
  };
  const setItem = Storage.prototype.setItem;
  vi.spyOn(Storage.prototype, "setItem").mockImplementation(function (this: Storage, key, value) {
    if (key === UPDATE_STATE_KEY) writes.push({ ...JSON.parse(value), t: Date.now() - T0 });
    setItem.call(this, key, value);
  });
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  stop();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("update loop", () => {
  it("checks once at start, stores up-to-date, and checks again only after the page is back online", async () => {
    start({ "updater.check": () => null });
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toEqual([{ cmd: "updater.check", args: { timeout: 10000 }, at: 0 }]);
    expect(Object.keys(state())).toEqual(["stage", "at"]);
    expect(state()).toEqual({ stage: "up-to-date", at: "2025-12-16T00:00:00.000Z" });

    await vi.advanceTimersByTimeAsync(3_600_000);
    expect(count("updater.check")).toBe(1);
    window.dispatchEvent(new Event("online"));
    await vi.advanceTimersByTimeAsync(1499);
    expect(count("updater.check")).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(count("updater.check")).toBe(2);
  });

  it("repeats a failing check every 300000 ms with the new error; online during the wait passes 1500 ms later", async () => {
    let error = "connection refused";
    start({
      "updater.check": () => {
        throw error;
      },
    });
    await vi.advanceTimersByTimeAsync(0);
    expect(state()).toMatchObject({ stage: "failed", error: "connection refused" });
    expect(Object.keys(state())).toEqual(["stage", "at", "error"]);
    expect(console.warn).toHaveBeenCalledWith("Desktop update check failed:", "connection refused");

    error = "timed out";
    await vi.advanceTimersByTimeAsync(299_999);
    expect(count("updater.check")).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(count("updater.check")).toBe(2);
    expect(state()).toMatchObject({ stage: "failed", error: "timed out" });

    await vi.advanceTimersByTimeAsync(10_000);
    window.dispatchEvent(new Event("online"));
    await vi.advanceTimersByTimeAsync(1500);
    expect(count("updater.check")).toBe(3);
  });

  it("offline: no check, another pass 300000 ms later; online during a pass changes nothing", async () => {
    setOnline(false);
    let answer!: (value: unknown) => void;
    start({ "updater.check": () => new Promise((resolve) => (answer = resolve)) });
    await vi.advanceTimersByTimeAsync(0);
    expect(count("updater.check")).toBe(0);
    expect(writes).toEqual([]);

    setOnline(true);
    await vi.advanceTimersByTimeAsync(300_000);
    expect(count("updater.check")).toBe(1);
    window.dispatchEvent(new Event("online"));
    await vi.advanceTimersByTimeAsync(600_000);
    expect(count("updater.check")).toBe(1);
    answer(null);
    await vi.advanceTimersByTimeAsync(0);
    expect(stages()).toEqual(["up-to-date"]);
  });

  it("downloads a newer release, waits for a 15000 ms quiet spell, installs and restarts", async () => {
    start(newerRelease);
    await vi.advanceTimersByTimeAsync(0);
    expect(calls[1]).toMatchObject({ cmd: "updater.download", args: { rid: 5, timeout: 120000 } });
    expect(stages()).toEqual(["downloading", "downloaded", "waiting-for-idle"]);
    expect(writes.every((w) => w.version === "0.2.0" && w.t === 0)).toBe(true);
    expect(Object.keys(state())).toEqual(["stage", "at", "version"]);

    await vi.advanceTimersByTimeAsync(14_999);
    expect(count("updater.install")).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(stages().at(-1)).toBe("installing");
    expect(calls.slice(2)).toEqual([
      { cmd: "updater.install", args: { updateRid: 5, bytesRid: 6, restartAfterInstall: true }, at: 15000 },
      { cmd: "process.restart", args: {}, at: 15000 },
    ]);
  });

  it.each([
    ["a window busy the whole time", 120_000, () => createUpdateActivity("desktop-chat").setBusy(true)],
    [
      "a chat answer during the quiet spell",
      27_000,
      () => {
        const chat = createUpdateActivity("desktop-chat");
        setTimeout(() => chat.setBusy(true), 5000);
        setTimeout(() => chat.setBusy(false), 10_000);
      },
    ],
    [
      "a window that died busy, stale 45000 ms after its last heartbeat",
      63_000,
      () => localStorage.setItem(UPDATE_ACTIVITY_KEY, JSON.stringify({ "desktop-chat": T0 })),
    ],
  ])("with %s, installs at %i ms", async (_what, installAt, arrange) => {
    arrange();
    start(newerRelease);
    await vi.advanceTimersByTimeAsync(200_000);
    expect(calls.find((c) => c.cmd === "updater.install")?.at).toBe(installAt);
  });

  it.each([
    ["download", "the update's signature is not valid: the signature does not match the file"],
    ["install", "cannot install the update in /opt/quillet: Permission denied"],
    ["restart", "cannot restart: No such file or directory"],
  ])("a failing %s stores failed with its text and passes again 300000 ms later", async (step, text) => {
    const command = { download: "updater.download", install: "updater.install", restart: "process.restart" }[step]!;
    start({
      ...newerRelease,
      [command]: () => {
        throw text;
      },
    });
    await vi.advanceTimersByTimeAsync(15_000);
    expect(state()).toMatchObject({ stage: "failed", error: text });
    await vi.advanceTimersByTimeAsync(300_000);
    expect(count("updater.check")).toBe(2);
  });
});
