// The pet records of the pet window and the keys it knows them by.
import type { PetConversation } from "../../framework/commands";

/** A pet conversation of the signed-in user, as the native side lists it. */
export type PetRecord = PetConversation;

/** A pet is stored, compared and synced by its identity, else by its conversation id. */
export function petKey(pet: Pick<PetRecord, "id" | "petIdentityId">): string {
  return pet.petIdentityId || pet.id;
}

export const BUILT_IN_PET_ID = "bundled-default";

/** Whether a pet type text names a dog. */
export function isDogType(type: string): boolean {
  return type.toLowerCase().includes("dog") || type.includes("犬") || type.includes("狗");
}

/** The pet shown while nobody is signed in: the built-in dog for a dog type, else the cat. */
export function builtInDefaultPet(type = "cat"): PetRecord {
  const dog = isDogType(type);
  return {
    id: BUILT_IN_PET_ID,
    name: dog ? "Pombiloo狗" : "Pombiloo猫",
    petIdentityId: "",
    avatar: "",
    petType: dog ? "dog" : "cat",
    breed: dog ? "pombiloo-dog" : "pombiloo",
    animationReady: false,
    unreadCount: 0,
  };
}
