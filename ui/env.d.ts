/** True in the bundle compiled into the desktop host, false in the browser build. */
declare const __TLV_DESKTOP_BUILD__: boolean

declare module '*.vue' {
  import type { DefineComponent } from 'vue'
  const component: DefineComponent<object, object, unknown>
  export default component
}
