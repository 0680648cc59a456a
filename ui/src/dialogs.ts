// The page's own message box, question and name prompt. Each call queues a
// dialog that PageDialog.vue shows, one at a time, and answers a promise when
// the user closes it: a message when it is dismissed, a question with true
// (confirmed) or false, a prompt with the text or null (cancelled). Nothing
// here blocks the page, unlike the browser's alert and prompt. Kept behind
// one module so that tests can answer them.
import { reactive } from 'vue';

export type PageDialogKind = 'message' | 'confirm' | 'prompt';

export interface PageDialogRequest {
  /** Tells one dialog from the next, which may show in the same box. */
  seq: number;
  kind: PageDialogKind;
  text: string;
  /** What the prompt's box starts with. */
  value: string;
  /** The confirm button's text, when the question names its action. */
  confirmLabel: string | null;
  /** Ends the dialog: the confirm button (with the prompt's text) or cancel. */
  finish(confirmed: boolean, value?: string): void;
}

/** The dialogs waiting, the first one shown. */
export const pageDialogQueue = reactive<PageDialogRequest[]>([]);
let opened = 0;

function open<T>(
  kind: PageDialogKind,
  text: string,
  answer: (confirmed: boolean, value: string) => T,
  extra: { value?: string; confirmLabel?: string } = {},
): Promise<T> {
  return new Promise<T>((resolve) => {
    const request: PageDialogRequest = {
      seq: ++opened,
      kind,
      text,
      value: extra.value ?? '',
      confirmLabel: extra.confirmLabel ?? null,
      finish(confirmed, value = '') {
        const at = pageDialogQueue.indexOf(request);
        if (at < 0) return;
        pageDialogQueue.splice(at, 1);
        resolve(answer(confirmed, value));
      },
    };
    pageDialogQueue.push(request);
  });
}

export interface PageDialogs {
  /** Shows `text` until it is dismissed. */
  message(text: string): void | Promise<void>;
  /** Asks a yes/no question: true when confirmed. */
  confirm(question: string, confirmLabel?: string): boolean | Promise<boolean>;
  /** Asks for a text: null when cancelled. */
  ask(question: string, initial?: string): string | null | Promise<string | null>;
}

/**
 * The program's own argument errors ("invalid args `…` for command `…`: …")
 * are not for users: the view shown registers what says them in its words
 * (the entry and field at fault), and every message passes through it.
 */
let explainArguments: ((raw: string) => string | null) | null = null;

export function explainArgumentErrorsWith(explain: ((raw: string) => string | null) | null): void {
  explainArguments = explain;
}

const ARGUMENT_ERROR = /invalid args `[^`]*` for command `[^`]*`[^\n]*/;

/** `text` with an argument error in it put in the user's words. */
export function readable(text: string): string {
  const raw = ARGUMENT_ERROR.exec(text);
  if (!raw || !explainArguments) return text;
  const said = explainArguments(raw[0]);
  return said === null ? text : text.replace(raw[0], said);
}

export const dialogs: PageDialogs = {
  message(text: string): Promise<void> {
    return open('message', readable(text), () => undefined);
  },
  confirm(question: string, confirmLabel?: string): Promise<boolean> {
    return open('confirm', question, (confirmed) => confirmed, { confirmLabel });
  },
  ask(question: string, initial = ''): Promise<string | null> {
    return open('prompt', question, (confirmed, value) => (confirmed ? value : null), { value: initial });
  },
};
