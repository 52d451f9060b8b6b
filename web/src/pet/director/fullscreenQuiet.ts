// Quiet while another application is full screen: the pet drops its always-on-top and the
// director rests. The shell answers false here, so the watch normally changes nothing.
import { invoke } from "../../framework/commands";
import type { BehaviorState } from "../behavior/behaviorState";
import type { BehaviorDirector } from "./director";

export class FullscreenQuietWatch {
  private quiet = false;

  constructor(
    private readonly behavior: BehaviorState,
    private readonly director: BehaviorDirector,
    private readonly alwaysOnTop: () => boolean,
  ) {}

  get fullscreenQuiet(): boolean {
    return this.quiet;
  }

  async checkFullscreenQuiet(): Promise<void> {
    let answer: boolean;
    try {
      answer = Boolean(await invoke("should_quiet_for_fullscreen"));
    } catch {
      return;
    }
    if (answer === this.quiet) return;
    this.quiet = answer;
    invoke("set_always_on_top", { enabled: answer ? false : this.alwaysOnTop() }).catch(() => {});
    if (answer) {
      this.director.cancelTimers();
      this.behavior.requestBehavior(this.behavior.dockBaseState(), true);
    } else {
      this.director.scheduleDirector();
    }
  }
}
