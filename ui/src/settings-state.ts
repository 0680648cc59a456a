// The settings that shape the whole page: language and theme.
import { setLocale } from './i18n';
import type { AppConfig } from './model/records';

export function applyTheme(theme: string): void {
  document.documentElement.dataset.theme = theme === 'light' ? 'light' : 'dark';
}

/** Applies the language and theme of a settings record to the page. */
export function applyConfig(config: AppConfig): void {
  setLocale(config.general.language);
  applyTheme(config.general.theme);
}
