// Double-click petting: a reaction state, a line in the speech bubble and a sound; 3200 ms later
// the pet returns to its base state and the director starts a full minute again.
import type { BehaviorState } from "../behavior/behaviorState";
import type { BehaviorDirector } from "../director/director";
import type { NoticeState } from "../notices/notices";

export interface PettingReaction {
  behavior: string;
  action: string;
  messages: readonly string[];
}

export const PettingReactions: readonly PettingReaction[] = Object.freeze([
  { behavior: "happy", action: "petting", messages: ["好舒服呀～", "再摸摸我", "我也喜欢你", "呼噜呼噜～"] },
  { behavior: "roam", action: "play", messages: ["来玩呀！", "抓到你啦～", "一起玩一会儿", "今天也要有活力！"] },
  { behavior: "curious", action: "alert", messages: ["咦？什么声音？", "我发现动静了", "让我看看～", "保持警觉！"] },
]);

export const PETTING_MS = 3200;
export const PETTING_IGNORED = ".event-bubble, .context-menu, section, button, input, select";

export interface PettingDeps {
  behavior: BehaviorState;
  director: BehaviorDirector;
  notices: NoticeState;
  playSound: (name: string, volume: number) => void;
  /** Uniform in [0, 1). */
  random: () => number;
}

type Timer = ReturnType<typeof setTimeout>;

function pick<T>(items: readonly T[], random: () => number): T {
  return items[Math.min(items.length - 1, Math.floor(random() * items.length))];
}

export class Petting {
  lastPettingBehavior = "";
  private timer: Timer | undefined;

  constructor(private readonly deps: PettingDeps) {}

  onPetDoubleClick(target: EventTarget | null): void {
    if (target instanceof Element && target.closest(PETTING_IGNORED)) return;
    const d = this.deps;
    d.director.cancelHold();
    const reaction = pick(
      PettingReactions.filter((r) => r.behavior !== this.lastPettingBehavior),
      d.random,
    );
    this.lastPettingBehavior = reaction.behavior;
    d.behavior.requestBehavior(reaction.behavior, true);
    d.playSound("confirm", 0.2);
    const line = pick(reaction.messages, d.random);
    d.notices.showBubble(line, PETTING_MS);
    // The closing step has a timer of its own, so a notice that replaces the line within the
    // 3200 ms cannot leave the reaction in place or the director unarmed.
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = undefined;
      d.behavior.requestBehavior(d.behavior.dockBaseState(), true);
      d.director.scheduleDirector();
    }, PETTING_MS);
  }

  dispose(): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
  }
}
