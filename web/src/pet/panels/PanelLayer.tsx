import type { ComponentChildren } from "preact";

/** A layer over the whole window holding one dialog; a press on the layer outside it closes it. */
export function PanelLayer({
  name,
  onClose,
  children,
}: {
  name: string;
  onClose: () => void;
  children: ComponentChildren;
}) {
  return (
    <section class={`panel-layer ${name}-layer`} onMouseDown={onClose}>
      {children}
    </section>
  );
}

export function CloseButton({ onClick }: { onClick: () => void }) {
  return (
    <button type="button" class="dialog-close" aria-label="关闭" onClick={onClick}>
      <img src="./ui/tilbar/close.png" alt="" draggable={false} />
    </button>
  );
}
