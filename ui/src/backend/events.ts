import type { BackendEvents, EventName, Unlisten } from './types';

/** In-page stand-in for the shell's event channel. */
export class EventHub {
  private handlers = new Map<string, Set<(p: unknown) => void>>();

  on<E extends EventName>(event: E, handler: (payload: BackendEvents[E]) => void): Unlisten {
    let set = this.handlers.get(event);
    if (!set) this.handlers.set(event, (set = new Set()));
    const h = handler as (p: unknown) => void;
    set.add(h);
    return () => set!.delete(h);
  }

  emit<E extends EventName>(event: E, payload: BackendEvents[E]): void {
    for (const h of [...(this.handlers.get(event) ?? [])]) h(payload);
  }
}
