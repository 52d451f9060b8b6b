// The pet window's side of signing in: the QR sign-in panel's state with its polling, the user
// load with its retries, the sign-in guard and the return to the signed-out state.
import { invoke } from "../../framework/commands";
import { errorText } from "../../framework/core";
import { getCurrentWindow } from "../../framework/window";
import { Store } from "../../store";
import { SIGNED_OUT_USER, type DesktopUser, type UserState } from "../shared/account";
import type { PanelFlags } from "../shared/panelFlags";
import type { PetWindowCallbacks } from "../shared/callbacks";

export const POLL_INTERVAL_MS = 1800;
export const USER_LOAD_RETRIES = 4;
export const USER_LOAD_RETRY_STEP_MS = 1200;
export const QR_WIDTH = 220;
export const QR_MARGIN = 2;

export const QR_EXPIRED_TEXT = "二维码已失效，请刷新";
export const SIGN_IN_PROMPT = "请先扫码登录";
export const PROVISIONAL_NICKNAME = "Quillet用户";

/** The session start_qr_login answers; the page uses the id, poll token, code and QR content. */
export interface LoginSession {
  session_id: string;
  poll_token: string;
  display_code: string;
  device_name?: string;
  expires_at?: number;
  qr_content: string;
}

interface QrLoginPollResult {
  status: string;
  expires_time?: number | null;
  uid?: string | null;
}

export interface LoginDialogState {
  visible: boolean;
  loading: boolean;
  error: string;
  qrImage: string;
  session: LoginSession | null;
}

const CLOSED: LoginDialogState = Object.freeze({
  visible: false,
  loading: false,
  error: "",
  qrImage: "",
  session: null,
});

/** The QR image of a text as a PNG data URL; the encoder loads only when first needed. */
export async function encodeQrImage(text: string): Promise<string> {
  const { default: encoder } = await import("qrcode");
  return encoder.toDataURL(text, { width: QR_WIDTH, margin: QR_MARGIN });
}

export interface SessionParts {
  user: UserState;
  panels: PanelFlags;
  callbacks: PetWindowCallbacks;
  /** The pet list's share of the user load and of signing out. */
  pets: { refreshPets(): Promise<void>; resetForSignOut(): void };
  encodeQr?: (text: string) => Promise<string>;
}

export class UserSession extends Store {
  dialog: LoginDialogState = CLOSED;
  private pollTimer: ReturnType<typeof setTimeout> | undefined;
  private retryTimer: ReturnType<typeof setTimeout> | undefined;
  private readonly encodeQr: (text: string) => Promise<string>;

  constructor(private readonly parts: SessionParts) {
    super();
    this.encodeQr = parts.encodeQr ?? encodeQrImage;
  }

  private get user(): UserState {
    return this.parts.user;
  }

  private setDialog(next: LoginDialogState): void {
    this.dialog = next;
    this.parts.panels.setLoginOpen(next.visible);
    this.changed();
  }

  private cancelPoll(): void {
    clearTimeout(this.pollTimer);
    this.pollTimer = undefined;
  }

  private schedulePoll(): void {
    this.cancelPoll();
    this.pollTimer = setTimeout(() => void this.pollQrLogin(), POLL_INTERVAL_MS);
  }

  /** Starts a new sign-in session and shows the panel. */
  async openQrLogin(): Promise<void> {
    this.parts.callbacks.closeContextMenu();
    if (this.dialog.loading) return;
    this.cancelPoll();
    this.setDialog({ visible: true, loading: true, error: "", qrImage: "", session: null });
    try {
      const session = await invoke("start_qr_login");
      const qrImage = await this.encodeQr(session.qr_content);
      this.setDialog({ visible: true, loading: false, error: "", qrImage, session });
      this.schedulePoll();
    } catch (error) {
      this.setDialog({ ...this.dialog, loading: false, error: errorText(error) });
    }
  }

  closeQrLogin(): void {
    this.cancelPoll();
    if (this.dialog.visible) this.setDialog({ ...this.dialog, visible: false });
  }

  async pollQrLogin(): Promise<void> {
    this.pollTimer = undefined;
    const session = this.dialog.session;
    if (!this.dialog.visible || !session) return;
    let answer: QrLoginPollResult;
    try {
      answer = await invoke("poll_qr_login", {
        sessionId: session.session_id,
        pollToken: session.poll_token,
      });
    } catch {
      // Poll failures are never shown and never stop the polling.
      if (this.dialog.session !== session) return;
      if (this.dialog.error) this.setDialog({ ...this.dialog, error: "" });
      this.schedulePoll();
      return;
    }
    const status = answer?.status;
    if (status === "authorized") {
      // The native side has stored the token: this signs in even when the panel has moved on.
      const previous = this.user.currentUser;
      this.user.setUser({
        logged_in: true,
        uid: (typeof answer.uid === "string" && answer.uid) || previous.uid || "",
        nickname: previous.nickname || PROVISIONAL_NICKNAME,
        avatar: "",
      });
      this.closeQrLogin();
      void this.loadDesktopUser();
      return;
    }
    // Any other answer of a session that has been replaced meanwhile is dropped.
    if (this.dialog.session !== session) return;
    if (status === "expired" || status === "consumed") {
      this.setDialog({ ...this.dialog, error: QR_EXPIRED_TEXT });
      return;
    }
    if (this.dialog.error) this.setDialog({ ...this.dialog, error: "" });
    this.schedulePoll();
  }

  /** True when signed in; otherwise prompts for sign-in and answers false. */
  requireLogin(): boolean {
    if (this.user.signedIn) return true;
    this.parts.callbacks.closeContextMenu();
    this.parts.callbacks.showBubble(SIGN_IN_PROMPT, 2200);
    void this.openQrLogin();
    return false;
  }

  private cancelRetry(): void {
    clearTimeout(this.retryTimer);
    this.retryTimer = undefined;
  }

  /** Loads the profile; a failure is retried after 1200, 2400, 3600 and 4800 ms. */
  async loadDesktopUser(retry = 0): Promise<void> {
    let answer: DesktopUser;
    try {
      answer = await invoke("current_desktop_user");
    } catch {
      if (retry < USER_LOAD_RETRIES) {
        this.cancelRetry();
        this.retryTimer = setTimeout(() => void this.loadDesktopUser(retry + 1), USER_LOAD_RETRY_STEP_MS * (retry + 1));
      }
      return;
    }
    this.user.setUser({
      logged_in: answer?.logged_in === true,
      uid: typeof answer?.uid === "string" ? answer.uid : "",
      nickname: typeof answer?.nickname === "string" ? answer.nickname : "",
      avatar: typeof answer?.avatar === "string" ? answer.avatar : "",
    });
    void this.prepareUserAvatar();
    this.cancelRetry();
    if (!this.user.signedIn) {
      this.onLoggedOut();
      return;
    }
    await this.parts.callbacks.restoreCachedAnimation();
    await this.parts.pets.refreshPets();
  }

  /** Converts a remote avatar to a data URL; a failure leaves it as it was. */
  async prepareUserAvatar(): Promise<void> {
    const user = this.user.currentUser;
    if (!user.avatar || user.avatar.startsWith("data:")) return;
    try {
      const dataUrl = await invoke("prepare_event_image", { url: user.avatar });
      // Only the record whose avatar was converted takes it.
      if (this.user.currentUser === user) this.user.setUser({ ...user, avatar: dataUrl });
    } catch {
      // The avatar stays as it was.
    }
  }

  /** Back to the signed-out state, then the sign-in panel. Page storage is kept. */
  onLoggedOut(): void {
    this.user.setUser(SIGNED_OUT_USER);
    this.parts.pets.resetForSignOut();
    void this.openQrLogin();
  }

  /** The user load at page start; still signed out after it, the panel opens. */
  async startSession(): Promise<void> {
    await this.loadDesktopUser();
    if (!this.user.signedIn) await this.openQrLogin();
  }

  /** A press on the panel's backdrop moves the window, never the pet. */
  /**
   * Every press on the sign-in layer stops there, so the pet's own press tracking (which listens
   * to pointer presses, dispatched before mouse presses) never sees it; the press still closes
   * the context menu, as any press in the window does.
   */
  stopLayerPress(event: PointerEvent): void {
    event.stopPropagation();
    this.parts.callbacks.closeContextMenu();
  }

  /** A press on the backdrop, outside the card, moves the window; one on the card stays there. */
  dragFromLoginLayer(event: MouseEvent): void {
    event.stopPropagation();
    if (event.button !== 0) return;
    const target = event.target as Element | null;
    if (target?.closest?.("button, input, select, a, .login-dialog")) return;
    event.preventDefault();
    getCurrentWindow()
      .startDragging()
      .catch(() => {});
  }

  dispose(): void {
    this.cancelPoll();
    this.cancelRetry();
  }
}
