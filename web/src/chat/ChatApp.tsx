import { useEffect, useMemo } from "preact/hooks";
import { useStores } from "../useStores";
import { ChatComposer } from "./ChatComposer";
import { ChatController, type ChatEnvironment } from "./chatController";
import { ChatHeader } from "./ChatHeader";
import { ChatList } from "./ChatList";

/** The chat window's page: ask the chosen pet and read its streamed answer. */
export function ChatApp({ env }: { env?: ChatEnvironment }) {
  const controller = useMemo(() => new ChatController(env), []);
  useStores(controller);

  useEffect(() => {
    void controller.mount();
    return () => controller.unmount();
  }, [controller]);

  return (
    <main class="chat-window">
      <ChatHeader controller={controller} />
      <ChatList controller={controller} />
      <ChatComposer controller={controller} />
    </main>
  );
}
