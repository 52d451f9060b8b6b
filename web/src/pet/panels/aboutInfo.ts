// What the About dialog shows of the program: its version, the last update stage recorded by
// the update loop, and the platform.
import { UPDATE_STATE_KEY, readStored } from "../../pageStorage";

export interface AboutUpdateState {
  stage: string;
  version: string;
  /** The time of the last stage (ISO 8601, UTC). */
  at: string;
}

/** The stored update state; unreadable or absent gives empty texts. */
export function readUpdateState(): AboutUpdateState {
  const empty = { stage: "", version: "", at: "" };
  try {
    const value: unknown = JSON.parse(readStored(UPDATE_STATE_KEY) ?? "null");
    if (value === null || typeof value !== "object" || Array.isArray(value)) return empty;
    const record = value as Record<string, unknown>;
    const text = (v: unknown) => (typeof v === "string" ? v : "");
    return { stage: text(record.stage), version: text(record.version), at: text(record.at) };
  } catch {
    return empty;
  }
}

export function updateStageText(stage: string, version: string): string {
  const v = version || "新版本";
  switch (stage) {
    case "up-to-date":
      return "当前已是最新版本";
    case "downloading":
      return `正在下载 ${v}`;
    case "downloaded":
      return `${v} 已下载`;
    case "waiting-for-idle":
      return `${v} 等待安装`;
    case "installing":
      return `正在安装 ${v}`;
    case "failed":
      return "上次检查更新失败";
    default:
      return "启动后会自动检查更新";
  }
}

export function platformName(userAgent: string): string {
  if (userAgent.includes("Windows")) return "Windows";
  if (userAgent.includes("Linux")) return "Linux";
  return "macOS";
}

/** The last check's time in the zh-CN date and time form; empty when there is none. */
export function lastCheckText(at: string): string {
  if (!at) return "";
  const time = new Date(at);
  if (Number.isNaN(time.getTime())) return "";
  return `最近检查：${time.toLocaleString("zh-CN")}`;
}
