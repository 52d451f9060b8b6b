// The signed-in user as the pet window holds it.
import { Store } from "../../store";

export interface DesktopUser {
  logged_in: boolean;
  /** Keys the per-user current-pet entry; empty until the service gave one. */
  uid: string;
  nickname: string;
  /** A data URL once prepared, else the profile's address, or empty. */
  avatar: string;
}

export const SIGNED_OUT_USER: Readonly<DesktopUser> = Object.freeze({
  logged_in: false,
  uid: "",
  nickname: "",
  avatar: "",
});

export class UserState extends Store {
  /** Replaced whole, never merged. */
  currentUser: Readonly<DesktopUser> = SIGNED_OUT_USER;

  get signedIn(): boolean {
    return this.currentUser.logged_in;
  }

  setUser(user: DesktopUser): void {
    this.currentUser = Object.freeze({ ...user });
    this.changed();
  }
}
