// The pet window's record of the current pet's custom animation, built from the native cache's
// answer, and the map from what the pet shows to which custom action plays it.
import type { InstalledAnimation } from "../../framework/commands";
import { convertFileSrc } from "../../framework/core";

export interface ActiveCustomAnimation {
  petIdentityId: string;
  version: string;
  jobId: string;
  /** Action name to an address text: a frame action value or a plain address. */
  actions: Record<string, string>;
  frameActions: Record<string, string>;
}

export interface FrameActionSpec {
  /** Everything before the final "#frames=" part: the identity of the action's frames. */
  root: string;
  count: number;
  /** Announced rate; playback always runs at 24 frames a second. */
  fps: number;
}

const FRAMES_MARK = "#frames=";
const FRAME_ACTION = /^(.*)#frames=(\d+)&fps=(\d+)$/s;

function convertValue(value: string, keepRemote: boolean): string {
  const mark = value.indexOf(FRAMES_MARK);
  if (mark >= 0) return convertFileSrc(value.slice(0, mark)) + value.slice(mark);
  if (keepRemote && (value.startsWith("http://") || value.startsWith("https://"))) return value;
  return convertFileSrc(value);
}

function convertEntries(entries: unknown, keepRemote: boolean): Record<string, string> {
  const out: Record<string, string> = {};
  if (!entries || typeof entries !== "object") return out;
  for (const [name, value] of Object.entries(entries as Record<string, unknown>)) {
    out[name] = convertValue(typeof value === "string" ? value : "", keepRemote);
  }
  return out;
}

/** Reads the native answer field by field: a missing or mistyped field reads as empty. */
export function toActiveCustomAnimation(result: Partial<InstalledAnimation>, petKey = ""): ActiveCustomAnimation {
  return {
    petIdentityId: petKey,
    version: typeof result.animationVersion === "string" ? result.animationVersion : "",
    jobId: typeof result.jobId === "string" ? result.jobId : "",
    actions: convertEntries(result.actions, true),
    frameActions: convertEntries(result.frameActions, false),
  };
}

/** The frame sequence an action announces, or null when it has none. */
export function parseFrameAction(animation: ActiveCustomAnimation | null, action: string): FrameActionSpec | null {
  if (!animation) return null;
  const own = (map: Record<string, string>) => (Object.hasOwn(map, action) ? map[action] : "");
  const text = own(animation.frameActions) || own(animation.actions) || "";
  const match = FRAME_ACTION.exec(text);
  if (!match) return null;
  return { root: match[1], count: Number(match[2]), fps: Number(match[3]) };
}

/** The custom action that shows each animation of the behaviour table. */
export const CustomActionMap: Readonly<Record<string, string>> = Object.freeze({
  idle: "idle",
  window_top: "idle",
  window_side: "idle",
  walk: "walk",
  window_climb: "walk",
  curious: "alert",
  window_peek: "alert",
  land: "alert",
  desktop_item: "alert",
  alert: "alert",
  stretch: "play",
  roam: "play",
  fall: "play",
  play: "play",
  rest: "sleep",
  sleep: "sleep",
  happy: "petting",
  eat: "eat",
  drink: "drink",
});

export function customActionFor(animation: string): string {
  return Object.hasOwn(CustomActionMap, animation) ? CustomActionMap[animation] : "idle";
}
