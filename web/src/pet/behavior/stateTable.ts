// The fixed behaviour states of the pet and the rule that decides which may follow which.

export interface BehaviorStateSpec {
  readonly animation: string;
  readonly priority: number;
  /** How long the director holds the state it picked itself; 0 means no hold. */
  readonly duration: number;
  readonly loop: boolean;
  /** States that may follow this one whatever their priority. */
  readonly transitions: readonly string[];
}

function row(
  animation: string,
  priority: number,
  duration: number,
  loop: boolean,
  transitions: string[],
): BehaviorStateSpec {
  return Object.freeze({ animation, priority, duration, loop, transitions: Object.freeze(transitions) });
}

export const BehaviorStateTable: Readonly<Record<string, BehaviorStateSpec>> = Object.freeze({
  idle: row("idle", 0, 0, true, ["walk", "curious", "stretch", "rest", "roam", "happy", "dragged"]),
  walk: row("walk", 10, 0, true, ["idle", "dragged", "fall", "window_top", "window_side", "desktop_item"]),
  curious: row("curious", 10, 3200, false, ["idle", "dragged"]),
  stretch: row("stretch", 10, 3200, false, ["idle", "dragged"]),
  rest: row("rest", 10, 5600, true, ["idle", "dragged"]),
  roam: row("roam", 10, 3200, false, ["idle", "dragged"]),
  happy: row("happy", 30, 1800, false, ["idle", "dragged"]),
  dragged: row("walk", 80, 0, true, ["fall", "idle", "window_top", "window_side", "desktop_item"]),
  fall: row("fall", 70, 900, false, ["land", "idle"]),
  land: row("land", 60, 700, false, ["idle", "walk"]),
  thrown: row("fall", 85, 1200, false, ["land", "idle"]),
  window_top: row("window_top", 40, 0, true, ["idle", "walk", "dragged", "window_peek"]),
  window_side: row("window_side", 40, 0, true, ["idle", "dragged", "window_climb"]),
  window_peek: row("window_peek", 35, 3000, false, ["window_top", "idle", "dragged"]),
  window_climb: row("window_climb", 35, 3200, false, ["window_side", "idle", "dragged"]),
  desktop_item: row("desktop_item", 40, 0, true, ["idle", "dragged"]),
  mouse_chase: row("roam", 25, 3200, false, ["idle", "dragged"]),
  eat: row("eat", 100, 6500, true, ["idle"]),
  drink: row("drink", 100, 6500, true, ["idle"]),
  litter: row("curious", 100, 5200, false, ["idle"]),
  move: row("walk", 70, 3200, false, ["idle"]),
  groom: row("happy", 90, 4800, false, ["idle"]),
  sleep: row("sleep", 100, 6500, true, ["idle"]),
  play: row("play", 100, 6500, true, ["idle"]),
  alert: row("alert", 110, 6500, true, ["idle"]),
});

/** The states the director draws its own picks from. */
export const IdleBehaviorPool: readonly string[] = Object.freeze(["curious", "rest", "roam"]);

export type DockEdge = "none" | "top" | "left" | "right" | "desktop_item";

export function normalizeBehaviorState(name: string): string {
  return Object.hasOwn(BehaviorStateTable, name) ? name : "idle";
}

function entryOf(name: string): BehaviorStateSpec {
  return BehaviorStateTable[normalizeBehaviorState(name)];
}

export function behaviorAnimation(name: string): string {
  return entryOf(name).animation;
}

export function behaviorDuration(name: string): number {
  return entryOf(name).duration;
}

export function canTransition(from: string, to: string, force = false): boolean {
  const left = normalizeBehaviorState(from);
  const asked = normalizeBehaviorState(to);
  if (force || left === asked) return true;
  const leftSpec = BehaviorStateTable[left];
  return leftSpec.transitions.includes(asked) || BehaviorStateTable[asked].priority > leftSpec.priority;
}

/** The state the pet rests in at its dock edge. */
export function dockBaseState(edge: string): string {
  switch (edge) {
    case "top":
      return "window_top";
    case "left":
    case "right":
      return "window_side";
    case "desktop_item":
      return "desktop_item";
    default:
      return "idle";
  }
}
