// The pet window's page-storage entries for the chosen pet: the per-user and device-wide
// current-pet keys, the chosen pet's metadata (the offline fallback) and the unread notices.
// Reads fall back to none; writes are guarded, since a full storage (an avatar as a data URL
// can be large) must not break a selection.
import { DEVICE_PET_KEY, PET_METADATA_KEY, USER_PET_KEY_PREFIX, readStored, writeStored } from "../../pageStorage";
import type { PetRecord } from "../shared/pets";

/** Names of placeholder pets whose metadata is not kept. */
const PLACEHOLDER_NAMES = new Set(["专属宠物", "本机专属宠物"]);

/** The per-user current-pet key; "anonymous" stands in for an empty uid. */
export function userPetKey(uid: string): string {
  return USER_PET_KEY_PREFIX + (uid || "anonymous");
}

/** The saved choice: the user's own entry, else (absent or empty) the device's; null if none. */
export function savedPetKey(uid: string): string | null {
  return readStored(userPetKey(uid)) || readStored(DEVICE_PET_KEY) || null;
}

export interface SavedPetMetadata {
  stableId: string;
  name: string;
  petType: string;
  breed: string;
  avatar: string;
}

export function savePetMetadata(pet: PetRecord, key: string): void {
  if (!key || !pet.name || PLACEHOLDER_NAMES.has(pet.name)) return;
  const metadata: SavedPetMetadata = {
    stableId: key,
    name: pet.name,
    petType: pet.petType ?? "",
    breed: pet.breed ?? "",
    avatar: pet.avatar ?? "",
  };
  writeStored(PET_METADATA_KEY, JSON.stringify(metadata));
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");

/** The saved pet of key from its metadata, ready to show offline; null without usable metadata. */
export function loadSavedPet(key: string): PetRecord | null {
  const raw = readStored(PET_METADATA_KEY);
  if (raw === null) return null;
  let metadata: Partial<Record<keyof SavedPetMetadata, unknown>>;
  try {
    metadata = JSON.parse(raw);
  } catch {
    return null;
  }
  if (metadata === null || typeof metadata !== "object") return null;
  if (metadata.stableId !== key || !text(metadata.name)) return null;
  return {
    id: key,
    name: text(metadata.name),
    petIdentityId: key,
    avatar: text(metadata.avatar),
    petType: text(metadata.petType),
    breed: text(metadata.breed),
    animationReady: true,
    unreadCount: 0,
  };
}
