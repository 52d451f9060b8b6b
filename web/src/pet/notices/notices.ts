// The two notices above the pet: the interaction notice (the pet's lines, reminders and the
// typing-care message) and the pet-switch notice. Each owns one expiry timer.
import { Store } from "../../store";

export type NoticeKind = "default" | "typing-care";

export const DEFAULT_NOTICE_MS = 2200;
/** How long a notice takes to fade in, and out once it has gone. */
export const NOTICE_FADE_MS = 160;

/** A notice that has gone and is fading out. */
export interface FadingNotice {
  text: string;
  kind: NoticeKind;
}

type Timer = ReturnType<typeof setTimeout>;

export class NoticeState extends Store {
  /** The interaction notice is present while its text is not empty. */
  text = "";
  kind: NoticeKind = "default";
  clickable = false;
  petSwitchText = "";
  /** The notices that have gone, while they fade out (each until a new one takes its place). */
  fadingBubble: FadingNotice | null = null;
  fadingSwitchText = "";

  private action: (() => void) | undefined;
  private expiry: Timer | undefined;
  private switchExpiry: Timer | undefined;
  private bubbleFade: Timer | undefined;
  private switchFade: Timer | undefined;

  get noticeShown(): boolean {
    return this.text !== "" || this.petSwitchText !== "";
  }

  /** A notice is on the screen: shown, or fading out. The window keeps its room until then. */
  get noticeOnScreen(): boolean {
    return this.noticeShown || this.fadingBubble !== null || this.fadingSwitchText !== "";
  }

  /** The kind of the interaction notice on the screen, the fading one included. */
  get kindOnScreen(): NoticeKind {
    return this.text !== "" ? this.kind : (this.fadingBubble?.kind ?? "default");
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
    this.endBubbleFade();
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
    if (this.text !== "") {
      this.endBubbleFade();
      this.fadingBubble = { text: this.text, kind: this.kind };
      this.bubbleFade = setTimeout(() => {
        this.bubbleFade = undefined;
        this.fadingBubble = null;
        this.changed();
      }, NOTICE_FADE_MS);
    }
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
    this.endSwitchFade();
    this.petSwitchText = text;
    this.changed();
    this.switchExpiry = setTimeout(() => {
      this.switchExpiry = undefined;
      this.fadingSwitchText = this.petSwitchText;
      this.petSwitchText = "";
      this.changed();
      this.switchFade = setTimeout(() => {
        this.switchFade = undefined;
        this.fadingSwitchText = "";
        this.changed();
      }, NOTICE_FADE_MS);
    }, durationMs);
  }

  dispose(): void {
    this.cancelExpiry();
    if (this.switchExpiry !== undefined) clearTimeout(this.switchExpiry);
    this.switchExpiry = undefined;
    this.endBubbleFade();
    this.endSwitchFade();
  }

  private endBubbleFade(): void {
    if (this.bubbleFade !== undefined) clearTimeout(this.bubbleFade);
    this.bubbleFade = undefined;
    this.fadingBubble = null;
  }

  private endSwitchFade(): void {
    if (this.switchFade !== undefined) clearTimeout(this.switchFade);
    this.switchFade = undefined;
    this.fadingSwitchText = "";
  }
}
