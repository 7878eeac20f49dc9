// Boot: catalogs, the store registry with its persistence, the root view, then the theme and
// the desktop host's notices.
import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from './App.vue'
import { i18n } from './i18n'
import { persistencePlugin } from './store/persistence'
import { startThemeWatcher } from './core/theme'
import { startHostNotices } from './core/hostNotices'

const pinia = createPinia()
pinia.use(persistencePlugin)

createApp(App).use(pinia).use(i18n).mount('#quenfold_dev_gradio_fe')

startThemeWatcher()
startHostNotices()
