import type { ChatController } from "./chatController";

/** The chat window's title and the pet the person talks to, locked while it answers. */
export function ChatHeader({ controller }: { controller: ChatController }) {
  const state = controller.state;
  return (
    <header class="chat-header">
      <div class="chat-title">
        <small>与手机端同步</small>
        <h1>问问宠物</h1>
      </div>
      <label class="pet-picker">
        对话宠物{" "}
        <select
          value={state.currentPetId}
          disabled={state.answering || state.loadingPets}
          onChange={(event) => controller.choosePet((event.currentTarget as HTMLSelectElement).value)}
        >
          {state.pets.map((p) => (
            <option key={p.id} value={p.id}>
              {p.name}
            </option>
          ))}
        </select>
      </label>
    </header>
  );
}
