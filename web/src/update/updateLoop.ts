// The pet window's self-update loop: checks for a newer release at every start of the page
// (and after the page comes back online), downloads it, waits until no window has been busy
// for a quiet spell, installs it and restarts the program. Every stage is written to page
// storage, where the About dialog reads it.
import { checkForUpdate, type Update } from "../framework/updater";
import { errorText } from "../framework/core";
import { relaunch } from "../framework/process";
import { hasActiveUpdateActivity } from "../updateActivity";
import { UPDATE_STATE_KEY, writeStored } from "../pageStorage";

export const FIRST_PASS_DELAY_MS = 0;
export const ONLINE_PASS_DELAY_MS = 1500;
export const RETRY_DELAY_MS = 300000;
export const CHECK_TIMEOUT_MS = 10000;
export const DOWNLOAD_TIMEOUT_MS = 120000;
export const QUIET_SPELL_MS = 15000;
export const IDLE_LOOK_INTERVAL_MS = 3000;
export const LONGEST_IDLE_WAIT_MS = 120000;

export type UpdateStage = "up-to-date" | "downloading" | "downloaded" | "waiting-for-idle" | "installing" | "failed";

/** The record under UPDATE_STATE_KEY; keys in this order. */
export interface UpdateState {
  stage: UpdateStage;
  at: string;
  version?: string;
  error?: string;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export class UpdateLoop {
  private inFlight = false;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private readonly onOnline = () => {
    if (!this.inFlight) this.scheduleUpdateCheck(ONLINE_PASS_DELAY_MS);
  };

  /** Listens for "online" and schedules the first pass; answers the function that stops it. */
  start(): () => void {
    window.addEventListener("online", this.onOnline);
    this.scheduleUpdateCheck(FIRST_PASS_DELAY_MS);
    return () => {
      window.removeEventListener("online", this.onOnline);
      if (this.timer !== undefined) clearTimeout(this.timer);
      this.timer = undefined;
    };
  }

  scheduleUpdateCheck(delay: number): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = undefined;
      void this.runUpdateCheck();
    }, delay);
  }

  async runUpdateCheck(): Promise<void> {
    if (this.inFlight || !navigator.onLine) {
      this.scheduleUpdateCheck(RETRY_DELAY_MS);
      return;
    }
    this.inFlight = true;
    try {
      const update: Update | null = await checkForUpdate({ timeout: CHECK_TIMEOUT_MS });
      if (!update) {
        this.saveUpdateState("up-to-date");
        this.inFlight = false;
        return;
      }
      const version = update.version;
      this.saveUpdateState("downloading", { version });
      await update.download(() => {}, { timeout: DOWNLOAD_TIMEOUT_MS });
      this.saveUpdateState("downloaded", { version });
      this.saveUpdateState("waiting-for-idle", { version });
      await this.waitForIdle();
      this.saveUpdateState("installing", { version });
      await update.install();
      if (!navigator.userAgent.includes("Windows")) await relaunch();
    } catch (error) {
      console.warn("Desktop update check failed:", error);
      this.saveUpdateState("failed", { error: errorText(error) });
      this.inFlight = false;
      this.scheduleUpdateCheck(RETRY_DELAY_MS);
    }
  }

  /** Returns once the busy tracker was quiet at every look for a quiet spell, or at the bound. */
  async waitForIdle(): Promise<void> {
    const started = Date.now();
    let quietSince = 0;
    for (;;) {
      const now = Date.now();
      if (now - started >= LONGEST_IDLE_WAIT_MS) return;
      if (hasActiveUpdateActivity()) {
        quietSince = 0;
      } else if (quietSince === 0) {
        quietSince = now;
      } else if (now - quietSince >= QUIET_SPELL_MS) {
        return;
      }
      await sleep(IDLE_LOOK_INTERVAL_MS);
    }
  }

  saveUpdateState(stage: UpdateStage, extra: { version?: string; error?: string } = {}): void {
    const record: UpdateState = { stage, at: new Date().toISOString(), ...extra };
    // The About dialog shows the last stage that could be written.
    writeStored(UPDATE_STATE_KEY, JSON.stringify(record));
  }
}
