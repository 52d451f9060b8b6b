import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  CatFrameSet,
  DogFrameSet,
  pngFrameInterval,
  selectFrameSet,
  type FrameSet,
} from "../../src/pet/frames/frameSets";
import { PngFramePlayer } from "../../src/pet/frames/pngFramePlayer";
import { BehaviorStateTable } from "../../src/pet/behavior/stateTable";

/** A decoder whose decodes the test settles by hand. */
function manualDecoder() {
  const pending = new Map<string, { resolve: () => void; reject: (e: unknown) => void }>();
  const requested: string[] = [];
  const decode = (address: string) =>
    new Promise<void>((resolve, reject) => {
      requested.push(address);
      pending.set(address, { resolve, reject });
    });
  return {
    decode,
    requested,
    settleAll: async (fail: (address: string) => boolean = () => false) => {
      for (const [address, p] of pending) (fail(address) ? p.reject : p.resolve)(new Error("bad png"));
      pending.clear();
      await vi.advanceTimersByTimeAsync(0);
    },
  };
}

function player(initial: FrameSet, decode: (a: string) => Promise<unknown>) {
  const selection = { set: initial };
  const p = new PngFramePlayer({ selectedSet: () => selection.set, decode });
  return { p, selection };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("frame sets", () => {
  it("name the cat and dog frames and their step periods", () => {
    expect(CatFrameSet.frames).toHaveLength(25);
    expect(CatFrameSet.frames[0]).toBe("./pet/pombiloo/petting/000.png");
    expect(CatFrameSet.frames[24]).toBe("./pet/pombiloo/petting/024.png");
    expect(DogFrameSet.frames).toHaveLength(8);
    expect(DogFrameSet.frames[0]).toBe("./pet-frames-dog/pombiloo-dog/idle/key-01.png");
    expect(DogFrameSet.frames[7]).toBe("./pet-frames-dog/pombiloo-dog/idle/key-08.png");
    expect(pngFrameInterval(CatFrameSet)).toBe(152);
    expect(pngFrameInterval(DogFrameSet)).toBe(208);
  });

  it("follow the species alone, whatever the display state", () => {
    for (const state of [...Object.keys(BehaviorStateTable), "typing", "nonsense"]) {
      expect(selectFrameSet("pombiloo", state)).toBe(CatFrameSet);
      expect(selectFrameSet("custom", state)).toBe(CatFrameSet);
      expect(selectFrameSet("pombiloo-dog", state)).toBe(DogFrameSet);
    }
    expect(selectFrameSet("hamster", "idle")).toBe(CatFrameSet);
  });
});

describe("PngFramePlayer", () => {
  it("steps the cat every 152 ms only after every frame has settled, back at 000 after 3800 ms", async () => {
    const d = manualDecoder();
    const { p } = player(CatFrameSet, d.decode);
    void p.restart();
    expect(d.requested).toEqual(CatFrameSet.frames);
    expect(p.currentFrame).toBe("./pet/pombiloo/petting/000.png");
    await vi.advanceTimersByTimeAsync(1000);
    expect(p.frameIndex).toBe(0);
    await d.settleAll();
    await vi.advanceTimersByTimeAsync(151);
    expect(p.frameIndex).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(p.currentFrame).toBe("./pet/pombiloo/petting/001.png");
    await vi.advanceTimersByTimeAsync(3800 - 152 - 152);
    expect(p.currentFrame).toBe("./pet/pombiloo/petting/024.png");
    await vi.advanceTimersByTimeAsync(152);
    expect(p.currentFrame).toBe("./pet/pombiloo/petting/000.png");
  });

  it("starts despite failed decodes and keeps the cycle's length", async () => {
    const d = manualDecoder();
    const { p } = player(DogFrameSet, d.decode);
    void p.restart();
    await d.settleAll((address) => address.endsWith("key-03.png"));
    expect(p.isStepping).toBe(true);
    await vi.advanceTimersByTimeAsync(208 * 2);
    expect(p.currentFrame).toMatch(/key-03\.png$/);
    await vi.advanceTimersByTimeAsync(208 * 6);
    expect(p.currentFrame).toMatch(/key-01\.png$/);
  });

  it("survives a decoder that throws", async () => {
    const { p } = player(DogFrameSet, () => {
      throw new Error("no image support");
    });
    await p.restart();
    expect(p.isStepping).toBe(true);
  });

  it("cat to dog: shows key-01 at once and steps at 208 ms once all eight settled", async () => {
    const d = manualDecoder();
    const { p, selection } = player(CatFrameSet, d.decode);
    void p.restart();
    await d.settleAll();
    await vi.advanceTimersByTimeAsync(152 * 5);
    expect(p.frameIndex).toBe(5);
    selection.set = DogFrameSet;
    void p.restart();
    expect(p.currentFrame).toBe("./pet-frames-dog/pombiloo-dog/idle/key-01.png");
    await vi.advanceTimersByTimeAsync(1000);
    expect(p.frameIndex).toBe(0);
    expect(p.isStepping).toBe(false);
    await d.settleAll();
    await vi.advanceTimersByTimeAsync(208);
    expect(p.currentFrame).toMatch(/key-02\.png$/);
  });

  it("two set changes before the first finished decoding: only the second set steps", async () => {
    const first = manualDecoder();
    const { p, selection } = player(DogFrameSet, (a) => first.decode(a));
    void p.restart();
    selection.set = CatFrameSet;
    void p.restart();
    // Settle everything asked so far; the dog's pending start must be dropped.
    await first.settleAll();
    await vi.advanceTimersByTimeAsync(152);
    expect(p.frameIndex).toBe(1);
    expect(p.currentFrame).toMatch(/petting\/001\.png$/);
    expect(vi.getTimerCount()).toBe(1);
  });

  it("dog, cat, dog again: the first dog's late decodes do not start the second dog early", async () => {
    const batches: Array<Array<() => void>> = [];
    let batch: Array<() => void> = [];
    const { p, selection } = player(DogFrameSet, () => new Promise<void>((resolve) => batch.push(resolve)));
    const restart = () => {
      batch = [];
      batches.push(batch);
      void p.restart();
    };
    restart();
    selection.set = CatFrameSet;
    restart();
    selection.set = DogFrameSet;
    restart();
    batches[0].forEach((resolve) => resolve());
    await vi.advanceTimersByTimeAsync(1000);
    expect(p.isStepping).toBe(false);
    batches[2].forEach((resolve) => resolve());
    await vi.advanceTimersByTimeAsync(208);
    expect(p.frameIndex).toBe(1);
  });

  it("drops a pending start when the selected set changed without a restart yet", async () => {
    const d = manualDecoder();
    const { p, selection } = player(CatFrameSet, d.decode);
    void p.restart();
    selection.set = DogFrameSet;
    await d.settleAll();
    expect(p.isStepping).toBe(false);
  });

  it("pauses while hidden, keeps its frame and resumes with the same period", async () => {
    const { p } = player(CatFrameSet, () => Promise.resolve());
    await p.restart();
    await vi.advanceTimersByTimeAsync(152 * 3);
    p.setPaused(true);
    expect(vi.getTimerCount()).toBe(0);
    await vi.advanceTimersByTimeAsync(10000);
    expect(p.frameIndex).toBe(3);
    p.setPaused(false);
    await vi.advanceTimersByTimeAsync(152);
    expect(p.frameIndex).toBe(4);
  });

  it("a start that completes while hidden waits for the page to show", async () => {
    const { p } = player(CatFrameSet, () => Promise.resolve());
    p.setPaused(true);
    await p.restart();
    expect(p.isStepping).toBe(false);
    p.setPaused(false);
    expect(p.isStepping).toBe(true);
  });
});
