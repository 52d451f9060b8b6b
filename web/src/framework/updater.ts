// The framework's updater: check for a newer release, download it (the native side checks its
// signature), install it. Only the pet window is granted these calls.
import { invokeByName, listen } from "./core";

/** The native side's progress messages of a download. */
export type DownloadEvent =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

interface CheckRecord {
  rid: number;
  currentVersion: string;
  version: string;
  date?: string | null;
  body?: string | null;
}

export const CHANNEL_EVENT = "fw:channel";
let nextChannelId = 1;

export class Update {
  readonly rid: number;
  readonly currentVersion: string;
  readonly version: string;
  readonly date: string | null;
  readonly body: string | null;
  private bytesRid: number | undefined;

  constructor(record: CheckRecord) {
    this.rid = record.rid;
    this.currentVersion = String(record.currentVersion ?? "");
    this.version = String(record.version);
    this.date = record.date ?? null;
    this.body = record.body ?? null;
  }

  /** Downloads the release; its progress messages go to onEvent. */
  async download(onEvent?: (event: DownloadEvent) => void, options: { timeout?: number } = {}): Promise<void> {
    const onChannel = nextChannelId++;
    const unlisten = listen<{ id?: unknown; message?: DownloadEvent }>(CHANNEL_EVENT, (payload) => {
      if (payload?.id === onChannel && payload.message) onEvent?.(payload.message);
    });
    try {
      this.bytesRid = await invokeByName<number>("updater.download", {
        rid: this.rid,
        onEvent: onChannel,
        ...timeout(options),
      });
    } finally {
      unlisten();
    }
  }

  /** Installs the downloaded release; on Linux it resolves once the program file is replaced. */
  async install(): Promise<void> {
    if (this.bytesRid === undefined) throw "the update has not been downloaded";
    const bytesRid = this.bytesRid;
    this.bytesRid = undefined;
    await invokeByName("updater.install", { updateRid: this.rid, bytesRid, restartAfterInstall: true });
  }

  async downloadAndInstall(
    onEvent?: (event: DownloadEvent) => void,
    options: { timeout?: number } = {},
  ): Promise<void> {
    await this.download(onEvent, options);
    await this.install();
  }

  async close(): Promise<void> {
    await invokeByName("resource.close", { rid: this.rid });
  }
}

function timeout(options: { timeout?: number }): { timeout?: number } {
  return options.timeout === undefined ? {} : { timeout: options.timeout };
}

/** Asks the updater for a newer release; null when there is none. */
export async function checkForUpdate(options: { timeout?: number } = {}): Promise<Update | null> {
  const found = await invokeByName<CheckRecord | null>("updater.check", timeout(options));
  return found ? new Update(found) : null;
}
