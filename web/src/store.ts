// A minimal observable: a state module notifies its views after each change.
export type Listener = () => void;

export class Store {
  private readonly listeners = new Set<Listener>();

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  protected changed(): void {
    for (const listener of [...this.listeners]) listener();
  }

  /** Sets a field and notifies the views, unless the field already holds that value. */
  protected update<K extends keyof this>(key: K, value: this[K]): void {
    if (this[key] === value) return;
    this[key] = value;
    this.changed();
  }
}
