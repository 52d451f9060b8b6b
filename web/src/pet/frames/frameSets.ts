// The built-in frame sequences, one per species, and the rule that picks one.
import { behaviorAnimation, BehaviorStateTable } from "../behavior/stateTable";

export interface FrameSet {
  /** Nominal milliseconds per frame; the player steps at pngFrameInterval. */
  readonly interval: number;
  readonly frames: readonly string[];
}

function numbered(count: number, first: number, address: (n: number) => string): string[] {
  return Array.from({ length: count }, (_, i) => address(first + i));
}

export const CatFrameSet: FrameSet = Object.freeze({
  interval: 95,
  frames: Object.freeze(numbered(25, 0, (n) => `./pet/pombiloo/petting/${String(n).padStart(3, "0")}.png`)),
});

export const DogFrameSet: FrameSet = Object.freeze({
  interval: 130,
  frames: Object.freeze(
    numbered(8, 1, (n) => `./pet-frames-dog/pombiloo-dog/idle/key-${String(n).padStart(2, "0")}.png`),
  ),
});

export type Species = "pombiloo" | "pombiloo-dog" | "custom";

function everyAnimation(set: FrameSet): Readonly<Record<string, FrameSet>> {
  const table: Record<string, FrameSet> = {};
  for (const entry of Object.values(BehaviorStateTable)) table[entry.animation] = set;
  return Object.freeze(table);
}

export const BuiltInFrameSets: Readonly<Record<string, Readonly<Record<string, FrameSet>>>> = Object.freeze({
  pombiloo: everyAnimation(CatFrameSet),
  "pombiloo-dog": everyAnimation(DogFrameSet),
});

/** The set drawn for a species in a display state (unknown species draw the cat). */
export function selectFrameSet(species: string, displayState: string): FrameSet {
  const entry = Object.hasOwn(BuiltInFrameSets, species) ? BuiltInFrameSets[species] : BuiltInFrameSets.pombiloo;
  return entry[behaviorAnimation(displayState)] ?? entry.idle;
}

/** The real step period: the nominal interval times 1.6, halves rounded up. */
export function pngFrameInterval(set: FrameSet): number {
  return Math.round(set.interval * 1.6);
}
