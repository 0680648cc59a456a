// The modal message box and the name prompt. Kept behind one module so that
// tests can answer them.

export const dialogs = {
  message(text: string): void {
    window.alert(text);
  },
  ask(question: string): string | null {
    return window.prompt(question);
  },
};
