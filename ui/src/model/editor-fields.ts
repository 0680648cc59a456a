// The entry editor's form, kind by kind, as data: which parameter each row
// edits, with which control, and within which bounds the spin buttons move.
import type { MessageKey } from '../i18n';
import type { ChainEntry } from './chains';
import { destinationProblem } from './validation';

export type Control = 'text' | 'number' | 'checkbox' | 'choice';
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
  /** A text box whose value can also be chosen in the folder picker. */
  browse?: 'folder';
  /** What is wrong with the entry as far as this row goes, as a message key. */
  problem?: (entry: ChainEntry) => MessageKey | null;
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
    number('digits', 'field.number.digits', { min: 1, max: 10 }),
    text('prefix', 'field.number.prefix', 'placeholder.number.prefix'),
    text('suffix', 'field.number.suffix', 'placeholder.number.suffix'),
    checkbox('per_folder', 'field.number.per_folder', { optional: true }),
  ],
  date: [choice('format', 'field.date.format', shownAsIs('YYYYMMDD', 'YYYY-MM-DD', 'YYYY-MM-DD_HH-mm-ss'))],
  ext_case: [choice('mode', 'field.ext_case.mode', named('ext_case', 'lower', 'upper', 'capitalize'))],
  regex: [
    text('pattern', 'field.regex.pattern', 'placeholder.regex.pattern'),
    number('capture_group', 'field.regex.capture_group', { min: 1 }),
  ],
  resize: [
    number('width', 'field.resize.width', { placeholder: 'placeholder.resize.width' }),
    number('height', 'field.resize.height', { placeholder: 'placeholder.resize.height' }),
    checkbox('keep_aspect', 'field.resize.keep_aspect'),
  ],
  convert: [choice('format', 'field.convert.format', named('format', 'jpeg', 'png', 'bmp')), quality()],
  compress: [quality()],
  rotate: [number('degrees', 'field.rotate.degrees', { step: 90 })],
  watermark: [
    text('text', 'field.watermark.text', 'placeholder.watermark.text'),
    number('font_size', 'field.watermark.font_size', { min: 8, max: 120 }),
    { ...text('font', 'field.watermark.font', 'placeholder.watermark.font'), optional: true },
    text('color', 'field.watermark.color', 'placeholder.watermark.color'),
    choice('position', 'field.position', positions()),
  ],
  image_watermark: [
    text('image_path', 'field.image_watermark.image_path', 'placeholder.image_watermark.image_path'),
    choice('position', 'field.position', positions()),
    number('opacity', 'field.image_watermark.opacity', { min: 0, max: 1, step: 0.1 }),
  ],
  crop: [
    number('x', 'field.crop.x', { min: 0 }),
    number('y', 'field.crop.y', { min: 0 }),
    number('width', 'field.crop.width', { min: 0 }),
    number('height', 'field.crop.height', { min: 0 }),
  ],
  classify_move: [
    choice('by', 'field.classify_move.by', named('by', 'type', 'date', 'size')),
    {
      ...text('destination', 'field.classify_move.destination', 'placeholder.classify_move.destination'),
      browse: 'folder',
      problem: destinationProblem,
    },
  ],
  checksum: [choice('algorithm', 'field.checksum.algorithm', named('algorithm', 'md5', 'sha1', 'sha256'))],
  modify_attributes: [
    text('modified_date', 'field.modify_attributes.modified_date', 'placeholder.date_time'),
    text('created_date', 'field.modify_attributes.created_date', 'placeholder.date_time'),
    choice('read_only', 'field.modify_attributes.read_only', tristate('read_only')),
    choice('hidden', 'field.modify_attributes.hidden', tristate('hidden')),
  ],
};

/** The rows of a kind; a kind without parameters (or unknown) has none. */
export function fieldsOf(type: string): Field[] {
  return Object.hasOwn(editorFields, type) ? editorFields[type] : [];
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
