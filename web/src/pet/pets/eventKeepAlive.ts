// Asks the native side to keep its event service connected: at most once in 8 s, only while
// signed in, after the network returns, when the page becomes visible, when the window regains
// focus after a long absence, and when the 10-second ticker finds a gap (a sleep of the computer).
import { invoke } from "../../framework/commands";

export const KEEP_ALIVE_MIN_GAP_MS = 8000;
export const KEEP_ALIVE_FOCUS_GAP_MS = 30000;
export const KEEP_ALIVE_TICK_GAP_MS = 25000;

export class EventServiceKeepAlive {
  private lastRequest: number;
  private lastBlur = 0;

  constructor(
    private readonly signedIn: () => boolean,
    private readonly now: () => number = Date.now,
  ) {
    this.lastRequest = now();
  }

  keepEventServiceAlive(): void {
    const now = this.now();
    if (now - this.lastRequest < KEEP_ALIVE_MIN_GAP_MS || !this.signedIn()) return;
    this.lastRequest = now;
    invoke("reconnect_event_service").catch(() => {});
  }

  onOnline(): void {
    this.lastRequest = 0;
    this.keepEventServiceAlive();
  }

  onVisible(): void {
    this.keepEventServiceAlive();
  }

  onBlur(): void {
    this.lastBlur = this.now();
  }

  onFocus(): void {
    if (this.lastBlur !== 0 && this.now() - this.lastBlur > KEEP_ALIVE_FOCUS_GAP_MS) {
      this.keepEventServiceAlive();
    }
  }

  /** The 10-second ticker's step. */
  tick(): void {
    if (this.now() - this.lastRequest > KEEP_ALIVE_TICK_GAP_MS) {
      this.keepEventServiceAlive();
    } else {
      this.lastRequest = this.now();
    }
  }
}
