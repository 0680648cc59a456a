// Small texts the views show.

/** The text after the last "/" or "\", or the whole path when that is empty. */
export function displayName(path: string): string {
  const name = path.split(/[\\/]/).pop() ?? '';
  return name === '' ? path : name;
}

/** "{n} B" below 1024, "{x.y} KB" below 1048576, else "{x.y} MB". */
export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1048576).toFixed(1)} MB`;
}

/** The text of a failure, whether the shell rejected with a text or an Error. */
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

const UTC_TIME = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})$/;

/** The instant of a time the program gives as "YYYY-MM-DD HH:MM:SS" in UTC; null for any other text. */
function utcInstant(utc: string): Date | null {
  const m = UTC_TIME.exec(utc);
  if (!m) return null;
  const [year, month, day, hour, minute, second] = m.slice(1).map(Number);
  const at = new Date(Date.UTC(year, month - 1, day, hour, minute, second));
  return Number.isNaN(at.getTime()) ? null : at;
}

const two = (n: number) => String(n).padStart(2, '0');

/**
 * A time the program gives as "YYYY-MM-DD HH:MM:SS" in UTC, shown in local
 * time as "MM-DD HH:MM:SS"; any other text is shown as it is.
 */
export function localTime(utc: string): string {
  const at = utcInstant(utc);
  if (!at) return utc;
  return `${two(at.getMonth() + 1)}-${two(at.getDate())} ${two(at.getHours())}:${two(at.getMinutes())}:${two(at.getSeconds())}`;
}

/** As localTime, with the year: "YYYY-MM-DD HH:MM:SS" in local time. */
export function localDateTime(utc: string): string {
  const at = utcInstant(utc);
  if (!at) return utc;
  return `${at.getFullYear()}-${localTime(utc)}`;
}
