// The store of the pet window's panel flags: which panels are open, and the settings error.
import { Store } from "../../store";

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
    this.update("loginOpen", open);
  }

  setPetPickerOpen(open: boolean): void {
    this.update("petPickerOpen", open);
  }

  setSettingsOpen(open: boolean): void {
    this.update("settingsOpen", open);
  }

  setAboutOpen(open: boolean): void {
    this.update("aboutOpen", open);
  }

  showSettingsError(text: string): void {
    this.update("settingsError", text);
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
