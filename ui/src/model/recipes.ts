// Recipes as the main view saves and loads them.
import type { ChainEntry } from './chains';
import type { Recipe } from './records';

export interface Chains {
  rules: ChainEntry[];
  imageOps: ChainEntry[];
  fileOps: ChainEntry[];
}

/** A new recipe of the current chains; `now` is the moment of saving. */
export function buildRecipe(name: string, chains: Chains, now: Date = new Date()): Recipe {
  const stamp = now.toISOString();
  return {
    id: String(now.getTime()),
    name,
    rules: chains.rules.map((r) => ({ type: r.type, params: r.params, enabled: r.enabled })),
    image_ops: chains.imageOps.map((o) => ({ type: o.type, params: o.params })),
    file_ops: chains.fileOps.map((o) => ({ type: o.type, params: o.params })),
    created_at: stamp,
    updated_at: stamp,
  };
}

interface StoredEntry {
  type?: unknown;
  params?: unknown;
  enabled?: unknown;
}

function entryOf(value: unknown, keepEnabled: boolean): ChainEntry {
  const stored = (value ?? {}) as StoredEntry;
  const params = stored.params && typeof stored.params === 'object' ? stored.params : {};
  return {
    type: typeof stored.type === 'string' ? stored.type : '',
    params: structuredClone(params) as Record<string, unknown>,
    enabled: keepEnabled ? stored.enabled !== false : true,
  };
}

/** The chains of a loaded recipe: rules keep "enabled" (true when absent). */
export function chainsOf(recipe: Recipe): Chains {
  return {
    rules: recipe.rules.map((r) => entryOf(r, true)),
    imageOps: recipe.image_ops.map((o) => entryOf(o, false)),
    fileOps: recipe.file_ops.map((o) => entryOf(o, false)),
  };
}

/** The saved recipes named `name` (names compared as shown, without outer spaces). */
export function namedLike(recipes: Recipe[], name: string): Recipe[] {
  const wanted = name.trim();
  return recipes.filter((r) => r.name.trim() === wanted);
}

/**
 * `recipe` put in the place of `old`: it keeps the old one's id (so the
 * program replaces it rather than adding a second of the name) and the day
 * it was first made.
 */
export function replacing(recipe: Recipe, old: Recipe): Recipe {
  return { ...recipe, id: old.id, created_at: old.created_at };
}
