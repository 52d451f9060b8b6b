// The program's named commands, each with the argument keys a page passes and the result the
// native side answers, as the native command table declares them (src/shell/command_table.cpp):
// a renamed command or key, or a result read as what it is not, fails to compile. The handles
// the native side supplies itself (app, auth, state, dockState) are no arguments of the page.
// Records carry their keys as the native side writes them; callers may read fewer.
import { invokeByName } from "./core";

/** An optional text or count: the native side takes a missing key and null alike as absent. */
type Optional<T> = T | null;

export interface LoginSession {
  session_id: string;
  poll_token: string;
  display_code: string;
  device_name: string;
  expires_at: number;
  qr_content: string;
}

export interface QrLoginPollResult {
  status: string;
  expires_time: number | null;
  uid: string | null;
}

export interface DesktopUser {
  logged_in: boolean;
  uid: string;
  nickname: string;
  avatar: string;
}

export interface ChatMediaUpload {
  url: string;
  mediaType: string;
  name: string;
}

export interface PetConversation {
  /** The conversation id. */
  id: string;
  name: string;
  /** The pet's identity on the service; may be empty. */
  petIdentityId: string;
  /** A data URL once prepared, else the address the service gave, or empty. */
  avatar: string;
  petType: string;
  breed: string;
  /** The service holds a finished custom animation for this pet. */
  animationReady: boolean;
  unreadCount: number;
}

export interface PetChatMessage {
  id: string;
  role: string;
  text: string;
  createdAt: number;
  petEventEvidence: unknown;
  mediaUrl: string;
  mediaType: string;
}

export interface LiveCamera {
  cameraId: string;
  cameraName: string;
  online: boolean;
  snapshotUrl: string;
}

export interface CameraPlayback {
  hlsUrl: string;
  snapshotUrl: string;
}

export interface InstalledAnimation {
  animationVersion: string;
  jobId: string;
  /** Action name to an empty text. */
  actions: Record<string, string>;
  /** Action name to the folder of its frames, "#frames=" with the count and "&fps=24". */
  frameActions: Record<string, string>;
}

export interface WindowDockResult {
  docked: boolean;
  application: string;
  edge: string;
  targetX: number;
  targetY: number;
}

export interface DockPatrolResult {
  moved: boolean;
  direction: string;
  targetX: number;
  targetY: number;
}

export interface DockFollowResult {
  status: string;
  application: string;
  edge: string;
}

interface Command<Args, Result> {
  args: Args;
  result: Result;
}
type NoArgs = Record<string, never>;

/** Every command of the native command table. */
export interface Commands {
  // Pet window motion.
  throw_pet: Command<{ velocityX: number; velocityY: number }, null>;
  set_always_on_top: Command<{ enabled: boolean }, null>;
  resize_pet_window: Command<{ width: number; height: number; anchor?: Optional<string> }, null>;
  animate_pet_window: Command<
    { targetX: number; targetY: number; arcHeight: number; durationMs?: Optional<number> },
    null
  >;
  drop_pet_to_desktop: Command<NoArgs, null>;
  // Desktop actions, dock state, autostart, diagnostics.
  desktop_action: Command<{ action: string }, null>;
  set_autostart: Command<{ enabled: boolean }, null>;
  release_window_dock: Command<NoArgs, null>;
  current_window_dock: Command<NoArgs, WindowDockResult>;
  record_pet_video_diagnostic: Command<{ stage: string; source: string; detail: string }, null>;
  // Sign-in and user profile.
  start_qr_login: Command<NoArgs, LoginSession>;
  poll_qr_login: Command<{ sessionId: string; pollToken: string }, QrLoginPollResult>;
  logout_desktop: Command<NoArgs, null>;
  current_desktop_user: Command<NoArgs, DesktopUser>;
  // AI chat.
  start_pet_ai: Command<
    {
      requestId: string;
      question: string;
      conversationId: string;
      desktopContext: string;
      mediaUrl?: Optional<string>;
      mediaType?: Optional<string>;
    },
    null
  >;
  cancel_pet_ai: Command<{ requestId: string }, null>;
  // Pet conversations and history.
  list_pet_conversations: Command<NoArgs, PetConversation[]>;
  load_pet_conversation: Command<{ conversationId: string }, PetChatMessage[]>;
  // Custom animations.
  sync_custom_pet_animations: Command<{ petIdentityId: string }, InstalledAnimation | null>;
  load_cached_custom_pet_animations: Command<{ petIdentityId: string }, InstalledAnimation | null>;
  load_custom_pet_animation_frames: Command<
    { petIdentityId: string; animationVersion: string; action: string },
    string[]
  >;
  // Live cameras.
  open_live_window: Command<NoArgs, null>;
  list_live_cameras: Command<NoArgs, LiveCamera[]>;
  get_live_camera_playback: Command<{ cameraId: string }, CameraPlayback>;
  // Typing care.
  persist_typing_care_message: Command<{ conversationId: string; content: string; triggerId: string }, string>;
  // Chat window, chat media upload, evidence images and event videos.
  open_pet_chat_window: Command<NoArgs, null>;
  upload_chat_media: Command<{ path: string }, ChatMediaUpload>;
  /** A data URL of the image. */
  prepare_event_image: Command<{ url: string }, string>;
  /** The video's bytes in standard base64. */
  prepare_event_video: Command<{ eventId: string; url: string }, string>;
  open_event_video_window: Command<{ url: string }, null>;
  // Answered without work.
  patrol_docked_window: Command<NoArgs, DockPatrolResult>;
  follow_docked_window: Command<NoArgs, DockFollowResult>;
  dock_pet_to_nearest_window: Command<{ visualWidth: number; visualHeight: number }, WindowDockResult>;
  should_quiet_for_fullscreen: Command<NoArgs, boolean>;
  reconnect_event_service: Command<NoArgs, null>;
  refresh_today_events: Command<NoArgs, null>;
}

export type CommandName = keyof Commands;
export type CommandArgs<K extends CommandName> = Commands[K]["args"];
export type CommandResult<K extends CommandName> = Commands[K]["result"];

/** The arguments are left out for a command that takes none. */
type ArgsParameter<K extends CommandName> =
  CommandArgs<K> extends NoArgs ? [args?: CommandArgs<K>] : [args: CommandArgs<K>];

/**
 * Calls a command of the program. The promise resolves with the command's result and rejects with
 * its error text (always a string).
 */
export function invoke<K extends CommandName>(name: K, ...args: ArgsParameter<K>): Promise<CommandResult<K>> {
  return invokeByName<CommandResult<K>>(name, args[0] ?? {});
}
