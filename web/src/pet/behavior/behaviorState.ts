// The pet's one current behaviour state; every change goes through requestBehavior.
import { Store } from "../../store";
import { canTransition, dockBaseState, normalizeBehaviorState, type DockEdge } from "./stateTable";

export class BehaviorState extends Store {
  private current = "idle";
  private edge: DockEdge = "none";

  get currentBehavior(): string {
    return this.current;
  }

  /** The state on show. Pet events would override it; none is ever shown in this program. */
  get displayState(): string {
    return normalizeBehaviorState(this.current);
  }

  get dockEdge(): DockEdge {
    return this.edge;
  }

  setDockEdge(edge: DockEdge): void {
    if (edge === this.edge) return;
    this.edge = edge;
    this.changed();
  }

  dockBaseState(): string {
    return dockBaseState(this.edge);
  }

  /** Sets the state when the transition rule allows it; true when it is now the current one. */
  requestBehavior(name: string, force = false): boolean {
    const next = normalizeBehaviorState(name);
    if (!canTransition(this.current, next, force)) return false;
    if (next !== this.current) {
      this.current = next;
      this.changed();
    }
    return true;
  }
}
