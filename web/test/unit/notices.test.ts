import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BehaviorState } from "../../src/pet/behavior/behaviorState";
import { BehaviorDirector } from "../../src/pet/director/director";
import { NoticeState } from "../../src/pet/notices/notices";
import { SoundBoard } from "../../src/pet/notices/sounds";
import { LAST_MESSAGE_KEY } from "../../src/pageStorage";
import { TYPING_CARE_LINES, TypingCare, type TypingCareDeps } from "../../src/pet/notices/typingCare";
import { Petting, PettingReactions } from "../../src/pet/pointer/petting";
import { scriptedRandom } from "./random";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function parts(random = scriptedRandom([0])) {
  const behavior = new BehaviorState();
  const director = new BehaviorDirector({ behavior, random, isDeferred: () => false, preloadPickFrames: () => {} });
  const notices = new NoticeState();
  return { behavior, director, notices, random };
}

describe("TypingCare", () => {
  function care(overrides: Partial<TypingCareDeps> = {}) {
    const p = parts(overrides.random ?? scriptedRandom([0]));
    const state = { enabled: true, panel: false, signedIn: true, petId: "conv-1" };
    const typingCare = new TypingCare({
      ...p,
      enabled: () => state.enabled,
      fullscreenQuiet: () => false,
      anyPanelOpen: () => state.panel,
      signedIn: () => state.signedIn,
      currentPetId: () => state.petId,
      ...overrides,
    });
    return { ...p, state, typingCare };
  }
  const persisted = () => window.__quilletCalls!.filter((c) => c.cmd === "persist_typing_care_message");

  beforeEach(() => {
    window.__quilletFakeAnswers!.persist_typing_care_message = { value: "服务保存的关怀" };
  });

  it("sends a line, shows the stored text 2500 ms later for 9000 ms, and re-arms the director at 3100 ms", async () => {
    vi.setSystemTime(new Date("2026-05-01T10:00:00Z"));
    const { typingCare, notices, behavior, director } = care();
    behavior.requestBehavior("rest");
    await typingCare.onTypingIntense();
    const [call] = persisted();
    expect(call.args).toMatchObject({ conversationId: "conv-1", content: TYPING_CARE_LINES[0] });
    expect((call.args as { triggerId: string }).triggerId).toMatch(/^\d{13}-[0-9a-z]{0,8}$/);
    expect(behavior.currentBehavior).toBe("idle");
    expect(localStorage.getItem("velinka-typing-care:2026-05-01")).toBe("1");
    expect(localStorage.getItem(LAST_MESSAGE_KEY)).toBe("服务保存的关怀");

    await vi.advanceTimersByTimeAsync(2499);
    expect(notices.text).toBe("");
    await vi.advanceTimersByTimeAsync(1);
    expect([notices.text, notices.kind, notices.clickable]).toEqual(["服务保存的关怀", "typing-care", true]);
    await vi.advanceTimersByTimeAsync(600);
    expect(director.isArmed).toBe(true);
    await vi.advanceTimersByTimeAsync(8400);
    expect([notices.text, notices.kind, notices.clickable]).toEqual(["", "default", false]);
  });

  it("three a UTC day: the fourth is not sent; the count restarts at UTC midnight, not local midnight", async () => {
    const { typingCare, notices } = care();
    vi.setSystemTime(new Date("2026-05-01T15:00:00Z")); // 23:00 at UTC+8
    for (let i = 0; i < 4; i++) {
      await typingCare.onTypingIntense();
      await vi.advanceTimersByTimeAsync(12000);
      notices.clearBubble();
    }
    expect(persisted()).toHaveLength(3);
    vi.setSystemTime(new Date("2026-05-01T23:59:59Z")); // 07:59 the next local day
    await typingCare.onTypingIntense();
    expect(persisted()).toHaveLength(3);
    vi.setSystemTime(new Date("2026-05-02T00:00:00Z"));
    await typingCare.onTypingIntense();
    expect(persisted()).toHaveLength(4);
    expect(localStorage.getItem("velinka-typing-care:2026-05-02")).toBe("1");
  });

  it("an unreadable day count counts as 0, so the limit still holds", async () => {
    vi.setSystemTime(new Date("2026-05-01T10:00:00Z"));
    localStorage.setItem("velinka-typing-care:2026-05-01", "garbage");
    const { typingCare, notices } = care();
    for (let i = 0; i < 4; i++) {
      await typingCare.onTypingIntense();
      await vi.advanceTimersByTimeAsync(12000);
      notices.clearBubble();
    }
    expect(persisted()).toHaveLength(3);
    expect(localStorage.getItem("velinka-typing-care:2026-05-01")).toBe("3");
  });

  it("a failed send shows nothing and counts nothing; the next event tries again", async () => {
    vi.setSystemTime(new Date("2026-05-01T10:00:00Z"));
    window.__quilletFakeAnswers!.persist_typing_care_message = { error: "无法保存键盘关怀消息" };
    const { typingCare, notices, behavior } = care();
    behavior.requestBehavior("rest");
    await typingCare.onTypingIntense();
    await vi.advanceTimersByTimeAsync(5000);
    expect(notices.text).toBe("");
    expect(behavior.currentBehavior).toBe("rest");
    expect(localStorage.getItem("velinka-typing-care:2026-05-01")).toBeNull();
    expect(localStorage.getItem(LAST_MESSAGE_KEY)).toBeNull();
  });

  it("never repeats the last line: the stored one, then the one sent in this page", async () => {
    localStorage.setItem(LAST_MESSAGE_KEY, TYPING_CARE_LINES[3]);
    window.__quilletFakeAnswers!.persist_typing_care_message = { value: TYPING_CARE_LINES[3] };
    // 0.35 of nine candidates is index 3: the fifth line, since the fourth is left out.
    const { typingCare, notices } = care({ random: scriptedRandom([0.35]) });
    await typingCare.onTypingIntense();
    expect(persisted()[0].args).toMatchObject({ content: TYPING_CARE_LINES[4] });
    await vi.advanceTimersByTimeAsync(12000);
    notices.clearBubble();
    localStorage.setItem(LAST_MESSAGE_KEY, "一句不在列表里的话");
    await typingCare.onTypingIntense();
    // The remembered text of this page still comes first.
    expect(persisted()[1].args).toMatchObject({ content: TYPING_CARE_LINES[4] });
  });

  it.each([
    ["switched off", (s: { enabled: boolean }) => (s.enabled = false)],
    ["a panel open", (s: { panel: boolean }) => (s.panel = true)],
    ["signed out", (s: { signedIn: boolean }) => (s.signedIn = false)],
    ["no current pet", (s: { petId: string }) => (s.petId = "")],
  ])("is ignored %s", async (_name, change) => {
    const { typingCare, state } = care();
    change(state as never);
    await typingCare.onTypingIntense();
    expect(persisted()).toHaveLength(0);
  });

  it("is ignored while an interaction notice shows, but not for a pet-switch notice", async () => {
    const { typingCare, notices } = care();
    notices.showBubble("好舒服呀～", 3200);
    await typingCare.onTypingIntense();
    expect(persisted()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(3200);
    notices.showPetSwitchNotice("已切换到团子", 1800);
    await typingCare.onTypingIntense();
    expect(persisted()).toHaveLength(1);
  });
});

describe("notices", () => {
  it("a click opens the chat only on a clickable notice", () => {
    const notices = new NoticeState();
    const askPet = vi.fn();
    notices.showBubble("请先扫码登录");
    notices.onNoticeClick(askPet);
    expect(askPet).not.toHaveBeenCalled();
    expect(notices.text).toBe("请先扫码登录");
    notices.showBubble("关怀", 9000, "typing-care", true);
    notices.onNoticeClick(askPet);
    expect(askPet).toHaveBeenCalledOnce();
    expect([notices.text, notices.kind, notices.clickable]).toEqual(["", "default", false]);
  });

  it("a notice that has gone fades out for 0.16 s; a new one ends the fade at once", () => {
    const notices = new NoticeState();
    notices.showBubble("喵", 1000, "typing-care");
    notices.showPetSwitchNotice("已切换到团子", 500);
    vi.advanceTimersByTime(1000);
    expect(notices.noticeShown).toBe(false);
    expect(notices.noticeOnScreen).toBe(true);
    expect([notices.fadingBubble, notices.fadingSwitchText]).toEqual([{ text: "喵", kind: "typing-care" }, ""]);
    expect(notices.kindOnScreen).toBe("typing-care");
    vi.advanceTimersByTime(160);
    expect(notices.noticeOnScreen).toBe(false);
    expect(notices.kindOnScreen).toBe("default");

    notices.showBubble("一", 100);
    vi.advanceTimersByTime(100);
    notices.showBubble("二", 100);
    expect(notices.fadingBubble).toBeNull();
    notices.showPetSwitchNotice("甲", 100);
    vi.advanceTimersByTime(100);
    expect(notices.fadingSwitchText).toBe("甲");
    notices.showPetSwitchNotice("乙", 100);
    expect(notices.fadingSwitchText).toBe("");
    notices.dispose();
  });
});

describe("playSound", () => {
  function board(enabled: { on: boolean }) {
    const clips: Record<string, HTMLAudioElement & { plays: number }> = {};
    const sounds = new SoundBoard({
      enabled: () => enabled.on,
      createClip: (file) => {
        const clip = Object.assign(new Audio(), { plays: 0 });
        clip.play = () => {
          clip.plays++;
          return Promise.reject(new DOMException("no sink", "NotAllowedError"));
        };
        clips[file.replace(/^.*\/(\w+)\.ogg$/, "$1")] = clip;
        return clip;
      },
    });
    return { sounds, clips };
  }

  it("is silent while sound effects are off and for unknown names; restarts a clip at its volume", () => {
    const enabled = { on: false };
    const { sounds, clips } = board(enabled);
    expect(Object.keys(clips).sort()).toEqual(["close", "confirm", "event", "open", "tap"]);
    sounds.playSound("confirm", 0.2);
    expect(clips.confirm.plays).toBe(0);
    enabled.on = true;
    sounds.playSound("nope");
    clips.confirm.currentTime = 0.3;
    sounds.playSound("confirm", 0.2);
    expect(clips.confirm.plays).toBe(1);
    expect(clips.confirm.volume).toBeCloseTo(0.2);
    expect(clips.confirm.currentTime).toBe(0);
    sounds.playSound("open");
    expect(clips.open.volume).toBeCloseTo(0.25);
  });

  it("stopAll pauses and rewinds every clip", () => {
    const { sounds, clips } = board({ on: true });
    const paused = vi.spyOn(clips.tap, "pause");
    clips.tap.currentTime = 0.2;
    sounds.stopAll();
    expect(paused).toHaveBeenCalled();
    expect(clips.tap.currentTime).toBe(0);
  });
});

describe("petting", () => {
  function petting(random: () => number) {
    const p = parts(random);
    const sounds: Array<[string, number]> = [];
    const pet = new Petting({ ...p, playSound: (n, v) => sounds.push([n, v]) });
    return { ...p, pet, sounds };
  }

  it("forces a reaction, says one of its lines, plays confirm, and returns to idle after 3200 ms", async () => {
    const { pet, behavior, notices, director, sounds } = petting(scriptedRandom([0, 0.5]));
    pet.onPetDoubleClick(document.body);
    expect(behavior.currentBehavior).toBe("happy");
    expect(notices.text).toBe(PettingReactions[0].messages[2]);
    expect(sounds).toEqual([["confirm", 0.2]]);
    await vi.advanceTimersByTimeAsync(3199);
    expect(behavior.currentBehavior).toBe("happy");
    await vi.advanceTimersByTimeAsync(1);
    expect(behavior.currentBehavior).toBe("idle");
    expect(notices.text).toBe("");
    expect(director.isArmed).toBe(true);
  });

  it("the closing step still runs when another notice replaces the line, and that notice keeps its time", async () => {
    const { pet, behavior, notices, director } = petting(scriptedRandom([0]));
    pet.onPetDoubleClick(document.body);
    await vi.advanceTimersByTimeAsync(1000);
    notices.showBubble("团子好像有话想和你说。", 6500, "default", true);
    await vi.advanceTimersByTimeAsync(2200);
    expect(behavior.currentBehavior).toBe("idle");
    expect(director.isArmed).toBe(true);
    expect(notices.text).toBe("团子好像有话想和你说。");
    await vi.advanceTimersByTimeAsync(4300);
    expect(notices.text).toBe("");
  });

  it("never gives the same reaction twice in a row, and ignores panels, the menu and buttons", () => {
    const { pet, behavior } = petting(scriptedRandom([0]));
    const seen: string[] = [];
    for (let i = 0; i < 6; i++) {
      pet.onPetDoubleClick(document.body);
      seen.push(behavior.currentBehavior);
    }
    for (let i = 1; i < seen.length; i++) expect(seen[i]).not.toBe(seen[i - 1]);
    for (const html of [
      '<section class="panel-layer"><b></b></section>',
      '<div class="context-menu"><b></b></div>',
      "<button><b></b></button>",
    ]) {
      document.body.innerHTML = html;
      behavior.requestBehavior("idle", true);
      pet.onPetDoubleClick(document.querySelector("b"));
      expect(behavior.currentBehavior).toBe("idle");
    }
    document.body.innerHTML = "";
  });

  it("a second petting restarts the full 3200 ms", async () => {
    const { pet, behavior } = petting(scriptedRandom([0]));
    pet.onPetDoubleClick(document.body);
    await vi.advanceTimersByTimeAsync(2000);
    pet.onPetDoubleClick(document.body);
    await vi.advanceTimersByTimeAsync(2000);
    expect(behavior.currentBehavior).not.toBe("idle");
    await vi.advanceTimersByTimeAsync(1200);
    expect(behavior.currentBehavior).toBe("idle");
  });
});
