// The three chains: their kinds with labels and defaults, and how entries
// travel to the program and into recipes.
import type { MessageKey } from '../i18n';

export type Section = 'rename' | 'image' | 'file';
export type Params = Record<string, unknown>;

export interface ChainEntry {
  type: string;
  params: Params;
  enabled: boolean;
}

/** The kinds that have texts: each has an add button and a label. */
type KindName = MessageKey extends infer K ? (K extends `kind.${infer N}.label` ? N : never) : never;

export interface Kind {
  type: string;
  /** Message key of the add button and of the label. */
  button: MessageKey;
  label: MessageKey;
  defaults: () => Params;
}

const kind = (type: KindName, defaults: Params = {}): Kind => ({
  type,
  button: `kind.${type}.button`,
  label: `kind.${type}.label`,
  defaults: () => structuredClone(defaults),
});

/** The add-bar buttons of each section, in their order on the bar. */
export const kinds: Record<Section, Kind[]> = {
  rename: [
    kind('replace', { find: '', replace: '', use_regex: false, ignore_case: false }),
    kind('insert', { text: '', position: 0 }),
    kind('number', { start: 1, step: 1, digits: 3, prefix: '', suffix: '' }),
    kind('date', { format: 'YYYYMMDD' }),
    kind('ext_case', { mode: 'lower' }),
    kind('regex', { pattern: '', capture_group: 1 }),
    kind('metadata', { field: 'camera_model', position: 0 }),
  ],
  image: [
    kind('resize', { width: null, height: null, keep_aspect: true }),
    kind('convert', { format: 'jpeg', quality: 85 }),
    kind('compress', { quality: 85 }),
    kind('rotate', { degrees: 90 }),
    kind('strip_exif'),
    kind('watermark', { text: '', font_size: 24, color: '#FFFFFF80', position: 'center' }),
    kind('image_watermark', { image_path: '', position: 'center', opacity: 0.5 }),
    kind('round_corner', { radius: 20 }),
    kind('border', { width: 4, color: '#22D3EE' }),
    kind('crop', { x: 0, y: 0, width: 0, height: 0 }),
  ],
  file: [
    kind('classify_move', { by: 'type', destination: '' }),
    kind('modify_attributes', {
      created_date: null,
      modified_date: null,
      read_only: null,
      hidden: null,
    }),
    kind('checksum', { algorithm: 'sha256' }),
  ],
};

export function findKind(type: string): Kind | undefined {
  return Object.values(kinds)
    .flat()
    .find((k) => k.type === type);
}

export function newEntry(k: Kind): ChainEntry {
  return { type: k.type, params: k.defaults(), enabled: true };
}

/** One entry as the program reads it: "type" and the parameters, flat. */
export function flatten(entry: ChainEntry): Params {
  return { type: entry.type, ...entry.params };
}

/** The rules sent to the program: only those switched on. */
export function ruleChain(rules: ChainEntry[]): Params[] {
  return rules.filter((r) => r.enabled).map(flatten);
}

/** Image and file operations have no switch: all are sent. */
export function opChain(ops: ChainEntry[]): Params[] {
  return ops.map(flatten);
}

/**
 * The chain with the entry at `from` moved so that it ends up at `to`; the
 * entries between shift by one. The entries themselves are the same
 * objects, so whatever refers to one (the open editor) still does. An index
 * outside the list leaves the order as it was.
 */
export function moveEntry<T>(list: readonly T[], from: number, to: number): T[] {
  const moved = [...list];
  const inRange = (i: number) => Number.isInteger(i) && i >= 0 && i < list.length;
  if (!inRange(from) || !inRange(to) || from === to) return moved;
  const [entry] = moved.splice(from, 1);
  moved.splice(to, 0, entry);
  return moved;
}
