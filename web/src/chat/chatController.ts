// The chat page's state and behaviour, apart from its view: the pet list, the history, the
// streamed answer with stop, the attachment and the evidence videos.
import { errorText, getCurrentWindow, invoke, listen, openDialog, type UnlistenFn } from "../framework";
import { createUpdateActivity } from "../updateActivity";
import { DEVICE_PET_KEY, readStored } from "../pageStorage";
import { Store } from "../store";
import {
  ATTACHMENT_FILTER,
  BUSY_NAME,
  CANCELLED_TEXT,
  type ChatEntry,
  type ChatMediaUpload,
  type DesktopUser,
  evidenceEvents,
  type EvidenceEvent,
  FAILED_TEXT,
  isBlank,
  KEPT_ENTRIES,
  makeRequestId,
  NO_PETS_TEXT,
  PENDING_TEXT,
  type PetConversation,
  STOPPED_SUFFIX,
  VIDEO_FAILED_TEXT,
} from "./chatModel";

export interface ChatState {
  pets: PetConversation[];
  user: DesktopUser;
  currentPetId: string;
  entries: ChatEntry[];
  inputText: string;
  loadingPets: boolean;
  loadingHistory: boolean;
  errorText: string;
  /** A refused attachment's text: stays through reloads until the next attachment or send. */
  attachmentError: string;
  answering: boolean;
  uploading: boolean;
  attachment: ChatMediaUpload | null;
  activeRequestId: string;
  /** Grows each time the message list should scroll to its end after rendering. */
  scrollTick: number;
}

export interface ChatEnvironment {
  invoke: typeof invoke;
  listen: typeof listen;
  openDialog: typeof openDialog;
  onFocusChanged: (handler: (focused: boolean) => void) => UnlistenFn;
  readStoredPet: () => string;
  now: () => number;
  random: () => number;
  createActivity: typeof createUpdateActivity;
}

export const browserEnvironment: ChatEnvironment = {
  invoke,
  listen,
  openDialog,
  onFocusChanged: (handler) => getCurrentWindow().onFocusChanged(handler),
  readStoredPet: () => readStored(DEVICE_PET_KEY) ?? "",
  now: () => Date.now(),
  random: () => Math.random(),
  createActivity: createUpdateActivity,
};

interface StreamPayload {
  requestId?: string;
  delta?: string;
  evidence?: unknown;
}

export class ChatController extends Store {
  state: ChatState = {
    pets: [],
    user: { nickname: "", avatar: "" },
    currentPetId: "",
    entries: [],
    inputText: "",
    loadingPets: true,
    loadingHistory: false,
    errorText: "",
    attachmentError: "",
    answering: false,
    uploading: false,
    attachment: null,
    activeRequestId: "",
    scrollTick: 0,
  };

  private readonly env: ChatEnvironment;
  private readonly activity;
  private unlisteners: UnlistenFn[] = [];
  /** The remote address the user's avatar on show was prepared from. */
  private userAvatarSource = "";
  /** History loads still running, by pet: the flag follows those of the chosen pet. */
  private readonly historyLoads = new Map<string, number>();

  constructor(env: ChatEnvironment = browserEnvironment) {
    super();
    this.env = env;
    this.activity = env.createActivity(BUSY_NAME);
    this.activity.setBusy(false);
  }

  private set(change: Partial<ChatState>): void {
    const wasAnswering = this.state.answering;
    this.state = { ...this.state, ...change };
    if (this.state.answering !== wasAnswering) this.activity.setBusy(this.state.answering);
    this.changed();
  }

  private scrollToEnd(): void {
    this.set({ scrollTick: this.state.scrollTick + 1 });
  }

  get currentPet(): PetConversation | undefined {
    return this.state.pets.find((pet) => pet.id === this.state.currentPetId);
  }

  async mount(): Promise<void> {
    const { env } = this;
    this.unlisteners = [
      env.listen<StreamPayload>("ai-chat-delta", (p) => this.onDelta(p)),
      env.listen<StreamPayload>("ai-chat-done", (p) => this.onDone(p)),
      env.listen<StreamPayload>("ai-chat-error", (p) => this.onError(p)),
      env.listen<StreamPayload>("ai-chat-evidence", (p) => this.onEvidence(p)),
      env.onFocusChanged((focused) => {
        if (focused) this.reload();
      }),
      env.listen("pet-chat-refresh", () => this.reload()),
    ];
    await this.loadUser();
    await this.loadPets();
  }

  /** A reload from the focus or a refresh: the user (who may have signed in since) and the pets. */
  private reload(): void {
    if (this.state.answering) return;
    void this.loadUser();
    void this.loadPets();
  }

  async loadUser(): Promise<void> {
    let user: DesktopUser | null;
    try {
      user = await this.env.invoke("current_desktop_user");
    } catch {
      return; // The letter stands in for the user's picture.
    }
    const nickname = user?.nickname ?? "";
    const address = user?.avatar ?? "";
    if (address === this.userAvatarSource && this.state.user.avatar) {
      // Already prepared from this address: the picture on show stays.
      this.set({ user: { ...this.state.user, nickname } });
      return;
    }
    this.userAvatarSource = address;
    this.set({ user: { nickname, avatar: address } });
    void this.prepareAvatar(address, (avatar) => {
      if (this.userAvatarSource === address) this.set({ user: { ...this.state.user, avatar } });
    });
  }

  unmount(): void {
    this.activity.dispose();
    this.stop();
    for (const unlisten of this.unlisteners) unlisten();
    this.unlisteners = [];
  }

  /** Replaces a remote avatar with its prepared data address; empties it on failure. */
  private async prepareAvatar(address: string, put: (avatar: string) => void): Promise<void> {
    if (!address || address.startsWith("data:")) return;
    try {
      put(await this.env.invoke("prepare_event_image", { url: address }));
    } catch {
      put("");
    }
  }

  private setPetAvatar(id: string, avatar: string): void {
    this.set({ pets: this.state.pets.map((pet) => (pet.id === id ? { ...pet, avatar } : pet)) });
  }

  /** The picture failed to load: every entry of that role falls back to the letter. */
  avatarFailed(role: string): void {
    if (role === "user") {
      this.set({ user: { ...this.state.user, avatar: "" } });
    } else if (this.currentPet) {
      this.setPetAvatar(this.currentPet.id, "");
    }
  }

  async loadPets(): Promise<void> {
    this.set({ loadingPets: true, errorText: "" });
    try {
      const pets = (await this.env.invoke("list_pet_conversations")) ?? [];
      this.set({ pets });
      for (const pet of pets) void this.prepareAvatar(pet.avatar, (avatar) => this.setPetAvatar(pet.id, avatar));
      const stored = this.env.readStoredPet();
      const chosen = pets.find((pet) => pet.petIdentityId === stored || pet.id === stored) ?? pets[0];
      if (!chosen) {
        this.set({ currentPetId: "", entries: [], errorText: NO_PETS_TEXT });
        return;
      }
      if (chosen.id !== this.state.currentPetId) this.set({ currentPetId: chosen.id });
      await this.loadHistory();
    } catch (error) {
      this.set({ errorText: errorText(error) });
    } finally {
      this.set({ loadingPets: false });
    }
  }

  async loadHistory(): Promise<void> {
    const id = this.state.currentPetId;
    if (!id) return;
    if (this.state.answering) this.stop();
    this.historyLoads.set(id, (this.historyLoads.get(id) ?? 0) + 1);
    this.set({ loadingHistory: true, errorText: "" });
    try {
      const entries = (await this.env.invoke("load_pet_conversation", { conversationId: id })) ?? [];
      // An answer for a pet that is no longer chosen must not show under the chosen one.
      if (id !== this.state.currentPetId) return;
      this.set({ entries });
      this.scrollToEnd();
    } catch (error) {
      if (id !== this.state.currentPetId) return;
      this.set({ entries: [], errorText: errorText(error) });
    } finally {
      const left = (this.historyLoads.get(id) ?? 1) - 1;
      if (left > 0) this.historyLoads.set(id, left);
      else this.historyLoads.delete(id);
      this.set({ loadingHistory: this.historyLoads.has(this.state.currentPetId) });
    }
  }

  choosePet(id: string): void {
    this.set({ currentPetId: id, attachment: null });
    void this.loadHistory();
  }

  setInput(text: string): void {
    this.set({ inputText: text });
  }

  async send(): Promise<void> {
    const question = this.state.inputText.trim();
    const pet = this.currentPet;
    const attachment = this.state.attachment;
    if ((!question && !attachment) || !pet || this.state.answering || this.state.uploading) return;
    this.set({ inputText: "", attachmentError: "" });
    const now = this.env.now();
    const id = `user-${now}`;
    const requestId = makeRequestId(now, this.env.random());
    const asked: ChatEntry = {
      id,
      role: "user",
      text: question,
      mediaUrl: attachment?.url ?? "",
      mediaType: attachment?.mediaType ?? "",
    };
    const answer: ChatEntry = {
      id: `${id}-answer`,
      role: "assistant",
      text: PENDING_TEXT,
      requestId,
      pending: true,
      started: false,
    };
    this.set({ activeRequestId: requestId, entries: [...this.state.entries, asked, answer], answering: true });
    this.scrollToEnd();
    try {
      await this.env.invoke("start_pet_ai", {
        requestId,
        question,
        conversationId: pet.id,
        desktopContext: "",
        mediaUrl: attachment?.url ?? "",
        mediaType: attachment?.mediaType ?? "",
      });
      this.set({ attachment: null });
    } catch (error) {
      this.onError({ requestId, error: errorText(error) } as StreamPayload);
    }
  }

  /** Runs change on the entry of the active request when the payload belongs to it. */
  private withActiveEntry(payload: StreamPayload | null, change: (entry: ChatEntry) => ChatEntry): boolean {
    const requestId = payload?.requestId;
    if (!requestId || requestId !== this.state.activeRequestId) return false;
    this.set({
      entries: this.state.entries.map((entry) => (entry.requestId === requestId ? change(entry) : entry)),
    });
    return true;
  }

  onDelta(payload: StreamPayload | null): void {
    const delta = typeof payload?.delta === "string" ? payload.delta : "";
    const changed = this.withActiveEntry(payload, (entry) => ({
      ...entry,
      text: (entry.started ? entry.text : "") + delta,
      started: true,
    }));
    if (changed) this.scrollToEnd();
  }

  onEvidence(payload: StreamPayload | null): void {
    const changed = this.withActiveEntry(payload, (entry) => ({
      ...entry,
      text: "",
      started: true,
      petEventEvidence: payload?.evidence,
    }));
    if (changed) this.scrollToEnd();
  }

  onDone(payload: StreamPayload | null): void {
    if (!this.withActiveEntry(payload, (entry) => ({ ...entry, pending: false }))) return;
    this.set({ answering: false, activeRequestId: "", entries: this.state.entries.slice(-KEPT_ENTRIES) });
    this.scrollToEnd();
  }

  onError(payload: StreamPayload | null): void {
    const changed = this.withActiveEntry(payload, (entry) => ({
      ...entry,
      text: entry.started && !isBlank(entry.text) ? `${entry.text}\n\n${FAILED_TEXT}` : FAILED_TEXT,
      pending: false,
      failed: true,
    }));
    if (!changed) return;
    this.set({ answering: false, activeRequestId: "" });
    this.scrollToEnd();
  }

  stop(): void {
    const requestId = this.state.activeRequestId;
    if (requestId) {
      this.env.invoke("cancel_pet_ai", { requestId }).catch(() => {});
      this.withActiveEntry({ requestId }, (entry) => ({
        ...entry,
        text: entry.started && !isBlank(entry.text) ? `${entry.text}\n\n${STOPPED_SUFFIX}` : CANCELLED_TEXT,
        pending: false,
      }));
    }
    this.set({ answering: false, activeRequestId: "" });
    if (requestId) this.scrollToEnd();
  }

  async pickAttachment(): Promise<void> {
    if (this.state.answering || this.state.uploading) return;
    this.set({ errorText: "", attachmentError: "" });
    let path: unknown;
    try {
      path = await this.env.openDialog({ multiple: false, directory: false, filters: [ATTACHMENT_FILTER] });
    } catch (error) {
      this.set({ attachmentError: errorText(error) });
      return;
    }
    if (typeof path !== "string" || path === "") return;
    this.set({ uploading: true });
    try {
      const attachment = await this.env.invoke("upload_chat_media", { path });
      this.set({ attachment });
    } catch (error) {
      this.set({ attachmentError: errorText(error) });
    } finally {
      this.set({ uploading: false });
    }
  }

  removeAttachment(): void {
    if (this.state.uploading || this.state.answering) return;
    this.set({ attachment: null });
  }

  async playEvidence(event: EvidenceEvent): Promise<void> {
    if (event.localUrl || event.loading || !event.videoUrl) return;
    const touch = () => this.set({ entries: [...this.state.entries] });
    event.loading = true;
    event.error = "";
    touch();
    try {
      const base64 = await this.env.invoke("prepare_event_video", {
        eventId: event.eventId ?? "",
        url: event.videoUrl,
      });
      event.localUrl = `data:video/mp4;base64,${base64}`;
    } catch {
      event.error = VIDEO_FAILED_TEXT;
    } finally {
      event.loading = false;
      touch();
      this.scrollToEnd();
    }
  }

  evidenceOf(entry: ChatEntry): EvidenceEvent[] {
    return evidenceEvents(entry.petEventEvidence);
  }
}
