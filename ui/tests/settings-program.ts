// The program the settings tests talk to: a settings record, two recipes,
// and a watcher list that follows start_watcher and stop_watcher.
import type { AppConfig, Recipe, WatcherRecord } from '../src/model/records';
import { answer, type Handlers } from './fake-shell';

export const config = (): AppConfig => ({
  general: { theme: 'dark', language: 'zh-CN', auto_start: false },
  scheduler: { enabled: false },
});

const recipe = (name: string, id: string): Recipe => ({
  id,
  name,
  rules: [],
  image_ops: [],
  file_ops: [],
  created_at: '2026-12-01T00:00:00.000Z',
  updated_at: '2026-12-01T00:00:00.000Z',
});

/**
 * A program whose watcher list follows start_watcher and stop_watcher; as the
 * program does, a start naming a recipe that is not stored fails.
 */
export function program(over: Handlers = {}) {
  const recipes = [recipe('周报', '1'), recipe('照片', '2')];
  const watchers: WatcherRecord[] = [];
  const handlers: Handlers = {
    is_portable_mode: answer(false),
    get_config: answer(config()),
    save_config: answer(null),
    enable_autostart: answer(null),
    disable_autostart: answer(null),
    list_recipes: answer(recipes),
    list_watchers: () => structuredClone(watchers),
    start_watcher: (a) => {
      const name = a.recipeName;
      if (name !== '' && !recipes.some((r) => r.name === name)) throw `配方不存在: ${name}`;
      const id = `w${watchers.length + 1}`;
      watchers.push({
        id,
        directory: a.directory,
        recipe_name: name,
        active: true,
        keep: a.keep === true,
        handled: 0,
        recent: [],
      });
      return id;
    },
    stop_watcher: (a) => {
      watchers.splice(watchers.findIndex((w) => w.id === a.id), 1);
      return null;
    },
    ...over,
  };
  return handlers;
}
