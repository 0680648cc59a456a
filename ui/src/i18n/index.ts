// The interface's texts in Simplified Chinese (as the product gives them)
// and English, chosen by the "语言" setting. The core's own messages are not
// translated.
import { ref } from 'vue';
import { common } from './messages/common';
import { editor } from './messages/editor';
import { main } from './messages/main';
import { settings } from './messages/settings';
import type { KeyOf, Table } from './types';

export type Locale = 'zh-CN' | 'en';

/** Every key of every area: a key no table has is a type error at its use. */
export type MessageKey =
  | KeyOf<typeof common>
  | KeyOf<typeof main>
  | KeyOf<typeof editor>
  | KeyOf<typeof settings>;

const tables: Record<Locale, Table> = { 'zh-CN': {}, en: {} };
for (const area of [common, main, editor, settings]) {
  Object.assign(tables['zh-CN'], area.zh);
  Object.assign(tables.en, area.en);
}

export const locale = ref<Locale>('zh-CN');

export function setLocale(language: string): void {
  locale.value = language === 'en' ? 'en' : 'zh-CN';
  document.documentElement.lang = locale.value;
}

/** Whether `key` names a text, for keys made up at run time. */
export function isMessageKey(key: string): key is MessageKey {
  return Object.hasOwn(tables['zh-CN'], key);
}

/** The text for `key` in the current language, with "{name}" filled from `values`. */
export function t(key: MessageKey, values: Record<string, string | number> = {}): string {
  const text = tables[locale.value][key] ?? tables['zh-CN'][key] ?? key;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) =>
    name in values ? String(values[name]) : whole,
  );
}

/** Every key of both tables, for the test that they match. */
export function tableKeys(): { zh: string[]; en: string[] } {
  return { zh: Object.keys(tables['zh-CN']).sort(), en: Object.keys(tables.en).sort() };
}
