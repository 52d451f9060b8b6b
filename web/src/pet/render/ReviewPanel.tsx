import { ReviewActionList } from "./reviewPanel";

export interface ReviewPanelProps {
  petName: string;
  label: string;
  onPick: (behavior: string, label: string) => void;
  onClose: () => void;
}

const stop = (event: Event) => event.stopPropagation();

export function ReviewPanel({ petName, label, onPick, onClose }: ReviewPanelProps) {
  return (
    <aside class="animation-review-panel" onMouseDown={stop} onPointerDown={stop}>
      <header class="animation-review-panel__header">
        <span>动作验收</span>
        <button type="button" class="animation-review-panel__done" onClick={onClose}>
          完成
        </button>
      </header>
      <div class="animation-review-panel__current">
        {petName || "当前宠物"} · {label}
      </div>
      <div class="animation-review-panel__actions">
        {ReviewActionList.map((choice) => (
          <button
            type="button"
            key={choice.label}
            class={choice.label === label ? "active" : undefined}
            onClick={() => onPick(choice.behavior, choice.label)}
          >
            {choice.label}
          </button>
        ))}
      </div>
      <p class="animation-review-panel__note">所选动作会持续循环播放，便于检查完整 124 帧。</p>
    </aside>
  );
}
