// A Shell for tests: commands are answered from a table of handlers, every
// call is recorded, and any other operation can be replaced per test.
import type { ArgsOf, ArgsParam, CommandName, ResultOf } from '../src/shell/commands';
import type { Shell } from '../src/shell/types';

export type Handler = (args: Record<string, unknown>) => unknown;

/** Handlers by the name of the command they answer, each given that command's arguments. */
export type Handlers = { [K in CommandName]?: (args: ArgsOf<K>) => unknown };

export interface Call {
  command: CommandName;
  args: Record<string, unknown>;
}

export interface FakeShell extends Shell {
  /** Every command invoked, in order. */
  calls: Call[];
  /** Answers by command name; a handler that throws makes invoke reject with the error's text. */
  handlers: Handlers;
  /** The arguments of each call of one command, as the command map types them. */
  callsOf<K extends CommandName>(command: K): ArgsOf<K>[];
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
  handlers: Handlers = {},
  overrides: Partial<Shell> = {},
): FakeShell {
  const calls: Call[] = [];
  const fake: FakeShell = {
    mode: 'browser',
    calls,
    handlers,
    callsOf: <K extends CommandName>(command: K) =>
      calls.filter((c) => c.command === command).map((c) => c.args as ArgsOf<K>),
    async invoke<K extends CommandName>(command: K, ...given: ArgsParam<K>): Promise<ResultOf<K>> {
      const args: Record<string, unknown> = given[0] ?? {};
      calls.push({ command, args });
      const handler = fake.handlers[command] as Handler | undefined;
      if (!handler) throw `no answer for ${command}`;
      try {
        // The test's handler stands in for the program: its answer is taken as the command's.
        return (await handler(args)) as ResultOf<K>;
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
