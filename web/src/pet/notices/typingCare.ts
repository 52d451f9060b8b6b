// Typing care: after intense typing the pet sends a caring line to the current pet's
// conversation, at most three times a UTC day, and shows the stored text as a clickable notice.
import { invoke } from "../../framework/commands";
import { LAST_MESSAGE_KEY, TYPING_CARE_PREFIX, readStored, writeStored } from "../../pageStorage";
import type { BehaviorState } from "../behavior/behaviorState";
import type { BehaviorDirector } from "../director/director";
import type { NoticeState } from "./notices";

export const TYPING_CARE_LINES: readonly string[] = Object.freeze([
  "敲得这么认真，是不是碰到难题啦？",
  "键盘都快冒烟啦，要不要歇一会儿？",
  "遇到棘手的事情了吗？我陪你想想。",
  "这么专注呀，记得放松一下肩膀。",
  "今天的键盘声很有干劲，我在旁边陪你。",
  "如果思路打结了，先喘口气再继续吧。",
  "忙到停不下来了吗？喝口水也好呀。",
  "要不要把难题说给我听听？说不定会有新思路。",
  "敲了这么久，手指也该休息一下啦。",
  "正在赶重要的事情吗？慢一点也没关系。",
]);

export const DAILY_LIMIT = 3;
export const SHOW_DELAY_MS = 2500;
export const END_DELAY_MS = 3100;
export const NOTICE_MS = 9000;

export interface TypingCareDeps {
  behavior: BehaviorState;
  director: BehaviorDirector;
  notices: NoticeState;
  /** Uniform in [0, 1). */
  random: () => number;
  enabled: () => boolean;
  fullscreenQuiet: () => boolean;
  anyPanelOpen: () => boolean;
  signedIn: () => boolean;
  /** The conversation id of the current pet, or empty. */
  currentPetId: () => string;
}

/** The page-storage key of the UTC day of the time. */
export function dayKey(now: Date): string {
  return TYPING_CARE_PREFIX + now.toISOString().slice(0, 10);
}

/** The count stored for a day; a missing or unreadable count is 0. */
export function readDayCount(key: string): number {
  const text = readStored(key)?.trim() ?? "";
  return /^\d+$/.test(text) ? Number(text) : 0;
}

type Timer = ReturnType<typeof setTimeout>;

export class TypingCare {
  private lastSent = "";
  private showTimer: Timer | undefined;
  private endTimer: Timer | undefined;

  constructor(private readonly deps: TypingCareDeps) {}

  async onTypingIntense(): Promise<void> {
    const d = this.deps;
    const conversationId = d.currentPetId();
    if (
      !d.enabled() ||
      d.fullscreenQuiet() ||
      d.anyPanelOpen() ||
      d.notices.text !== "" ||
      !d.signedIn() ||
      conversationId === ""
    )
      return;
    const key = dayKey(new Date());
    const count = readDayCount(key);
    if (count >= DAILY_LIMIT) return;

    const previous = this.lastSent || readStored(LAST_MESSAGE_KEY) || "";
    const candidates = TYPING_CARE_LINES.filter((line) => line !== previous);
    const content = candidates[Math.min(candidates.length - 1, Math.floor(d.random() * candidates.length))];
    const triggerId = `${Date.now()}-${d.random().toString(36).slice(2, 10)}`;

    let stored: string;
    try {
      stored = String(await invoke("persist_typing_care_message", { conversationId, content, triggerId }));
    } catch {
      return;
    }
    this.lastSent = stored;
    writeStored(LAST_MESSAGE_KEY, stored);
    writeStored(key, String(count + 1));

    this.cancelTimers();
    d.behavior.requestBehavior("typing", true);
    this.showTimer = setTimeout(() => {
      this.showTimer = undefined;
      d.notices.showBubble(stored, NOTICE_MS, "typing-care", true);
    }, SHOW_DELAY_MS);
    this.endTimer = setTimeout(() => {
      this.endTimer = undefined;
      d.behavior.requestBehavior(d.behavior.dockBaseState(), true);
      d.director.scheduleDirector();
    }, END_DELAY_MS);
  }

  cancelTimers(): void {
    if (this.showTimer !== undefined) clearTimeout(this.showTimer);
    if (this.endTimer !== undefined) clearTimeout(this.endTimer);
    this.showTimer = this.endTimer = undefined;
  }
}
