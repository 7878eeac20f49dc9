// The page-wide event bus and the view-scoped way to listen to it. Events: "updateGlobalSetting",
// "returnToTLV", "searchIndexExpired", "tagRemoved" (the id of a deleted custom tag), and the file
// events "removeFiles" and "addFiles".
import { getCurrentInstance, onBeforeUnmount } from 'vue'

/**
 * A handler of some event; each event documents its own arguments. (`never[]` accepts a
 * handler of any parameter list.)
 */
export type BusHandler = (...args: never[]) => unknown

class EventBus {
  private readonly handlers_ = new Map<string, BusHandler[]>()

  on(name: string, handler: BusHandler): void {
    const list = this.handlers_.get(name) ?? []
    list.push(handler)
    this.handlers_.set(name, list)
  }

  off(name: string, handler: BusHandler): void {
    const list = this.handlers_.get(name)
    if (!list) return
    const i = list.indexOf(handler)
    if (i >= 0) list.splice(i, 1)
  }

  /** Calls every handler of `name`, in registration order. */
  emit(name: string, ...args: unknown[]): void {
    for (const handler of [...(this.handlers_.get(name) ?? [])]) (handler as (...a: unknown[]) => unknown)(...args)
  }
}

export const eventBus = new EventBus()

/** Registers `handler` on the bus and removes it just before the calling view unmounts. */
export function listenBusEvent(name: string, handler: BusHandler): void {
  eventBus.on(name, handler)
  if (getCurrentInstance()) onBeforeUnmount(() => eventBus.off(name, handler))
}
