import { describe, expect, it } from 'vitest';
import { createMainView, type MainDialogs } from '../src/model/main-view';
import type { Recipe } from '../src/model/records';
import { eventHub, fakeShell } from './fake-shell';

const NOW = new Date(Date.UTC(2026, 0, 2, 3, 4, 5));

const stored = (id: string, name: string): Recipe => ({
  id,
  name,
  rules: [],
  image_ops: [],
  file_ops: [],
  created_at: '2025-01-01T00:00:00.000Z',
  updated_at: '2025-01-01T00:00:00.000Z',
});

/** A main view over a recipe store kept in memory, with dialogs that answer from queues. */
function setup(recipes: Recipe[], names: (string | null)[], confirms: boolean[], imported?: Recipe) {
  const store = [...recipes];
  const sh = fakeShell(
    {
      list_recipes: () => structuredClone(store),
      save_recipe: ({ recipe }) => {
        const r = recipe as Recipe;
        const at = store.findIndex((s) => s.id === r.id);
        if (at >= 0) store[at] = r;
        else store.push(r);
        return null;
      },
      delete_recipe: ({ id }) => {
        const at = store.findIndex((s) => s.id === id);
        if (at >= 0) store.splice(at, 1);
        return null;
      },
      import_recipe: () => structuredClone(imported),
    },
    {
      listen: eventHub().listen,
      open: async () => ['/in/recipe.json'],
      readText: async () => '{}',
    },
  );
  const messages: string[] = [];
  const questions: string[] = [];
  const dialogs: MainDialogs = {
    message: (text) => void messages.push(text),
    ask: () => names.shift() ?? null,
    confirm: (q) => (questions.push(q), confirms.shift() ?? false),
  };
  const view = createMainView(sh, dialogs, () => NOW);
  return { view, store, messages, questions, ready: view.loadRecipes() };
}

describe('saving a recipe under a name in use', () => {
  it('asks, and a yes replaces the old recipe in its place, keeping its id and first day', async () => {
    const { view, store, messages, questions, ready } = setup([stored('1', '照片'), stored('2', '其他')], [' 照片 '], [true]);
    view.state.rules = [{ type: 'date', params: { format: 'YYYYMMDD' }, enabled: true }];
    await ready;
    await view.saveRecipe();
    expect(questions).toEqual(['已有名为「照片」的配方。要替换它吗？']);
    expect(store.map((r) => [r.id, r.name])).toEqual([['1', '照片'], ['2', '其他']]);
    expect(store[0].rules).toEqual([{ type: 'date', params: { format: 'YYYYMMDD' }, enabled: true }]);
    expect(store[0].created_at).toBe('2025-01-01T00:00:00.000Z');
    expect(store[0].updated_at).toBe(NOW.toISOString());
    expect(messages).toEqual(['配方「照片」已保存']);
    expect(view.state.recipes).toHaveLength(2);
  });

  it('a no keeps the saved recipe and saves nothing', async () => {
    const { view, store, messages, questions, ready } = setup([stored('1', '照片')], ['照片'], [false]);
    view.state.rules = [{ type: 'date', params: { format: 'YYYYMMDD' }, enabled: true }];
    await ready;
    await view.saveRecipe();
    expect(questions).toHaveLength(1);
    expect(store).toEqual([stored('1', '照片')]);
    expect(messages).toEqual([]);
  });

  it('a new name is saved without a question; duplicates left from before go with a replace', async () => {
    const fresh = setup([stored('1', '照片')], ['新的'], []);
    await fresh.ready;
    await fresh.view.saveRecipe();
    expect(fresh.questions).toEqual([]);
    expect(fresh.store.map((r) => r.name)).toEqual(['照片', '新的']);

    const twice = setup([stored('1', '照片'), stored('2', '照片')], ['照片'], [true]);
    await twice.ready;
    await twice.view.saveRecipe();
    expect(twice.store.map((r) => [r.id, r.name])).toEqual([['1', '照片']]);
  });

  it('an imported recipe whose name is in use asks the same way', async () => {
    const imported = { ...stored('999', '照片'), rules: [{ type: 'date', params: { format: 'YYYY-MM-DD' } }] };
    const { view, store, questions, messages, ready } = setup([stored('1', '照片')], [], [true], imported);
    await ready;
    await view.importRecipe();
    expect(questions).toEqual(['已有名为「照片」的配方。要替换它吗？']);
    expect(store.map((r) => r.id)).toEqual(['1']);
    expect(store[0].rules).toEqual(imported.rules);
    expect(messages).toEqual(['配方「照片」已导入']);
  });
});
