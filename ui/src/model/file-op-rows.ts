// The texts of the file operations' dry run: which operation, and what it
// would change.
import { isMessageKey, t } from '../i18n';
import type { FileOpChange } from './records';

/** The operation's label as its chain row shows it; the bare type when it has none. */
export function operationLabel(operation: string): string {
  const key = `kind.${operation}.label`;
  return isMessageKey(key) ? t(key) : operation;
}

function valueText(value: boolean | string | null): string {
  if (value === true) return t('main.fileop.yes');
  if (value === false) return t('main.fileop.no');
  if (value === null || value === '') return t('main.fileop.none');
  return value;
}

/** One change as "field: before → after". */
export function changeText(change: FileOpChange): string {
  const key = `main.fileop.field.${change.field}`;
  return t('main.fileop.change', {
    field: isMessageKey(key) ? t(key) : change.field,
    before: valueText(change.before),
    after: valueText(change.after),
  });
}
