// Custom-animation syncs of the user's pets, strictly one at a time, and the rules by which a
// sync's answer (or the cache at sign-in) becomes the pet's look.
import { invoke, type InstalledAnimation } from "../../framework/commands";
import { toActiveCustomAnimation, type ActiveCustomAnimation } from "./animationRecord";
import type { AnimationProgress } from "./animationProgress";
import { DEVICE_PET_KEY, readStored } from "../../pageStorage";

export const UPDATED_NOTICE_MS = 2600;
export const UPDATED_NOTICE_SUFFIX = "的专属动作已自动更新";

/** What the sync needs of a pet record. */
export interface SyncPet {
  id?: string;
  petIdentityId?: string;
  name?: string;
  animationReady?: boolean;
}

export function petKeyOf(pet: SyncPet | null | undefined): string {
  if (!pet) return "";
  return pet.petIdentityId || pet.id || "";
}

export type SyncResult = InstalledAnimation | null;

function hasActions(result: unknown): result is InstalledAnimation {
  return !!result && typeof result === "object" && !!(result as InstalledAnimation).actions;
}

export interface AnimationSyncDeps<P extends SyncPet> {
  progress: AnimationProgress;
  currentPet: () => P | null;
  petList: () => readonly P[];
  signedIn: () => boolean;
  refreshPets: () => Promise<void>;
  /** The stored record of a pet chosen on this machine, or null. */
  loadSavedPet: (key: string) => P | null;
  activeAnimation: () => ActiveCustomAnimation | null;
  /** Makes the pet current with its own (built-in) look and no custom animation. */
  showPetWithoutAnimation: (pet: P) => void;
  /** Gives the current pet its custom animation and the custom look. */
  applyAnimation: (pet: P, animation: ActiveCustomAnimation) => void;
  markAnimationReady: (pet: P) => void;
  showNotice: (text: string, ms: number) => void;
  afterViewUpdate: () => Promise<void>;
}

export class CustomAnimationSync<P extends SyncPet> {
  private syncChain: Promise<unknown> = Promise.resolve();
  private readonly pendingSyncs = new Map<string, Promise<SyncResult>>();
  private readonly resyncRequests = new Map<string, P>();

  constructor(private readonly deps: AnimationSyncDeps<P>) {}

  /** Queues a sync of the pet's custom animation; a pet already queued gets one re-run. */
  syncPetAnimation(pet: P): Promise<SyncResult> {
    const key = petKeyOf(pet);
    if (key === "") return Promise.resolve(null);
    const pending = this.pendingSyncs.get(key);
    if (pending) {
      this.resyncRequests.set(key, pet);
      return pending;
    }
    const sync = this.syncChain.then(() => invoke("sync_custom_pet_animations", { petIdentityId: key }));
    this.syncChain = sync.catch(() => {});
    this.pendingSyncs.set(key, sync);
    const settle = (succeeded: boolean) => {
      this.pendingSyncs.delete(key);
      this.deps.progress.onSyncSettled(key, succeeded);
      const again = this.resyncRequests.get(key);
      if (!again) return;
      this.resyncRequests.delete(key);
      this.syncPetAnimation(again).then(
        (result) => void this.applySyncedAnimation(again, result, true),
        () => {},
      );
    };
    sync.then(
      () => settle(true),
      () => settle(false),
    );
    return sync;
  }

  /** Makes a sync's answer the current pet's animation; answers whether it did. */
  applySyncedAnimation(pet: P, result: SyncResult, announce = false): boolean {
    const key = petKeyOf(pet);
    if (key === "" || key !== petKeyOf(this.deps.currentPet()) || !hasActions(result)) return false;
    const previous = this.deps.activeAnimation()?.version ?? "";
    this.deps.applyAnimation(pet, toActiveCustomAnimation(result, key));
    const version = typeof result.animationVersion === "string" ? result.animationVersion : "";
    if (announce && version !== "" && version !== previous) {
      this.deps.showNotice((pet.name ?? "") + UPDATED_NOTICE_SUFFIX, UPDATED_NOTICE_MS);
    }
    return true;
  }

  /** At sign-in: shows the last chosen pet from its cached animation before the list loads. */
  async restoreCachedAnimation(): Promise<void> {
    try {
      const key = readStored(DEVICE_PET_KEY);
      if (!key) return;
      const result = await invoke("load_cached_custom_pet_animations", { petIdentityId: key });
      if (!hasActions(result)) return;
      const pet = this.deps.loadSavedPet(key);
      if (!pet) return;
      this.deps.showPetWithoutAnimation(pet);
      await this.deps.afterViewUpdate();
      this.deps.applyAnimation(pet, toActiveCustomAnimation(result, key));
    } catch {
      // The pet stays as the user load left it; the pet list decides.
    }
  }

  /** The service announced a finished animation (or that its stream is connected). */
  async onAnimationReady(payload: unknown): Promise<void> {
    if (!this.deps.signedIn()) return;
    const record = payload && typeof payload === "object" ? (payload as Record<string, unknown>) : {};
    if (record.type === "connected") {
      await this.deps.refreshPets();
      return;
    }
    const key = typeof record.petIdentityId === "string" ? record.petIdentityId : "";
    if (key === "") return;
    const find = () => this.deps.petList().find((pet) => petKeyOf(pet) === key);
    let pet = find();
    if (!pet) {
      await this.deps.refreshPets();
      pet = find();
      if (!pet) return;
    }
    this.deps.markAnimationReady(pet);
    try {
      const result = await this.syncPetAnimation(pet);
      this.applySyncedAnimation(pet, result, true);
    } catch {
      // The failed download's own progress event tells the user.
    }
  }
}
