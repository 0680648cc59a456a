// The command map as the compiler holds the page to it. Nothing here runs:
// the type check (vue-tsc, which the build runs on tests/ too) reads it, and
// fails when a marked line stops being an error or an unmarked one becomes one.
import type { Recipe, UndoDetails } from '../src/model/records';
import type { Shell } from '../src/shell/types';

/** Calls the map allows, with the answers it gives them. */
export async function rightCalls(sh: Shell): Promise<void> {
  const recipes: Recipe[] = await sh.invoke('list_recipes');
  const details: UndoDetails = await sh.invoke('undo_details', { id: recipes[0].id });
  const moves: [string, string][] = await sh.invoke('execute_rename', { files: [['/d/a.txt', 'a.txt']], rules: [] });
  // Optional keys and commands without arguments may be left out.
  const listing = await sh.invoke('shell:list_dir');
  const id: string = await sh.invoke('start_watcher', { directory: listing.path, recipeName: details.id });
  await sh.invoke('stop_watcher', { id: id + moves.length });
}

/** Calls the map refuses: each line below a marker must fail the type check. */
export async function wrongCalls(sh: Shell, recipe: Recipe): Promise<void> {
  // @ts-expect-error: no such command
  await sh.invoke('save_recipes', { recipe });
  // @ts-expect-error: the folder is under "folder", not "path"
  await sh.invoke('scan_folder', { path: '/d' });
  // @ts-expect-error: the longer side is a number
  await sh.invoke('get_thumbnail', { path: '/d/a.jpg', max_side: '96' });
  // @ts-expect-error: the record's id is required
  await sh.invoke('undo_details');
  // @ts-expect-error: a key the command does not read
  await sh.invoke('delete_recipe', { id: recipe.id, name: recipe.name });
  // @ts-expect-error: a command without arguments takes none
  await sh.invoke('list_undo', { id: recipe.id });
  // @ts-expect-error: the rename commands take [path, shown name] pairs
  await sh.invoke('preview_rename', { files: ['/d/a.txt'], rules: [] });
  // @ts-expect-error: the answer is the list of recipes, not text
  const text: string = await sh.invoke('list_recipes');
  // @ts-expect-error: a command that only does something answers null
  const saved: Recipe = await sh.invoke('save_recipe', { recipe });
  void [text, saved];
}
