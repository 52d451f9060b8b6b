import { useEffect, useReducer } from "preact/hooks";
import type { Store } from "./store";

/** Re-renders the calling component after every change of the given stores. */
export function useStores(...stores: Store[]): void {
  const [, bump] = useReducer((n: number) => n + 1, 0);
  useEffect(() => {
    const offs = stores.map((store) => store.subscribe(() => bump(0)));
    return () => offs.forEach((off) => off());
    // The stores of one App never change identity.
  }, []);
}
