// A view loaded as a chunk of its own that can be loaded again: when the chunk fails to load
// (the server went away, an update replaced it), the pane says so with a Retry button instead
// of staying blank. Used by the workspace's table of pane views.
import { defineAsyncComponent, defineComponent, h, provide, shallowRef, type Component, type InjectionKey } from 'vue'
import PaneLoadError from './PaneLoadError.vue'
import { checkConnection } from './connection'

export const kRetryPaneLoad: InjectionKey<() => void> = Symbol('retryPaneLoad')

/** A component that loads `loader`'s view, passing everything through to it. */
export function loadWithRetry(loader: () => Promise<Component | { default: Component }>): Component {
  const make = () =>
    defineAsyncComponent({
      loader: () =>
        (loader as () => Promise<Component>)().catch((e) => {
          // A server that went away is what keeps most chunks from loading: the banner says so.
          void checkConnection()
          throw e
        }),
      errorComponent: PaneLoadError,
    })
  return defineComponent({
    inheritAttrs: false,
    setup(_, { attrs, slots }) {
      const view = shallowRef(make())
      const attempt = shallowRef(0)
      provide(kRetryPaneLoad, () => {
        view.value = make()
        attempt.value++
      })
      return () => h(view.value, { ...attrs, key: attempt.value }, slots)
    },
  })
}
