// The entry editor's form, kind by kind, as data: which parameter each row
// edits, with which control, and within which bounds the spin buttons move.
// What a row accepts is checked in validation.ts.
import { toRaw } from 'vue';
import type { MessageKey } from '../i18n';
import type { ChainEntry, Params } from './chains';
import { imageFilters } from './images';

export { imageFilters };

export type Control = 'text' | 'number' | 'checkbox' | 'choice' | 'color';
export type ChoiceValue = string | boolean | null;

export interface Choice {
  /** The JSON value stored in the parameter. */
  value: ChoiceValue;
  /** Message key of the option's text; none shows the value itself. */
  label: MessageKey | null;
}

export interface Field {
  /** The parameter the row edits. */
  key: string;
  /** Message key of the row's label. */
  label: MessageKey;
  control: Control;
  /** Message key of the placeholder. */
  placeholder?: MessageKey;
  min?: number;
  max?: number;
  step?: number;
  choices?: Choice[];
  /**
   * The parameter is not among the kind's defaults: absent means what the
   * core assumes, so chains saved before it existed keep their meaning.
   */
  optional?: boolean;
  /** A text box whose value can also be chosen in the picker: a folder, or an image file. */
  browse?: 'folder' | 'image';
  /** An emptied box stores null (the parameter's "none") rather than an empty text. */
  emptyIsNull?: boolean;
  /**
   * An optional parameter's meaning when it is absent: the control shows
   * it, and left at it the parameter stays absent, so that "完成" does not
   * rewrite a chain that did not name it.
   */
  absent?: ChoiceValue;
  /** An emptied box takes the (optional) parameter out, so that the program's default applies. */
  emptyIsAbsent?: boolean;
  /** Message key of a line under the row that says how to fill it. */
  hint?: MessageKey;
  /** Texts offered beside a text box, each filling the box when pressed. */
  presets?: string[];
  /**
   * The row is shown only for parameters where this holds; an optional
   * parameter whose row is hidden is not kept.
   */
  when?: (params: Params) => boolean;
}

const text = (key: string, label: MessageKey, placeholder?: MessageKey): Field => ({
  key,
  label,
  control: 'text',
  ...(placeholder ? { placeholder } : {}),
});

const number = (
  key: string,
  label: MessageKey,
  bounds: { min?: number; max?: number; step?: number; placeholder?: MessageKey } = {},
): Field => ({ key, label, control: 'number', ...bounds });

const checkbox = (key: string, label: MessageKey, extra: Partial<Field> = {}): Field => ({
  key,
  label,
  control: 'checkbox',
  ...extra,
});

const choice = (key: string, label: MessageKey, choices: Choice[]): Field => ({
  key,
  label,
  control: 'choice',
  choices,
});

/** Options whose stored value is also their text. */
const shownAsIs = (...values: string[]): Choice[] => values.map((value) => ({ value, label: null }));

/** The values of a group of options that have a text: choice.<group>.<value>. */
type Named<G extends string> = MessageKey extends infer K
  ? K extends `choice.${G}.${infer V}`
    ? V
    : never
  : never;

/**
 * Options with a message key each: choice.<group>.<value>. A value without
 * a text fails the type check at the call, which makes the key sound here.
 */
const named = <G extends string>(group: G, ...values: Named<G>[]): Choice[] =>
  values.map((value) => ({ value, label: `choice.${group}.${value}` as MessageKey }));

/** The three-way choices of the attribute kind: leave, set, clear. */
const tristate = (group: 'read_only' | 'hidden'): Choice[] => [
  { value: null, label: `choice.${group}.keep` },
  { value: true, label: `choice.${group}.set` },
  { value: false, label: `choice.${group}.clear` },
];

const color = (key: string, label: MessageKey, placeholder?: MessageKey): Field => ({
  ...text(key, label, placeholder),
  control: 'color',
});

/** The folder names offered for a sort by date; the first is what the program makes without a format. */
export const FOLDER_DATE_PRESETS = ['YYYY-MM-DD', '[year]/[month]', '[year]/[month]/[day]', '[year]-[month]'];

/** "分类移动" sorts by a date: the one it was given, or the one the photo was taken. */
export const sortsByDate = (params: Params): boolean => params.by === 'date' || params.by === 'taken';

const positions = () => named('position', 'center', 'bottom-right', 'top-left', 'tile');
const quality = () => number('quality', 'field.quality', { min: 1, max: 100 });

export const editorFields: Record<string, Field[]> = {
  replace: [
    text('find', 'field.replace.find', 'placeholder.replace.find'),
    text('replace', 'field.replace.replace', 'placeholder.replace.replace'),
    checkbox('use_regex', 'field.replace.use_regex'),
    checkbox('ignore_case', 'field.replace.ignore_case'),
  ],
  insert: [
    text('text', 'field.insert.text', 'placeholder.insert.text'),
    number('position', 'field.insert.position', { min: 0 }),
  ],
  number: [
    number('start', 'field.number.start', { min: 0 }),
    number('step', 'field.number.step', { min: 1 }),
    number('digits', 'field.number.digits', { min: 1, max: 255 }),
    text('prefix', 'field.number.prefix', 'placeholder.number.prefix'),
    text('suffix', 'field.number.suffix', 'placeholder.number.suffix'),
    checkbox('per_folder', 'field.number.per_folder', { optional: true }),
  ],
  date: [
    choice('format', 'field.date.format', shownAsIs('YYYYMMDD', 'YYYY-MM-DD', 'YYYY-MM-DD_HH-mm-ss')),
    {
      ...choice('source', 'field.date.source', named('source', 'now', 'taken', 'modified', 'created')),
      optional: true,
      absent: 'now',
    },
  ],
  ext_case: [choice('mode', 'field.ext_case.mode', named('ext_case', 'lower', 'upper', 'capitalize'))],
  regex: [
    text('pattern', 'field.regex.pattern', 'placeholder.regex.pattern'),
    number('capture_group', 'field.regex.capture_group', { min: 1 }),
  ],
  metadata: [
    choice(
      'field',
      'field.metadata.field',
      named(
        'metadata',
        'camera_make',
        'camera_model',
        'lens',
        'iso',
        'focal_length',
        'aperture',
        'exposure',
        'width',
        'height',
      ),
    ),
    number('position', 'field.metadata.position', { min: 0 }),
  ],
  resize: [
    { ...number('width', 'field.resize.width', { min: 1, placeholder: 'placeholder.resize.width' }), emptyIsNull: true },
    { ...number('height', 'field.resize.height', { min: 1, placeholder: 'placeholder.resize.height' }), emptyIsNull: true },
    checkbox('keep_aspect', 'field.resize.keep_aspect'),
  ],
  convert: [choice('format', 'field.convert.format', named('format', 'jpeg', 'png', 'bmp', 'webp', 'avif')), quality()],
  compress: [quality()],
  rotate: [number('degrees', 'field.rotate.degrees', { step: 90 })],
  watermark: [
    text('text', 'field.watermark.text', 'placeholder.watermark.text'),
    number('font_size', 'field.watermark.font_size', { min: 8, max: 4096 }),
    { ...text('font', 'field.watermark.font', 'placeholder.watermark.font'), optional: true },
    color('color', 'field.watermark.color', 'placeholder.watermark.color'),
    choice('position', 'field.position', positions()),
  ],
  image_watermark: [
    {
      ...text('image_path', 'field.image_watermark.image_path', 'placeholder.image_watermark.image_path'),
      browse: 'image',
    },
    choice('position', 'field.position', positions()),
    number('opacity', 'field.image_watermark.opacity', { min: 0, max: 1, step: 0.1 }),
  ],
  round_corner: [number('radius', 'field.round_corner.radius', { min: 0 })],
  border: [
    number('width', 'field.border.width', { min: 0, max: 50 }),
    color('color', 'field.border.color', 'placeholder.border.color'),
  ],
  crop: [
    number('x', 'field.crop.x', { min: 0 }),
    number('y', 'field.crop.y', { min: 0 }),
    number('width', 'field.crop.width', { min: 1 }),
    number('height', 'field.crop.height', { min: 1 }),
  ],
  classify_move: [
    choice('by', 'field.classify_move.by', named('by', 'type', 'date', 'taken', 'size')),
    {
      ...text('format', 'field.classify_move.format', 'placeholder.classify_move.format'),
      optional: true,
      emptyIsAbsent: true,
      hint: 'hint.classify_move.format',
      presets: FOLDER_DATE_PRESETS,
      when: sortsByDate,
    },
    {
      ...text('destination', 'field.classify_move.destination', 'placeholder.classify_move.destination'),
      browse: 'folder',
    },
  ],
  checksum: [choice('algorithm', 'field.checksum.algorithm', named('algorithm', 'md5', 'sha1', 'sha256'))],
  modify_attributes: [
    { ...text('modified_date', 'field.modify_attributes.modified_date', 'placeholder.date_time'), emptyIsNull: true },
    { ...text('created_date', 'field.modify_attributes.created_date', 'placeholder.date_time'), emptyIsNull: true },
    choice('read_only', 'field.modify_attributes.read_only', tristate('read_only')),
    choice('hidden', 'field.modify_attributes.hidden', tristate('hidden')),
  ],
};

/** The rows of a kind; a kind without parameters (or unknown) has none. */
export function fieldsOf(type: string): Field[] {
  return Object.hasOwn(editorFields, type) ? editorFields[type] : [];
}

/** The rows the editor shows for these parameters: a row that depends on another field may be hidden. */
export function shownFields(type: string, params: Params): Field[] {
  return fieldsOf(type).filter((f) => !f.when || f.when(params));
}

/**
 * What a number field stores for the text in its box: the number, or an
 * empty text when the box is empty (the program then refuses the chain).
 */
export function numberValue(raw: string): number | '' {
  if (raw.trim() === '') return '';
  const n = Number(raw);
  return Number.isNaN(n) ? '' : n;
}

/** What a box shows for a stored value: null and absent show empty. */
export function shownValue(value: unknown): string {
  return value === null || value === undefined ? '' : String(value);
}

/** What a row stores for the text typed in its box; undefined takes the parameter out. */
export function typedValue(field: Field, raw: string): unknown {
  if (field.emptyIsAbsent && raw.trim() === '') return undefined;
  if (field.emptyIsNull && raw.trim() === '') return null;
  return field.control === 'number' ? numberValue(raw) : raw;
}

// ---- colours: the text "#RRGGBB" or "#RRGGBBAA" split for the colour
// picker (which knows no alpha) and the alpha slider, and put back together.

/** The "#rrggbb" part for the colour picker; black while the text is no colour. */
export function colorPart(text: unknown): string {
  return typeof text === 'string' && /^#[0-9A-Fa-f]{6}/.test(text) ? text.slice(0, 7).toLowerCase() : '#000000';
}

/** The alpha of a colour text, 0–255; an opaque 255 when it has none. */
export function alphaPart(text: unknown): number {
  if (typeof text === 'string' && /^#[0-9A-Fa-f]{8}$/.test(text)) return parseInt(text.slice(7, 9), 16);
  return 255;
}

/**
 * A colour text of `rgb` ("#rrggbb") and `alpha`, upper-case as the
 * defaults are written. The alpha is left out when it is opaque and the
 * text had none before, so that "#22D3EE" stays six digits.
 */
export function joinColor(rgb: string, alpha: number, before: unknown): string {
  const hadAlpha = typeof before === 'string' && /^#[0-9A-Fa-f]{8}$/.test(before);
  const body = rgb.slice(1, 7).toUpperCase();
  if (alpha >= 255 && !hadAlpha) return `#${body}`;
  const a = Math.max(0, Math.min(255, Math.round(alpha)));
  return `#${body}${a.toString(16).padStart(2, '0').toUpperCase()}`;
}

// ---- the editor works on a copy: nothing reaches the chain before "完成"

/**
 * Entries just added, each with what takes it out of its chain again: the
 * editor opened on one and then cancelled leaves the chain as it was.
 */
const freshEntries = new WeakMap<object, () => void>();

/** Marks `entry` as just added; `discard` takes it out of its chain. */
export function markNew(entry: ChainEntry, discard: () => void): void {
  freshEntries.set(toRaw(entry), discard);
}

export function isNew(entry: ChainEntry): boolean {
  return freshEntries.has(toRaw(entry));
}

/**
 * The parameters as the editor starts them: a copy of the entry's, with an
 * absent optional choice showing what its absence means.
 */
export function draftOf(entry: ChainEntry): Record<string, unknown> {
  const draft = structuredClone(toRaw(entry.params));
  for (const f of fieldsOf(entry.type)) {
    if (f.absent !== undefined && !Object.hasOwn(draft, f.key)) draft[f.key] = f.absent;
  }
  return draft;
}

/**
 * What the edited copy puts in the chain: an optional parameter whose row
 * is hidden goes, and one the entry did not name stays unnamed while it
 * holds what its absence means.
 */
export function settledDraft(entry: ChainEntry, draft: Record<string, unknown>): Record<string, unknown> {
  const settled = structuredClone(toRaw(draft));
  for (const f of fieldsOf(entry.type)) {
    if (!f.optional) continue;
    const hidden = f.when !== undefined && !f.when(settled);
    const leftAbsent =
      f.absent !== undefined && settled[f.key] === f.absent && !Object.hasOwn(toRaw(entry.params), f.key);
    if (hidden || leftAbsent || settled[f.key] === undefined) delete settled[f.key];
  }
  return settled;
}

/** "完成": the edited copy becomes the entry's parameters, and the entry is no longer new. */
export function commitDraft(entry: ChainEntry, draft: Record<string, unknown>): void {
  freshEntries.delete(toRaw(entry));
  const settled = settledDraft(entry, draft);
  // Unchanged parameters are left alone, so that the previews made of them stand.
  if (JSON.stringify(toRaw(entry.params)) === JSON.stringify(settled)) return;
  entry.params = settled;
}

/** × or Esc: the copy is dropped, and an entry just added is taken out again. */
export function cancelDraft(entry: ChainEntry): void {
  const discard = freshEntries.get(toRaw(entry));
  freshEntries.delete(toRaw(entry));
  discard?.();
}
