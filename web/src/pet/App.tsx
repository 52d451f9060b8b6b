import { useEffect, useMemo } from "preact/hooks";
import { PetWindowState } from "./petWindow";
import { useStores } from "./shared/useStore";
import { chooseRenderer, PET_LABEL, rendererMarker, announceImageMode } from "./render/renderer";
import { ReviewPanel } from "./render/ReviewPanel";
import type { PngFramePlayer } from "./frames/pngFramePlayer";
import { CANVAS_SIZE } from "./custom/customFrames";
import { LoginDialog } from "./account/LoginDialog";
import { PetPicker } from "./pets/PetPicker";
import { PET_SHADOW_FILTER, PetShadow, useFrameShadows } from "./render/frameShadow";

function PetImage({ player }: { player: PngFramePlayer }) {
  useStores(player);
  return <img class="pet" src={player.currentFrame} alt={PET_LABEL} draggable={false} />;
}

export interface AppProps {
  /** The page's shared state; made by the component when not given. */
  state?: PetWindowState;
}

export function App({ state }: AppProps) {
  const model = useMemo(() => state ?? new PetWindowState(), []);
  const { behavior, appearance, customFrames, review, selection, panels } = model;
  useStores(behavior, appearance, customFrames, review, selection, panels);

  useEffect(() => {
    void model.mount();
    return () => model.unmount();
  }, [model]);

  const renderer = chooseRenderer(customFrames);
  useEffect(() => {
    if (renderer === "image") announceImageMode();
  }, [renderer]);

  const display = behavior.displayState;
  const size = appearance.petVisualSize;
  // The built-in image casts a shadow rendered per frame; the canvas, and the image until its
  // shadows are ready, use the filter.
  const shadows = useFrameShadows(model.framePlayer, size);
  const renderedShadow = renderer === "image" ? shadows : null;
  const stageClass = ["pet-stage", `is-${display}`, model.anyPanelOpen ? "is-panel-expanded" : ""]
    .filter(Boolean)
    .join(" ");
  const appearanceClass = [
    "pet-appearance",
    `is-${appearance.species}`,
    "tail-curved",
    `dock-${behavior.dockEdge}`,
    "patrol-none",
  ].join(" ");

  return (
    <div class={stageClass} data-pet-renderer={rendererMarker(renderer)} style={{ "--pet-visual-size": `${size}px` }}>
      <div class="pet-motion">
        <div
          class={appearanceClass}
          style={{
            width: `${size}px`,
            height: `${size}px`,
            transform: `scale(${appearance.scaleX}, ${appearance.scaleY})`,
            filter: renderedShadow ? "none" : PET_SHADOW_FILTER,
          }}
        >
          {renderer === "canvas" ? (
            <canvas
              class="pet"
              width={CANVAS_SIZE}
              height={CANVAS_SIZE}
              aria-label={PET_LABEL}
              ref={(canvas) => customFrames.attachCanvas(canvas)}
            />
          ) : (
            <>
              {renderedShadow && <PetShadow player={model.framePlayer} shadows={renderedShadow} />}
              <PetImage player={model.framePlayer} />
            </>
          )}
        </div>
      </div>
      {review.shown && (
        <ReviewPanel
          petName={selection.currentPet.name}
          label={review.label}
          onPick={(behaviorName, label) => review.pickReviewAction(behaviorName, label)}
          onClose={() => review.closeAnimationReview()}
        />
      )}
      <LoginDialog session={model.session} />
      <PetPicker list={model.pets} selection={selection} progress={model.animationProgress} />
    </div>
  );
}
