// Records and pure rules of the chat page: entries, time lines, avatar letters, request ids.

import type {
  ChatMediaUpload,
  DesktopUser as SignedInUser,
  PetConversation as ServiceConversation,
} from "../framework/commands";

export type { ChatMediaUpload };

/** A conversation as the page keeps it: the command's record, whose extra facts may be absent. */
export type PetConversation = Pick<ServiceConversation, "id" | "name" | "petIdentityId" | "avatar"> &
  Partial<Pick<ServiceConversation, "petType" | "breed" | "animationReady" | "unreadCount">>;

/** What the chat header shows of the signed-in user. */
export type DesktopUser = Pick<SignedInUser, "nickname" | "avatar">;

export interface EvidenceEvent {
  eventId?: string;
  videoUrl?: string;
  localUrl?: string;
  loading?: boolean;
  error?: string;
  [key: string]: unknown;
}

export interface ChatEntry {
  id: string;
  role: "user" | "assistant" | string;
  text: string;
  createdAt?: unknown;
  petEventEvidence?: unknown;
  mediaUrl?: string;
  mediaType?: string;
  requestId?: string;
  pending?: boolean;
  started?: boolean;
  failed?: boolean;
}

export const BUSY_NAME = "desktop-chat";
export const PENDING_TEXT = "正在回复…";
export const FAILED_TEXT = "连接中断，请稍后重试。";
export const STOPPED_SUFFIX = "已停止继续生成。";
export const CANCELLED_TEXT = "已取消这次回答。";
export const NO_PETS_TEXT = "还没有可对话的宠物";
export const VIDEO_FAILED_TEXT = "视频加载失败，请稍后重试。";
export const KEPT_ENTRIES = 30;
export const TIME_GAP_MS = 300000;

export const ATTACHMENT_FILTER = {
  name: "照片或视频",
  extensions: ["jpg", "jpeg", "png", "gif", "webp", "bmp", "mp4", "mov", "m4v", "webm"],
};

export function makeRequestId(now: number, random: number): string {
  return `desktop-chat-${now}-${random}`;
}

/** The first character (code point) of name, or the fallback when name is empty. */
export function avatarLetter(name: string | undefined, fallback: string): string {
  if (!name) return fallback;
  const first = name.codePointAt(0);
  return first === undefined ? fallback : String.fromCodePoint(first);
}

function usableTime(value: unknown): number {
  const time = Number(value);
  return Number.isFinite(time) ? time : 0;
}

/** Whether the entry at index shows a time line above it. */
export function showTimeSeparator(entries: ChatEntry[], index: number): boolean {
  const time = usableTime(entries[index]?.createdAt);
  if (time === 0) return false;
  const before = index > 0 ? usableTime(entries[index - 1].createdAt) : 0;
  return before === 0 || time - before >= TIME_GAP_MS;
}

function two(n: number): string {
  return String(n).padStart(2, "0");
}

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

/** hh:mm today, "昨天 hh:mm" the day before, else "M月D日 hh:mm" (local time). */
export function formatChatTime(value: unknown, now: Date = new Date()): string {
  const date = new Date(usableTime(value));
  const clock = `${two(date.getHours())}:${two(date.getMinutes())}`;
  if (sameDay(date, now)) return clock;
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (sameDay(date, yesterday)) return `昨天 ${clock}`;
  return `${date.getMonth() + 1}月${date.getDate()}日 ${clock}`;
}

/** The evidence events of an entry: the non-empty "events" array, else none. */
export function evidenceEvents(evidence: unknown): EvidenceEvent[] {
  if (!evidence || typeof evidence !== "object") return [];
  const events = (evidence as { events?: unknown }).events;
  if (!Array.isArray(events)) return [];
  return events.filter((event): event is EvidenceEvent => !!event && typeof event === "object");
}

export function isBlank(text: string): boolean {
  return text.trim() === "";
}

/** The part of a path after its last separator. */
export function fileName(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] || path;
}
