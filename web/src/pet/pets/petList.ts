// The signed-in user's pets: loading and ordering the list, choosing the current pet (the one
// saved last time, else the first), the picker's state, the unread-message notice and asking
// the pet, which opens the chat window.
import { invoke } from "../../framework/commands";
import { Store } from "../../store";
import { builtInDefaultPet, petKey, type PetRecord } from "../shared/pets";
import type { UserState } from "../shared/account";
import type { AppearanceState } from "../shared/appearanceState";
import type { PanelFlags } from "../shared/panelFlags";
import type { PetSelectionState } from "../shared/petSelectionState";
import type { PetWindowCallbacks } from "../shared/callbacks";
import { toActiveCustomAnimation, type ActiveCustomAnimation } from "../custom/animationRecord";
import { errorText } from "../../framework/core";
import { DEVICE_PET_KEY, PROACTIVE_NOTICE_PREFIX, readStored, writeStored } from "../../pageStorage";
import { loadSavedPet, savedPetKey, savePetMetadata, userPetKey } from "./petStorage";

export const PET_LIST_REFRESH_MS = 300000;
export const OFFLINE_TEXT = "宠物资料暂时离线，当前使用上次保存的资料和动作";
export const SYNC_FAILED_TEXT = "宠物资料暂时无法同步，请稍后重试";
export const UNREAD_SUFFIX = "好像有话想和你说。";

export interface PetPickerState {
  visible: boolean;
  /** A list load is running. */
  loading: boolean;
  error: string;
}

export interface PetListParts {
  user: UserState;
  selection: PetSelectionState;
  appearance: AppearanceState;
  panels: PanelFlags;
  callbacks: PetWindowCallbacks;
  /** Installs the current pet's custom animation, or none (the canvas frames go with it). */
  setActiveCustomAnimation(animation: ActiveCustomAnimation | null): void;
  requireLogin(): boolean;
  fullscreenQuiet(): boolean;
  anyPanelOpen(): boolean;
}

/** Ascending by petKey in the page's default locale; equal keys keep their order. */
export function orderPets(pets: PetRecord[]): PetRecord[] {
  return [...pets].sort((a, b) => petKey(a).localeCompare(petKey(b)));
}

export class PetList extends Store {
  petList: PetRecord[] = [];
  picker: PetPickerState = { visible: false, loading: false, error: "" };
  private refreshRunning: Promise<void> | null = null;
  private refreshQueued: Promise<void> | null = null;

  constructor(private readonly parts: PetListParts) {
    super();
  }

  private get current(): PetRecord {
    return this.parts.selection.currentPet;
  }

  private setPicker(change: Partial<PetPickerState>): void {
    this.picker = { ...this.picker, ...change };
    this.parts.panels.setPetPickerOpen(this.picker.visible);
    this.changed();
  }

  private setPets(pets: PetRecord[]): void {
    this.petList = pets;
    this.changed();
  }

  /**
   * Loads, orders and adopts the pet list; nothing while signed out. Calls fold: while one load
   * runs, later calls share one more load that starts when it ends, so a burst of announcements
   * costs two loads, not one each. Each call resolves once a load begun after it has ended.
   */
  refreshPets(): Promise<void> {
    if (!this.refreshRunning) {
      this.refreshRunning = this.loadPets().finally(() => {
        this.refreshRunning = null;
      });
      return this.refreshRunning;
    }
    if (!this.refreshQueued) {
      this.refreshQueued = this.refreshRunning.then(() => {
        this.refreshQueued = null;
        return this.refreshPets();
      });
    }
    return this.refreshQueued;
  }

  private async loadPets(): Promise<void> {
    const { user } = this.parts;
    if (!user.signedIn) return;
    this.setPicker({ loading: true, error: "" });
    try {
      const answer = await invoke("list_pet_conversations");
      // A list that arrives after signing out belongs to nobody on show.
      if (!user.signedIn) return;
      const pets = orderPets((Array.isArray(answer) ? answer : []).map((pet) => ({ ...pet })));
      this.setPets(pets);
      const saved = savedPetKey(user.currentUser.uid);
      const chosen = (saved && pets.find((p) => p.petIdentityId === saved || p.id === saved)) || pets[0];
      if (chosen) this.selectPet(chosen, false);
      this.offerUnreadNotice(pets);
      const currentKey = petKey(this.current);
      for (const pet of pets) {
        const key = petKey(pet);
        if (pet.animationReady && key && key !== currentKey) {
          this.parts.callbacks.syncPetAnimation(pet).catch(() => {});
        }
      }
      void this.preparePetAvatars(pets);
    } catch (error) {
      const saved = savedPetKey(user.currentUser.uid);
      if (saved) {
        const pet = loadSavedPet(saved);
        if (pet) {
          this.setPets([pet]);
          this.selectPet(pet, false);
          this.setPicker({ error: OFFLINE_TEXT });
        } else {
          this.setPicker({ error: SYNC_FAILED_TEXT });
        }
      } else {
        this.setPicker({ error: errorText(error) });
      }
    } finally {
      this.setPicker({ loading: false });
    }
  }

  /** The first pet with unread messages gets one notice per count on this machine. */
  private offerUnreadNotice(pets: PetRecord[]): void {
    const pet = pets.find((p) => p.unreadCount > 0);
    if (!pet || this.parts.fullscreenQuiet() || this.parts.anyPanelOpen()) return;
    const key = `${PROACTIVE_NOTICE_PREFIX}${pet.id}:${pet.unreadCount}`;
    if (readStored(key) !== null) return;
    this.parts.callbacks.showBubble(pet.name + UNREAD_SUFFIX, 6500, {
      kind: "default",
      onClick: () => this.askPet(),
    });
    writeStored(key, String(Date.now()));
  }

  /** Makes a pet current. User choices announce; the refresh selects silently. */
  selectPet(pet: PetRecord | null | undefined, announce = true): void {
    if (!pet) return;
    const { selection, callbacks } = this.parts;
    const key = petKey(pet);
    const keepsLook = key === petKey(this.current) && selection.activeCustomAnimation !== null;
    const syncs = !!pet.petIdentityId && pet.animationReady;
    const syncDue = syncs && !keepsLook;

    if (keepsLook) {
      selection.set(pet, selection.activeCustomAnimation);
    } else {
      this.showPet(pet);
    }
    const generation = ++selection.selectionGeneration;
    writeStored(userPetKey(this.parts.user.currentUser.uid), key);
    writeStored(DEVICE_PET_KEY, key);
    savePetMetadata(pet, key);

    if (syncs) {
      const onShow = () => selection.selectionGeneration === generation && petKey(this.current) === key;
      callbacks.syncPetAnimation(pet).then(
        (answer) => {
          if (!answer || !onShow() || !answer.actions) return;
          this.parts.setActiveCustomAnimation(toActiveCustomAnimation(answer, key));
          callbacks.applyAppearance(pet, "custom");
          if (announce) {
            callbacks.showPetSwitchNotice(pet.name + "的专属动作已启用", 2200);
            this.closePetPicker();
          }
          invoke("record_pet_video_diagnostic", {
            stage: "custom-ready",
            source: typeof answer.animationVersion === "string" ? answer.animationVersion : "",
            detail: Object.keys(answer.actions).join(","),
          }).catch(() => {});
        },
        () => {
          if (onShow()) this.parts.setActiveCustomAnimation(null);
        },
      );
    }
    // A silent selection leaves a picker the user has open as it is.
    if (!syncDue && announce) this.closePetPicker();
    if (announce) {
      callbacks.playSound("confirm", 0.18);
      const fallback = this.parts.appearance.species === "pombiloo-dog" ? "Pombiloo狗" : "Pombiloo猫";
      callbacks.showPetSwitchNotice(
        keepsLook ? "已切换到" + pet.name : "正在准备" + pet.name + "，暂时使用" + fallback,
        1800,
      );
    }
  }

  /** Makes a pet current with its own built-in look and no custom animation. */
  showPet(pet: PetRecord): void {
    this.parts.setActiveCustomAnimation(null);
    this.parts.selection.set(pet, null);
    this.parts.callbacks.applyAppearance(pet);
  }

  /** The service has finished the pet's custom animation. */
  markAnimationReady(pet: PetRecord): void {
    pet.animationReady = true;
    this.changed();
  }

  /** Converts remote avatars to data URLs, all at once; a failure empties the avatar. */
  async preparePetAvatars(pets: PetRecord[]): Promise<void> {
    await Promise.all(
      pets
        .filter((pet) => pet.avatar && !pet.avatar.startsWith("data:"))
        .map(async (pet) => {
          try {
            pet.avatar = await invoke("prepare_event_image", { url: pet.avatar });
          } catch {
            pet.avatar = "";
          }
          this.avatarChanged(pet);
        }),
    );
  }

  /** A row's image failed to load: the row shows the name's first character instead. */
  dropAvatar(pet: PetRecord): void {
    pet.avatar = "";
    this.avatarChanged(pet);
  }

  private avatarChanged(pet: PetRecord): void {
    this.changed();
    if (pet === this.current) this.parts.selection.touch();
  }

  openPetPicker(): void {
    if (!this.parts.requireLogin()) return;
    this.parts.callbacks.closeContextMenu();
    this.parts.callbacks.playSound("open", 0.16);
    this.setPicker({ visible: true });
    if (this.petList.length === 0) void this.refreshPets();
  }

  closePetPicker(): void {
    if (!this.picker.visible) return;
    this.parts.callbacks.playSound("close", 0.12);
    this.setPicker({ visible: false });
  }

  /** Opens the chat window for the current pet; a failure is not shown. */
  askPet(): void {
    if (!this.parts.requireLogin()) return;
    this.parts.callbacks.closeContextMenu();
    invoke("open_pet_chat_window").catch(() => {});
  }

  /** Signing out: the built-in pet of the same kind, an empty list and a closed picker. */
  resetForSignOut(): void {
    this.showPet(builtInDefaultPet(this.current.petType || "cat"));
    this.setPets([]);
    this.closePetPicker();
  }
}
