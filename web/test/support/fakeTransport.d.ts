export interface FakeCall {
  cmd: string;
  args: unknown;
}
export type FakeAnswer = { value: unknown } | { error: unknown };
export function installFakeTransport(answers?: Record<string, FakeAnswer>): FakeCall[];
declare global {
  interface Window {
    __quilletCalls?: FakeCall[];
    __quilletFakeAnswers?: Record<string, FakeAnswer>;
  }
}
