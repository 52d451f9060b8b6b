// Busy tracker shared by the pages: a page-storage map from a window's busy name to its last
// heartbeat, which the update loop reads to wait for a quiet spell before installing.

import { UPDATE_ACTIVITY_KEY, readStored, writeStored } from "./pageStorage";

export const ACTIVITY_HEARTBEAT_MS = 15000;
export const ACTIVITY_STALE_MS = 45000;

type ActivityMap = Record<string, unknown>;

function readMap(): ActivityMap {
  const text = readStored(UPDATE_ACTIVITY_KEY);
  if (!text) return {};
  try {
    const value: unknown = JSON.parse(text);
    return value && typeof value === "object" && !Array.isArray(value) ? (value as ActivityMap) : {};
  } catch {
    return {};
  }
}

function writeMap(map: ActivityMap): void {
  // A failed write is made good by the next heartbeat.
  writeStored(UPDATE_ACTIVITY_KEY, JSON.stringify(map));
}

function mark(name: string, busy: boolean): void {
  const map = readMap();
  if (busy) map[name] = Date.now();
  else delete map[name];
  writeMap(map);
}

export interface UpdateActivity {
  setBusy(busy: unknown): void;
  dispose(): void;
}

export function createUpdateActivity(name: string): UpdateActivity {
  let busy = false;
  let heartbeat: ReturnType<typeof setInterval> | undefined;
  const stopHeartbeat = () => {
    if (heartbeat !== undefined) clearInterval(heartbeat);
    heartbeat = undefined;
  };
  mark(name, false);
  const handle: UpdateActivity = {
    setBusy(value) {
      const next = Boolean(value);
      if (next === busy) return;
      busy = next;
      stopHeartbeat();
      mark(name, next);
      if (next) {
        heartbeat = setInterval(() => {
          if (busy) mark(name, true);
        }, ACTIVITY_HEARTBEAT_MS);
      }
    },
    dispose() {
      stopHeartbeat();
      busy = false;
      mark(name, false);
      window.removeEventListener("pagehide", onUnload);
    },
  };
  const onUnload = () => handle.dispose();
  window.addEventListener("pagehide", onUnload);
  return handle;
}

/** True when some window's entry is fresh; stale or malformed entries are dropped. */
export function hasActiveUpdateActivity(): boolean {
  const map = readMap();
  const now = Date.now();
  let active = false;
  let dropped = false;
  for (const [name, value] of Object.entries(map)) {
    if (typeof value !== "number" || !Number.isFinite(value) || now - value > ACTIVITY_STALE_MS) {
      delete map[name];
      dropped = true;
    } else {
      active = true;
    }
  }
  if (dropped) writeMap(map);
  return active;
}
