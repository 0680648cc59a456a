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
