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
