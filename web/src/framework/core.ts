// Page-side command and event interface: the only road from a page to the native side.
//
// Calls go out as {"cmd", "args"} JSON text through the webview's script message handler
// "quillet"; its reply is {"ok", "value"}. Events come back through window.__quilletReceive
// with {"event", "payload"}. Tests install window.__quilletFakeTransport before the page runs.

export interface Transport {
  /** Resolves with the command's value; rejects with its error value (a text for our commands). */
  call(cmd: string, args: unknown): Promise<unknown>;
}

export interface EventMessage {
  event: string;
  payload: unknown;
}

export type EventHandler<T = unknown> = (payload: T, event: string) => void;
export type UnlistenFn = () => void;

interface ScriptMessageHandler {
  postMessage(message: string): Promise<unknown> | unknown;
}

declare global {
  interface Window {
    __quilletFakeTransport?: Transport;
    __quilletReceive?: (message: EventMessage | string) => void;
    webkit?: { messageHandlers?: { quillet?: ScriptMessageHandler } };
  }
}

/**
 * The text of a failure: a command's error text as it came, an exception's message, else the
 * value as JSON (or as text when it has none).
 */
export function errorText(value: unknown): string {
  if (typeof value === "string") return value;
  if (value instanceof Error) return value.message;
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

function parseReply(reply: unknown): { ok: boolean; value: unknown } {
  const record = typeof reply === "string" ? JSON.parse(reply) : reply;
  if (record === null || typeof record !== "object" || !("ok" in record)) {
    throw new Error("malformed reply");
  }
  const { ok, value } = record as { ok: unknown; value?: unknown };
  return { ok: ok === true, value: value ?? null };
}

const webkitTransport: Transport = {
  async call(cmd, args) {
    const handler = window.webkit?.messageHandlers?.quillet;
    if (!handler) throw "native bridge unavailable";
    let reply: unknown;
    try {
      reply = await handler.postMessage(JSON.stringify({ cmd, args: args ?? {} }));
    } catch (error) {
      throw errorText(error);
    }
    let parsed: { ok: boolean; value: unknown };
    try {
      parsed = parseReply(reply);
    } catch {
      throw `malformed reply to ${cmd}`;
    }
    if (!parsed.ok) throw errorText(parsed.value);
    return parsed.value;
  },
};

function transport(): Transport {
  return window.__quilletFakeTransport ?? webkitTransport;
}

/**
 * Calls a command or a built-in "<area>.<op>" command by name, without types: the framework's own
 * calls use it, the program's commands go through the typed `invoke` of ./commands. The promise
 * resolves with the command's JSON result and rejects with the error text (always a string).
 */
export async function invokeByName<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return (await transport().call(name, args)) as T;
  } catch (error) {
    throw errorText(error);
  }
}

const listeners = new Map<string, Set<EventHandler>>();

/**
 * Listens to a named event. Events are broadcast to every page, so listening needs no round trip:
 * the handler is registered at once and the returned function removes it (calling it twice is
 * harmless).
 */
export function listen<T = unknown>(event: string, handler: EventHandler<T>): UnlistenFn {
  let set = listeners.get(event);
  if (!set) {
    set = new Set();
    listeners.set(event, set);
  }
  const entry = handler as EventHandler;
  set.add(entry);
  return () => {
    const current = listeners.get(event);
    if (!current) return;
    current.delete(entry);
    if (current.size === 0) listeners.delete(event);
  };
}

/** Delivers one event to this page's listeners; a throwing handler does not stop the others. */
export function receive(message: EventMessage | string): void {
  let parsed: EventMessage;
  try {
    parsed = typeof message === "string" ? JSON.parse(message) : message;
  } catch {
    return;
  }
  if (!parsed || typeof parsed.event !== "string") return;
  const set = listeners.get(parsed.event);
  if (!set) return;
  for (const handler of [...set]) {
    try {
      handler(parsed.payload ?? null, parsed.event);
    } catch (error) {
      console.error(`[events] handler of ${parsed.event} failed`, error);
    }
  }
}

if (typeof window !== "undefined") {
  window.__quilletReceive = receive;
}

/** The asset-protocol address of a local file (it loads only within the configured scope). */
export function convertFileSrc(path: string): string {
  return "asset://localhost/" + encodeURIComponent(path);
}
