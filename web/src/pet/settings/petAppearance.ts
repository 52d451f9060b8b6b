// How the pet is drawn: the species of frame set and the scale, derived from the pet's type.
import type { Species } from "../frames/frameSets";
import { APPEARANCE_KEY_PREFIX, writeStored } from "../../pageStorage";

export interface PetAppearance {
  species: Species;
  build: string;
  ears: string;
  tail: string;
  pattern: string;
}

/** What the appearance reads of a pet record. */
export interface AppearancePet {
  id?: string;
  petIdentityId?: string;
  petType?: string;
}

export function isDogPet(pet: AppearancePet | null | undefined): boolean {
  const type = pet?.petType ?? "";
  return type.toLowerCase().includes("dog") || type.includes("犬") || type.includes("狗");
}

export function appearanceForPet(pet: AppearancePet | null | undefined): PetAppearance {
  const dog = isDogPet(pet);
  return {
    species: dog ? "pombiloo-dog" : "pombiloo",
    build: "standard",
    ears: dog ? "wide" : "natural",
    tail: "curved",
    pattern: "none",
  };
}

const BUILD_SCALE: Record<string, [number, number]> = {
  petite: [0.88, 0.94],
  standard: [1, 1],
  round: [1.1, 0.98],
  tall: [0.93, 1.08],
};
const EARS_SCALE: Record<string, number> = { compact: 0.93, natural: 1, wide: 1.07 };

/** The horizontal and vertical factors the pet is drawn with. */
export function appearanceStyle(appearance: PetAppearance): { scaleX: number; scaleY: number } {
  const [x, y] = (Object.hasOwn(BUILD_SCALE, appearance.build) && BUILD_SCALE[appearance.build]) || [1, 1];
  const ears = (Object.hasOwn(EARS_SCALE, appearance.ears) && EARS_SCALE[appearance.ears]) || 1;
  return { scaleX: x * ears, scaleY: y };
}

/** The key the appearance of a user's pet is written under ("guest" while signed out). */
export function appearanceStorageKey(uid: string, pet: AppearancePet): string {
  return `${APPEARANCE_KEY_PREFIX}${uid || "guest"}:${pet.petIdentityId || pet.id || "default"}`;
}

/** Write-only: nothing reads these keys back, and a failed write is not reported. */
export function storeAppearance(uid: string, pet: AppearancePet, appearance: PetAppearance): void {
  writeStored(appearanceStorageKey(uid, pet), JSON.stringify(appearance));
}
