import { createApp } from 'vue';
import App from './App.vue';
import { dialogs } from './dialogs';
import { watchRecoveredRuns } from './model/recovery';
import { shell } from './shell';
import { applyConfig } from './settings-state';
import './styles/theme.css';

async function start() {
  // The program announces the runs it put right after any call, so the page
  // listens before its first one; they are shown once the language is known.
  const recovered = watchRecoveredRuns(shell(), (text) => dialogs.message(text));
  try {
    applyConfig(await shell().invoke('get_config'));
  } catch (e) {
    console.error('Loading settings failed:', e);
  }
  createApp(App).mount('#app');
  await recovered.ready();
}

start();
