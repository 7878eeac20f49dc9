import { createApp } from 'vue'
import App from './App.vue'

createApp(App).mount('#quenfold_dev_gradio_fe')
