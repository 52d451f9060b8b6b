// The framework's process calls.
import { invokeByName } from "./core";

/** Ends the program and starts the program file afresh; the call never answers. */
export async function relaunch(): Promise<void> {
  await invokeByName("process.restart");
}
