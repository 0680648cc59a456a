import { createApp } from 'vue';
import App from './App.vue';
import { shell } from './shell';
import { applyConfig } from './settings-state';
import type { AppConfig } from './model/records';
import './styles/theme.css';

async function start() {
  try {
    applyConfig(await shell().invoke<AppConfig>('get_config'));
  } catch (e) {
    console.error('Loading settings failed:', e);
  }
  createApp(App).mount('#app');
}

start();
