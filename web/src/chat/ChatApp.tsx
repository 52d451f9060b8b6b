import { useEffect } from "preact/hooks";
import { createUpdateActivity } from "../updateActivity";

/** The chat window's page; its conversation view is built on this shell. */
export function ChatApp() {
  useEffect(() => {
    const activity = createUpdateActivity("desktop-chat");
    activity.setBusy(false);
    return () => activity.dispose();
  }, []);
  return <main class="chat-page" />;
}
