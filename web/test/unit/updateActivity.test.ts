import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { UPDATE_ACTIVITY_KEY } from "../../src/pageStorage";
import { createUpdateActivity, hasActiveUpdateActivity } from "../../src/updateActivity";

const map = () => JSON.parse(localStorage.getItem(UPDATE_ACTIVITY_KEY) ?? "{}");

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_700_000_000_000);
});
afterEach(() => vi.useRealTimers());

describe("busy tracker", () => {
  it("clears a left-over entry, marks busy once with one heartbeat, and disposes", () => {
    localStorage.setItem(UPDATE_ACTIVITY_KEY, JSON.stringify({ "desktop-main": 1, "desktop-chat": Date.now() }));
    const handle = createUpdateActivity("desktop-main");
    expect(map()).toEqual({ "desktop-chat": Date.now() });
    handle.setBusy(true);
    handle.setBusy("yes");
    expect(vi.getTimerCount()).toBe(1);
    vi.advanceTimersByTime(15000);
    expect(map()["desktop-main"]).toBe(Date.now());
    handle.setBusy(0);
    expect(map()["desktop-main"]).toBeUndefined();
    expect(vi.getTimerCount()).toBe(0);
    handle.setBusy(true);
    handle.dispose();
    expect(map()["desktop-main"]).toBeUndefined();
    expect(vi.getTimerCount()).toBe(0);
  });

  it("counts fresh entries and drops stale or malformed ones", () => {
    const now = Date.now();
    localStorage.setItem(UPDATE_ACTIVITY_KEY, JSON.stringify({ a: now - 45001, b: "x", c: now - 45000 }));
    expect(hasActiveUpdateActivity()).toBe(true);
    expect(map()).toEqual({ c: now - 45000 });
    vi.advanceTimersByTime(1);
    expect(hasActiveUpdateActivity()).toBe(false);
    expect(map()).toEqual({});
  });

  it("reads unreadable storage as empty", () => {
    localStorage.setItem(UPDATE_ACTIVITY_KEY, "[not json");
    expect(hasActiveUpdateActivity()).toBe(false);
    createUpdateActivity("desktop-chat").setBusy(true);
    expect(Object.keys(map())).toEqual(["desktop-chat"]);
  });
});
