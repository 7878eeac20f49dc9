// Local-storage persistence for Pinia stores: a store lists the fields it keeps in its
// `persist` option; they are restored over the defaults when it is created and written back,
// once per turn of the event loop, after any change. Installed on the registry at boot.
import type { PiniaPluginContext, StateTree } from 'pinia'

export interface PersistOptions {
  /** The persisted fields, in the order in which they are written. */
  fields: readonly string[]
  /** Where the item lives; the page's local storage unless a test passes another. */
  storage?: Pick<Storage, 'getItem' | 'setItem'>
}

declare module 'pinia' {
  // eslint-disable-next-line @typescript-eslint/no-unused-vars -- the parameters must match Pinia's declaration
  export interface DefineStoreOptionsBase<S extends StateTree, Store> {
    persist?: PersistOptions
  }
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return false
  const proto = Object.getPrototypeOf(value)
  return proto === Object.prototype || proto === null
}

/** `stored` over `base`: plain objects merge member by member, anything else replaces. */
export function mergePersisted(base: unknown, stored: unknown): unknown {
  if (!isPlainObject(base) || !isPlainObject(stored)) return stored
  const merged: Record<string, unknown> = { ...base }
  for (const [key, value] of Object.entries(stored)) merged[key] = mergePersisted(base[key], value)
  return merged
}

/** The JSON text of the persisted fields of `state`, in field order; absent values left out. */
export function serializePersisted(state: StateTree, fields: readonly string[]): string {
  const out: Record<string, unknown> = {}
  for (const field of fields) if (state[field] !== undefined) out[field] = state[field]
  return JSON.stringify(out)
}

function defaultStorage(): PersistOptions['storage'] | undefined {
  try {
    return globalThis.localStorage
  } catch {
    return undefined
  }
}

export function persistencePlugin({ store, options }: PiniaPluginContext): void {
  const persist = options.persist
  if (!persist) return
  const storage = persist.storage ?? defaultStorage()
  if (!storage) return
  const key = store.$id
  try {
    const text = storage.getItem(key)
    const stored: unknown = text === null ? undefined : JSON.parse(text)
    if (isPlainObject(stored)) {
      store.$patch((state) => {
        for (const field of persist.fields) {
          if (field in stored) state[field] = mergePersisted(state[field], stored[field])
        }
      })
    }
  } catch {
    // Unreadable or invalid data: the store runs on its defaults.
  }
  let scheduled = false
  const write = () => {
    scheduled = false
    try {
      storage.setItem(key, serializePersisted(store.$state, persist.fields))
    } catch {
      // Full or unavailable storage: the settings just are not kept.
    }
  }
  store.$subscribe(
    () => {
      if (scheduled) return
      scheduled = true
      setTimeout(write, 0)
    },
    { detached: true, flush: 'sync' },
  )
}
