// Copying secrets: each successful copy (re)starts the one clear timer of the page. When it fires the clipboard is
// cleared only if it still holds what this page copied, so something the user copied in between stays.
import type { ShellPlugins } from './shellPlugins';

/** The choices of the "Clipboard auto-clear" preference, in seconds. */
export const CLIPBOARD_CLEAR_CHOICES = [30, 60, 120, 300] as const;
export const DEFAULT_CLIPBOARD_CLEAR_SECONDS = 30;

export interface ClipboardClearer {
  copy(text: string): Promise<void>;
  /** Takes the preference's value for the next copies; anything but one of the choices means the default. */
  setClearSeconds(seconds: unknown): void;
}

export function createClipboard(plugin: ShellPlugins['clipboard']): ClipboardClearer {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let clearMs = DEFAULT_CLIPBOARD_CLEAR_SECONDS * 1000;

  async function clearIfStillOurs(copied: string): Promise<void> {
    try {
      if ((await plugin.readText()) === copied) await plugin.clear();
    } catch {
      // A clear that cannot run leaves the clipboard as it is; nobody is waiting for it.
    }
  }

  return {
    async copy(text) {
      await plugin.writeText(text);
      clearTimeout(timer);
      timer = setTimeout(() => {
        timer = undefined;
        void clearIfStillOurs(text);
      }, clearMs);
    },
    setClearSeconds(seconds) {
      const known = (CLIPBOARD_CLEAR_CHOICES as readonly unknown[]).includes(seconds);
      clearMs = (known ? (seconds as number) : DEFAULT_CLIPBOARD_CLEAR_SECONDS) * 1000;
    },
  };
}
