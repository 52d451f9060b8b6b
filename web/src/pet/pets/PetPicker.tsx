import { useStores } from "../../useStores";
import type { PetSelectionState } from "../shared/petSelectionState";
import { petKey, type PetRecord } from "../shared/pets";
import { progressText, type AnimationProgress, type AnimationProgressView } from "../custom/animationProgress";
import type { PetList } from "./petList";
import "./petPicker.css";

/** A pet's custom-animation download: its message, size or percent, and a bar. */
function TransferStrip({ view }: { view: AnimationProgressView }) {
  return (
    <span class={`pet-picker__transfer is-${view.stage}`}>
      <span class="pet-picker__transfer-line">
        <b>{view.message}</b>
        <small>{progressText(view)}</small>
      </span>
      <span class="pet-picker__transfer-track">
        <span style={{ width: `${view.percent}%` }} />
      </span>
    </span>
  );
}

function subtitle(pet: PetRecord): string {
  return [pet.petType, pet.breed].filter(Boolean).join(" · ") || "宠物伙伴";
}

function PetRow({
  pet,
  list,
  current,
  view,
}: {
  pet: PetRecord;
  list: PetList;
  current: PetRecord;
  view?: AnimationProgressView;
}) {
  const transferring = view?.visible === true;
  const active = pet.id === current.id;
  const label = transferring ? "后台下载中" : active ? "当前使用" : !pet.animationReady ? "使用默认形象" : "选择";
  const classes = ["pet-picker__row", active ? "active" : "", transferring ? "transferring" : ""].filter(Boolean);
  return (
    <button class={classes.join(" ")} type="button" disabled={transferring} onClick={() => list.selectPet(pet, true)}>
      {pet.avatar ? (
        <img
          class="pet-picker__avatar"
          src={pet.avatar}
          alt=""
          draggable={false}
          onError={() => list.dropAvatar(pet)}
        />
      ) : (
        <span class="pet-picker__avatar pet-picker__badge">{[...pet.name][0] ?? ""}</span>
      )}
      <span class="pet-picker__text">
        <span class="pet-picker__name">{pet.name}</span>
        <span class="pet-picker__meta">{subtitle(pet)}</span>
        {transferring && <TransferStrip view={view!} />}
      </span>
      <span class="pet-picker__label">{label}</span>
    </button>
  );
}

/** The pet picker: one row per pet of the list, the current one marked. */
export function PetPicker({
  list,
  selection,
  progress,
}: {
  list: PetList;
  selection: PetSelectionState;
  progress: AnimationProgress;
}) {
  useStores(list, selection, progress);
  const { picker, petList } = list;
  if (!picker.visible) return null;
  const onBackdrop = (event: MouseEvent) => {
    event.stopPropagation();
    if (event.target === event.currentTarget) list.closePetPicker();
  };
  let footer = null;
  if (picker.loading) footer = <p class="pet-picker__status">正在读取宠物列表…</p>;
  else if (picker.error) footer = <p class="pet-picker__status is-error">{picker.error}</p>;
  else if (petList.length === 0) footer = <p class="pet-picker__status">请先在 App 中创建宠物会话</p>;
  return (
    <div class="pet-picker-layer" onMouseDown={onBackdrop}>
      <section class="pet-picker">
        <button class="pet-picker__close" type="button" aria-label="关闭" onClick={() => list.closePetPicker()}>
          <img src="./ui/tilbar/close.png" alt="×" draggable={false} />
        </button>
        <p class="pet-picker__caption">选择后可随时切换</p>
        <h2>当前桌宠</h2>
        <p class="pet-picker__intro">AI 对话、长期记忆和今日摘要都会绑定到所选宠物。</p>
        <div class="pet-picker__list">
          {petList.map((pet) => (
            <PetRow
              key={pet.id}
              pet={pet}
              list={list}
              current={selection.currentPet}
              view={progress.viewOf(petKey(pet))}
            />
          ))}
        </div>
        {footer}
      </section>
    </div>
  );
}
