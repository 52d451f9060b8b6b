// The animation review panel: loops each custom action of the current pet on demand.
import { Store } from "../../store";
import type { BehaviorState } from "../behavior/behaviorState";
import type { BehaviorDirector } from "../director/director";
import type { PanelFlags } from "../shared/panelFlags";
import type { PetSelectionState } from "../shared/petSelectionState";

export interface ReviewAction {
  label: string;
  behavior: string;
  action: string;
}

export const ReviewActionList: readonly ReviewAction[] = Object.freeze([
  { label: "静止", behavior: "idle", action: "idle" },
  { label: "摸摸", behavior: "happy", action: "petting" },
  { label: "吃饭", behavior: "eat", action: "eat" },
  { label: "喝水", behavior: "drink", action: "drink" },
  { label: "玩耍", behavior: "play", action: "play" },
  { label: "警觉", behavior: "alert", action: "alert" },
  { label: "睡觉", behavior: "sleep", action: "sleep" },
  { label: "走路", behavior: "walk", action: "walk" },
  { label: "敲键盘", behavior: "typing", action: "idle" },
]);

export const REVIEW_FIRST_LABEL = "静止";
export const REVIEW_NOT_READY = "当前宠物的专属动作尚未下载完成";

export class AnimationReviewPanel extends Store {
  shown = false;
  label = REVIEW_FIRST_LABEL;

  constructor(
    private readonly behavior: BehaviorState,
    private readonly director: BehaviorDirector,
    private readonly selection: PetSelectionState,
    private readonly panels: PanelFlags,
  ) {
    super();
  }

  openAnimationReview(): void {
    if (!this.selection.activeCustomAnimation || !this.selection.currentPet) {
      this.panels.showSettingsError(REVIEW_NOT_READY);
      return;
    }
    this.panels.hideSettings();
    this.shown = true;
    this.label = REVIEW_FIRST_LABEL;
    this.changed();
    this.director.cancelTimers();
    this.behavior.requestBehavior("idle", true);
  }

  pickReviewAction(behavior: string, label: string): void {
    this.label = label;
    this.changed();
    this.behavior.requestBehavior(behavior, true);
  }

  closeAnimationReview(): void {
    this.shown = false;
    this.changed();
    this.behavior.requestBehavior("idle", true);
    this.director.scheduleDirector();
  }
}
