// The store of the pet window's panel flags: which panels are open, and the settings error.
import { Store } from "./store";

/**
 * The panel flags of the pet window. The event detail, today summary and in-window chat panels
 * are never opened; their flags stay false and count only for the rules below.
 */
export class PanelFlags extends Store {
  loginOpen = false;
  petPickerOpen = false;
  settingsOpen = false;
  aboutOpen = false;
  eventDetailOpen = false;
  todaySummaryOpen = false;
  petChatOpen = false;
  settingsError = "";

  setLoginOpen(open: boolean): void {
    if (open === this.loginOpen) return;
    this.loginOpen = open;
    this.changed();
  }

  setPetPickerOpen(open: boolean): void {
    if (open === this.petPickerOpen) return;
    this.petPickerOpen = open;
    this.changed();
  }

  setSettingsOpen(open: boolean): void {
    if (open === this.settingsOpen) return;
    this.settingsOpen = open;
    this.changed();
  }

  setAboutOpen(open: boolean): void {
    if (open === this.aboutOpen) return;
    this.aboutOpen = open;
    this.changed();
  }

  showSettingsError(text: string): void {
    if (text === this.settingsError) return;
    this.settingsError = text;
    this.changed();
  }

  hideSettings(): void {
    this.setSettingsOpen(false);
  }

  /** Every flag but the review panel's, which its own module holds. */
  get anyFlagSet(): boolean {
    return (
      this.loginOpen ||
      this.petPickerOpen ||
      this.settingsOpen ||
      this.aboutOpen ||
      this.eventDetailOpen ||
      this.todaySummaryOpen ||
      this.petChatOpen
    );
  }
}
