import { useEffect, useMemo, useReducer } from "preact/hooks";
import { ChatComposer } from "./ChatComposer";
import { ChatController, type ChatEnvironment } from "./chatController";
import { ChatHeader } from "./ChatHeader";
import { ChatList } from "./ChatList";

/** The chat window's page: ask the chosen pet and read its streamed answer. */
export function ChatApp({ env }: { env?: ChatEnvironment }) {
  const controller = useMemo(() => new ChatController(env), []);
  const [, bump] = useReducer((n: number, _: void) => n + 1, 0);

  useEffect(() => {
    const unsubscribe = controller.subscribe(() => bump());
    void controller.mount();
    return () => {
      unsubscribe();
      controller.unmount();
    };
  }, [controller]);

  return (
    <main class="chat-window">
      <ChatHeader controller={controller} />
      <ChatList controller={controller} />
      <ChatComposer controller={controller} />
    </main>
  );
}
