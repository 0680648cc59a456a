// A Shell for tests: commands are answered from a table of handlers, every
// call is recorded, and any other operation can be replaced per test.
import type { Shell } from '../src/shell/types';

export type Handler = (args: Record<string, unknown>) => unknown;

export interface Call {
  command: string;
  args: Record<string, unknown>;
}

export interface FakeShell extends Shell {
  /** Every command invoked, in order. */
  calls: Call[];
  /** Answers by command name; a handler that throws makes invoke reject with the error's text. */
  handlers: Record<string, Handler>;
  /** The arguments of each call of one command. */
  callsOf(command: string): Record<string, unknown>[];
}

/** A handler that answers with a copy of `value`. */
export const answer =
  (value: unknown): Handler =>
  () =>
    structuredClone(value);

/** A handler that fails with `text`, as the program's commands do. */
export const fail =
  (text: string): Handler =>
  () => {
    throw text;
  };

/** Listeners by event name, and a way to fire them as the program would. */
export function eventHub() {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  return {
    listen<T>(event: string, callback: (payload: T) => void) {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      const cb = callback as (payload: unknown) => void;
      set.add(cb);
      return () => {
        set.delete(cb);
      };
    },
    emit(event: string, payload: unknown) {
      for (const cb of listeners.get(event) ?? []) cb(payload);
    },
    count: (event: string) => listeners.get(event)?.size ?? 0,
  };
}

export function fakeShell(
  handlers: Record<string, Handler> = {},
  overrides: Partial<Shell> = {},
): FakeShell {
  const calls: Call[] = [];
  const fake: FakeShell = {
    mode: 'browser',
    calls,
    handlers,
    callsOf: (command) => calls.filter((c) => c.command === command).map((c) => c.args),
    async invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
      calls.push({ command, args });
      const handler = fake.handlers[command];
      if (!handler) throw `no answer for ${command}`;
      try {
        return (await handler(args)) as T;
      } catch (e) {
        throw e instanceof Error ? e.message : e;
      }
    },
    listen: () => () => {},
    open: async () => null,
    save: async () => null,
    readText: async () => '',
    writeText: async () => {},
    openUrl: async () => {},
    version: async () => '0.0.0',
    checkUpdate: async () => null,
    downloadUpdate: async () => {},
    installUpdate: async () => {},
    relaunch: async () => {},
    recoveryNotices: async () => [],
    onFileDrop: () => () => {},
    onDragHover: () => () => {},
    ...overrides,
  };
  return fake;
}
