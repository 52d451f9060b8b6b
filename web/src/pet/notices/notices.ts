// The two notices above the pet: the interaction notice (the pet's lines, reminders and the
// typing-care message) and the pet-switch notice. Each owns one expiry timer.
import { Store } from "../shared/store";

export type NoticeKind = "default" | "typing-care";

export const DEFAULT_NOTICE_MS = 2200;

type Timer = ReturnType<typeof setTimeout>;

export class NoticeState extends Store {
  /** The interaction notice is present while its text is not empty. */
  text = "";
  kind: NoticeKind = "default";
  clickable = false;
  petSwitchText = "";

  private action: (() => void) | undefined;
  private expiry: Timer | undefined;
  private switchExpiry: Timer | undefined;

  get noticeShown(): boolean {
    return this.text !== "" || this.petSwitchText !== "";
  }

  /**
   * Shows the interaction notice, replacing the one on show and its timer. A clickable notice
   * runs its action when clicked (opening the chat when it has none of its own).
   */
  showBubble(
    text: string,
    durationMs = DEFAULT_NOTICE_MS,
    kind: NoticeKind = "default",
    clickable = false,
    action?: () => void,
  ): void {
    this.cancelExpiry();
    this.text = text;
    this.kind = kind;
    this.clickable = clickable;
    this.action = action;
    this.changed();
    this.expiry = setTimeout(() => {
      this.expiry = undefined;
      this.clearBubble();
    }, durationMs);
  }

  cancelExpiry(): void {
    if (this.expiry !== undefined) clearTimeout(this.expiry);
    this.expiry = undefined;
  }

  clearBubble(): void {
    if (this.text === "" && this.kind === "default" && !this.clickable) return;
    this.text = "";
    this.kind = "default";
    this.clickable = false;
    this.action = undefined;
    this.changed();
  }

  /** The notice's click: a clickable notice goes and its action runs; others do nothing. */
  onNoticeClick(askPet: () => void): void {
    if (!this.clickable) return;
    const action = this.action ?? askPet;
    this.cancelExpiry();
    this.clearBubble();
    action();
  }

  showPetSwitchNotice(text: string, durationMs: number): void {
    if (this.switchExpiry !== undefined) clearTimeout(this.switchExpiry);
    this.petSwitchText = text;
    this.changed();
    this.switchExpiry = setTimeout(() => {
      this.switchExpiry = undefined;
      this.petSwitchText = "";
      this.changed();
    }, durationMs);
  }

  dispose(): void {
    this.cancelExpiry();
    if (this.switchExpiry !== undefined) clearTimeout(this.switchExpiry);
    this.switchExpiry = undefined;
  }
}
