// The recipe bar: the saved recipes, and saving, loading, exporting,
// importing and deleting them.
import { toRaw } from 'vue';
import { t } from '../i18n';
import { errorText } from './format';
import type { MainDialogs, MainParts } from './main-state';
import { buildRecipe, chainsOf, namedLike, replacing } from './recipes';
import type { Recipe } from './records';

const recipeFilters = [{ name: 'JSON', extensions: ['json'] }];

export interface RecipeParts extends MainParts {
  dialogs: MainDialogs;
  /** The moment a recipe is saved at. */
  clock: () => Date;
}

export function createRecipeActions({ sh, state, say, dialogs, clock }: RecipeParts) {
  /** Reads the saved recipes; a failure keeps the list shown. */
  async function loadRecipes(): Promise<void> {
    try {
      state.recipes = await sh.invoke('list_recipes');
    } catch (e) {
      console.error('Load recipes failed:', e);
    }
  }

  /**
   * Where a recipe named `name` may go: null when the user keeps the saved
   * one of that name, else the recipe it replaces (undefined for none), by
   * the list read when the view was shown and after each change made here.
   */
  async function placeFor(name: string): Promise<{ old: Recipe | undefined; others: Recipe[] } | null> {
    const [old, ...others] = namedLike(state.recipes, name);
    if (!old) return { old: undefined, others: [] };
    const yes = dialogs.confirm
      ? await dialogs.confirm(t('main.recipe.replaceAsk', { name: name.trim() }), t('main.recipe.replace'))
      : false;
    return yes ? { old, others } : null;
  }

  /** Saves `recipe` in the place of `old` (if any); recipes of the same name besides it go. */
  async function store(recipe: Recipe, old: Recipe | undefined, others: Recipe[]): Promise<void> {
    await sh.invoke('save_recipe', { recipe: old ? replacing(recipe, old) : recipe });
    for (const other of others) await sh.invoke('delete_recipe', { id: other.id });
  }

  /** Saves the chains under a name; a name already saved is replaced only when the user says so. */
  async function saveRecipe(): Promise<void> {
    const typed = await dialogs.ask(t('main.recipe.namePrompt'));
    const name = typed?.trim();
    if (!name) return;
    const place = await placeFor(name);
    if (!place) return;
    try {
      await store(buildRecipe(name, state, clock()), place.old, place.others);
    } catch (e) {
      return say('main.msg.saveFailed', { e: errorText(e) });
    }
    say('main.msg.saved', { name });
    await loadRecipes();
  }

  /** Puts the recipe's chains in place of the current ones. */
  function loadRecipe(recipe: Recipe): void {
    const chains = chainsOf(toRaw(recipe));
    state.rules = chains.rules;
    state.imageOps = chains.imageOps;
    state.fileOps = chains.fileOps;
    state.editing = null;
    state.recipeBarOpen = false;
  }

  /** Writes the recipe to a file the user chooses. */
  async function exportRecipe(recipe: Recipe): Promise<void> {
    try {
      const text = await sh.invoke('export_recipe', { recipe: toRaw(recipe) });
      const path = await sh.save({ defaultName: `${recipe.name}.json`, filters: recipeFilters });
      if (path === null) return;
      await sh.writeText(path, text);
      say('main.msg.exported', { path });
    } catch (e) {
      say('main.msg.exportFailed', { e: errorText(e) });
    }
  }

  /** Saves the recipe of a file the user chooses; a name already saved is replaced only when the user says so. */
  async function importRecipe(): Promise<void> {
    try {
      const chosen = await sh.open({ filters: recipeFilters });
      if (!chosen || chosen.length === 0) return;
      const text = await sh.readText(chosen[0]);
      const recipe = await sh.invoke('import_recipe', { json: text });
      const place = await placeFor(recipe.name);
      if (!place) return;
      await store(recipe, place.old, place.others);
      await loadRecipes();
      say('main.msg.imported', { name: recipe.name });
    } catch (e) {
      say('main.msg.importFailed', { e: errorText(e) });
    }
  }

  async function deleteRecipe(recipe: Recipe): Promise<void> {
    try {
      await sh.invoke('delete_recipe', { id: recipe.id });
    } catch (e) {
      return say('main.msg.deleteFailed', { e: errorText(e) });
    }
    await loadRecipes();
  }

  return { loadRecipes, saveRecipe, loadRecipe, exportRecipe, importRecipe, deleteRecipe };
}
