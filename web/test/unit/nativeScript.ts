// A scripted native side for page tests: each command answers through a handler, which may
// return a value, a promise, or throw (a rejection with that value). A started pet page checks
// for updates; unless a test says otherwise, the check finds none.
import type { FakeCall } from "../support/fakeTransport";

export type Handler = (args: Record<string, unknown>) => unknown;

const DEFAULTS: Record<string, Handler> = { "updater.check": () => null };

export function scriptNative(handlers: Record<string, Handler>): FakeCall[] {
  const calls: FakeCall[] = [];
  window.__quilletCalls = calls;
  window.__quilletFakeTransport = {
    call(cmd, args) {
      calls.push({ cmd, args });
      const handler = handlers[cmd] ?? DEFAULTS[cmd];
      if (!handler) return Promise.reject(`unknown command ${cmd}`);
      try {
        return Promise.resolve(handler((args ?? {}) as Record<string, unknown>));
      } catch (error) {
        return Promise.reject(error);
      }
    },
  };
  return calls;
}

/** A promise with its resolve and reject at hand. */
export function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export const named = (calls: FakeCall[], cmd: string) => calls.filter((c) => c.cmd === cmd);
